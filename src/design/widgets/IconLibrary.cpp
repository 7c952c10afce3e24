/*
 * Turns symbol names into tinted pixels. A name is resolved to an asset, its SVG is read from the
 * Qt resources and rendered as a black mask, and the colour is laid over a copy of that mask as
 * the last step. Masks are cached by asset, pixel size and stroke width, so one mask serves
 * several colours. A QIcon made here holds a symbol and a ThemeColor instead of pixels, and each
 * draw goes back through the same path with the colour of that moment. The cache and the set of
 * warned names are unlocked statics shared by all callers, so calls belong on the GUI thread.
 */
#include "design/widgets/IconLibrary.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/widgets/WidgetAppearance.h"

#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QtDebug>

namespace folivo {

namespace {

const QString kResourceDir = QStringLiteral(":/icons/lucide");
const QString kPrefix = QStringLiteral("lucide_");

// Cuts off the prefix by length alone: "lucide_trash" loses 7 characters and becomes
// ":/icons/lucide/trash.svg". Callers must have checked the prefix, as hasAsset() does before it
// builds a path.
QString resourcePath(const QString &assetName)
{
    return kResourceDir + QLatin1Char('/') + assetName.mid(kPrefix.size()) + QStringLiteral(".svg");
}

// Lucide draws with stroke="currentColor"; the template is painted black and
// tinted afterwards, so one rendering serves every colour.
QByteArray templateSvg(const QString &assetName, qreal strokeWidth)
{
    QFile file(resourcePath(assetName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", "#000000");
    // The match is on the literal text, so a stroke width written differently in the drawing stays
    // as it is. A width of 2.4 is written as stroke-width="2.40".
    if (strokeWidth != 2.0)
        svg.replace("stroke-width=\"2\"",
                    QByteArray("stroke-width=\"") + QByteArray::number(strokeWidth, 'f', 2) + '"');
    return svg;
}

// SourceIn keeps the alpha of the mask and takes the colour from the fill, so an edge pixel that
// is half covered ends up with half the alpha of `color`. Painting on `out` detaches it from
// `mask`, which leaves the cached image black for the next caller.
QImage tinted(const QImage &mask, const QColor &color)
{
    QImage out = mask;
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

// A visible stand-in for a name the icon set does not know.
QImage placeholder(int px)
{
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen and the corners grow with the size: 24 pixels give a pen of 2 and a radius of 4, and
    // below 12 pixels the pen stays at 1. It is black because tinted() colours it like a real
    // mask.
    QPen pen(Qt::black, qMax(1.0, px / 12.0), Qt::DashLine);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(img.rect()).adjusted(1, 1, -1, -1), px / 6.0, px / 6.0);
    return img;
}

// Both pointers are guarded because a QIcon can be kept longer than the manager or the widget it
// was made for; colorFor() has a fallback for each.
class TintedIconEngine : public QIconEngine
{
public:
    TintedIconEngine(const QString &symbol, const ThemeColor &color,
                     QPointer<const AppearanceManager> appearance,
                     QPointer<const QWidget> owner = {})
        : m_symbol(symbol)
        , m_color(color)
        , m_appearance(std::move(appearance))
        , m_owner(std::move(owner))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The icon stays square: in a 30 by 20 rectangle it is 20 wide and starts 5 from the left.
        // The mask is rendered for the device's own pixel ratio, so it is not scaled up on a dense
        // screen.
        const int side = qMin(rect.width(), rect.height());
        const QPixmap pm = IconLibrary::pixmap(m_symbol, side, colorFor(mode), dpr);
        painter->drawPixmap(QRectF(rect.x() + (rect.width() - side) / 2.0,
                                   rect.y() + (rect.height() - side) / 2.0, side, side),
                            pm, QRectF(pm.rect()));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return IconLibrary::pixmap(m_symbol, qMin(size.width(), size.height()), colorFor(mode),
                                   1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        Q_UNUSED(state);
        // `size` is treated as device pixels: 32 at scale 2 becomes 16 here, and
        // IconLibrary::pixmap() multiplies it back to 32. Passing 16 also makes the stroke width
        // follow the size on screen, not the pixel count.
        return IconLibrary::pixmap(m_symbol, qMin(size.width(), size.height()) / scale,
                                   colorFor(mode), scale);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override
    {
        return new TintedIconEngine(m_symbol, m_color, m_appearance, m_owner);
    }
    QString key() const override { return QStringLiteral("FolivoTintedIcon"); }

private:
    // Without an owner, or once the owner is destroyed, the application's current appearance
    // decides. Disabled icons keep 0.4 of their alpha, so 0.5 becomes 0.2.
    QColor colorFor(QIcon::Mode mode) const
    {
        // An icon kept past the application's services draws in the light scheme.
        QColor c = !m_appearance ? m_color.resolve(Appearance {})
            : m_owner            ? WidgetAppearance::resolve(m_color, m_owner, *m_appearance)
                                 : m_color.resolve(m_appearance->current());
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.4f);
        return c;
    }

    QString m_symbol;
    ThemeColor m_color;
    QPointer<const AppearanceManager> m_appearance;
    QPointer<const QWidget> m_owner;
};

} // namespace

const QHash<QString, QString> &IconLibrary::systemSymbols()
{
    static const QHash<QString, QString> map = [] {
        const char *pairs[][2] = {
            { "trash.fill", "lucide_trash" },
            { "clock", "lucide_clock" },
            { "checkmark", "lucide_check" },
            { "hourglass", "lucide_hourglass" },
            { "stop.circle", "lucide_stop-circle" },
            { "folder.badge.minus", "lucide_folder-minus" },
            { "arrow.down.circle", "lucide_arrow-down-circle" },
            { "arrow.right.circle", "lucide_arrow-right-circle" },
            { "arrow.down.right.and.arrow.up.left", "lucide_minimize-2" },
            { "message", "lucide_message-circle" },
            { "envelope", "lucide_mail" },
            { "note.text", "lucide_sticky-note" },
            { "dot.radiowaves.left.and.right", "lucide_radio" },
            { "safari", "lucide_compass" },
            { "bell", "lucide_bell" },
            { "link", "lucide_link" },
            { "laptopcomputer", "lucide_laptop" },
            { "macmini", "lucide_hard-drive" },
            { "imac", "lucide_monitor" },
            { "macstudio", "lucide_server" },
            { "macpro.gen3", "lucide_pc-case" },
            { "iphone", "lucide_smartphone" },
            { "ipad", "lucide_tablet" },
        };
        QHash<QString, QString> m;
        for (const auto &p : pairs)
            m.insert(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
        return m;
    }();
    return map;
}

std::optional<QString> IconLibrary::resolveAsset(const QString &symbol)
{
    // The design's own map comes first, so it wins when both tables know a name. The result is not
    // checked against the resources; templateImage() does that.
    if (auto asset = Theme::Icons::assetName(symbol))
        return asset;
    const auto &system = systemSymbols();
    const auto it = system.constFind(symbol);
    if (it != system.constEnd())
        return *it;
    return std::nullopt;
}

bool IconLibrary::hasAsset(const QString &assetName)
{
    // The length test rejects the bare prefix, which would otherwise lead to a file called ".svg".
    return assetName.startsWith(kPrefix) && assetName.size() > kPrefix.size()
        && QFile::exists(resourcePath(assetName));
}

QStringList IconLibrary::assetNames()
{
    QStringList names;
    // chopped(4) removes ".svg", so "bell.svg" is listed as "lucide_bell", a name that hasAsset()
    // accepts.
    for (const QString &file :
         QDir(kResourceDir).entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name))
        names << kPrefix + file.chopped(4);
    return names;
}

QImage IconLibrary::templateImage(const QString &assetName, int pixelSize, qreal strokeWidth)
{
    static QHash<QString, QImage> cache;
    if (pixelSize <= 0)
        return {};
    const QString key = assetName + QLatin1Char('@') + QString::number(pixelSize) + QLatin1Char('/')
        + QString::number(strokeWidth);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // An unknown asset passes empty data to the renderer, which is then invalid and leads to the
    // null image. Failures are not cached, so the lookup runs again on the next call.
    const QByteArray svg = hasAsset(assetName) ? templateSvg(assetName, strokeWidth) : QByteArray();
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QImage img(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, pixelSize, pixelSize));
    p.end();
    // The limit is tested before the insertion, so the cache holds at most 513 images. Clearing it
    // does not harm images already returned, since QImage shares its data by reference count.
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, img);
    return img;
}

QPixmap IconLibrary::pixmap(const QString &symbol, qreal size, const QColor &color, qreal dpr)
{
    // At size 15 and ratio 2 the mask is 30 pixels wide and the stroke 36 / 15 = 2.4 units, which
    // is 3 pixels or 1.5 points. From size 18 upwards the stroke stays at 2. The minimum of 1
    // keeps a tiny size from yielding an empty mask.
    const int px = qMax(1, qRound(size * dpr));
    QImage mask;
    // Lucide's 2-unit stroke on its 24-unit grid thins to a hairline at
    // interface sizes; keep it at least 1.5 points, as the platform's symbols.
    const qreal stroke = std::max(2.0, 1.5 * 24.0 / std::max<qreal>(1, size));
    if (const auto asset = resolveAsset(symbol))
        mask = templateImage(*asset, px, stroke);
    // The mask is null for an unresolved name and also for an asset that has no valid drawing. The
    // warning appears once per symbol, the placeholder on every call.
    if (mask.isNull()) {
        static QSet<QString> warned;
        if (!warned.contains(symbol)) {
            warned.insert(symbol);
            qWarning("No icon for the symbol \"%s\"", qPrintable(symbol));
        }
        mask = placeholder(px);
    }
    QPixmap pm = QPixmap::fromImage(tinted(mask, color));
    pm.setDevicePixelRatio(dpr);
    return pm;
}

QIcon IconLibrary::icon(const QString &symbol, const ThemeColor &color,
                        const AppearanceManager &appearance)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(symbol, color, &appearance));
}

QIcon IconLibrary::icon(const QString &symbol, const ThemeColor &color,
                        const AppearanceManager &appearance, const QWidget *owner)
{
    return QIcon(new TintedIconEngine(symbol, color, &appearance, owner));
}

namespace Theme::Icons {
QImage image(const QString &name)
{
    const auto asset = IconLibrary::resolveAsset(name);
    // Unlike pixmap(), an unknown name gives a null image here, with no placeholder and no
    // warning.
    return asset ? IconLibrary::templateImage(*asset, 24) : QImage();
}
} // namespace Theme::Icons

} // namespace folivo
