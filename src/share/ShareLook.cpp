/*
 * Builds each colour on request from four entries in a fixed order: dark, dark with increased
 * contrast, light, light with increased contrast. A std::nullopt marks a contrast variant without
 * a value of its own.
 */
#include "share/ShareLook.h"

namespace folivo {

namespace ShareLook {

namespace {

ThemeColor::Entry entry(const char *hex, double opacity)
{
    return { QString::fromLatin1(hex), opacity };
}

} // namespace

// Increased contrast works differently on each side: in dark the opacity rises from 0.4 to 0.62,
// in light the opaque grey itself gets darker.
ThemeColor secondaryText()
{
    return ThemeColor::adaptive(entry("#F2F2F2", 0.4), entry("#F2F2F2", 0.62),
                                entry("#6E6E73", 1.0), entry("#5C5C61", 1.0));
}

// White at 10 percent or black at 6 percent, so the skin's background shows through and tints the
// field.
ThemeColor fieldFill()
{
    return ThemeColor::adaptive(entry("#FFFFFF", 0.1), std::nullopt, entry("#000000", 0.06),
                                std::nullopt);
}

ThemeColor linkText()
{
    return ThemeColor::adaptive(entry("#F2F2F2", 0.62), std::nullopt, entry("#5C5C61", 1.0),
                                std::nullopt);
}

ThemeColor cardFill()
{
    return ThemeColor::adaptive(entry("#FFFFFF", 0.05), std::nullopt, entry("#000000", 0.03),
                                std::nullopt);
}

ThemeColor hairline()
{
    return ThemeColor::adaptive(entry("#FFFFFF", 0.10), entry("#FFFFFF", 0.18),
                                entry("#000000", 0.08), entry("#000000", 0.18));
}

ThemeColor emptyTitle()
{
    return ThemeColor::adaptive(entry("#F2F2F2", 0.62), std::nullopt, entry("#5C5C61", 1.0),
                                std::nullopt);
}

ThemeColor toastOutline()
{
    return ThemeColor::adaptive(entry("#FFFFFF", 0.1), entry("#FFFFFF", 0.18),
                                entry("#000000", 0.08), entry("#000000", 0.18));
}

} // namespace ShareLook

} // namespace folivo
