#include "import/LocalMobiImportError.h"

#include <QCoreApplication>

namespace folivo {

QString localMobiImportErrorDescription(LocalMobiImportError error, const QString &detail)
{
    switch (error) {
    case LocalMobiImportError::ConversionFailed:
        return QCoreApplication::translate("LocalMobiImportError", "MOBI conversion failed (%1).")
            .arg(detail);
    case LocalMobiImportError::CannotOpen:
        return QCoreApplication::translate("LocalMobiImportError",
                                           "Can't open this file. It may be damaged; try another.");
    case LocalMobiImportError::DrmProtected:
        return QCoreApplication::translate("LocalMobiImportError",
                                           "This book is DRM protected and can't be imported.");
    case LocalMobiImportError::UnsupportedFormat:
        return QCoreApplication::translate(
            "LocalMobiImportError", "Unsupported format (Kindle print replica). Can't import.");
    }
    return {};
}

Error makeLocalMobiImportError(LocalMobiImportError error, const QString &detail)
{
    return Error(localMobiImportErrorDomain, int(error),
                 localMobiImportErrorDescription(error, detail));
}

std::optional<LocalMobiImportError> localMobiImportErrorCase(const Error &error)
{
    if (error.domain != localMobiImportErrorDomain || error.code < 0
        || error.code > int(LocalMobiImportError::UnsupportedFormat))
        return std::nullopt;
    return LocalMobiImportError(error.code);
}

} // namespace folivo
