/*
 * Building blocks for importing and exporting one book's bundle: error values, file operations,
 * rebuilding a book's record from several sources, re-keying ids, and the rules for conflicts
 * between package and local data. Failures come back as Error or Expected values, so a caller has
 * to test each result before going on. Two steps depend on order: rebaseContentIds yields the set
 * of replaced ids that rebaseChunkIds needs, and normalizeBodyFile may rename the body on disk,
 * after which only the content it returns matches the folder. The account and the user's overrides
 * are read from LocalBookStore.
 */
#include "library/store/BookBundleManager.h"

#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"
#include "platform/TitleCleaner.h"
#include "service/BookContentResponse.h"

#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlError.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace folivo {

namespace BookBundleManager {

Error cannotLoadFileContentError()
{
    return Error(errorDomain, -1,
                 QCoreApplication::translate("BookBundleManager", "Cannot load file content"));
}

// "AZW3" gives "epub" and "PDF" gives "pdf". A format not known here passes through in lower case,
// and an empty one stays empty.
QString bodyFileExtension(const QString &format)
{
    const QString f = format.toLower();
    if (f == QLatin1String("mobi") || f == QLatin1String("azw") || f == QLatin1String("azw3"))
        return QStringLiteral("epub");
    return f;
}

void removeItemQuietly(const QString &path)
{
    // QDir takes an empty path as the current directory, so an empty argument must not get as far
    // as the recursive removal.
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // isDir() follows links, so a link to a folder needs the second test: it goes to
    // QFile::remove, which deletes the link and leaves the target's contents alone.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

QString defaultBundlesRoot()
{
    QString documents;
    const QString home = AppPaths::homeOverride();
    if (!home.isEmpty())
        documents = QDir(home).filePath(QStringLiteral("Documents"));
    else
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation() returns an empty string when the system can't name a location; without
    // this fallback the root would become relative to the working directory.
    if (documents.isEmpty())
        documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QDir(documents).filePath(QStringLiteral("FolivoSync"));
}

BookContentResponse makeBook(const BookContentResponse &incoming,
                             const std::optional<BookContentResponse> &current,
                             const BundleManifest &manifest)
{
    BookContentResponse rebuilt = incoming;
    Book &book = rebuilt.book;
    const Book *held = current ? &current->book : nullptr;
    // The first source that has a value ends the chain. When none has one, the incoming title
    // stays, because the record started as a copy of it.
    if (const std::optional<QString> title = LocalBookStore::titleOverride(incoming.book.id))
        book.title = *title;
    else if (manifest.title)
        book.title = *manifest.title;
    else if (held)
        book.title = held->title;
    // The user's own author is taken exactly as written; an author from any other source passes
    // through cleanAuthor() first.
    if (const std::optional<QString> author = LocalBookStore::authorOverride(incoming.book.id))
        book.author = *author;
    else if (manifest.author)
        book.author = TitleCleaner::cleanAuthor(*manifest.author);
    else
        book.author = TitleCleaner::cleanAuthor(held ? held->author : incoming.book.author);
    if (manifest.format)
        book.format = *manifest.format;
    // Tested after the manifest's format is applied, so the render mode and scanned flag follow
    // the final format. A book that isn't a PDF gets an explicit false for scanned, whatever the
    // incoming record said.
    const bool pdf = book.format == QLatin1String("pdf");
    book.renderMode = pdf ? RenderMode::Pdf : RenderMode::Reflow;
    book.isScanned = pdf ? incoming.book.isScanned : std::optional<bool>(false);
    if (manifest.fileName)
        book.fileName = manifest.fileName;
    if (held && held->importedAt)
        book.importedAt = held->importedAt;
    return rebuilt;
}

Error contentMissingError()
{
    return Error(errorDomain, -4,
                 QCoreApplication::translate("BookBundleManager",
                                             "content.json missing in offline package"));
}

Error identityMismatchError(const QString &expected, const QString &found)
{
    return Error(errorDomain, -5,
                 QCoreApplication::translate("BookBundleManager",
                                             "Book identity mismatch: expected %1, found %2")
                     .arg(expected, found));
}

Error incompleteDigestError()
{
    return Error(errorDomain, -7,
                 QCoreApplication::translate(
                     "BookBundleManager",
                     "Cloud processing returned an incomplete digest. Please try again."));
}

const QStringList &bodyFileNames()
{
    static const QStringList names { QStringLiteral("book.pdf"), QStringLiteral("book.epub"),
                                     QStringLiteral("book.docx"), QStringLiteral("book.txt"),
                                     QStringLiteral("book.md") };
    return names;
}

bool isBundleFormat(const QString &format)
{
    static const QStringList formats { QStringLiteral("pdf"),  QStringLiteral("epub"),
                                       QStringLiteral("docx"), QStringLiteral("txt"),
                                       QStringLiteral("md"),   QStringLiteral("mobi"),
                                       QStringLiteral("azw"),  QStringLiteral("azw3") };
    return formats.contains(format.toLower());
}

QCoro::Task<Expected<QByteArray>> readFileData(QString path)
{
    // The reference stays valid on the pool thread because the path is a by-value parameter, kept
    // in the coroutine's frame while it waits for the job.
    auto job = [&path]() -> Expected<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("folivo.file"), int(file.error()),
                         QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        QByteArray bytes = file.readAll();
        // readAll() returns whatever it got before a failure, so only this check keeps a truncated
        // file from passing as a whole one.
        if (file.error() != QFileDevice::NoError)
            return Error(QStringLiteral("folivo.file"), int(file.error()),
                         QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return bytes;
    };
    co_return co_await QtConcurrent::run(std::move(job));
}

void sortBookmarksNewestFirst(QList<BookmarkEntry> &bookmarks)
{
    // The comparison has to stay strict: with >= two equal times would each sort before the other,
    // which std::stable_sort doesn't allow.
    std::stable_sort(
        bookmarks.begin(), bookmarks.end(),
        [](const BookmarkEntry &a, const BookmarkEntry &b) { return a.createdAt > b.createdAt; });
}

bool sameFileBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)
        || first.size() != second.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!first.atEnd()) {
        const QByteArray x = first.read(chunk);
        // An empty read before the end means the read failed or the file shrank; returning here
        // also keeps the loop from spinning. Two empty files never enter the loop and count as
        // equal.
        if (x.isEmpty() || x != second.read(chunk))
            return false;
    }
    return true;
}

Expected<void> ensureSameAccount(const std::optional<QString> &userId)
{
    // Two empty optionals are equal, so staying signed out passes, while signing in, signing out
    // or switching user in between fails.
    if (LocalBookStore::state().storage().currentUserId() != userId)
        return UrlError::make(UrlError::cancelled);
    return {};
}

Expected<BookContentResponse> normalizeBodyFile(const BookContentResponse &content,
                                                const QString &folder)
{
    const QDir dir(folder);
    const QString epub = dir.filePath(QStringLiteral("book.epub"));
    if (!QFileInfo::exists(epub))
        return content;
    QFile file(epub);
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("folivo.file"), int(file.error()),
                     QStringLiteral("Cannot read %1: %2").arg(epub, file.errorString()));
    // A file shorter than five bytes gives a shorter head, which can't match and leaves the
    // content unchanged.
    const QByteArray head = file.read(5);
    if (file.error() != QFileDevice::NoError)
        return Error(QStringLiteral("folivo.file"), int(file.error()),
                     QStringLiteral("Cannot read %1: %2").arg(epub, file.errorString()));
    // Closed before the file is renamed or removed below, since some platforms refuse both on an
    // open file.
    file.close();
    if (head != QByteArrayLiteral("%PDF-"))
        return content;
    // Checked before anything on disk changes, so a body that fails validation stays where it was
    // and the validator's error is passed on.
    if (const Expected<void> valid = validateBookFile(epub, QStringLiteral("pdf")); !valid)
        return valid.error();
    const QString pdf = dir.filePath(QStringLiteral("book.pdf"));
    // QFile::rename() doesn't overwrite an existing target, so a "book.pdf" already there is
    // compared first, and the duplicate is removed only when the bytes agree.
    if (QFileInfo::exists(pdf)) {
        if (!sameFileBytes(epub, pdf))
            return makeBookSyncError(BookSyncError::InvalidPackage);
        if (!QFile::remove(epub))
            return Error(QStringLiteral("folivo.file"), int(QFileDevice::RemoveError),
                         QStringLiteral("Cannot remove %1").arg(epub));
    } else if (!QFile::rename(epub, pdf)) {
        return Error(QStringLiteral("folivo.file"), int(QFileDevice::RenameError),
                     QStringLiteral("Cannot move %1").arg(epub));
    }
    BookContentResponse normalized = content;
    normalized.book.format = QStringLiteral("pdf");
    normalized.book.renderMode = RenderMode::Pdf;
    return normalized;
}

namespace {

// With old id "abc" and book id "xyz", "abc-ch1" becomes "xyz-ch1" and "abc" becomes "xyz", but
// "abcd-1" stays because the hyphen must follow directly. The first match returns, so an id is
// rewritten at most once.
QString rebaseId(const QString &text, const QString &bookId, const QSet<QString> &oldIds)
{
    for (const QString &old : oldIds) {
        if (text == old)
            return bookId;
        if (text.startsWith(old + QLatin1Char('-')))
            return bookId + text.mid(old.size());
    }
    return text;
}

} // namespace

RebasedContent rebaseContentIds(const BookContentResponse &content, const QString &bookId)
{
    // Ids are gathered from chapters and units together before any rewriting, so both lists are
    // renamed by one set and a unit's chapterId still matches its chapter's id.
    QSet<QString> oldIds;
    for (const Chapter &chapter : content.chapters)
        oldIds.insert(chapter.bookId);
    for (const Unit &unit : content.units)
        oldIds.insert(unit.bookId);
    oldIds.remove(bookId);
    // Left in, an empty old id would turn empty texts into the book id and match every text
    // starting with a hyphen.
    oldIds.remove(QString());
    if (oldIds.isEmpty())
        return { content, {} };
    RebasedContent rebased { content, oldIds };
    for (Chapter &chapter : rebased.content.chapters) {
        chapter.id = rebaseId(chapter.id, bookId, oldIds);
        chapter.bookId = bookId;
    }
    for (Unit &unit : rebased.content.units) {
        unit.uid = rebaseId(unit.uid, bookId, oldIds);
        unit.chapterId = rebaseId(unit.chapterId, bookId, oldIds);
        unit.bookId = bookId;
    }
    return rebased;
}

// Takes the oldIds returned by rebaseContentIds, so chunks keep pointing at the renamed chapters
// and units. An absent chapterId or unitUid stays absent.
QList<BookChunk> rebaseChunkIds(const QList<BookChunk> &chunks, const QString &bookId,
                                const QSet<QString> &oldIds)
{
    if (oldIds.isEmpty())
        return chunks;
    QList<BookChunk> rebased = chunks;
    for (BookChunk &chunk : rebased) {
        chunk.uid = rebaseId(chunk.uid, bookId, oldIds);
        if (chunk.chapterId)
            chunk.chapterId = rebaseId(*chunk.chapterId, bookId, oldIds);
        if (chunk.unitUid)
            chunk.unitUid = rebaseId(*chunk.unitUid, bookId, oldIds);
    }
    return rebased;
}

QList<BookmarkEntry> mergeBookmarks(const QList<BookmarkEntry> &package,
                                    const QList<BookmarkEntry> &local)
{
    // Insertion order kept, so entries made at the same moment keep theirs.
    QList<BookmarkEntry> merged;
    // Maps a position to its index in merged. Indexes survive the list growing, where pointers
    // might not, and hold until the final sort reorders the entries.
    QHash<QString, qsizetype> at;
    const auto put = [&merged, &at](const BookmarkEntry &entry, bool replaceOnTie) {
        const auto found = at.constFind(entry.position);
        if (found == at.cend()) {
            at.insert(entry.position, merged.size());
            merged.append(entry);
            return;
        }
        BookmarkEntry &held = merged[*found];
        // In the package pass a later-listed entry replaces an earlier one at the same position
        // whatever their times. In the local pass times decide: against a package entry from
        // 10:00, a local one from 10:00 wins and one from 9:59 is dropped. A replacement keeps the
        // slot of the entry it replaces.
        if (replaceOnTie ? entry.createdAt >= held.createdAt : true)
            held = entry;
    };
    for (const BookmarkEntry &entry : package)
        put(entry, false);
    // Has to follow the package pass, since the tie rule favours the entry being put over the one
    // already held.
    for (const BookmarkEntry &entry : local)
        put(entry, true);
    sortBookmarksNewestFirst(merged);
    return merged;
}

bool packagePositionWins(const std::optional<QString> &localUnitUid,
                         const std::optional<QDateTime> &localUpdatedAt,
                         const std::optional<QDateTime> &packageUpdatedAt)
{
    // Without a local unit there is no position to lose, so the dates aren't consulted, even if
    // the local one is newer.
    if (!localUnitUid)
        return true;
    return packageUpdatedAt && localUpdatedAt && *packageUpdatedAt > *localUpdatedAt;
}

} // namespace BookBundleManager

} // namespace folivo
