/*
 * Supplies the colours, fonts, animation curves and icon names that views draw with. Skin-bound
 * colours are read from the ThemeManager passed in on each call, while the other colours are built
 * on first use and then shared by reference. Fonts turn pixel sizes into points for the primary
 * screen, and the named text styles and the icon font all go through one builder. The spring curve
 * gets its length and its shape from the same two constants, and icon lookup goes through a table
 * built once.
 */
#include "design/Theme.h"

#include "design/AppearanceManager.h"
#include "design/DesignFonts.h"
#include "design/ThemeManager.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace folivo {

namespace {

using E = ThemeColor::Entry;

// Takes a single hex value, for tokens such as onMedia that do not differ between dark and light.
ThemeColor hexAt(const char *hex, double opacity)
{
    return ThemeColor::fromHex(QString::fromLatin1(hex)).withOpacity(opacity);
}

// A dynamic colour whose dark and light values carry their own opacities.
ThemeColor dyn(const char *darkHex, double darkOpacity, const char *lightHex, double lightOpacity)
{
    // The dark pair comes first here and in the other helpers; swapping the pairs still compiles
    // but exchanges the two appearances. For textFaint, dark gets #F2F2F2 at 0.18 and light gets
    // #000000 at 0.07.
    QColor dark = ThemeColor::hex(QString::fromLatin1(darkHex));
    dark.setAlphaF(float(darkOpacity));
    QColor light = ThemeColor::hex(QString::fromLatin1(lightHex));
    light.setAlphaF(float(lightOpacity));
    return ThemeColor::dynamicColors(dark, light);
}

// The overload for two colours without separate opacities; the number of arguments picks between
// the two.
ThemeColor dyn(const char *darkHex, const char *lightHex)
{
    return ThemeColor::dynamic(QString::fromLatin1(darkHex), QString::fromLatin1(lightHex));
}

// The order is dark, dark with increased contrast, light, light with increased contrast. For
// textTertiary, increased contrast raises the dark opacity from 0.4 to 0.62 and, in light, changes
// #6E6E73 to the darker #5C5C61.
ThemeColor adaptive(const char *dark, double darkOp, const char *darkMore, double darkMoreOp,
                    const char *light, double lightOp, const char *lightMore, double lightMoreOp)
{
    return ThemeColor::adaptive(E { QString::fromLatin1(dark), darkOp },
                                E { QString::fromLatin1(darkMore), darkMoreOp },
                                E { QString::fromLatin1(light), lightOp },
                                E { QString::fromLatin1(lightMore), lightMoreOp });
}

ThemeColor fixedHex(const char *hex) { return ThemeColor::fromHex(QString::fromLatin1(hex)); }

} // namespace

// Stored tokens are function-local statics: built once, on first use, under
// the compiler's thread-safe initialisation.
#define STORED(name, expr)                                                                         \
    const ThemeColor &name()                                                                       \
    {                                                                                              \
        static const ThemeColor value = (expr);                                                    \
        return value;                                                                              \
    }

namespace Theme::Colors {

// These return by value and keep nothing, so a skin change shows on the next call. A caller that
// stores the result holds the old skin's colour until it asks again.
ThemeColor background(const ThemeManager &themes) { return themes.spec().bg; }
ThemeColor canvas(const ThemeManager &themes) { return themes.spec().bg; }
ThemeColor surface(const ThemeManager &themes) { return themes.spec().surface; }
ThemeColor textPrimary(const ThemeManager &themes) { return themes.spec().ink; }
ThemeColor accent(const ThemeManager &themes) { return themes.spec().accent; }
ThemeColor onAccent(const ThemeManager &themes) { return themes.spec().onAccent; }
ThemeColor accentMuted(const ThemeManager &themes) { return themes.spec().accent.withOpacity(0.6); }
// The soft, strong and deep accents come from the skin object itself, not from a field of its spec
// as the neighbouring tokens do.
ThemeColor accentSoft(const ThemeManager &themes) { return themes.currentSkin().accentSoft(); }
ThemeColor accentStrong(const ThemeManager &themes) { return themes.currentSkin().accentStrong(); }
ThemeColor accentDeep(const ThemeManager &themes) { return themes.currentSkin().accentDeep(); }
ThemeColor readInk(const ThemeManager &themes) { return themes.spec().readInk; }

// Each line defines one accessor whose value lives until the program ends, so the returned
// reference can be kept. A token may be built from another, as brand is from green(): the call
// builds green first if needed, whatever the order of use. The result is a copy of that token's
// value, so brand and green are separate objects.
STORED(textSecondary, dyn("#F2F2F2", 0.62, "#5C5C61", 1))
STORED(textFaint, dyn("#F2F2F2", 0.18, "#000000", 0.07))
STORED(surfaceElevated, dyn("#2C2C2E", "#FFFFFF"))
STORED(surfaceCard, dyn("#242424", "#FFFFFF"))
STORED(surfaceGrouped, dyn("#1C1C1E", "#FFFFFF"))
STORED(surfaceSunken, dyn("#1E1E1E", "#F0F0F0"))
STORED(surfaceDeep, dyn("#0D0D0D", "#F7F7F7"))
STORED(surfaceMuted, dyn("#1C1C1E", "#F7F7F7"))
STORED(windowBackground, dyn("#000000", "#F7F7F7"))
STORED(separator, dyn("#3A3A3C", "#DCDCE0"))
STORED(separatorSoft, dyn("#3A3A3C", "#E3E3E7"))
STORED(borderStrong, dyn("#48484A", "#CFCFD4"))
STORED(borderMuted, dyn("#48484A", "#C7C7CC"))
STORED(overlaySubtle, dyn("#FFFFFF", 0.05, "#000000", 0.03))
STORED(overlay, dyn("#FFFFFF", 0.1, "#000000", 0.06))
STORED(overlayStrong, dyn("#FFFFFF", 0.16, "#000000", 0.1))

STORED(textTertiary, adaptive("#F2F2F2", 0.4, "#F2F2F2", 0.62, "#6E6E73", 1, "#5C5C61", 1))
STORED(stroke, adaptive("#FFFFFF", 0.1, "#FFFFFF", 0.18, "#000000", 0.08, "#000000", 0.18))
STORED(strokeSoft, adaptive("#FFFFFF", 0.08, "#FFFFFF", 0.2, "#000000", 0.12, "#000000", 0.24))
STORED(strokeStrong, adaptive("#FFFFFF", 0.24, "#FFFFFF", 0.34, "#000000", 0.16, "#000000", 0.3))
STORED(strokeFocus, adaptive("#FFFFFF", 0.1, "#FFFFFF", 0.34, "#000000", 0.16, "#000000", 0.3))

STORED(onMedia, hexAt("#FFFFFF", 0.92))
STORED(clear, ThemeColor())

STORED(green, fixedHex("#33E27A"))
STORED(greenDeep, fixedHex("#1BA955"))
STORED(greenTint, dyn("#06200F", "#F0FDF4"))
STORED(blue, fixedHex("#5AA4D6"))
STORED(blueTint, dyn("#182833", "#EEF6FB"))
STORED(red, fixedHex("#FF5A4D"))
STORED(redTint, dyn("#3D1B17", "#FFF0EF"))

STORED(brand, green())
STORED(brandDeep, greenDeep())
STORED(info, dyn("#5AA4D6", "#2B6B94"))
STORED(highlight, dyn("#B286D9", "#6E4399"))
STORED(orangeAdaptive, dyn("#FF8A3D", "#B25A18"))
STORED(warning, orangeAdaptive())
STORED(danger, dyn("#FF5A4D", "#B23A30"))
STORED(paperLightSunken, fixedHex("#E9EBE7"))
STORED(paperDarkRaised, fixedHex("#171B18"))

} // namespace Theme::Colors

#undef STORED

namespace Theme::Typography {

namespace {
// Undoes the conversion Qt makes from points to pixels. A size of 15 gives 11.25 points at 96 dpi
// and 9 points at 120 dpi, both of which come out as 15 pixels.
qreal pointsForPixels(qreal px)
{
    // Every design metric is in device-independent pixels; QFont wants
    // points at the screen's logical resolution.
    qreal dpi = 96;
    // The application is tested before the screen is asked for; without a GUI application or a
    // screen, 96 dpi stands.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::primaryScreen())
        dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    return px * 72.0 / dpi;
}
} // namespace

// Order matters: Qt takes a character from the first family that has it, so Latin text uses Inter
// where it is installed and Chinese falls to Noto Sans CJK SC.
QStringList systemFamilies()
{
    return { QStringLiteral("Inter"), QStringLiteral("Noto Sans CJK SC"),
             QStringLiteral("Cantarell"), QStringLiteral("Noto Sans"),
             QStringLiteral("DejaVu Sans") };
}

QStringList serifFamilies()
{
    return { QStringLiteral("Literata"), QStringLiteral("Noto Serif CJK SC"),
             QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif") };
}

QFont font(qreal size, QFont::Weight weight, bool serif)
{
    // Called before the families are set, so that registration comes before any lookup of a family
    // name.
    DesignFonts::ensureRegistered();
    QFont f;
    f.setFamilies(serif ? serifFamilies() : systemFamilies());
    // The hint only guides Qt's choice when none of the listed families is available.
    f.setStyleHint(serif ? QFont::Serif : QFont::SansSerif);
    // The resolution is read on each call, so a font built earlier keeps the point size of its
    // time.
    f.setPointSizeF(pointsForPixels(size));
    f.setWeight(weight);
    return f;
}

// The three larger styles use the serif faces and the three smaller ones the sans-serif faces. At
// 96 dpi, display's 34 pixels become 25.5 points.
QFont display() { return font(FontSize::display, FontWeight::heavy, true); }
QFont title() { return font(FontSize::title, FontWeight::bold, true); }
QFont heading() { return font(FontSize::heading, FontWeight::semibold, true); }
QFont body() { return font(FontSize::body, FontWeight::regular, false); }
QFont caption() { return font(FontSize::caption, FontWeight::regular, false); }
QFont micro() { return font(FontSize::micro, FontWeight::bold, false); }

} // namespace Theme::Typography

namespace Theme::Animation {

namespace {
// The same numbers are the defaults of Spring in Theme.h, which springParameters() returns; change
// both together. The damping must stay below 1, since springEase divides by a root that is zero at
// 1.
constexpr double kResponse = 0.42;
constexpr double kDamping = 0.8;
constexpr double kPi = 3.14159265358979323846;
// Time for the spring's envelope to fall below 0.1 % of the distance.
double springSettle()
{
    // The envelope is exp(-kDamping * omega * t), so it reaches 1/1000 at t = ln(1000) / (kDamping
    // * omega). With omega about 14.96 per second, that is 6.908 / 11.97, or about 0.577 s.
    const double omega = 2 * kPi / kResponse;
    return std::log(1000.0) / (kDamping * omega);
}
qreal springEase(qreal progress)
{
    const double omega = 2 * kPi / kResponse;
    const double omegaD = omega * std::sqrt(1 - kDamping * kDamping);
    const double t = progress * springSettle();
    const double envelope = std::exp(-kDamping * omega * t);
    const double value
        = 1 - envelope * (std::cos(omegaD * t) + kDamping * omega / omegaD * std::sin(omegaD * t));
    // At the end the formula still gives about 1.0007, so the last step is set to exactly 1 to
    // land on the target.
    return progress >= 1 ? 1.0 : value;
}
} // namespace

Curve quick() { return { 180, QEasingCurve(QEasingCurve::OutCubic) }; }
Curve standard() { return { 280, QEasingCurve(QEasingCurve::InOutCubic) }; }
Spring springParameters() { return {}; }
Curve spring()
{
    QEasingCurve curve;
    // QEasingCurve takes a plain function pointer here, which cannot carry parameters; this is why
    // response and damping are file constants.
    curve.setCustomType(&springEase);
    // The cast drops the fraction: 577.19 ms becomes 577.
    return { int(springSettle() * 1000), curve };
}
Curve hover() { return { 120, QEasingCurve(QEasingCurve::OutCubic) }; }

int effectiveDuration(const Curve &curve, const AppearanceManager &appearance)
{
    // Only this function applies the reduced-motion choice; code that reads durationMs directly
    // gets the full time.
    return appearance.reduceMotion() ? 0 : curve.durationMs;
}

} // namespace Theme::Animation

namespace Theme::Icons {

// `size` and `weight` are the constants of the Icons namespace, so the icon font is 13 pixels, or
// 9.75 points at 96 dpi.
QFont font() { return Typography::font(size, weight, false); }

const QHash<QString, QString> &symbolMap()
{
    static const QHash<QString, QString> map = [] {
        // Several symbols share one asset, often the filled and plain forms, so the table cannot
        // be turned round to find a symbol from its asset. The bookmark pair is different: its
        // filled form has its own asset.
        const char *pairs[][2] = {
            { "doc.on.doc", "lucide_copy" },
            { "square.and.pencil", "lucide_pencil" },
            { "pencil", "lucide_pencil" },
            { "hand.thumbsup", "lucide_thumbs-up" },
            { "hand.thumbsup.fill", "lucide_thumbs-up" },
            { "hand.thumbsdown", "lucide_thumbs-down" },
            { "hand.thumbsdown.fill", "lucide_thumbs-down" },
            { "arrow.clockwise", "lucide_rotate-cw" },
            { "xmark.circle.fill", "lucide_x-circle" },
            { "plus", "lucide_plus" },
            { "clock.arrow.circlepath", "lucide_history" },
            { "bubble.left.and.bubble.right", "lucide_message-square" },
            { "bubble.left.and.bubble.right.fill", "lucide_message-square" },
            { "exclamationmark.triangle", "lucide_alert-triangle" },
            { "exclamationmark.triangle.fill", "lucide_alert-triangle" },
            { "hourglass.badge.plus", "lucide_clock" },
            { "info.circle", "lucide_info" },
            { "pause.circle", "lucide_pause-circle" },
            { "plus.circle", "lucide_plus-circle" },
            { "plus.circle.fill", "lucide_plus-circle" },
            { "cloud", "lucide_cloud" },
            { "minus.circle.fill", "lucide_minus-circle" },
            { "xmark", "lucide_x" },
            { "checkmark", "lucide_check" },
            { "chevron.right", "lucide_chevron-right" },
            { "chevron.left", "lucide_chevron-left" },
            { "chevron.down", "lucide_chevron-down" },
            { "chevron.up", "lucide_chevron-up" },
            { "ellipsis.circle", "lucide_more-horizontal" },
            { "ellipsis", "lucide_more-horizontal" },
            { "square.stack", "lucide_layers" },
            { "person.crop.circle", "lucide_user" },
            { "magnifyingglass", "lucide_search" },
            { "sparkles", "lucide_sparkles" },
            { "star.fill", "lucide_star" },
            { "minus", "lucide_minus" },
            { "list.bullet", "lucide_list" },
            { "textformat.size", "lucide_type" },
            { "bookmark.fill", "lucide_bookmark-fill" },
            { "bookmark", "lucide_bookmark" },
            { "sun.max.fill", "lucide_sun" },
            { "sun.min", "lucide_sun" },
            { "leaf.fill", "lucide_leaf" },
            { "arrow.down.forward.and.arrow.up.backward", "lucide_minimize-2" },
            { "arrow.up.left.and.arrow.down.right", "lucide_maximize-2" },
            { "arrow.up", "lucide_arrow-up" },
            { "stop.fill", "lucide_square" },
            { "desktopcomputer", "lucide_monitor" },
            { "square.and.arrow.up", "lucide_share" },
            { "arrow.right", "lucide_arrow-right" },
            { "bolt.fill", "lucide_zap" },
            { "checkmark.circle", "lucide_check-circle" },
            { "checklist", "lucide_list-checks" },
            { "checkmark.circle.badge.checkmark", "lucide_check-check" },
            { "pause.fill", "lucide_pause" },
            { "play.fill", "lucide_play" },
            { "arrow.triangle.2.circlepath", "lucide_refresh-cw" },
            { "book.closed", "lucide_book" },
            { "exclamationmark.icloud", "lucide_cloud-off" },
            { "exclamationmark", "lucide_alert-circle" },
            { "exclamationmark.circle", "lucide_alert-circle" },
            { "globe", "lucide_globe" },
            { "icloud.and.arrow.down", "lucide_cloud-download" },
            { "line.3.horizontal.decrease.circle", "lucide_filter" },
            { "line.3.horizontal.decrease", "lucide_list-filter" },
            { "square.grid.2x2", "lucide_layout-grid" },
            { "questionmark.circle", "lucide_help-circle" },
            { "trash", "lucide_trash" },
            { "books.vertical", "lucide_library" },
            { "doc.text", "lucide_file-text" },
            { "folder", "lucide_folder" },
            { "gearshape", "lucide_settings" },
            { "gear", "lucide_settings" },
        };
        QHash<QString, QString> m;
        // insert() replaces an existing value, so if a symbol were listed twice the later pair
        // would win.
        for (const auto &p : pairs)
            m.insert(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
        return m;
    }();
    return map;
}

std::optional<QString> assetName(const QString &symbol)
{
    // The table is tried before the prefix. So "xmark" gives "lucide_x", "lucide_copy" comes back
    // unchanged, and an unlisted name without the prefix, or an empty one, gives nullopt.
    const auto &map = symbolMap();
    const auto it = map.constFind(symbol);
    if (it != map.constEnd())
        return *it;
    // Lets the name constants in Theme.h, which already hold asset names, go through the same call
    // as platform symbols. Only the prefix is tested, not whether such an asset exists.
    if (symbol.startsWith(QLatin1String("lucide_")))
        return symbol;
    return std::nullopt;
}

} // namespace Theme::Icons

} // namespace folivo
