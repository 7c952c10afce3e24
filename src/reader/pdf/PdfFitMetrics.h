#pragma once

#include "reader/layout/PdfFitMode.h"

#include <QSizeF>

#include <optional>

namespace folivo {

// A scale the PDF view sets for a fit, with the zoom range that goes with it.
struct PdfFitScale
{
    double scale = 1;
    double minScale = 0.5;
    double maxScale = 4;
};

// The arithmetic of the PDF view's fits and zoom steps. Sizes are in points
// (view points and page points at scale 1).
namespace PdfFitMetrics {

// A view this narrow or narrower applies no fit.
inline constexpr double minimumFitViewWidth = 10;
inline constexpr double maximumScale = 4;
// The gap between pages in the continuous column, on screen.
inline constexpr double pageGapOnScreen = 8;

// Width fit: max(view width, 10) / page width. None unless both widths are
// positive.
std::optional<PdfFitScale> fitWidth(QSizeF viewSize, QSizeF pageSize);
// Page fit: min(view height / page height, view width / content width), the
// content width being the page width, twice it in two-up. None unless every
// length is positive.
std::optional<PdfFitScale> fitPage(QSizeF viewSize, QSizeF pageSize, bool twoUp);
// The fit of a mode for a view that has a page: none for `custom`, and none
// while the view is no wider than 10 points.
std::optional<PdfFitScale> fitFor(PdfFitMode mode, QSizeF viewSize, QSizeF pageSize, bool twoUp);
// Whether a scale moved enough to be written (more than 0.001).
bool scaleDiffers(double a, double b);
// A scale kept within a zoom range; a range upside down gives its maximum.
double clampScale(double scale, double minScale, double maxScale);
// The bottom margin under each page, in page units: an 8-point gap on screen
// in width mode, none otherwise.
double pageBreakBottomMargin(PdfFitMode mode, double scale);

// The zoom commands: a quarter step up to 4, a quarter step down to 0.5.
double zoomedIn(double scale);
double zoomedOut(double scale);

} // namespace PdfFitMetrics

} // namespace folivo
