/*
 * Maps the reasons a Word import can fail to translated messages and to the general Error, and
 * back. The enum value travels as the error code within this importer's own domain, so the order
 * of the cases decides the codes.
 */
#include "import/LocalDocxImportError.h"

#include <QCoreApplication>

namespace folivo {

QString localDocxImportErrorDescription(LocalDocxImportError error)
{
    switch (error) {
    case LocalDocxImportError::CannotOpen:
        return QCoreApplication::translate(
            "LocalDocxImportError",
            "Cannot open this DOCX. The file might be corrupted. Please try another one.");
    case LocalDocxImportError::InvalidStructure:
        return QCoreApplication::translate("LocalDocxImportError",
                                           "Invalid DOCX structure (word/document.xml not found).");
    case LocalDocxImportError::Empty:
        return QCoreApplication::translate("LocalDocxImportError",
                                           "This DOCX contains no readable body text.");
    }
    return {};
}

Error makeLocalDocxImportError(LocalDocxImportError error)
{
    return Error(localDocxImportErrorDomain, int(error), localDocxImportErrorDescription(error));
}

std::optional<LocalDocxImportError> localDocxImportErrorCase(const Error &error)
{
    // Empty is the last case, so codes 0 to 2 are accepted and 3 gives nothing. A case added after
    // it needs this upper bound moved, or its errors would not be recognised.
    if (error.domain != localDocxImportErrorDomain || error.code < 0
        || error.code > int(LocalDocxImportError::Empty))
        return std::nullopt;
    return LocalDocxImportError(error.code);
}

} // namespace folivo
