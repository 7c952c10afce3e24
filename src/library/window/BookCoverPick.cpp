/*
 * Turns a chosen image file into a decoded picture plus its PNG bytes, or into a message for the
 * user. The size is checked before and after decoding, and the async variant runs the same work on
 * the thread pool.
 */
#include "library/window/BookCoverPick.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QImageReader>
#include <QtConcurrent>

namespace folivo {

namespace {

// Both limits apply: 8000 × 5000 is exactly 40,000,000 and passes, 8000 × 8000 does not. The
// product is widened to 64 bits so it cannot overflow int.
bool withinBound(const QSize &size)
{
    return size.width() <= BookCoverPick::maxSide && size.height() <= BookCoverPick::maxSide
        && qint64(size.width()) * size.height() <= BookCoverPick::maxPixels;
}

} // namespace

BookCoverPick::Result BookCoverPick::decode(const QString &filePath)
{
    QImageReader reader(filePath);
    // Applies the orientation stored in the file, so the PNG holds upright pixels.
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return QCoreApplication::translate("BookCoverPick",
                                           "The file is not an image that can be read.");
    const QSize declared = reader.size();
    if (declared.isValid() && !withinBound(declared))
        return QCoreApplication::translate("BookCoverPick",
                                           "The image is too large (at most %1 × %1 pixels).")
            .arg(maxSide);
    QImage image = reader.read();
    if (image.isNull())
        return QCoreApplication::translate("BookCoverPick", "The image could not be read.");
    // Repeated on the real pixels, since a file may declare no size up front.
    if (!withinBound(image.size()))
        return QCoreApplication::translate("BookCoverPick",
                                           "The image is too large (at most %1 × %1 pixels).")
            .arg(maxSide);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        return QCoreApplication::translate("BookCoverPick", "The image could not be converted.");
    return BookCoverPick { std::move(image), std::move(png) };
}

QCoro::Task<BookCoverPick::Result> BookCoverPick::decodeAsync(QString filePath)
{
    auto job = [filePath] { return decode(filePath); };
    co_return co_await QtConcurrent::run(std::move(job));
}

} // namespace folivo
