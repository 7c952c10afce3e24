#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>

#include <variant>

namespace folivo {

// A cover image chosen for a book in its edit dialog: read from the chosen
// file with a bound on its pixels, and encoded as PNG, off the GUI thread.
// Only an image that decoded whole is ever offered for saving.
struct BookCoverPick
{
    // Larger images are refused before they are decoded: a cover needs far
    // less, and a huge or forged header must not make us allocate gigabytes.
    static constexpr int maxSide = 8000;
    static constexpr qint64 maxPixels = 40'000'000;

    QImage image;
    QByteArray png;

    // The image and its PNG, or the message to show.
    using Result = std::variant<BookCoverPick, QString>;
    static Result decode(const QString &filePath);
    static QCoro::Task<Result> decodeAsync(QString filePath);
};

} // namespace folivo
