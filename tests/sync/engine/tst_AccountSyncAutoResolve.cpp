// Conflicts settled without the user. Against the service double: this
// device and another change the same record; the refused change is decided
// by the times both records carry, whatever the service's clock says, and the
// service ends with the later version. Then the rules for books, which need
// no times, on the journal itself.
#include "../../library/store/StoreTestSupport.h"
#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "account/Keychain.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "sync/journal/SyncDate.h"

#include <QJsonArray>
#include <QTest>
#include <QUuid>

using namespace folivo;

namespace {

// Puts this device's journal at odds with the cloud and checks what the automatic resolution
// leaves in the journal, the local stores and the account. The service-backed tests seed a record,
// pull it, let the other device change it, record a change here without a second pull and then
// publish, so that the change is refused as based on an old revision. The book rules instead hand
// the cloud's version straight to the resolver, and the merge and timestamp tests call static
// functions. All tests share one fixture, reset before each row, and nearly all work inside this
// one book.
const QString bookA = QStringLiteral("user-00000000000000a1");

// The record of `kind` as a device writes it at `at` (none: no time), with
// `marker` as its distinguishing text.
QJsonObject payloadFor(const QString &kind, const QString &marker, std::optional<QDateTime> at)
{
    // Stays empty for a kind not named below. Each kind writes its time in its own form: date text
    // for bookmark and progress, milliseconds for a thread, store seconds for a collection. The
    // resolver has to bring them to one scale before it can compare.
    QJsonObject p;
    if (kind == QLatin1String("bookmark")) {
        // "createdAt" is the same on both sides, so a bookmark without "updatedAt" still carries a
        // time, but one that decides nothing between two such versions.
        p = { { "position", "page-4" }, { "label", marker }, { "createdAt", 10.0 } };
        if (at)
            p.insert("updatedAt", formatSyncDate(*at));
    } else if (kind == QLatin1String("thread")) {
        p = { { "id", "t1" }, { "title", marker } };
        if (at) // in milliseconds
            p.insert("updatedAt", double(at->toMSecsSinceEpoch()));
    } else if (kind == QLatin1String("collection")) {
        p = {
            { "id", "c1" }, { "name", marker }, { "bookIds", QJsonArray() }, { "createdAt", 10.0 }
        };
        if (at) // seconds, the same form on both sides
            p.insert("updatedAt", storeSeconds(*at));
    } else if (kind == QLatin1String("progress")) {
        // Progress has no title or name, so the marker travels in "unitUid", and localMarker()
        // reads it back from there.
        p = { { "unitUid", marker }, { "pct", 0.5 } };
        if (at)
            p.insert("updatedAt", formatSyncDate(*at));
    }
    return p;
}

// The thread and collection ids must equal the "id" inside payloadFor()'s payload. Progress has no
// id of its own here: its record goes by the book's id.
QString recordId(const QString &kind)
{
    if (kind == QLatin1String("bookmark"))
        return QStringLiteral("bm1");
    if (kind == QLatin1String("thread"))
        return QStringLiteral("t1");
    if (kind == QLatin1String("collection"))
        return QStringLiteral("c1");
    return bookA;
}

// The cloud's or the journal's version of the book. The title "Cloud" tells it apart from "Here"
// in the local store and "Mine" in a recorded change.
AccountSyncEntity book(qint64 revision, bool deleted)
{
    AccountSyncEntity e;
    e.kind = QStringLiteral("book");
    e.id = bookA;
    e.revision = revision;
    e.payload = JSONValue::Object { { "title", JSONValue("Cloud") } };
    if (deleted) {
        e.deletedAt = QStringLiteral("2026-12-01T10:00:00Z");
        // Far ahead, so that the book counts as deleted but not yet due for purging whenever the
        // test runs.
        e.purgeAfter = QStringLiteral("2099-01-01T00:00:00Z");
    }
    return e;
}

} // namespace

// One fixture serves the whole run: started once, then reset and signed in before each test
// function and each data row, and ended after it. Tests can therefore assume an empty journal, an
// account without records and one local book titled "Here".
class tst_AccountSyncAutoResolve : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    // A reference into m_sync, so it must stay declared after it: members are initialized in the
    // order of their declaration.
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    SyncServiceState &service() { return m_sync.service(); }
    // One publish by this device, run to its end. It needs the client and token of a signed-in
    // fixture. Settling a refusal and sending the winner again both happen inside this single
    // call, which is why the tests look for an empty journal right after it.
    Expected<void> publish()
    {
        return m_sync.run(sync().publishing().publishPendingMutations(*m_sync.client, m_sync.token,
                                                                      QStringLiteral("device-A")));
    }
    // Runs the resolver alone, without client or token, so what it queues again stays in the
    // journal to be looked at. The value is true when it settled something and false when it left
    // all entries as they were; an error is a separate outcome.
    Expected<bool> resolve()
    {
        std::optional<Expected<bool>> done = ClockDriver::run(
            sync().resolver().resolveConflictsAutomatically(), &m_fixture.clock());
        // No result means the task was still waiting when the driver gave up. Turned into an
        // error, this fails the caller's check instead of dereferencing an empty optional.
        if (!done)
            return Error(QStringLiteral("test"), 0, QStringLiteral("the task did not end"));
        return *done;
    }
    // Changes the account as another device would, without telling this one: the journal here
    // keeps its old revision until the next pull. A failed QCOMPARE in a helper returns from the
    // helper only, so the test is marked failed but runs on.
    void otherDevice(const QString &kind, const QString &id, const QString &action,
                     const QJsonObject &payload, const QString &bookId = QString())
    {
        QCOMPARE(m_sync.otherDevice(kind, id, action, payload, bookId).value("status").toString(),
                 QStringLiteral("applied"));
    }
    // The key goes through the storage's scoping, so it has to be built while the account under
    // test is signed in. It serves for reading the marker as well as for setting the progress
    // time.
    QString progressKey(const QString &field)
    {
        return m_sync.library().storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + bookA
                                                          + '.' + field);
    }
    // Gives the book real content, not just a title, because the book rules check whether that
    // content survives or goes.
    bool storeBook(const QString &title)
    {
        BookContentResponse c = StoreTest::content(bookA, QStringLiteral("txt"));
        c.book.title = title;
        return bool(LocalBookStore::saveContent(c));
    }
    // What this device's store holds of the record: its marker text.
    QString localMarker(const QString &kind)
    {
        // Each branch answers with an empty text when the store holds nothing, since first() and
        // last() must not be called on an empty list. An empty marker then simply fails the
        // comparison with "Mine" or "Theirs".
        if (kind == QLatin1String("bookmark")) {
            const QList<BookmarkEntry> list = Bookmarks::load(bookA);
            return list.isEmpty() ? QString() : list.last().label;
        }
        if (kind == QLatin1String("thread")) {
            const QList<DiscussThread> threads = m_sync.library().threads.load(bookA);
            return threads.isEmpty() ? QString() : threads.first().title;
        }
        if (kind == QLatin1String("collection")) {
            const QList<BookCollection> list = m_sync.library().collections.collections();
            return list.isEmpty() ? QString() : list.last().name;
        }
        return m_sync.defaults().string(progressKey(QStringLiteral("unitUid")));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    // Qt Test calls this before every row of a data-driven test too, so nothing a row leaves
    // behind reaches the next. "Here" is a title no payload uses: finding it later proves that the
    // local copy was not rewritten.
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        QVERIFY(storeBook(QStringLiteral("Here")));
    }
    // Called after a failed row as well, so the fixture is ended on every path.
    void cleanup() { m_sync.end(); }

    // The later side wins, the cloud wins ties and when neither side has a
    // time; the service's clock, days off this device's, changes nothing.
    void timeRule_data()
    {
        QTest::addColumn<QString>("kind");
        // Offsets count from one common base time taken in timeRule(). The value for "no time"
        // must stay one that no row uses as a real offset.
        QTest::addColumn<int>("localOffset"); // seconds; 0x7fff: no time
        QTest::addColumn<int>("cloudOffset");
        QTest::addColumn<int>("serviceSkewDays");
        QTest::addColumn<bool>("localWins");
        // Seven rows for each kind, since each has its own time format and its own local store to
        // write the winner to.
        for (const char *kind : { "bookmark", "thread", "collection", "progress" }) {
            // The two changes lie 60 seconds apart and the service is four days off, once behind
            // and once ahead. A decision that used the time of arrival at the service would give
            // the wrong winner in one of the rows.
            for (int skew : { -4, 4 }) {
                QTest::addRow("%s local later, service %+d days", kind, skew)
                    << kind << 120 << 60 << skew << true;
                QTest::addRow("%s cloud later, service %+d days", kind, skew)
                    << kind << 60 << 120 << skew << false;
            }
            // Both at +60 seconds: this device's change must be strictly later to win, so the
            // cloud's stays.
            QTest::addRow("%s equal times", kind) << kind << 60 << 60 << 0 << false;
            // Progress without a time of its own falls back to the time its
            // progress was stored here (by the earlier pull), which is later
            // than none.
            QTest::addRow("%s no times", kind)
                << kind << 0x7fff << 0x7fff << 0
                << (QLatin1String(kind) == QLatin1String("progress"));
            // A missing time counts as older than a present one. The cloud's bookmark and
            // collection still carry "createdAt" 10, which is far older than the change here, so
            // the result is the same for all four kinds.
            QTest::addRow("%s only this device's time", kind) << kind << 60 << 0x7fff << 0 << true;
        }
    }
    void timeRule()
    {
        QFETCH(QString, kind);
        QFETCH(int, localOffset);
        QFETCH(int, cloudOffset);
        QFETCH(int, serviceSkewDays);
        QFETCH(bool, localWins);
        // Captured by value, as the service keeps the function after this row's local variables
        // are gone. It follows the test clock, so the skew stays constant while time passes.
        service().now
            = [this, serviceSkewDays] { return m_fixture.clock().now().addDays(serviceSkewDays); };
        const QString id = recordId(kind);
        // A collection belongs to no single book, so it is seeded and recorded without a book id;
        // the other three kinds lie inside bookA.
        const QString bookId = kind == QLatin1String("collection") ? QString() : bookA;
        // Read once, so that both offsets count from the same moment. Calling now() for each side
        // could shift them and turn the equal-times row into a win.
        const QDateTime base = m_sync.now();
        const auto at = [&base](int offset) {
            return offset == 0x7fff ? std::nullopt : std::optional(base.addSecs(offset));
        };
        // Both devices know the record; then the other device changes it
        // first and this device's change, based on the old one, is refused.
        QJsonObject seeded { { "kind", kind },
                             { "id", id },
                             { "payload", payloadFor(kind, "Base", base.addSecs(-600)) } };
        if (!bookId.isEmpty())
            seeded.insert("bookId", bookId);
        service().seed(m_sync.user, seeded);
        // This pull gives the journal the revision that the change below is based on. Without it
        // there would be no common base and no refusal for an outdated revision.
        QVERIFY_OK(m_sync.pull());
        // Must come before the publish and must not be followed by a pull: the service is now one
        // revision ahead of what this device knows.
        otherDevice(kind, id, "upsert", payloadFor(kind, "Theirs", at(cloudOffset)), bookId);
        const QJsonObject mine = payloadFor(kind, "Mine", at(localOffset));
        sync().journalKeeper().recordMutation(kind, id, QStringLiteral("upsert"),
                                              bookId.isEmpty() ? std::nullopt
                                                               : std::optional(bookId),
                                              JSONValue::fromJson(mine).valueOr(JSONValue()));
        // Stored progress keeps its time in the defaults too, and the pull has just set it. Here
        // it is brought into line with the payload. With no local time it is left alone, because
        // the "no times" row relies on the pull's time being found.
        if (kind == QLatin1String("progress") && localOffset != 0x7fff)
            m_sync.defaults().setValue(progressKey(QStringLiteral("updatedAt")),
                                       base.addSecs(localOffset));

        // The refusal is not an error of the publish: it is settled within the call, whichever
        // side wins.
        QVERIFY_OK(publish());
        QVERIFY(sync().resolver().conflicts().isEmpty());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        // Settling without the user still leaves a trace: a copy must be kept among the reviewed
        // ones.
        QVERIFY(!sync().resolver().reviewedConflictCopies().isEmpty());
        const QString winner = localWins ? QStringLiteral("Mine") : QStringLiteral("Theirs");
        // Entities in the service double are keyed by kind and id, such as "bookmark:bm1".
        const QJsonObject held = service()
                                     .account(m_sync.user)
                                     .entities.value(kind + ':' + id)
                                     .value("payload")
                                     .toObject();
        const QString heldMarker = held.value(kind == QLatin1String("bookmark")         ? "label"
                                                  : kind == QLatin1String("thread")     ? "title"
                                                  : kind == QLatin1String("collection") ? "name"
                                                                                        : "unitUid")
                                       .toString();
        QCOMPARE(heldMarker, winner);
        // The local change was given to the journal and not to the store, so the store is compared
        // only where the cloud's version had to be written into it.
        if (!localWins)
            QCOMPARE(localMarker(kind), winner);
        // The next pull brings nothing that undoes the decision.
        QVERIFY_OK(m_sync.pull());
        // The whole payload is compared, not just the marker, so a change to any other field would
        // show as well.
        QCOMPARE(service()
                     .account(m_sync.user)
                     .entities.value(kind + ':' + id)
                     .value("payload")
                     .toObject(),
                 held);
        QVERIFY(sync().resolver().conflicts().isEmpty());
    }

    // A change here later than the other device's deletion brings the
    // record back: sent again as a plain change it would only be refused
    // again, publish after publish.
    void laterChangeRestoresADeletion()
    {
        // Seeded ten minutes in the past, so that the base cannot be taken for the latest change.
        service().seed(
            m_sync.user,
            QJsonObject {
                { "kind", "bookmark" },
                { "id", "bm1" },
                { "bookId", bookA },
                { "payload", payloadFor("bookmark", "Base", m_sync.now().addSecs(-600)) } });
        QVERIFY_OK(m_sync.pull());
        // Not pulled, so the journal still holds a live bookmark at the old revision when the
        // change below is recorded.
        otherDevice("bookmark", "bm1", "delete", {}, bookA);
        // The time is read after the deletion was sent. It is what lets this change win over the
        // deletion.
        const QJsonObject mine = payloadFor("bookmark", "Mine", m_sync.now());
        sync().journalKeeper().recordMutation(QStringLiteral("bookmark"), QStringLiteral("bm1"),
                                              QStringLiteral("upsert"), bookA,
                                              JSONValue::fromJson(mine).valueOr(JSONValue()));
        QVERIFY_OK(publish());
        QVERIFY(sync().resolver().conflicts().isEmpty());
        // Empty after a single publish: the restoring mutation was sent and accepted, not left for
        // the next round.
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        const QJsonObject held = service().account(m_sync.user).entities.value("bookmark:bm1");
        QVERIFY(!held.contains("deletedAt"));
        QCOMPARE(held.value("payload").toObject().value("label").toString(),
                 QStringLiteral("Mine"));
    }

    // The service brought a book back itself while this device's restore of
    // it was on its way: the restore lands as a change of the live record,
    // in one more batch, instead of being refused again for ever.
    void restoreOfABookTheCloudBroughtBack()
    {
        service().seed(m_sync.user,
                       QJsonObject { { "kind", "book" },
                                     { "id", bookA },
                                     { "payload", QJsonObject { { "title", "Cloud" } } } });
        QVERIFY_OK(m_sync.pull());
        otherDevice("book", bookA, "delete", {});
        // The journal must know the book as deleted before a restore can be recorded. The other
        // device's restore that follows is not pulled, so this one goes out against an outdated
        // revision.
        QVERIFY_OK(m_sync.pull());
        otherDevice("book", bookA, "restore", {});
        sync().journalKeeper().recordMutation(
            QStringLiteral("book"), bookA, QStringLiteral("restore"), std::nullopt,
            JSONValue(JSONValue::Object { { "title", JSONValue("Mine") } }));
        // Counted after the setup, so that only the requests of the publish below make the
        // difference.
        const int batchesBefore
            = m_fixture.service().requestCount("POST", "/api/sync/v1/mutations");
        QVERIFY_OK(publish());
        // Exactly two: the first batch carries the restore and is refused, the second carries the
        // same title as a change of the live record. A third would mean that the restore was being
        // repeated.
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/mutations"),
                 batchesBefore + 2);
        QVERIFY(sync().resolver().conflicts().isEmpty());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        const QJsonObject held = service().account(m_sync.user).entities.value("book:" + bookA);
        QVERIFY(!held.contains("deletedAt"));
        // The title comes from the restore's own payload, so turning it into a change must not
        // lose what was recorded with it.
        QCOMPARE(held.value("payload").toObject().value("title").toString(),
                 QStringLiteral("Mine"));
    }

    // A message deleted here wins over the cloud's live message whatever
    // the times.
    void messageDeletionWins()
    {
        const QString turn = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject message {
            { "threadId", "t1" }, { "id", turn }, { "role", "user" }, { "content", "Q" }
        };
        service().seed(m_sync.user,
                       QJsonObject { { "kind", "message" },
                                     { "id", turn },
                                     { "bookId", bookA },
                                     { "payload", message } });
        QVERIFY_OK(m_sync.pull());
        QJsonObject edited = message;
        edited.insert("content", "Q2");
        // Dated a day ahead, so by the time rule the cloud's edit would win clearly. Only a rule
        // that ignores times lets the deletion through.
        edited.insert("updatedAt", formatSyncDate(m_sync.now().addDays(1)));
        otherDevice("message", turn, "upsert", edited, bookA);
        // Recorded without a payload, so there is no time in it that could be compared.
        sync().journalKeeper().recordMutation(QStringLiteral("message"), turn,
                                              QStringLiteral("delete"), bookA);
        QVERIFY_OK(publish());
        QVERIFY(sync().resolver().conflicts().isEmpty());
        QVERIFY(
            service().account(m_sync.user).entities.value("message:" + turn).contains("deletedAt"));
    }

    // Books: a local deletion, purge or restore goes out again unless the
    // cloud already deleted the book; anything else takes the cloud's
    // version, also when the cloud deleted the book while this device still
    // changed what is inside it (the deletion wins; nothing waits for the
    // user).
    void bookRules_data()
    {
        // The journal's book is at revision 2 and the cloud's at 7 in every row. "requeued" means
        // a book mutation waits again, "dropped" that none waits and the local copy is untouched,
        // "applied" that none waits and the cloud's version was written here.
        QTest::addColumn<QString>("localAction"); // empty: no local change
        QTest::addColumn<bool>("cloudDeleted");
        QTest::addColumn<bool>("innerChange");
        QTest::addColumn<QString>("outcome"); // "requeued", "dropped", "applied"
        QTest::newRow("delete, cloud live") << "delete" << false << false << "requeued";
        QTest::newRow("delete, cloud deleted") << "delete" << true << false << "dropped";
        QTest::newRow("purge, cloud deleted") << "purge" << true << false << "dropped";
        QTest::newRow("restore, cloud deleted") << "restore" << true << false << "requeued";
        QTest::newRow("restore, cloud deleted, inner change")
            << "restore" << true << true << "requeued";
        QTest::newRow("restore, cloud live") << "restore" << false << false << "requeued";
        // The base had the cloud's title: only this device renamed the book,
        // and the rename goes out again against the cloud's revision.
        QTest::newRow("upsert, cloud live, renamed here only")
            << "upsert" << false << false << "requeued";
        // Both renamed it: the cloud's title stays.
        QTest::newRow("upsert, cloud live, renamed on both")
            << "upsert" << false << false << "applied";
        QTest::newRow("upsert, cloud deleted, inner change")
            << "upsert" << true << true << "applied";
        QTest::newRow("nothing, cloud deleted, inner change") << "" << true << true << "applied";
        QTest::newRow("upsert, cloud deleted") << "upsert" << true << false << "applied";
    }
    void bookRules()
    {
        QFETCH(QString, localAction);
        QFETCH(bool, cloudDeleted);
        QFETCH(bool, innerChange);
        QFETCH(QString, outcome);
        AccountSyncEntity base = book(2, false);
        // The two live upsert rows have the same columns and differ only by this base, chosen by
        // the row's name; renaming the row would change what it tests. With base "Cloud", only
        // "Mine" differs from it and is sent again. With base "Before", both titles differ from it
        // and the cloud's "Cloud" stays.
        if (QByteArray(QTest::currentDataTag()).contains("renamed on both"))
            base.payload = JSONValue::Object { { "title", JSONValue("Before") } };
        sync().journalKeeper().setEntity(base);
        // A change inside the book, recorded while the journal's book is live, so that it is
        // already waiting when the book itself comes into conflict.
        if (innerChange)
            sync().journalKeeper().recordMutation(
                QStringLiteral("bookmark"), QStringLiteral("bm"), QStringLiteral("upsert"), bookA,
                JSONValue::Object { { "position", JSONValue("p") } });
        if (!localAction.isEmpty()) {
            // A restore needs a deleted book in the journal, a deletion or purge a live one. An
            // upsert is left out, since setting the book again would overwrite the "Before" base
            // chosen above.
            if (localAction != QLatin1String("upsert")) // the journal's book must allow it
                sync().journalKeeper().setEntity(book(2, localAction == QLatin1String("restore")));
            sync().journalKeeper().recordMutation(
                QStringLiteral("book"), bookA, localAction, std::nullopt,
                localAction == QLatin1String("upsert") || localAction == QLatin1String("restore")
                    ? std::optional(JSONValue(JSONValue::Object { { "title", JSONValue("Mine") } }))
                    : std::nullopt);
            // Makes sure that the change was really recorded. Otherwise a "dropped" or "applied"
            // row could pass without anything having been dropped.
            QVERIFY(sync().trash().hasPendingBookMutation(bookA));
        }
        // Stands in for a refusal by the service, so no publish is needed and the queue can be
        // examined before anything is sent.
        sync().resolver().recordConflict(book(7, cloudDeleted));
        const Expected<bool> resolved = resolve();
        // First that the resolver ended without an error, then that it reports a conflict settled.
        QVERIFY(resolved);
        QVERIFY(*resolved);
        QVERIFY(sync().resolver().conflicts().isEmpty());
        QCOMPARE(sync().conflictCount(), 0);
        // What changed inside the book still goes to the account.
        if (innerChange)
            QVERIFY(sync().journalKeeper().state().hasPending("bookmark:bm"));
        // The journal takes the cloud's revision whatever the outcome, even where the local change
        // goes out again. Kept at 2, the next change would be refused once more.
        QCOMPARE(sync().journalKeeper().state().entities.value("book:" + bookA).revision,
                 qint64(7));
        const bool requeued = sync().trash().hasPendingBookMutation(bookA);
        QCOMPARE(requeued, outcome == QLatin1String("requeued"));
        if (requeued) {
            AccountSyncMutation again;
            // The waiting bookmark change may be in the same list, so the book's mutation is
            // picked by its kind.
            for (const AccountSyncMutation &m : sync().journalKeeper().pendingMutations())
                if (m.kind == QLatin1String("book"))
                    again = m;
            // A restore of a book the cloud holds live goes out as a change of it.
            const bool restoreOfLive = localAction == QLatin1String("restore") && !cloudDeleted;
            QCOMPARE(again.action, restoreOfLive ? QStringLiteral("upsert") : localAction);
            // Sent against the revision that caused the conflict, not the 2 it was first recorded
            // with.
            QCOMPARE(again.baseRevision, qint64(7));
            if (localAction == QLatin1String("upsert"))
                QCOMPARE(again.payload->toObject().value("title"), JSONValue("Mine"));
        }
        if (outcome == QLatin1String("applied")) {
            if (cloudDeleted) {
                // A cloud deletion moves the book out of the local store but into the trash, so it
                // must be found there.
                QVERIFY(!LocalBookStore::hasContent(bookA));
                QVERIFY(m_sync.library().trash.isInRecentlyDeleted(bookA));
            } else {
                QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Cloud"));
            }
        } else {
            // A dropped or requeued deletion leaves the content too: the test recorded it in the
            // journal only, and resolving must not remove or rewrite the book on its own.
            QVERIFY(LocalBookStore::hasContent(bookA));
            // A rename sent again shows here as the merge that is sent.
            QCOMPARE(LocalBookStore::loadMeta(bookA)->title,
                     localAction == QLatin1String("upsert") ? QStringLiteral("Mine")
                                                            : QStringLiteral("Here"));
        }
    }

    // Two versions of a collection that both tell when each change was made
    // (seconds since 2001): the name and each book go to the later change,
    // the cloud's on a tie; what only one side timed is that side's; what
    // neither timed, or every book when one side keeps no times, merges as
    // without them (against the base), keeping only the times that agree.
    void collectionMergeByChangeTimes_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("here");
        QTest::addColumn<QString>("there");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("times"); // the merge's "bookIdsUpdatedAt"
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("nameAt"); // -1: none
        // The common base of most rows: book "a" and the name, both timed 1, so that any time of
        // 20 or more is a change made since.
        const QString base
            = R"({"name":"Base","bookIds":["a"],"updatedAt":10,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":1}})";
        // The version there is later as a whole (40 against 30), yet "a" stays: for this book
        // alone, putting it back at 30 is later than removing it at 20.
        QTest::newRow("put back here after the removal there")
            << base
            << R"({"name":"Base","bookIds":["a"],"updatedAt":30,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":30}})"
            << R"({"name":"Base","bookIds":[],"updatedAt":40,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":20}})"
            << QStringList { "a" } << R"({"a":30})"
            << "Base" << 1.0;
        // Both sides timed "a" at 20, so the cloud's removal counts. The time stays although the
        // book is gone, since it is the time of the removal.
        QTest::newRow("a book changed at the same time: the cloud's")
            << base
            << R"({"name":"Base","bookIds":["a"],"updatedAt":20,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":20}})"
            << R"({"name":"Base","bookIds":[],"updatedAt":20,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":20}})"
            << QStringList {} << R"({"a":20})"
            << "Base" << 1.0;
        // There, the times are kept but say nothing about "a", so the removal timed here decides
        // although that version still lists the book and is the later one.
        QTest::newRow("a book only here timed, put in before times were kept there")
            << R"({"name":"Base","bookIds":["a"],"updatedAt":10})"
            << R"({"name":"Base","bookIds":[],"updatedAt":30,"bookIdsUpdatedAt":{"a":30}})"
            << R"({"name":"Base","bookIds":["a"],"updatedAt":40,"bookIdsUpdatedAt":{}})"
            << QStringList {} << R"({"a":30})"
            << "Base" << -1.0;
        // No side timed "a", so the base decides: it held "a", and one side took it out, so it
        // goes. "c" is timed here only and stays with its time.
        QTest::newRow("a book neither timed, taken out there without a time")
            << base
            << R"({"name":"Base","bookIds":["a","c"],"updatedAt":30,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"c":30}})"
            << R"({"name":"Base","bookIds":[],"updatedAt":40,"nameUpdatedAt":1,"bookIdsUpdatedAt":{}})"
            << QStringList { "c" } << R"({"c":30})"
            << "Base" << 1.0;
        // That side has no book times at all, so every book merges against the base: "a" was
        // removed there, "c" added here, "b" kept by both. The time of "a" is dropped, as it spoke
        // for a book that is now out.
        QTest::newRow("an older device there")
            << R"({"name":"Base","bookIds":["a","b"],"updatedAt":10,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":1,"b":1}})"
            << R"({"name":"Base","bookIds":["a","b","c"],"updatedAt":30,"nameUpdatedAt":1,"bookIdsUpdatedAt":{"a":1,"b":1,"c":30}})"
            << R"({"name":"Base","bookIds":["b"],"updatedAt":40})" << QStringList { "b", "c" }
            << R"({"b":1,"c":30})"
            << "Base" << 1.0;
        // The name goes by its own times, 30 here against 20 there, and not by the versions' 30
        // against 40. Book "b", timed there only, is taken in alongside, so one merge can draw on
        // both sides.
        QTest::newRow("renamed here after the name there, before a later change there")
            << base
            << R"({"name":"Here","bookIds":["a"],"updatedAt":30,"nameUpdatedAt":30,"bookIdsUpdatedAt":{"a":1}})"
            << R"({"name":"There","bookIds":["a","b"],"updatedAt":40,"nameUpdatedAt":20,"bookIdsUpdatedAt":{"a":1,"b":40}})"
            << QStringList { "a", "b" } << R"({"a":1,"b":40})"
            << "Here" << 30.0;
        QTest::newRow("renamed at the same time: the cloud's name")
            << base
            << R"({"name":"Here","bookIds":["a"],"updatedAt":30,"nameUpdatedAt":30,"bookIdsUpdatedAt":{"a":1}})"
            << R"({"name":"There","bookIds":["a"],"updatedAt":30,"nameUpdatedAt":30,"bookIdsUpdatedAt":{"a":1}})"
            << QStringList { "a" } << R"({"a":1})"
            << "There" << 30.0;
        // With no name time there, the versions' times decide, 40 against 30. The winning name has
        // no time of its own, and keeping the 30 from here would date it wrongly.
        QTest::newRow("renamed on an older device: by the versions' times, no name time kept")
            << base
            << R"({"name":"Here","bookIds":["a"],"updatedAt":30,"nameUpdatedAt":30,"bookIdsUpdatedAt":{"a":1}})"
            << R"({"name":"There","bookIds":["a"],"updatedAt":40})" << QStringList { "a" }
            << R"({"a":1})"
            << "There" << -1.0;
    }
    void collectionMergeByChangeTimes()
    {
        QFETCH(QString, base);
        QFETCH(QString, here);
        QFETCH(QString, there);
        QFETCH(QStringList, members);
        QFETCH(QString, times);
        QFETCH(QString, name);
        QFETCH(double, nameAt);
        // Adds the two fields that all versions share, so that the rows show only what differs.
        const auto parse = [](const QString &json) {
            QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
            object.insert("id", "c1");
            object.insert("createdAt", 1.0);
            return JSONValue::fromJson(object).valueOr(JSONValue());
        };
        AccountSyncEntity was;
        was.kind = QStringLiteral("collection");
        was.id = QStringLiteral("c1");
        was.payload = parse(base);
        const JSONValue local = parse(here);
        const JSONValue cloud = parse(there);
        // A strict comparison, so a tie falls to the cloud. The merge gets it for the parts that
        // have no change times to go by.
        const bool localWins = local.toObject().value("updatedAt").toNumber()
            > cloud.toObject().value("updatedAt").toNumber();
        // Works from its arguments alone: nothing is recorded in the journal or sent.
        const std::optional<JSONValue> merged
            = AccountSyncConflictResolver::mergedCollectionPayload(was, local, cloud, localWins);
        QVERIFY(merged);
        const QJsonObject out = merged->toJson().toObject();
        QStringList ids;
        for (const QJsonValue &id : out.value("bookIds").toArray())
            ids.append(id.toString());
        // The order of the merged books is not tested, so the rows must list their members sorted.
        ids.sort();
        QCOMPARE(ids, members);
        QCOMPARE(out.value("bookIdsUpdatedAt").toObject(),
                 QJsonDocument::fromJson(times.toUtf8()).object());
        QCOMPARE(out.value("name").toString(), name);
        // A missing name time must be absent from the payload, not written as 0 or -1, which would
        // read as a time.
        QCOMPARE(out.contains("nameUpdatedAt"), nameAt >= 0);
        if (nameAt >= 0)
            QCOMPARE(out.value("nameUpdatedAt").toDouble(), nameAt);
    }

    // Payload times: texts, seconds, milliseconds, "createdAt" as the
    // fallback, and numbers beyond any date.
    void payloadTimestamp_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("msecs"); // -1: none
        // The half second must survive: the result ends in 500 milliseconds.
        QTest::newRow("text") << R"({"updatedAt":"2026-01-02T03:04:05.5Z"})"
                              << qint64(1767323045500);
        // This row and the next give the same second in two units. Nothing in the payload names
        // the unit, so it has to be told from the size of the number.
        QTest::newRow("seconds") << R"({"updatedAt":1767323045})" << qint64(1767323045000);
        QTest::newRow("milliseconds") << R"({"updatedAt":1767323045123})" << qint64(1767323045123);
        QTest::newRow("created only")
            << R"({"createdAt":"2026-01-02T03:04:05Z"})" << qint64(1767323045000);
        // Text that is no date must not end the search: "createdAt" is tried next, and its 100
        // seconds become 100000 milliseconds.
        QTest::newRow("unreadable updated, created")
            << R"({"updatedAt":"soon","createdAt":100})" << qint64(100000);
        // Far beyond what a 64-bit count of milliseconds can hold, so it must be turned down
        // before any conversion and give no time.
        QTest::newRow("huge") << R"({"updatedAt":1e300})" << qint64(-1);
        QTest::newRow("none") << R"({"title":"x"})" << qint64(-1);
        QTest::newRow("not an object") << R"([1])" << qint64(-1);
    }
    void payloadTimestamp()
    {
        QFETCH(QString, json);
        QFETCH(qint64, msecs);
        // A JSON document holds either an object or an array, and the last row needs the array to
        // reach the function as it is.
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        const QJsonValue value
            = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        const std::optional<QDateTime> at = AccountSyncConflictResolver::payloadTimestamp(
            JSONValue::fromJson(value).valueOr(JSONValue()));
        if (msecs < 0)
            QVERIFY(!at);
        else
            QCOMPARE(at->toMSecsSinceEpoch(), msecs);
    }

    // Entries no rule settles stay, untouched.
    void unsettledEntriesStay()
    {
        // A kind for which the resolver has no rule. The copies made from it below take over its
        // revision 3, so that alone is no reason to refuse them.
        AccountSyncEntity unknown;
        unknown.kind = QStringLiteral("shelf");
        unknown.id = QStringLiteral("s1");
        unknown.revision = 3;
        AccountSyncEntity bookmark = unknown;
        // The id is still "s1". Both entries are kept all the same, so conflicts are told apart by
        // kind as well as id.
        bookmark.kind = QStringLiteral("bookmark"); // without a book
        AccountSyncEntity progress = unknown;
        progress.kind = QStringLiteral("progress");
        progress.id = QStringLiteral("p1");
        sync().resolver().recordConflict(unknown);
        sync().resolver().recordConflict(bookmark);
        const Expected<bool> resolved = resolve();
        QVERIFY(resolved);
        // Leaving entries unsettled is not an error: the call succeeds and its value is false.
        QVERIFY(!*resolved);
        QCOMPARE(sync().resolver().conflicts().size(), 2);
        // A refused record whose revision is negative is not taken in.
        progress.revision = -1;
        // Has to come before the call that logs. Qt Test also fails the test when the announced
        // warning does not appear, so this checks that the refusal is reported.
        QTest::ignoreMessage(QtWarningMsg, "sync.recordConflict negative revision, not recorded");
        sync().resolver().recordConflict(progress);
        QCOMPARE(sync().resolver().conflicts().size(), 2);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_AccountSyncAutoResolve)
#include "tst_AccountSyncAutoResolve.moc"
