// The library listing, worked out afresh from the library folder and the
// bundle folders at every call, and the reading-progress keys it attaches.

#include "library/store/BookBundleManager.h"
#include "library/store/BundleManifest.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/TitleCleaner.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

namespace {

QString progressKey(const QString &bookId, QLatin1StringView field)
{
    return state().storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + bookId
                                               + QLatin1Char('.') + field);
}

std::optional<QDateTime> modificationDate(const QFileInfo &info)
{
    const QDateTime date = info.lastModified();
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QString fetchingBookInfo()
{
    return QCoreApplication::translate("LocalBookStore", "Fetching book info…");
}

std::optional<qint64> pdfFileSize(const QString &bookId)
{
    const QFileInfo info(pdfPath(bookId));
    if (info.filePath().isEmpty() || !info.isFile())
        return std::nullopt;
    return info.size();
}

// A file's modification date from its stamp, as QFileInfo gives it.
std::optional<QDateTime> modificationDate(const std::optional<FileStamp> &stamp)
{
    if (!stamp || !stamp->modified)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*stamp->modified / 1000000, Qt::UTC);
}

// A file name of the library folder, as read from it and as text.
struct FolderName
{
    QByteArray raw;
    QString name;
};

// The names of the library folder's files (hidden ones too; links only when
// they lead to a file), as QDir::entryList(Files | Hidden) gives them, read
// straight from the folder: the type comes with each name, so no entry is
// looked up on its own.
QList<FolderName> fileNames(DIR *folder)
{
    QList<FolderName> names;
    const int fd = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        const char *raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            struct stat st;
            if (::fstatat(fd, raw, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        const QByteArray bytes(raw);
        names.append({ bytes, QFile::decodeName(bytes) });
    }
    return names;
}

// Works on the folder's names, not file-info objects: most entries are side
// files (metadata, manifests) that need no attributes read. Stamps are taken
// in the open folder.
void listStoredBooks(const QDir &folder, int folderFd, const QList<FolderName> &names,
                     const QSet<QString> &trashed, QList<LibraryBook> &books, QSet<QString> &listed)
{
    // The hash links are filled in on the way, with the same stamp of each
    // content file: a warm listing costs two stat calls a book.
    const QList<std::optional<FileStamp>> folders = originalFolderStamps();
    // A book has a content file and a metadata file at least.
    books.reserve(books.size() + names.size() / 2);
    for (const FolderName &entry : names) {
        const QString &name = entry.name;
        // Each book's metadata and manifest lie beside its content file.
        if (!name.endsWith(QLatin1String(".json")) || name.endsWith(QLatin1String(".meta.json"))
            || name.endsWith(QLatin1String(".manifest.json")))
            continue;
        const QString id = name.chopped(5);
        if (!isValidBookId(id))
            continue;
        const QString path = folder.filePath(name);
        const std::optional<FileStamp> stamp = FileStamp::at(folderFd, entry.raw.constData());
        backfillHash(id, stamp, folders);
        if (trashed.contains(id))
            continue;
        // The metadata file's name is the content file's with another ending.
        const QByteArray metaName = entry.raw.chopped(5) + QByteArrayLiteral(".meta.json");
        const std::optional<BookMeta> meta
            = loadOrRebuildMeta(id, path, stamp, FileStamp::at(folderFd, metaName.constData()));
        if (!meta)
            continue;
        std::optional<qint64> size = meta->fileSize;
        if (!size && meta->format == QLatin1String("pdf"))
            size = pdfFileSize(id);
        listed.insert(id);

        LibraryBook book;
        book.id = id;
        book.title = meta->title;
        book.author = meta->author;
        book.tone = meta->tone;
        book.source = BookSource::User;
        book.progress = readProgress(id);
        book.format = meta->format;
        book.fileName = meta->fileName ? meta->fileName : std::optional<QString>(meta->title);
        book.fileSize = size;
        book.importedAt = meta->importedAt ? meta->importedAt : modificationDate(stamp);
        books.append(std::move(book));
    }
}

void listBundleOnlyBooks(const QString &library, const QSet<QString> &listed,
                         const QSet<QString> &tombstoned, const QSet<QString> &trashed,
                         QList<LibraryBook> &books)
{
    // While account storage is active bundles are not used: the folder named
    // here is one nothing creates.
    const AccountSyncStorage &storage = state().storage();
    const QString root = storage.isStorageActivated()
        ? library + QStringLiteral("/.disabled-icloud")
        : storage.bundlesRootPath();
    const QDir rootDir(root);
    if (!rootDir.exists())
        return;
    const QFileInfoList entries = rootDir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() != BookBundleManager::bundleExtension)
            continue;
        const QString id = entry.completeBaseName();
        if (!isValidBookId(id) || listed.contains(id) || tombstoned.contains(id)
            || trashed.contains(id))
            continue;
        const std::optional<BundleManifest> manifest = readManifest(id);
        const std::optional<QString> title = manifest ? manifest->title : std::nullopt;

        LibraryBook book;
        book.id = id;
        book.title = title.value_or(fetchingBookInfo());
        book.author = TitleCleaner::cleanAuthor(manifest ? manifest->author : std::nullopt);
        book.source = BookSource::User;
        const QString format = manifest && manifest->format ? *manifest->format : QString();
        book.format = format;
        book.importedAt = modificationDate(entry).value_or(state().clock().now().toUTC());
        if (manifest && manifest->fileName)
            book.fileName = manifest->fileName;
        else
            book.fileName = format.isEmpty() ? book.title : book.title + QLatin1Char('.') + format;
        books.append(std::move(book));
    }
}

// The future is handed in by value: the work is set up in plain functions, so
// no coroutine frame holds the worker's captures.
template <typename T> QCoro::Task<T> awaitResult(QFuture<T> future) { co_return co_await future; }

} // namespace

QList<LibraryBook> listLibraryBooks()
{
    const QString library = libraryDirectory();
    const QDir folder(library);
    if (!folder.exists() || !QFileInfo(library).isReadable())
        return {};
    DIR *const opened = ::opendir(QFile::encodeName(library).constData());
    if (!opened)
        return {};
    const std::unique_ptr<DIR, int (*)(DIR *)> open(opened, ::closedir);
    const QList<FolderName> names = fileNames(opened);

    QList<LibraryBook> books;
    QSet<QString> listed;
    // Recently Deleted and the tombstones are read once for the whole listing.
    const DeletedBooks *deleted = state().deletedBooks();
    const QSet<QString> trashed = deleted ? deleted->recentlyDeletedIds() : QSet<QString>();
    listStoredBooks(folder, ::dirfd(opened), names, trashed, books, listed);
    const QSet<QString> tombstoned = deleted ? deleted->tombstonedIds() : QSet<QString>();
    listBundleOnlyBooks(library, listed, tombstoned, trashed, books);

    books.removeIf([&tombstoned](const LibraryBook &book) { return tombstoned.contains(book.id); });
    std::stable_sort(books.begin(), books.end(), [](const LibraryBook &a, const LibraryBook &b) {
        // An unknown date counts as the distant past.
        if (!b.importedAt)
            return bool(a.importedAt);
        if (!a.importedAt)
            return false;
        return *a.importedAt > *b.importedAt;
    });
    return books;
}

QCoro::Task<QList<LibraryBook>> listLibraryBooksAsync()
{
    return awaitResult(QtConcurrent::run([] { return listLibraryBooks(); }));
}

QCoro::Task<QHash<QString, QString>> coverPathsAsync(const QStringList &bookIds)
{
    return awaitResult(QtConcurrent::run([ids = bookIds] {
        QHash<QString, QString> covers;
        for (const QString &id : ids) {
            if (const std::optional<QString> cover = coverPath(id))
                covers.insert(id, *cover);
        }
        return covers;
    }));
}

std::optional<BookProgress> readProgress(const QString &bookId)
{
    const Defaults &defaults = state().defaults();
    const QVariant unit = defaults.value(progressKey(bookId, QLatin1StringView("unitUid")));
    if (unit.typeId() != QMetaType::QString)
        return std::nullopt;
    BookProgress progress;
    progress.lastUnitUid = unit.toString();
    progress.pct = defaults.real(progressKey(bookId, QLatin1StringView("pct")), 0.0);
    const QDateTime updated = defaults.date(progressKey(bookId, QLatin1StringView("updatedAt")));
    if (updated.isValid())
        progress.updatedAt = updated.toUTC().toString(Qt::ISODate);
    return progress;
}

std::optional<QDateTime> progressUpdatedAt(const QString &bookId)
{
    const QDateTime updated
        = state().defaults().date(progressKey(bookId, QLatin1StringView("updatedAt")));
    if (!updated.isValid())
        return std::nullopt;
    return updated;
}

void markFinished(const QString &bookId)
{
    Defaults &defaults = state().defaults();
    defaults.setValue(progressKey(bookId, QLatin1StringView("pct")), 1.0);
    defaults.setValue(progressKey(bookId, QLatin1StringView("updatedAt")),
                      state().clock().now().toUTC());
    const QString unitKey = progressKey(bookId, QLatin1StringView("unitUid"));
    if (defaults.value(unitKey).typeId() != QMetaType::QString)
        defaults.setValue(unitKey, QString(QLatin1String("")));
}

} // namespace LocalBookStore

} // namespace folivo
