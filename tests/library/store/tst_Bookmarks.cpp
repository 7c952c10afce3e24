// Bookmarks: the stored list per book and account, add and remove with their
// reports to account sync, page positions and the labels a list shows.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/Bookmarks.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Records what the trigger hands to the sync engine.
class RecordingEngine : public AccountSyncTrigger::Engine
{
public:
    // Only user data reports matter to these tests, so the other two calls do nothing. The
    // coroutine still needs its co_return to be one and to finish at once.
    void requestAutomaticSync(bool) override { }
    QCoro::Task<void> recordCollectionsChange() override { co_return; }
    // Repeated ids are kept, so a test that expects a list with one book also proves that there
    // was exactly one report.
    void scheduleUserDataRecord(const QString &bookId) override { userData.append(bookId); }
    QStringList userData;
};

BookmarkEntry entry(const QString &position, const QString &label = QStringLiteral("Label"),
                    qint64 secondsSince2001 = 700000000)
{
    // 978307200000 is the start of 2001 in milliseconds since 1970. The extra 250 ms give each
    // date a fraction, so 12 seconds become 12.25 and a store that drops fractions would be
    // noticed.
    return BookmarkEntry { position, label,
                           QDateTime::fromMSecsSinceEpoch(
                               978307200000LL + secondsSince2001 * 1000 + 250, Qt::UTC) };
}

} // namespace

class tst_Bookmarks : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Lives as long as the test object and thus longer than each root, which only gets a pointer
    // to it.
    RecordingEngine engine;
    const QString book = QStringLiteral("user-00000000000000aa");

    void setActivated(bool on)
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, on);
    }
    void signIn(const QString &userId) { root->signIn(userId); }
    // Lets calls queued so far reach the engine.
    void settle() { QVERIFY(LibraryTestRoot::drainMainThread()); }

private Q_SLOTS:
    // Builds a fresh root for each test and data row. The engine is the same object throughout, so
    // its record must be emptied here.
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        root->services().syncTrigger.setEngine(&engine);
        setActivated(true); // the sync reports are seen only once storage is active
        engine.userData.clear();
    }
    // The engine is taken out while the services still exist; after the reset there is no root
    // left to ask.
    void cleanup()
    {
        root->services().syncTrigger.setEngine(nullptr);
        root.reset();
    }

    // Saving a list makes no report by itself; the single report seen at the end comes from add().
    // The returned list must equal the stored one, so callers can show it without loading again.
    void addPutsTheNewEntryFirst()
    {
        Bookmarks::save({ entry("page-3"), entry("page-2"), entry("page-1") }, book);
        const QList<BookmarkEntry> list = Bookmarks::add(entry("page-9", "Page 9"), book);
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.first().position, QStringLiteral("page-9"));
        QCOMPARE(Bookmarks::load(book), list);
        // Reports are queued, so the engine's record is complete only after the queue has run.
        // This also holds for tests that expect no report: without the wait they would pass too
        // early.
        settle();
        QCOMPARE(engine.userData, QStringList { book });
    }

    // Same position, other label and date: the stored list stays, unwritten and unreported.
    void addingAStoredPositionChangesNothing()
    {
        Bookmarks::save({ entry("cfi-1", "Chapter One", 1) }, book);
        const QByteArray stored = root->defaults().data(Bookmarks::storageKey(book));
        // The spy starts after the save above, so it counts only writes made by add().
        QSignalSpy changes(&root->defaults(), &Defaults::changed);
        const QList<BookmarkEntry> list = Bookmarks::add(entry("cfi-1", "Other", 99), book);
        QCOMPARE(list, (QList<BookmarkEntry> { entry("cfi-1", "Chapter One", 1) }));
        QCOMPARE(root->defaults().data(Bookmarks::storageKey(book)), stored);
        QCOMPARE(changes.count(), 0);
        settle();
        QVERIFY(engine.userData.isEmpty());
    }

    void removeKeepsOrderAndAlwaysReports()
    {
        // The list holds "a" twice. save() keeps such duplicates, and one remove() takes out both
        // while b and c keep their order.
        Bookmarks::save({ entry("a"), entry("b"), entry("a"), entry("c") }, book);
        QCOMPARE(Bookmarks::remove("a", book), (QList<BookmarkEntry> { entry("b"), entry("c") }));
        QCOMPARE(Bookmarks::load(book), (QList<BookmarkEntry> { entry("b"), entry("c") }));

        // A position that is not stored: the same list, rewritten and reported.
        root->defaults().remove(Bookmarks::storageKey(book));
        Bookmarks::save({ entry("b") }, book);
        // Delivers the report of the first removal before the record is cleared; otherwise it
        // would arrive later and be counted with the second.
        settle();
        engine.userData.clear();
        QCOMPARE(Bookmarks::remove("zzz", book), QList<BookmarkEntry> { entry("b") });
        settle();
        QCOMPARE(engine.userData, QStringList { book });
    }

    // While storage is inactive, add and remove still work on the list, but the engine hears
    // nothing.
    void nothingReachesSyncBeforeStorageIsActive()
    {
        setActivated(false);
        Bookmarks::add(entry("page-1"), book);
        Bookmarks::remove("page-1", book);
        settle();
        QVERIFY(engine.userData.isEmpty());
        // The trigger still answers the stored list.
        Bookmarks::save({ entry("x") }, book);
        // Without a list the trigger loads the stored one, here "x". With a list, as below, it
        // answers that list and leaves the stored one out of it. waitFor() runs the event loop
        // until the task is done.
        QCOMPARE(QCoro::waitFor(root->services().syncTrigger.bookUserDataDidChange(book)),
                 QList<BookmarkEntry> { entry("x") });
        QCOMPARE(QCoro::waitFor(root->services().syncTrigger.bookUserDataDidChange(
                     book, QList<BookmarkEntry> { entry("given") })),
                 QList<BookmarkEntry> { entry("given") });
    }

    // Each row stores a value that cannot be read as a list of bookmarks. An entry with a missing
    // or wrong createdAt is among them: it makes the list read as empty instead of failing the
    // caller.
    void unreadableStoredValueReadsEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("not JSON") << QVariant(QByteArray("not json"));
        QTest::newRow("object, not array") << QVariant(QByteArray("{\"position\":\"a\"}"));
        QTest::newRow("entry without createdAt")
            << QVariant(QByteArray("[{\"position\":\"a\",\"label\":\"b\"}]"));
        QTest::newRow("date as text") << QVariant(
            QByteArray("[{\"position\":\"a\",\"label\":\"b\",\"createdAt\":\"2020\"}]"));
        QTest::newRow("text, not data") << QVariant(QStringLiteral("[]"));
    }

    void unreadableStoredValueReadsEmpty()
    {
        QFETCH(QVariant, stored);
        root->defaults().setValue(Bookmarks::storageKey(book), stored);
        QVERIFY(Bookmarks::load(book).isEmpty());
        // An unreadable value does not block new bookmarks: add() starts from an empty list and
        // replaces it with a valid one.
        QCOMPARE(Bookmarks::add(entry("page-1"), book).size(), 1);
        QCOMPARE(Bookmarks::load(book).size(), 1);
    }

    void storedForm()
    {
        Bookmarks::save({ entry("page-4", "Page 4", 12) }, book);
        const QByteArray data = root->defaults().data(Bookmarks::storageKey(book));
        // The JSON is written in compact form, on one line.
        QVERIFY(!data.contains('\n'));
        const QJsonArray array = QJsonDocument::fromJson(data).array();
        QCOMPARE(array.size(), 1);
        const QJsonObject object = array.first().toObject();
        QCOMPARE(object.keys(), (QStringList { "createdAt", "label", "position" }));
        // The date is stored as seconds since 2001 with its fraction: 12 from the call and .25
        // from the helper.
        QCOMPARE(object.value("createdAt").toDouble(), 12.25);
        // Keys other than the three are ignored when reading.
        root->defaults().setValue(
            Bookmarks::storageKey(book),
            QByteArray("[{\"position\":\"p\",\"label\":\"l\",\"createdAt\":1.5,\"x\":true}]"));
        QCOMPARE(Bookmarks::load(book).first().position, QStringLiteral("p"));
    }

    // The key carries an account part, so each signed-in user has a separate list, and signing in
    // again brings the old one back.
    void listsBelongToTheAccount()
    {
        signIn(QStringLiteral("alice"));
        Bookmarks::add(entry("page-1"), book);
        QVERIFY(Bookmarks::storageKey(book).startsWith("folivo.account."));
        QVERIFY(Bookmarks::storageKey(book).endsWith(".folivo.bookmarks." + book));
        signIn(QStringLiteral("bob"));
        QVERIFY(Bookmarks::load(book).isEmpty());
        signIn(QStringLiteral("alice"));
        QCOMPARE(Bookmarks::load(book).size(), 1);
        setActivated(false);
        // With storage inactive the key loses its account part although alice is still signed in.
        // Her list is then out of reach, not deleted, and the plain key holds nothing yet.
        QCOMPARE(Bookmarks::storageKey(book), "folivo.bookmarks." + book);
        QVERIFY(Bookmarks::load(book).isEmpty());
    }

    // The removals kept per position: the newest time of one removed twice,
    // none past 30 days before the latest, forgotten when set again (the
    // key goes with the last), and each account's own.
    void removalsAreKeptPerPositionForThirtyDays()
    {
        signIn(QStringLiteral("alice"));
        const QDateTime t = entry("p").createdAt;
        Bookmarks::recordRemoval(book, "page-1", t);
        Bookmarks::recordRemoval(book, "page-2", t.addSecs(60));
        // The second removal of page-2 replaces the first, so the later time, 120 seconds after t,
        // is the one kept.
        Bookmarks::recordRemoval(book, "page-2", t.addSecs(120));
        QCOMPARE(Bookmarks::removalTime(book, "page-1"), std::optional(t));
        QCOMPARE(Bookmarks::removalTime(book, "page-2"), std::optional(t.addSecs(120)));
        QVERIFY(!Bookmarks::removalTime(book, "page-3"));
        QVERIFY(!Bookmarks::removalTime(QStringLiteral("user-00000000000000bb"), "page-1"));

        // 30 days after page-1's removal it is forgotten; page-2's is not yet.
        Bookmarks::recordRemoval(book, "page-3", t.addDays(30));
        // The limit is t + 30 days - 30 days = t. page-1 was removed exactly at t and is dropped,
        // so an age of 30 days is already too old; page-2 lies 120 seconds after the limit and
        // stays.
        QVERIFY(!Bookmarks::removalTime(book, "page-1"));
        QCOMPARE(Bookmarks::removalTime(book, "page-2"), std::optional(t.addSecs(120)));

        signIn(QStringLiteral("bob"));
        QVERIFY(!Bookmarks::removalTime(book, "page-2"));
        signIn(QStringLiteral("alice"));
        const QString key = root->storage().scopedDefaultsKey(Bookmarks::removalsKeyPrefix + book);
        QVERIFY(key.startsWith("folivo.account."));
        // page-9 was never removed; naming it does no harm, and page-3 is left untouched.
        Bookmarks::forgetRemovals(book, { "page-2", "page-9" });
        QVERIFY(!Bookmarks::removalTime(book, "page-2"));
        QCOMPARE(Bookmarks::removalTime(book, "page-3"), std::optional(t.addDays(30)));
        Bookmarks::forgetRemovals(book, { "page-3" });
        // An empty record is not kept: the key itself goes with the last removal.
        QVERIFY(!root->defaults().contains(key));
    }

    // After "page-" comes an optional sign and then digits up to the end of the text. Anything
    // else gives no number.
    void pageNumber_data()
    {
        QTest::addColumn<QString>("position");
        QTest::addColumn<std::optional<qint64>>("page");
        using P = std::optional<qint64>;
        QTest::newRow("page-7") << "page-7" << P(7);
        QTest::newRow("page-+7") << "page-+7" << P(7);
        // The first hyphen belongs to the prefix and the second is the sign, so negative numbers
        // are read and not refused.
        QTest::newRow("page--3") << "page--3" << P(-3);
        QTest::newRow("page-0") << "page-0" << P(0);
        QTest::newRow("bare prefix") << "page-" << P();
        QTest::newRow("sign alone") << "page-+" << P();
        QTest::newRow("trailing letter") << "page-7a" << P();
        QTest::newRow("inner blank") << "page- 7" << P();
        // One more than the largest 64-bit value in the row below. It gives no number and does not
        // wrap round to a negative one.
        QTest::newRow("overflow") << "page-9223372036854775808" << P();
        QTest::newRow("largest") << "page-9223372036854775807" << P(9223372036854775807LL);
        QTest::newRow("another word") << "chapter-7" << P();
        // Only ASCII digits count, though U+FF17 is a digit 7 in Unicode terms.
        QTest::newRow("full-width digit") << "page-\uFF17" << P();
    }

    void pageNumber()
    {
        QFETCH(QString, position);
        QFETCH(std::optional<qint64>, page);
        QCOMPARE(Bookmarks::pageNumber(position), page);
    }

    void pagePosition() { QCOMPARE(Bookmarks::pagePosition(12), QStringLiteral("page-12")); }

    // A Chinese page label is shown in English when its number is the one in the position:
    // "page-12" with "第 12 页", blanks or not, gives "Page 12". Other labels are shown as stored.
    void displayLabel_data()
    {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("English page label") << "page-12"
                                            << "Page 12"
                                            << "Page 12";
        QTest::newRow("Chinese with blanks") << "page-12"
                                             << "第 12 页"
                                             << "Page 12";
        QTest::newRow("Chinese without blanks") << "page-12"
                                                << "第12页"
                                                << "Page 12";
        QTest::newRow("label of another page") << "page-12"
                                               << "Page 13"
                                               << "Page 13";
        QTest::newRow("chapter title") << "page-12"
                                       << "Chapter Two"
                                       << "Chapter Two";
        QTest::newRow("page 0") << "page-0"
                                << "Page 0"
                                << "Page 0";
        QTest::newRow("bare prefix") << "page-"
                                     << "Page 1"
                                     << "Page 1";
        // The position holds no page number to compare with, so the label stays Chinese. The same
        // goes for the row with "cfi-12".
        QTest::newRow("not a number") << "page-x"
                                      << "第 1 页"
                                      << "第 1 页";
        QTest::newRow("other position") << "cfi-12"
                                        << "第 12 页"
                                        << "第 12 页";
        // The position is read as a number, so "page-+12" is page 12 and matches the label.
        QTest::newRow("plus sign") << "page-+12"
                                   << "第12页"
                                   << "Page 12";
    }

    void displayLabel()
    {
        QFETCH(QString, position);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        QCOMPARE(entry(position, label).displayLabel(), shown);
    }
};

// No GUI application is needed, but the core application supplies the event loop on which the
// queued sync reports depend.
QTEST_GUILESS_MAIN(tst_Bookmarks)
#include "tst_Bookmarks.moc"
