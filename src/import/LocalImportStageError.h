#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// An import failure tagged with the stage of the import where it happened.
// It travels as an ordinary Error whose code and description are the
// underlying error's (the user reads the underlying text) and whose domain
// also names the stage and the underlying domain, so that the local import
// can report the stage and callers can still tell the underlying case.
struct LocalImportStageError
{
    Error underlying;
    QString stage;

    Error toError() const;
    // The stage error an Error carries, or nothing for any other error.
    static std::optional<LocalImportStageError> from(const Error &error);
};

// The stage names, in the order an import passes them.
namespace LocalImportStage {
inline const QString openArchive = QStringLiteral("open_archive");
inline const QString archiveValidation = QStringLiteral("archive_validation");
inline const QString readDirectory = QStringLiteral("read_directory");
inline const QString readBody = QStringLiteral("read_body");
inline const QString buildUnits = QStringLiteral("build_units");
inline const QString restoreAnchors = QStringLiteral("restore_anchors");
} // namespace LocalImportStage

// The error itself, or the underlying error of a stage error.
Error underlyingImportError(const Error &error);

} // namespace folivo
