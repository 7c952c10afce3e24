// A pre-account book's files brought from its bundle folder into the
// account's library, so that publishing can take it into the account.
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

#include "cloud/bundles/BookBundleInstall.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Json.h"
#include "sync/files/BookFileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <type_traits>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcLegacy, "folivo.sync.legacy")

Expected<BundleManifest> readBundleManifest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("folivo.file"), int(file.error()),
                     QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    JsonResult<BundleManifest> decoded = Json::fromBytes<BundleManifest>(file.readAll());
    if (!decoded)
        return Error(QStringLiteral("folivo.json"), 1, decoded.error().toString());
    return std::move(decoded).value();
}

// What the library holds of the book before anything is migrated; read off
// the GUI thread.
struct LibraryFacts
{
    bool currentIndex = false;
    std::optional<QString> metaFormat;
};

LibraryFacts readLibraryFacts(const QString &bookId)
{
    LibraryFacts facts;
    facts.currentIndex = LocalBookStore::hasCurrentVectorIndex(bookId);
    const std::optional<LocalBookStore::BookMeta> meta
        = LocalBookStore::loadOrRebuildMeta(bookId, LocalBookStore::contentPath(bookId));
    if (meta)
        facts.metaFormat = meta->format;
    return facts;
}

// The body file of the bundle put in place as the book's original, checked
// as a book of its format.
Expected<void> installBody(const QString &bodyPath, const QString &bookId, const QString &format)
{
    const Expected<QString> destination = localBookFilePath(bookId, format);
    if (!destination)
        return destination.error();
    if (Expected<void> placed = replaceFileAtomically(bodyPath, *destination, format.toLower());
        !placed)
        return placed;
    LocalBookStore::invalidateCaches(bookId);
    return {};
}

// Runs one of the migration's writes on its thread under a write pass, and
// only while `account` is the one signed in: a folder named before the pass
// could be the one a sign-out or a switch of the library had just left, and
// the book's content went to one library and its original to another.
template <typename Write>
std::invoke_result_t<Write &> writeForAccount(const AccountSyncStorage &storage,
                                              const QString &account, Write &write)
{
    const AccountSyncStorage::WritePass pass(storage);
    if (storage.currentUserId() != account)
        return AccountSyncCoordinator::cancellationError();
    return write();
}

} // namespace

QCoro::Task<Expected<void>> AccountSyncBookFiles::migrateLegacyBook(QString bookId,
                                                                    QString accountId)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const auto recheck = [&]() -> Expected<void> {
        if (!self)
            return AccountSyncCoordinator::cancellationError();
        return m_engine.ensureAccountCurrent(accountId);
    };
    if (Expected<void> current = recheck(); !current)
        co_return current;
    // The id names the bundle folder and the library's files.
    if (!isValidSyncId(bookId))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);

    const QDir bundle(
        QDir(m_engine.m_storage.bundlesRootPath())
            .filePath(bookId + QLatin1Char('.') + BookBundleManager::bundleExtension));
    const QString manifestPath = bundle.filePath(BookBundleManager::manifestFileName);
    if (!QFileInfo::exists(manifestPath)) {
        // Nothing to bring over: publishing takes the book from the library.
        m_engine.m_state.legacyBooks.remove(bookId);
        ++m_engine.m_stateRevision;
        co_return co_await m_engine.journalKeeper().saveStateAndConfirm();
    }
    if (Expected<void> present
        = BookBundleManager::requireFileExists(manifestPath, CancellationToken());
        !present)
        co_return present;

    auto readManifest = [manifestPath] { return readBundleManifest(manifestPath); };
    const Expected<BundleManifest> read = co_await runDetached(std::move(readManifest));
    if (Expected<void> current = recheck(); !current)
        co_return current;
    if (!read)
        co_return read.error();
    const BundleManifest manifest = *read;
    if ((manifest.bookId && *manifest.bookId != bookId) || manifest.failed.value_or(false))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);

    auto facts = [bookId] { return readLibraryFacts(bookId); };
    LibraryFacts library = co_await runDetached(std::move(facts));
    if (Expected<void> current = recheck(); !current)
        co_return current;

    const QString bundleContent = bundle.filePath(BookBundleManager::contentFileName);
    if (QFileInfo::exists(bundleContent)) {
        if (Expected<void> present
            = BookBundleManager::requireFileExists(bundleContent, CancellationToken());
            !present)
            co_return present;
        // The library keeps its own content only where its index is current
        // and the bundle brings none.
        const bool install = !(library.currentIndex && !manifest.vectors);
        auto stage = [&storage = m_engine.m_storage, accountId, bundleContent, bookId, install] {
            auto write = [&] {
                const QString folder = storage.localBooksDirectory();
                LocalBookStore::ensureDirectory(folder);
                return readStagedContentHeader(bundleContent, bookId, install, folder);
            };
            return writeForAccount(storage, accountId, write);
        };
        const Expected<std::optional<Book>> staged = co_await runDetached(std::move(stage));
        if (Expected<void> current = recheck(); !current)
            co_return current;
        if (!staged)
            co_return staged.error();
        if (*staged) {
            LocalBookStore::noteBookChanged(**staged);
            // The installed content may carry the book's format.
            auto refacts = [bookId] { return readLibraryFacts(bookId); };
            library = co_await runDetached(std::move(refacts));
            if (Expected<void> current = recheck(); !current)
                co_return current;
        }
    }

    const std::optional<QString> format = manifest.format ? manifest.format : library.metaFormat;
    if (!format || format->isEmpty())
        co_return makeBookSyncError(BookSyncError::WaitingForSource);

    auto readable = [bookId] { return LocalBookStore::isLocallyReadable(bookId); };
    const bool opens = co_await runDetached(std::move(readable));
    if (Expected<void> current = recheck(); !current)
        co_return current;
    if (!opens) {
        const QString bodyName = manifest.bodyFileName
            ? *manifest.bodyFileName
            : QStringLiteral("book.") + BookBundleManager::bodyFileExtension(*format);
        // A name from the manifest may only name a file inside the bundle
        // ("", "." and ".." name none).
        if (!isPlainFileName(bodyName))
            co_return makeBookSyncError(BookSyncError::InvalidPackage);
        const QString bodyPath = bundle.filePath(bodyName);
        if (Expected<void> present
            = BookBundleManager::requireFileExists(bodyPath, CancellationToken());
            !present)
            co_return present;
        const QString bookFormat = *format;
        auto place = [&storage = m_engine.m_storage, accountId, bodyPath, bookId, bookFormat] {
            auto write = [&] { return installBody(bodyPath, bookId, bookFormat); };
            return writeForAccount(storage, accountId, write);
        };
        const Expected<void> placed = co_await runDetached(std::move(place));
        if (Expected<void> current = recheck(); !current)
            co_return current;
        if (!placed)
            co_return placed;
    }

    // Vectors the library could not name or hold leave the book without an
    // index from the bundle; publishing and the service make one.
    if (!manifest.vectors || !isValidSyncId(manifest.vectors->modelId) || manifest.vectors->dim < 1
        || manifest.vectors->dim > maxVectorDimension) {
        if (manifest.vectors)
            qCInfo(lcLegacy,
                   "sync.migrateLegacyBook id=%s: vectors not usable (model %s, dim %lld)",
                   qUtf8Printable(bookId), qUtf8Printable(manifest.vectors->modelId),
                   qlonglong(manifest.vectors->dim));
        co_return Expected<void>();
    }
    const BundleManifest::VectorInfo vectors = *manifest.vectors;
    const QString chunksPath = bundle.filePath(BookBundleManager::chunksFileName);
    const QString vectorsPath = bundle.filePath(
        QStringLiteral("vectors_%1d_%2.bin").arg(vectors.dim).arg(vectors.modelId));
    if (Expected<void> present
        = BookBundleManager::requireFileExists(chunksPath, CancellationToken());
        !present)
        co_return present;
    if (Expected<void> present
        = BookBundleManager::requireFileExists(vectorsPath, CancellationToken());
        !present)
        co_return present;
    if (Expected<void> current = recheck(); !current)
        co_return current;

    auto count = [chunksPath] { return countChunks(chunksPath); };
    const Expected<qint64> chunkCount = co_await runDetached(std::move(count));
    if (Expected<void> current = recheck(); !current)
        co_return current;
    if (!chunkCount)
        co_return chunkCount.error();

    AccountSyncVectorInfo info;
    info.modelId = vectors.modelId;
    info.dim = vectors.dim;
    info.chunkerVersion = vectors.chunkerVersion;
    info.chunkCount = *chunkCount;
    const Expected<void> indexed = co_await installIndexFiles(
        bookId, accountId, chunksPath, vectorsPath, info, CancellationToken());
    if (Expected<void> current = recheck(); !current)
        co_return current;
    if (!indexed)
        co_return indexed;
    // A manifest that cannot be written leaves the index installed.
    auto describe = [&storage = m_engine.m_storage, accountId, manifest, bookId] {
        auto write = [&]() -> Expected<void> {
            LocalBookStore::writeManifest(manifest, bookId);
            return {};
        };
        return writeForAccount(storage, accountId, write);
    };
    const Expected<void> described = co_await runDetached(std::move(describe));
    if (Expected<void> current = recheck(); !current)
        co_return current;
    co_return described;
}

} // namespace folivo
