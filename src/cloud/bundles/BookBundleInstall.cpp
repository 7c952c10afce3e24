// A book installed from its bundle folder, and a library book written into
// its bundle folder.

#include "cloud/bundles/BookBundleInstall.h"

#include "cloud/transfers/DownloadProgressStore.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/TitleCleaner.h"
#include "platform/UrlError.h"
#include "service/BookContentResponse.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

namespace folivo {

namespace BookBundleManager {

namespace {

// Callers tell this error apart from a failure: the cover step logs other errors and goes on, but
// lets this one end the stage.
Error cancelled() { return UrlError::make(UrlError::cancelled); }

// The code is WriteError whatever the operation was; only the text tells a failed copy from a
// failed move or removal.
Error fileError(const QString &what, const QString &path)
{
    return Error(QStringLiteral("folivo.file"), int(QFileDevice::WriteError),
                 QStringLiteral("%1 %2").arg(what, path));
}

// Without a deleted-books source there is nothing to ask, and the book counts as not removed.
bool inTrashOrTombstoned(const QString &bookId)
{
    const LocalBookStore::DeletedBooks *deleted = LocalBookStore::state().deletedBooks();
    return deleted
        && (deleted->recentlyDeletedIds().contains(bookId) || deleted->isTombstoned(bookId));
}

// Narrower than the test above: the rollback uses it so that a book that is merely in the trash
// gets its previous original back instead of losing it.
bool isTombstoned(const QString &bookId)
{
    const LocalBookStore::DeletedBooks *deleted = LocalBookStore::state().deletedBooks();
    return deleted && deleted->isTombstoned(bookId);
}

// The removal test of an install: trash, tombstone or removed here.
Expected<void> notRemoved(const QString &bookId)
{
    if (inTrashOrTombstoned(bookId) || LocalBookStore::isLocallyRemoved(bookId))
        return makeBookSyncError(BookSyncError::Removed);
    return {};
}

Expected<void> notCancelled(const CancellationToken &token)
{
    if (token.isCancelled())
        return cancelled();
    return {};
}

// With versionChecked, an undecodable manifest and a foreign format version both give
// InvalidPackage. Without it, a decoding failure keeps its own message and the version is not
// looked at. A file that cannot be opened gives a file error either way.
Expected<BundleManifest> readManifestFile(const QString &path, bool versionChecked)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("folivo.file"), int(file.error()),
                     QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    JsonResult<BundleManifest> decoded = Json::fromBytes<BundleManifest>(file.readAll());
    if (!versionChecked && !decoded)
        return Error(QStringLiteral("folivo.json"), 1, decoded.error().toString());
    if (versionChecked
        && (!decoded || decoded->formatVersion != BundleManifest::CurrentFormatVersion))
        return makeBookSyncError(BookSyncError::InvalidPackage);
    return std::move(decoded).value();
}

// An empty author is complete, as it says that none is known. A non-empty one that cleaning
// reduces to nothing is not.
bool metadataComplete(const BundleManifest &m)
{
    if (!m.title || !m.format || !m.fileName || !m.author)
        return false;
    return m.author->isEmpty() || !TitleCleaner::cleanAuthor(*m.author).isEmpty();
}

// Steps 3 to 9 of the metadata stage, off the main thread.
Expected<BundleManifest> readBundleMetadata(const QString &bookId, const CancellationToken &token)
{
    const QDir bundle(bundleFolder(bookId));
    const QString manifestPath = bundle.filePath(manifestFileName);
    if (Expected<void> present = requireFileExists(manifestPath, token); !present)
        return present.error();
    // The version is judged before anything is copied, so a bundle of another format leaves the
    // library's cover alone.
    Expected<BundleManifest> first = readManifestFile(manifestPath, true);
    if (!first)
        return first;
    const QString contentPath = bundle.filePath(contentFileName);
    if (!metadataComplete(*first) && QFileInfo::exists(contentPath)) {
        if (Expected<void> present = requireFileExists(contentPath, token); !present)
            return present.error();
    }
    const QString cover = bundle.filePath(coverFileName);
    if (QFileInfo::exists(cover)) {
        // From here on problems are collected in `taken` and not returned, because a book can do
        // without its cover.
        Expected<void> taken = requireFileExists(cover, token);
        // Asked again right before the library is written, so a book deleted since the first test
        // does not get a cover file back.
        if (taken && inTrashOrTombstoned(bookId))
            taken = makeBookSyncError(BookSyncError::Removed);
        if (taken) {
            const QString destination = LocalBookStore::coverFilePath(bookId);
            LocalBookStore::ensureDirectory(QFileInfo(destination).path());
            taken = replaceFileAtomically(cover, destination, QString());
            LocalBookStore::invalidateCaches(bookId);
        }
        // Only a cancellation ends the stage; any other cover error is logged and the metadata is
        // still returned.
        if (!taken) {
            if (UrlError::is(taken.error(), UrlError::cancelled))
                return taken.error();
            Diagnostics::print(QStringLiteral("[folivo:sync] Cover pending ") + bookId
                               + QStringLiteral(": ") + taken.error().localizedDescription);
        }
    }
    // Read a second time so that the caller gets the manifest as it stands after the cover work.
    // The version was already judged on the first read.
    return readManifestFile(manifestPath, false);
}

// Gives every staging and backup file a name of its own, so leftovers of an earlier run or a
// parallel install of the same book do not collide with it.
QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// What stage 3 works with, prepared off the main thread.
struct Staged
{
    QString bookId;
    // The manifest as the metadata stage returned it; its format is known to be set by the time
    // this is filled.
    BundleManifest first;
    // Where the original belongs in the library. It can go out of date until followLibrary() has
    // run under the write pass.
    QString destination;
    // The copy made from the bundle, kept in the destination's folder. Whoever ends the install
    // removes it.
    QString staging;
};

// A missing, unreadable or undecodable file all give none; the install then falls back to
// importing the original.
std::optional<BookContentResponse> readContentFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Json::fromBytes<BookContentResponse>(file.readAll()).toOptional();
}

// Rebuilds the content from the staged original when the bundle's own text cannot be used. The
// importer is chosen by the lower-cased format, and a format without an importer gives
// InvalidPackage.
Expected<BookContentResponse> importOriginal(const Staged &s, const BundleManifest &second)
{
    const QString format = s.first.format->toLower();
    // The suffix is added only to the title fallback: a manifest without a file name, titled
    // "Notes" and of format "pdf", gives "Notes.pdf", while a given file name is used as it is.
    const QString fileName = second.fileName ? *second.fileName
                                             : second.title.value_or(QCoreApplication::translate(
                                                   "BookBundleManager", "Untitled Document"))
            + QLatin1Char('.') + *s.first.format;
    if (format == QLatin1String("pdf"))
        return LocalPdfImporter::importPdf(s.staging, fileName, s.bookId);
    if (format == QLatin1String("epub") || format == QLatin1String("mobi")
        || format == QLatin1String("azw") || format == QLatin1String("azw3")) {
        LocalEpubImporter::Options options;
        options.existingBookId = s.bookId;
        return LocalEpubImporter::importEpub(s.staging, fileName, options);
    }
    if (format == QLatin1String("docx"))
        return LocalDocxImporter::importDocx(s.staging, fileName, s.bookId);
    if (format == QLatin1String("txt") || format == QLatin1String("md"))
        return LocalTextImporter::importText(s.staging, fileName, s.bookId);
    return makeBookSyncError(BookSyncError::InvalidPackage);
}

// The staged copy was made beside the book's place in the library of its
// time; the library may have moved to another scope since (sync turned on,
// another person signed in). The copy follows it, so the original lands
// beside the content written now. Under a write pass.
Expected<void> followLibrary(Staged &s)
{
    // Computed anew under the caller's write pass, so the scope cannot switch between this answer
    // and the writes that rely on it.
    const Expected<QString> destination = localBookFilePath(s.bookId, *s.first.format);
    if (!destination)
        return destination.error();
    if (*destination == s.destination)
        return {};
    const QString folder = QFileInfo(*destination).path();
    const QString staging = QDir(folder).filePath(QStringLiteral(".download-") + uuidText()
                                                  + QLatin1Char('.') + *s.first.format);
    if (!QDir().mkpath(folder))
        return fileError(QStringLiteral("Cannot create"), folder);
    // `s` is changed only after the move succeeded. On failure s.staging still names the old copy,
    // which the caller then removes.
    if (!QFile::rename(s.staging, staging)) {
        removeItemQuietly(staging);
        return fileError(QStringLiteral("Cannot move"), s.staging);
    }
    s.destination = *destination;
    s.staging = staging;
    return {};
}

// Stage 3: the library install with its rollback. Any thread.
Expected<void> installStaged(const Staged &s, const BundleTransfer &transfer)
{
    // Runs in three parts: tests and reads that change nothing, a backup of what is there, then
    // the install, which either stands as a whole or is rolled back from that backup.
    const QString bookId = s.bookId;
    // An empty backup path means that none was made yet.
    const auto cleanUp = [&s](const QString &backup) {
        removeItemQuietly(s.staging);
        if (!backup.isEmpty())
            removeItemQuietly(backup);
    };
    // Repeated after each longer step, since the user can cancel or delete the book while this
    // thread works.
    const auto checks = [&]() -> Expected<void> {
        if (Expected<void> ok = notCancelled(transfer.token); !ok)
            return ok;
        return notRemoved(bookId);
    };
    if (Expected<void> ok = checks(); !ok) {
        cleanUp({});
        return ok;
    }
    const QDir bundle(bundleFolder(bookId));
    // The bundle may have changed since the metadata stage. The names come from this second
    // reading, while format and body file stay those of the first, which the staged copy was made
    // from.
    Expected<BundleManifest> second = readManifestFile(bundle.filePath(manifestFileName), false);
    if (!second) {
        cleanUp({});
        return second.error();
    }
    std::optional<BookContentResponse> bundled = readContentFile(bundle.filePath(contentFileName));
    // Content that names another book is not an error, it is just not used; the original is
    // imported in its place.
    if (bundled && bundled->book.id != bookId)
        bundled.reset();
    // The last exit that needs no rollback: so far only the staged copy has to go.
    if (Expected<void> ok = checks(); !ok) {
        cleanUp({});
        return ok;
    }
    LocalBookStore::ensureDirectory(LocalBookStore::state().storage().localBooksDirectory());
    // Both are taken before the first overwrite. The previous content is also merged into the new
    // book by makeBook(), and the snapshot is what the rollback restores.
    const std::optional<BookContentResponse> previous = LocalBookStore::loadContent(bookId);
    const LocalBookStore::DerivedFilesSnapshot snapshot
        = LocalBookStore::snapshotDerivedFiles(bookId);
    // Remembered now because the install creates the destination: the rollback must know whether
    // to put an original back or to remove the new one.
    const bool existed = QFileInfo::exists(s.destination);
    QString backup;
    if (existed) {
        backup = QDir(QFileInfo(s.destination).path())
                     .filePath(QStringLiteral(".backup-") + uuidText());
        // No backup, no install: going on would leave the rollback without the previous original.
        // A partial copy is removed by the clean-up.
        if (!QFile::copy(s.destination, backup)) {
            cleanUp(backup);
            return fileError(QStringLiteral("Cannot copy"), s.destination);
        }
    }

    // Set inside the lambda and read after it, to decide whether the bundle's OCR entry still
    // applies.
    bool imported = false;
    const auto install = [&]() -> Expected<void> {
        // Either units or pages will do; content with neither is treated as if the bundle had no
        // text.
        const bool hasText = bundled
            && (!bundled->units.isEmpty() || (bundled->pages && !bundled->pages->isEmpty()));
        // The bundled text is trusted to belong to the original only when the content's format
        // agrees with the body file's name. If the format's extension is "pdf", the body must be
        // "book.pdf"; with "book.epub" the original is imported instead.
        const bool bundleRoute = hasText
            && s.first.bodyFileName
                == QStringLiteral("book.") + bodyFileExtension(bundled->book.format);
        BookContentResponse built;
        if (bundleRoute) {
            // The staged copy takes the original's place here; the import route passes it to the
            // importer.
            if (Expected<void> placed
                = replaceFileAtomically(s.staging, s.destination, *s.first.format);
                !placed)
                return placed;
            built = makeBook(*bundled, previous, *second);
        } else {
            Expected<BookContentResponse> fresh = importOriginal(s, *second);
            if (!fresh)
                return fresh.error();
            imported = true;
            built = makeBook(*fresh, previous, *second);
        }
        // A caller's saveContent takes the place of the store's own. Either way an error leads
        // into the rollback.
        const Expected<void> saved = transfer.saveContent ? transfer.saveContent(built)
                                                          : LocalBookStore::saveContent(built);
        if (!saved)
            return saved;
        // A cancel or removal that came during the import is caught here, after the save, and
        // undone by the rollback like any failure.
        if (Expected<void> ok = checks(); !ok)
            return ok;
        // Must come before the readability test, which could otherwise be answered from what was
        // cached before the install.
        LocalBookStore::invalidateCaches(bookId);
        if (!LocalBookStore::isLocallyReadable(bookId))
            return makeBookSyncError(BookSyncError::InvalidPackage);
        return {};
    };
    // The original is dealt with first, then the derived files, and the backup is deleted last.
    if (const Expected<void> installed = install(); !installed) {
        // Gone means that the book was removed for good meanwhile, so even an original that
        // existed before must not come back.
        const bool gone = isTombstoned(bookId) || LocalBookStore::isLocallyRemoved(bookId);
        if (gone || !existed) {
            if (QFileInfo::exists(s.destination) && !QFile::remove(s.destination)) {
                cleanUp(backup);
                return fileError(QStringLiteral("Cannot remove"), s.destination);
            }
        } else if (const Expected<void> back
                   = replaceFileAtomically(backup, s.destination, QString());
                   !back) {
            // The backup is now the only copy of the previous original.
            removeItemQuietly(s.staging);
            return Error(back.error().domain, back.error().code,
                         back.error().localizedDescription
                             + QCoreApplication::translate("BookBundleManager",
                                                           " The previous file is kept at %1.")
                                   .arg(backup));
        }
        // `gone` is passed on so that the store knows whether the book still exists when it
        // handles the derived files.
        const Expected<void> restored = LocalBookStore::restoreDerivedFiles(snapshot, bookId, gone);
        cleanUp(backup);
        // A failed restore is reported in place of the install's error, because it means that the
        // previous state did not come back completely.
        return restored ? installed : restored;
    }

    // The library's manifest is a copy of the bundle's, cut down to what holds here, and is
    // written only once the book has proved readable.
    BundleManifest library = *second;
    if (!LocalBookStore::hasCurrentVectorIndex(bookId))
        library.vectors.reset();
    // The OCR entry describes the bundle's text; after an import the text is the importer's, so
    // the entry would be wrong.
    if (imported)
        library.ocr.reset();
    LocalBookStore::writeManifest(library, bookId);
    cleanUp(backup);
    return {};
}

} // namespace

QString bundleFolder(const QString &bookId)
{
    // The id becomes part of a path, so an invalid one yields an empty string before any folder is
    // made.
    if (!LocalBookStore::isValidBookId(bookId))
        return QString();
    const QString root = LocalBookStore::state().storage().bundlesRootPath();
    // Creates only the root; the book's own folder may still be missing when this returns.
    QDir().mkpath(root);
    return QDir(root).filePath(bookId + QLatin1Char('.') + bundleExtension);
}

// Cancellation is tested first, so a cancelled caller does not get WaitingForSource for a file it
// no longer wants.
Expected<void> requireFileExists(const QString &path, const CancellationToken &token)
{
    if (token.isCancelled())
        return cancelled();
    if (!QFileInfo::exists(path))
        return makeBookSyncError(BookSyncError::WaitingForSource);
    return {};
}

QCoro::Task<void> requestBookSync(QString bookId, BookSyncRequests &requests)
{
    co_await requests.request(std::move(bookId), true);
}

// The entry tests run at once on the calling thread, the file work on a worker, and the progress
// marks are set between the two. It also serves as the first stage of installFromBundle().
QCoro::Task<Expected<BundleManifest>> fetchBundleMetadata(QString bookId, BundleTransfer transfer)
{
    if (!LocalBookStore::isValidBookId(bookId))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    if (inTrashOrTombstoned(bookId))
        co_return makeBookSyncError(BookSyncError::Removed);
    // The reference points into the coroutine's frame, which stays alive because each worker call
    // is awaited before the coroutine goes on.
    auto readable = [&bookId] { return LocalBookStore::isLocallyReadable(bookId); };
    // A book that can already be read gets no progress mark while its metadata is refreshed.
    if (!co_await QtConcurrent::run(readable) && transfer.downloads)
        transfer.downloads->markFetchingMetadata(bookId);
    auto read = [&bookId, &transfer] {
        // The cover is named and renamed into the library in one scope.
        const AccountSyncStorage::WritePass pass(LocalBookStore::state().storage());
        return readBundleMetadata(bookId, transfer.token);
    };
    Expected<BundleManifest> manifest = co_await QtConcurrent::run(read);
    if (!manifest)
        co_return manifest;
    // Posted after the worker returned, so its write pass has ended and listeners find the new
    // cover in place.
    LocalBookStore::state().notifications().post(LocalBookStore::libraryDidChange, bookId);
    // Asked again, since the book may have become readable during the stage; only then is the mark
    // cleared.
    const bool nowReadable = co_await QtConcurrent::run(readable);
    if (transfer.downloads) {
        if (nowReadable)
            transfer.downloads->clear(bookId);
        else
            transfer.downloads->markWaitingForSync(bookId);
    }
    co_return manifest;
}

// Takes the book through metadata, staging and installation, each awaited before the next. State
// is tested again after the waits, because a removal or cancellation can come in during any of
// them.
QCoro::Task<Expected<void>> installFromBundle(QString bookId, BundleTransfer transfer)
{
    if (Expected<void> ok = notCancelled(transfer.token); !ok)
        co_return ok;
    if (!LocalBookStore::isValidBookId(bookId))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    if (Expected<void> ok = notRemoved(bookId); !ok)
        co_return ok;
    const Expected<BundleManifest> first = co_await fetchBundleMetadata(bookId, transfer);
    if (!first)
        co_return first.error();
    if (Expected<void> ok = notCancelled(transfer.token); !ok)
        co_return ok;
    if (Expected<void> ok = notRemoved(bookId); !ok)
        co_return ok;
    // A readable book needs no install: this ends as a success, with the cover and marks already
    // handled by the metadata stage.
    auto readable = [&bookId] { return LocalBookStore::isLocallyReadable(bookId); };
    if (co_await QtConcurrent::run(readable))
        co_return Expected<void>();

    // Missing names mean that the manifest is not filled in yet, so the book waits. Names that are
    // present but not allowed make the package invalid.
    if (!first->format || first->format->isEmpty() || !first->bodyFileName)
        co_return makeBookSyncError(BookSyncError::WaitingForSource);
    // Both name files: only the names and formats a bundle can hold.
    if (!bodyFileNames().contains(*first->bodyFileName) || !isBundleFormat(*first->format))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    Staged staged { bookId, *first, {}, {} };
    const QString source = QDir(bundleFolder(bookId)).filePath(*first->bodyFileName);
    // Tested before the mark is set, so a book whose body has not arrived is not shown as started.
    if (!QFileInfo::exists(source))
        co_return makeBookSyncError(BookSyncError::WaitingForSource);
    if (transfer.downloads)
        transfer.downloads->markDownloadStarted(bookId);

    // Copies and validates without a write pass, so a long copy does not hold the library's scope.
    // That is why the destination found here may be outdated later and followLibrary() is needed.
    auto stage = [&]() -> Expected<void> {
        if (Expected<void> present = requireFileExists(source, transfer.token); !present)
            return present;
        if (Expected<void> ok = notCancelled(transfer.token); !ok)
            return ok;
        if (Expected<void> ok = notRemoved(bookId); !ok)
            return ok;
        const Expected<QString> destination = localBookFilePath(bookId, *first->format);
        if (!destination)
            return destination.error();
        staged.destination = *destination;
        staged.staging = QDir(QFileInfo(*destination).path())
                             .filePath(QStringLiteral(".download-") + uuidText() + QLatin1Char('.')
                                       + *first->format);
        if (!QFile::copy(source, staged.staging)) {
            // A failed copy may have left part of a file.
            removeItemQuietly(staged.staging);
            return fileError(QStringLiteral("Cannot copy"), source);
        }
        // Validates the staged copy and not the source, so what was validated is what gets
        // installed, even if the bundle changes afterwards.
        if (Expected<void> valid = validateBookFile(staged.staging, *first->format); !valid) {
            removeItemQuietly(staged.staging);
            return valid;
        }
        return {};
    };
    if (const Expected<void> ok = co_await QtConcurrent::run(stage); !ok)
        co_return ok;
    if (transfer.downloads)
        transfer.downloads->markPreparingToRead(bookId);

    auto installJob = [&staged, &transfer]() -> Expected<void> {
        // Original, content, index and manifest are written one by one: all
        // in one scope, whatever switches meanwhile.
        const AccountSyncStorage::WritePass pass(LocalBookStore::state().storage());
        // Must run before installStaged(), which takes its backup at the destination and writes
        // there.
        if (Expected<void> followed = followLibrary(staged); !followed) {
            removeItemQuietly(staged.staging);
            return followed;
        }
        return installStaged(staged, transfer);
    };
    const Expected<void> installed = co_await QtConcurrent::run(installJob);
    if (!installed)
        co_return installed;
    // A second notice besides the one from the metadata stage: this one follows the book's
    // becoming readable.
    LocalBookStore::state().notifications().post(LocalBookStore::libraryDidChange, bookId);
    // Reached only after an actual install; the early success for a readable book asks for no
    // sync.
    if (transfer.requestSync)
        transfer.requestSync();
    co_return Expected<void>();
}

// Writes content, original, cover, chunks and vectors, and the manifest last, so the manifest is
// updated only once the files it names are in place. A failing step returns at once and keeps what
// was already written.
Expected<QString> writeBundleFolder(const QString &bookId)
{
    LocalBookStore::ensureDirectory(LocalBookStore::state().storage().localBooksDirectory());
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content)
        return cannotLoadFileContentError();
    const QString folder = bundleFolder(bookId);
    if (!QDir().mkpath(folder))
        return fileError(QStringLiteral("Cannot create"), folder);
    const QDir dir(folder);
    if (QFileInfo::exists(dir.filePath(manifestFileName))) {
        if (Expected<void> present
            = requireFileExists(dir.filePath(manifestFileName), CancellationToken());
            !present)
            return present.error();
    }
    const auto write = [&dir](const QString &name, const QByteArray &bytes) -> Expected<void> {
        QString reason;
        if (!AtomicFile::write(dir.filePath(name), bytes, &reason))
            return Error(QStringLiteral("folivo.file"), int(QFileDevice::WriteError), reason);
        return {};
    };
    if (Expected<void> w = write(contentFileName, Json::toBytes(*content, QJsonDocument::Compact));
        !w)
        return w.error();
    // One extension serves both the body's name and the manifest's format below, which keeps the
    // two in agreement.
    const QString ext = bodyFileExtension(content->book.format);
    const QString body = QStringLiteral("book.") + ext;
    const Expected<QString> original = localBookFilePath(bookId, content->book.format);
    if (!original)
        return original.error();
    if (Expected<void> copied
        = replaceFileAtomically(*original, dir.filePath(body), content->book.format.toLower());
        !copied)
        return copied.error();
    // QFile::copy refuses an existing target, so the old cover goes first. The result is dropped
    // because a missing cover does not spoil the bundle.
    if (const std::optional<QString> cover = LocalBookStore::coverPath(bookId)) {
        QFile::remove(dir.filePath(coverFileName));
        (void)QFile::copy(*cover, dir.filePath(coverFileName));
    }
    const std::optional<LocalBookStore::ChunksAndVectors> index
        = LocalBookStore::loadChunksAndVectors(bookId);
    // The index is required: without it the function ends here and the manifest is not touched.
    if (!index)
        return Error(
            errorDomain, -4,
            QCoreApplication::translate("BookBundleManager", "Failed to retrieve AI index"));
    if (Expected<void> w
        = write(chunksFileName, Json::toBytes(index->chunks, QJsonDocument::Compact));
        !w)
        return w.error();
    // Four bytes per float in a fixed byte order, so the file reads the same on any machine: 3
    // floats take 12 bytes, and 1.0 is stored as 00 00 80 3F. The buffer can start uninitialised
    // because the conversion fills all of it.
    QByteArray vectors(qsizetype(index->vectors.size() * sizeof(float)), Qt::Uninitialized);
    qToLittleEndian<float>(index->vectors.data(), qsizetype(index->vectors.size()), vectors.data());
    if (Expected<void> w = write(vectorsFileName, vectors); !w)
        return w.error();

    Clock &clock = LocalBookStore::state().clock();
    // UTC, so the text ends in "Z" and does not depend on the machine's time zone.
    const auto now = [&clock] { return clock.now().toUTC().toString(Qt::ISODate); };
    BundleManifest manifest;
    manifest.formatVersion = BundleManifest::CurrentFormatVersion;
    manifest.bookId = bookId;
    manifest.ocr = BundleManifest::OcrInfo { content->pages && !content->pages->isEmpty(),
                                             QStringLiteral("vision"), now() };
    manifest.vectors = BundleManifest::VectorInfo { LocalBookStore::resolveModelId(bookId),
                                                    index->dimension, 2, now() };
    manifest.title = content->book.title;
    // The extension and not the book's own format string, matching the suffix of the body file.
    manifest.format = ext;
    // Set even when cleaning leaves nothing: metadataComplete() accepts an empty author but not an
    // absent one.
    manifest.author = TitleCleaner::cleanAuthor(content->book.author);
    manifest.fileName = content->book.fileName;
    manifest.bodyFileName = body;
    // Merged into the manifest already in the folder rather than written over it.
    if (Expected<void> merged = mergeManifestFile(manifest, dir.filePath(manifestFileName));
        !merged)
        return merged.error();
    return folder;
}

} // namespace BookBundleManager

} // namespace folivo
