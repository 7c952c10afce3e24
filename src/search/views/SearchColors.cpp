/*
 * Defines the search views' shared colours through one local helper, which packs hex strings and
 * opacities into the dark and light entries that ThemeColor::adaptive takes.
 */
#include "search/views/SearchColors.h"

namespace folivo::SearchColors {

namespace {

using Entry = ThemeColor::Entry;

// The second dark entry can change only the opacity, since it reuses darkHex, while the second
// light entry brings its own hex. So secondary() goes from 0.4 to 0.62 on the same #F2F2F2, but
// from #6E6E73 to #5C5C61 at an unchanged 1.0. A nullopt is handed on as an absent entry.
ThemeColor adaptive(const QString &darkHex, double dark, std::optional<double> darkMore,
                    const QString &lightHex, double light,
                    std::optional<std::pair<QString, double>> lightMore)
{
    std::optional<Entry> dm;
    if (darkMore)
        dm = Entry { darkHex, *darkMore };
    std::optional<Entry> lm;
    if (lightMore)
        lm = Entry { lightMore->first, lightMore->second };
    return ThemeColor::adaptive(Entry { darkHex, dark }, dm, Entry { lightHex, light }, lm);
}

} // namespace

ThemeColor secondary()
{
    return adaptive("#F2F2F2", 0.4, 0.62, "#6E6E73", 1.0,
                    std::pair(QStringLiteral("#5C5C61"), 1.0));
}

ThemeColor strongSecondary()
{
    return adaptive("#F2F2F2", 0.62, std::nullopt, "#5C5C61", 1.0, std::nullopt);
}

ThemeColor faint()
{
    return adaptive("#FFFFFF", 0.24, 0.34, "#000000", 0.16,
                    std::pair(QStringLiteral("#000000"), 0.3));
}

ThemeColor fieldFill()
{
    return adaptive("#FFFFFF", 0.1, std::nullopt, "#000000", 0.06, std::nullopt);
}

ThemeColor border()
{
    return adaptive("#FFFFFF", 0.1, 0.18, "#000000", 0.08,
                    std::pair(QStringLiteral("#000000"), 0.18));
}

ThemeColor keyFill()
{
    return adaptive("#FFFFFF", 0.05, std::nullopt, "#000000", 0.03, std::nullopt);
}

} // namespace folivo::SearchColors
