/*
 * Carries a text-import failure as a general Error, the enum value as its code, and turns such an
 * Error back into the enum.
 */
#include "import/LocalTextImportError.h"

#include <QCoreApplication>

namespace folivo {

QString localTextImportErrorDescription(LocalTextImportError error)
{
    switch (error) {
    case LocalTextImportError::Empty:
        return QCoreApplication::translate("LocalTextImportError", "This is an empty file.");
    case LocalTextImportError::CannotDecode:
        return QCoreApplication::translate(
            "LocalTextImportError",
            "Failed to recognize file encoding. Please ensure the file is in UTF-8 or GBK format.");
    }
    // Reached only by a value that is no enumerator.
    return {};
}

Error makeLocalTextImportError(LocalTextImportError error)
{
    return Error(localTextImportErrorDomain, int(error), localTextImportErrorDescription(error));
}

std::optional<LocalTextImportError> localTextImportErrorCase(const Error &error)
{
    // Codes 0 and 1 pass; an enumerator added after CannotDecode must become the new upper bound,
    // or its errors yield nothing.
    if (error.domain != localTextImportErrorDomain || error.code < 0
        || error.code > int(LocalTextImportError::CannotDecode))
        return std::nullopt;
    return LocalTextImportError(error.code);
}

} // namespace folivo
