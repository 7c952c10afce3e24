/*
 * Copies a book's library files and its threads file into a trash folder and back, comparing each
 * copy with its source. copyIntoTrash starts from an empty folder, completeCopy fills the gaps of
 * a move that was cut short, and hasCompleteLocalCopy judges from the folder alone whether it
 * holds a whole book. copyBack and restoreThreads go the other way, and the remove functions clear
 * what is left. Nothing here keeps state of its own: paths come in as arguments and failures go
 * out as Expected values. The legacy ownership questions at the end are handed to LegacyOwnership.
 */
#include "library/trash/TrashFiles.h"

#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/Sha256.h"
#include "service/BookContentResponse.h"
#include "sync/journal/LegacyOwnership.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace folivo {

namespace TrashFiles {

namespace {

// A free function has no QObject::tr, so the translation context is spelled out; it must be the
// one the texts are extracted under, or they stay untranslated.
QString tr(const char *text) { return QCoreApplication::translate("folivo::TrashFiles", text); }

// `what` holds a %1 for the bare file name, so `path` adds no folders to the text. The reason is
// appended only after arg has run, so a "%1" inside it is not taken for the placeholder. Writing
// /t/a.json with the reason "disk full" reads "Cannot write a.json. (disk full)".
Error fileError(const QString &what, const QString &path, const QString &reason)
{
    return Error(QStringLiteral("folivo.trash.file"), 1,
                 what.arg(QFileInfo(path).fileName()) + QStringLiteral(" (") + reason
                     + QLatin1Char(')'));
}

// An existing destination is replaced, so a caller that wants to keep one has to look first, as
// copyBack does. The file passes through memory whole, and a second time for the comparison.
Expected<void> copyFile(const QString &source, const QString &destination)
{
    // The relative path may lead through subfolders the destination lacks; mkpath also succeeds
    // when they are already there.
    if (!QDir().mkpath(QFileInfo(destination).path()))
        return fileError(tr("Cannot create the folder for %1."), destination, QString());
    const Expected<QByteArray> bytes = readAll(source);
    if (!bytes)
        return bytes.error();
    if (const Expected<void> written = writeAtomically(destination, *bytes); !written)
        return written;
    // Read back: the original may be deleted on the strength of this copy.
    const Expected<QByteArray> copied = readAll(destination);
    if (!copied || *copied != *bytes)
        return fileError(tr("The copy of %1 does not match the book's file."), source,
                         QFileInfo(destination).fileName());
    return {};
}

// Lower case, because hasCompleteLocalCopy lowers a file's suffix before looking it up: "Book.PDF"
// is found as "pdf".
const QStringList bookFileExtensions
    = { QStringLiteral("pdf"), QStringLiteral("epub"), QStringLiteral("txt"),
        QStringLiteral("md"),  QStringLiteral("mobi"), QStringLiteral("azw3"),
        QStringLiteral("azw"), QStringLiteral("docx") };

} // namespace

Error invalidId(const QString &bookId)
{
    return Error(QStringLiteral("folivo.trash"), 5,
                 tr("“%1” is not a book of this library.").arg(bookId));
}

QString isoSeconds(const QDateTime &date)
{
    // The Z is a quoted literal and not computed from the time zone, so the conversion to UTC has
    // to come first. 14:30:05.700 at UTC+2 ends in "T12:30:05Z"; the milliseconds are cut, not
    // rounded.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

Expected<void> writeAtomically(const QString &path, const QByteArray &bytes)
{
    // Unbuffered, through AtomicFile: a buffered save file takes a failed last
    // flush (a full disk) for success and puts a cut file in place.
    QString reason;
    if (!AtomicFile::write(path, bytes, &reason))
        return fileError(tr("Cannot write %1."), path, reason);
    return {};
}

Expected<void> verifyCopy(const QString &source, const QString &copy)
{
    const QFileInfo original(source);
    const QFileInfo copied(copy);
    const std::optional<QString> sourceDigest = Sha256::fileHex(source);
    // A missing copy or a different size fails before the copy is hashed. An unreadable source has
    // no digest and fails by its own test; without it, two missing digests would compare as equal.
    if (!copied.isFile() || copied.size() != original.size() || !sourceDigest
        || Sha256::fileHex(copy) != sourceDigest)
        return fileError(tr("The copy of %1 does not match the book's file."), source,
                         QFileInfo(copy).fileName());
    return {};
}

Expected<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(tr("Cannot read %1."), path, file.errorString());
    return file.readAll();
}

QStringList regularFilesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and system files have to be asked for, or they would be left behind. Linked folders
    // are not entered, so the walk cannot leave `folder`. A folder that does not exist gives an
    // empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isFile() && !it.fileInfo().isSymLink())
            files.append(it.filePath());
    }
    return files;
}

QStringList libraryFilesForBook(const QString &libraryDirectory, const QString &bookId)
{
    // The empty list looks the same as a book without files, so copyIntoTrash and completeCopy
    // test the id themselves first and report invalidId.
    if (!LocalBookStore::isValidBookId(bookId))
        return {};
    // The separator belongs to the prefix: for the id "b1", "b1.pdf" and "b1_x.json" match, while
    // "b12.pdf" does not.
    const QString dot = bookId + QLatin1Char('.');
    const QString underscore = bookId + QLatin1Char('_');
    QStringList files;
    for (const QString &file : regularFilesBelow(libraryDirectory)) {
        const QString name = QFileInfo(file).fileName();
        if (name.startsWith(dot) || name.startsWith(underscore))
            files.append(file);
    }
    return files;
}

QString relativePath(const QString &file, const QString &base)
{
    // canonicalFilePath is empty for a path that does not exist; such a path is only cleaned. Both
    // sides go through this, since a link in just one of them would make the prefixes differ.
    const auto resolved = [](const QString &path) {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    const QString filePath = resolved(file);
    // The slash keeps "/data/lib" from matching "/data/library/x.pdf" and is cut off with the
    // prefix: "/data/lib/a/x.pdf" gives "a/x.pdf".
    const QString basePath = resolved(base) + QLatin1Char('/');
    if (filePath.startsWith(basePath))
        return filePath.mid(basePath.size());
    return QFileInfo(file).fileName();
}

QString threadsFileName(const QString &bookId)
{
    QString name = bookId;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".json");
}

Expected<void> copyIntoTrash(const QString &trashDirectory, const QString &libraryDirectory,
                             const QString &threadsDirectory, const QString &bookId)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return invalidId(bookId);
    const QString folder = trashDirectory + QLatin1Char('/') + bookId;
    // Leftovers of an earlier attempt must go, because copyBack later returns everything below
    // "files". From here on the previous trash copy is lost even if a copy below fails, so this
    // must not run when that folder holds the only copy.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return fileError(tr("Cannot create the folder for %1."), folder, QString());
    for (const QString &file : libraryFilesForBook(libraryDirectory, bookId)) {
        const QString destination
            = folder + QStringLiteral("/files/") + relativePath(file, libraryDirectory);
        if (const Expected<void> copied = copyFile(file, destination); !copied)
            return copied;
    }
    const QString threads = threadsDirectory + QLatin1Char('/') + threadsFileName(bookId);
    if (QFileInfo(threads).isFile()) {
        if (const Expected<void> copied
            = copyFile(threads, folder + QStringLiteral("/threads.json"));
            !copied)
            return copied;
    }
    return {};
}

// Keeps the folder, unlike copyIntoTrash: some originals may already be gone, and then the trash
// copy is the only one. It walks the files still in the library, so trash copies without an
// original are neither checked nor touched.
Expected<void> completeCopy(const QString &trashDirectory, const QString &libraryDirectory,
                            const QString &threadsDirectory, const QString &bookId)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return invalidId(bookId);
    const QString folder = trashDirectory + QLatin1Char('/') + bookId;
    // verifyCopy's error is dropped, since a missing or differing copy is the very case copyFile
    // handles. Copies that match are not written again.
    const auto complete = [](const QString &source, const QString &copy) -> Expected<void> {
        if (verifyCopy(source, copy))
            return {};
        return copyFile(source, copy);
    };
    for (const QString &file : libraryFilesForBook(libraryDirectory, bookId)) {
        if (const Expected<void> copied = complete(
                file, folder + QStringLiteral("/files/") + relativePath(file, libraryDirectory));
            !copied)
            return copied;
    }
    const QString threads = threadsDirectory + QLatin1Char('/') + threadsFileName(bookId);
    if (QFileInfo(threads).isFile())
        return complete(threads, folder + QStringLiteral("/threads.json"));
    return {};
}

Expected<void> copyBack(const QString &bookTrashDirectory, const QString &libraryDirectory,
                        CopyMode mode)
{
    const QString files = bookTrashDirectory + QStringLiteral("/files");
    // The first failure ends the loop, and files already put back stay in the library.
    for (const QString &file : regularFilesBelow(files)) {
        const QString destination = libraryDirectory + QLatin1Char('/') + relativePath(file, files);
        // Only the file's presence counts, not its content: a library file that differs from the
        // trash copy also stays.
        if (mode == CopyMode::KeepExisting && QFileInfo::exists(destination))
            continue;
        if (const Expected<void> copied = copyFile(file, destination); !copied)
            return copied;
    }
    return {};
}

// There is no CopyMode here: an existing threads file is replaced. Without a "threads.json" in the
// trash it stays as it is, and that counts as success.
Expected<void> restoreThreads(const QString &bookTrashDirectory, const QString &threadsDirectory,
                              const QString &bookId)
{
    const QString source = bookTrashDirectory + QStringLiteral("/threads.json");
    if (!QFileInfo::exists(source))
        return {};
    return copyFile(source, threadsDirectory + QLatin1Char('/') + threadsFileName(bookId));
}

bool hasCompleteLocalCopy(const QString &bookTrashDirectory, const QString &bookId)
{
    const QStringList files = regularFilesBelow(bookTrashDirectory + QStringLiteral("/files"));
    std::optional<BookContentResponse> content;
    for (const QString &file : files) {
        // The name is compared without its folder, so the record may lie at any depth. The first
        // match decides: if it cannot be read or parsed, `content` stays empty and the copy counts
        // as incomplete.
        if (QFileInfo(file).fileName() != bookId + QStringLiteral(".json"))
            continue;
        if (const Expected<QByteArray> bytes = readAll(file))
            content = Json::fromBytes<BookContentResponse>(*bytes).toOptional();
        break;
    }
    if (!content)
        return false;
    // Only a PDF passes without units or pages; an EPUB record with neither fails even when its
    // .epub lies beside it.
    const bool hasText = content->book.format.toLower() == QLatin1String("pdf")
        || !content->units.isEmpty() || (content->pages && !content->pages->isEmpty());
    if (!hasText)
        return false;
    for (const QString &file : files) {
        if (bookFileExtensions.contains(QFileInfo(file).suffix().toLower()))
            return true;
    }
    return false;
}

void removeBookFolder(const QString &trashDirectory, const QString &bookId)
{
    // The check comes before a recursive removal: an empty id would name the trash folder itself,
    // and ".." its parent.
    if (LocalBookStore::isValidBookId(bookId))
        QDir(trashDirectory + QLatin1Char('/') + bookId).removeRecursively();
}

void removeLegacyFiles(const QString &bundlesRoot, const QString &bookId, LegacyFiles which)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return;
    const QDir root(bundlesRoot);
    // The three tests sort the cases: SideFile reaches only the last, Bundle only the first, and
    // Everything all three. Failed removals are not reported.
    if (which != LegacyFiles::SideFile)
        QDir(root.filePath(bookId + QStringLiteral(".folivo-bundle"))).removeRecursively();
    if (which == LegacyFiles::Everything) {
        QFile::remove(
            root.filePath(QStringLiteral("bookmarks_") + bookId + QStringLiteral(".json")));
        QFile::remove(root.filePath(QStringLiteral("threads_") + bookId + QStringLiteral(".json")));
    }
    if (which != LegacyFiles::Bundle)
        QFile::remove(root.filePath(bookId + QStringLiteral(".trash.json")));
}

bool ownsLegacyItem(const AccountSyncStorage &storage, const QString &bookId)
{
    return LegacyOwnership::ownsLegacyItem(storage, bookId);
}

bool scopeOwnsLegacyItem(const AccountSyncStorage &storage, const QString &bookId, bool activated,
                         const std::optional<QString> &user)
{
    return LegacyOwnership::ownsLegacyItemInScope(storage, bookId, activated, user);
}

bool accountOwnsLegacyBook(const AccountSyncStorage &storage, const QString &bookId,
                           const QString &userId)
{
    return LegacyOwnership::ownsLegacyItemForUser(storage, bookId, userId);
}

Expected<void> forgetLegacyBooks(const AccountSyncStorage &storage, const QString &bookId,
                                 const QString &userId)
{
    // Folders removed there are made again when next needed.
    return LegacyOwnership::forgetLegacyBooks(storage, bookId, userId,
                                              [] { LocalBookStore::clearDirectoryCache(); });
}

// The callback is passed on and not called here, so the directory cache is cleared only when
// LegacyOwnership runs it.
Expected<void> forgetLegacyBooksOf(const AccountSyncStorage &storage, const QString &bookId,
                                   const QString &userId, bool activated)
{
    return LegacyOwnership::forgetLegacyBooksOf(storage, bookId, userId, activated,
                                                [] { LocalBookStore::clearDirectoryCache(); });
}

} // namespace TrashFiles

} // namespace folivo
