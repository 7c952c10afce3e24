#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// Why an EPUB could not be imported.
enum class LocalEpubImportError {
    InvalidStructure, // with a detail: "Invalid EPUB format (<detail>)."
    CannotOpen,
    ResourceLimit,
    Empty,
};

inline const QString localEpubImportErrorDomain = QStringLiteral("folivo.import.epub");

// The user text of a case; `detail` is used by InvalidStructure only.
QString localEpubImportErrorDescription(LocalEpubImportError error, const QString &detail = {});
Error makeLocalEpubImportError(LocalEpubImportError error, const QString &detail = {});
// The case an Error carries (also under a stage error), or nothing.
std::optional<LocalEpubImportError> localEpubImportErrorCase(const Error &error);

// The localised details of InvalidStructure, and the literal one of a rebuild.
QString epubContainerNotFoundDetail();
QString epubPackagePathDetail();
QString epubPackageUnreadableDetail();
QString epubUnsafeEntryDetail();
QString epubTooDeepDetail();
QString epubTooLargeDetail();
inline const QString epubAnchorsMismatchDetail
    = QStringLiteral("saved reading anchors do not match");

} // namespace folivo
