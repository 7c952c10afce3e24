// A book of the library written out as one backup package: its bundle's
// files gathered in a private folder of the cache, then packed.

#include "library/store/BackupProgress.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookFiles.h"
#include "library/store/Bookmarks.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReplaceFileAtomically.h"
#include "library/store/SimplePacker.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/TitleCleaner.h"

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

// Turns the yes or no of the atomic write into an Expected, with the reason it gave as the error's
// message.
Expected<void> writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QString reason;
    if (!AtomicFile::write(QDir(folder).filePath(name), bytes, &reason))
        return Error(QStringLiteral("folivo.file"), int(QFileDevice::WriteError), reason);
    return {};
}

// ISO text in UTC, so the manifest's dates do not depend on the computer's time zone: 12:00 at
// +02:00 is written as 10:00 with a trailing Z.
QString dateText(const QDateTime &date) { return date.toUTC().toString(Qt::ISODate); }

// A book has a position only when its unitUid is stored as text; otherwise the package gets no
// progress file. A missing pct falls back to 0, and an invalid date is left out.
std::optional<BackupProgress> readBackupProgress(const QString &bookId)
{
    const Defaults &defaults = LocalBookStore::state().defaults();
    const QVariant unit
        = defaults.value(LocalBookStore::progressKey(bookId, QLatin1StringView("unitUid")));
    if (unit.typeId() != QMetaType::QString)
        return std::nullopt;
    BackupProgress progress;
    progress.unitUid = unit.toString();
    progress.pct
        = defaults.real(LocalBookStore::progressKey(bookId, QLatin1StringView("pct")), 0.0);
    const QDateTime updated
        = defaults.date(LocalBookStore::progressKey(bookId, QLatin1StringView("updatedAt")));
    if (updated.isValid())
        progress.updatedAt = updated;
    return progress;
}

// Everything but the bookmarks and progress, which come later; the folder is
// left for the caller to remove whatever happens here.
Expected<void> gatherLibraryFiles(const QString &bookId, const QString &folder)
{
    LocalBookStore::libraryDirectory();
    // The content record is the part a package cannot do without. A body file, cover or index that
    // does not exist is simply left out further down.
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content)
        return cannotLoadFileContentError();
    if (Expected<void> w
        = writeFile(folder, contentFileName, Json::toBytes(*content, QJsonDocument::Compact));
        !w)
        return w;

    const QString format = content->book.format.toLower();
    const QString ext = bodyFileExtension(format);
    const QString bodyFileName = QStringLiteral("book.") + ext;
    const Expected<QString> bookFile = localBookFilePath(bookId, format);
    if (!bookFile)
        return bookFile.error();
    if (QFileInfo(*bookFile).isFile()) {
        // A body that exists but cannot be copied ends the export, unlike the cover below, whose
        // copy result is ignored.
        if (Expected<void> copied
            = replaceFileAtomically(*bookFile, QDir(folder).filePath(bodyFileName), format);
            !copied)
            return copied;
    }

    if (const std::optional<QString> cover = LocalBookStore::coverPath(bookId))
        (void)QFile::copy(*cover, QDir(folder).filePath(coverFileName));

    // Chunks and vectors go in together or not at all, and only when the library's index is
    // current. The manifest's vectors entry below depends on the same variable, so the manifest
    // and the files agree.
    std::optional<LocalBookStore::ChunksAndVectors> index;
    if (LocalBookStore::hasCurrentVectorIndex(bookId))
        index = LocalBookStore::loadChunksAndVectors(bookId);
    if (index) {
        if (Expected<void> w = writeFile(folder, chunksFileName,
                                         Json::toBytes(index->chunks, QJsonDocument::Compact));
            !w)
            return w;
        // The vectors are bare little-endian 32-bit floats with no header, whatever the machine's
        // byte order. Three chunks of dimension 4 make 12 floats, or 48 bytes, and the import
        // divides by the number of chunks to find the rows again. The buffer can start
        // uninitialized because the conversion fills all of it.
        QByteArray vectors(qsizetype(index->vectors.size() * sizeof(float)), Qt::Uninitialized);
        qToLittleEndian<float>(index->vectors.data(), qsizetype(index->vectors.size()),
                               vectors.data());
        if (Expected<void> w = writeFile(folder, vectorsFileName, vectors); !w)
            return w;
    }

    Clock &clock = LocalBookStore::state().clock();
    BundleManifest manifest;
    manifest.formatVersion = BundleManifest::CurrentFormatVersion;
    manifest.bookId = bookId;
    // Missing pages and an empty page list count alike. The ocr entry is written in both cases;
    // only its flag differs.
    const bool pagesKnown = content->pages && !content->pages->isEmpty();
    manifest.ocr
        = BundleManifest::OcrInfo { pagesKnown, QStringLiteral("vision"), dateText(clock.now()) };
    if (index)
        manifest.vectors
            = BundleManifest::VectorInfo { LocalBookStore::resolveModelId(bookId), index->dimension,
                                           2, dateText(clock.now()) };
    manifest.title = content->book.title;
    // Format and body file name both come from the extension used for the copy above, so the
    // manifest names the body as it lies in the folder: "epub" goes with "book.epub".
    manifest.format = ext;
    manifest.author = TitleCleaner::cleanAuthor(content->book.author);
    manifest.fileName = content->book.fileName;
    manifest.bodyFileName = bodyFileName;
    return writeFile(folder, manifestFileName,
                     Json::toBytes(manifest.toJson(), QJsonDocument::Compact));
}

// The bookmarks and progress, then the package; the folder is removed here.
Expected<void> finishAndPack(const QString &bookId, const QString &folder,
                             const QList<BookmarkEntry> &bookmarks, const QString &destination)
{
    // The steps run inside a lambda so that each early return still passes through the removal of
    // the folder below.
    const auto outcome = [&]() -> Expected<void> {
        // No bookmarks means no file, and a package without that file leaves the library's
        // bookmarks alone when it is imported.
        if (!bookmarks.isEmpty()) {
            if (Expected<void> w = writeFile(folder, bookmarksFileName,
                                             Json::toBytes(bookmarks, QJsonDocument::Compact));
                !w)
                return w;
        }
        // The position is read only now, so the package carries it as it stands after the
        // gathering.
        if (const std::optional<BackupProgress> progress = readBackupProgress(bookId)) {
            if (Expected<void> w = writeFile(folder, progressFileName,
                                             Json::toBytes(*progress, QJsonDocument::Compact));
                !w)
                return w;
        }
        const QDir dir(folder);
        QList<SimplePacker::Entry> entries;
        const QString bodyPrefix = QStringLiteral("book.");
        QStringList names { contentFileName };
        // The body's name varies with the format, so it is found by pattern while the other names
        // are fixed. The list also sets the order in the package, with the content first.
        for (const QString &name : dir.entryList({ bodyPrefix + QLatin1Char('*') }, QDir::Files))
            names.append(name);
        names << coverFileName << chunksFileName << vectorsFileName << manifestFileName
              << bookmarksFileName << progressFileName;
        for (const QString &name : std::as_const(names)) {
            const QString path = dir.filePath(name);
            // Parts that were never written are skipped here, which lets one list of names serve
            // books with and without a cover, index, bookmarks or position.
            if (QFileInfo(path).isFile())
                entries.append({ name, path });
        }
        return SimplePacker::pack(entries, destination);
    }();
    // The entries are paths into this folder, so it may go only once the packer has returned.
    removeItemQuietly(folder);
    return outcome;
}

} // namespace

// Gathers the files on the thread pool, loads the bookmarks back in the coroutine, then packs on
// the pool again. The arguments are taken by value because they are needed after the first wait,
// when the caller's own strings may be gone.
QCoro::Task<Expected<void>> exportBackup(QString bookId, QString destinationPath)
{
    // The id names the temporary folder and the library's files; one that is
    // not a safe file name has no content file.
    if (!LocalBookStore::isValidBookId(bookId))
        co_return cannotLoadFileContentError();
    // The book's text, bookmarks and position gather where only this user
    // can look: a 0700 folder in the application's own cache, not the
    // shared temporary folder.
    const QFileDevice::Permissions ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString area = AppPaths::cacheDir() + QStringLiteral("/backup-export");
    // The random part keeps two exports of the same book from sharing a folder.
    const QString folder = area + QLatin1Char('/') + bookId + QStringLiteral(".folivo-bundle-temp-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The permissions are set on each export, so an area folder that already exists is narrowed
    // too. Unlike mkpath(), mkdir() fails on a folder that is already there, so a folder is not
    // reused.
    if (!QDir().mkpath(area) || !QFile::setPermissions(area, ownerOnly)
        || !QDir().mkdir(folder, ownerOnly))
        co_return Error(QStringLiteral("folivo.file"), int(QFileDevice::WriteError),
                        QStringLiteral("Cannot create %1").arg(folder));

    // The work refers to the coroutine's own variables, so it must be awaited before they go out
    // of scope; the same holds for the packing below.
    auto gather = [&bookId, &folder] {
        Expected<void> gathered = gatherLibraryFiles(bookId, folder);
        // After a failed gathering finishAndPack() is not reached, so the folder has to be removed
        // here.
        if (!gathered)
            removeItemQuietly(folder);
        return gathered;
    };
    const Expected<void> gathered = co_await QtConcurrent::run(std::move(gather));
    if (!gathered)
        co_return gathered;

    const QList<BookmarkEntry> bookmarks = Bookmarks::load(bookId);
    auto pack = [&bookId, &folder, &bookmarks, &destinationPath] {
        return finishAndPack(bookId, folder, bookmarks, destinationPath);
    };
    co_return co_await QtConcurrent::run(std::move(pack));
}

} // namespace BookBundleManager

} // namespace folivo
