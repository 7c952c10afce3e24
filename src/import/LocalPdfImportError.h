#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// Why a PDF could not be imported.
enum class LocalPdfImportError {
    CannotOpen,
    Encrypted, // needs a password to open
    Empty, // no pages
};

inline const QString localPdfImportErrorDomain = QStringLiteral("folivo.import.pdf");

QString localPdfImportErrorDescription(LocalPdfImportError error);
Error makeLocalPdfImportError(LocalPdfImportError error);
std::optional<LocalPdfImportError> localPdfImportErrorCase(const Error &error);

} // namespace folivo
