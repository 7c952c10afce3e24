/*
 * Converts fit modes to their stored text and back; the reverse lookup runs each mode through
 * rawValue(), so the spellings live in one place.
 */
#include "reader/layout/MacPdfFitMode.h"

namespace folivo {

namespace MacPdfFitModes {

QString rawValue(MacPdfFitMode mode)
{
    switch (mode) {
    case MacPdfFitMode::width:
        return QStringLiteral("width");
    case MacPdfFitMode::page:
        return QStringLiteral("page");
    case MacPdfFitMode::custom:
        return QStringLiteral("custom");
    }
    // Reached only by a value outside the three cases, which is written as "width".
    return QStringLiteral("width");
}

std::optional<MacPdfFitMode> fromRawValue(const QString &raw)
{
    for (MacPdfFitMode mode :
         { MacPdfFitMode::width, MacPdfFitMode::page, MacPdfFitMode::custom }) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace MacPdfFitModes

} // namespace folivo
