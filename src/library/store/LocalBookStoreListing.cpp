// The library listing, worked out afresh from the library folder and the
// bundle folders at every call, and the reading-progress keys it attaches.

#include "library/store/BookBundleManager.h"
#include "library/store/BundleManifest.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReadingProgress.h"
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
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

QString progressKey(const QString &bookId, QLatin1StringView field)
{
    return state().storage().scopedDefaultsKey(ReadingProgressKeys::fieldName(bookId, field));
}

namespace {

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
// A MOBI, AZW or AZW3 book is read from its EPUB; the MOBI original is kept
// only on the device that imported it. Where it is missing the book is shown
// as the EPUB held here, with that file's size. Only the listed entry changes.
void labelByHeldFile(LibraryBook &book)
{
    book.heldFormat.reset();
    book.heldFileSize.reset();
    const QString format = book.format.value_or(QString()).toLower();
    if (format != QLatin1String("mobi") && format != QLatin1String("azw")
        && format != QLatin1String("azw3"))
        return;
    if (QFileInfo::exists(mobiPath(book.id)))
        return;
    const QFileInfo epub(epubPath(book.id));
    if (!epub.isFile())
        return;
    book.heldFormat = QStringLiteral("epub");
    book.heldFileSize = epub.size();
}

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

// The names of the library folder's content files (hidden ones too; links
// only when they lead to a file), as QDir::entryList(Files | Hidden) gives
// them, read straight from the folder: the type comes with each name, so no
// entry is looked up on its own.
QList<FolderName> contentFileNames(DIR *folder)
{
    QList<FolderName> names;
    const int fd = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        const char *raw = entry->d_name;
        // Only content files are wanted: most entries are side files
        // (metadata, manifests), and the name tells without a look-up.
        const QByteArrayView view(raw);
        if (!view.endsWith(".json") || view.endsWith(".meta.json")
            || view.endsWith(".manifest.json"))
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

// A book's content file in the library folder, and the stamps of it and of
// its metadata file.
struct StoredBookFiles
{
    const FolderName *content = nullptr;
    QString id;
    QByteArray metaName;
    std::optional<FileStamp> contentStamp;
    std::optional<FileStamp> metaStamp;
};

// Takes the stamps of every book's two files. A warm listing is these stat
// calls and little else, and each costs the system a name lookup; with
// thousands of books they are shared among a few threads (the listing runs
// off the GUI thread, and the calls do not depend on each other).
void stampAll(int folderFd, std::vector<StoredBookFiles> &files)
{
    auto stamp = [folderFd, &files](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            StoredBookFiles &book = files[i];
            book.contentStamp = FileStamp::at(folderFd, book.content->raw.constData());
            book.metaStamp = FileStamp::at(folderFd, book.metaName.constData());
        }
    };
    constexpr size_t booksPerThread = 500;
    // Much of each call is waiting in the system: even on two cores two
    // threads take a third off.
    const size_t threads = std::clamp<size_t>(files.size() / booksPerThread, 1,
                                              std::max(1, QThread::idealThreadCount()));
    if (threads == 1) {
        stamp(0, files.size());
        return;
    }
    const size_t share = (files.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(stamp, t * share, std::min(files.size(), (t + 1) * share));
    stamp(0, std::min(files.size(), share));
    for (std::thread &helper : helpers)
        helper.join();
}

// Works on the folder's names, not file-info objects: most entries are side
// files (metadata, manifests) that need no attributes read. Stamps are taken
// in the open folder.
void listStoredBooks(const QDir &folder, int folderFd, const QList<FolderName> &names,
                     const QSet<QString> &trashed, QList<LibraryBook> &books, QSet<QString> &listed)
{
    std::vector<StoredBookFiles> files;
    // A book has a content file and a metadata file at least.
    files.reserve(names.size() / 2);
    for (const FolderName &entry : names) {
        // Each book's metadata and manifest lie beside its content file.
        QString id = entry.name.chopped(5);
        if (!isValidBookId(id))
            continue;
        // The metadata file's name is the content file's with another ending.
        files.push_back({ &entry, std::move(id),
                          entry.raw.chopped(5) + QByteArrayLiteral(".meta.json"), std::nullopt,
                          std::nullopt });
    }
    stampAll(folderFd, files);

    // The books nothing changed under since the last listing are copied.
    // The defaults' count is read before any progress is: a change made
    // while this listing runs makes the next one read again.
    StoreState &store = state();
    const Defaults *defaults = &store.defaults();
    const quint64 generation = defaults->generation();
    const QString scope = store.storage().scopedDefaultsKey(QString());
    std::vector<const LibraryBook *> reused(files.size(), nullptr);
    QHash<QString, StoreState::ListedBook> listedBefore;
    {
        QMutexLocker lock(&store.listingLock);
        listedBefore = store.listingCache;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const StoredBookFiles &file = files[i];
        const auto before = listedBefore.constFind(file.id);
        if (before != listedBefore.constEnd() && file.contentStamp && file.metaStamp
            && before->content == *file.contentStamp && before->meta == *file.metaStamp
            && before->defaults == defaults && before->generation == generation
            && before->scope == scope)
            reused[i] = &before->book;
    }

    // The hash links are filled in on the way, with the same stamp of each
    // content file.
    const QList<std::optional<FileStamp>> folders = originalFolderStamps();
    QList<std::pair<QString, StoreState::ListedBook>> made;
    books.reserve(books.size() + qsizetype(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        const StoredBookFiles &file = files[i];
        const QString &id = file.id;
        backfillHash(id, file.contentStamp, folders);
        if (trashed.contains(id))
            continue;
        if (reused[i]) {
            listed.insert(id);
            books.append(*reused[i]);
            labelByHeldFile(books.last());
            continue;
        }
        const QString path = folder.filePath(file.content->name);
        const std::optional<BookMeta> meta
            = loadOrRebuildMeta(id, path, file.contentStamp, file.metaStamp);
        if (!meta)
            continue;
        std::optional<qint64> size = meta->fileSize;
        // The original's size is not among the stamps: such a book is not kept.
        const bool sizedFromOriginal = !size && meta->format == QLatin1String("pdf");
        if (sizedFromOriginal)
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
        book.importedAt = meta->importedAt ? meta->importedAt : modificationDate(file.contentStamp);
        if (!sizedFromOriginal && file.contentStamp && file.metaStamp)
            made.append(
                { id, { *file.contentStamp, *file.metaStamp, defaults, generation, scope, book } });
        labelByHeldFile(book);
        books.append(std::move(book));
    }
    if (!made.isEmpty()) {
        QMutexLocker lock(&store.listingLock);
        for (auto &[id, entry] : made)
            store.listingCache.insert(id, std::move(entry));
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
    const QList<FolderName> names = contentFileNames(opened);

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

// These jobs read through the installed state: each holds a pass of its gate,
// so the state waits for a job under way before it goes (a window closed, the
// program quitting), and a job that starts after it went reads nothing.
QCoro::Task<QList<LibraryBook>> listLibraryBooksAsync()
{
    std::shared_ptr<WorkGate> gate = state().workGate();
    return awaitResult(QtConcurrent::run([gate] {
        const std::optional<WorkGate::Pass> pass = gate->enter();
        return pass ? listLibraryBooks() : QList<LibraryBook>();
    }));
}

QCoro::Task<QHash<QString, QString>> coverPathsAsync(const QStringList &bookIds)
{
    std::shared_ptr<WorkGate> gate = state().workGate();
    return awaitResult(QtConcurrent::run([gate, ids = bookIds] {
        QHash<QString, QString> covers;
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return covers;
        for (const QString &id : ids) {
            // A state going waits for this pass: it need not wait for the
            // thousands of books of a shelf no one will see.
            if (gate->isClosed())
                break;
            if (const std::optional<QString> cover = coverPath(id))
                covers.insert(id, *cover);
        }
        return covers;
    }));
}

std::optional<BookProgress> readProgress(const QString &bookId)
{
    const Defaults &defaults = state().defaults();
    // This computer's place where it has one (a jump not read on from is
    // not the account's position, but it is where the book reopens).
    const QVariant here = defaults.value(progressKey(bookId, QLatin1StringView("here.unitUid")));
    const bool placeHere = here.typeId() == QMetaType::QString;
    const QVariant unit
        = placeHere ? here : defaults.value(progressKey(bookId, QLatin1StringView("unitUid")));
    if (unit.typeId() != QMetaType::QString)
        return std::nullopt;
    BookProgress progress;
    progress.lastUnitUid = unit.toString();
    progress.pct = std::clamp(
        defaults.real(progressKey(bookId, QLatin1StringView(placeHere ? "here.pct" : "pct")), 0.0),
        0.0, 1.0);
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
