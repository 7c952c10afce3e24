#pragma once

#include <QString>

#include <optional>

namespace folivo {

// How the PDF reader sizes its pages: `width` (one continuous column, each
// page as wide as the view), `page` (one page or one spread fully visible)
// or `custom` (the user's zoom). Stored under "folivo.pdf.fitMode" by its raw
// value, which is the case's name.
enum class PdfFitMode { width, page, custom };

namespace PdfFitModes {

QString rawValue(PdfFitMode mode);
std::optional<PdfFitMode> fromRawValue(const QString &raw);

} // namespace PdfFitModes

} // namespace folivo
