#pragma once

#include <QString>

#include <optional>

namespace folivo {

// The side edge of the page area under the pointer; the reader area shows
// its page-turn buttons for it.
enum class PdfHoverEdge { left, right, none };

// The page-turn style; "curl" is the only one and its raw value.
enum class PdfPageMode { curl };

// How the PDF view arranges pages: one page at a time, one continuous column,
// or one two-page spread at a time.
enum class PdfDisplayMode { singlePage, singlePageContinuous, twoUp };

// The axis along which the view moves between pages.
enum class PdfDisplayDirection { vertical, horizontal };

namespace PdfPageModes {
inline QString rawValue(PdfPageMode) { return QStringLiteral("curl"); }
inline std::optional<PdfPageMode> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("curl"))
        return PdfPageMode::curl;
    return std::nullopt;
}
} // namespace PdfPageModes

} // namespace folivo
