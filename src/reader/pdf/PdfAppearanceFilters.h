#pragma once

#include "reader/layout/ReaderAppearance.h"

#include <QImage>
#include <QList>

#include <array>

namespace folivo {

// One colour filter of a reading appearance, on the filters' working values
// (linear light, 0...1 per channel):
// - gammaAdjust: c -> c^power per channel;
// - colorMatrix: each channel becomes the dot product of (r, g, b, a) with its
//   row, plus its bias;
// - whitePointAdjust: each channel scaled by the white point's channel, so
//   white becomes the white point (an sRGB colour, taken into linear light).
struct PdfColorFilter
{
    enum class Kind { gammaAdjust, colorMatrix, whitePointAdjust };

    Kind kind = Kind::gammaAdjust;
    double power = 1;
    std::array<std::array<double, 4>, 4> rows {}; // r, g, b, a rows
    std::array<double, 4> bias {};
    std::array<double, 3> whitePoint { 1, 1, 1 };

    std::array<double, 4> apply(const std::array<double, 4> &rgba) const;
};

// The filters the page view applies to its rendered pages for a reading
// appearance, and the inversion of dark reading.
namespace PdfAppearanceFilters {

// The luminance-inverting factor of the `black` list: 1.9338 with the
// desktop's increased contrast, 1.8972 otherwise.
double darkMatrixFactor(bool increaseContrast);

// In order: none for `white`; for `black` gamma 0.625, the colour matrix that
// turns each channel c into c + 1 - k*Y (Y the Rec. 709 luminance; dark
// becomes light while colour differences stay), gamma 1.6; for `sepia` and
// `green` the reading background as white point.
QList<PdfColorFilter> appearanceFilters(ReaderAppearance appearance, bool increaseContrast);

// Runs a filter list over working values.
std::array<double, 4> applyAll(const QList<PdfColorFilter> &filters, std::array<double, 4> rgba);

// Runs a filter list over an sRGB image (converted to linear light and back).
// Alpha is kept.
void applyToImage(QImage &image, const QList<PdfColorFilter> &filters);

// Dark reading: every colour channel c becomes 1 - c, as drawing the page
// and then white over it in difference blending does. White paper turns
// black, black ink white, red cyan.
void invertForDarkReading(QImage &image);

} // namespace PdfAppearanceFilters

} // namespace folivo
