#include "reader/pdf/PdfPageRendering.h"

#include <QPdfDocument>

#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace folivo {

namespace PdfPageRendering {

namespace {

// floor(v / 255) for v up to 65,534 without a division: the per-channel
// division made laying a 2x page on white cost half as much again as drawing it.
inline quint32 divide255(quint32 v) { return (v + 1u + (v >> 8)) >> 8; }

// One straight-alpha pixel over white, rounded to the nearest.
inline quint32 straightOverWhite(quint32 p)
{
    const quint32 alpha = p >> 24;
    const quint32 under = 255u * (255u - alpha) + 127u;
    quint32 out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= divide255(((p >> shift) & 0xFFu) * alpha + under) << shift;
    return out;
}

#ifdef __SSE2__
// Two pixels widened to 16-bit channels, over white by the same arithmetic
// as straightOverWhite (every intermediate fits 16 bits unsigned).
inline __m128i straightOverWhite2(__m128i pixels)
{
    const __m128i v255 = _mm_set1_epi16(255);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)),
                                              _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i under
        = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(v255, alpha), v255), _mm_set1_epi16(127));
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(pixels, alpha), under);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8)),
                          8);
}
#endif

// A line of straight-alpha pixels over white, in place. Most of a page is
// empty paper or solid ink: four pixels of either are passed at once.
void straightLineOverWhite(quint32 *line, int width)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        auto *at = reinterpret_cast<__m128i *>(line + x);
        const __m128i p = _mm_loadu_si128(at);
        const __m128i alpha = _mm_and_si128(p, alphaMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xFFFF)
            continue;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) {
            _mm_storeu_si128(at, _mm_set1_epi32(-1));
            continue;
        }
        const __m128i low = straightOverWhite2(_mm_unpacklo_epi8(p, zero));
        const __m128i high = straightOverWhite2(_mm_unpackhi_epi8(p, zero));
        _mm_storeu_si128(at, _mm_or_si128(_mm_packus_epi16(low, high), alphaMask));
    }
#endif
    for (; x < width; ++x) {
        const quint32 p = line[x];
        const quint32 alpha = p >> 24;
        if (alpha == 255)
            continue;
        line[x] = alpha == 0 ? 0xFFFFFFFFu : straightOverWhite(p);
    }
}

} // namespace

QImage overWhite(QImage image)
{
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    if (!premultiplied && image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const bool straight = image.format() == QImage::Format_ARGB32;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        if (straight) {
            straightLineOverWhite(line, width);
            continue;
        }
        // Premultiplied, each channel is at most the alpha: white under it
        // adds 255 - alpha to every channel, never carrying. No branch, so
        // the loop is vectorised.
        for (int x = 0; x < width; ++x) {
            const quint32 p = line[x];
            line[x] = (p + (255u - (p >> 24)) * 0x010101u) | 0xFF000000u;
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
