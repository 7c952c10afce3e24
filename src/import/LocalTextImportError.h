#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// Why a plain-text or Markdown file could not be imported.
enum class LocalTextImportError {
    Empty,
    CannotDecode,
};

inline const QString localTextImportErrorDomain = QStringLiteral("folivo.import.text");

QString localTextImportErrorDescription(LocalTextImportError error);
Error makeLocalTextImportError(LocalTextImportError error);
// The case an Error carries, or nothing for any other error.
std::optional<LocalTextImportError> localTextImportErrorCase(const Error &error);

} // namespace folivo
