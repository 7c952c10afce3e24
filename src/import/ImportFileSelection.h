#pragma once

#include "import/ImportSelectionLimit.h"
#include "platform/Expected.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace folivo {

class ImportStagingArea;

// Turning what the user chose into files the import may work on.
namespace ImportFileSelection {

inline const QString errorDomain = QStringLiteral("folivo.import.staging");

// Why one file could not be staged (the code of its error).
enum class StagingError {
    folderNotCreated = 1,
    notFound = 2,
    isFolder = 3,
    unreadable = 4,
    copyFailed = 5,
    outOfSpace = 6, // the disk (or the user's quota) took no more
};

// The local files of a drop, in drop order. More than 50 items fail with
// tooManyFiles before any is looked at; an item that is not a local file
// fails the whole drop. An empty drop gives an empty list.
Expected<QStringList> droppedPaths(const QList<QUrl> &urls);

// Copies every file into a staging folder of its own and returns one result
// per file, in order: the staged copy's path, or why that file could not be
// staged (a missing or unreadable file, a folder); a failed file leaves no
// folder behind. More than `limit` files (50 unless the caller lifts it)
// fail as a whole with tooManyFiles before anything is copied. Blocking file
// work: never on the main thread.
Expected<QList<Expected<QString>>> stage(const QStringList &filePaths,
                                         const ImportStagingArea &area,
                                         std::optional<int> limit = ImportSelectionLimit::maxFiles);

// The name the staged copy gets: the file's name, "/" replaced by ":", and
// when it has no extension, the preferred extension of the type the system
// recognises from its content (none for generic data).
QString stagedFileName(const QString &filePath);

} // namespace ImportFileSelection

} // namespace folivo
