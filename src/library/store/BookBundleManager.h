#pragma once

#include "library/store/BookChunk.h"
#include "library/store/Bookmarks.h"
#include "platform/Expected.h"
#include "service/BookContentResponse.h"

#include <QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

struct BundleManifest;

// Book bundles: one folder "<book id>.folivo-bundle" per book under one root,
// and the same files packed into one package file for a backup.
namespace BookBundleManager {

// The domain of the bundle code's own errors.
inline const QString errorDomain = QStringLiteral("BookBundleManager");

// -1 "Cannot load file content": the book's content file is missing,
// unreadable or undecodable.
Error cannotLoadFileContentError();

// The file names of a bundle, in the order an export makes them.
inline const QString contentFileName = QStringLiteral("content.json");
inline const QString coverFileName = QStringLiteral("cover.png");
inline const QString chunksFileName = QStringLiteral("chunks.json");
inline const QString vectorsFileName = QStringLiteral("vectors_384d_e5-small.bin");
inline const QString manifestFileName = QStringLiteral("manifest.json");
inline const QString bookmarksFileName = QStringLiteral("bookmarks.json");
inline const QString progressFileName = QStringLiteral("progress.json");

// The body file's extension for a book format: the format in lower case,
// except "epub" for MOBI and AZW books (the library keeps them as EPUB).
QString bodyFileExtension(const QString &format);

// Removes the file or folder (with its contents; a link, not what it points
// to), ignoring every error, a missing item included. Any thread.
void removeItemQuietly(const QString &path);

// Writes the book's bundle as one package at `destinationPath`: the files
// are gathered in a fresh "<id>.folivo-bundle-temp-<UUID>" folder in the
// system's temporary folder (removed again on every way out) and packed.
// Reads the library's files and defaults, changes none of them. Call on the
// main thread: the file work runs on the thread pool, the bookmarks are read
// on the calling thread.
QCoro::Task<Expected<void>> exportBackup(QString bookId, QString destinationPath);

// The extension of a book's bundle folder.
inline const QString bundleExtension = QStringLiteral("folivo-bundle");

// Where the application keeps the bundle folders (the storage scope's
// bundlesRootPath() once the composition root passed it on): the user's
// Documents folder followed by "FolivoSync"; with FOLIVO_HOME set,
// "Documents/FolivoSync" under it. Not created here. Any thread.
QString defaultBundlesRoot();

// The incoming content with its book record rebuilt field by field from
// three sources: the user's title and author overrides win, then the
// manifest's fields where it has them (even empty), then the library's
// current record (title, author, import date) over the incoming one. The
// render mode and scanned flag follow the chosen format; chapters, units,
// pages and cover stay the incoming ones. Reads the overrides, writes nothing.
BookContentResponse makeBook(const BookContentResponse &incoming,
                             const std::optional<BookContentResponse> &current,
                             const BundleManifest &manifest);

// ---- Shared small operations -------------------------------------------------

// -4 "content.json missing in offline package".
Error contentMissingError();
// -5 "Book identity mismatch: expected <expected>, found <found>".
Error identityMismatchError(const QString &expected, const QString &found);
// -7 "Cloud processing returned an incomplete digest. Please try again."
Error incompleteDigestError();

// The body file names a bundle may hold, in the order the import installs them.
const QStringList &bodyFileNames();
// Whether the text is one of the formats a bundle's body can be ("pdf",
// "epub", "docx", "txt", "md", and "mobi", "azw", "azw3" kept as EPUB).
bool isBundleFormat(const QString &format);

// The whole file, read on the thread pool.
QCoro::Task<Expected<QByteArray>> readFileData(QString path);
inline const QString libraryRefresh = QStringLiteral("folivo.library.refresh");
// Newest first by creation time; entries made at the same time keep their order.
void sortBookmarksNewestFirst(QList<BookmarkEntry> &bookmarks);

// Whether both files exist and hold the same bytes (compared in chunks).
bool sameFileBytes(const QString &a, const QString &b);

// Fails with the task-cancellation error unless the signed-in user (or
// nobody) is the given one.
Expected<void> ensureSameAccount(const std::optional<QString> &userId);

// ---- Body file -------------------------------------------------------------------

// Some bundles carry a PDF under "book.epub": then it becomes "book.pdf" (or
// is dropped when an identical "book.pdf" is there) and the returned content
// says the book is a PDF. A "book.epub" that starts like a PDF but does not
// open as one, or that differs from a "book.pdf" beside it, fails as an
// invalid package. Anything else comes back unchanged.
Expected<BookContentResponse> normalizeBodyFile(const BookContentResponse &content,
                                                const QString &folder);

// ---- Re-keying ids ------------------------------------------------------------------

struct RebasedContent
{
    BookContentResponse content;
    QSet<QString> oldIds; // the book ids replaced; empty: nothing changed
};
// The content's chapters and units re-keyed to `bookId`: every other book id
// they name is replaced at the start of their ids ("old" or "old-..."); the
// book, pages and cover are kept.
RebasedContent rebaseContentIds(const BookContentResponse &content, const QString &bookId);
// The chunks' uid, chapterId and unitUid rewritten the same way.
QList<BookChunk> rebaseChunkIds(const QList<BookChunk> &chunks, const QString &bookId,
                                const QSet<QString> &oldIds);

// ---- Package import ------------------------------------------------------------------

// The completeness check of a cloud copy: a manifest for this book with a
// vectors record, and "chunks.json" and the vector file in the folder whose
// sizes agree with it. Fails with incompleteDigestError(). Only reads.
Expected<void> verifyDigestComplete(const QString &bookId,
                                    const std::optional<BundleManifest> &manifest,
                                    const QString &folder);

// The package's bookmarks merged into the local ones: one entry per
// position, the later made winning (the local one on a tie), newest first.
QList<BookmarkEntry> mergeBookmarks(const QList<BookmarkEntry> &package,
                                    const QList<BookmarkEntry> &local);
// Whether the package's reading position replaces the local one: always
// when there is no local unit, otherwise only when both dates are known and
// the package's is strictly later.
bool packagePositionWins(const std::optional<QString> &localUnitUid,
                         const std::optional<QDateTime> &localUpdatedAt,
                         const std::optional<QDateTime> &packageUpdatedAt);

// One import of a package file into the library.
struct OfflinePackageImport
{
    QString packagePath;
    // From the account or the service: the index must be complete, and a
    // deleted book is refused.
    bool isCloudCopy = false;
    std::optional<QString> expectedBookId;
    // The library book the package's book is installed as, whatever id the
    // package gives it: the processed copy of a Kindle book, which went to
    // the service as the EPUB the library converted it to, comes back named
    // after that EPUB's bytes. Its chapters, units and chunks are renamed.
    std::optional<QString> installAsBookId;
    // The book the package must hold before it is renamed (the id of the
    // EPUB that was sent); another one is refused as a mismatch.
    std::optional<QString> expectedPackageBookId;
    // The library's title and author of the book stay (unless the user set
    // their own): a processed copy of a book the library holds is named by
    // the service after the file it was sent, which is named by the book's id.
    bool keepLibraryTitle = false;
    // The account that must stay signed in; none: whoever is signed in (or
    // nobody) at the start.
    std::optional<QString> expectedUserId;
    // Not a cloud copy: a deleted book is taken back instead of refused.
    bool reviveDeleted = false;
    // Told 0.2, 0.35, 0.55 (and 0.9 with an index), on the main thread.
    std::function<void(double)> progress;
    // Lifts the book's tombstone when a deleted book is revived (the
    // tombstones live above the store); empty: nothing to lift.
    std::function<void(const QString &bookId)> reviveTombstone;
};

// Brings the package's book into the library: content, body file, cover,
// retrieval index, bookmarks, reading position and manifest. Returns the
// book id. Runs on the main thread; the unpack and whole-file reads run on
// the thread pool, and the account is checked after each wait. The
// "folivo-import-<UUID>" folder in the system's temporary folder is removed
// on every way out.
QCoro::Task<Expected<QString>> importOfflinePackage(OfflinePackageImport request);

} // namespace BookBundleManager

} // namespace folivo
