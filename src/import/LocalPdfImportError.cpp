#include "import/LocalPdfImportError.h"

#include <QCoreApplication>

namespace folivo {

QString localPdfImportErrorDescription(LocalPdfImportError error)
{
    switch (error) {
    case LocalPdfImportError::CannotOpen:
        return QCoreApplication::translate(
            "LocalPdfImportError",
            "Cannot open this PDF. The file might be corrupted. Please try another one.");
    case LocalPdfImportError::Encrypted:
        return QCoreApplication::translate("LocalPdfImportError",
                                           "This PDF is password-protected and not supported. "
                                           "Please decrypt it before importing.");
    case LocalPdfImportError::Empty:
        return QCoreApplication::translate("LocalPdfImportError",
                                           "This PDF contains no readable pages.");
    }
    return {};
}

Error makeLocalPdfImportError(LocalPdfImportError error)
{
    return Error(localPdfImportErrorDomain, int(error), localPdfImportErrorDescription(error));
}

std::optional<LocalPdfImportError> localPdfImportErrorCase(const Error &error)
{
    if (error.domain != localPdfImportErrorDomain || error.code < 0
        || error.code > int(LocalPdfImportError::Empty))
        return std::nullopt;
    return LocalPdfImportError(error.code);
}

} // namespace folivo
