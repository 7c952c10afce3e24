/*
 * Turns a selection error into the application's general Error and recognises it again by domain
 * and code, so the translated text plays no part in the comparison.
 */
#include "import/ImportSelectionLimit.h"

#include <QCoreApplication>

namespace folivo {

namespace ImportSelectionLimit {

QString description(SelectionError error)
{
    switch (error) {
    case SelectionError::tooManyFiles:
        return QCoreApplication::translate(
            "ImportSelectionLimit",
            "Import up to 50 files at a time. Please select files in smaller batches.");
    }
    // Reached only by a value outside the enum.
    return {};
}

Error makeError(SelectionError error) { return Error(errorDomain, int(error), description(error)); }

bool isSelectionError(const Error &error, SelectionError which)
{
    return error.domain == errorDomain && error.code == int(which);
}

} // namespace ImportSelectionLimit

} // namespace folivo
