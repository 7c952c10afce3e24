/*
 * Tests the keychain's cache against an in-memory store: which reads reach the store, what is
 * remembered, and what holds after failures, races and deletions. Each test builds its own
 * Fixture, so items and call counts start fresh. Call counts tell a cached answer from a queried
 * one, setFailure() makes one kind of operation fail, and the before-reply hook lets a test act in
 * the middle of a store call. Reading through Fixture::stored() queries the shared store too, so
 * it would add to a read count.
 */
#include "TestHome.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <latch>
#include <thread>
#include <vector>

using namespace folivo;

using Op = KeychainMemoryBackend::Operation;

namespace {
// Keychains built beside the fixture's own must use this same name to reach the same items.
const QString service = QStringLiteral("app.folivo.Folivo.account.unit");

// A keychain over a fresh in-memory store; `fresh()` gives a second keychain
// with an empty cache over the same store, to see what really was stored.
struct Fixture
{
    // Declared before the keychain, which is initialised from it; members are initialised in the
    // order of declaration. Sharing it lets several keychains work on one store.
    std::shared_ptr<KeychainMemoryBackend> store = std::make_shared<KeychainMemoryBackend>();
    Keychain keychain { store, service };

    // Gives nullopt for an absent item and for a failed read alike, so call it while no read
    // failure is set.
    std::optional<QString> stored(const QString &key) const
    {
        Keychain fresh(store, service);
        return fresh.readString(key);
    }
};
} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home = std::make_unique<TestHome>(); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.sig");
        QTest::newRow("empty string") << QString(QLatin1String(""));
        QTest::newRow("non-ASCII") << QStringLiteral("读者 ✓ émile 📚");
        // The NUL sits before the last letter, so code that treated the value as a C string would
        // lose the "c".
        QTest::newRow("line breaks and NUL") << QStringLiteral("a\nb\r\n") + QChar(0) + "c";
        QTest::newRow("long") << QString(20000, QLatin1Char('x'));
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        Fixture f;
        QCOMPARE(f.keychain.saveString(value, Keychain::tokenKey), KeychainStatus::Success);
        // This read may come from the cache; the check through stored() below shows that the store
        // holds the same value.
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), std::optional<QString>(value));
        const std::optional<QString> stored = f.stored(Keychain::tokenKey);
        QVERIFY(stored.has_value()); // the empty string is a value, not an absence
        QCOMPARE(*stored, value);
    }

    void missingKeyIsQueriedOnce()
    {
        Fixture f;
        QCOMPARE(f.keychain.readString(Keychain::userIdKey), std::nullopt);
        QCOMPARE(f.keychain.readString(Keychain::userIdKey), std::nullopt);
        // Two lookups and one query: an absence is remembered just like a value.
        QCOMPARE(f.store->callCount(Op::Read), 1);
    }

    void readsAreAnsweredFromCacheAfterFirstQuery()
    {
        Fixture f;
        QCOMPARE(f.keychain.saveString(QStringLiteral("u1"), Keychain::userIdKey),
                 KeychainStatus::Success);
        // A saved value is cached by the save itself.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(f.keychain.readString(Keychain::userIdKey), QStringLiteral("u1"));
        QCOMPARE(f.store->callCount(Op::Read), 0);

        // A value written by someone else is picked up by the first query only.
        Keychain other(f.store, service);
        // This first lookup makes the second keychain remember the absence, so it does not notice
        // the save that follows. Two keychains over one store do not tell each other about
        // changes.
        QCOMPARE(other.readString(Keychain::signedInKey), std::nullopt);
        f.keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        QCOMPARE(other.readString(Keychain::signedInKey), std::nullopt);
        // The one read is the second keychain's first lookup; its repeated lookup and the save
        // added none.
        QCOMPARE(f.store->callCount(Op::Read), 1);
    }

    void failedSaveLeavesPreviousValue_data()
    {
        QTest::addColumn<KeychainStatus>("failure");
        QTest::newRow("locked") << KeychainStatus::AccessDenied;
        QTest::newRow("no secret service") << KeychainStatus::Unavailable;
        QTest::newRow("timed out") << KeychainStatus::TimedOut;
    }
    void failedSaveLeavesPreviousValue()
    {
        QFETCH(KeychainStatus, failure);
        Fixture f;
        QList<KeychainStatus> reported;
        // Collects each reported failure; the successful save below must leave the list empty.
        f.keychain.setSaveFailureHandler(
            [&](KeychainStatus status, const QString &) { reported.append(status); });
        QCOMPARE(f.keychain.saveString(QStringLiteral("old"), Keychain::tokenKey),
                 KeychainStatus::Success);

        f.store->setFailure(Op::Write, failure);
        QCOMPARE(f.keychain.saveString(QStringLiteral("new"), Keychain::tokenKey), failure);
        // Exactly one entry: the failed save is reported once, with the status that saveString()
        // also returned.
        QCOMPARE(reported, QList<KeychainStatus> { failure });
        // The cache must not take over "new" before the store has accepted it, or this keychain
        // and the store would disagree.
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), QStringLiteral("old"));
        f.store->setFailure(Op::Write, std::nullopt);
        QCOMPARE(f.stored(Keychain::tokenKey), QStringLiteral("old"));

        // A save that fails for a key never read leaves it unknown, not absent.
        f.store->setFailure(Op::Write, failure);
        // Nothing is cached for this key yet. Had the failed save recorded an absence, the address
        // saved next by another keychain would not be found.
        QCOMPARE(f.keychain.saveString(QStringLiteral("x"), Keychain::userEmailKey), failure);
        f.store->setFailure(Op::Write, std::nullopt);
        Keychain(f.store, service).saveString(QStringLiteral("a@b.c"), Keychain::userEmailKey);
        QCOMPARE(f.keychain.readString(Keychain::userEmailKey), QStringLiteral("a@b.c"));
    }

    void failedReadIsRetriedNotRemembered()
    {
        Fixture f;
        Keychain(f.store, service).saveString(QStringLiteral("tok"), Keychain::tokenKey);
        // Only reads fail from here on; the token was saved before and stays in the store.
        f.store->setFailure(Op::Read, KeychainStatus::Unavailable);

        // read() keeps the status and message that readString() drops: through readString() a
        // failure looks the same as a missing item.
        const Keychain::Read failed = f.keychain.read(Keychain::tokenKey);
        QCOMPARE(failed.status, KeychainStatus::Unavailable);
        QCOMPARE(failed.value, std::nullopt);
        QVERIFY(!failed.message.isEmpty());
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), std::nullopt);

        f.store->setFailure(Op::Read, std::nullopt);
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), QStringLiteral("tok"));
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), QStringLiteral("tok"));
        // Two failed reads and the first successful one reach the store, which makes three; the
        // fourth lookup is answered from the cache.
        QCOMPARE(f.store->callCount(Op::Read), 3);
    }

    void undecodableItemReadsAsAbsentAndIsRemembered()
    {
        Fixture f;
        // Written straight to the store, because saveString() takes a QString and could not
        // produce these bytes, which are not valid UTF-8.
        f.store->write(service, Keychain::appleNameKey, QByteArray("\xff\xfe\xc3", 3));
        QCOMPARE(f.keychain.readString(Keychain::appleNameKey), std::nullopt);
        QCOMPARE(f.keychain.readString(Keychain::appleNameKey), std::nullopt);
        // Unlike a failed read, this outcome is remembered, so the second lookup does not query
        // again.
        QCOMPARE(f.store->callCount(Op::Read), 1);
    }

    void failedDeleteStillReadsAbsent()
    {
        Fixture f;
        f.keychain.saveString(QStringLiteral("tok"), Keychain::tokenKey);
        f.store->setFailure(Op::Remove, KeychainStatus::AccessDenied);
        f.keychain.deleteItem(Keychain::tokenKey);
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), std::nullopt);
        // No read at all: the deletion itself records the absence in the cache, even though the
        // store refused it. Otherwise a refused deletion could bring the old token back.
        QCOMPARE(f.store->callCount(Op::Read), 0);
    }

    void clearAllDeletesSessionItemsInOrder()
    {
        Fixture f;
        const QStringList items = Keychain::sessionItemKeys();
        for (const QString &key : items)
            QCOMPARE(f.keychain.saveString(QStringLiteral("v"), key), KeychainStatus::Success);
        // This key is not among the session items and has to outlive the clearing.
        f.keychain.saveString(QStringLiteral("kept"), QStringLiteral("folivo.unrelated"));

        QStringList deleted;
        // Notes the keys as the store handles each removal, so the list shows the real order of
        // the calls.
        f.store->setBeforeReplyHook([&](Op op, const QString &key) {
            if (op == Op::Remove)
                deleted.append(key);
        });
        f.keychain.clearAll();
        f.store->setBeforeReplyHook({});

        // Pins the exact order, from the token to the signed-in flag, so reordering the session
        // item keys makes this fail.
        QCOMPARE(deleted,
                 QStringList({ "folivo.token", "folivo.userId", "folivo.deviceId",
                               "folivo.appleEmail", "folivo.appleName", "folivo.userEmail",
                               "folivo.authProvider", "folivo.signedIn" }));
        for (const QString &key : items) {
            // Both sides are checked, since an absence in the cache alone does not prove that the
            // item has left the store.
            QCOMPARE(f.keychain.readString(key), std::nullopt);
            QCOMPARE(f.stored(key), std::nullopt);
        }
        QCOMPARE(f.store->keys(service), QStringList { "folivo.unrelated" });
    }

    // A read whose query began before a save of the same key finished must not
    // leave the older value in the cache.
    void readRacingSaveKeepsNewerValue()
    {
        Fixture f;
        Keychain(f.store, service).saveString(QStringLiteral("old"), Keychain::tokenKey);
        bool saved = false;
        // Saves from inside the read, on the same thread. The keychain therefore must not hold a
        // non-recursive lock that saveString() needs while it waits for the store. The flag limits
        // this to the first read.
        f.store->setBeforeReplyHook([&](Op op, const QString &key) {
            if (op == Op::Read && key == Keychain::tokenKey && !saved) {
                saved = true; // the store already answered "old" to this read
                QCOMPARE(f.keychain.saveString(QStringLiteral("new"), key),
                         KeychainStatus::Success);
            }
        });
        // The read returns "new" although the store had answered "old": a save that finished in
        // the meantime wins over the fetched value.
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), QStringLiteral("new"));
        QVERIFY(saved);
        QCOMPARE(f.keychain.readString(Keychain::tokenKey), QStringLiteral("new"));
        // The second lookup came from the cache, so the newer value is what was kept there.
        QCOMPARE(f.store->callCount(Op::Read), 1);
    }

    void readRacingDeleteKeepsAbsence()
    {
        Fixture f;
        Keychain(f.store, service).saveString(QStringLiteral("u1"), Keychain::userIdKey);
        bool deleted = false;
        // The deletion happens after the store has found "u1" but before the keychain receives it.
        f.store->setBeforeReplyHook([&](Op op, const QString &key) {
            if (op == Op::Read && !deleted) {
                deleted = true;
                f.keychain.deleteItem(key);
            }
        });
        QCOMPARE(f.keychain.readString(Keychain::userIdKey), std::nullopt);
        // Repeated to see that the stale value was not put in the cache either.
        QCOMPARE(f.keychain.readString(Keychain::userIdKey), std::nullopt);
    }

    void deviceIdIsCreatedOnceAndSurvivesSessionEnd()
    {
        Fixture f;
        const QString id = f.keychain.readOrCreateDeviceId();
        // The id is a UUID in upper case without braces, in groups of 8, 4, 4, 4 and 12
        // hexadecimal digits.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(id)
                .hasMatch(),
            qPrintable(id));
        QCOMPARE(f.stored(Keychain::deviceIdKey), id);
        QCOMPARE(f.keychain.readOrCreateDeviceId(), id);

        // Fills the other session items so that the clearing has something to remove; the device
        // id is left out so as not to overwrite it.
        for (const QString &key : Keychain::sessionItemKeys())
            if (key != Keychain::deviceIdKey)
                f.keychain.saveString(QStringLiteral("v"), key);
        QCOMPARE(f.keychain.clearAllKeepingDeviceId(), id);
        for (const QString &key : Keychain::sessionItemKeys()) {
            // Only the device id may remain, both in the cache and in the store.
            const std::optional<QString> expected
                = key == Keychain::deviceIdKey ? std::optional<QString>(id) : std::nullopt;
            QCOMPARE(f.keychain.readString(key), expected);
            QCOMPARE(f.stored(key), expected);
        }

        // A plain clear removes the device id too; the next one is new.
        f.keychain.clearAll();
        QCOMPARE(f.keychain.readString(Keychain::deviceIdKey), std::nullopt);
        const QString next = f.keychain.readOrCreateDeviceId();
        QVERIFY(next != id);
        QCOMPARE(f.stored(Keychain::deviceIdKey), next);
    }

    void sessionEndWithoutDeviceIdCreatesOne()
    {
        Fixture f;
        f.keychain.saveString(QStringLiteral("tok"), Keychain::tokenKey);
        // With no id to keep, the call creates and stores one, so the caller gets a usable id
        // either way, while the token is still removed.
        const QString id = f.keychain.clearAllKeepingDeviceId();
        QVERIFY(!id.isEmpty());
        QCOMPARE(f.stored(Keychain::deviceIdKey), id);
        QCOMPARE(f.stored(Keychain::tokenKey), std::nullopt);
    }

    // A locked store must not give the device a new id on every request.
    void deviceIdStaysStableWhileStoreRefusesSaves()
    {
        Fixture f;
        f.store->setFailure(Op::Write, KeychainStatus::AccessDenied);
        // The save fails, yet an id is returned and kept in memory; the following calls, even the
        // one that ends the session, have to give the same one.
        const QString id = f.keychain.readOrCreateDeviceId();
        QCOMPARE(f.keychain.readOrCreateDeviceId(), id);
        QCOMPARE(f.keychain.clearAllKeepingDeviceId(), id);
        QCOMPARE(f.stored(Keychain::deviceIdKey), std::nullopt);

        f.store->setFailure(Op::Write, std::nullopt);
        // Once the store accepts writes again, asking for the id also saves it, and it is the id
        // already handed out, not a new one.
        QCOMPARE(f.keychain.readOrCreateDeviceId(), id);
        QCOMPARE(f.stored(Keychain::deviceIdKey), id);
    }

    void concurrentCreatorsAgreeOnOneDeviceId()
    {
        Fixture f;
        // Widen the window between a creator's read and its save.
        f.store->setBeforeReplyHook([](Op, const QString &) { std::this_thread::yield(); });
        constexpr int threads = 8;
        // Holds the threads back until all eight have arrived, so that their calls overlap as far
        // as possible.
        std::latch start(threads);
        // Sized in advance, so each thread writes only its own element and needs no lock.
        std::vector<QString> ids(threads);
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            // The index is captured by value, because the loop changes it while the threads are
            // running.
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                ids[i] = f.keychain.readOrCreateDeviceId();
            });
        }
        // The results may be read only after every thread has been joined.
        for (auto &worker : workers)
            worker.join();
        const QSet<QString> distinct(ids.begin(), ids.end());
        QCOMPARE(distinct.size(), 1);
        // One write for eight callers: reading and creating act as one step, so the others take
        // over the first id instead of saving their own.
        QCOMPARE(f.store->callCount(Op::Write), 1);
    }

    // The application's items live under one service name.
    void applicationItemsLiveUnderOneServiceName()
    {
        // The other tests use a service name of their own; this one ties the default name to the
        // application id.
        QCOMPARE(Keychain::defaultService(), Keychain::applicationId() + ".account");
    }

private:
    // Created once by initTestCase() and kept until the test object is destroyed.
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_Keychain.moc"
