// A package file (a backup, a book restored from the account or the cloud
// trash, a processing result) brought into the library as a book.

#include "library/store/BackupProgress.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookIOActor.h"
#include "library/store/BookSyncError.h"
#include "library/store/Bookmarks.h"
#include "library/store/BundleManifest.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LibraryKeys.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReplaceFileAtomically.h"
#include "library/store/SimplePacker.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppPaths.h"
#include "platform/CancellationToken.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/TitleCleaner.h"
#include "platform/UrlError.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace folivo {

namespace BookBundleManager {

namespace {

Error decodingError(const JsonError &error)
{
    return Error(QStringLiteral("folivo.json"), 1,
                 QStringLiteral("The data couldn't be read because it isn't in the correct "
                                "format (%1).")
                     .arg(error.toString()));
}

// Gives nothing when the file cannot be opened or the reading breaks off, and an empty array for
// an empty file. The callers treat an unreadable file like a missing one.
std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // After an error readAll() may return only part of the file, so the bytes alone would not show
    // the failure.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The library's destination and check format of each body file name.
struct BodyTarget
{
    // An empty path makes installBodyAndCover() refuse the package.
    QString destination;
    QString format;
};
BodyTarget bodyTarget(const QString &name, const QString &bookId)
{
    if (name == QLatin1String("book.pdf"))
        return { LocalBookStore::pdfPath(bookId), QStringLiteral("pdf") };
    if (name == QLatin1String("book.epub"))
        return { LocalBookStore::epubPath(bookId), QStringLiteral("epub") };
    if (name == QLatin1String("book.docx"))
        return { LocalBookStore::docxPath(bookId), QStringLiteral("docx") };
    if (name == QLatin1String("book.txt"))
        return { LocalBookStore::txtPath(bookId), QStringLiteral("txt") };
    // The fallback for a name not matched above: it shares the path of book.txt but is checked as
    // "md".
    return { LocalBookStore::txtPath(bookId), QStringLiteral("md") };
}

// What one import carries from step to step.
struct ImportState
{
    OfflinePackageImport request;
    // The user the import runs for, empty when nobody is signed in. It is compared with the
    // current account again after waits.
    std::optional<QString> account;
    // This import's own unpacking folder; files are read from it until finish() removes it.
    QString folder;
    BookContentResponse content;
    // Set once installAsBookId has been applied; mergeLibraryRecord() and the steps after it rely
    // on it.
    QString bookId;
    // The ids reported by rebaseContentIds(), kept so that the chunks can be rebased against the
    // same set when the index is restored.
    QSet<QString> oldIds;
    // Empty when the package has no usable manifest. The import then writes no library manifest
    // and restores no index.
    std::optional<BundleManifest> manifest;
    // The library's position and bookmarks as they were before the body was installed; the
    // finishing steps weigh the package's against them.
    std::optional<QString> localUnitUid;
    std::optional<QDateTime> localUpdatedAt;
    QList<BookmarkEntry> localBookmarks;
    // A Kindle book the library keeps as EPUB: its format and file name,
    // which the package's EPUB record does not change.
    std::optional<Book> keptKindleRecord;
    // The library's record of the book before the import, when it held one.
    std::optional<Book> heldRecord;

    QString file(const QString &name) const { return QDir(folder).filePath(name); }
    void report(double fraction) const
    {
        if (request.progress)
            request.progress(fraction);
    }
};

// Books this device must not take back without being told to.
bool isRemoved(const QString &bookId)
{
    // The store of deleted books may be absent, and then the local removal mark alone decides.
    if (const LocalBookStore::DeletedBooks *deleted = LocalBookStore::state().deletedBooks()) {
        if (deleted->recentlyDeletedIds().contains(bookId) || deleted->isTombstoned(bookId))
            return true;
    }
    return LocalBookStore::isLocallyRemoved(bookId);
}

// Steps 14 and 15: what the library already knows of the book wins over the
// package's record where the user or the library's format decided it.
void mergeLibraryRecord(ImportState &s)
{
    const std::optional<BookContentResponse> existing = LocalBookStore::loadContent(s.bookId);
    if (!existing)
        return;
    const Book &held = existing->book;
    s.heldRecord = held;
    // A held PDF whose file still exists keeps the book a PDF. Title, author and the file's
    // details come from the library. The scan flag, model and language come from the package, with
    // the library's value as a fallback, while for the tone the library's value comes first.
    // Fields not set here stay the package's.
    if (held.format.toLower() == QLatin1String("pdf")
        && QFileInfo::exists(LocalBookStore::pdfPath(s.bookId))) {
        const Book package = s.content.book;
        Book merged = package;
        merged.id = s.bookId;
        merged.title = held.title;
        merged.author = held.author;
        merged.format = QStringLiteral("pdf");
        merged.renderMode = RenderMode::Pdf;
        merged.tone = held.tone ? held.tone : package.tone;
        merged.fileName = held.fileName;
        merged.fileSize = held.fileSize;
        merged.importedAt = held.importedAt;
        merged.isScanned = package.isScanned ? package.isScanned : held.isScanned;
        merged.modelId = package.modelId ? package.modelId : held.modelId;
        merged.detectedLang = package.detectedLang ? package.detectedLang : held.detectedLang;
        s.content.book = merged;
    }
    // This applies to held books of other formats as well, so a title changed in the library
    // survives a package that still carries the old one.
    if (held.title != s.content.book.title || held.author != s.content.book.author) {
        s.content.book.title = held.title;
        s.content.book.author = held.author;
    }
    const QString heldFormat = held.format.toLower();
    if (heldFormat == QLatin1String("mobi") || heldFormat == QLatin1String("azw")
        || heldFormat == QLatin1String("azw3")) {
        // The record goes on naming the Kindle format although the package describes an EPUB: a
        // book held as "azw3" stays "azw3". The kept copy lets runImport() correct the manifest in
        // the same way.
        s.keptKindleRecord = held;
        s.content.book.format = held.format;
        s.content.book.fileName = held.fileName;
        s.content.book.fileSize = held.fileSize;
    }
}

// Step 17, with the ids that reach file names checked.
Expected<std::optional<BundleManifest>> acceptedManifest(const ImportState &s)
{
    // A manifest that is missing, undecodable or of another format version counts as none, and the
    // import goes on without it. Only a bad model id in an otherwise accepted manifest ends the
    // import.
    const std::optional<QByteArray> bytes = readWhole(s.file(manifestFileName));
    if (!bytes)
        return std::optional<BundleManifest>();
    std::optional<BundleManifest> manifest = Json::fromBytes<BundleManifest>(*bytes).toOptional();
    if (!manifest || manifest->formatVersion != BundleManifest::CurrentFormatVersion)
        return std::optional<BundleManifest>();
    // The model id names the index files.
    if (manifest->vectors && !LocalBookStore::isValidModelId(manifest->vectors->modelId))
        return makeBookSyncError(BookSyncError::InvalidPackage);
    return manifest;
}

// Steps 23 and 24.
Expected<void> installBodyAndCover(const ImportState &s)
{
    // Each known body name is tried in turn, so a package holding more than one body has each of
    // them installed at its own path.
    for (const QString &name : bodyFileNames()) {
        const QString source = s.file(name);
        if (!QFileInfo(source).isFile())
            continue;
        const BodyTarget target = bodyTarget(name, s.bookId);
        if (target.destination.isEmpty())
            return makeBookSyncError(BookSyncError::InvalidPackage);
        // A body with the same bytes is left alone, so importing the same package again does not
        // rewrite it.
        if (sameFileBytes(source, target.destination))
            continue;
        if (const Expected<void> installed
            = moveFileAtomically(source, target.destination, target.format);
            !installed)
            return installed;
    }
    const QString cover = s.file(coverFileName);
    if (QFileInfo(cover).isFile()) {
        const QString destination = LocalBookStore::coverFilePath(s.bookId);
        // QFile::copy() refuses to overwrite, so the old cover has to go first.
        QFile::remove(destination);
        (void)QFile::copy(cover, destination);
        // The new cover lies under the same path as the old one, so anything cached for the book
        // may be out of date.
        LocalBookStore::invalidateCaches(s.bookId);
    }
    return {};
}

// Finishing step 1.
void writeLibraryManifest(const ImportState &s, bool withIndex)
{
    if (!s.manifest)
        return;
    // The book's final record decides the title, author and file names here, not the package's
    // manifest, since the merge may have kept the library's values.
    BundleManifest manifest = *s.manifest;
    const Book &book = s.content.book;
    manifest.title = book.title;
    manifest.author = TitleCleaner::cleanAuthor(book.author);
    manifest.fileName = book.fileName;
    const QString ext = bodyFileExtension(book.format);
    manifest.bodyFileName = QStringLiteral("book.") + ext;
    manifest.format = ext;
    // Without a new index the vectors entry may stay only if the library already holds a current
    // one; otherwise the manifest would describe vectors the book does not have.
    if (!withIndex && !LocalBookStore::hasCurrentVectorIndex(s.bookId))
        manifest.vectors.reset();
    LocalBookStore::writeManifest(manifest, s.bookId);
}

// An unreadable or undecodable bookmarks file leaves the library's bookmarks untouched and does
// not fail the import.
void restoreBookmarks(const ImportState &s)
{
    const std::optional<QByteArray> bytes = readWhole(s.file(bookmarksFileName));
    if (!bytes)
        return;
    const std::optional<QList<BookmarkEntry>> package
        = Json::fromBytes<QList<BookmarkEntry>>(*bytes).toOptional();
    if (!package)
        return;
    Bookmarks::save(mergeBookmarks(*package, s.localBookmarks), s.bookId);
    Q_EMIT LocalBookStore::events().userDataChanged(s.bookId);
}

void restorePosition(const ImportState &s)
{
    const std::optional<QByteArray> bytes = readWhole(s.file(progressFileName));
    if (!bytes)
        return;
    const std::optional<BackupProgress> package
        = Json::fromBytes<BackupProgress>(*bytes).toOptional();
    // When the position held before the import wins, nothing is written, and the book reopens
    // where it did before.
    if (!package || !packagePositionWins(s.localUnitUid, s.localUpdatedAt, package->updatedAt))
        return;
    Defaults &defaults = LocalBookStore::state().defaults();
    defaults.setValue(LocalBookStore::progressKey(s.bookId, QLatin1StringView("unitUid")),
                      package->unitUid);
    defaults.setValue(LocalBookStore::progressKey(s.bookId, QLatin1StringView("pct")),
                      package->pct);
    if (package->updatedAt)
        defaults.setValue(LocalBookStore::progressKey(s.bookId, QLatin1StringView("updatedAt")),
                          *package->updatedAt);
    // The package's position is where the book reopens, not the place this
    // computer had before it.
    for (const char *field : { "here.unitUid", "here.pct", "here.updatedAt", "here.offset" })
        defaults.remove(LocalBookStore::progressKey(s.bookId, QLatin1StringView(field)));
}

// The finishing steps, with or without an index.
QString finish(const ImportState &s, bool withIndex)
{
    writeLibraryManifest(s, withIndex);
    // Noted after the manifest has been written, so the manifest is already in place, and only
    // when a new index came with the book.
    if (withIndex)
        LocalBookStore::noteBookFilesChanged(s.bookId);
    restoreBookmarks(s);
    restorePosition(s);
    // The bookmarks and the position are read from this folder, so it can go only after both have
    // been restored.
    removeItemQuietly(s.folder);
    NotificationCenter *center = &LocalBookStore::state().notifications();
    // Posted from the event loop so that the listeners run after this function has returned. The
    // centre is also the timer's context, so the call is dropped if it is destroyed first.
    QTimer::singleShot(0, center, [center] { center->post(libraryRefresh); });
    return s.bookId;
}

void logDroppedVectors(qint64 chunks, qint64 elements)
{
    const QByteArray line = QStringLiteral("[folivo:import] Vector dimension self-check failed, "
                                           "dropping the package's vectors "
                                           "(chunks: %1, elements: %2)\n")
                                .arg(chunks)
                                .arg(elements)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The index path: the package's chunks and vectors become the book's index.
QCoro::Task<Expected<QString>> restoreIndex(ImportState &s, QByteArray chunkBytes,
                                            QByteArray vectorBytes)
{
    // Reading the vector file was a wait, and the account may have changed during it.
    if (const Expected<void> same = ensureSameAccount(s.account); !same)
        co_return same.error();
    JsonResult<QList<BookChunk>> decoded = Json::fromBytes<QList<BookChunk>>(chunkBytes);
    if (!decoded)
        co_return decodingError(decoded.error());
    // The chunks are rebased to the installed book's id with the ids collected from the content,
    // so that text and index speak of the same book.
    const QList<BookChunk> chunks = rebaseChunkIds(*decoded, s.bookId, s.oldIds);

    const qint64 n = chunks.size();
    // Four bytes make one float. With 3 chunks and 48 bytes there are 12 elements, which fill rows
    // of 4, and 4 must equal the manifest's dimension if it gives one. With 52 bytes there are 13
    // elements, which 3 does not divide, so the vectors are dropped. The test for at least one
    // chunk comes first because the divisions need it.
    const qint64 elements = vectorBytes.size() / 4;
    // Vectors that do not fill whole rows, or rows of another size than the
    // manifest says, would be read against the wrong chunks: drop them.
    const bool fits = n >= 1 && vectorBytes.size() >= 4 && elements % n == 0
        && (!s.manifest->vectors || elements / n == s.manifest->vectors->dim);
    if (!fits) {
        logDroppedVectors(n, elements);
        // Vectors that do not fit cost the book its new index, not the import.
        co_return finish(s, false);
    }

    std::vector<float> vectors = BookIOActor::vectorsFromBytes(vectorBytes);
    // The floats are a copy of their own, so the raw bytes are released before the wait below and
    // a large index is not held twice.
    vectorBytes.clear();
    std::optional<QString> explicitModel;
    // Without a vectors entry the model stays empty in the write request, and the book's model id
    // is not changed.
    if (s.manifest->vectors) {
        explicitModel = s.manifest->vectors->modelId;
        LocalBookStore::setModelId(s.bookId, *explicitModel);
    }
    // Version 2 or later gets the current tag; version 1, or a manifest with no vectors entry,
    // gets the legacy one.
    const bool current = s.manifest->vectors && s.manifest->vectors->chunkerVersion >= 2;
    const QString tag = current ? QStringLiteral("2.0+bge-fp16") : QStringLiteral("1.x-legacy");
    // Named on the writer's thread under its pass, in the library's folder
    // of then: named here, a switch while the write waited in the writer's
    // queue left the index in the folder the library had left, and the book
    // came up without it. A change of account meanwhile writes nothing.
    LocalBookStore::IndexWrite write;
    write.modelId = explicitModel;
    write.chunkerVersion = tag;
    write.stillCurrent = [account = s.account] { return ensureSameAccount(account); };
    const Expected<void> written = co_await LocalBookStore::writeIndex(
        s.bookId, chunks, std::move(vectors), std::move(write));
    // The content has already been saved by now, so a failed index write is reported for a book
    // whose text is in the library.
    if (!written)
        co_return written.error();
    s.report(0.9);
    co_return finish(s, true);
}

// The state belongs to importOfflinePackage(), which awaits this coroutine and removes the folder
// afterwards. That is why the state can be passed by reference and why each early return here can
// leave without cleaning up.
QCoro::Task<Expected<QString>> runImport(ImportState &s)
{
    QDir().mkpath(s.folder);
    // The call takes over the strings it is given, and the state's folder is still needed in the
    // later steps, so copies are handed in.
    QString packagePath = s.request.packagePath;
    QString folder = s.folder;
    const Expected<SimplePacker::UnpackedFiles> unpacked
        = co_await SimplePacker::unpackAsync(std::move(packagePath), std::move(folder));
    if (!unpacked)
        co_return unpacked.error();
    // Each wait lets the event loop run, so the user may have signed out or switched accounts by
    // the time the coroutine resumes. Repeating the check before going on keeps one account's
    // package out of another's library.
    if (const Expected<void> same = ensureSameAccount(s.account); !same)
        co_return same.error();
    s.report(0.2);
    if (!unpacked->contains(contentFileName))
        co_return contentMissingError();
    const Expected<QByteArray> contentBytes = co_await readFileData(s.file(contentFileName));
    if (!contentBytes)
        co_return contentBytes.error();

    if (const Expected<void> same = ensureSameAccount(s.account); !same)
        co_return same.error();
    JsonResult<BookContentResponse> decoded = Json::fromBytes<BookContentResponse>(*contentBytes);
    if (!decoded)
        co_return decodingError(decoded.error());
    // The id names the library's files: one that is not a safe name is a
    // broken package, never a path.
    if (!LocalBookStore::isValidBookId(decoded->book.id))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    const Expected<BookContentResponse> normalized = normalizeBodyFile(*decoded, s.folder);
    if (!normalized)
        co_return normalized.error();
    s.content = *normalized;
    s.report(0.35);
    // The package's own id is kept because installAsBookId may replace it below, while the
    // identity check and the manifest's correction still need it.
    const QString packageBookId = s.content.book.id;
    // This check concerns the id inside the package; expectedBookId is compared further down with
    // the id the book is installed under. A package of book A installed as B must therefore match
    // A here and B there.
    if (s.request.expectedPackageBookId && *s.request.expectedPackageBookId != packageBookId)
        co_return identityMismatchError(*s.request.expectedPackageBookId, packageBookId);
    if (const std::optional<QString> &as = s.request.installAsBookId) {
        // The requested id will name library files just as the package's would, so it has to pass
        // the same test.
        if (!LocalBookStore::isValidBookId(*as))
            co_return makeBookSyncError(BookSyncError::InvalidPackage);
        s.content.book.id = *as;
    }
    s.bookId = s.content.book.id;

    LocalBookStore::ensureDirectory(LocalBookStore::state().storage().localBooksDirectory());
    // The merge needs the final book id and comes before the manifest is accepted, because the
    // manifest's correction below uses the Kindle record found here.
    mergeLibraryRecord(s);
    RebasedContent rebased = rebaseContentIds(s.content, s.bookId);
    s.content = std::move(rebased.content);
    s.oldIds = std::move(rebased.oldIds);
    Expected<std::optional<BundleManifest>> manifest = acceptedManifest(s);
    if (!manifest)
        co_return manifest.error();
    s.manifest = *manifest;
    // The manifest of a book installed under another id names the package's.
    if (s.manifest && s.request.installAsBookId && s.manifest->bookId == packageBookId)
        s.manifest->bookId = s.bookId;
    // A manifest without a format is taken for an EPUB here. For a book kept as "azw3" it is given
    // that format and the held file name, so that it agrees with the merged content.
    if (s.manifest && s.keptKindleRecord
        && s.manifest->format.value_or(QStringLiteral("epub")).toLower() == QLatin1String("epub")) {
        s.manifest->format = s.keptKindleRecord->format;
        s.manifest->fileName = s.keptKindleRecord->fileName;
    }
    // Only known body names and formats get through, and they are tested after the Kindle
    // correction so that the corrected format is judged too. Both tests come before the body is
    // installed.
    if (s.manifest && s.manifest->bodyFileName
        && !bodyFileNames().contains(*s.manifest->bodyFileName))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    if (s.manifest && s.manifest->format && !isBundleFormat(*s.manifest->format))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);

    // A cloud copy has to bring a complete index. This is checked while its files are still in the
    // folder and before the book's own files are touched.
    if (s.request.isCloudCopy) {
        if (const Expected<void> complete = verifyDigestComplete(s.bookId, s.manifest, s.folder);
            !complete)
            co_return complete.error();
    }
    if (s.request.expectedBookId && *s.request.expectedBookId != s.bookId)
        co_return identityMismatchError(*s.request.expectedBookId, s.bookId);
    // A cloud copy cannot bring back a deleted book even with reviveDeleted set, as it goes on to
    // the removal check. For other imports the flag clears the removal marks; without it, a
    // removed book ends the import.
    if (!s.request.isCloudCopy && s.request.reviveDeleted) {
        if (s.request.reviveTombstone)
            s.request.reviveTombstone(s.bookId);
        LocalBookStore::clearLocallyRemoved(s.bookId);
    } else if (isRemoved(s.bookId)) {
        co_return makeBookSyncError(BookSyncError::Removed);
    }

    const Defaults &defaults = LocalBookStore::state().defaults();
    // The position and bookmarks are taken before the install, so the finishing steps compare the
    // package with what the library held. A unitUid not stored as text counts as no position.
    const QVariant unit
        = defaults.value(LocalBookStore::progressKey(s.bookId, QLatin1StringView("unitUid")));
    if (unit.typeId() == QMetaType::QString)
        s.localUnitUid = unit.toString();
    const QDateTime updated
        = defaults.date(LocalBookStore::progressKey(s.bookId, QLatin1StringView("updatedAt")));
    if (updated.isValid())
        s.localUpdatedAt = updated;
    s.localBookmarks = Bookmarks::load(s.bookId);

    // Large bodies are checked and moved off the main thread.
    auto install = [&s] {
        // The body and cover are named and moved in one scope: named before
        // a switch and moved after it, they would stay in the library left.
        const AccountSyncStorage::WritePass pass(LocalBookStore::state().storage());
        return installBodyAndCover(s);
    };
    if (const Expected<void> installed = co_await QtConcurrent::run(std::move(install)); !installed)
        co_return installed.error();
    if (const Expected<void> same = ensureSameAccount(s.account); !same)
        co_return same.error();
    if (s.manifest) {
        // A PDF at the library's path settles the format, whether the package brought it or it was
        // there before. The manifest is made to agree before makeBook() uses it.
        if (s.content.book.format == QLatin1String("pdf")
            && QFileInfo::exists(LocalBookStore::pdfPath(s.bookId))) {
            s.manifest->format = QStringLiteral("pdf");
            s.manifest->bodyFileName = QStringLiteral("book.pdf");
            s.manifest->fileName = s.content.book.fileName;
        }
        // The library's record is loaded afresh, since the one kept in heldRecord dates from
        // before the install and its wait.
        s.content = makeBook(s.content, LocalBookStore::loadContent(s.bookId), *s.manifest);
        // The held title and author are put back only where the book has no override, each judged
        // separately; an overridden field stays as makeBook() returned it.
        if (s.request.keepLibraryTitle && s.heldRecord) {
            if (!LocalBookStore::titleOverride(s.bookId))
                s.content.book.title = s.heldRecord->title;
            if (!LocalBookStore::authorOverride(s.bookId))
                s.content.book.author = s.heldRecord->author;
        }
    }
    // Saved only after the body is in place, so an import that fails while installing the body has
    // stored no new record.
    if (const Expected<void> saved = LocalBookStore::saveContent(s.content); !saved)
        co_return saved.error();
    s.report(0.55);
    // Pages are numbered from 1, so content with 3 pages stores 1, 2 and 3. Content without pages
    // leaves the stored list as it was.
    if (s.content.pages && !s.content.pages->isEmpty()) {
        QVariantList pages;
        for (qsizetype page = 1; page <= s.content.pages->size(); ++page)
            pages.append(qint64(page));
        LocalBookStore::state().defaults().setValue(LibraryKeys::ocrCompletedPages(s.bookId).name,
                                                    pages);
    }

    // An index needs the manifest and both files; otherwise the import finishes without one.
    // restoreIndex() reads the manifest without testing for it and relies on this condition.
    if (s.manifest && QFileInfo::exists(s.file(chunksFileName))
        && QFileInfo::exists(s.file(vectorsFileName))) {
        Expected<QByteArray> chunkBytes = co_await readFileData(s.file(chunksFileName));
        if (!chunkBytes)
            co_return chunkBytes.error();
        if (const Expected<void> same = ensureSameAccount(s.account); !same)
            co_return same.error();
        Expected<QByteArray> vectorBytes = co_await readFileData(s.file(vectorsFileName));
        if (!vectorBytes)
            co_return vectorBytes.error();
        co_return co_await restoreIndex(s, std::move(*chunkBytes), std::move(*vectorBytes));
    }
    co_return finish(s, false);
}

} // namespace

// Stricter than restoreIndex(), which drops vectors that do not fit: here a missing manifest or
// vectors entry, another book's id, an empty chunk list or a vector file of the wrong size is an
// error.
Expected<void> verifyDigestComplete(const QString &bookId,
                                    const std::optional<BundleManifest> &manifest,
                                    const QString &folder)
{
    if (!manifest || !manifest->bookId || *manifest->bookId != bookId || !manifest->vectors)
        return incompleteDigestError();
    const qint64 dim = manifest->vectors->dim;
    const QDir dir(folder);
    const std::optional<QByteArray> chunkBytes = readWhole(dir.filePath(chunksFileName));
    if (!chunkBytes || !QFileInfo(dir.filePath(vectorsFileName)).isFile())
        return incompleteDigestError();
    const std::optional<QList<BookChunk>> chunks
        = Json::fromBytes<QList<BookChunk>>(*chunkBytes).toOptional();
    if (!chunks || chunks->isEmpty())
        return incompleteDigestError();
    // Only the size is needed, so the vectors are not read into memory.
    const qint64 bytes = QFileInfo(dir.filePath(vectorsFileName)).size();
    qint64 expected = 0;
    // The file must hold exactly one row for each chunk: 10 chunks of dimension 8 need 80 floats,
    // or 320 bytes. A file of 318 bytes fails on the remainder, and one of 324 gives 81 floats and
    // fails the comparison. The product is tested for overflow because the dimension comes from
    // the package.
    if (bytes % 4 != 0 || dim < 0 || __builtin_mul_overflow(qint64(chunks->size()), dim, &expected)
        || bytes / 4 != expected)
        return incompleteDigestError();
    return {};
}

QCoro::Task<Expected<QString>> importOfflinePackage(OfflinePackageImport request)
{
    ImportState s;
    s.request = std::move(request);
    const std::optional<QString> signedIn = LocalBookStore::state().storage().currentUserId();
    s.account = s.request.expectedUserId ? s.request.expectedUserId : signedIn;
    // A package meant for a user who is not the one signed in ends as cancelled before anything is
    // unpacked. When the request names no user, the import runs for whoever is signed in, or for
    // nobody.
    if (s.account != signedIn)
        co_return UrlError::make(UrlError::cancelled);
    // The random name gives each import its own folder, so two running at once do not mix their
    // files.
    s.folder = QDir(AppPaths::tempWorkDir(AppPaths::TempWork::PackageImport))
                   .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    removeItemQuietly(s.folder);
    Expected<QString> outcome = co_await runImport(s);
    // After a finished import the folder is already gone; this call covers the failures, which
    // leave runImport() early.
    removeItemQuietly(s.folder);
    co_return outcome;
}

} // namespace BookBundleManager

} // namespace folivo
