/*
 * Pages are recoloured in linear light: each 8-bit sRGB pixel goes through toLinear, then through
 * a list of filters in order, then through toEncoded back to bytes. appearanceFilters picks the
 * list for a reading appearance, applyToImage runs it over a whole image and applyAll over a
 * single colour. The list's order matters, since black shapes the tones with a gamma on each side
 * of its inversion. Dark reading takes a separate path that inverts the stored bytes without these
 * filters.
 */
#include "reader/pdf/PdfAppearanceFilters.h"

#include <algorithm>
#include <cmath>

namespace folivo {

std::array<double, 4> PdfColorFilter::apply(const std::array<double, 4> &c) const
{
    switch (kind) {
    case Kind::gammaAdjust:
        // A negative base with a fractional power gives NaN, so negatives are cut to 0 first. They
        // do occur: in the black list pure yellow (1, 1, 0) has Y = 0.9278, which leaves its blue
        // channel at 0 + 1 - 1.8972 * 0.9278 = -0.76 before the second gamma.
        return { std::pow(std::max(0.0, c[0]), power), std::pow(std::max(0.0, c[1]), power),
                 std::pow(std::max(0.0, c[2]), power), c[3] };
    case Kind::colorMatrix: {
        // Results go to a separate array because each row needs the unmodified input channels.
        std::array<double, 4> out {};
        for (int row = 0; row < 4; ++row) {
            out[row] = rows[row][0] * c[0] + rows[row][1] * c[1] + rows[row][2] * c[2]
                + rows[row][3] * c[3] + bias[row];
        }
        return out;
    }
    case Kind::whitePointAdjust:
        return { c[0] * whitePoint[0], c[1] * whitePoint[1], c[2] * whitePoint[2], c[3] };
    }
    return c;
}

namespace PdfAppearanceFilters {

namespace {

constexpr double wr = 0.2126;
constexpr double wg = 0.7152;
constexpr double wb = 0.0722;

PdfColorFilter gamma(double power)
{
    PdfColorFilter f;
    f.kind = PdfColorFilter::Kind::gammaAdjust;
    f.power = power;
    return f;
}

double toLinear(double c);

// The colour is given in sRGB; it scales the working (linear) values.
PdfColorFilter whitePoint(int r, int g, int b)
{
    PdfColorFilter f;
    f.kind = PdfColorFilter::Kind::whitePointAdjust;
    // The white point is linearised because apply multiplies linear values: white, 1.0 in each
    // channel, then encodes back to exactly r, g, b, while black stays 0.
    f.whitePoint = { toLinear(r / 255.0), toLinear(g / 255.0), toLinear(b / 255.0) };
    return f;
}

PdfColorFilter luminanceInversion(double k)
{
    PdfColorFilter f;
    f.kind = PdfColorFilter::Kind::colorMatrix;
    // Each row is the identity minus k times the luminance weights, so all three channels lose the
    // same k*Y. The bias of 1 then lifts the result: black (Y = 0) becomes 1 and white (Y = 1)
    // becomes 2 - k.
    f.rows[0] = { 1 - wr * k, -wg * k, -wb * k, 0 };
    f.rows[1] = { -wr * k, 1 - wg * k, -wb * k, 0 };
    f.rows[2] = { -wr * k, -wg * k, 1 - wb * k, 0 };
    f.rows[3] = { 0, 0, 0, 1 };
    f.bias = { 1, 1, 1, 0 };
    return f;
}

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double toEncoded(double c)
{
    // Filters can leave values outside 0...1, and the clamp keeps them from running past the byte
    // range. Saturated blue, for example, reaches 1 + 1 - 0.0722k in the matrix.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

} // namespace

// A larger factor makes the paper darker. Through the whole black list, white comes out as grey 45
// with 1.8972 and as grey 30 with 1.9338; black text becomes 255 with either.
double darkMatrixFactor(bool increaseContrast) { return increaseContrast ? 1.9338 : 1.8972; }

QList<PdfColorFilter> appearanceFilters(ReaderAppearance appearance, bool increaseContrast)
{
    switch (appearance) {
    case ReaderAppearance::white:
        return {};
    case ReaderAppearance::black:
        return { gamma(0.625), luminanceInversion(darkMatrixFactor(increaseContrast)), gamma(1.6) };
    case ReaderAppearance::sepia:
        return { whitePoint(245, 232, 204) };
    case ReaderAppearance::green:
        return { whitePoint(219, 242, 219) };
    }
    return {};
}

std::array<double, 4> applyAll(const QList<PdfColorFilter> &filters, std::array<double, 4> rgba)
{
    for (const PdfColorFilter &filter : filters)
        rgba = filter.apply(rgba);
    return rgba;
}

void applyToImage(QImage &image, const QList<PdfColorFilter> &filters)
{
    if (filters.isEmpty() || image.isNull())
        return;
    // The loop below reads pixels as QRgb with straight alpha, so other formats, premultiplied
    // ones included, are converted first. The caller's image may therefore come back in a
    // different format.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
    // A byte has only 256 values, so the costly power function for decoding runs once per value
    // instead of three times per pixel.
    std::array<double, 256> linear {};
    for (int i = 0; i < 256; ++i)
        linear[i] = toLinear(i / 255.0);
    // Most pages hold few distinct colours: remember the last one.
    QRgb lastIn = 0;
    QRgb lastOut = 0;
    // A flag is needed because 0, the initial lastIn, is also a real pixel value: fully
    // transparent black.
    bool haveLast = false;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb in = line[x];
            if (haveLast && in == lastIn) {
                line[x] = lastOut;
                continue;
            }
            // The filters see an alpha of 1; the pixel's own alpha goes straight into the result.
            const std::array<double, 4> out = applyAll(
                filters, { linear[qRed(in)], linear[qGreen(in)], linear[qBlue(in)], 1.0 });
            const QRgb result
                = qRgba(qRound(toEncoded(out[0]) * 255), qRound(toEncoded(out[1]) * 255),
                        qRound(toEncoded(out[2]) * 255), qAlpha(in));
            line[x] = result;
            lastIn = in;
            lastOut = result;
            haveLast = true;
        }
    }
}

// This works on the encoded bytes, not on linear light, so 200 becomes 55. InvertRgb leaves alpha
// alone.
void invertForDarkReading(QImage &image) { image.invertPixels(QImage::InvertRgb); }

} // namespace PdfAppearanceFilters

} // namespace folivo
