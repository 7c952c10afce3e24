/*
 * Fits are pure arithmetic on sizes: fitFor checks the view's width and picks a mode's fit, and
 * each fit returns its scale with a zoom range. Callers keep the scale in range with clampScale,
 * as the fits don't cap it themselves.
 */
#include "reader/pdf/PdfFitMetrics.h"

#include <algorithm>
#include <cmath>

namespace folivo {

namespace PdfFitMetrics {

namespace {

// The lower limit is half the fit, so the reader can zoom out to half the fitted size.
PdfFitScale withRange(double scale) { return { scale, scale / 2, maximumScale }; }

} // namespace

std::optional<PdfFitScale> fitWidth(QSizeF viewSize, QSizeF pageSize)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(pageSize.width() > 0) || !(viewSize.width() > 0))
        return std::nullopt;
    return withRange(std::max(viewSize.width(), minimumFitViewWidth) / pageSize.width());
}

std::optional<PdfFitScale> fitPage(QSizeF viewSize, QSizeF pageSize, bool twoUp)
{
    if (!(pageSize.width() > 0) || !(pageSize.height() > 0) || !(viewSize.width() > 0)
        || !(viewSize.height() > 0))
        return std::nullopt;
    const double contentWidth = twoUp ? pageSize.width() * 2 : pageSize.width();
    // The tighter direction wins: a 600 x 800 page in a 900 x 800 view gets 1.0 alone and 0.75 in
    // two-up.
    return withRange(
        std::min(viewSize.height() / pageSize.height(), viewSize.width() / contentWidth));
}

std::optional<PdfFitScale> fitFor(PdfFitMode mode, QSizeF viewSize, QSizeF pageSize, bool twoUp)
{
    if (!(viewSize.width() > minimumFitViewWidth))
        return std::nullopt;
    switch (mode) {
    case PdfFitMode::width:
        return fitWidth(viewSize, pageSize);
    case PdfFitMode::page:
        return fitPage(viewSize, pageSize, twoUp);
    case PdfFitMode::custom:
        return std::nullopt;
    }
    return std::nullopt;
}

bool scaleDiffers(double a, double b) { return std::abs(a - b) > 0.001; }

double clampScale(double scale, double minScale, double maxScale)
{
    // std::clamp needs its low bound no greater than its high one. A fit of 10 has the range
    // 5...4, which becomes 4...4 here.
    return std::clamp(scale, std::min(minScale, maxScale), maxScale);
}

double pageBreakBottomMargin(PdfFitMode mode, double scale)
{
    if (mode != PdfFitMode::width)
        return 0;
    // The margin is scaled along with the page, so it is divided by the scale first: 4 page units
    // at scale 2 show as 8 points. The 0.01 floor avoids division by zero.
    return pageGapOnScreen / std::max(0.01, scale);
}

double zoomedIn(double scale) { return std::min(maximumScale, scale + 0.25); }

double zoomedOut(double scale) { return std::max(0.5, scale - 0.25); }

} // namespace PdfFitMetrics

} // namespace folivo
