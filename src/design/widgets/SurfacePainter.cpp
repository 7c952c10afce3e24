/*
 * Paints soft shadows, glass panels, cards and dimmed layers straight onto a caller's QPainter. A
 * shadow starts as a rounded rectangle in an alpha image, which boxBlurAlpha softens and
 * shadowMask caches; paintShadow then colours it and draws it at its offset. paintGlass takes one
 * of two routes, a solid panel or a shadow with material, tint and hairline over it. The mask
 * cache is the only state kept between calls, and the functions that change pen, brush or hints
 * restore the painter afterwards.
 */
#include "design/widgets/SurfacePainter.h"

#include "design/Theme.h"

#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace folivo {

namespace SurfacePainter {

namespace {

// Three box blurs of the alpha channel approximate a Gaussian. A panel's
// mask is painted again at each new size of the panel, on the GUI thread: the
// passes walk rows only (a column walk misses the cache at every pixel), read
// the image's memory directly (scanLine() checks for a detach at each call)
// and divide through a table.
void boxBlurAlpha(QImage &img, int r)
{
    // A radius below one would average each pixel with itself alone, so the mask stays sharp.
    if (r < 1)
        return;
    const int w = img.width(), h = img.height();
    uchar *const bits = img.bits();
    // Rows of a QImage are padded to four bytes, so a row's start is found by the stride and not
    // by the width.
    const qsizetype stride = img.bytesPerLine();
    const int span = 2 * r + 1;
    // A window's sum runs from 0 to 255 times span, and the table has an entry for each. With r =
    // 2 the span is 5 and the table holds 1276 entries; the largest sum, 1275, gives 255.
    std::vector<uchar> quotient(size_t(255 * span + 1));
    for (size_t v = 0; v < quotient.size(); ++v)
        quotient[v] = uchar(int(v) / span);
    std::vector<int> line(static_cast<size_t>(w));
    std::vector<int> sums(static_cast<size_t>(w));
    std::vector<uchar> source;
    const auto horizontalPass = [&] {
        for (int j = 0; j < h; ++j) {
            uchar *const row = bits + j * stride;
            // The results overwrite the row in place, while the running sum still has to subtract
            // the old values behind it.
            for (int i = 0; i < w; ++i)
                line[i] = row[i];
            int sum = 0;
            // The first window is centred on pixel 0; places outside the row count as transparent,
            // here and in the steps that follow.
            for (int i = -r; i <= r; ++i)
                sum += (i >= 0 && i < w) ? line[i] : 0;
            for (int i = 0; i < w; ++i) {
                row[i] = quotient[size_t(sum)];
                // Moves the window from i to i + 1. With r = 2 and i = 5 it covers 3 to 7, so 8
                // comes in and 3 goes out, and the cost per pixel does not depend on r.
                const int add = i + r + 1, sub = i - r;
                sum += (add < w ? line[add] : 0) - (sub >= 0 ? line[sub] : 0);
            }
        }
    };
    // Each column's running sum, moved down a row at a time over a copy.
    const auto verticalPass = [&] {
        // Rows above the current one are already overwritten when they leave the window, so the
        // pass reads from a copy of the whole image.
        source.assign(bits, bits + stride * h);
        const auto rowOf = [&](int i) { return source.data() + i * stride; };
        std::fill(sums.begin(), sums.end(), 0);
        // Before row 0 is written, each column's sum must hold rows 0 to r; an image with fewer
        // rows adds just those it has.
        for (int i = 0; i <= r && i < h; ++i) {
            const uchar *const row = rowOf(i);
            for (int x = 0; x < w; ++x)
                sums[x] += row[x];
        }
        for (int i = 0; i < h; ++i) {
            uchar *const out = bits + i * stride;
            for (int x = 0; x < w; ++x)
                out[x] = quotient[size_t(sums[x])];
            // The sums change only after row i has been written, so that they stand for the window
            // around i + 1 on the next turn.
            const int add = i + r + 1, sub = i - r;
            if (add < h) {
                const uchar *const row = rowOf(add);
                for (int x = 0; x < w; ++x)
                    sums[x] += row[x];
            }
            if (sub >= 0) {
                const uchar *const row = rowOf(sub);
                for (int x = 0; x < w; ++x)
                    sums[x] -= row[x];
            }
        }
    };
    // Each round widens the reach by r in both directions, so the blur ends 3r pixels from the
    // shape.
    for (int k = 0; k < 3; ++k) {
        horizontalPass();
        verticalPass();
    }
}

// The blurred alpha mask of a rounded rectangle, cached by geometry.
QImage shadowMask(QSizeF size, qreal cornerRadius, qreal blurRadius, qreal dpr, qreal &pad)
{
    const qreal sigma = blurRadius / 2.0;
    // Set before the cache is searched, because a hit returns early and the caller still needs the
    // margin to place the image. Three sigmas leave the fade enough room.
    pad = std::ceil(sigma * 3);
    // The pixel ratio belongs in the key because the mask is stored in device pixels: the same
    // panel needs another image on a denser screen.
    const QString key = QStringLiteral("%1x%2r%3b%4d%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(cornerRadius)
                            .arg(blurRadius)
                            .arg(dpr);
    // Shared by all calls and without a lock, so shadows must be painted from a single thread.
    static QHash<QString, QImage> cache;
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const QSize px(qCeil((size.width() + 2 * pad) * dpr), qCeil((size.height() + 2 * pad) * dpr));
    QImage mask(px, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.fillPath(roundedRect(QRectF(QPointF(pad, pad), size), cornerRadius), Qt::black);
    }
    // Three passes of radius r give a variance of r(r+1); match sigma.
    const qreal s = sigma * dpr;
    // Solves r(r+1) = s² for r. A blur radius of 12 at ratio 1 gives s = 6 and r = 5.52, rounded
    // to 6; three passes then reach 18 pixels, just the margin in pad.
    const int r = int(std::lround((std::sqrt(1 + 4 * s * s) - 1) / 2));
    boxBlurAlpha(mask, r);
    // Resizing a panel adds a mask for each size, so the cache is emptied once it has passed 64
    // entries; it never holds more than 65.
    if (cache.size() > 64)
        cache.clear();
    cache.insert(key, mask);
    return mask;
}

} // namespace

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    const qreal r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

qreal shadowExtent(qreal radius, const QPointF &offset)
{
    // The first term is the same margin as pad in shadowMask, and the two must change together.
    // The larger of the two offsets is added, so one number bounds the shadow on every side.
    return std::ceil(radius / 2.0 * 3) + std::max(std::abs(offset.x()), std::abs(offset.y()));
}

void paintShadow(QPainter &painter, const QRectF &rect, qreal cornerRadius, const QColor &color,
                 qreal radius, const QPointF &offset)
{
    // An invisible colour or an empty shape returns before a mask is built or a cache place used.
    if (color.alpha() == 0 || rect.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    qreal pad = 0;
    const QImage mask = shadowMask(rect.size(), cornerRadius, radius, dpr, pad);
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    {
        QPainter p(&tinted);
        // DestinationIn keeps the fill and multiplies it by the mask's alpha, so one cached mask
        // serves every colour.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    // Set only after the mask was drawn: until then both images have ratio 1 and match pixel for
    // pixel.
    tinted.setDevicePixelRatio(dpr);
    // The image begins pad outside the shape, so its corner is moved back by that much before the
    // offset applies.
    painter.drawImage(rect.topLeft() + offset - QPointF(pad, pad), tinted);
}

QColor materialColor(LivoGlassThickness thickness, const Appearance &appearance)
{
    // Without blur-behind the materials are drawn nearly opaque, so text
    // behind a panel never shows through; thicker materials are more opaque.
    double alpha = 0.86;
    switch (thickness) {
    case LivoGlassThickness::thin:
        alpha = 0.86;
        break;
    case LivoGlassThickness::medium:
        alpha = 0.92;
        break;
    case LivoGlassThickness::thick:
        alpha = 0.96;
        break;
    }
    QColor c = appearance.dark ? QColor(0x28, 0x28, 0x2A) : QColor(0xF6, 0xF6, 0xF7);
    c.setAlphaF(float(alpha));
    return c;
}

void paintGlass(QPainter &painter, const QRectF &rect, const GlassTokens &tokens,
                const Appearance &appearance)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool light = !appearance.dark;
    const QPainterPath shape = roundedRect(rect, tokens.cornerRadius);

    if (tokens.forceMaterial) {
        // Solid panel.
        const QColor fill = tokens.tint ? tokens.tint->resolve(appearance)
                                        : QColor::fromRgbF(0.15f, 0.15f, 0.15f);
        painter.fillPath(shape, fill);
        // The sheen, light at the top and dark at the bottom, is left out only for a panel that
        // follows the light appearance.
        if (!light || tokens.fixedDark) {
            QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
            sheen.setColorAt(0, QColor(255, 255, 255, qRound(0.06 * 255)));
            sheen.setColorAt(0.5, QColor(0, 0, 0, 0));
            sheen.setColorAt(1, QColor(0, 0, 0, qRound(0.10 * 255)));
            painter.fillPath(shape, sheen);
        }
        const QColor rim = (light && !tokens.fixedDark)
            ? Theme::Colors::strokeStrong().resolve(appearance)
            : tokens.resolvedRimColor().resolve(appearance);
        if (rim.alpha() > 0 && tokens.rimWidth > 0) {
            // A pen is centred on its path, so the path moves in by half the width to keep the rim
            // inside rect. The corner shrinks equally: width 2 and radius 12 give an inset of 1
            // and a radius of 11.
            const qreal w = tokens.rimWidth;
            painter.setPen(QPen(rim, w));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(roundedRect(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2),
                                         std::max<qreal>(0, tokens.cornerRadius - w / 2)));
        }
        // This branch returns early and has to balance the save() itself; it draws no shadow.
        painter.restore();
        return;
    }

    // Fallback drawing: shadow, material, tint, hairline.
    QColor shadow = tokens.shadowColor.resolve(appearance);
    // The token's opacity scales the colour's own alpha, and light appearance halves the result:
    // alpha 1 with opacity 0.4 gives 0.2.
    shadow.setAlphaF(float(shadow.alphaF() * tokens.shadowOpacity * (light ? 0.5 : 1.0)));
    paintShadow(painter, rect, tokens.cornerRadius, shadow, tokens.shadowRadius,
                QPointF(0, tokens.shadowY));
    painter.fillPath(shape, materialColor(tokens.fallbackMaterial, appearance));
    if (!light)
        painter.fillPath(shape, tokens.resolvedFallbackTint().resolve(appearance));
    const QColor hairline = light ? Theme::Colors::stroke().resolve(appearance)
                                  : tokens.resolvedStrokeColor().resolve(appearance);
    if (hairline.alpha() > 0 && tokens.strokeWidth > 0) {
        const qreal w = tokens.strokeWidth;
        painter.setPen(QPen(hairline, w));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedRect(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2),
                                     std::max<qreal>(0, tokens.cornerRadius - w / 2)));
    }
    painter.restore();
}

void paintCardSurface(QPainter &painter, const QRectF &rect, qreal cornerRadius,
                      const Appearance &appearance)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(rect, cornerRadius),
                     Theme::Colors::surfaceGrouped().resolve(appearance));
    if (!appearance.dark) {
        painter.setPen(QPen(Theme::Colors::stroke().resolve(appearance), 0.5));
        painter.setBrush(Qt::NoBrush);
        // A quarter is half of the 0.5 pen, which keeps the hairline within the card.
        painter.drawPath(roundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius));
    }
    painter.restore();
}

QColor dialogShadowColor(const Appearance &appearance)
{
    return QColor(0, 0, 0, qRound((appearance.dark ? 0.45 : 0.18) * 255));
}

void paintDimmedLayer(QPainter &painter, const QRect &rect, double opacity)
{
    painter.fillRect(rect, QColor(0, 0, 0, qRound(opacity * 255)));
}

QColor lightShadowColor(double opacity, const Appearance &appearance)
{
    // Alpha 0 in dark appearance makes paintShadow return at once.
    return QColor(0, 0, 0, appearance.dark ? 0 : qRound(opacity * 255));
}

} // namespace SurfacePainter

} // namespace folivo
