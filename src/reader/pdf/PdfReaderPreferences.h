#pragma once

#include <QString>

namespace folivo {

class Defaults;

// The PDF reader's one preference migration.
namespace PdfReaderPreferences {

inline const QString fitModeKey = QStringLiteral("folivo.pdf.fitMode");
inline const QString fitModeMigratedKey = QStringLiteral("folivo.mac.pdf.fillScrollMigratedD228");

// Once per store: the fit mode becomes "width" and the flag is set. Always
// returns "width" (the default the reader area gives its fit mode).
QString migrateFitModeOnce(Defaults &defaults);

} // namespace PdfReaderPreferences

} // namespace folivo
