#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// Why a MOBI, AZW or AZW3 book could not be imported.
enum class LocalMobiImportError {
    ConversionFailed, // with the conversion's own description
    CannotOpen,
    DrmProtected,
    UnsupportedFormat, // a print replica
};

inline const QString localMobiImportErrorDomain = QStringLiteral("folivo.import.mobi");

QString localMobiImportErrorDescription(LocalMobiImportError error, const QString &detail = {});
Error makeLocalMobiImportError(LocalMobiImportError error, const QString &detail = {});
std::optional<LocalMobiImportError> localMobiImportErrorCase(const Error &error);

} // namespace folivo
