#pragma once

#include "reader/pdf/PdfAppearanceFilters.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <optional>

class QPdfDocument;

namespace folivo {

// Drawing one PDF page into an image, shared by the page view's renderer, the
// thumbnails and the dark-reading cover. Runs on any thread; QtPdf serialises
// its own work.
namespace PdfPageRendering {

struct Rendered
{
    QImage image; // opaque RGB32
    // The document gave no image for the page: `image` is a blank page.
    bool damaged = false;
};

// The page drawn over white at `pixelSize`, then inverted for dark reading
// when asked, then filtered. A page that cannot be drawn gives a white page
// and `damaged`; a size with no pixels gives a null image.
Rendered render(QPdfDocument &document, int pageIndex, QSize pixelSize, bool inverted,
                const QList<PdfColorFilter> &filters = {});

// A premultiplied image laid on white: opaque RGB32, in the same buffer.
QImage overWhite(QImage image);

// The largest size of the page's shape inside `box` (at least 1 x 1), or an
// empty size when either has no area.
QSize fittedPixelSize(QSizeF pagePoints, QSize box);

// The pixel size of a dark-reading cover image of a page `pagePoints` large
// (already turned by its rotation) asked for at `targetWidth` pixels: scaled
// to min(target, sqrt(12,000,000 x width / height)) pixels wide so that no
// image exceeds 12,000,000 pixels, each side rounded half away from zero.
// None for an empty page or a side below 1 pixel.
inline constexpr double coverPixelLimit = 12'000'000;
std::optional<QSize> coverPixelSize(QSizeF pagePoints, double targetWidth);

} // namespace PdfPageRendering

} // namespace folivo
