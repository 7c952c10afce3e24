// One record changed on two devices before either heard of the other: a
// collection keeps the books either added and loses those either took out;
// a book keeps the field each changed. Whichever change reaches the account
// first, and whichever is later.
#include "../../library/store/StoreTestSupport.h"
#include "SyncEngineFixture.h"
#include "SyncFaults.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"

#include "app/AppServices.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "platform/Json.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

QStringList sorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class tst_TwoDeviceMerge : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    CollectionStore &collections() { return m_sync.library().collections; }
    Expected<void> publish()
    {
        return m_sync.run(sync().publishing().publishPendingMutations(*m_sync.client, m_sync.token,
                                                                      QStringLiteral("device-A")));
    }
    void record() { m_fixture.root().syncRecorder().recordCollectionsChange(); }
    // This device's queued change meets the other's in a pull or in a refused
    // publish, then both settle: nothing left queued or in conflict.
    Expected<void> meetAndSettle(bool pullFirst)
    {
        if (pullFirst) {
            if (Expected<void> pulled = m_sync.pull(); !pulled)
                return pulled;
        }
        if (Expected<void> published = publish(); !published)
            return published;
        if (Expected<void> pulled = m_sync.pull(); !pulled)
            return pulled;
        if (!sync().journalKeeper().pendingMutations().isEmpty()
            || !sync().resolver().conflicts().isEmpty())
            return Error(QStringLiteral("test"), 0,
                         QStringLiteral("changes left queued or in conflict"));
        return {};
    }
    // Signed in, with the book "Birds" (by `author`, when given) here and in
    // the account, this device's journal knowing it.
    void aBookHereAndThere(const QString &id, const QString &author)
    {
        QVERIFY(m_sync.signInHere());
        m_fixture.root().syncRecorder().accountChanged(); // the recorders' journal of the account
        BookContentResponse content = StoreTest::content(id, QStringLiteral("txt"));
        content.book.title = QStringLiteral("Birds");
        QJsonObject payload { { "title", "Birds" }, { "format", "txt" } };
        if (!author.isEmpty()) {
            content.book.author = author;
            payload.insert("author", author);
        }
        QVERIFY(LocalBookStore::saveContent(content));
        m_sync.service().seed(
            m_sync.user, QJsonObject { { "kind", "book" }, { "id", id }, { "payload", payload } });
        QVERIFY_OK(m_sync.pull());
    }
    QStringList membersHere(const QString &id) { return sorted(collections().bookIds(id)); }
    // The other device changes fields of the account's version of the
    // collection; the status of its upsert. A device that keeps the time of
    // each change (`timed`) dates the name and each book it put in or took
    // out with the change's own time; an older one keeps no such times.
    QString otherDeviceChanges(const QString &id, const QJsonObject &fields, bool timed = true,
                               const QString &action = QStringLiteral("upsert"))
    {
        const QJsonObject before = m_sync.service()
                                       .account(m_sync.user)
                                       .entities.value("collection:" + id)
                                       .value("payload")
                                       .toObject();
        QJsonObject theirs = before;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            theirs.insert(it.key(), it.value());
        if (!fields.contains("updatedAt"))
            theirs.insert("updatedAt", Json::toReferenceSeconds(m_fixture.clock().now()));
        datedAsTheStoreWould(before, theirs, timed);
        return m_sync.otherDevice("collection", id, action, theirs).value("status").toString();
    }
    // `theirs` (a change of `before`) with the times of what it changed, at
    // its "updatedAt", as the other device's collection store keeps them;
    // without any such times for an older device.
    static void datedAsTheStoreWould(const QJsonObject &before, QJsonObject &theirs, bool timed)
    {
        if (!timed) {
            theirs.remove("nameUpdatedAt");
            theirs.remove("bookIdsUpdatedAt");
            return;
        }
        const QJsonValue at = theirs.value("updatedAt");
        if (theirs.value("name") != before.value("name"))
            theirs.insert("nameUpdatedAt", at);
        const QJsonArray was = before.value("bookIds").toArray();
        const QJsonArray now = theirs.value("bookIds").toArray();
        QJsonObject times = theirs.value("bookIdsUpdatedAt").toObject();
        for (const QJsonValue &id : was) {
            if (!now.contains(id))
                times.insert(id.toString(), at);
        }
        for (const QJsonValue &id : now) {
            if (!was.contains(id))
                times.insert(id.toString(), at);
        }
        theirs.insert("bookIdsUpdatedAt", times);
    }
    // The same, dated five seconds after this device's newest queued change
    // (in the store's own form of a time).
    QString otherDeviceChangesAfterThis(const QString &id, QJsonObject fields,
                                        bool olderDevice = false)
    {
        const QJsonValue at
            = sync().journalKeeper().pendingMutations().last().payload->toJson().toObject().value(
                "updatedAt");
        if (!at.isDouble())
            return QStringLiteral("no time queued here");
        fields.insert("updatedAt", at.toDouble() + 5);
        return otherDeviceChanges(id, fields, !olderDevice);
    }
    // Signed in, with the collection "Shelf" holding "bx" recorded.
    bool signedInWithAShelf(BookCollection &shelf)
    {
        if (!m_sync.signInHere())
            return false;
        m_fixture.root().syncRecorder().accountChanged();
        shelf = collections().create(QStringLiteral("Shelf"));
        collections().addBook(QStringLiteral("bx"), shelf.id);
        record();
        return true;
    }
    QStringList membersInAccount(const QString &id)
    {
        QStringList ids;
        const QJsonObject stored
            = m_sync.service().account(m_sync.user).entities.value("collection:" + id);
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
        const QList<Case> cases {
            { "one addition each", {}, { "by" }, { "bx" }, { "bx", "by" } },
            { "removed there, added here",
              { "bx", "by" },
              { "bx", "by", "bz" },
              { "by" },
              { "by", "bz" } },
            { "removed here, added there",
              { "bx", "by" },
              { "by" },
              { "bx", "by", "bz" },
              { "by", "bz" } },
            { "each removed another",
              { "bx", "by", "bz" },
              { "bx", "by" },
              { "by", "bz" },
              { "by" } },
            { "the same addition on both",
              { "bx" },
              { "bx", "by" },
              { "bx", "by" },
              { "bx", "by" } },
            // A rename there while a book is added here: both stay.
            { "renamed there, added here", { "bx" }, { "bx", "by" }, { "bx" }, { "bx", "by" } },
        };
        for (const Case &c : cases) {
            for (const char *order : { "publish first", "pull first" }) {
                for (const char *later : { "this device later", "the other later" }) {
                    for (const char *other : { "", ", the other an older device" }) {
                        QTest::addRow("%s, %s, %s%s", c.name, order, later, other)
                            << c.base << c.here << c.there << c.expected;
                    }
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
        const bool pullFirst = row.contains("pull first");
        const bool otherLater = row.contains("the other later");
        const bool renamedThere = row.contains("renamed there");
        const bool olderDevice = row.contains("an older device");
        QVERIFY(m_sync.signInHere());
        m_fixture.root().syncRecorder().accountChanged(); // the recorders' journal of the account

        // The collection as both devices last had it.
        const BookCollection shelf = collections().create(QStringLiteral("Shelf"));
        for (const QString &id : base)
            collections().addBook(id, shelf.id);
        record();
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
        theirs.bookIds = there;
        if (renamedThere)
            theirs.name = QStringLiteral("Shelf renamed");
        theirs.updatedAt = m_fixture.clock().now().addSecs(otherLater ? 5 : -5);
        QJsonObject theirPayload = theirs.toJson();
        datedAsTheStoreWould(m_sync.service()
                                 .account(m_sync.user)
                                 .entities.value("collection:" + shelf.id)
                                 .value("payload")
                                 .toObject(),
                             theirPayload, !olderDevice);
        QCOMPARE(m_sync.otherDevice("collection", shelf.id, "upsert", theirPayload)
                     .value("status")
                     .toString(),
                 QStringLiteral("applied"));
        for (const QString &id : base) {
            if (!here.contains(id))
                collections().removeBook(id, shelf.id);
        }
        for (const QString &id : here)
            collections().addBook(id, shelf.id);
        record();

        QVERIFY_OK(meetAndSettle(pullFirst));
        QCOMPARE(membersInAccount(shelf.id), sorted(expected));
        QCOMPARE(membersHere(shelf.id), sorted(expected));
        const QString name
            = renamedThere ? QStringLiteral("Shelf renamed") : QStringLiteral("Shelf");
        QCOMPARE(m_sync.service()
                     .account(m_sync.user)
                     .entities.value("collection:" + shelf.id)
                     .value("payload")
                     .toObject()
                     .value("name")
                     .toString(),
                 name);
        for (const BookCollection &c : collections().collections()) {
            if (c.id == shelf.id)
                QCOMPARE(c.name, name);
        }
    }

    // A rename here and a new author there (or the same field on both: the
    // cloud's, as before).
    void aBookKeepsTheFieldEachDeviceChanged_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::addColumn<QString>("theirTitle");
        QTest::addColumn<QString>("expectedTitle");
        QTest::newRow("publish first") << false << "Birds"
                                       << "Birds of the Coast";
        QTest::newRow("pull first") << true << "Birds"
                                    << "Birds of the Coast";
        QTest::newRow("both renamed, publish first") << false << "Coastal Birds"
                                                     << "Coastal Birds";
        QTest::newRow("both renamed, pull first") << true << "Coastal Birds"
                                                  << "Coastal Birds";
    }
    void aBookKeepsTheFieldEachDeviceChanged()
    {
        QFETCH(bool, pullFirst);
        QFETCH(QString, theirTitle);
        QFETCH(QString, expectedTitle);
        const QString id = QStringLiteral("user-00000000000000c1");
        aBookHereAndThere(id, QStringLiteral("Ann"));
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(m_sync
                     .otherDevice("book", id, "upsert",
                                  QJsonObject { { "title", theirTitle },
                                                { "author", "Ann Lee" },
                                                { "format", "txt" } })
                     .value("status")
                     .toString(),
                 QStringLiteral("applied"));
        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Birds of the Coast"),
                                                  QStringLiteral("Ann"), false));
        sync().journalKeeper().recordBookMetadataChange(id);
        QVERIFY(sync().journalKeeper().state().hasPending("book:" + id));

        QVERIFY_OK(meetAndSettle(pullFirst));
        const QJsonObject stored = m_sync.service()
                                       .account(m_sync.user)
                                       .entities.value("book:" + id)
                                       .value("payload")
                                       .toObject();
        QCOMPARE(stored.value("title").toString(), expectedTitle);
        QCOMPARE(stored.value("author").toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(LocalBookStore::loadMeta(id)->title, expectedTitle);
        QCOMPARE(LocalBookStore::loadMeta(id)->author, QStringLiteral("Ann Lee"));
        // This device's rename, lost or not, can be found again.
        QVERIFY(std::any_of(
            sync().resolver().reviewedConflictCopies().cbegin(),
            sync().resolver().reviewedConflictCopies().cend(), [](const AccountSyncMutation &m) {
                return m.payload
                    && m.payload->toObject().value("title") == JSONValue("Birds of the Coast");
            }));
    }

    // This device renamed the book, the account took the rename but its
    // answer was lost, and the person renamed it again: the pulled record
    // holds this device's own first rename, not another device's, so the
    // second one is what stays.
    void aBookKeepsTheLaterOfTwoChangesHereWhoseFirstAnswerWasLost_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::newRow("pull first") << true;
        QTest::newRow("publish first") << false;
    }
    void aBookKeepsTheLaterOfTwoChangesHereWhoseFirstAnswerWasLost()
    {
        QFETCH(bool, pullFirst);
        const QString id = QStringLiteral("user-00000000000000c3");
        aBookHereAndThere(id, QStringLiteral("Ann"));
        if (QTest::currentTestFailed())
            return;

        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Birds"),
                                                  QStringLiteral("Ann Lee"), false));
        sync().journalKeeper().recordBookMetadataChange(id);
        // Taken, then the answer and the client's retries fail.
        m_sync.service().faults.inject(
            QStringLiteral("mutations"),
            QList<SyncFaults::Fault> { SyncFaults::Fault::AppliedThenBadGateway }
                + QList<SyncFaults::Fault>(8, SyncFaults::Fault::BadGateway));
        QVERIFY(!publish());
        m_sync.service().faults.clearQueued();
        QCOMPARE(m_sync.service()
                     .account(m_sync.user)
                     .entities.value("book:" + id)
                     .value("payload")
                     .toObject()
                     .value("author")
                     .toString(),
                 QStringLiteral("Ann Lee"));

        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Birds"),
                                                  QStringLiteral("Ann B. Lee"), false));
        sync().journalKeeper().recordBookMetadataChange(id);
        QVERIFY_OK(meetAndSettle(pullFirst));
        const QJsonObject stored = m_sync.service()
                                       .account(m_sync.user)
                                       .entities.value("book:" + id)
                                       .value("payload")
                                       .toObject();
        QCOMPARE(stored.value("author").toString(), QStringLiteral("Ann B. Lee"));
        QCOMPARE(LocalBookStore::loadMeta(id)->author, QStringLiteral("Ann B. Lee"));
    }

    // Renamed here and then deleted here, while the other device changed the
    // author: the account's deleted record holds both, so a restore brings
    // the book back as the person last had it.
    void aBookRenamedThenDeletedHereKeepsTheRenameInTheAccount()
    {
        const QString id = QStringLiteral("user-00000000000000c4");
        aBookHereAndThere(id, QStringLiteral("Ann"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_sync
                     .otherDevice("book", id, "upsert",
                                  QJsonObject { { "title", "Birds" },
                                                { "author", "Ann Lee" },
                                                { "format", "txt" } })
                     .value("status")
                     .toString(),
                 QStringLiteral("applied"));

        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Birds of the Coast"),
                                                  QStringLiteral("Ann"), false));
        sync().journalKeeper().recordBookMetadataChange(id);
        sync().journalKeeper().recordBookDeletion(id);
        QVERIFY_OK(meetAndSettle(false));
        const QJsonObject stored
            = m_sync.service().account(m_sync.user).entities.value("book:" + id);
        QVERIFY(stored.contains("deletedAt"));
        QCOMPARE(stored.value("payload").toObject().value("title").toString(),
                 QStringLiteral("Birds of the Coast"));
        QCOMPARE(stored.value("payload").toObject().value("author").toString(),
                 QStringLiteral("Ann Lee"));
    }

    // Deleted on the other device while this one renamed it and marked a
    // page, the deletion reaching the account first: the deletion wins here
    // too, with no conflict left for the person; the rename stays among the
    // reviewed copies, and the bookmark reaches the account, so a restore
    // brings the book back with it.
    void aBookDeletedThereWhileChangedHereGoesToRecentlyDeleted_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::newRow("pull first") << true;
        QTest::newRow("publish first") << false;
    }
    void aBookDeletedThereWhileChangedHereGoesToRecentlyDeleted()
    {
        QFETCH(bool, pullFirst);
        const QString id = QStringLiteral("user-00000000000000c2");
        aBookHereAndThere(id, QString());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_sync.otherDevice("book", id, "delete").value("status").toString(),
                 QStringLiteral("applied"));

        QVERIFY(LocalBookStore::updateTitleAuthor(id, QStringLiteral("Birds of the Coast"),
                                                  QString(), false));
        sync().journalKeeper().recordBookMetadataChange(id);
        sync().journalKeeper().recordMutation(
            "bookmark", "m1", "upsert", id,
            JSONValue::Object { { "position", JSONValue("page-2") },
                                { "label", JSONValue("Page 2") },
                                { "createdAt", JSONValue(storeSeconds(m_sync.now())) } });
        QVERIFY_OK(meetAndSettle(pullFirst));

        QVERIFY(!sync().resolver().hasConflict(id));
        QCOMPARE(sync().conflictCount(), 0);
        QVERIFY(m_sync.library().trash.isInRecentlyDeleted(id));
        const auto &account = m_sync.service().account(m_sync.user);
        QVERIFY(account.entities.value("book:" + id).contains("deletedAt"));
        QCOMPARE(account.entities.value("book:" + id)
                     .value("payload")
                     .toObject()
                     .value("title")
                     .toString(),
                 QStringLiteral("Birds"));
        QVERIFY(!account.entities.value("bookmark:m1").contains("deletedAt"));
        QCOMPARE(account.entities.value("bookmark:m1").value("bookId").toString(), id);
        QVERIFY(std::any_of(
            sync().resolver().reviewedConflictCopies().cbegin(),
            sync().resolver().reviewedConflictCopies().cend(), [](const AccountSyncMutation &m) {
                return m.payload
                    && m.payload->toObject().value("title") == JSONValue("Birds of the Coast");
            }));
    }

    // Renamed here, renamed later on the other device, then a book added
    // here: the later rename is the other's, whatever the time of the
    // addition that came after this device's own.
    void theLaterRenameWinsOverALaterMemberChange_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::newRow("pull first") << true;
        QTest::newRow("publish first") << false;
    }
    void theLaterRenameWinsOverALaterMemberChange()
    {
        QFETCH(bool, pullFirst);
        QVERIFY(m_sync.signInHere());
        m_fixture.root().syncRecorder().accountChanged();
        const BookCollection shelf = collections().create(QStringLiteral("Shelf"));
        record();
        QVERIFY_OK(publish());

        m_fixture.clock().advance(10s);
        collections().rename(shelf.id, QStringLiteral("Renamed here"));
        record();
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
        QCOMPARE(otherDeviceChangesAfterThis(shelf.id, { { "name", "Renamed there" } }),
                 QStringLiteral("applied"));
        m_fixture.clock().advance(10s);
        collections().addBook(QStringLiteral("bx"), shelf.id);
        record();

        QVERIFY_OK(meetAndSettle(pullFirst));
        QCOMPARE(m_sync.service()
                     .account(m_sync.user)
                     .entities.value("collection:" + shelf.id)
                     .value("payload")
                     .toObject()
                     .value("name")
                     .toString(),
                 QStringLiteral("Renamed there"));
        QCOMPARE(membersInAccount(shelf.id), QStringList { "bx" });
        for (const BookCollection &c : collections().collections()) {
            if (c.id == shelf.id)
                QCOMPARE(c.name, QStringLiteral("Renamed there"));
        }
    }

    // Renamed on the other device, then renamed here, then a book added on
    // the other device: the rename here is the later one, though the other
    // device's version as a whole is later. An older device, which keeps no
    // time for the name, has its version as a whole count.
    void theLaterRenameWinsWhateverTheTimeOfTheOtherDevicesVersion_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::addColumn<bool>("olderDevice");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pull first") << true << false << QStringLiteral("Renamed here");
        QTest::newRow("publish first") << false << false << QStringLiteral("Renamed here");
        QTest::newRow("pull first, an older device")
            << true << true << QStringLiteral("Renamed there");
        QTest::newRow("publish first, an older device")
            << false << true << QStringLiteral("Renamed there");
    }
    void theLaterRenameWinsWhateverTheTimeOfTheOtherDevicesVersion()
    {
        QFETCH(bool, pullFirst);
        QFETCH(bool, olderDevice);
        QFETCH(QString, expected);
        BookCollection shelf;
        QVERIFY(signedInWithAShelf(shelf));
        QVERIFY_OK(publish());

        m_fixture.clock().advance(10s);
        const double renamedThere = Json::toReferenceSeconds(m_fixture.clock().now());
        QCOMPARE(otherDeviceChanges(shelf.id,
                                    { { "name", "Renamed there" }, { "updatedAt", renamedThere } },
                                    !olderDevice),
                 QStringLiteral("applied"));
        m_fixture.clock().advance(10s);
        collections().rename(shelf.id, QStringLiteral("Renamed here"));
        record();
        QCOMPARE(otherDeviceChangesAfterThis(shelf.id, { { "bookIds", QJsonArray { "bx", "bz" } } },
                                             olderDevice),
                 QStringLiteral("applied"));

        QVERIFY_OK(meetAndSettle(pullFirst));
        const QJsonObject stored = m_sync.service()
                                       .account(m_sync.user)
                                       .entities.value("collection:" + shelf.id)
                                       .value("payload")
                                       .toObject();
        QCOMPARE(stored.value("name").toString(), expected);
        QCOMPARE(membersInAccount(shelf.id), sorted({ "bx", "bz" }));
        for (const BookCollection &c : collections().collections()) {
            if (c.id == shelf.id) {
                QCOMPARE(c.name, expected);
                QCOMPARE(sorted(c.bookIds), sorted({ "bx", "bz" }));
            }
        }
    }

    // A book put in a collection and taken out again, where the account
    // applied the first change but its answer was lost: the account's copy
    // of it is this device's own (not another's addition to keep), and a
    // book the other device added meanwhile stays.
    void addedAndTakenOutAfterALostAnswerStaysOut_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::addColumn<bool>("otherAdds");
        QTest::addColumn<bool>("otherAddsItLater");
        QTest::addColumn<bool>("olderDevice");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pull first") << true << false << false << false << QStringList { "bx" };
        QTest::newRow("publish first") << false << false << false << false << QStringList { "bx" };
        QTest::newRow("pull first, the other device added one")
            << true << true << false << false << QStringList { "bx", "bz" };
        QTest::newRow("publish first, the other device added one")
            << false << true << false << false << QStringList { "bx", "bz" };
        // A version the other device made after the removal here, not having
        // seen it: the book's own later change is the removal, whatever the
        // time of the other device's rename.
        QTest::newRow("pull first, the other device changed it after the removal")
            << true << false << true << false << QStringList { "bx" };
        QTest::newRow("publish first, the other device changed it after the removal")
            << false << false << true << false << QStringList { "bx" };
        // An older device keeps no time per book: its later version keeps
        // the book, as the removal is not the later change there.
        QTest::newRow("pull first, an older device changed it after the removal")
            << true << false << true << true << QStringList { "bx", "by" };
        QTest::newRow("publish first, an older device changed it after the removal")
            << false << false << true << true << QStringList { "bx", "by" };
    }
    void addedAndTakenOutAfterALostAnswerStaysOut()
    {
        QFETCH(bool, pullFirst);
        QFETCH(bool, otherAdds);
        QFETCH(bool, otherAddsItLater);
        QFETCH(bool, olderDevice);
        QFETCH(QStringList, expected);
        BookCollection shelf;
        QVERIFY(signedInWithAShelf(shelf));
        QVERIFY_OK(publish());

        m_fixture.clock().advance(10s);
        collections().addBook(QStringLiteral("by"), shelf.id);
        record();
        // Applied, then every answer lost until the publish gives up.
        QList<SyncFaults::Fault> lost { SyncFaults::Fault::AppliedThenBadGateway };
        for (int i = 0; i < 12; ++i)
            lost.append(SyncFaults::Fault::BadGateway);
        m_sync.service().faults.inject(QStringLiteral("mutations"), lost);
        QVERIFY(!publish());
        m_sync.service().faults.clearQueued();
        QCOMPARE(membersInAccount(shelf.id), sorted({ "bx", "by" }));

        if (otherAdds)
            QCOMPARE(
                otherDeviceChanges(shelf.id, { { "bookIds", QJsonArray { "bx", "by", "bz" } } }),
                QStringLiteral("applied"));
        m_fixture.clock().advance(10s);
        collections().removeBook(QStringLiteral("by"), shelf.id);
        record();
        if (otherAddsItLater) {
            // Its own change of the account's version (which holds "by" by
            // this device's lost answer), after the removal.
            QCOMPARE(
                otherDeviceChangesAfterThis(shelf.id, { { "name", "Shelf kept" } }, olderDevice),
                QStringLiteral("applied"));
        }

        QVERIFY_OK(meetAndSettle(pullFirst));
        QCOMPARE(membersInAccount(shelf.id), sorted(expected));
        QCOMPARE(membersHere(shelf.id), sorted(expected));
    }

    // A book taken out and put back on one device, while the other (not
    // having seen it put back) took the same book out: the later of the
    // put-back and the removal holds. A removal on an older device, of no
    // time of its own for the book, loses to a put-back here, as an
    // addition there would; a put-back on an older device loses to the
    // removal here, made since the version this device had.
    void aBookTakenOutAndPutBack_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::addColumn<bool>("putBackHere");
        QTest::addColumn<bool>("removedInBetween");
        QTest::addColumn<bool>("olderDevice");
        QTest::addColumn<bool>("stays");
        for (const bool pullFirst : { true, false }) {
            const char *order = pullFirst ? "pull first" : "publish first";
            QTest::addRow("%s, put back here, removed there in between", order)
                << pullFirst << true << true << false << true;
            QTest::addRow("%s, put back here, removed there after", order)
                << pullFirst << true << false << false << false;
            QTest::addRow("%s, put back here, removed on an older device in between", order)
                << pullFirst << true << true << true << true;
            QTest::addRow("%s, put back here, removed on an older device after", order)
                << pullFirst << true << false << true << true;
            QTest::addRow("%s, put back there, removed here in between", order)
                << pullFirst << false << true << false << true;
            QTest::addRow("%s, put back on an older device, removed here in between", order)
                << pullFirst << false << true << true << false;
        }
    }
    void aBookTakenOutAndPutBack()
    {
        QFETCH(bool, pullFirst);
        QFETCH(bool, putBackHere);
        QFETCH(bool, removedInBetween);
        QFETCH(bool, olderDevice);
        QFETCH(bool, stays);
        BookCollection shelf;
        QVERIFY(signedInWithAShelf(shelf));
        collections().addBook(QStringLiteral("by"), shelf.id);
        record();
        QVERIFY_OK(publish());
        QCOMPARE(membersInAccount(shelf.id), sorted({ "bx", "by" }));

        const QJsonArray without { "bx" };
        m_fixture.clock().advance(10s);
        if (putBackHere) {
            collections().removeBook(QStringLiteral("by"), shelf.id);
            record();
            m_fixture.clock().advance(10s);
            if (removedInBetween) {
                const double inBetween = Json::toReferenceSeconds(m_fixture.clock().now()) - 5;
                QCOMPARE(otherDeviceChanges(shelf.id,
                                            { { "bookIds", without }, { "updatedAt", inBetween } },
                                            !olderDevice),
                         QStringLiteral("applied"));
            }
            collections().addBook(QStringLiteral("by"), shelf.id);
            record();
            if (!removedInBetween) {
                QCOMPARE(
                    otherDeviceChangesAfterThis(shelf.id, { { "bookIds", without } }, olderDevice),
                    QStringLiteral("applied"));
            }
        } else {
            const double takenOut = Json::toReferenceSeconds(m_fixture.clock().now());
            QCOMPARE(otherDeviceChanges(shelf.id,
                                        { { "bookIds", without }, { "updatedAt", takenOut } },
                                        !olderDevice),
                     QStringLiteral("applied"));
            m_fixture.clock().advance(5s);
            collections().removeBook(QStringLiteral("by"), shelf.id);
            record();
            QCOMPARE(otherDeviceChangesAfterThis(
                         shelf.id, { { "bookIds", QJsonArray { "bx", "by" } } }, olderDevice),
                     QStringLiteral("applied"));
        }

        QVERIFY_OK(meetAndSettle(pullFirst));
        const QStringList expected = stays ? sorted({ "bx", "by" }) : QStringList { "bx" };
        QCOMPARE(membersInAccount(shelf.id), expected);
        QCOMPARE(membersHere(shelf.id), expected);
    }

    // A collection deleted here while the other device changed it: the later
    // of the two actions holds, whichever reaches the account first. The
    // other device's change comes as an edit while the deletion here is
    // still queued, or as a revival after the deletion reached the account
    // (the other device had not seen it and kept its change against it).
    void theLaterOfADeletionAndAnEditThereHolds_data()
    {
        QTest::addColumn<bool>("pullFirst");
        QTest::addColumn<bool>("revival");
        QTest::addColumn<bool>("rename"); // else a book put in
        QTest::addColumn<int>("editedAfterCreation"); // seconds; deleted at 10
        QTest::addColumn<bool>("kept");
        for (const bool pullFirst : { true, false }) {
            const char *order = pullFirst ? "pull first" : "publish first";
            QTest::addRow("edited before the deletion, %s", order)
                << pullFirst << false << true << 5 << false;
            QTest::addRow("edited after the deletion, %s", order)
                << pullFirst << false << true << 20 << true;
        }
        QTest::newRow("revived, renamed before the deletion") << true << true << true << 5 << false;
        QTest::newRow("revived, renamed after the deletion") << true << true << true << 20 << true;
        QTest::newRow("revived, a book put in before the deletion")
            << true << true << false << 5 << false;
        QTest::newRow("revived, a book put in after the deletion")
            << true << true << false << 20 << true;
    }
    void theLaterOfADeletionAndAnEditThereHolds()
    {
        QFETCH(bool, pullFirst);
        QFETCH(bool, revival);
        QFETCH(bool, rename);
        QFETCH(int, editedAfterCreation);
        QFETCH(bool, kept);
        BookCollection shelf;
        QVERIFY(signedInWithAShelf(shelf));
        const QJsonValue created
            = sync().journalKeeper().pendingMutations().last().payload->toJson().toObject().value(
                "updatedAt");
        QVERIFY(created.isDouble());
        QVERIFY_OK(publish());

        m_fixture.clock().advance(10s);
        collections().deleteCollection(shelf.id);
        record();
        if (revival) {
            QVERIFY_OK(publish());
            QVERIFY(m_sync.service()
                        .account(m_sync.user)
                        .entities.value("collection:" + shelf.id)
                        .contains("deletedAt"));
            m_fixture.clock().advance(20s);
        }
        QJsonObject change { { "updatedAt", created.toDouble() + editedAfterCreation } };
        if (rename)
            change.insert("name", "Renamed there");
        else
            change.insert("bookIds", QJsonArray { "bx", "bz" });
        QCOMPARE(otherDeviceChanges(shelf.id, change, true,
                                    revival ? QStringLiteral("restore") : QStringLiteral("upsert")),
                 QStringLiteral("applied"));

        QVERIFY_OK(meetAndSettle(pullFirst));
        const QJsonObject stored
            = m_sync.service().account(m_sync.user).entities.value("collection:" + shelf.id);
        QCOMPARE(!stored.contains("deletedAt"), kept);
        const QList<BookCollection> all = collections().collections();
        const auto here = std::find_if(all.cbegin(), all.cend(),
                                       [&](const BookCollection &c) { return c.id == shelf.id; });
        QCOMPARE(here != all.cend(), kept);
        if (kept) {
            QCOMPARE(here->name,
                     rename ? QStringLiteral("Renamed there") : QStringLiteral("Shelf"));
            QCOMPARE(membersHere(shelf.id), rename ? QStringList { "bx" } : sorted({ "bx", "bz" }));
        }
    }

    // A bookmark set and removed again, a collection made and deleted again,
    // before either reached the account: neither comes back.
    void addedAndRemovedBeforeTheAccountHeardStaysRemoved()
    {
        QVERIFY(m_sync.signInHere());
        AccountSyncRecorder &recorder = m_fixture.root().syncRecorder();
        recorder.accountChanged();
        const QString book = QStringLiteral("user-00000000000000e1");
        Bookmarks::add({ QStringLiteral("page-2"), QStringLiteral("Page 2"), m_sync.now() }, book);
        recorder.recordBookUserData(book);
        const BookCollection shelf = collections().create(QStringLiteral("Briefly"));
        record();
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 2);

        Bookmarks::remove(QStringLiteral("page-2"), book);
        recorder.recordBookUserData(book);
        collections().deleteCollection(shelf.id);
        record();
        QVERIFY_OK(meetAndSettle(false));

        for (const QJsonObject &stored : m_sync.service().account(m_sync.user).entities)
            QVERIFY2(stored.contains("deletedAt"), qPrintable(stored.value("kind").toString()));
        QVERIFY(Bookmarks::load(book).isEmpty());
        for (const BookCollection &c : collections().collections())
            QVERIFY(c.id != shelf.id);
    }
};

QTEST_GUILESS_MAIN(tst_TwoDeviceMerge)
#include "tst_TwoDeviceMerge.moc"
