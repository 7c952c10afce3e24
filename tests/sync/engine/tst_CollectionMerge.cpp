// One collection changed on two devices before either heard of the other:
// each keeps the books it added and loses those either side took out,
// whichever change reaches the account first and whichever is later.
#include "SyncEngineFixture.h"

#include "app/AppServices.h"
#include "library/store/CollectionStore.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Sets up a collection known to both devices, changes it here and, through the fixture, on another
// device, then lets publish and pull settle the two. The merge works on books and not on whole
// lists: the outcome is the common base, less what either side removed, plus what either side
// added. Here a change goes from the store through record() to publish(), so that order has to be
// kept. Members are compared sorted, since their order is not under test.
QStringList sorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class tst_CollectionMerge : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    CollectionStore &collections() { return m_sync.library().collections; }
    Expected<void> publish()
    {
        return m_sync.run(sync().publishPendingMutations(*m_sync.client, m_sync.token,
                                                         QStringLiteral("device-A")));
    }
    // Called by hand once a batch of store edits is done and before publish(), which sends what is
    // pending.
    void record() { m_fixture.root().syncRecorder().recordCollectionsChange(); }
    QStringList membersHere(const QString &id) { return sorted(collections().bookIds(id)); }
    QStringList membersInAccount(const QString &id)
    {
        QStringList ids;
        // An account without this record reads as a collection without members, because each
        // missing JSON level gives an empty value.
        const QJsonObject stored = m_sync.service().account(m_sync.user).entities.value("collection:" + id);
        for (const QJsonValue &v : stored.value("payload").toObject().value("bookIds").toArray())
            ids << v.toString();
        return sorted(ids);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup() { m_sync.end(); }

    void bothDevicesKeepWhatTheyDid_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("here");
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<QStringList>("expected");
        struct Case
        {
            const char *name;
            QStringList base, here, there, expected;
        };
        // In the second case the base is bx and by. The other device drops bx, this one adds bz,
        // and by and bz remain. Taking either list whole would lose one of the two changes.
        const QList<Case> cases {
            { "one addition each", {}, { "by" }, { "bx" }, { "bx", "by" } },
            { "removed there, added here", { "bx", "by" }, { "bx", "by", "bz" }, { "by" }, { "by", "bz" } },
            { "removed here, added there", { "bx", "by" }, { "by" }, { "bx", "by", "bz" }, { "by", "bz" } },
            { "each removed another", { "bx", "by", "bz" }, { "bx", "by" }, { "by", "bz" }, { "by" } },
            { "the same addition on both", { "bx" }, { "bx", "by" }, { "bx", "by" }, { "bx", "by" } },
        };
        // Five cases, two orders and two timings make 20 rows with the same expected members
        // throughout: neither order nor time may decide the outcome.
        for (const Case &c : cases) {
            for (const char *order : { "publish first", "pull first" }) {
                for (const char *later : { "this device later", "the other later" }) {
                    QTest::addRow("%s, %s, %s", c.name, order, later)
                        << c.base << c.here << c.there << c.expected;
                }
            }
        }
    }
    void bothDevicesKeepWhatTheyDid()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, here);
        QFETCH(QStringList, there);
        QFETCH(QStringList, expected);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        // Order and timing are read back from the row's name, so the texts here must match those
        // in the data function.
        const bool pullFirst = row.contains("pull first");
        const bool otherLater = row.contains("the other later");
        QVERIFY(m_sync.signInHere());

        // The collection as both devices last had it.
        const BookCollection shelf = collections().create(QStringLiteral("Shelf"));
        for (const QString &id : base)
            collections().addBook(id, shelf.id);
        record();
        // Publishing now gives both sides a common base; without one, a removal could not be told
        // from a book never added.
        QVERIFY_OK(publish());
        QCOMPARE(membersInAccount(shelf.id), sorted(base));

        // The other device's change reaches the account; this device's is
        // made a few seconds before or after it.
        m_fixture.clock().advance(10s);
        BookCollection theirs;
        for (const BookCollection &c : collections().collections()) {
            if (c.id == shelf.id)
                theirs = c;
        }
        // The other device sends its full list, as a record does; what it added or removed shows
        // only against the base.
        theirs.bookIds = there;
        theirs.updatedAt = m_fixture.clock().now().addSecs(otherLater ? 5 : -5);
        QCOMPARE(m_sync.otherDevice("collection", shelf.id, "upsert", theirs.toJson()).value("status").toString(),
                 QStringLiteral("applied"));
        for (const QString &id : base) {
            if (!here.contains(id))
                collections().removeBook(id, shelf.id);
        }
        // Books already in the collection are added again. The comparisons at the end keep
        // duplicates, so a second copy would fail them.
        for (const QString &id : here)
            collections().addBook(id, shelf.id);
        record();

        // With the pull first, the other change meets edits still pending here. Without it,
        // publish() is the one to run into the changed record.
        if (pullFirst)
            QVERIFY_OK(m_sync.pull());
        QVERIFY_OK(publish());
        // Brings back what the account ended up with, so both sides can be compared.
        QVERIFY_OK(m_sync.pull());
        // The merge has to settle by itself, leaving nothing to send and no conflict for the user.
        QVERIFY(sync().pendingMutations().isEmpty());
        QVERIFY(sync().conflicts().isEmpty());
        QCOMPARE(membersInAccount(shelf.id), sorted(expected));
        QCOMPARE(membersHere(shelf.id), sorted(expected));
    }
};

QTEST_GUILESS_MAIN(tst_CollectionMerge)
#include "tst_CollectionMerge.moc"
