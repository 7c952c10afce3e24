// The library listing from the library folder and the bundle folders, and the
// reading-progress keys it attaches.

#include "HeldPool.h"
#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace folivo;

using namespace StoreTest;

namespace {

// Three moments exactly 24 hours apart, in UTC, so that the order of dates and the expected texts
// do not depend on the local time zone. day3 is also what the test clock shows.
const QDateTime day1 = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
const QDateTime day2 = day1.addDays(1);
const QDateTime day3 = day1.addDays(2);

// Sets only the modification time; UTIME_OMIT leaves the access time alone. Milliseconds are split
// into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. Dates are expected to lie
// after 1970, where the remainder is not negative. With no flags given, a symbolic link is
// followed to its target.
bool setModified(const QString &path, const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { ms / 1000, (ms % 1000) * 1000000 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
QStringList ids(const QList<LibraryBook> &books)
{
    QStringList out;
    for (const LibraryBook &book : books)
        out << book.id;
    return out;
}

// Returns a copy of the first match, so the result stays usable after a temporary list passed in
// by the caller is gone.
std::optional<LibraryBook> find(const QList<LibraryBook> &books, const QString &id)
{
    for (const LibraryBook &book : books)
        if (book.id == id)
            return book;
    return std::nullopt;
}

} // namespace

// Each test gets a fresh LibraryTestRoot from init(). The helpers below put state on disk or into
// the root's services, and the tests then compare what LocalBookStore lists. Most of the store's
// functions are called statically, so a root must exist while they are used; only the last test
// drops it early.
class tst_LibraryListing : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // The root is given a pointer to this clock. cleanup() drops the root after each test, so it
    // is gone before the clock is destroyed with the test object.
    ManualClock clock { day3 };

    QString library() const { return LocalBookStore::libraryDirectory(); }
    QString bundles() const { return root->storage().bundlesRootPath(); }

    // Saves a book through the store itself; without importedAt the record carries no date. A
    // failed QVERIFY in a helper like this one records the failure but returns only from the
    // helper, so the calling test runs on.
    void stored(const QString &id, const std::optional<QDateTime> &importedAt,
                const QString &format = QStringLiteral("epub"))
    {
        BookContentResponse c = content(id, format);
        c.book.importedAt = importedAt;
        QVERIFY(LocalBookStore::saveContent(c));
    }

    // Makes an empty bundle folder. Its modification time matters, because a book known only from
    // its bundle is listed with that date.
    void bundle(const QString &id, const QDateTime &modified)
    {
        const QString path = bundles() + QLatin1Char('/') + id + QStringLiteral(".folivo-bundle");
        QVERIFY(QDir().mkpath(path));
        QVERIFY(setModified(path, modified));
    }

    // Appends to the saved entries instead of replacing them, so one book can have several, such
    // as a deletion followed by a revival.
    void tombstone(const QString &id, const QString &action, const QDateTime &at)
    {
        QList<TombstoneEntry> entries = root->services().tombstones.loadEntries();
        TombstoneEntry entry;
        entry.bookId = id;
        entry.action = action;
        entry.at = TombstoneManager::formatDate(at);
        entries.append(entry);
        QVERIFY(root->services().tombstones.saveEntries(entries));
    }

    // Writes the trash index file directly, adding to the entries already there; a file that
    // cannot be opened counts as an empty index. Without a pending value the key is left out
    // altogether, which is the plain trashed state.
    void trash(const QString &id, const std::optional<QString> &pending)
    {
        QJsonObject entry { { "id", id },
                            { "title", "T" },
                            { "deletedAt", 1.0 },
                            { "purgeAfter", 2.0 },
                            { "synchronized", false },
                            { "defaults", QJsonObject() },
                            { "collectionIDs", QJsonArray() } };
        if (pending)
            entry.insert("pending", *pending);
        QJsonArray index;
        QFile existing(root->services().trash.indexPath());
        if (existing.open(QIODevice::ReadOnly))
            index = QJsonDocument::fromJson(existing.readAll()).array();
        index.append(entry);
        QVERIFY(writeFile(root->services().trash.indexPath(), QJsonDocument(index).toJson()));
    }

private Q_SLOTS:
    void cleanup() { root.reset(); }
    void init() { root = std::make_unique<LibraryTestRoot>(LibraryTestRoot::Options { &clock }); }

    void emptyLibrary() { QVERIFY(LocalBookStore::listLibraryBooks().isEmpty()); }

    void storedBooksNewestFirstWithTheirFacts()
    {
        const QString a = QStringLiteral("user-000000000000000a");
        const QString b = QStringLiteral("user-000000000000000b");
        const QString pdf = QStringLiteral("user-00000000000000cd");
        // Stored in an order that differs from the expected one, so the listing has to sort by
        // date to pass.
        stored(a, day1);
        stored(b, day3);
        stored(pdf, day2, QStringLiteral("pdf"));
        QVERIFY(writeFile(LocalBookStore::pdfPath(pdf), QByteArray(1234, 'p')));
        QVERIFY(writeFile(LocalBookStore::epubPath(a), QByteArray(99, 'e')));
        // Not books: a manifest copy and a content file that decodes as nothing.
        QVERIFY(writeFile(LocalBookStore::manifestPath(b), R"({"title":"Manifest"})"));
        QVERIFY(writeFile(library() + QStringLiteral("/user-broken.json"), "{ not json"));

        const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
        // day3, day2, day1: newest first. The manifest copy and the broken file add nothing and do
        // not stop the listing.
        QCOMPARE(ids(books), (QStringList { b, pdf, a }));
        const LibraryBook first = books.first();
        QCOMPARE(first.title, QStringLiteral("Title of ") + b);
        QCOMPARE(first.author, QStringLiteral("An Author"));
        QCOMPARE(first.source, BookSource::User);
        QCOMPARE(first.format, QStringLiteral("epub"));
        QCOMPARE(first.fileName, first.title); // no file name: the title
        QCOMPARE(first.importedAt, day3);
        QVERIFY(!first.coverMeta);
        QVERIFY(!first.progress);
        // A PDF without a recorded size shows its original's; an EPUB none.
        QCOMPARE(books.at(1).fileSize, 1234);
        QVERIFY(!books.at(2).fileSize);
    }

    // A MOBI-family book that came from the account is here as the EPUB the
    // account keeps: the library shows that file's format and size, while the
    // book's record keeps the original's (it is what gets published again).
    void mobiBooksAreShownAsTheFileHeldHere_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("originalKept");
        QTest::addColumn<bool>("epubHeld");
        // The EPUB is shown only when it is held and the original is not. Where both are here, or
        // neither, the recorded format and the recorded size of 987654 are shown.
        QTest::newRow("mobi from the account") << "mobi" << false << true;
        QTest::newRow("azw3 from the account") << "azw3" << false << true;
        QTest::newRow("azw from the account") << "azw" << false << true;
        QTest::newRow("mobi imported here") << "mobi" << true << true;
        QTest::newRow("mobi not downloaded yet") << "mobi" << false << false;
    }
    void mobiBooksAreShownAsTheFileHeldHere()
    {
        QFETCH(QString, format);
        QFETCH(bool, originalKept);
        QFETCH(bool, epubHeld);
        const QString id = QStringLiteral("user-00000000000000e6");
        constexpr qint64 originalSize = 987654;
        BookContentResponse c = content(id, format);
        c.book.fileSize = originalSize;
        QVERIFY(LocalBookStore::saveContent(c));
        const QString epub = LocalBookStore::epubPath(id);
        if (epubHeld)
            QVERIFY(QFile::copy(fixture(QStringLiteral("sample.epub")), epub));
        if (originalKept)
            QVERIFY(writeFile(LocalBookStore::mobiPath(id), QByteArray(originalSize, 'm')));
        // Taken before the first listing and compared afterwards: showing another format must not
        // rewrite the stored record.
        const QByteArray recordBefore = readFile(LocalBookStore::contentPath(id));

        const bool shownAsEpub = epubHeld && !originalKept;
        const QString shownFormat = shownAsEpub ? QStringLiteral("epub") : format;
        const qint64 shownSize = shownAsEpub ? QFileInfo(epub).size() : originalSize;
        // Guards the test itself. If the sample EPUB happened to have the recorded size, the size
        // check below could not tell which file was shown.
        QVERIFY(!shownAsEpub || shownSize != originalSize);
        for (int pass = 0; pass < 2; ++pass) { // cold, then from the listing's cache
            const std::optional<LibraryBook> book = find(LocalBookStore::listLibraryBooks(), id);
            QVERIFY(book);
            QCOMPARE(book->shownFormat(), shownFormat);
            QCOMPARE(book->shownFileSize(), shownSize);
            // The recorded fields stay next to the shown ones: for a MOBI book from the account,
            // format is still mobi while shownFormat() answers epub.
            QCOMPARE(book->format, format);
            QCOMPARE(book->fileSize, originalSize);
        }
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), recordBefore);
        // The separately loaded metadata must hold the original's facts too, not the shown ones.
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(id);
        QVERIFY(meta);
        QCOMPARE(meta->format, format);
        QCOMPARE(meta->fileSize, originalSize);

        // The original going away (nothing else changed) shows the EPUB.
        if (originalKept) {
            // The listing has already been cached by the two passes above, so it has to notice
            // that the original has disappeared although the record is unchanged.
            QVERIFY(QFile::remove(LocalBookStore::mobiPath(id)));
            const std::optional<LibraryBook> book = find(LocalBookStore::listLibraryBooks(), id);
            QVERIFY(book);
            QCOMPARE(book->shownFormat(), QStringLiteral("epub"));
            QCOMPARE(book->shownFileSize(), QFileInfo(epub).size());
        }
    }

    void storedBookWithoutDateTakesItsContentFileDate()
    {
        const QString id = QStringLiteral("user-00000000000000d1");
        stored(id, std::nullopt);
        // Set after saving, because saving gives the file the present time. With no importedAt in
        // the record, this date is what the listing shows.
        QVERIFY(setModified(LocalBookStore::contentPath(id), day2));
        const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
        QCOMPARE(books.size(), 1);
        QCOMPARE(books.first().importedAt, day2);
    }

    void bundleOnlyBooks()
    {
        const QString bare = QStringLiteral("user-bare");
        const QString atlas = QStringLiteral("user-atlas");
        const QString named = QStringLiteral("user-named");
        const QString both = QStringLiteral("user-00000000000000b0");
        bundle(bare, day1);
        bundle(atlas, day2);
        bundle(named, day3);
        // This book exists both as a bundle and as a stored record with the same date. It must
        // appear once, with the author from its record.
        bundle(both, day1);
        stored(both, day1);
        BundleManifest manifest;
        manifest.title = QStringLiteral("Atlas");
        manifest.format = QStringLiteral("epub");
        manifest.author = QStringLiteral("unknown"); // a placeholder
        LocalBookStore::writeManifest(manifest, atlas);
        // The manifest object is reused, so the format set for the first book carries over, while
        // title, author and file name are new.
        manifest.title = QStringLiteral("Named");
        manifest.author = QStringLiteral("  Ann   Lee ");
        manifest.fileName = QStringLiteral("named-file.epub");
        LocalBookStore::writeManifest(manifest, named);
        // Not a bundle folder.
        QVERIFY(QDir().mkpath(bundles() + QStringLiteral("/user-other.folder")));

        const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
        // Listed once, as a stored book, and first among equal dates.
        QCOMPARE(ids(books), (QStringList { named, atlas, both, bare }));
        QCOMPARE(find(books, both)->author, QStringLiteral("An Author"));

        const LibraryBook b = *find(books, bare);
        // Without a manifest the title is a placeholder text, which also serves as the file name.
        QCOMPARE(b.title, QStringLiteral("Fetching book info…"));
        QCOMPARE(b.author, QString());
        // An optional without a value does not equal a QString, so this asks for a format that is
        // present but empty.
        QCOMPARE(b.format, QString());
        QCOMPARE(b.fileName, b.title);
        QCOMPARE(b.importedAt, day1);
        QVERIFY(!b.progress);
        QVERIFY(!b.fileSize);

        const LibraryBook a = *find(books, atlas);
        QCOMPARE(a.title, QStringLiteral("Atlas"));
        // The placeholder author is not shown; the field is empty instead.
        QCOMPARE(a.author, QString());
        // The manifest gives no file name, so it is made of title and format: Atlas and epub
        // become Atlas.epub.
        QCOMPARE(a.fileName, QStringLiteral("Atlas.epub"));

        const LibraryBook n = *find(books, named);
        // Spaces at both ends are removed and runs inside are reduced to one.
        QCOMPARE(n.author, QStringLiteral("Ann Lee"));
        QCOMPARE(n.fileName, QStringLiteral("named-file.epub"));
    }

    void noBundleOnlyBooksWhileAccountStorageIsActive()
    {
        bundle(QStringLiteral("user-bundled"), day1);
        // Shows that the bundle is listed beforehand, so the empty list below is due to the
        // setting and not to a bundle that was never found.
        QCOMPARE(LocalBookStore::listLibraryBooks().size(), 1);
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        // The setting is written straight into the defaults, so the directory cache is cleared
        // before the next listing.
        LocalBookStore::clearDirectoryCache();
        QVERIFY(LocalBookStore::listLibraryBooks().isEmpty());
    }

    void hiddenBooks()
    {
        const QString deletedStored = QStringLiteral("user-00000000000000e1");
        const QString deletedBundle = QStringLiteral("user-deleted-bundle");
        const QString revived = QStringLiteral("user-00000000000000e2");
        const QString trashed = QStringLiteral("user-00000000000000e3");
        const QString restoring = QStringLiteral("user-00000000000000e4");
        const QString trashedBundle = QStringLiteral("user-trashed-bundle");
        for (const QString &id : { deletedStored, revived, trashed, restoring })
            stored(id, day1);
        bundle(deletedBundle, day1);
        bundle(trashedBundle, day1);
        // These dates are taken from the real time, not from the test clock. What counts between
        // them is the order: the revival, one day ago, is later than the deletion two days ago and
        // so wins.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        tombstone(deletedStored, TombstoneManager::deletedAction, now.addDays(-2));
        tombstone(deletedBundle, TombstoneManager::deletedAction, now.addDays(-2));
        tombstone(revived, TombstoneManager::deletedAction, now.addDays(-2));
        tombstone(revived, TombstoneManager::revivedAction, now.addDays(-1));
        trash(trashed, std::nullopt);
        // A pending restore keeps the book visible, while a plain entry and a pending delete both
        // hide theirs.
        trash(restoring, QStringLiteral("restore"));
        trash(trashedBundle, QStringLiteral("delete"));

        const QStringList listed = ids(LocalBookStore::listLibraryBooks());
        // Compared as sets, because both books have the same date and their order is not the
        // subject here.
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()),
                 (QSet<QString> { revived, restoring }));
    }

    // ---- Progress -------------------------------------------------------------------------

    void progressIsAttached()
    {
        const QString id = QStringLiteral("user-00000000000000f1");
        stored(id, day1);
        Defaults &defaults = root->defaults();
        defaults.setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".unitUid"),
                          QStringLiteral("u-7"));
        // The three parts of the progress live under separate keys. The date is stored as a
        // QDateTime and comes out as UTC text, so day2 reads 2026-01-02T08:00:00Z.
        defaults.setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".pct"), 0.25);
        defaults.setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".updatedAt"),
                          day2);
        const BookProgress expected { 0.25, QStringLiteral("u-7"),
                                      QStringLiteral("2026-01-02T08:00:00Z") };
        QCOMPARE(LocalBookStore::readProgress(id), expected);
        // The listing must attach the same progress that readProgress() gives for the single book.
        QCOMPARE(LocalBookStore::listLibraryBooks().first().progress, expected);
    }

    void progressKeysFollowTheAccountScope()
    {
        const QString id = QStringLiteral("user-00000000000000f2");
        LocalBookStore::markFinished(id);
        QVERIFY(LocalBookStore::readProgress(id));
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        // The progress saved before the switch lies under the unscoped keys, so it is no longer
        // seen once account storage is active.
        QVERIFY(!LocalBookStore::readProgress(id));
        LocalBookStore::markFinished(id);
        // Checks the key itself: after the switch markFinished() writes under the scoped name.
        QVERIFY(root->defaults().contains(root->storage().scopedDefaultsKey(
            QStringLiteral("folivo.progress.") + id + QStringLiteral(".pct"))));
    }

    void readProgressNeedsAUnit()
    {
        const QString id = QStringLiteral("user-00000000000000f3");
        root->defaults().setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".pct"),
                                  0.5);
        // A percentage alone is not a progress; the unit key decides whether there is one.
        QVERIFY(!LocalBookStore::readProgress(id));
        // A date stored as anything but a date gives an empty text.
        root->defaults().setValue(QStringLiteral("folivo.progress.") + id
                                      + QStringLiteral(".unitUid"),
                                  QStringLiteral("u"));
        root->defaults().setValue(QStringLiteral("folivo.progress.") + id
                                      + QStringLiteral(".updatedAt"),
                                  QStringLiteral("yesterday"));
        QCOMPARE(LocalBookStore::readProgress(id)->updatedAt, QString());
    }

    void markFinished()
    {
        const QString fresh = QStringLiteral("user-00000000000000f4");
        const QString opened = QStringLiteral("user-00000000000000f5");
        LocalBookStore::markFinished(fresh);
        // An unopened book has no unit, yet it must read as finished. The unit is therefore
        // present and empty, since a progress without a unit key would not be read at all. The
        // time is the test clock's day3.
        QCOMPARE(LocalBookStore::readProgress(fresh),
                 (BookProgress { 1.0, QString(QLatin1String("")),
                                 QStringLiteral("2026-01-03T08:00:00Z") }));

        root->defaults().setValue(QStringLiteral("folivo.progress.") + opened
                                      + QStringLiteral(".unitUid"),
                                  QStringLiteral("u-3"));
        // A book that was opened keeps its last unit; only the percentage moves to 1.
        LocalBookStore::markFinished(opened);
        QCOMPARE(LocalBookStore::readProgress(opened)->lastUnitUid, QStringLiteral("u-3"));
        QCOMPARE(LocalBookStore::readProgress(opened)->pct, 1.0);
    }

    // ---- Metadata read once per file state -------------------------------------------------

    // A warm listing answers from what it read, and reads again each book
    // whose metadata or content file changed behind the store, even within
    // the same second and at the same size.
    void warmListingFollowsFilesChangedBehindTheStore()
    {
        const QString a = QStringLiteral("user-00000000000000b1");
        const QString b = QStringLiteral("user-00000000000000b2");
        stored(a, day1);
        stored(b, day2);
        // The first listing fills the cache, so the changes below happen behind a warm one.
        QCOMPARE(find(LocalBookStore::listLibraryBooks(), a)->title,
                 QStringLiteral("Title of ") + a);

        // The metadata file replaced by another of the same size and date.
        const QString metaPath = LocalBookStore::metaPath(a);
        const QFileInfo before(metaPath);
        QByteArray meta = readFile(metaPath);
        // Both texts are 8 bytes long, which keeps the file size. The new one ends in a space, so
        // the title then has two spaces before the id, as expected below.
        meta.replace("Title of", "Tale of ");
        QVERIFY(writeFile(metaPath + QStringLiteral(".new"), meta));
        // Puts a different file in place of the old one. The C function is used because it
        // replaces an existing target, which QFile::rename refuses to do.
        QVERIFY(::rename(QFile::encodeName(metaPath + QStringLiteral(".new")).constData(),
                         QFile::encodeName(metaPath).constData())
                == 0);
        // The date is put back as it was, so neither size nor modification time reveals the
        // change.
        QVERIFY(setModified(metaPath, before.lastModified()));
        QCOMPARE(QFileInfo(metaPath).size(), before.size());
        QCOMPARE(find(LocalBookStore::listLibraryBooks(), a)->title,
                 QStringLiteral("Tale of  ") + a);

        // A newer content file than its metadata: the metadata is rebuilt.
        BookContentResponse changed = content(b);
        changed.book.title = QStringLiteral("Renamed");
        changed.book.importedAt = day2;
        QVERIFY(writeFile(LocalBookStore::contentPath(b),
                          Json::toBytes(changed, QJsonDocument::Compact)));
        // The content file has to look newer than its metadata for the rebuild to happen. The date
        // is set explicitly, far after day3, instead of relying on two writes falling into
        // different moments.
        QVERIFY(setModified(LocalBookStore::contentPath(b), day3.addDays(400)));
        QCOMPARE(find(LocalBookStore::listLibraryBooks(), b)->title, QStringLiteral("Renamed"));

        // A removed content file takes the book off the list.
        QVERIFY(QFile::remove(LocalBookStore::contentPath(a)));
        QCOMPARE(ids(LocalBookStore::listLibraryBooks()), QStringList { b });
    }

    // A warm listing copies the books it made before only while nothing they
    // were made from changed: their reading progress counts as well as their
    // files.
    void warmListingFollowsProgress()
    {
        const QString id = QStringLiteral("user-00000000000000b3");
        stored(id, day1);
        QVERIFY(!LocalBookStore::listLibraryBooks().first().progress);
        // From here on only the defaults change. No file of the book is touched, so a cache that
        // watched files alone would keep answering with the old progress.
        root->defaults().setValue(QStringLiteral("folivo.progress.") + id
                                      + QStringLiteral(".unitUid"),
                                  QStringLiteral("u-9"));
        std::optional<BookProgress> progress = LocalBookStore::listLibraryBooks().first().progress;
        QVERIFY(progress);
        QCOMPARE(progress->lastUnitUid, QStringLiteral("u-9"));
        root->defaults().setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".pct"),
                                  0.75);
        progress = LocalBookStore::listLibraryBooks().first().progress;
        QVERIFY(progress);
        QCOMPARE(progress->pct, 0.75);
        // The percentage key is still there, but without a unit the book has no progress again.
        root->defaults().remove(QStringLiteral("folivo.progress.") + id
                                + QStringLiteral(".unitUid"));
        QVERIFY(!LocalBookStore::listLibraryBooks().first().progress);
    }

    // Enough books that their files are looked at by several threads: every
    // book is listed once with its own facts, cold and warm.
    void largeLibraryListsEveryBookOnce()
    {
        QStringList expected;
        for (int i = 0; i < 1000; ++i) {
            // The number is written as 16 hexadecimal digits with leading zeros: 255 gives
            // user-00000000000000ff.
            const QString id = QStringLiteral("user-%1").arg(i, 16, 16, QLatin1Char('0'));
            stored(id, day1.addSecs(i));
            // Each book is one second newer than the one before, so putting it in front builds the
            // expected order, newest first.
            expected.prepend(id);
        }
        for (int pass = 0; pass < 2; ++pass) {
            const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
            QCOMPARE(ids(books), expected);
            for (const LibraryBook &book : books)
                QCOMPARE(book.title, QStringLiteral("Title of ") + book.id);
        }
    }

    void entriesOfTheLibraryFolder()
    {
        // A content file reached through a link is listed; a folder named like
        // a content file, a broken link and a link to a folder are not.
        const QString a = QStringLiteral("user-00000000000000c1");
        const QString linked = QStringLiteral("user-00000000000000c2");
        stored(a, day1);
        stored(linked, day2);
        const QString elsewhere = root->homePath() + QStringLiteral("/elsewhere.json");
        // The content is moved out of the library and a link left in its place, so the record is
        // still complete but reached from elsewhere.
        QVERIFY(QFile::rename(LocalBookStore::contentPath(linked), elsewhere));
        QVERIFY(QFile::link(elsewhere, LocalBookStore::contentPath(linked)));
        // The three names below have the form of content files, so only a look at what each entry
        // really is can rule them out.
        QVERIFY(QDir().mkpath(library() + QStringLiteral("/user-00000000000000c3.json")));
        QVERIFY(QFile::link(root->homePath() + QStringLiteral("/missing.json"),
                            library() + QStringLiteral("/user-00000000000000c4.json")));
        QVERIFY(QFile::link(root->homePath(),
                            library() + QStringLiteral("/user-00000000000000c5.json")));
        QCOMPARE(ids(LocalBookStore::listLibraryBooks()), (QStringList { linked, a }));
        // Listed again from the remembered metadata, the same.
        QCOMPARE(ids(LocalBookStore::listLibraryBooks()), (QStringList { linked, a }));
    }

    // ---- Off the caller's thread ----------------------------------------------------------

    void asynchronousListingAndCovers()
    {
        const QString a = QStringLiteral("user-00000000000000a1");
        const QString b = QStringLiteral("user-00000000000000a2");
        stored(a, day1);
        stored(b, day2);
        QVERIFY(writeFile(LocalBookStore::coverFilePath(a), "png"));

        // waitFor runs the event loop until the task is done, so the asynchronous answer can be
        // compared with the direct one.
        const QList<LibraryBook> books = QCoro::waitFor(LocalBookStore::listLibraryBooksAsync());
        QCOMPARE(books, LocalBookStore::listLibraryBooks());
        const QHash<QString, QString> covers
            = QCoro::waitFor(LocalBookStore::coverPathsAsync({ a, b, QStringLiteral("../x") }));
        // Only the first book has a cover file. The second has none, and "../x" is no book; both
        // are left out of the result instead of being given an empty path.
        QCOMPARE(covers.size(), 1);
        QCOMPARE(covers.value(a), LocalBookStore::coverFilePath(a));
    }

    // Both jobs read through the root's store: one still queued when the root
    // goes (the window closed, the program quitting) reads nothing, and its
    // caller is answered empty.
    void poolJobQueuedWhenTheRootGoes()
    {
        const QString a = QStringLiteral("user-00000000000000a1");
        stored(a, day1);
        QVERIFY(writeFile(LocalBookStore::coverFilePath(a), "png"));
        // Shows that there is a book to find, so the empty answers at the end mean that the jobs
        // read nothing.
        QCOMPARE(ids(LocalBookStore::listLibraryBooks()), QStringList { a });

        // The order of steps matters: the pool is held first, then both jobs are started, the root
        // is dropped, and only then is the pool released. Without the hold the jobs could finish
        // while the root still exists, and the test would prove nothing.
        HeldPool pool;
        QVERIFY(pool.isHolding());
        // A QCoro task starts running when it is called, not when it is awaited, so the listing is
        // already under way before the root goes.
        QCoro::Task<QList<LibraryBook>> listing = LocalBookStore::listLibraryBooksAsync();
        QCoro::Task<QHash<QString, QString>> covers = LocalBookStore::coverPathsAsync({ a });
        // cleanup() resets the same pointer again after the test, which does nothing on an empty
        // one.
        root.reset();
        QVERIFY(pool.release());
        // A task can be moved but not copied, so it is handed over to waitFor.
        QVERIFY(QCoro::waitFor(std::move(listing)).isEmpty());
        QVERIFY(QCoro::waitFor(std::move(covers)).isEmpty());
    }
};

// Provides a QCoreApplication without a GUI; waitFor in the asynchronous tests needs it for its
// event loop.
QTEST_GUILESS_MAIN(tst_LibraryListing)
#include "tst_LibraryListing.moc"
