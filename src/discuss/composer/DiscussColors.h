#pragma once

#include "design/ThemeColor.h"

namespace folivo::DiscussColors {

// The colour roles of the discussion views (dark value first; the second
// entry of a pair applies while the desktop asks for more contrast).
inline ThemeColor inkSecondary()
{
    return ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                                { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt);
}
inline ThemeColor inkTertiary()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#F2F2F2"), 0.4 }, ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
        { QStringLiteral("#6E6E73"), 1.0 }, ThemeColor::Entry { QStringLiteral("#5C5C61"), 1.0 });
}
inline ThemeColor fillSubtle()
{
    return ThemeColor::adaptive({ QStringLiteral("#FFFFFF"), 0.1 }, std::nullopt,
                                { QStringLiteral("#000000"), 0.06 }, std::nullopt);
}
inline ThemeColor hairline()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.1 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.18 },
        { QStringLiteral("#000000"), 0.08 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.18 });
}
// The rules between the body rows of an answer's table.
inline ThemeColor tableRowRule()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.24 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.34 },
        { QStringLiteral("#000000"), 0.16 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.30 });
}
// The composer card.
inline ThemeColor composerBackground()
{
    return ThemeColor::dynamic(QStringLiteral("#1E1E1E"), QStringLiteral("#FFFFFF"));
}
inline ThemeColor composerBorder()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.10 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.34 },
        { QStringLiteral("#000000"), 0.16 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.30 });
}

} // namespace folivo::DiscussColors
