/*
 * Checks dropped URLs and copies chosen files into staging folders, so that the import works on
 * copies. droppedPaths() turns a drop into paths, and stage() sends each path through stageOne(),
 * which checks the source, creates a folder, names the copy and has copyFile() write it. A failure
 * of one file becomes that file's entry in the result list, while a batch over the limit fails as
 * a whole. No state is kept between calls.
 */
#include "import/ImportFileSelection.h"

#include "import/ImportSelectionLimit.h"
#include "import/ImportStagingArea.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cerrno>

namespace folivo {

namespace ImportFileSelection {

namespace {

// `detail` reaches the text only for copyFailed. The texts for folderNotCreated and outOfSpace
// name no file, so `fileName` is unused there.
Error stagingError(StagingError code, const QString &fileName, const QString &detail = {})
{
    QString text;
    switch (code) {
    case StagingError::folderNotCreated:
        text = QCoreApplication::translate("ImportFileSelection",
                                           "The import couldn't prepare its temporary folder.");
        break;
    case StagingError::notFound:
        text = QCoreApplication::translate(
                   "ImportFileSelection",
                   "“%1” couldn't be found. It may have been moved or deleted.")
                   .arg(fileName);
        break;
    case StagingError::isFolder:
        text = QCoreApplication::translate("ImportFileSelection",
                                           "“%1” is a folder. Choose the files inside it instead.")
                   .arg(fileName);
        break;
    case StagingError::unreadable:
        text = QCoreApplication::translate(
                   "ImportFileSelection",
                   "“%1” couldn't be opened because you don't have permission to read it.")
                   .arg(fileName);
        break;
    case StagingError::outOfSpace:
        text = QCoreApplication::translate("ImportFileSelection", "Not enough storage");
        break;
    case StagingError::copyFailed:
        text = QCoreApplication::translate("ImportFileSelection", "“%1” couldn't be copied (%2).")
                   .arg(fileName, detail);
        break;
    }
    return Error(errorDomain, int(code), text);
}

// How a copy ended: done, out of space, or another failure with its reason.
struct CopyOutcome
{
    bool copied = false;
    bool outOfSpace = false;
    QString reason;
};

// QFile::copy keeps no errno, so a full disk would read as "Failure to write
// block": the copy is made here, unbuffered, so each failed write still has
// its cause. The destination is removed on any failure.
CopyOutcome copyFile(const QString &from, const QString &to)
{
    CopyOutcome outcome;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        outcome.reason = source.errorString();
        return outcome;
    }
    QFile destination(to);
    // NewOnly makes the open fail when the destination exists. That return comes before the
    // removal at the end, so a file that was already there is neither overwritten nor deleted.
    if (!destination.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        outcome.outOfSpace = errno == ENOSPC || errno == EDQUOT;
        outcome.reason = destination.errorString();
        return outcome;
    }
    // Left uninitialised because only the bytes just read are written out. A 600 KiB file
    // typically goes through as 256, 256 and 88 KiB, then a read of 0 ends the loop.
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(block.data(), block.size());
        if (read < 0) {
            outcome.reason = source.errorString();
            break;
        }
        // Only reaching the end of the source counts as success; each other way out of the loop
        // leaves `copied` false.
        if (read == 0) {
            outcome.copied = true;
            break;
        }
        // Cleared so that a short write which sets no errno isn't put down to a value left by an
        // earlier call.
        errno = 0;
        const qint64 written = destination.write(block.constData(), read);
        if (written != read) {
            // Saved at once, since later calls may overwrite errno.
            const int cause = errno;
            // EFBIG: the file-size limit of the process, which stops the
            // copy as a full disk does.
            outcome.outOfSpace = cause == ENOSPC || cause == EDQUOT || cause == EFBIG;
            outcome.reason = destination.errorString();
            break;
        }
    }
    if (outcome.copied && !destination.flush()) {
        outcome.copied = false;
        outcome.reason = destination.errorString();
    }
    // Closed before the partial file is removed by name.
    destination.close();
    if (!outcome.copied)
        QFile::remove(to);
    return outcome;
}

Expected<QString> stageOne(const QString &filePath, const ImportStagingArea &area)
{
    const QFileInfo source(filePath);
    // A path ending in "/" has an empty file name, so the message shows the whole path instead.
    const QString shownName = source.fileName().isEmpty() ? filePath : source.fileName();
    // The order of these checks picks the message: a missing file is also unreadable, and would
    // otherwise be reported as a permission problem. They come before createFolder(), so a refused
    // file leaves nothing to remove.
    if (!source.exists())
        return stagingError(StagingError::notFound, shownName);
    if (source.isDir())
        return stagingError(StagingError::isFolder, shownName);
    if (!source.isReadable())
        return stagingError(StagingError::unreadable, shownName);

    const Expected<QString> folder = area.createFolder();
    if (!folder)
        return stagingError(StagingError::folderNotCreated, shownName);
    const QString destination = *folder + QLatin1Char('/') + stagedFileName(filePath);
    const CopyOutcome copy = copyFile(filePath, destination);
    if (!copy.copied) {
        // The folder was made for this one file, so it goes with the failed copy.
        area.removeFolder(*folder);
        if (copy.outOfSpace)
            return stagingError(StagingError::outOfSpace, shownName);
        // Asks the disk again, because `source` may still hold its cached answer. A file deleted
        // since the first check is reported as not found rather than as a failed copy.
        if (!QFileInfo::exists(filePath))
            return stagingError(StagingError::notFound, shownName);
        return stagingError(StagingError::copyFailed, shownName, copy.reason);
    }
    return destination;
}

} // namespace

Expected<QStringList> droppedPaths(const QList<QUrl> &urls)
{
    if (urls.size() > ImportSelectionLimit::maxFiles)
        return ImportSelectionLimit::makeError(ImportSelectionLimit::SelectionError::tooManyFiles);
    QStringList paths;
    for (const QUrl &url : urls) {
        // One unusable item returns at once, and the paths gathered so far are discarded.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
            return Error(errorDomain, int(StagingError::notFound),
                         QCoreApplication::translate("ImportFileSelection",
                                                     "The dropped item isn't a file on this "
                                                     "computer."));
        }
        // Also strips a trailing slash: "/home/a/Books/" becomes "/home/a/Books", so a later
        // folder error can name "Books".
        paths << QDir::cleanPath(url.toLocalFile());
    }
    return paths;
}

// The outer Expected fails only for the limit; callers must still check each inner result. With a
// limit of 50, 50 files pass and 51 fail. An empty `limit` skips the check.
Expected<QList<Expected<QString>>> stage(const QStringList &filePaths,
                                         const ImportStagingArea &area, std::optional<int> limit)
{
    if (limit && filePaths.size() > *limit)
        return ImportSelectionLimit::makeError(ImportSelectionLimit::SelectionError::tooManyFiles);
    QList<Expected<QString>> results;
    results.reserve(filePaths.size());
    for (const QString &path : filePaths)
        results.append(stageOne(path, area));
    return results;
}

QString stagedFileName(const QString &filePath)
{
    const QFileInfo info(filePath);
    QString name = info.fileName();
    if (name.isEmpty())
        name = filePath.section(QLatin1Char('/'), -1);
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    // Both parts are needed for a real extension. "book.epub" is kept as it is, but ".epub" has no
    // base name, so it goes on to content detection like a name without a dot.
    if (!info.suffix().isEmpty() && !info.completeBaseName().isEmpty())
        return name;
    // No extension: the type recognised from the content, if it is more than
    // generic data, gives one.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchContent);
    if (!type.isValid() || type.isDefault())
        return name;
    // A file "notes" with PDF content becomes "notes.pdf". A type without a preferred suffix
    // leaves the name unchanged.
    const QString suffix = type.preferredSuffix();
    return suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
}

} // namespace ImportFileSelection

} // namespace folivo
