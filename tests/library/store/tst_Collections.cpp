// Collections: the stored list per account, its mutations and their sync
// notifications, the device-wide deletion tombstones, and library filters.

#include "LibraryTestRoot.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/CollectionStore.h"
#include "library/store/LibraryFilter.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Stands in for the real engine so a test can count how many collection changes get through.
// Requests for an automatic sync are swallowed, so they can't inflate the count.
class RecordingEngine : public AccountSyncTrigger::Engine
{
public:
    void requestAutomaticSync(bool) override { }
    QCoro::Task<void> recordCollectionsChange() override
    {
        // Nothing is awaited before this, so the count rises as soon as the coroutine body runs.
        ++recorded;
        co_return;
    }
    int recorded = 0;
};

// Starting time of each Fixture's clock. It falls on a whole second in UTC, so expected dates are
// simply start plus the seconds a test has advanced.
const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

} // namespace

// Lets QTest carry a LibraryFilter in a data column and fetch it back. The macro specialises a Qt
// template, so it has to stand at global scope, ahead of the first addColumn or QFETCH that uses
// the type.
Q_DECLARE_METATYPE(LibraryFilter)

class tst_Collections : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    // A fresh store on a manual clock, counting its notifications.
    struct Fixture
    {
        // The callback holds a pointer to this Fixture, so a Fixture has to stay where it was
        // built. Building a second one on the same root acts as a restart: its store loads
        // whatever the first one saved.
        explicit Fixture(LibraryTestRoot &root)
            : store(clock, root.defaults(), root.storage(), [this] { ++notified; })
        {
        }
        // Member order matters: clock and notified come before store, so both exist when the store
        // is constructed and outlive it when the Fixture is destroyed.
        ManualClock clock { start };
        int notified = 0;
        CollectionStore store;
    };

    // Worked out anew on each call, because the scope can change when a test signs in another
    // account.
    QString listKey() const
    {
        return root->storage().scopedDefaultsKey(CollectionStore::collectionsKey);
    }
    // The raw bytes as stored, for checks on what was written and not on what a store makes of it.
    QByteArray storedList() const { return root->defaults().data(listKey()); }
    // Something no save would write, to tell "saved" from "left alone".
    void poisonStoredList() { root->defaults().setValue(listKey(), QByteArray("x")); }
    void signIn(const QString &userId) { root->signIn(userId); }

private Q_SLOTS:

    // QTest runs this before each test function and again before each data row, so no row sees
    // defaults left by another.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    // The first collection is created before the spies are attached. That is why each spy counts
    // one signal while notified, which counts from construction, reaches two.
    void createTrimsAndAppends()
    {
        Fixture f(*root);
        f.store.create(QStringLiteral("First"));
        // Moves the clock off the start so that the second collection's dates can't be confused
        // with the first one's.
        f.clock.advance(std::chrono::seconds(5));
        QSignalSpy about(&f.store, &CollectionStore::collectionsAboutToChange);
        QSignalSpy changed(&f.store, &CollectionStore::collectionsChanged);
        const BookCollection c = f.store.create(QStringLiteral("  Essays \n"));
        QCOMPARE(c.name, QStringLiteral("Essays"));
        // Ids are upper-case UUIDs without braces, whereas QUuid::toString gives lower case with
        // braces by default.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(c.id)
                    .hasMatch());
        QVERIFY(c.bookIds.isEmpty());
        QCOMPARE(c.createdAt, start.addSecs(5));
        QCOMPARE(c.updatedAt, start.addSecs(5));
        QCOMPARE(f.store.collections().size(), 2);
        QCOMPARE(f.store.collections().last(), c);
        QCOMPARE(about.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.notified, 2);
        // Saved: a new store reads the same list back.
        Fixture again(*root);
        QCOMPARE(again.store.collections(), f.store.collections());

        // A blank name is accepted as an empty one.
        QCOMPARE(f.store.create(QStringLiteral(" \t ")).name, QString());
    }

    // Follows one collection along the manual clock: created at 0 s, renamed at 10 s, filled at 20
    // s, left alone by two no-ops at 30 s, then really changed at 30 s.
    void renameAndMembership()
    {
        Fixture f(*root);
        const QString id = f.store.create(QStringLiteral("Old")).id;
        f.clock.advance(std::chrono::seconds(10));
        f.store.rename(id, QStringLiteral(" New "));
        QCOMPARE(f.store.collections().first().name, QStringLiteral("New"));
        QCOMPARE(f.store.collections().first().updatedAt, start.addSecs(10));

        f.clock.advance(std::chrono::seconds(10));
        f.store.addBook(QStringLiteral("b1"), id);
        f.store.addBook(QStringLiteral("b2"), id);
        QCOMPARE(f.store.bookIds(id), (QStringList { "b1", "b2" }));
        QCOMPARE(f.store.collections().first().updatedAt, start.addSecs(20));
        // Baseline for the two no-ops below; the count must still be the same after them.
        const int notified = f.notified;

        // Adding a member again changes nothing, not even the date.
        f.clock.advance(std::chrono::seconds(10));
        f.store.addBook(QStringLiteral("b1"), id);
        QCOMPARE(f.store.bookIds(id), (QStringList { "b1", "b2" }));
        QCOMPARE(f.store.collections().first().updatedAt, start.addSecs(20));
        // Removing a book that is not a member: the same.
        f.store.removeBook(QStringLiteral("b9"), id);
        QCOMPARE(f.store.collections().first().updatedAt, start.addSecs(20));
        QCOMPARE(f.notified, notified);

        // The clock has stood at 30 s since the no-ops, so this date jumps from 20 s to 30 s only
        // because a real member is removed.
        f.store.removeBook(QStringLiteral("b1"), id);
        QCOMPARE(f.store.bookIds(id), QStringList { "b2" });
        QCOMPARE(f.store.collections().first().updatedAt, start.addSecs(30));
        QCOMPARE(f.notified, notified + 1);

        const QString other = f.store.create(QStringLiteral("Other")).id;
        f.store.addBook(QStringLiteral("b2"), other);
        // Results come in list order, so the collection created later is the last one.
        QCOMPARE(f.store.collectionsContaining(QStringLiteral("b2")).size(), 2);
        QCOMPARE(f.store.collectionsContaining(QStringLiteral("b2")).last().id, other);
        QVERIFY(f.store.collectionsContaining(QStringLiteral("nowhere")).isEmpty());
        // An unknown id gives an empty list, the same answer as a collection without books.
        QVERIFY(f.store.bookIds(QStringLiteral("unknown")).isEmpty());
    }

    // The name and each book put in or taken out keep the time of their own
    // change; a book taken out is remembered as long as a tombstone.
    void eachChangeKeepsItsOwnTime()
    {
        Fixture f(*root);
        const QString id = f.store.create(QStringLiteral("Shelf")).id;
        // Returns a copy of the collection as it is at the moment of the call, so each check sees
        // the latest state. It relies on the store holding just this one collection.
        const auto shelf = [&f] { return f.store.collections().first(); };
        const auto timesOf
            = [&shelf] { return shelf().bookIdsUpdatedAt.value_or(QMap<QString, QDateTime> {}); };
        QCOMPARE(shelf().nameUpdatedAt, start);
        // A new collection has a map of book times that is present but empty. That differs from no
        // map at all, which is how stored collections without readable book times come back.
        QVERIFY(shelf().bookIdsUpdatedAt.has_value());
        QVERIFY(shelf().bookIdsUpdatedAt->isEmpty());

        f.clock.advance(std::chrono::seconds(10));
        f.store.addBook(QStringLiteral("b1"), id);
        f.clock.advance(std::chrono::seconds(10));
        f.store.rename(id, QStringLiteral("Renamed"));
        QCOMPARE(shelf().nameUpdatedAt, start.addSecs(20));
        // The rename at 20 s moved the name's time and left b1 at the 10 s when it was added.
        QCOMPARE(timesOf(), (QMap<QString, QDateTime> { { "b1", start.addSecs(10) } }));

        f.clock.advance(std::chrono::seconds(10));
        f.store.addBook(QStringLiteral("b2"), id);
        f.store.removeBook(QStringLiteral("b1"), id);
        QCOMPARE(shelf().bookIds, QStringList { "b2" });
        QCOMPARE(shelf().nameUpdatedAt, start.addSecs(20));
        // b1 is no longer a member, yet its entry stays and moves from 10 s to 30 s. An entry
        // holds the time of the book's last change, whether it was put in or taken out.
        const QMap<QString, QDateTime> taken { { "b1", start.addSecs(30) },
                                               { "b2", start.addSecs(30) } };
        QCOMPARE(timesOf(), taken);
        Fixture again(*root);
        QCOMPARE(again.store.collections(), f.store.collections());
        QVERIFY(storedList().contains("\"nameUpdatedAt\""));
        QVERIFY(storedList().contains("\"bookIdsUpdatedAt\""));

        // Still remembered just short of a tombstone's lifetime; forgotten at
        // the next change after it.
        f.clock.advance(std::chrono::seconds(qint64(CollectionStore::tombstoneLifetime) - 1));
        f.store.addBook(QStringLiteral("b3"), id);
        QVERIFY(timesOf().contains("b1"));
        f.clock.advance(std::chrono::seconds(2));
        // Old entries are dropped while a change is being made, so some change is needed here.
        // Taking b3 out serves that purpose and leaves a fresh entry for b3 itself.
        f.store.removeBook(QStringLiteral("b3"), id);
        QVERIFY(!timesOf().contains("b1"));
        QVERIFY(timesOf().contains("b2")); // a member keeps its time
        QVERIFY(timesOf().contains("b3"));
    }

    // Collections stored before the times of each change were kept, or with
    // times another device wrote in a form of its own, still read; the
    // first change times only what it changed.
    void storedCollectionsWithoutReadableChangeTimes_data()
    {
        // A raw piece of JSON, starting with its own comma, that is spliced in behind createdAt.
        // The two flags say which of the times must come through as readable.
        QTest::addColumn<QByteArray>("times");
        QTest::addColumn<bool>("nameTimed");
        QTest::addColumn<bool>("membersTimed");
        QTest::newRow("none") << QByteArray() << false << false;
        QTest::newRow("both") << QByteArray(",\"nameUpdatedAt\":7,\"bookIdsUpdatedAt\":{\"b\":6}")
                              << true << true;
        QTest::newRow("a name time that is text")
            << QByteArray(",\"nameUpdatedAt\":\"soon\",\"bookIdsUpdatedAt\":{\"b\":6}") << false
            << true;
        QTest::newRow("book times that are a list")
            << QByteArray(",\"nameUpdatedAt\":7,\"bookIdsUpdatedAt\":[6]") << true << false;
        // A single unreadable book time discards the whole map, while the collection itself is
        // still read.
        QTest::newRow("a book time that is text")
            << QByteArray(",\"bookIdsUpdatedAt\":{\"b\":\"x\"}") << false << false;
    }
    void storedCollectionsWithoutReadableChangeTimes()
    {
        QFETCH(QByteArray, times);
        QFETCH(bool, nameTimed);
        QFETCH(bool, membersTimed);
        // Stored before the Fixture is built, because the store reads its list during
        // construction.
        root->defaults().setValue(
            listKey(),
            "[{\"id\":\"A\",\"name\":\"n\",\"bookIds\":[\"b\"],\"createdAt\":5" + times + "}]");
        Fixture f(*root);
        QCOMPARE(f.store.collections().size(), 1);
        const BookCollection read = f.store.collections().first();
        QCOMPARE(read.bookIds, QStringList { "b" });
        QCOMPARE(read.nameUpdatedAt.isValid(), nameTimed);
        QCOMPARE(read.bookIdsUpdatedAt.has_value(), membersTimed);
        // Stored collection dates count seconds from 2001-01-01 UTC, so 6 means six seconds past
        // that midnight.
        if (membersTimed)
            QCOMPARE(read.bookIdsUpdatedAt->value("b"), Json::fromReferenceSeconds(6));

        f.store.addBook(QStringLiteral("c"), QStringLiteral("A"));
        const BookCollection changed = f.store.collections().first();
        QCOMPARE(changed.bookIds, (QStringList { "b", "c" }));
        // Adding a book creates the map if there was none, so the optional can be dereferenced
        // here for each row.
        QCOMPARE(changed.bookIdsUpdatedAt->value("c"), start);
        // The existing member b gets no made-up time: it has an entry only if one was read from
        // storage.
        QCOMPARE(changed.bookIdsUpdatedAt->contains("b"), membersTimed);
        // Changing the members leaves the name's time as it was read, and an unset one stays
        // unset.
        QCOMPARE(changed.nameUpdatedAt, read.nameUpdatedAt);
    }

    // Operations that find nothing to do save nothing and notify no one.
    void noOpsLeaveEverythingAlone_data()
    {
        // Picks the case of the switch in the test below.
        QTest::addColumn<int>("op");
        QTest::newRow("rename unknown id") << 0;
        QTest::newRow("rename to blanks") << 1;
        QTest::newRow("add to unknown id") << 2;
        QTest::newRow("remove from unknown id") << 3;
    }

    void noOpsLeaveEverythingAlone()
    {
        QFETCH(int, op);
        Fixture f(*root);
        const BookCollection c = f.store.create(QStringLiteral("Kept"));
        const int notified = f.notified;
        // Done after create, which saves the list itself. From here on, any save would replace the
        // marker.
        poisonStoredList();
        // With the clock moved on, a no-op that wrongly stamped a date would give it a different
        // value from the one in c.
        f.clock.advance(std::chrono::seconds(1));
        switch (op) {
        case 0:
            f.store.rename(QStringLiteral("unknown"), QStringLiteral("Name"));
            break;
        case 1:
            // Unlike create, which accepts a blank name, rename ignores a name that is empty once
            // trimmed.
            f.store.rename(c.id, QStringLiteral("  \n"));
            break;
        case 2:
            f.store.addBook(QStringLiteral("b"), QStringLiteral("unknown"));
            break;
        case 3:
            f.store.removeBook(QStringLiteral("b"), QStringLiteral("unknown"));
            break;
        }
        QCOMPARE(f.store.collections(), QList<BookCollection> { c });
        QCOMPARE(storedList(), QByteArray("x"));
        QCOMPARE(f.notified, notified);
    }

    // Deletion is not a no-op for an unknown id: the id may belong to a collection this device has
    // not seen, so the tombstone is recorded and announced all the same.
    void deletingAnUnknownIdStillSavesTombstonesAndNotifies()
    {
        Fixture f(*root);
        const BookCollection c = f.store.create(QStringLiteral("Kept"));
        poisonStoredList();
        const int notified = f.notified;
        f.store.deleteCollection(QStringLiteral("gone"));
        QCOMPARE(f.store.collections(), QList<BookCollection> { c });
        // The list has been written again although its contents did not change.
        QVERIFY(storedList() != QByteArray("x"));
        // The tombstone carries the time of the deletion, and this clock has not moved from the
        // start.
        QCOMPARE(f.store.tombstoneDate(QStringLiteral("gone")), std::optional<QDateTime>(start));
        QCOMPARE(f.notified, notified + 1);

        f.store.deleteCollection(c.id);
        QVERIFY(f.store.collections().isEmpty());
        QVERIFY(f.store.tombstoneDate(c.id));
        Fixture again(*root);
        QVERIFY(again.store.collections().isEmpty());

        // An id handed in from the store's own list outlives the list it
        // came from (the delete replaces it before recording the tombstone).
        const QString lastId = f.store.create(QStringLiteral("Last")).id;
        // The argument may refer into the very list that the delete replaces. lastId is a separate
        // copy, kept for the check afterwards.
        f.store.deleteCollection(f.store.collections().first().id);
        QVERIFY(f.store.collections().isEmpty());
        QVERIFY(f.store.tombstoneDate(lastId));
    }

    // A missing updatedAt and an explicit null are treated alike: both fall back to createdAt.
    void storedCollectionWithoutUpdateDate()
    {
        // 86400 s after 2001-01-01.
        root->defaults().setValue(
            listKey(),
            QByteArray("[{\"id\":\"A\",\"name\":\"n\",\"bookIds\":[\"b\"],\"createdAt\":86400},"
                       "{\"id\":\"B\",\"name\":\"m\",\"bookIds\":[],\"createdAt\":5,"
                       "\"updatedAt\":null}]"));
        Fixture f(*root);
        QCOMPARE(f.store.collections().size(), 2);
        const BookCollection a = f.store.collections().first();
        // 86400 s is exactly one day, hence midnight on 2 January 2001.
        QCOMPARE(a.createdAt, QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
        QCOMPARE(a.updatedAt, a.createdAt);
        QCOMPARE(f.store.collections().last().updatedAt, f.store.collections().last().createdAt);
        // Saving writes out the date that was filled in, so from then on the stored record has an
        // updatedAt of its own.
        f.store.save();
        QVERIFY(storedList().contains("\"updatedAt\":86400"));
    }

    void undecodableListLoadsEmptyAndStaysStored_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("{{");
        // This row and the next are valid JSON; it is the shape of the entry that makes decoding
        // fail.
        QTest::newRow("missing name")
            << QByteArray("[{\"id\":\"A\",\"bookIds\":[],\"createdAt\":1}]");
        QTest::newRow("book id not text")
            << QByteArray("[{\"id\":\"A\",\"name\":\"n\",\"bookIds\":[1],\"createdAt\":1}]");
    }

    void undecodableListLoadsEmptyAndStaysStored()
    {
        QFETCH(QByteArray, stored);
        root->defaults().setValue(listKey(), stored);
        Fixture f(*root);
        QVERIFY(f.store.collections().isEmpty());
        // Loading must not write. The bytes that could not be read stay in place until a change
        // saves over them.
        QCOMPARE(storedList(), stored);
        // The first change starts from the empty list, so its save replaces the undecodable bytes.
        f.store.create(QStringLiteral("New"));
        QVERIFY(storedList() != stored);
    }

    void listsFollowTheAccountOnLoad()
    {
        // With account storage active, alice and bob each have a list of their own on this device.
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        signIn(QStringLiteral("alice"));
        Fixture f(*root);
        f.store.create(QStringLiteral("Alice's"));
        signIn(QStringLiteral("bob"));
        // Signing in does not by itself swap the list in memory; bob still sees alice's collection
        // here.
        QCOMPARE(f.store.collections().size(), 1); // until the next load
        f.store.load();
        QVERIFY(f.store.collections().isEmpty());
        // Leaves a tombstone while bob is signed in, to be looked for later under alice.
        f.store.deleteCollection(QStringLiteral("x"));
        signIn(QStringLiteral("alice"));
        f.store.reload();
        QCOMPARE(f.store.collections().first().name, QStringLiteral("Alice's"));
        // Tombstones are device-wide: bob's deletion is seen while alice is signed in.
        QVERIFY(f.store.tombstoneDate(QStringLiteral("x")));
        QVERIFY(root->defaults().contains(CollectionStore::tombstoneKey));
    }

    void tombstonesPrune()
    {
        Fixture f(*root);
        const QDateTime now = start.addDays(100);
        f.clock.advanceTo(now);
        // 2592000 s is 30 days of 86400 s. A tombstone exactly that old is dropped, and one a
        // second younger is kept.
        f.store.writeTombstones({ { "old", now.addSecs(-2592000) },
                                  { "young", now.addSecs(-2591999) },
                                  { "new", now } });
        f.store.pruneTombstones();
        const QHash<QString, QDateTime> kept = f.store.tombstones();
        QCOMPARE(kept.size(), 2);
        QVERIFY(kept.contains("young") && kept.contains("new"));

        // Nothing to drop: the stored value is not rewritten.
        QSignalSpy changes(&root->defaults(), &Defaults::changed);
        // This write accounts for the one change the spy sees. Pruning afterwards finds only a
        // current entry, so the count must stay at one.
        root->defaults().setValue(CollectionStore::tombstoneKey,
                                  QVariantMap { { "young", double(now.toSecsSinceEpoch()) } });
        QCOMPARE(changes.count(), 1);
        f.store.pruneTombstones();
        QCOMPARE(changes.count(), 1);
    }

    void tombstonesClear()
    {
        Fixture f(*root);
        f.store.recordTombstone(QStringLiteral("a"));
        f.store.recordTombstone(QStringLiteral("b"));
        // Tombstones are stored as seconds since 1970 in a double, unlike the dates inside
        // collections, which count from 2001.
        QCOMPARE(root->defaults().dictionary(CollectionStore::tombstoneKey).value("a"),
                 QVariant(double(start.toSecsSinceEpoch())));

        QSignalSpy changes(&root->defaults(), &Defaults::changed);
        f.store.clearTombstones({});
        f.store.clearTombstones({ QStringLiteral("zzz") }); // rewrites the same value
        QCOMPARE(f.store.tombstones().size(), 2);
        // Setting a value equal to the stored one raises no change signal, so neither clear is
        // noticed.
        QCOMPARE(changes.count(), 0);
        // Known and unknown ids can be mixed; the unknown one is simply passed over.
        f.store.clearTombstones({ QStringLiteral("a"), QStringLiteral("zzz") });
        QCOMPARE(f.store.tombstones().keys(), QStringList { "b" });
        QCOMPARE(f.store.tombstoneDate("a"), std::nullopt);
    }

    void nonNumericTombstonesReadEmpty()
    {
        Fixture f(*root);
        // One value that is not a number makes the whole dictionary read as empty, so the valid
        // entry for a is lost along with b.
        root->defaults().setValue(CollectionStore::tombstoneKey,
                                  QVariantMap { { "a", 5.0 }, { "b", QStringLiteral("x") } });
        QVERIFY(f.store.tombstones().isEmpty());
        // Recording builds on what could be read, which is nothing here, so the new dictionary
        // holds c alone.
        f.store.recordTombstone(QStringLiteral("c"));
        QCOMPARE(f.store.tombstones().keys(), QStringList { "c" });
    }

    void replaceAllSavesWithoutNotifying()
    {
        Fixture f(*root);
        // The last two fields are left empty, so this also checks that unset change times stay
        // unset through a save and a load.
        BookCollection c { "ID", "Synced", { "b" }, start, start.addSecs(3), {}, {} };
        f.store.replaceAll({ c });
        // A replacement that notified would pass for a local change and be reported to sync in
        // turn.
        QCOMPARE(f.notified, 0);
        QVERIFY(f.store.tombstones().isEmpty());
        Fixture again(*root);
        QCOMPARE(again.store.collections(), QList<BookCollection> { c });
    }

    // The application's store reaches the sync engine through the trigger,
    // once account storage is active.
    void changesReachTheSyncEngine()
    {
        RecordingEngine engine;
        root->services().syncTrigger.setEngine(&engine);
        CollectionStore &store = root->services().collections;
        store.create(QStringLiteral("Before activation"));
        // Delivery to the engine is asynchronous. Without letting pending work run first, the zero
        // below would hold even if a change were on its way.
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.recorded, 0);
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        store.create(QStringLiteral("After"));
        // Polls while running the event loop until the count is one. The collection created before
        // activation is not reported belatedly, or the count would be two.
        QTRY_COMPARE(engine.recorded, 1);
        // The engine is a local of this function while the root lives on until cleanup, so the
        // trigger has to let go of it here.
        root->services().syncTrigger.setEngine(nullptr);
    }

    void libraryFilters_data()
    {
        QTest::addColumn<LibraryFilter>("filter");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("symbol");
        // For a format the label is the text given, unchanged.
        QTest::newRow("format") << LibraryFilter::byFormat("EPUB") << "EPUB"
                                << "doc.text";
        // For a collection the label is its name; the id never shows.
        QTest::newRow("collection") << LibraryFilter::byCollection("id1", "Essays") << "Essays"
                                    << "folder";
        QTest::newRow("all") << LibraryFilter::all() << "All"
                             << "books.vertical";
        QTest::newRow("downloaded") << LibraryFilter::downloaded() << "Downloaded"
                                    << "arrow.down.circle";
        QTest::newRow("not downloaded") << LibraryFilter::notDownloaded() << "Not Downloaded"
                                        << "icloud.and.arrow.down";
    }

    void libraryFilters()
    {
        QFETCH(LibraryFilter, filter);
        QFETCH(QString, label);
        QFETCH(QString, symbol);
        QCOMPARE(filter.label(), label);
        QCOMPARE(filter.symbolName(), symbol);
    }

    void libraryFilterEquality()
    {
        // Both id and name count towards equality, so a filter made before a rename differs from
        // one made after it, even for the same collection.
        QVERIFY(LibraryFilter::byCollection("a", "n") == LibraryFilter::byCollection("a", "n"));
        QVERIFY(!(LibraryFilter::byCollection("a", "n") == LibraryFilter::byCollection("a", "m")));
        QVERIFY(!(LibraryFilter::byCollection("a", "n") == LibraryFilter::byCollection("b", "n")));
        QVERIFY(!(LibraryFilter::byFormat("pdf") == LibraryFilter::byFormat("epub")));
        QVERIFY(!(LibraryFilter::all() == LibraryFilter::downloaded()));
        QVERIFY(LibraryFilter::notDownloaded() == LibraryFilter::notDownloaded());
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that the asynchronous
// check needs without a display.
QTEST_GUILESS_MAIN(tst_Collections)
#include "tst_Collections.moc"
