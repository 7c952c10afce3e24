#include "reader/pdf/PdfPageRendering.h"

#include <QPainter>
#include <QPdfDocument>

#include <cmath>

namespace folivo {

namespace PdfPageRendering {

Rendered render(QPdfDocument &document, int pageIndex, QSize pixelSize, bool inverted,
                const QList<PdfColorFilter> &filters)
{
    Rendered result;
    if (pixelSize.width() < 1 || pixelSize.height() < 1)
        return result;
    QImage page;
    if (pageIndex >= 0 && pageIndex < document.pageCount())
        page = document.render(pageIndex, pixelSize);
    QImage opaque(pixelSize, QImage::Format_RGB32);
    opaque.fill(Qt::white);
    if (page.isNull() || page.size() != pixelSize) {
        result.damaged = true;
    } else {
        // Pages without a background of their own come back transparent.
        QPainter painter(&opaque);
        painter.drawImage(0, 0, page);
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
