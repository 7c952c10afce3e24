/*
 * Defines the library views' colours, each with four entries: dark, dark with increased contrast,
 * light, and light with increased contrast. Adaptive colours are built once, on first use, and
 * handed out by reference; the two warning colours are fixed and returned by value.
 */
#include "design/LibraryColors.h"

namespace folivo {

namespace {
using Entry = ThemeColor::Entry;

// Shorthand for colours whose hex stays the same under increased contrast while only the opacity
// moves. The divider, for example, is white at 0.1 in dark and rises to 0.18.
ThemeColor adaptive(const QString &darkHex, double dark, double darkMore, const QString &lightHex,
                    double light, double lightMore)
{
    return ThemeColor::adaptive(Entry { darkHex, dark }, Entry { darkHex, darkMore },
                                Entry { lightHex, light }, Entry { lightHex, lightMore });
}
} // namespace

const ThemeColor &LibraryColors::headerText()
{
    // Calls ThemeColor::adaptive directly because in light the hex itself darkens with increased
    // contrast, which the shorthand cannot express.
    static const ThemeColor c = ThemeColor::adaptive(
        Entry { QStringLiteral("#F2F2F2"), 0.4 }, Entry { QStringLiteral("#F2F2F2"), 0.62 },
        Entry { QStringLiteral("#6E6E73"), 1.0 }, Entry { QStringLiteral("#5C5C61"), 1.0 });
    return c;
}

// The same object as headerText(), so changing one changes both.
const ThemeColor &LibraryColors::mutedGrey() { return headerText(); }

const ThemeColor &LibraryColors::divider()
{
    static const ThemeColor c
        = adaptive(QStringLiteral("#FFFFFF"), 0.1, 0.18, QStringLiteral("#000000"), 0.08, 0.18);
    return c;
}

const ThemeColor &LibraryColors::checkmark()
{
    // Equal values in each pair mean no contrast step: this already uses the stronger entries of
    // headerText(), 0.62 in dark and "#5C5C61" in light.
    static const ThemeColor c
        = adaptive(QStringLiteral("#F2F2F2"), 0.62, 0.62, QStringLiteral("#5C5C61"), 1.0, 1.0);
    return c;
}

const ThemeColor &LibraryColors::coverBorder()
{
    static const ThemeColor c
        = adaptive(QStringLiteral("#FFFFFF"), 0.08, 0.2, QStringLiteral("#000000"), 0.12, 0.24);
    return c;
}

const ThemeColor &LibraryColors::rowHover()
{
    static const ThemeColor c
        = adaptive(QStringLiteral("#FFFFFF"), 0.06, 0.06, QStringLiteral("#000000"), 0.06, 0.06);
    return c;
}

const ThemeColor &LibraryColors::pillFill()
{
    static const ThemeColor c
        = adaptive(QStringLiteral("#FFFFFF"), 0.1, 0.1, QStringLiteral("#000000"), 0.06, 0.06);
    return c;
}

// Follows pillFill(); give it its own colour before changing only the import tile.
const ThemeColor &LibraryColors::importFill() { return pillFill(); }

const ThemeColor &LibraryColors::importBorder()
{
    static const ThemeColor c
        = adaptive(QStringLiteral("#FFFFFF"), 0.24, 0.34, QStringLiteral("#000000"), 0.16, 0.3);
    return c;
}

QColor LibraryColors::dangerRed() { return ThemeColor::hex(u"#B23A30"); }

QColor LibraryColors::conflictOrange() { return ThemeColor::hex(u"#FF8A3D"); }

} // namespace folivo
