// Local changes reaching the signed-in account's journal: what each kind of
// change queues, the 0.3 s coalescing of a book's user data on the manual
// clock, the journal following sign-in, sign-out and a change of account,
// and a change made just before the process is killed.

#include "ClockDriver.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "ServiceFixture.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "service/DeviceIdentity.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/journal/AccountSyncJournal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <iostream>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Fixed ids, so that the expected journal keys can be written out in full. Most tests change
// `book`; `otherBook` comes in where one book's recording must stay apart from another's.
const QString book = QStringLiteral("user-00000000000000b1");
const QString otherBook = QStringLiteral("user-00000000000000b2");
// main() compares its first argument with these two, and killWhenWaiting() passes one of them with
// a user id. They must differ from anything QtTest is given as its own option, since a match keeps
// the tests from running.
const QString childArgument = QStringLiteral("--record-then-wait");
const QString readingChildArgument = QStringLiteral("--read-then-wait");

// One drain is not always enough: a handler may post further work, so three rounds let a short
// chain of events finish. The manual clock is not moved here. A failed QVERIFY returns from this
// helper only; the calling test is marked as failed but goes on.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(LibraryTestRoot::drainMainThread());
}

// Gives entries such as "delete thread:T1": the action, a space, then the mutation's kind and id.
// The expected lists of the tests are written in this form.
QString describe(const AccountSyncMutation &m) { return m.action + QLatin1Char(' ') + m.key(); }

// Keeps the order of the journal. The tests compare whole lists, so they check the order in which
// mutations were queued as well as which ones there are.
QStringList describe(const QList<AccountSyncMutation> &pending)
{
    QStringList all;
    for (const AccountSyncMutation &m : pending)
        all.append(describe(m));
    return all;
}

// The id is a hash over "bookId:position", so a bookmark at another position is another entity.
// That is why moving one shows up as a delete and an upsert. The prefix is nine characters long,
// which the tests cut off with mid(9) when they need the bare id.
QString bookmarkKey(const QString &bookId, const QString &position)
{
    return QStringLiteral("bookmark:")
        + AccountSyncStorage::sha256Hex(bookId + QLatin1Char(':') + position);
}

// Title and time follow from the position or are fixed, so two calls with the same position give
// equal entries. The case of a bookmark the account already holds depends on that: a time taken
// from the clock would make it look changed.
BookmarkEntry bookmark(const QString &position)
{
    return { position, QStringLiteral("Mark ") + position,
             QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC) };
}

// Signs in through the keychain and marks the account's storage active with
// sync allowed, as activation leaves a device.
void signInDirectly(AppServices &root, const QString &userId)
{
    // Nothing here tells the recorder that somebody signed in. Callers have to call
    // accountChanged() afterwards, which loads the account's journal. The activation flag is one
    // for the device, while consent is kept per user id.
    root.keychain().saveString(QStringLiteral("token-") + userId, Keychain::tokenKey);
    root.keychain().saveString(userId, Keychain::userIdKey);
    root.keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
    root.defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
    root.defaults().setValue(AccountSyncStorage::syncConsentKey(userId), true);
}

// The root of a second process: its own keychain and clock, no service.
AppServices::Setup childSetup()
{
    // The keychain lives in the child's memory and dies with it, so the process that comes after
    // the kill has to sign in again. What it can find is what the child left on disk under
    // FOLIVO_HOME.
    AppServices::Setup setup;
    setup.keychainBackend = std::make_shared<KeychainMemoryBackend>();
    setup.clock = std::make_shared<ManualClock>();
    setup.serviceAddress = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    setup.watchDesktopSettings = false;
    return setup;
}

// The second process of the kill test: a bookmark added on a signed-in
// account, everything handed to the disk, then it waits to be killed inside
// the 0.3 s its recording waits for (the manual clock never moves).
int recordThenWait(const QString &userId)
{
    // Runs outside QtTest, so failures are reported by the exit code and not by QVERIFY. Signing
    // in and accountChanged() come before the bookmark, so that the change belongs to an account
    // when the store announces it.
    AppServices root(childSetup());
    signInDirectly(root, userId);
    root.syncRecorder().accountChanged();
    Bookmarks::add(bookmark(QStringLiteral("epubcfi(/6/4)")), book);
    // The same three rounds as settle(), without its QVERIFY, which needs a running test. They let
    // the store's event reach the recorder, so the book is scheduled before the check below.
    for (int i = 0; i < 3; ++i)
        LibraryTestRoot::drainMainThread();
    // Without a scheduled book the kill would prove nothing. Returning here prints no "waiting",
    // so the parent sees the process end and fails on the missing line.
    if (!root.syncRecorder().scheduledBooks().contains(book))
        return 2;
    // The bookmark and the note of the waiting book are on disk; the
    // recording itself is not.
    root.defaults().synchronize();
    // Both writes must be finished before the line below is printed, because the parent kills the
    // process as soon as it has read it.
    root.syncJournal().waitForWrites();
    // std::endl flushes. Standard output is a pipe here and would otherwise be buffered, leaving
    // the parent waiting for a line that never arrives.
    std::cout << "waiting" << std::endl;
    return QCoreApplication::exec();
}

// The second process of the other kill test: a position read on a signed-in
// account and recorded at once (the journal written), then it waits to be
// killed before the preferences' own coalesced write is due.
int readThenWait(const QString &userId)
{
    // The recording is called directly instead of being scheduled, so the mutation is in the
    // journal without the manual clock moving.
    AppServices root(childSetup());
    signInDirectly(root, userId);
    root.syncRecorder().accountChanged();
    // The preferences written by the sign-in go to disk now, before the position is read. What is
    // still unwritten at the kill is then the reading position alone.
    root.defaults().synchronize();
    root.syncJournal().waitForWrites();
    root.library().readingProgress.recordLocalReadingProgress(book, QStringLiteral("u31"), 0.43);
    root.syncRecorder().recordBookUserData(book);
    // Makes sure the position really was queued; otherwise the process ends with code 2 and the
    // parent's wait for "waiting" fails.
    if (!root.library().syncCoordinator.journalKeeper().state().hasPending(
            QStringLiteral("progress:") + book))
        return 2;
    // Only the journal is waited for. Synchronizing the preferences here as well would put the
    // position on disk by the ordinary way, and the parent's test would no longer show that the
    // journal brings it back.
    root.syncJournal().waitForWrites();
    std::cout << "waiting" << std::endl;
    return QCoreApplication::exec();
}

} // namespace

// Most tests follow one path: sign in, make a change through a store or the recorder, settle(),
// advance the manual clock past the delay, settle() again, then compare pending() with an exact
// list. They share one fixture, which init() resets. The two kill tests use their own home and
// services instead, because they need a second process and a fresh launch over the same files.
class tst_AccountSyncRecorder : public QObject
{
    Q_OBJECT
    ServiceFixture fixture;

    // Looked up at each call and not kept in a member, since the fixture is reset between tests.
    AppServices &root() { return fixture.root(); }
    AccountSyncCoordinator &sync() { return root().library().syncCoordinator; }
    AccountSyncRecorder &recorder() { return root().syncRecorder(); }
    // Reads the journal of the account that is loaded at the moment, so the list is empty after
    // signing out and changes with the account.
    QStringList pending() { return describe(sync().journalKeeper().pendingMutations()); }
    ManualClock &clock() { return fixture.clock(); }

    // Signs the address in through the session (the double's code) on an
    // account whose storage is active with sync allowed; returns the user id.
    QString signIn(const QString &email)
    {
        // An address already known keeps its user id, so signing in again with it returns to the
        // same account and the same journal. A new address gets an account first.
        QString userId = fixture.service().accounts().accountByEmail(email)
            ? fixture.service().accounts().accountByEmail(email)->userId
            : fixture.service().accounts().createAccount(email);
        // Activation and consent are set before the session changes. The recorder reacts to the
        // sign-in by loading the journal and recording the books still owed, and it needs to find
        // the consent by then.
        root().defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        root().defaults().setValue(AccountSyncStorage::syncConsentKey(userId), true);
        // The clock stands still: the tests move it themselves.
        if (!runToEnd(
                root().session().verifyEmailCode(email, QStringLiteral("000000"), true, false)))
            qFatal("sign-in failed");
        // Lets the change of account reach the recorder, so that callers can look at the journal
        // directly after signing in.
        settle();
        return userId;
    }
    void signOut()
    {
        runToEnd(root().session().signOut());
        settle();
    }
    // Plays the account's side: it puts into the journal what the account is taken to hold,
    // without queuing a mutation. Recordings are then compared with it. With `deleted` the entity
    // carries a deletion time, standing for something removed in the account.
    void setEntity(const QString &kind, const QString &id, const std::optional<QString> &bookId,
                   const JSONValue &payload, bool deleted = false)
    {
        AccountSyncEntity entity;
        entity.kind = kind;
        entity.id = id;
        entity.bookId = bookId;
        entity.revision = 3;
        entity.payload = payload;
        if (deleted)
            entity.deletedAt = QStringLiteral("2026-03-01T09:00:00.000000000Z");
        sync().journalKeeper().setEntity(entity);
    }
    // Writes the stored position straight into the preferences, past the reading progress store,
    // so that a test chooses the moment of recording. An invalid `updatedAt` leaves that key
    // unset. The percentage is written in any case, so "progress none" has a percentage but no
    // unit and must queue nothing. Taking QVariant lets a test store a time that is no date.
    void setProgress(const QVariant &unitUid, const QVariant &updatedAt)
    {
        const AccountSyncStorage &storage = root().library().storage;
        const QString prefix = QStringLiteral("folivo.progress.") + book + QLatin1Char('.');
        root().defaults().setValue(storage.scopedDefaultsKey(prefix + "unitUid"), unitUid);
        root().defaults().setValue(storage.scopedDefaultsKey(prefix + "pct"), 0.25);
        if (updatedAt.isValid())
            root().defaults().setValue(storage.scopedDefaultsKey(prefix + "updatedAt"), updatedAt);
    }
    // Two turns, one of each role, so that recording the thread gives three upserts: the thread
    // and its two messages.
    DiscussThread thread(const QString &id)
    {
        DiscussThread t;
        t.id = id;
        t.title = QStringLiteral("On the birds");
        t.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        t.turns = { UiTurn::make(QStringLiteral("user"), QStringLiteral("Which gulls?")),
                    UiTurn::make(QStringLiteral("assistant"), QStringLiteral("Herring gulls.")) };
        return t;
    }
    // Starts this program as the second process of a kill test (over the
    // FOLIVO_HOME in force) and kills it once it says it waits.
    void killWhenWaiting(const QString &argument, const QString &user)
    {
        // Checks in here return from this helper only, so callers must look at currentTestFailed()
        // before they go on to the second launch.
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ argument, user });
        // The child's error output is passed through to the test's own, which leaves standard
        // output to the one line the parent waits for.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10000));
        // Also ends when the child has stopped running, so a child that gave up early fails at the
        // next line instead of using up the 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("waiting"));
        // kill() gives the child no chance to shut down in order: no destructors run and no
        // delayed write is made up for. A polite termination would not test the same thing.
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // A normal exit would mean that the child ended by itself and not through the kill.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }
    // Records the book's user data the way a change does: after the delay.
    void recordUserData()
    {
        // The first settle() handles what the change has posted; the second runs what falls due
        // when the clock moves. Without the second, a test would look at the journal too early.
        recorder().scheduleUserDataRecord(book);
        settle();
        clock().advance(AccountSyncRecorder::userDataDelay);
        settle();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(fixture.start()); }
    void init()
    {
        // The routes and the fixed sign-in code are set again after each reset. The code has to be
        // the one signIn() sends.
        fixture.reset();
        fixture.service().installDefaultRoutes();
        fixture.service().accounts().fixedCode = QStringLiteral("000000");
    }
    void cleanup()
    {
        // Journal writes run on after the call that caused them, so they are waited for before the
        // fixture's surroundings are taken down.
        root().syncJournal().waitForWrites();
        fixture.end();
    }

    // ---- What each kind of change queues ---------------------------------------------

    void coalescing_data()
    {
        // `change` picks the branch in coalescing(), partly by how the text begins and ends:
        // "thread..." and "book...renamed" each share a branch. A new row needs a text that falls
        // into the right one. `queued` is the whole expected list in order, with generated ids cut
        // off after the colon.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("queued");
        const QString mark = bookmarkKey(book, "epubcfi(/6/4)");
        const QString moved = bookmarkKey(book, "epubcfi(/6/8)");
        QTest::newRow("bookmark recorded twice, queued once")
            << "bookmark twice" << QStringList { "upsert " + mark };
        QTest::newRow("bookmark as the account holds it, nothing")
            << "bookmark as held" << QStringList {};
        QTest::newRow("bookmark moved: delete of the old, upsert of the new")
            << "bookmark moved" << QStringList { "delete " + mark, "upsert " + moved };
        QTest::newRow("progress unchanged, queued once")
            << "progress twice" << QStringList { "upsert progress:" + book };
        QTest::newRow("progress whose time is not a date: stamped now")
            << "progress undated" << QStringList { "upsert progress:" + book };
        QTest::newRow("no stored position, no progress") << "progress none" << QStringList {};
        QTest::newRow("thread with its messages")
            << "thread" << QStringList { "upsert thread:T1", "upsert message:", "upsert message:" };
        QTest::newRow("thread deleted in the account: neither it nor its messages")
            << "thread deleted" << QStringList {};
        QTest::newRow("thread whose delete is queued: nothing more")
            << "thread delete queued" << QStringList { "delete thread:T1" };
        QTest::newRow("collections: an unchanged one once, a removed one deleted")
            << "collections" << QStringList { "delete collection:GONE", "upsert collection:" };
        QTest::newRow("messages deleted in mixed case: one delete each, lower-case")
            << "messages deleted" << QStringList { "delete message:", "delete message:" };
        QTest::newRow("book metadata recorded twice: one upsert")
            << "book renamed" << QStringList { "upsert book:" + book };
        QTest::newRow("book the account does not hold renamed: its files marked instead")
            << "book unknown renamed" << QStringList {};
        QTest::newRow("book files changed twice: no mutation, counted twice")
            << "book files" << QStringList {};
    }
    void coalescing()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, queued);
        signIn(QStringLiteral("reader@example.org"));

        if (change == "bookmark twice") {
            // save() replaces the book's list of bookmarks. The first recording queues the upsert;
            // the second finds the same bookmark already queued and adds nothing.
            Bookmarks::save({ bookmark("epubcfi(/6/4)") }, book);
            recordUserData();
            recordUserData();
        } else if (change == "bookmark as held") {
            const BookmarkEntry entry = bookmark("epubcfi(/6/4)");
            // The account is given exactly the payload the local entry turns into, so the
            // recording finds no difference and queues nothing.
            setEntity("bookmark", bookmarkKey(book, entry.position).mid(9), book,
                      JSONValue::fromJson(entry.toJson()).value());
            Bookmarks::save({ entry }, book);
            recordUserData();
        } else if (change == "bookmark moved") {
            const BookmarkEntry old = bookmark("epubcfi(/6/4)");
            // The account holds the old position while the local list holds only the new one. The
            // recording therefore deletes what is no longer there and adds what the account lacks.
            setEntity("bookmark", bookmarkKey(book, old.position).mid(9), book,
                      JSONValue::fromJson(old.toJson()).value());
            Bookmarks::save({ bookmark("epubcfi(/6/8)") }, book);
            recordUserData();
        } else if (change == "progress twice") {
            setProgress("u-12", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
            recordUserData();
            // Time passes between the two recordings. If a recording put its own time into the
            // payload, the second would differ from the first; the checks below expect the stored
            // 09:00:00 unchanged.
            clock().advance(5s);
            recordUserData();
            const JSONValue::Object payload
                = sync().journalKeeper().pendingMutations().first().payload->toObject();
            QCOMPARE(payload.value("updatedAt").toString(), "2026-03-01T09:00:00Z");
            QCOMPARE(payload.value("unitUid").toString(), "u-12");
            QCOMPARE(payload.value("pct").toNumber(), 0.25);
            QVERIFY(!payload.value("deviceId").toString().isEmpty());
            // The name the devices list shows for this computer (the one
            // signing in sends), not the machine's model.
            QCOMPARE(payload.value("deviceName").toString(), DeviceIdentity::computerName());
        } else if (change == "progress undated") {
            setProgress("u-12", QStringLiteral("yesterday"));
            recordUserData();
            const JSONValue::Object payload
                = sync().journalKeeper().pendingMutations().first().payload->toObject();
            // The clock has not moved since the recording, so its present time is exactly the
            // stamp the payload was given.
            QCOMPARE(payload.value("updatedAt").toString(),
                     clock().now().toUTC().toString(Qt::ISODate));
        } else if (change == "progress none") {
            setProgress(QVariant(), QVariant());
            recordUserData();
        } else if (change.startsWith("thread")) {
            // Stores the thread without recording it. The account's deletion or the queued delete
            // can then be set up before the recording first sees the thread, which is still there
            // locally and must not be sent again.
            root().library().threads.saveWithoutSync(book, { thread("T1") });
            if (change == "thread deleted")
                setEntity("thread", "T1", book, JSONValue(JSONValue::Object {}), true);
            if (change == "thread delete queued")
                recorder().recordThreadDeletion(book, "T1");
            recordUserData();
        } else if (change == "collections") {
            // The account holds GONE but there is no such collection here, so recording deletes
            // it. The new collection is recorded through the store's event, and the two direct
            // recordings after it find nothing new.
            setEntity("collection", "GONE", std::nullopt, JSONValue(JSONValue::Object {}));
            root().library().collections.create(QStringLiteral("Seabirds"));
            settle();
            recorder().recordCollectionsChange();
            recorder().recordCollectionsChange();
        } else if (change == "messages deleted") {
            const QUuid first = QUuid::createUuid();
            // The first id is passed twice: three ids given, two deletes expected.
            recorder().recordMessageDeletions(book, { first, QUuid::createUuid(), first });
            for (const AccountSyncMutation &m : sync().journalKeeper().pendingMutations())
                QCOMPARE(m.id, m.id.toLower());
        } else if (change.startsWith("book") && change.endsWith("renamed")) {
            BookContentResponse content;
            content.book.id = book;
            content.book.source = BookSource::User;
            content.book.title = QStringLiteral("Old Title");
            content.book.author = QStringLiteral("An Author");
            content.book.format = QStringLiteral("txt");
            // The book has to be stored before it can be renamed. Only the "book renamed" row also
            // puts it into the account, which decides between an upsert and marking its files.
            QVERIFY(LocalBookStore::saveContent(content));
            if (change == "book renamed")
                setEntity("book", book, std::nullopt,
                          JSONValue(JSONValue::Object { { "title", JSONValue("Old Title") },
                                                        { "fileId", JSONValue("F1") } }));
            // Through the store's event, as the book's information sheet
            // renames; then the same metadata recorded once more.
            QVERIFY(LocalBookStore::updateTitleAuthor(book, "New Title", "An Author", true));
            settle();
            sync().journalKeeper().recordBookMetadataChange(book);
            if (change == "book renamed") {
                const JSONValue::Object payload
                    = sync().journalKeeper().pendingMutations().first().payload->toObject();
                QCOMPARE(payload.value("title").toString(), "New Title");
                QCOMPARE(payload.value("fileId").toString(), "F1"); // kept from the account's
            } else {
                // Counted once for the rename arriving through the store's event and once for the
                // direct call above.
                QCOMPARE(sync().journalKeeper().state().dirtyBooks.value(book), 2);
            }
        } else if (change == "book files") {
            // The book is set as migrated first, so that the last check shows the marking takes it
            // out of that set again.
            sync().journalKeeper().recordingState().migratedBooks.insert(book);
            recorder().markBookFilesForPublishing(book);
            recorder().markBookFilesForPublishing(book);
            QCOMPARE(sync().journalKeeper().state().dirtyBooks.value(book), 2);
            QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(book));
        } else {
            QFAIL("unknown change");
        }

        // Ids made here (collections, messages) are compared by their kind.
        QStringList got = pending();
        // "delete message:4f..." becomes "delete message:". A deleted collection keeps its full
        // id, because the test chose that one itself (GONE).
        for (QString &entry : got) {
            if (entry.startsWith("upsert collection:") || entry.contains(" message:"))
                entry = entry.left(entry.indexOf(':') + 1);
        }
        QCOMPARE(got, queued);
    }

    // Without consent nothing is queued but a thread's deletion. While remote
    // changes are applied everything is: the engine's own writes never reach
    // the recorders, so what does is the person's.
    void recordingNeedsConsentNotAQuietEngine_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("applyingRemote");
        QTest::addColumn<QStringList>("queued");
        // In the order in which the test makes the changes: the collection is created before the
        // bookmark is recorded, and the two deletions come last.
        const QStringList everything { "upsert collection:",
                                       "upsert " + bookmarkKey(book, "epubcfi(/6/4)"),
                                       "delete message:", "delete thread:T9" };
        QTest::newRow("no sync consent") << false << false << QStringList { "delete thread:T9" };
        QTest::newRow("remote changes applying") << true << true << everything;
        QTest::newRow("allowed") << true << false << everything;
    }
    void recordingNeedsConsentNotAQuietEngine()
    {
        QFETCH(bool, consent);
        QFETCH(bool, applyingRemote);
        QFETCH(QStringList, queued);
        const QString user = signIn(QStringLiteral("reader@example.org"));
        // signIn() has just given consent, so the row's value has to be set after it and before
        // the first change.
        root().defaults().setValue(AccountSyncStorage::syncConsentKey(user), consent);
        root().library().collections.create(QStringLiteral("Favourites"));
        settle();
        sync().journalKeeper().setApplyingRemoteChange(applyingRemote);
        // Kept for comparison at the end: a recording refused for want of consent must stay silent
        // and not put a message in the status line.
        const QString status = sync().statusText();
        Bookmarks::save({ bookmark("epubcfi(/6/4)") }, book);
        recordUserData();
        recorder().recordCollectionsChange();
        recorder().recordMessageDeletions(book, { QUuid::createUuid() });
        recorder().recordThreadDeletion(book, "T9");
        sync().journalKeeper().setApplyingRemoteChange(false);
        QCOMPARE(sync().statusText(), status);
        QStringList got = pending();
        for (QString &entry : got) {
            if (entry.startsWith("upsert collection:") || entry.contains(" message:"))
                entry = entry.left(entry.indexOf(':') + 1);
        }
        QCOMPARE(got, queued);
    }

    // A stored position no later than the account's was not read here since
    // (the pull wrote it, or the reader set another device's aside): a
    // bookmark added then does not send it back under this device's name.
    void positionsNotReadHereAreNotSentBack_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("secondsAfterAccount");
        QTest::addColumn<bool>("sent");
        // The time decides, not the unit, and it must be strictly later. With the account at
        // 09:00:00, 0 seconds is equal and not sent even for another unit, -600 gives 08:50:00 and
        // is not sent, and 60 gives 09:01:00 and is sent.
        QTest::newRow("the account's own, as the pull wrote it") << "u-40" << 0 << false;
        QTest::newRow("this reader's, set aside at the account's time") << "u-11" << 0 << false;
        QTest::newRow("older than the account's") << "u-11" << -600 << false;
        QTest::newRow("read here later") << "u-41" << 60 << true;
    }
    void positionsNotReadHereAreNotSentBack()
    {
        QFETCH(QString, unit);
        QFETCH(int, secondsAfterAccount);
        QFETCH(bool, sent);
        signIn(QStringLiteral("reader@example.org"));
        const QDateTime accountAt(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        setEntity("progress", book, book,
                  JSONValue(JSONValue::Object { { "unitUid", JSONValue("u-40") },
                                                { "pct", JSONValue(0.4) },
                                                { "updatedAt", JSONValue("2026-03-01T09:00:00Z") },
                                                { "deviceName", JSONValue("Laptop") } }));
        // Stored before the bookmark is added, because the bookmark triggers the recording of all
        // the book's user data and the position is looked at then.
        setProgress(unit, accountAt.addSecs(secondsAfterAccount));
        Bookmarks::add(bookmark("epubcfi(/6/4)"), book);
        settle();
        clock().advance(AccountSyncRecorder::userDataDelay);
        settle();
        QStringList expected { "upsert " + bookmarkKey(book, "epubcfi(/6/4)") };
        // A book's progress is queued ahead of its bookmarks, so it comes first in the list.
        if (sent)
            expected.prepend("upsert progress:" + book);
        QCOMPARE(pending(), expected);
    }

    // A book whose recording could not queue anything (consent withdrawn
    // within the delay) stays owed on disk, and is recorded once the account
    // may record again.
    void aBookNotRecordedStaysOwed()
    {
        const QString user = signIn(QStringLiteral("reader@example.org"));
        Bookmarks::add(bookmark("epubcfi(/6/4)"), book);
        settle();
        QVERIFY(recorder().scheduledBooks().contains(book));
        // Withdrawn after the book was scheduled, so the delay still runs out but the recording
        // finds it may not queue anything.
        root().defaults().setValue(AccountSyncStorage::syncConsentKey(user), false);
        clock().advance(AccountSyncRecorder::userDataDelay);
        settle();
        QVERIFY(pending().isEmpty());
        root().syncJournal().waitForWrites();
        QFile owed(recorder().awaitingPath(user));
        QVERIFY(owed.open(QIODevice::ReadOnly));
        // The file of waiting books is a JSON array of their ids. The book must still be listed
        // although its delay is over, since nothing was recorded for it.
        QCOMPARE(QJsonDocument::fromJson(owed.readAll()).array(), QJsonArray { book });
        owed.close();

        root().defaults().setValue(AccountSyncStorage::syncConsentKey(user), true);
        // Loading the account's journal again is what records the owed book. The clock is not
        // advanced here, so it happens without a new delay.
        signOut();
        signIn(QStringLiteral("reader@example.org"));
        QCOMPARE(pending(), QStringList { "upsert " + bookmarkKey(book, "epubcfi(/6/4)") });
    }

    // A book's metadata and its move to Recently Deleted (the coordinator's
    // own recorders) need consent as the others do, and are recorded while
    // remote changes apply.
    void bookRecordsNeedConsent_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("applyingRemote");
        QTest::addColumn<QStringList>("queued");
        const QStringList both { "upsert book:" + book, "delete book:" + otherBook };
        QTest::newRow("no sync consent") << false << false << QStringList {};
        QTest::newRow("remote changes applying") << true << true << both;
        QTest::newRow("allowed") << true << false << both;
    }
    void bookRecordsNeedConsent()
    {
        QFETCH(bool, consent);
        QFETCH(bool, applyingRemote);
        QFETCH(QStringList, queued);
        const QString user = signIn(QStringLiteral("reader@example.org"));
        root().defaults().setValue(AccountSyncStorage::syncConsentKey(user), consent);
        BookContentResponse content;
        content.book.id = book;
        content.book.source = BookSource::User;
        content.book.title = QStringLiteral("A Title");
        content.book.format = QStringLiteral("txt");
        QVERIFY(LocalBookStore::saveContent(content));
        settle();
        // Both books are put into the account first. A metadata change to a book the account does
        // not hold would only mark its files, as coalescing() shows, and queue no upsert.
        setEntity("book", book, std::nullopt,
                  JSONValue(JSONValue::Object { { "title", JSONValue("Old") } }));
        setEntity("book", otherBook, std::nullopt, JSONValue(JSONValue::Object {}));
        sync().journalKeeper().setApplyingRemoteChange(applyingRemote);
        // Lets the last check tell that a queued change also asks for a sync run, while a refused
        // one asks for none.
        const int runs = sync().schedule().syncTaskRequests();
        sync().journalKeeper().recordBookMetadataChange(book);
        sync().journalKeeper().recordBookDeletion(otherBook);
        sync().journalKeeper().setApplyingRemoteChange(false);
        QCOMPARE(pending(), queued);
        QCOMPARE(sync().schedule().syncTaskRequests() > runs, !queued.isEmpty());
    }

    void nobodySignedInEndsInTheStatusLine()
    {
        // A thread's deletion is the kind that is recorded even without consent, so what stops it
        // here is the missing account, and the message has to say so.
        recorder().recordThreadDeletion(book, "T9");
        QVERIFY(pending().isEmpty());
        QCOMPARE(sync().statusText(),
                 AccountSyncCoordinator::userMessage(AccountSyncCoordinator::notSignedInError()));
        QVERIFY(sync().journalKeeper().journalPath().isEmpty());
    }

    // ---- The 0.3 s window ---------------------------------------------------------------

    void changesOfABookWithinTheDelayAreOneRecording()
    {
        // The window runs from a book's first change and is not extended by later ones, and each
        // book has its own. Here `book` changes at 0, 100 and 200 ms and is recorded at 300 ms;
        // `otherBook` changes at 100 ms and is recorded at 400 ms.
        signIn(QStringLiteral("reader@example.org"));
        // Through the store's events and the trigger, as the reader makes them.
        Bookmarks::add(bookmark("a"), book);
        settle();
        clock().advance(100ms);
        Bookmarks::add(bookmark("b"), otherBook);
        Bookmarks::add(bookmark("c"), book);
        settle();
        clock().advance(100ms);
        Bookmarks::add(bookmark("d"), book);
        settle();
        QCOMPARE(recorder().scheduledBooks(), (QSet<QString> { book, otherBook }));
        // Brings the clock to 299 ms, one short of the limit, so that a recording made too early
        // is noticed.
        clock().advance(99ms);
        settle();
        QVERIFY(pending().isEmpty());

        clock().advance(1ms); // 0.3 s after the first change of the book
        settle();
        // One recording takes in all three bookmarks, the latest added first.
        QCOMPARE(
            pending(),
            (QStringList { "upsert " + bookmarkKey(book, "d"), "upsert " + bookmarkKey(book, "c"),
                           "upsert " + bookmarkKey(book, "a") }));
        QCOMPARE(recorder().scheduledBooks(), QSet<QString> { otherBook });
        clock().advance(100ms);
        settle();
        QCOMPARE(pending().size(), 4);
        QCOMPARE(pending().last(), "upsert " + bookmarkKey(otherBook, "b"));
        QVERIFY(recorder().scheduledBooks().isEmpty());
    }

    // ---- The account's journal ----------------------------------------------------------

    void journalIsLoadedAtSignInAndLetGoAtSignOut()
    {
        const QString reader = signIn(QStringLiteral("reader@example.org"));
        QCOMPARE(sync().journalKeeper().journalPath(), recorder().journalPath(reader));
        // Queued at once, without the delay that user data waits for, so no clock step is needed
        // before the comparison.
        recorder().recordThreadDeletion(book, "T1");
        QCOMPARE(pending(), QStringList { "delete thread:T1" });

        signOut();
        QVERIFY(sync().journalKeeper().journalPath().isEmpty());
        QVERIFY(pending().isEmpty());

        const QString other = signIn(QStringLiteral("other@example.org"));
        QCOMPARE(sync().journalKeeper().journalPath(), recorder().journalPath(other));
        QVERIFY(pending().isEmpty());

        signOut();
        signIn(QStringLiteral("reader@example.org"));
        QCOMPARE(pending(), QStringList { "delete thread:T1" }); // read back from its file
    }

    // A conflict that needs no user is settled when its account's journal
    // loads, not only after the next pull or publish.
    void conflictsNeedingNoUserAreResolvedWhenTheAccountLoads()
    {
        signIn(QStringLiteral("reader@example.org"));
        AccountSyncEntity cloud;
        cloud.kind = QStringLiteral("progress");
        cloud.id = book;
        cloud.bookId = book;
        cloud.revision = 4;
        cloud.payload = JSONValue(
            JSONValue::Object { { "unitUid", JSONValue("unit-cloud") },
                                { "pct", JSONValue(0.5) },
                                { "updatedAt", JSONValue("2026-03-02T10:00:00.000Z") } });
        sync().resolver().recordConflict(cloud);
        // The conflict has to be in the account's file before the sign-out, since the next sign-in
        // reads it from there.
        sync().journalKeeper().saveState();
        QCOMPARE(sync().conflictCount(), 1);
        signOut();

        signIn(QStringLiteral("reader@example.org"));
        // The account's position has been taken over without asking: the conflict is gone, the
        // stored unit is the account's, and the journal holds its revision 4. No pull was started
        // by the test.
        QCOMPARE(sync().conflictCount(), 0);
        const AccountSyncStorage &storage = root().library().storage;
        QCOMPARE(root().defaults().value(
                     storage.scopedDefaultsKey("folivo.progress." + book + ".unitUid")),
                 QVariant(QStringLiteral("unit-cloud")));
        QCOMPARE(sync().journalKeeper().state().entities.value("progress:" + book).revision, 4);
    }

    void changesOfOneAccountNeverEnterAnothersJournal()
    {
        signIn(QStringLiteral("reader@example.org"));
        Bookmarks::add(bookmark("a"), book);
        settle();
        QVERIFY(recorder().scheduledBooks().contains(book));
        clock().advance(100ms);

        // Another account within the delay: the recording is not made for it.
        signOut();
        const QString other = signIn(QStringLiteral("other@example.org"));
        // With the 100 ms before, this makes the full 300 ms since the bookmark was added. The
        // first account's recording would fall due now, while another account is signed in.
        clock().advance(200ms);
        settle();
        QVERIFY(recorder().scheduledBooks().isEmpty());
        QVERIFY(pending().isEmpty());
        root().syncJournal().waitForWrites();
        QFile otherJournal(recorder().journalPath(other));
        // The second account may have no journal file yet, in which case there is nothing to
        // search.
        if (otherJournal.open(QIODevice::ReadOnly))
            QVERIFY(!otherJournal.readAll().contains("bookmark"));

        // The first account is owed the change, and gets it when it loads.
        signOut();
        signIn(QStringLiteral("reader@example.org"));
        QCOMPARE(pending(), QStringList { "upsert " + bookmarkKey(book, "a") });
    }

    void aChangeJustBeforeTheProcessIsKilledIsRecordedAtTheNextLoad()
    {
        const QString user = QStringLiteral("reader-1");
        TestHome home; // the child inherits it as its FOLIVO_HOME
        killWhenWaiting(childArgument, user);
        if (QTest::currentTestFailed())
            return;

        // Built over the home the child used, so it starts as the next launch would, with what the
        // killed process left on disk.
        TestServices next(home, TestServices::Options { .manualClock = true });
        signInDirectly(next.root(), user);
        AccountSyncCoordinator &sync = next->library().syncCoordinator;
        QVERIFY(sync.journalKeeper().pendingMutations().isEmpty()); // nothing loaded yet
        // Loads the journal and records the waiting book in the same step; the clock stays where
        // it is.
        next->syncRecorder().accountChanged();
        QCOMPARE(describe(sync.journalKeeper().pendingMutations()),
                 QStringList { "upsert " + bookmarkKey(book, "epubcfi(/6/4)") });
        next->syncJournal().waitForWrites();
        QFile owed(next->syncRecorder().awaitingPath(user));
        QVERIFY(owed.open(QIODevice::ReadOnly));
        // Once recorded, the book is no longer owed. If the note stayed, it would be recorded
        // again at each load.
        QCOMPARE(QJsonDocument::fromJson(owed.readAll()).array(), QJsonArray {});
    }

    // Killed once the position read is in the journal: the next launch shows
    // the person the position they read, the one its journal will send.
    void aPositionRecordedBeforeTheProcessIsKilledIsThereAtTheNextLaunch()
    {
        const QString user = QStringLiteral("reader-1");
        TestHome home; // the child inherits it as its FOLIVO_HOME
        killWhenWaiting(readingChildArgument, user);
        if (QTest::currentTestFailed())
            return;

        TestServices next(home, TestServices::Options { .manualClock = true });
        signInDirectly(next.root(), user);
        next->syncRecorder().accountChanged();
        const QList<AccountSyncMutation> queued
            = next->library().syncCoordinator.journalKeeper().pendingMutations();
        // Exactly one entry: loading must bring back the position that was queued without queuing
        // it a second time.
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().key(), QStringLiteral("progress:") + book);
        QVERIFY(queued.first().payload);
        QCOMPARE(queued.first().payload->toObject().value(QStringLiteral("unitUid")),
                 JSONValue(QStringLiteral("u31")));
        // The child was killed before its preferences were written, so the stored position is put
        // back from the journal when the account loads.
        QCOMPARE(next->library().readingProgress.storedUnitUid(book), QStringLiteral("u31"));
        next->syncJournal().waitForWrites();
    }
};

int main(int argc, char **argv)
{
    // Made before the arguments are looked at, because the child functions need the application
    // object for their event loop.
    QCoreApplication app(argc, argv);
    // Has to come before qExec(), which would try to read the argument as one of its own.
    // Returning here also keeps the child from constructing the test class and its fixture.
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == childArgument)
        return recordThenWait(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == readingChildArgument)
        return readThenWait(QString::fromLocal8Bit(argv[2]));
    tst_AccountSyncRecorder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AccountSyncRecorder.moc"
