// The user's own title and author: the content rewrite, the overrides, the
// hand-over to sync, and how a title of the user's own is recognised.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

#include <QFileInfo>
#include <QTest>

using namespace folivo;

using namespace StoreTest;

namespace {

// Records the books whose metadata change reached the sync engine.
class RecordingSync : public AccountSyncCoordinator
{
public:
    // The journal goes in while the coordinator is being built, so it already stands in place when
    // init() hands the coordinator to the services.
    explicit RecordingSync(const AccountSyncStorage &storage)
        : AccountSyncCoordinator(storage)
    {
        standIn(std::make_unique<Journal>(*this));
    }
    // Ids in order of arrival, repeats kept. Tests compare the whole list, so a second hand-over
    // of the same book fails them too.
    QStringList recorded;

private:
    class Journal : public AccountSyncJournalKeeper
    {
    public:
        explicit Journal(RecordingSync &sync)
            : AccountSyncJournalKeeper(sync)
            , m_sync(sync)
        {
        }
        void recordBookMetadataChange(const QString &bookId) override { m_sync.recorded << bookId; }

    private:
        // The coordinator in its own type, because recorded is not part of the base class. The
        // reference ties the journal to that object's lifetime.
        RecordingSync &m_sync;
    };
};

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so no test sees
// books, overrides or recorded ids of another.
class tst_TitleOverrides : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Built on root's storage and declared after root, so that it is destroyed first even if
    // cleanup() did not run.
    std::unique_ptr<RecordingSync> sync;

    // Asks the storage at each call, so a check made after setActivated() looks under the key in
    // use at that moment.
    QString titleKey(const QString &id) const
    {
        return root->storage().scopedDefaultsKey(QStringLiteral("folivo.bookTitleOverride.") + id);
    }

    // Sets only the flag: no migration runs, and a book stored earlier is not carried along.
    // Callers clear the directory cache next, then store their book.
    void setActivated(bool on)
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, on);
    }

    // A book whose content carries an embedded cover, and a cover file.
    QString storedBook(const QString &id)
    {
        BookContentResponse c = content(id);
        c.book.title = QStringLiteral("Old Title");
        c.book.author = QStringLiteral("Old Author");
        // The name agrees with the title, so "Old Title" does not pass for a title of the user's
        // own; the file name rows of ownTitleWithoutOverride_data() show that rule.
        c.book.fileName = QStringLiteral("Old Title.epub");
        c.cover = BookCover { QStringLiteral("AAAA"), QStringLiteral("image/png") };
        if (!LocalBookStore::saveContent(c))
            return {};
        (void)LocalBookStore::saveCover("png", id);
        return id;
    }

private Q_SLOTS:
    // The sync coordinator replaced by one that records what reaches it.
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        sync = std::make_unique<RecordingSync>(root->storage());
        // The parts are passed back with one member changed, which leaves the others as root set
        // them. The coordinator goes in as a raw pointer: sync keeps owning it.
        LibraryParts parts = root->services().parts();
        parts.syncCoordinator = sync.get();
        root->services().rewire(parts);
    }
    void cleanup()
    {
        root->services().rewire(root->services().parts());
        // The coordinator goes before root, whose storage it was built on.
        sync.reset();
        root.reset();
    }

    void renameTrimsCutsAndRemembers()
    {
        const QString id = storedBook(QStringLiteral("user-00000000000000a1"));
        const QString longAuthor = QString(150, QLatin1Char('a'));
        // Trimming takes the newline as well as the blanks, and the author is cut from 150
        // characters to 120.
        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("  New Title \n"), longAuthor,
                                                  true));
        const Book book = LocalBookStore::loadContent(id)->book;
        QCOMPARE(book.title, QStringLiteral("New Title"));
        QCOMPARE(book.author, QString(120, QLatin1Char('a')));
        // The overrides hold the trimmed and cut values, the same as the content, not the text as
        // typed.
        QCOMPARE(LocalBookStore::titleOverride(id), QStringLiteral("New Title"));
        QCOMPARE(LocalBookStore::authorOverride(id), QString(120, QLatin1Char('a')));
        QCOMPARE(LocalBookStore::loadMeta(id)->title, QStringLiteral("New Title"));

        // The embedded cover went; the cover file stays.
        QVERIFY(!LocalBookStore::loadContent(id)->cover);
        QVERIFY(QFileInfo::exists(LocalBookStore::coverFilePath(id)));
    }

    void lengthsCountCharactersAsSeen()
    {
        const QString id = storedBook(QStringLiteral("user-00000000000000a2"));
        // 121 flags, each two code points and four UTF-16 units.
        QString flags;
        for (int i = 0; i < 121; ++i)
            flags += QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
        QVERIFY(LocalBookStore::updateTitleAuthor(id, flags, QString(), true));
        // One flag of the 121 goes, which leaves 480 UTF-16 units. A limit counted in units would
        // keep 30 flags, one counted in code points 60.
        QCOMPARE(LocalBookStore::loadContent(id)->book.title, flags.left(120 * 4));
    }

    void emptyTitleKeepsTheTitleAndChangesTheAuthor()
    {
        const QString id = storedBook(QStringLiteral("user-00000000000000a3"));
        // Blanks trim to an empty title, which means "leave the title alone"; the call still
        // succeeds and writes the author.
        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("   "),
                                                  QStringLiteral("New Author"), true));
        const Book book = LocalBookStore::loadContent(id)->book;
        QCOMPARE(book.title, QStringLiteral("Old Title"));
        QCOMPARE(book.author, QStringLiteral("New Author"));
        // An empty author clears it.
        QVERIFY(LocalBookStore::updateTitleAuthor(id, QString(), QString(), true));
        QCOMPARE(LocalBookStore::loadContent(id)->book.author, QString());
        // The override is present and empty, not absent: an absent one would not compare equal to
        // a string. That the author was cleared is itself remembered.
        QCOMPARE(LocalBookStore::authorOverride(id), QString(QLatin1String("")));
    }

    void unchangedRenameWritesNothing()
    {
        const QString id = storedBook(QStringLiteral("user-00000000000000a4"));
        // With the storage active and recordForSync true, a real change would reach sync, as the
        // "for sync" row shows. The empty list at the end is thus due to the unchanged title and
        // author.
        setActivated(true);
        LocalBookStore::clearDirectoryCache();
        // The scoped library is another folder: put the book there too.
        QVERIFY(storedBook(id) == id);
        const QByteArray before = readFile(LocalBookStore::contentPath(id));
        // The author's leading blank is trimmed before the comparison, so this counts as no
        // change.
        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Old Title"),
                                                  QStringLiteral(" Old Author"), true));
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), before);
        QVERIFY(!root->defaults().contains(titleKey(id)));
        // A hand-over would arrive late, so without running the queued work the empty list would
        // prove nothing.
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(sync->recorded.isEmpty());
    }

    void syncHandOver_data()
    {
        QTest::addColumn<bool>("activated");
        QTest::addColumn<bool>("recordForSync");
        QTest::addColumn<bool>("reaches");
        // The hand-over needs both conditions; each of the first two rows takes one away.
        QTest::newRow("storage not active") << false << true << false;
        QTest::newRow("not for sync") << true << false << false;
        QTest::newRow("for sync") << true << true << true;
    }
    void syncHandOver()
    {
        QFETCH(bool, activated);
        QFETCH(bool, recordForSync);
        QFETCH(bool, reaches);
        // The flag comes before storedBook(), so that the book is saved in the library that the
        // rename will then use.
        setActivated(activated);
        LocalBookStore::clearDirectoryCache();
        const QString id = storedBook(QStringLiteral("user-00000000000000a5"));
        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Other"), QString(),
                                                  recordForSync));
        // Handed over later, on the main thread, without waiting for it.
        QVERIFY(sync->recorded.isEmpty());
        QVERIFY(LibraryTestRoot::drainMainThread());
        // Title and author both change here, yet the id is expected just once.
        QCOMPARE(sync->recorded, reaches ? QStringList { id } : QStringList {});
    }

    void failedRewriteStoresNothing()
    {
        const QString id = QStringLiteral("user-00000000000000a6");
        // No content was stored under this id, so there is nothing to rewrite; the next calls meet
        // content that does not parse.
        QVERIFY(!LocalBookStore::updateTitleAuthor(id, QStringLiteral("T"), QString(), true));
        QVERIFY(writeFile(LocalBookStore::contentPath(id), "{ broken"));
        QVERIFY(!LocalBookStore::updateTitleAuthor(id, QStringLiteral("T"), QString(), true));
        QVERIFY(!LocalBookStore::setTitleOverride(id, QStringLiteral("T")));
        // An override left by a failed call would claim a title that the content never received.
        QVERIFY(!root->defaults().contains(titleKey(id)));
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), QByteArray("{ broken"));
        // This id would lead out of the library folder if it were used in a path, so it is
        // refused.
        QVERIFY(!LocalBookStore::updateTitleAuthor(QStringLiteral("../x"), QStringLiteral("T"),
                                                   QString(), true));
    }

    void setTitleOverride()
    {
        const QString id = storedBook(QStringLiteral("user-00000000000000a7"));
        // A blank title is a failure here, whereas updateTitleAuthor() accepts it and keeps the
        // old one.
        QVERIFY(!LocalBookStore::setTitleOverride(id, QStringLiteral("  \n ")));
        QVERIFY(!root->defaults().contains(titleKey(id)));
        QCOMPARE(LocalBookStore::loadContent(id)->book.title, QStringLiteral("Old Title"));

        QVERIFY(LocalBookStore::setTitleOverride(id, QStringLiteral(" Restored ")));
        QCOMPARE(LocalBookStore::loadContent(id)->book.title, QStringLiteral("Restored"));
        QCOMPARE(LocalBookStore::titleOverride(id), QStringLiteral("Restored"));
        // The content still has "Old Author", but restoring a title must not turn that into a
        // choice of the user's.
        QVERIFY(!LocalBookStore::authorOverride(id));
    }

    void ownTitleWithoutOverride_data()
    {
        QTest::addColumn<QString>("contentTitle");
        QTest::addColumn<QString>("manifestTitle"); // null: no manifest copy
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected"); // null: none
        QTest::newRow("same as manifest") << "Atlas"
                                          << "Atlas"
                                          << "atlas.epub" << QString();
        QTest::newRow("differs from manifest") << "Mine"
                                               << "Atlas"
                                               << "atlas.epub"
                                               << "Mine";
        // An id is no title to compare with. Taken at its word it would differ from "Mine" and
        // make that the user's own.
        QTest::newRow("manifest title is an id") << "Mine"
                                                 << "user-0123456789abcdef"
                                                 << "Mine.epub" << QString();
        // The file name is compared without its extension: "Atlas.epub" gives "Atlas", which
        // matches.
        QTest::newRow("no manifest, from file name")
            << "Atlas" << QString() << "Atlas.epub" << QString();
        QTest::newRow("no manifest, differs from file name")
            << "My Atlas" << QString() << "atlas_v2.epub"
            << "My Atlas";
        // The title differs from the file name, but an id in its place is not something the user
        // chose.
        QTest::newRow("content title is an id")
            << "user-0123456789abcdef" << QString() << "atlas.epub" << QString();
    }
    void ownTitleWithoutOverride()
    {
        QFETCH(QString, contentTitle);
        QFETCH(QString, manifestTitle);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        const QString id = QStringLiteral("user-00000000000000b1");
        BookContentResponse c = content(id);
        c.book.title = contentTitle;
        c.book.fileName = fileName;
        // Saved directly, not through a rename, so no override is stored and titleOverride() has
        // to judge by the title, the manifest and the file name.
        QVERIFY(LocalBookStore::saveContent(c));
        if (!manifestTitle.isNull()) {
            BundleManifest manifest;
            manifest.title = manifestTitle;
            LocalBookStore::writeManifest(manifest, id);
        }
        const std::optional<QString> own = LocalBookStore::titleOverride(id);
        if (expected.isNull())
            QVERIFY2(!own, qPrintable(own.value_or(QString())));
        else
            QCOMPARE(own, expected);
    }
};

// No GUI is needed, but the application object is: the hand-over to sync runs through the main
// thread's event queue.
QTEST_GUILESS_MAIN(tst_TitleOverrides)
#include "tst_TitleOverrides.moc"
