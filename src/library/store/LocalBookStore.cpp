// Ids, folders, the layout of the library folder, its small side files, the
// locally-removed list and the caches.

#include "library/store/LocalBookStore.h"

#include "cloud/bundles/BundleManifest.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "sync/files/BookFiles.h"
#include "sync/journal/AccountSyncStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace folivo {

namespace LocalBookStore {

namespace {

const QString locallyRemovedKey = QStringLiteral("folivo.locally_removed_book_ids");

QString joined(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// A file directly in the library folder named after the book.
QString libraryFile(const QString &bookId, QLatin1StringView suffix)
{
    if (!isValidBookId(bookId))
        return {};
    return joined(libraryDirectory(), bookId + suffix);
}

QSet<QString> readLocallyRemoved(const QString &key)
{
    const QStringList ids = Defaults::standard().stringList(key);
    return QSet<QString>(ids.begin(), ids.end());
}

void writeLocallyRemoved(const QString &key, const QSet<QString> &ids)
{
    QStringList list(ids.begin(), ids.end());
    list.sort();
    Defaults::standard().setValue(key, list);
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

bool isUserBookId(const QString &bookId) { return bookId.startsWith(QLatin1String("user-")); }

// ---- Folders and content presence ------------------------------------------

void ensureDirectory(const QString &folderPath)
{
    if (folderPath.isEmpty())
        return;
    StoreState &state = StoreState::instance();
    {
        QMutexLocker lock(&state.foldersLock);
        if (state.createdFolders.contains(folderPath))
            return;
    }
    // A folder that could not be made (read-only volume...) is not remembered,
    // so a later call tries again instead of trusting a folder that is not there.
    if (!QDir().mkpath(folderPath))
        return;
    QMutexLocker lock(&state.foldersLock);
    state.createdFolders.insert(folderPath);
}

void clearDirectoryCache()
{
    StoreState &state = StoreState::instance();
    QMutexLocker lock(&state.foldersLock);
    state.createdFolders.clear();
}

bool hasContent(const QString &bookId)
{
    const std::optional<FileStamp> stamp = FileStamp::of(contentURL(bookId));
    return stamp && stamp->size != 0;
}

// ---- Layout of the library folder --------------------------------------------

QString libraryDirectory()
{
    const QString folder = AccountSyncStorage::localBooksDirectory();
    ensureDirectory(folder);
    return folder;
}

QString contentURL(const QString &bookId)
{
    return libraryFile(bookId, QLatin1StringView(".json"));
}

QString metaURL(const QString &bookId)
{
    return libraryFile(bookId, QLatin1StringView(".meta.json"));
}

QString manifestURL(const QString &bookId)
{
    return libraryFile(bookId, QLatin1StringView(".manifest.json"));
}

QString hashURL(const QString &bookId) { return libraryFile(bookId, QLatin1StringView(".hash")); }

QString bookFileURL(const QString &bookId, const QString &folder, const QString &extension)
{
    if (!isValidBookId(bookId) || !AccountSyncStorage::isSafePathComponent(folder)
        || extension.contains(QLatin1Char('/')))
        return {};
    const QString folderPath = joined(libraryDirectory(), folder);
    ensureDirectory(folderPath);
    return joined(folderPath, bookId + extension);
}

QString pdfURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("pdf"), QStringLiteral(".pdf"));
}

QString epubURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("epub"), QStringLiteral(".epub"));
}

QString docxURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("docx"), QStringLiteral(".docx"));
}

QString txtURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("txt"), QStringLiteral(".txt"));
}

QString mobiURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("epub"), QStringLiteral(".mobi"));
}

QString readerDocumentURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("epub"), QStringLiteral(".reader.xhtml"));
}

QString coverFileURL(const QString &bookId)
{
    return bookFileURL(bookId, QStringLiteral("covers"), QStringLiteral(".png"));
}

std::optional<QString> coverURL(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return std::nullopt;
    StoreState &state = StoreState::instance();
    {
        QMutexLocker lock(&state.coverLock);
        const auto it = state.coverCache.constFind(bookId);
        if (it != state.coverCache.constEnd())
            return *it;
    }
    const QString path = coverFileURL(bookId);
    std::optional<QString> answer;
    if (QFileInfo::exists(path))
        answer = path;
    QMutexLocker lock(&state.coverLock);
    state.coverCache.insert(bookId, answer);
    return answer;
}

void writeManifest(const BundleManifest &manifest, const QString &bookId)
{
    const QString path = manifestURL(bookId);
    if (path.isEmpty())
        return;
    (void)mergeManifestFile(manifest, path);
    if (manifest.format) {
        StoreState &state = StoreState::instance();
        QMutexLocker lock(&state.formatLock);
        state.formatCache.insert(bookId, *manifest.format);
    }
}

std::optional<BundleManifest> readManifest(const QString &bookId)
{
    QFile file(manifestURL(bookId));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Json::fromBytes<BundleManifest>(file.readAll()).toOptional();
}

void installMobiOriginal(const QString &sourcePath, const QString &bookId)
{
    const QString target = mobiURL(bookId);
    if (target.isEmpty())
        return;
    QFile::remove(target);
    QFile::copy(sourcePath, target);
}

void writeReaderDocument(const QString &text, const QString &bookId)
{
    QFile file(readerDocumentURL(bookId));
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(text.toUtf8());
}

std::optional<QString> readReaderDocument(const QString &bookId)
{
    QFile file(readerDocumentURL(bookId));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool hasReaderDocument(const QString &bookId)
{
    const QString path = readerDocumentURL(bookId);
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool hasPdfOriginal(const QString &bookId)
{
    const QString path = pdfURL(bookId);
    return !path.isEmpty() && QFileInfo::exists(path);
}

// ---- Locally-removed list ------------------------------------------------------

void markLocallyRemoved(const QString &bookId)
{
    StoreState &state = StoreState::instance();
    QMutexLocker lock(&state.locallyRemovedLock);
    const QString key = AccountSyncStorage::scopedDefaultsKey(locallyRemovedKey);
    QSet<QString> ids = readLocallyRemoved(key);
    ids.insert(bookId);
    writeLocallyRemoved(key, ids);
}

void clearLocallyRemoved(const QString &bookId)
{
    StoreState &state = StoreState::instance();
    QMutexLocker lock(&state.locallyRemovedLock);
    const QString key = AccountSyncStorage::scopedDefaultsKey(locallyRemovedKey);
    QSet<QString> ids = readLocallyRemoved(key);
    if (!ids.remove(bookId))
        return;
    writeLocallyRemoved(key, ids);
}

bool isLocallyRemoved(const QString &bookId)
{
    StoreState &state = StoreState::instance();
    QMutexLocker lock(&state.locallyRemovedLock);
    return readLocallyRemoved(AccountSyncStorage::scopedDefaultsKey(locallyRemovedKey))
        .contains(bookId);
}

// ---- Caches ----------------------------------------------------------------------

void invalidateCaches(const std::optional<QString> &bookId)
{
    StoreState &state = StoreState::instance();
    QMutexLocker readability(&state.readabilityLock);
    QMutexLocker cover(&state.coverLock);
    if (bookId) {
        state.readabilityCache.remove(*bookId);
        state.coverCache.remove(*bookId);
    } else {
        state.readabilityCache.clear();
        state.coverCache.clear();
    }
}

void resetCaches() { StoreState::instance().clearCaches(); }

SerialExecutor &ocrWriteQueue() { return StoreState::instance().queue; }

// ---- Tests -------------------------------------------------------------------------

void resetForTesting()
{
    StoreState &state = StoreState::instance();
    state.queue.sync([&state] {
        state.pendingPageTexts.clear();
        state.lastFlush.clear();
    });
    state.clearCaches();
    state.clockOverride = nullptr;
    state.detectorOverride = nullptr;
}

void setClockForTesting(Clock *clock) { StoreState::instance().clockOverride = clock; }

void setLanguageDetectorForTesting(const LanguageDetector *detector)
{
    StoreState::instance().detectorOverride = detector;
}

} // namespace LocalBookStore

} // namespace folivo
