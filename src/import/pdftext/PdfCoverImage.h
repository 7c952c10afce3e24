#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <optional>

namespace folivo {

// A PDF book's cover: its first page as a PNG image 300 pixels wide. Made by
// the PDF importer, or by its page-text worker while the importer reads
// pages (the same code, so the same bytes either way).
namespace PdfCoverImage {

inline constexpr int width = 300;

// The resolution a PNG records, in dots per metre: what a new image has in
// the importer's process (its screen's, in the application), which another
// process cannot know.
struct Resolution
{
    int x = 0;
    int y = 0;
};

inline Resolution defaultResolution()
{
    const QImage image(1, 1, QImage::Format_RGB32);
    return { image.dotsPerMeterX(), image.dotsPerMeterY() };
}

// The PNG bytes, or nothing when the document has no first page of a usable
// size or it does not render. The image records `resolution`, or this
// process's default.
inline std::optional<QByteArray> png(QPdfDocument &document,
                                     std::optional<Resolution> resolution = std::nullopt)
{
    if (document.pageCount() < 1)
        return std::nullopt;
    const QSizeF size = document.pagePointSize(0);
    if (size.width() <= 1 || size.height() <= 1)
        return std::nullopt;
    const double scale = width / size.width();
    const QSize pixels(width, qMax(1, qRound(size.height() * scale)));
    QImage image = document.render(0, pixels);
    if (image.isNull() || image.width() <= 1)
        return std::nullopt;
    // Pages without a background of their own render transparent.
    if (image.hasAlphaChannel()) {
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        {
            QPainter painter(&opaque);
            painter.drawImage(0, 0, image);
        }
        image = opaque;
    }
    if (resolution) {
        image.setDotsPerMeterX(resolution->x);
        image.setDotsPerMeterY(resolution->y);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// Whether `bytes` start as a PNG image does.
inline bool looksLikePng(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
}

} // namespace PdfCoverImage

} // namespace folivo
