/*
 * Turns fit modes into raw text and back, the reverse search reusing rawValue() so both directions
 * agree.
 */
#include "reader/layout/PdfFitMode.h"

namespace folivo {

namespace PdfFitModes {

QString rawValue(PdfFitMode mode)
{
    switch (mode) {
    case PdfFitMode::width:
        return QStringLiteral("width");
    case PdfFitMode::page:
        return QStringLiteral("page");
    case PdfFitMode::custom:
        return QStringLiteral("custom");
    }
    return QStringLiteral("width");
}

std::optional<PdfFitMode> fromRawValue(const QString &raw)
{
    for (PdfFitMode mode : { PdfFitMode::width, PdfFitMode::page, PdfFitMode::custom }) {
        if (rawValue(mode) == raw)
            return mode;
    }
    // The match is exact and case-sensitive: "page" is found, "Page" or an empty string gives
    // none.
    return std::nullopt;
}

} // namespace PdfFitModes

} // namespace folivo
