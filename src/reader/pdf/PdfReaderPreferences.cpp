/*
 * Sets the stored fit mode on the first run for a store, then leaves it alone because the flag has
 * been saved.
 */
#include "reader/pdf/PdfReaderPreferences.h"

#include "platform/Defaults.h"

namespace folivo {

namespace PdfReaderPreferences {

QString migrateFitModeOnce(Defaults &defaults)
{
    const QString width = QStringLiteral("width");
    if (!defaults.boolean(fitModeMigratedKey, false)) {
        defaults.setValue(fitModeKey, width);
        defaults.setValue(fitModeMigratedKey, true);
    }
    return width;
}

} // namespace PdfReaderPreferences

} // namespace folivo
