#pragma once

#include "design/ThemeColor.h"

namespace folivo {

// The appearance-dependent colours every reader panel shares: dark value
// first, light second, the increased-contrast variant beside each.
namespace ReaderPanelColors {

inline ThemeColor cardFill()
{
    return ThemeColor::adaptive({ u"#FFFFFF"_qs, 0.1 }, std::nullopt, { u"#000000"_qs, 0.06 },
                                std::nullopt);
}

inline ThemeColor dividerLine()
{
    return ThemeColor::adaptive({ u"#FFFFFF"_qs, 0.1 }, ThemeColor::Entry { u"#FFFFFF"_qs, 0.18 },
                                { u"#000000"_qs, 0.08 }, ThemeColor::Entry { u"#000000"_qs, 0.18 });
}

// Also the quiet border of an unselected appearance swatch.
inline ThemeColor quietBorder() { return dividerLine(); }

inline ThemeColor secondaryText()
{
    return ThemeColor::adaptive({ u"#F2F2F2"_qs, 0.4 }, ThemeColor::Entry { u"#F2F2F2"_qs, 0.62 },
                                { u"#6E6E73"_qs, 1.0 }, ThemeColor::Entry { u"#5C5C61"_qs, 1.0 });
}

// The step slider's title.
inline ThemeColor sliderTitle()
{
    return ThemeColor::adaptive({ u"#F2F2F2"_qs, 0.62 }, std::nullopt, { u"#5C5C61"_qs, 1.0 },
                                std::nullopt);
}

inline ThemeColor emptyTrack()
{
    return ThemeColor::adaptive({ u"#FFFFFF"_qs, 0.16 }, std::nullopt, { u"#000000"_qs, 0.1 },
                                std::nullopt);
}

} // namespace ReaderPanelColors

} // namespace folivo
