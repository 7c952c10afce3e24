#include "reader/pdf/PdfPageRendering.h"

#include <QPdfDocument>

#include <cmath>

namespace folivo {

namespace PdfPageRendering {

QImage overWhite(QImage image)
{
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    if (!premultiplied && image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const bool straight = image.format() == QImage::Format_ARGB32;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 p = line[x];
            const quint32 alpha = p >> 24;
            if (alpha == 255)
                continue;
            const quint32 under = 255u - alpha;
            if (!straight) {
                // Premultiplied, each channel is at most the alpha: white
                // under it adds 255 - alpha to every channel, never carrying.
                line[x] = (p + under * 0x010101u) | 0xFF000000u;
                continue;
            }
            quint32 out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const quint32 c = (p >> shift) & 0xFFu;
                out |= ((c * alpha + 255u * under + 127u) / 255u) << shift;
            }
            line[x] = out;
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

Rendered render(QPdfDocument &document, int pageIndex, QSize pixelSize, bool inverted,
                const QList<PdfColorFilter> &filters)
{
    Rendered result;
    if (pixelSize.width() < 1 || pixelSize.height() < 1)
        return result;
    QImage page;
    if (pageIndex >= 0 && pageIndex < document.pageCount())
        page = document.render(pageIndex, pixelSize);
    QImage opaque;
    if (page.isNull() || page.size() != pixelSize) {
        result.damaged = true;
        opaque = QImage(pixelSize, QImage::Format_RGB32);
        opaque.fill(Qt::white);
    } else {
        // Pages without a background of their own come back transparent: lay
        // them on white in place, one pass and no second image.
        opaque = overWhite(std::move(page));
    }
    if (inverted)
        PdfAppearanceFilters::invertForDarkReading(opaque);
    PdfAppearanceFilters::applyToImage(opaque, filters);
    result.image = std::move(opaque);
    return result;
}

QSize fittedPixelSize(QSizeF pagePoints, QSize box)
{
    if (!(pagePoints.width() > 0) || !(pagePoints.height() > 0) || box.width() < 1
        || box.height() < 1)
        return {};
    const double scale
        = std::min(box.width() / pagePoints.width(), box.height() / pagePoints.height());
    return QSize(std::max(1, int(std::lround(pagePoints.width() * scale))),
                 std::max(1, int(std::lround(pagePoints.height() * scale))));
}

std::optional<QSize> coverPixelSize(QSizeF page, double targetWidth)
{
    if (!(page.width() > 0) || !(page.height() > 0))
        return std::nullopt;
    const double width
        = std::min(targetWidth, std::sqrt(coverPixelLimit * page.width() / page.height()));
    const double scale = width / page.width();
    // lround rounds half away from zero.
    const long w = std::lround(page.width() * scale);
    const long h = std::lround(page.height() * scale);
    if (w < 1 || h < 1)
        return std::nullopt;
    return QSize(int(w), int(h));
}

} // namespace PdfPageRendering

} // namespace folivo
