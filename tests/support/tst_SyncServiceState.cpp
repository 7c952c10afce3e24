// The double's account sync service: the rules it keeps beyond what the
// client's tests reach, and its state across a restart of the program.

#include "SyncServiceState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace folivo;

namespace {

// base is the revision the sender believes the entry has, 0 for one it takes to be new. Leaving
// payload out differs from passing null: an undefined value adds no key at all, while null would
// be sent.
QJsonObject op(const QString &operationId, const QString &id, const QString &action, qint64 base,
               const QJsonValue &payload = QJsonValue::Undefined)
{
    QJsonObject o { { "operationId", operationId },
                    { "kind", "book" },
                    { "id", id },
                    { "action", action },
                    { "baseRevision", base } };
    if (!payload.isUndefined())
        o.insert("payload", payload);
    return o;
}

QString status(const QJsonObject &result) { return result.value("status").toString(); }

} // namespace

// Calls the state object directly, without HTTP. Each test makes its own, so revisions begin again
// at 1.
class tst_SyncServiceState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows one book through revision 1 (upsert), 2 (delete) and the purge. The refused
    // operations in between use up no revision, which is why the delete can still name 1 and the
    // purge 2.
    void operationRules()
    {
        SyncServiceState s;
        // A fixed time makes the dates below exact: deleted on 1 May, to be purged 30 days later
        // on 31 May.
        s.now = [] { return QDateTime::fromString("2026-05-01T00:00:00Z", Qt::ISODate); };
        QCOMPARE(
            status(s.applyOperation("u", op("1", "b", "upsert", 0, QJsonObject { { "t", 1 } }))),
            QStringLiteral("applied"));
        // The same operation id again is reported as a replay, and the revision stays at 1.
        QCOMPARE(
            status(s.applyOperation("u", op("1", "b", "upsert", 0, QJsonObject { { "t", 1 } }))),
            QStringLiteral("replayed"));
        QCOMPARE(s.account("u").revision, 1);
        // Base 0 is out of date because the book is at 1. The conflict answer brings the current
        // entry, so the sender can see what it missed.
        const QJsonObject stale
            = s.applyOperation("u", op("2", "b", "upsert", 0, QJsonObject { { "t", 2 } }));
        QCOMPARE(status(stale), QStringLiteral("sync_conflict"));
        QCOMPARE(stale.value("entity").toObject().value("revision").toInteger(), 1);
        // The base is right here; the conflict comes from restoring a book that is not deleted.
        QCOMPARE(status(s.applyOperation("u", op("3", "b", "restore", 1))),
                 QStringLiteral("sync_conflict"));
        const QJsonObject deleted
            = s.applyOperation("u", op("4", "b", "delete", 1)).value("entity").toObject();
        QCOMPARE(deleted.value("deletedAt").toString(), QStringLiteral("2026-05-01T00:00:00Z"));
        QCOMPARE(deleted.value("purgeAfter").toString(), QStringLiteral("2026-05-31T00:00:00Z"));
        // After a purge the entry remains with an empty payload and no purge date.
        const QJsonObject purged
            = s.applyOperation("u", op("5", "b", "purge", 2)).value("entity").toObject();
        QVERIFY(!purged.contains("purgeAfter"));
        QCOMPARE(purged.value("payload").toObject(), QJsonObject());
        QCOMPARE(status(s.applyOperation("u", op("6", "a/b", "upsert", 0, QJsonObject()))),
                 QStringLiteral("rejected"));
        // Base 0 fits a new entry, but there is nothing to delete.
        QCOMPARE(status(s.applyOperation("u", op("7", "x", "delete", 0))),
                 QStringLiteral("rejected"));
        // Another account sees none of it.
        QCOMPARE(s.bootstrapPage("v", QString(), 10).value("entities").toArray().size(), 0);
    }

    // Reads on from a bootstrap cursor into the change feed, then checks when a cursor stops being
    // valid.
    void feedAndExpiredCursors()
    {
        SyncServiceState s;
        s.applyOperation("u", op("1", "a", "upsert", 0, QJsonObject()));
        s.applyOperation("u", op("2", "b", "upsert", 0, QJsonObject()));
        // A page of one holds "a" and leaves "b", which the feed must deliver from the same
        // cursor.
        const QJsonObject boot = s.bootstrapPage("u", QString(), 1);
        QVERIFY(boot.value("hasMore").toBool());
        const std::optional<QJsonObject> rest
            = s.changesPage("u", boot.value("cursor").toString(), 10);
        QVERIFY(rest && !rest->value("hasMore").toBool());
        QCOMPARE(rest->value("entities").toArray().at(0).toObject().value("id").toString(),
                 QStringLiteral("b"));
        const QString cursor = rest->value("cursor").toString();
        // Revisions count per account, not per entry: "a" is 1 and "b" is 2, so this edit becomes
        // 3 and the next one has to name 3 as its base.
        s.applyOperation("u", op("3", "a", "upsert", 1, QJsonObject { { "n", 1 } }));
        s.applyOperation("u", op("4", "a", "upsert", 3, QJsonObject { { "n", 2 } }));
        const std::optional<QJsonObject> changes = s.changesPage("u", cursor, 10);
        QVERIFY(changes);
        QCOMPARE(changes->value("entities").toArray().size(), 1); // each key once, newest
        // Compacting drops history the cursor depends on, so it yields no page, the same as a
        // cursor that cannot be read.
        s.compact("u");
        QVERIFY(!s.changesPage("u", cursor, 10));
        QVERIFY(!s.changesPage("u", "nonsense", 10));
    }

    // The keep-list: a body of the plan's books and revision, else refused.
    void keepListRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("grace");
        QTest::addColumn<int>("status");
        // The books are named out of the plan's order on purpose; the saved list must come back as
        // a, c.
        QTest::newRow("saved") << QByteArray(R"({"revision":2,"keepBookIds":["c","a"]})") << true
                               << 200;
        QTest::newRow("stale revision")
            << QByteArray(R"({"revision":1,"keepBookIds":["a"]})") << true << 409;
        QTest::newRow("a book the plan lacks")
            << QByteArray(R"({"revision":2,"keepBookIds":["z"]})") << true << 400;
        // The number is the current one, so the refusal is about its type.
        QTest::newRow("revision as text")
            << QByteArray(R"({"revision":"2","keepBookIds":["a"]})") << true << 400;
        QTest::newRow("no grace period")
            << QByteArray(R"({"revision":2,"keepBookIds":["a"]})") << false << 404;
    }
    void keepListRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, grace);
        QFETCH(int, status);
        SyncServiceState s;
        // A reference into the state, so the checks below see what saveKeepList() changed.
        SyncServiceState::Account &a = s.account("u");
        if (grace)
            a.graceUntil = QStringLiteral("2027-01-01T00:00:00Z");
        // The plan covers a, b and c, with two kept and one to be purged; any other id is unknown
        // to it.
        a.keepBookIds = QStringList { "a", "b" };
        a.purgeBookIds = QStringList { "c" };
        a.planRevision = 2;
        const ServiceReply reply = s.saveKeepList("u", QJsonDocument::fromJson(body).object());
        QCOMPARE(reply.statusCode(), status);
        const QJsonObject answer = QJsonDocument::fromJson(reply.body()).object();
        if (status == 409)
            QCOMPARE(answer.value("code").toString(), QStringLiteral("sync_revision_conflict"));
        if (status != 200) {
            // A refused request must not move the plan's revision.
            QCOMPARE(a.planRevision, 2);
            return;
        }
        // Keeping c and a leaves b to be purged. A successful save also raises the revision from 2
        // to 3.
        QCOMPARE(a.keepBookIds, QStringList({ "a", "c" })); // the plan's order
        QCOMPARE(a.purgeBookIds, QStringList { "b" });
        QCOMPARE(answer, s.retentionPlan("u"));
        QCOMPARE(answer.value("revision").toInteger(), 3);
        QCOMPARE(answer.value("graceUntil").toString(), QStringLiteral("2027-01-01T00:00:00Z"));
    }

    // Fills the parts of an account that must be saved, then rebuilds a second state from the JSON
    // of the first.
    void stateSurvivesARestart()
    {
        SyncServiceState s;
        s.applyOperation("u", op("1", "a", "upsert", 0, QJsonObject { { "t", 1 } }));
        s.account("u").graceUntil = QStringLiteral("2027-01-01T00:00:00Z");
        s.account("u").keepBookIds = QStringList { "a" };
        s.account("u").purgeBookIds = QStringList { "b" };
        s.account("u").planRevision = 4;
        s.account("u").deviceConsents.insert("device-A", QJsonObject { { "enabled", false } });
        SyncServiceState again;
        again.restore(s.toJson());
        // Operation ids have to be saved too, or a client repeating a request after the restart
        // would have it judged as a new one. This replay runs before the comparison below, so it
        // must leave the state unchanged.
        QCOMPARE(status(again.applyOperation(
                     "u", op("1", "a", "upsert", 0, QJsonObject { { "t", 1 } }))),
                 QStringLiteral("replayed"));
        QCOMPARE(again.toJson(), s.toJson());
        QCOMPARE(again.retentionPlan("u"), s.retentionPlan("u"));
        QCOMPARE(again.account("u").deviceConsents, s.account("u").deviceConsents);
    }
};

QTEST_GUILESS_MAIN(tst_SyncServiceState)
#include "tst_SyncServiceState.moc"
