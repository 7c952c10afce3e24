#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// Why a Word document could not be imported.
enum class LocalDocxImportError {
    CannotOpen, // not an archive, unreadable, or its document part damaged
    InvalidStructure, // no "word/document.xml"
    Empty,
};

inline const QString localDocxImportErrorDomain = QStringLiteral("folivo.import.docx");

QString localDocxImportErrorDescription(LocalDocxImportError error);
Error makeLocalDocxImportError(LocalDocxImportError error);
// The case an Error carries, or nothing for any other error.
std::optional<LocalDocxImportError> localDocxImportErrorCase(const Error &error);

} // namespace folivo
