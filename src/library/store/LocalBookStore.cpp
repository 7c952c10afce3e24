// Ids, folders, the layout of the library folder, its small side files, the
// locally-removed list and the caches.

#include "library/store/LocalBookStore.h"

#include "library/store/BookFiles.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <cstdio>

namespace folivo {

namespace LocalBookStore {

namespace {

// The base name only; each use passes it through scopedDefaultsKey first, so the list is kept
// under the scoped key.
const QString locallyRemovedKey = QStringLiteral("folivo.locally_removed_book_ids");

QString joined(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// A file directly in the library folder named after the book.
QString libraryFile(const QString &bookId, QLatin1StringView suffix)
{
    // An id that is not a safe path component never becomes part of a path. The empty result means
    // "no such file", and callers that write test for it.
    if (!isValidBookId(bookId))
        return {};
    return joined(libraryDirectory(), bookId + suffix);
}

// The caller holds locallyRemovedLock and passes the scoped key. A missing list reads as an empty
// set.
QSet<QString> readLocallyRemoved(const QString &key)
{
    const QStringList ids = state().defaults().stringList(key);
    return QSet<QString>(ids.begin(), ids.end());
}

void writeLocallyRemoved(const QString &key, const QSet<QString> &ids)
{
    // A QSet has no fixed order; sorting makes the same set always store the same list.
    QStringList list(ids.begin(), ids.end());
    list.sort();
    state().defaults().setValue(key, list);
}

} // namespace

// ---- Names -----------------------------------------------------------------

bool isValidBookId(const QString &bookId)
{
    return AccountSyncStorage::isSafePathComponent(bookId);
}

bool isValidModelId(const QString &modelId)
{
    // No '_' either: index files are named "<id>_<model>", and a model id with
    // an underscore could make one book's index read as another's.
    if (!AccountSyncStorage::isSafePathComponent(modelId))
        return false;
    return !modelId.contains(QLatin1Char('_'));
}

// A case-sensitive test of the prefix alone; it does not check that the id is valid.
bool isUserBookId(const QString &bookId) { return bookId.startsWith(QLatin1String("user-")); }

// ---- Folders and content presence ------------------------------------------

void ensureDirectory(const QString &folderPath)
{
    if (folderPath.isEmpty())
        return;
    StoreState &store = state();
    {
        // The lock is let go before the folder is made, so slow disk work does not hold up other
        // threads. Two threads may then both call mkpath, which is harmless because it also
        // succeeds on a folder that exists.
        QMutexLocker lock(&store.foldersLock);
        if (store.createdFolders.contains(folderPath))
            return;
    }
    // A folder that could not be made (read-only volume...) is not remembered,
    // so a later call tries again instead of trusting a folder that is not there.
    if (!QDir().mkpath(folderPath))
        return;
    QMutexLocker lock(&store.foldersLock);
    store.createdFolders.insert(folderPath);
}

// A remembered folder is not looked at on disk again, so one removed since then is made anew by
// ensureDirectory only after this call.
void clearDirectoryCache()
{
    StoreState &store = state();
    QMutexLocker lock(&store.foldersLock);
    store.createdFolders.clear();
}

bool hasContent(const QString &bookId)
{
    const std::optional<FileStamp> stamp = FileStamp::of(contentPath(bookId));
    // An empty file counts as no content. Only the size is looked at, so true does not mean the
    // JSON can be read.
    return stamp && stamp->size != 0;
}

// ---- Layout of the library folder --------------------------------------------

QString libraryDirectory()
{
    // The folder is asked for on each call and not kept, so a change of the storage's answer takes
    // effect at once.
    const QString folder = state().storage().localBooksDirectory();
    ensureDirectory(folder);
    return folder;
}

QString contentPath(const QString &bookId)
{
    return libraryFile(bookId, QLatin1StringView(".json"));
}

QString metaPath(const QString &bookId)
{
    return libraryFile(bookId, QLatin1StringView(".meta.json"));
}

QString manifestPath(const QString &bookId)
{
    return libraryFile(bookId, QLatin1StringView(".manifest.json"));
}

QString hashPath(const QString &bookId) { return libraryFile(bookId, QLatin1StringView(".hash")); }

// Gives the path whether or not the file exists, but makes the subfolder, so a caller can write
// there directly. The extension carries its own dot: "user-1" with "pdf" and ".pdf" ends in
// "pdf/user-1.pdf". An empty result means one of the three parts was refused.
QString bookFilePath(const QString &bookId, const QString &folder, const QString &extension)
{
    if (!isValidBookId(bookId) || !AccountSyncStorage::isSafePathComponent(folder)
        || extension.contains(QLatin1Char('/')))
        return {};
    const QString folderPath = joined(libraryDirectory(), folder);
    ensureDirectory(folderPath);
    return joined(folderPath, bookId + extension);
}

QString pdfPath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("pdf"), QStringLiteral(".pdf"));
}

QString epubPath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("epub"), QStringLiteral(".epub"));
}

QString docxPath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("docx"), QStringLiteral(".docx"));
}

QString txtPath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("txt"), QStringLiteral(".txt"));
}

// Shares the "epub" folder with the EPUB and the reader document; only the extension keeps the
// three apart.
QString mobiPath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("epub"), QStringLiteral(".mobi"));
}

QString readerDocumentPath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("epub"), QStringLiteral(".reader.xhtml"));
}

QString coverFilePath(const QString &bookId)
{
    return bookFilePath(bookId, QStringLiteral("covers"), QStringLiteral(".png"));
}

// The answer is remembered even when there is no cover, so after a cover file is added or removed
// invalidateCaches must run before this tells the difference. The disk is read between the two
// locks, not under them.
std::optional<QString> coverPath(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return std::nullopt;
    StoreState &store = state();
    {
        QMutexLocker lock(&store.coverLock);
        const auto it = store.coverCache.constFind(bookId);
        if (it != store.coverCache.constEnd())
            return *it;
    }
    const QString path = coverFilePath(bookId);
    std::optional<QString> answer;
    if (QFileInfo::exists(path))
        answer = path;
    QMutexLocker lock(&store.coverLock);
    store.coverCache.insert(bookId, answer);
    return answer;
}

void writeManifest(const BundleManifest &manifest, const QString &bookId)
{
    const QString path = manifestPath(bookId);
    if (path.isEmpty())
        return;
    (void)mergeManifestFile(manifest, path);
    // A manifest without a format leaves the remembered format as it is.
    if (manifest.format) {
        StoreState &store = state();
        QMutexLocker lock(&store.formatLock);
        store.formatCache.insert(bookId, *manifest.format);
    }
}

// Absent both when the file cannot be read and when its JSON does not decode; the caller cannot
// tell the two apart.
std::optional<BundleManifest> readManifest(const QString &bookId)
{
    const std::optional<QByteArray> bytes = readWholeFile(manifestPath(bookId));
    if (!bytes)
        return std::nullopt;
    return Json::fromBytes<BundleManifest>(*bytes).toOptional();
}

void installMobiOriginal(const QString &sourcePath, const QString &bookId)
{
    const QString target = mobiPath(bookId);
    if (target.isEmpty())
        return;
    // Copied beside the old original first, which is replaced only by a
    // whole copy: a failed copy (the source gone, a full disk) keeps it.
    const QString partial = QFileInfo(target).path() + QStringLiteral("/.")
        + QFileInfo(target).fileName() + QStringLiteral(".part-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // ensureDirectory may have skipped a remembered folder that is gone by now, so the folder is
    // made here regardless of that cache.
    QDir().mkpath(QFileInfo(target).path());
    // The steps run in order and stop at the first failure, which removes the partial copy. rename
    // is used because it replaces an existing target in one step within a folder, while
    // QFile::copy refuses to write over a file.
    if (!QFile::copy(sourcePath, partial)
        || QFileInfo(partial).size() != QFileInfo(sourcePath).size()
        || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData())
            != 0)
        QFile::remove(partial);
}

bool writeReaderDocument(const QString &text, const QString &bookId, QString *error)
{
    const QString path = readerDocumentPath(bookId);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("No library folder for the reader document");
        return false;
    }
    return AtomicFile::write(path, text.toUtf8(), error);
}

std::optional<QString> readReaderDocument(const QString &bookId)
{
    const std::optional<QByteArray> bytes = readWholeFile(readerDocumentPath(bookId));
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when its result is turned into a QString, so hasError means
    // something only after this line. Bytes that are not valid UTF-8 give no text at all rather
    // than text with replacement characters.
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Tests presence only: readReaderDocument can still give nothing for a file that is there.
bool hasReaderDocument(const QString &bookId)
{
    const QString path = readerDocumentPath(bookId);
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool hasPdfOriginal(const QString &bookId)
{
    const QString path = pdfPath(bookId);
    return !path.isEmpty() && QFileInfo::exists(path);
}

QStringList bookLocalFiles(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return {};
    // Taken from the storage and not from libraryDirectory, which would create the folder just to
    // list it.
    const QString library = state().storage().localBooksDirectory();
    if (!QFileInfo(library).isDir())
        return {};
    // The separator belongs to the match: for "user-1" it takes "user-1.json" and "user-1_bge-zh"
    // but not "user-10.json".
    const QString dotted = bookId + QLatin1Char('.');
    const QString underscored = bookId + QLatin1Char('_');
    QStringList files;
    // Subfolders are walked too, since originals and covers lie one level down. The order of the
    // result is not fixed.
    QDirIterator it(library, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.startsWith(dotted) || name.startsWith(underscored))
            files.append(it.filePath());
    }
    return files;
}

// ---- Locally-removed list ------------------------------------------------------

void markLocallyRemoved(const QString &bookId)
{
    StoreState &store = state();
    // Held from the read to the write: two threads changing the list at once would otherwise each
    // store their own copy, and one change would be lost.
    QMutexLocker lock(&store.locallyRemovedLock);
    const QString key = state().storage().scopedDefaultsKey(locallyRemovedKey);
    QSet<QString> ids = readLocallyRemoved(key);
    ids.insert(bookId);
    writeLocallyRemoved(key, ids);
}

void clearLocallyRemoved(const QString &bookId)
{
    StoreState &store = state();
    QMutexLocker lock(&store.locallyRemovedLock);
    const QString key = state().storage().scopedDefaultsKey(locallyRemovedKey);
    QSet<QString> ids = readLocallyRemoved(key);
    // An id that was not in the list causes no write to the preferences.
    if (!ids.remove(bookId))
        return;
    writeLocallyRemoved(key, ids);
}

bool isLocallyRemoved(const QString &bookId)
{
    StoreState &store = state();
    QMutexLocker lock(&store.locallyRemovedLock);
    return readLocallyRemoved(state().storage().scopedDefaultsKey(locallyRemovedKey))
        .contains(bookId);
}

// ---- Caches ----------------------------------------------------------------------

void invalidateCaches(const std::optional<QString> &bookId)
{
    StoreState &store = state();
    // Both locks are held together, readability before cover; other code that needs both must take
    // them in this order or risk a deadlock. Without an id both caches are emptied. Remembered
    // formats and folders are not touched here.
    QMutexLocker readability(&store.readabilityLock);
    QMutexLocker cover(&store.coverLock);
    if (bookId) {
        store.readabilityCache.remove(*bookId);
        store.coverCache.remove(*bookId);
    } else {
        store.readabilityCache.clear();
        store.coverCache.clear();
    }
}

void resetCaches() { state().clearCaches(); }

SerialExecutor &contentRewriteQueue() { return state().contentRewriteQueue(); }

LibraryEvents &events() { return state().events(); }

} // namespace LocalBookStore

} // namespace folivo
