#include "library/window/BookCoverPick.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QImageReader>
#include <QtConcurrent>

namespace folivo {

namespace {

QString tr(const char *text) { return QCoreApplication::translate("BookCoverPick", text); }

bool withinBound(const QSize &size)
{
    return size.width() <= BookCoverPick::maxSide && size.height() <= BookCoverPick::maxSide
        && qint64(size.width()) * size.height() <= BookCoverPick::maxPixels;
}

} // namespace

BookCoverPick::Result BookCoverPick::decode(const QString &filePath)
{
    QImageReader reader(filePath);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return tr("The file is not an image that can be read.");
    const QSize declared = reader.size();
    if (declared.isValid() && !withinBound(declared))
        return tr("The image is too large (at most %1 × %1 pixels).").arg(maxSide);
    QImage image = reader.read();
    if (image.isNull())
        return tr("The image could not be read.");
    if (!withinBound(image.size()))
        return tr("The image is too large (at most %1 × %1 pixels).").arg(maxSide);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        return tr("The image could not be converted.");
    return BookCoverPick { std::move(image), std::move(png) };
}

QCoro::Task<BookCoverPick::Result> BookCoverPick::decodeAsync(QString filePath)
{
    auto job = [filePath] { return decode(filePath); };
    co_return co_await QtConcurrent::run(std::move(job));
}

} // namespace folivo
