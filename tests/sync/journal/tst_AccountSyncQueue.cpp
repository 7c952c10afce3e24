// Recording local changes into the journal's queue, its upkeep and the upload
// batches cut from it.

#include "sync/journal/AccountSyncState.h"

#include <QTest>

using namespace folivo;

namespace {

using Object = JSONValue::Object;

// Only deletedAt marks a record as deleted here, and its time is a fixed string. purgeAfter is
// left alone, so a test that needs a purge time sets it on the returned value. The default payload
// is an empty object, not a missing value.
AccountSyncEntity entity(const QString &kind, const QString &id, qint64 revision,
                         JSONValue payload = Object {}, bool deleted = false,
                         std::optional<QString> bookId = std::nullopt)
{
    AccountSyncEntity e;
    e.kind = kind;
    e.id = id;
    e.bookId = std::move(bookId);
    e.revision = revision;
    e.payload = std::move(payload);
    if (deleted)
        e.deletedAt = QStringLiteral("2026-01-01T00:00:00Z");
    return e;
}

// Writes straight into the entity store, past recordMutation, so a test can set up what is already
// known of the server without queueing anything. A record with the same key is replaced.
void put(AccountSyncState &state, const AccountSyncEntity &e) { state.entities.insert(e.key(), e); }

// Renders the queue in its own order as kind:id/action, for example "book:b/delete", so one list
// comparison checks both which entries remain and their sequence.
QStringList actions(const AccountSyncState &state)
{
    QStringList out;
    for (const AccountSyncMutation &m : state.pending)
        out << m.key() + QLatin1Char('/') + m.action;
    return out;
}

// Leaves out the kind, which is enough because each batch compared this way holds collections
// only.
QStringList ids(const QList<AccountSyncMutation> &operations)
{
    QStringList out;
    for (const AccountSyncMutation &m : operations)
        out << m.id;
    return out;
}

// Gives a string value whose JSON form is exactly the given number of bytes: two quotes plus bytes
// - 2 letters that need no escaping. text(3) is one x in quotes. The argument must be at least 2.
JSONValue text(qsizetype bytes) { return QString(bytes - 2, QLatin1Char('x')); } // with quotes

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the slot it is named after. The tests build their own state, so none depends on another
// having run.
class tst_AccountSyncQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void coalescing()
    {
        AccountSyncState s;
        s.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "n", 1 } });
        // 1 and 1.0 count as the same number, so this repeats the payload already queued and adds
        // no entry.
        s.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "n", 1.0 } });
        QCOMPARE(s.pending.size(), 1);
        // A changed payload is appended as a second entry, and the first is not rewritten.
        // Acknowledgements name an operation by its id, so the two entries need different ones.
        s.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "n", 2 } });
        QCOMPARE(s.pending.size(), 2);
        QVERIFY(s.pending[0].operationId != s.pending[1].operationId);
        QCOMPARE(s.pending[0].operationId.size(), 36);
        QCOMPARE(s.pending[0].operationId, s.pending[0].operationId.toUpper());

        // Equal to the stored entity: nothing, unless an older entry is queued.
        AccountSyncState t;
        put(t, entity("collection", "c", 4, Object { { "n", 1 } }));
        t.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "n", 1 } });
        QCOMPARE(t.pending.size(), 0);
        t.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "n", 2 } });
        // The value is back to what the store holds, yet it has to be queued: the older entry with
        // n = 2 still goes out first, and without this one the server would be left at 2.
        t.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "n", 1 } });
        QCOMPARE(t.pending.size(), 2);
        // The base revision comes from the stored entity, here 4.
        QCOMPARE(t.pending[0].baseRevision, 4);

        // No payload: only with an entity.
        AccountSyncState u;
        // An upsert without a payload is ignored while the record is unknown; once an entity is
        // stored under the key, the same call queues one entry.
        u.recordMutation("thread", "t", "upsert", QStringLiteral("b"));
        QCOMPARE(u.pending.size(), 0);
        put(u, entity("thread", "t", 1));
        u.recordMutation("thread", "t", "upsert", QStringLiteral("b"));
        QCOMPARE(u.pending.size(), 1);

        // After a queued delete, an upsert is dropped, a restore is not; two deletes are one.
        AccountSyncState v;
        // Four calls leave two entries: the second delete repeats the first, the upsert is refused
        // because the record is going, and the restore is appended since it is the explicit way
        // back. No stored entity is needed for a deletion to be queued.
        v.recordMutation("book", "b", "delete");
        v.recordMutation("book", "b", "delete");
        v.recordMutation("book", "b", "upsert", std::nullopt, Object { { "title", "x" } });
        v.recordMutation("book", "b", "restore", std::nullopt, Object {});
        QCOMPARE(actions(v), QStringList({ "book:b/delete", "book:b/restore" }));
    }

    // The record being upserted is stored as deleted in each row, and bookState describes only the
    // book around it. Just one combination gets through: a bookmark that names its book, with that
    // book stored and live.
    void upsertsOfDeletedRecords_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("bookState"); // live, deleted, absent
        QTest::addColumn<bool>("withBookId");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("bookmark of a live book") << "bookmark"
                                                 << "live" << true << true;
        QTest::newRow("bookmark of a deleted book") << "bookmark"
                                                    << "deleted" << true << false;
        QTest::newRow("bookmark of an unknown book") << "bookmark"
                                                     << "absent" << true << false;
        QTest::newRow("bookmark without book id") << "bookmark"
                                                  << "live" << false << false;
        QTest::newRow("collection") << "collection"
                                    << "live" << false << false;
        QTest::newRow("book") << "book"
                              << "live" << false << false;
    }
    void upsertsOfDeletedRecords()
    {
        QFETCH(QString, kind);
        QFETCH(QString, bookState);
        QFETCH(bool, withBookId);
        QFETCH(bool, recorded);
        AccountSyncState s;
        // For the kind "book" the record under test is the book itself, so no separate one is
        // stored; the deleted entity put below takes the key book:B.
        if (bookState != QLatin1String("absent") && kind != QLatin1String("book"))
            put(s, entity("book", "B", 1, Object {}, bookState == QLatin1String("deleted")));
        const QString id
            = kind == QLatin1String("book") ? QStringLiteral("B") : QStringLiteral("x");
        put(s, entity(kind, id, 2, Object { { "v", 1 } }, true));
        // The new payload differs from the stored one, so a refused row is refused because of the
        // deletion and not because nothing changed.
        s.recordMutation(kind, id, "upsert",
                         withBookId ? std::optional<QString>("B") : std::nullopt,
                         Object { { "v", 2 } });
        QCOMPARE(s.pending.size(), recorded ? 1 : 0);
    }

    // A bookmark removed and set again at its position before a sync is the
    // same record: its upsert follows the queued deletion, unless the book
    // itself is gone or going. Other records deleted stay so.
    void upsertAfterAQueuedDeletion_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("bookState"); // live, deleted, deletion queued, absent
        QTest::addColumn<QString>("deletion");
        QTest::addColumn<QStringList>("queued");
        QTest::newRow("bookmark of a live book")
            << "bookmark"
            << "live"
            << "delete" << QStringList { "bookmark:x/delete", "bookmark:x/upsert" };
        // An unknown book is no obstacle here, unlike in the table above, where the bookmark was
        // already stored as deleted. Here its deletion is only queued, so the book may simply not
        // have been sent yet.
        QTest::newRow("bookmark of a book not yet sent")
            << "bookmark"
            << "absent"
            << "delete" << QStringList { "bookmark:x/delete", "bookmark:x/upsert" };
        QTest::newRow("bookmark of a deleted book")
            << "bookmark"
            << "deleted"
            << "delete" << QStringList { "bookmark:x/delete" };
        QTest::newRow("bookmark of a book whose deletion is queued")
            << "bookmark"
            << "deletion queued"
            << "delete" << QStringList { "book:B/delete", "bookmark:x/delete" };
        // A purge is final even for a bookmark in a live book: the upsert after it is dropped,
        // where after a plain delete it would be queued.
        QTest::newRow("purged bookmark") << "bookmark"
                                         << "live"
                                         << "purge" << QStringList { "bookmark:x/purge" };
        QTest::newRow("thread") << "thread"
                                << "live"
                                << "delete" << QStringList { "thread:x/delete" };
    }
    void upsertAfterAQueuedDeletion()
    {
        QFETCH(QString, kind);
        QFETCH(QString, bookState);
        QFETCH(QString, deletion);
        QFETCH(QStringList, queued);
        AccountSyncState s;
        if (bookState == QLatin1String("live") || bookState == QLatin1String("deletion queued"))
            put(s, entity("book", "B", 1, Object {}));
        else if (bookState == QLatin1String("deleted"))
            put(s, entity("book", "B", 1, Object {}, true));
        // The book's deletion is queued before anything is recorded for the bookmark, which is why
        // book:B/delete comes first in the expected list of that row.
        if (bookState == QLatin1String("deletion queued"))
            s.recordMutation("book", "B", "delete");
        // The record is stored live, so the deletion that matters is the one queued next. The
        // upsert carries v = 2 against the stored 1, so it cannot be dropped for being unchanged.
        put(s, entity(kind, "x", 2, Object { { "v", 1 } }));
        s.recordMutation(kind, "x", deletion, QStringLiteral("B"));
        s.recordMutation(kind, "x", "upsert", QStringLiteral("B"), Object { { "v", 2 } });
        QCOMPARE(actions(s), queued);
    }

    void bookUpsertsAndPayloads()
    {
        AccountSyncState s;
        // With neither a stored entity nor a queued payload there is nothing to build on, so the
        // call returns false.
        QVERIFY(!s.recordBookUpsert("b", "T", "A"));
        put(s, entity("book", "b", 3, Object { { "title", "Old" }, { "format", "epub" } }));
        // This queued payload deliberately lacks "format", which the stored entity has. The later
        // check on that key shows which of the two served as the base for the new title and
        // author.
        s.recordMutation("book", "b", "upsert", std::nullopt,
                         Object { { "title", "Old" }, { "coverFileId", "f9" } });
        QVERIFY(s.recordBookUpsert("b", "New", "Who"));
        const Object payload = s.pending.last().payload->toObject();
        QCOMPARE(payload.value("coverFileId"), JSONValue("f9"));
        QCOMPARE(payload.value("title"), JSONValue("New"));
        QVERIFY(!payload.contains("format")); // the queued payload is the base, not the entity's

        // The queued title and author are laid over the caller's object and its other keys, such
        // as x, are kept. For a book the state knows nothing about, the caller's title comes back
        // as it was.
        const Object current
            = s.currentBookPayload(Object { { "title", "mine" }, { "x", 1 } }, "b");
        QCOMPARE(current.value("title"), JSONValue("New"));
        QCOMPARE(current.value("author"), JSONValue("Who"));
        QCOMPARE(current.value("x"), JSONValue(1));
        QCOMPARE(s.currentBookPayload(Object { { "title", "mine" } }, "other").value("title"),
                 JSONValue("mine"));

        // When the known payload has no author, the key is left out of the result instead of being
        // added with an empty value.
        AccountSyncState noAuthor;
        put(noAuthor, entity("book", "b", 1, Object { { "title", "E" } }));
        QVERIFY(!noAuthor.currentBookPayload(Object {}, "b").contains("author"));

        // A title change is refused both after a deletion that is only queued and, below, for a
        // book already stored as deleted. In the second case nothing is queued either.
        s.recordBookDeletion("b");
        QVERIFY(!s.recordBookUpsert("b", "Again", "A"));
        AccountSyncState gone;
        put(gone, entity("book", "b", 1, Object {}, true));
        QVERIFY(!gone.recordBookUpsert("b", "T", "A"));
        QVERIFY(gone.pending.isEmpty());
    }

    void bookDeletionDropsTheBooksQueue()
    {
        AccountSyncState s;
        put(s, entity("book", "b", 3));
        // Marks the book as having unsent local changes besides the queue. The deletion has to
        // clear this entry too, as checked at the end.
        s.dirtyBooks.insert("b", 2);
        s.recordMutation("progress", "b", "upsert", QStringLiteral("b"), Object { { "pct", 1 } });
        s.recordMutation("bookmark", "k", "upsert", QStringLiteral("b"), Object { { "a", 1 } });
        s.recordMutation("message", "m", "upsert", QStringLiteral("b"), Object { { "a", 1 } });
        s.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "a", 1 } });
        s.recordMutation("book", "b", "upsert", std::nullopt, Object { { "title", "t" } });
        // The conflict copy is at revision 7 while the stored book is at 3. The deletion must be
        // based on the 7, and the conflict is settled by it, so it leaves the map.
        s.conflicts.insert("book:b", entity("book", "b", 7));
        s.recordBookDeletion("b");
        // The book's own title change goes before its deletion (a restore
        // brings it back); what was inside the book goes with it.
        QCOMPARE(actions(s),
                 QStringList({ "collection:c/upsert", "book:b/upsert", "book:b/delete" }));
        QCOMPARE(s.pending.last().baseRevision, 7);
        QVERIFY(!s.dirtyBooks.contains("b"));
        QVERIFY(s.conflicts.isEmpty());
    }

    void messageDeletions()
    {
        AccountSyncState s;
        s.recordMutation("message", "abc", "upsert", QStringLiteral("b"), Object { { "a", 1 } });
        s.recordMutation("message", "ABD", "upsert", QStringLiteral("b"), Object { { "a", 1 } });
        // Ids are folded to lower case, so "Abc" and "abc" are one message and three ids give two
        // deletions. The queued upserts of both messages are replaced, including the one recorded
        // as "ABD". An empty list, as in the next call, adds nothing.
        s.recordMessageChanges("b", { "ABD", "Abc", "abc" });
        QCOMPARE(actions(s), QStringList({ "message:abc/delete", "message:abd/delete" }));
        s.recordMessageChanges("b", {});
        QCOMPARE(s.pending.size(), 2);
    }

    void batchSelection()
    {
        AccountSyncState s;
        s.recordMutation("collection", "a", "upsert", std::nullopt, JSONValue(1));
        s.recordMutation("collection", "a", "upsert", std::nullopt, JSONValue(2));
        s.recordMutation("collection", "a", "upsert", std::nullopt, JSONValue(3));
        s.recordMutation("collection", "c", "upsert", std::nullopt, JSONValue(1));
        // A record with an open conflict is left out of the batch, but it is not reported as held
        // back; that list stays empty.
        s.conflicts.insert("collection:c", entity("collection", "c", 2));
        AccountSyncState::BatchPlan plan = s.nextBatch("D", AccountSyncState::batchByteBudget);
        // Only the oldest of the three changes of "a" is taken, since a batch carries one
        // operation per record. The other two wait until it is acknowledged.
        QCOMPARE(plan.batch.operations.size(), 1);
        QCOMPARE(plan.batch.operations[0].payload, std::optional<JSONValue>(1));
        QVERIFY(plan.heldBackOperationIds.isEmpty());
        // An acknowledgement without an entity still removes the operation from the queue. That
        // frees the second change of "a", and with the conflict cleared "c" can travel as well.
        s.acknowledgeServerEntity(plan.batch.operations[0].operationId, std::nullopt);
        s.conflicts.clear();
        plan = s.nextBatch("D", AccountSyncState::batchByteBudget);
        QCOMPARE(ids(plan.batch.operations), QStringList({ "a", "c" }));
        QCOMPARE(plan.batch.operations[0].payload, std::optional<JSONValue>(2));

        AccountSyncState many;
        for (int i = 0; i < 150; ++i)
            many.recordMutation("collection", QString::number(i), "upsert", std::nullopt,
                                JSONValue(i));
        plan = many.nextBatch("D", AccountSyncState::batchByteBudget);
        // A batch stops at 100 operations in queue order, so of the ids 0 to 149 the last one
        // taken is 99.
        QCOMPARE(plan.batch.operations.size(), 100);
        QCOMPARE(plan.batch.operations.last().id, QStringLiteral("99"));

        const AccountSyncState::BatchPlan empty = AccountSyncState().nextBatch("D", 10);
        QVERIFY(empty.batch.operations.isEmpty() && empty.heldBackOperationIds.isEmpty());
    }

    void payloadLimits_data()
    {
        QTest::addColumn<qsizetype>("payloadBytes");
        QTest::addColumn<bool>("sent");
        // The limit is inclusive and counts the encoded JSON, quotes included. A payload one byte
        // larger is held back, though the batch itself would still be empty.
        QTest::newRow("exactly 65536") << qsizetype(65536) << true;
        QTest::newRow("65537") << qsizetype(65537) << false;
        QTest::newRow("70000") << qsizetype(70000) << false;
    }
    void payloadLimits()
    {
        QFETCH(qsizetype, payloadBytes);
        QFETCH(bool, sent);
        AccountSyncState s;
        s.recordMutation("bookmark", "k", "upsert", QStringLiteral("b"), text(payloadBytes));
        // Confirms that text() produced exactly the size named in the row; without this the rows
        // on either side of the limit would prove little.
        QCOMPARE(AccountSyncState::encodedSize(s.pending[0].payload->toJson()), payloadBytes);
        const AccountSyncState::BatchPlan plan
            = s.nextBatch("D", AccountSyncState::batchByteBudget);
        QCOMPARE(plan.batch.operations.size(), sent ? 1 : 0);
        QCOMPARE(plan.heldBackOperationIds.size(), sent ? 0 : 1);
    }

    // An oversized change used to hold back every later change of its record
    // for good; a newer change of the key takes its place.
    void oversizedChangeIsSupersededByANewerOne()
    {
        AccountSyncState s;
        s.recordMutation("bookmark", "k", "upsert", QStringLiteral("b"), text(70000));
        AccountSyncState::BatchPlan plan = s.nextBatch("D", AccountSyncState::batchByteBudget);
        // nextBatch only reports the oversized entry and leaves it in the queue, which is why the
        // newer change below is found at index 1.
        QCOMPARE(plan.heldBackOperationIds, QStringList({ s.pending[0].operationId }));
        QVERIFY(plan.batch.operations.isEmpty());

        s.recordMutation("bookmark", "k", "upsert", QStringLiteral("b"), text(100));
        const QString newer = s.pending[1].operationId;
        plan = s.nextBatch("D", AccountSyncState::batchByteBudget);
        QCOMPARE(plan.batch.operations.size(), 1);
        QCOMPARE(plan.batch.operations[0].operationId, newer);
        // Returns true because the queue changed: the oversized entry is dropped now that a newer
        // change of the same key stands behind it. One entry is left, and its acknowledgement
        // empties the queue.
        QVERIFY(s.normalizePending());
        QCOMPARE(s.pending.size(), 1);
        QCOMPARE(s.pending[0].operationId, newer);
        s.acknowledgeServerEntity(newer, entity("bookmark", "k", 1));
        QVERIFY(s.pending.isEmpty());
    }

    void byteBudget()
    {
        AccountSyncState s;
        // a, b and c have ids and payloads of equal length, so the encoded size of the first
        // operation stands for all three. d is 47 bytes smaller and shows whether a later, shorter
        // operation may overtake.
        for (const char *id : { "a", "b", "c", "d" })
            s.recordMutation("collection", id, "upsert", std::nullopt,
                             text(id == QLatin1String("d") ? 3 : 50));
        // The size of a batch with no operations, for the same "D" that is passed to nextBatch.
        // The budgets below are built from it to the byte.
        const qint64 base
            = AccountSyncState::encodedSize(AccountSyncState::Batch { "D", {} }.toJson());
        const qint64 one = AccountSyncState::encodedSize(s.pending[0].toJson());
        // Exactly the empty batch and one operation: it goes.
        AccountSyncState::BatchPlan plan = s.nextBatch("D", base + one);
        QCOMPARE(ids(plan.batch.operations), QStringList({ "a" }));
        QCOMPARE(AccountSyncState::encodedSize(plan.batch.toJson()), base + one);
        // One byte less: no operation can travel, each is held back.
        plan = s.nextBatch("D", base + one - 1);
        // a, b and c would each exceed this budget even alone in a batch, so they are held back
        // and passed over. That lets d through, since it fits.
        QCOMPARE(plan.heldBackOperationIds.size(), 3);
        QCOMPARE(ids(plan.batch.operations), QStringList({ "d" }));
        // The third does not fit: two go, the small fourth waits.
        plan = s.nextBatch("D", base + 3 * one + 1);
        // Commas count too: three operations need base + 3 * one + 2 bytes, one more than allowed,
        // while two need base + 2 * one + 1. As c would fit in a batch of its own, selection stops
        // there and d does not overtake it.
        QCOMPARE(ids(plan.batch.operations), QStringList({ "a", "b" }));
        QVERIFY(AccountSyncState::encodedSize(plan.batch.toJson()) <= base + 3 * one + 1);
    }

    void acknowledgements()
    {
        AccountSyncState s;
        put(s, entity("collection", "c", 5, Object { { "v", 5 } }));
        s.recordMutation("collection", "c", "upsert", std::nullopt, Object { { "v", 6 } });
        // The reply carries revision 3 while 5 is stored. The operation is done and leaves the
        // queue, but the older entity must not overwrite the newer one.
        s.acknowledgeServerEntity(s.pending[0].operationId, entity("collection", "c", 3));
        QVERIFY(s.pending.isEmpty());
        QCOMPARE(s.entities.value("collection:c").revision, 5);
        // An operation id that is not queued does not stop the entity from being taken in, and at
        // an equal revision the incoming payload replaces the stored one.
        s.acknowledgeServerEntity("none", entity("collection", "c", 5, Object { { "v", 9 } }));
        QCOMPARE(s.entities.value("collection:c").payload, JSONValue(Object { { "v", 9 } }));
    }

    // A reply's acknowledgements through the index counted once per reply
    // end as the same acknowledgements one by one over the whole journal.
    void acknowledgementsThroughTheIndex_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("the oldest operations") << 0;
        QTest::newRow("an operation id twice, a record queued twice") << 1;
        QTest::newRow("a purged book's tombstone arrives") << 2;
        QTest::newRow("a tombstone taken in as a conflict") << 3;
        QTest::newRow("unknown and refused operations") << 4;
    }
    void acknowledgementsThroughTheIndex()
    {
        QFETCH(int, shape);
        AccountSyncState s;
        put(s, entity("book", "B", 6));
        put(s, entity("book", "C", 2));
        // The queue alternates, with bookmark m0 at 0, thread t0 at 1, m1 at 2 and so on up to t3
        // at 7. The extra change of m0 after the loop sits at 8. The positions given to ack()
        // below rely on this layout.
        for (int i = 0; i < 4; ++i) {
            s.recordMutation("bookmark", QStringLiteral("m%1").arg(i), "upsert",
                             QStringLiteral("B"), Object { { "v", i } });
            s.recordMutation("thread", QStringLiteral("t%1").arg(i), "upsert", QStringLiteral("C"),
                             Object { { "v", i } });
        }
        s.recordMutation("bookmark", "m0", "upsert", QStringLiteral("B"), Object { { "v", 9 } });
        struct Step
        {
            QString operation;
            std::optional<AccountSyncEntity> entity;
            bool conflict = false;
        };
        QList<Step> steps;
        // Looks up the operation id at the time of the call, from a queue that no step has
        // shortened yet, so positions stay those of the initial layout.
        const auto ack = [&](int at, std::optional<AccountSyncEntity> e) {
            steps.append({ s.pending.at(at).operationId, std::move(e) });
        };
        switch (shape) {
        case 0:
            ack(0, entity("bookmark", "m0", 10, Object { { "v", 0 } }, false, "B"));
            ack(1, entity("thread", "t0", 11, Object { { "v", 0 } }, false, "C"));
            ack(2, entity("bookmark", "m1", 12, Object { { "v", 1 } }, false, "B"));
            break;
        case 1:
            // Gives t1 the operation id of t0, so one acknowledgement matches two entries. This
            // must come before the ack() calls, which copy the ids.
            s.pending[3].operationId = s.pending.at(1).operationId;
            ack(1, entity("thread", "t0", 11, Object {}, false, "C"));
            ack(0, entity("bookmark", "m0", 13, Object { { "v", 0 } }, false, "B"));
            break;
        case 2:
            ack(1, entity("thread", "t0", 11, Object {}, false, "C"));
            // The tombstone of B arrives between two thread acknowledgements, so the index is used
            // both before and after it.
            steps.append({ QStringLiteral("none"), entity("book", "B", 20, Object {}, true) });
            ack(3, entity("thread", "t1", 21, Object {}, false, "C"));
            break;
        case 3:
            ack(0, entity("bookmark", "m0", 10, Object { { "v", 0 } }, false, "B"));
            // The conflict flag sends this step down its own branch, where the empty operation id
            // is never used.
            steps.append({ QString(), entity("book", "C", 30, Object {}, true), true });
            ack(2, entity("bookmark", "m1", 12, Object {}, false, "B"));
            break;
        case 4:
            steps.append({ QStringLiteral("none"), std::nullopt });
            ack(4, std::nullopt);
            steps.append({ QStringLiteral("none"), entity("collection", "c", 1) });
            break;
        }

        // Both copies are taken from one prepared state, so they share operation ids and can be
        // compared as a whole at the end. The index is counted once, before the first step, and
        // must stay right while entries disappear.
        AccountSyncState oneByOne = s;
        AccountSyncState indexed = s;
        AccountSyncState::AcknowledgementIndex index = indexed.acknowledgementIndex();
        for (const Step &step : std::as_const(steps)) {
            if (step.conflict) {
                oneByOne.conflicts.insert(step.entity->key(), *step.entity);
                indexed.conflicts.insert(step.entity->key(), *step.entity);
                // The conflict was written into the map directly, so the index has to be told of
                // the entity separately.
                index.note(*step.entity);
                continue;
            }
            oneByOne.acknowledgeServerEntity(step.operation, step.entity);
            indexed.acknowledgeServerEntity(step.operation, step.entity, index);
            if (!step.entity)
                continue;
            // The plain scan that raiseBaseRevision must agree with: each entry still queued for
            // the record gets the acknowledged revision as its base. In the second shape, the
            // later change of m0 moves to 13.
            for (AccountSyncMutation &m : oneByOne.pending) {
                if (m.id == step.entity->id && m.kind == step.entity->kind)
                    m.baseRevision = step.entity->revision;
            }
            indexed.raiseBaseRevision(step.entity->kind, step.entity->id, step.entity->revision,
                                      index);
        }
        // Guards against both ways agreeing merely because neither removed anything. The last
        // shape is exempt from this.
        QVERIFY(oneByOne.pending.size() < s.pending.size() || shape == 4);
        QCOMPARE(actions(indexed), actions(oneByOne));
        QCOMPARE(indexed, oneByOne);
    }

    void purgedBookTombstones()
    {
        AccountSyncState s;
        put(s, entity("book", "B", 6));
        s.recordMutation("book", "B", "upsert", std::nullopt, Object { { "title", "t" } });
        for (const char *kind : { "bookmark", "thread", "message", "progress" })
            s.recordMutation(kind, "x", "upsert", QStringLiteral("B"), Object { { "v", 1 } });
        // Lifts the progress entry above the tombstone's revision 7. It is the only one expected
        // to survive; the bookmark, thread and message entries go with the book.
        s.pending.last().baseRevision = 8;
        s.pending.removeFirst(); // no revival of the book is queued
        AccountSyncEntity tombstone = entity("book", "B", 7, Object {}, true);
        s.conflicts.insert("book:B", tombstone);
        s.conflicts.insert("thread:x", entity("thread", "x", 2, Object {}, false, "B"));
        QVERIFY(s.normalizePending());
        QCOMPARE(actions(s), QStringList({ "progress:x/upsert" }));
        QVERIFY(s.conflicts.isEmpty());
        // The tombstone moves from the conflicts into the store in place of revision 6. The
        // conflict of thread x, which belongs to the same book, is cleared along with it.
        QCOMPARE(s.entities.value("book:B"), tombstone);

        AccountSyncState revived;
        put(revived, entity("book", "B", 6, Object {}, true));
        // A queued restore means the user wants the book back, so the tombstone is not applied:
        // the call returns false and the restore stays in the queue.
        revived.recordMutation("book", "B", "restore", std::nullopt, Object {});
        revived.conflicts.insert("book:B", tombstone);
        QVERIFY(!revived.applyPurgedBookTombstones());
        QCOMPARE(revived.pending.size(), 1);
    }

    void bothSidesDeleted_data()
    {
        QTest::addColumn<bool>("keptHasPurgeAfter");
        QTest::newRow("kept copy has a purge time") << true;
        QTest::newRow("kept copy has none") << false;
    }
    void bothSidesDeleted()
    {
        QFETCH(bool, keptHasPurgeAfter);
        AccountSyncState s;
        // The book is deleted locally at revision 4 and on the server at 9. Nothing is left to
        // decide, so normalizing takes the server's copy and clears the conflict.
        put(s, entity("book", "B", 4, Object { { "t", 1 } }, true));
        AccountSyncEntity cloud = entity("book", "B", 9, Object { { "t", 1 } }, true);
        if (keptHasPurgeAfter)
            cloud.purgeAfter = QStringLiteral("2026-02-01T00:00:00Z");
        s.conflicts.insert("book:B", cloud);
        s.recordMutation("book", "B", "delete");
        s.recordMutation("book", "B", "purge");
        const QString oldPurge = s.pending.last().operationId;
        QVERIFY(s.normalizePending());
        QVERIFY(s.conflicts.isEmpty());
        QCOMPARE(s.entities.value("book:B").revision, 9);
        // The queued delete is redundant in both rows. With a purge time on the kept copy, the
        // purge is queued anew under a fresh operation id and based on 9; without one, it is
        // dropped as well.
        if (keptHasPurgeAfter) {
            QCOMPARE(actions(s), QStringList({ "book:B/purge" }));
            QVERIFY(s.pending[0].operationId != oldPurge);
            QCOMPARE(s.pending[0].baseRevision, 9);
        } else {
            QVERIFY(s.pending.isEmpty());
        }
    }

    void localUpsertMatchesTheServer_data()
    {
        QTest::addColumn<QString>("serverTitle");
        QTest::addColumn<bool>("resolved");
        // The NUL is joined in as a QChar because a plain C string literal would end at it when
        // converted.
        QTest::newRow("differs by NUL only") << QString("T" + QString(QChar(0)) + "itle") << true;
        QTest::newRow("differs otherwise") << "Titles" << false;
    }
    void localUpsertMatchesTheServer()
    {
        QFETCH(QString, serverTitle);
        QFETCH(bool, resolved);
        AccountSyncState s;
        s.recordMutation("collection", "c", "upsert", std::nullopt,
                         Object { { "title", "Title" } });
        s.conflicts.insert("collection:c",
                           entity("collection", "c", 3, Object { { "title", serverTitle } }));
        // normalizePending reports whether it changed anything. When the titles match apart from
        // NUL characters, the conflict and the queued upsert both go; a real difference leaves
        // both in place for a decision.
        QCOMPARE(s.normalizePending(), resolved);
        QCOMPARE(s.conflicts.isEmpty(), resolved);
        QCOMPARE(s.pending.isEmpty(), resolved);
    }

    void booksDueForPurge_data()
    {
        QTest::addColumn<QString>("purgeAfter"); // empty: none
        QTest::addColumn<bool>("due");
        QTest::newRow("no purge time") << "" << true;
        // The bound is inclusive: a book is due at the very second of its purge time. A time that
        // cannot be read counts as not due, while a missing one counts as due.
        QTest::newRow("now") << "2026-05-01T00:00:00Z" << true;
        QTest::newRow("a second later") << "2026-05-01T00:00:01Z" << false;
        QTest::newRow("unparsable") << "soon" << false;
    }
    void booksDueForPurge()
    {
        QFETCH(QString, purgeAfter);
        QFETCH(bool, due);
        const QDateTime now = QDateTime::fromString("2026-05-01T00:00:00Z", Qt::ISODate);
        AccountSyncState s;
        AccountSyncEntity book = entity("book", "B", 2, Object {}, true);
        // For the row without a purge time the field is not touched, so that row tests a missing
        // value and not an empty text.
        if (!purgeAfter.isEmpty())
            book.purgeAfter = purgeAfter;
        put(s, book);
        // A live book must not be counted, so the expected number is at most 1 with two books
        // stored.
        put(s, entity("book", "live", 2));
        QCOMPARE(s.booksDueForPurge(now).size(), due ? 1 : 0);
        // A queued restore takes the book off the list whatever its purge time says, even in the
        // rows where it was due a moment ago.
        s.recordMutation("book", "B", "restore", std::nullopt, Object {});
        QVERIFY(!s.isBookDueForPurge(book, now));
    }
};

// Runs the tests with a core application only, so no display is needed. The .moc include after it
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_AccountSyncQueue)
#include "tst_AccountSyncQueue.moc"
