/*
 * Checks raw group numbers and extracts the quoted family from a CSS list.
 */
#include "reader/layout/ReaderFontOption.h"

namespace folivo {

std::optional<ReaderFontOption::Group> ReaderFontOption::groupFromRaw(int raw)
{
    // The upper bound is Group::Original, so a new group must raise it.
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return Group(raw);
}

std::optional<QString> ReaderFontOption::primaryFamilyName() const
{
    const qsizetype first = cssValue.indexOf(u'"');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = cssValue.indexOf(u'"', first + 1);
    if (second < 0)
        return std::nullopt;
    // For "Lora", serif the marks are at 0 and 5, giving mid(1, 4).
    return cssValue.mid(first + 1, second - first - 1);
}

} // namespace folivo
