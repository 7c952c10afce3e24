// When the sync engine works, against the service double on the manual
// clock: the automatic sync and its rerun, the poll that runs only in the
// foreground, the run a sign-in starts, the reset that a sign-out or another
// account brings while work is under way, and the line a run leaves; the
// engine's small queries.

#include "RunToEnd.h"
#include "ServiceExchange.h"
#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/CollectionStore.h"
#include "platform/NotificationCenter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

AccountSyncEntity bookEntity(const QString &id, const JSONValue &payload, bool deleted = false)
{
    AccountSyncEntity entity;
    entity.kind = QStringLiteral("book");
    entity.id = id;
    entity.revision = 2;
    entity.payload = payload;
    if (deleted)
        entity.deletedAt = QStringLiteral("2026-03-01T09:00:00.000000000Z");
    return entity;
}

LibraryBook libraryBook(const QString &id)
{
    LibraryBook book;
    book.id = id;
    return book;
}

} // namespace

class tst_AccountSyncSchedule : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    bool m_foreground = false;
    QString m_token; // the engine's bearer token; empty: none
    // Requests of one endpoint for one account are held unanswered while set.
    QString m_holdPath;
    QString m_holdUser;
    QList<QPointer<ServiceExchange>> m_held;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    ManualClock &clock() { return m_fixture.clock(); }
    NotificationCenter &center() { return m_fixture.root().notifications(); }
    const AccountSyncStorage &storage() { return m_sync.library().storage; }
    int requests(const QString &endpoint)
    {
        return m_fixture.service().requestCount("GET", QStringLiteral("/api/sync/v1/") + endpoint);
    }

    // The keychain's sign-in of `user` with account storage active, sync
    // allowed here and consented to at the service.
    void signInAs(const QString &user, const QString &token)
    {
        Keychain &keychain = m_fixture.root().keychain();
        keychain.saveString(user, Keychain::userIdKey);
        keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        m_sync.defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        m_sync.defaults().setValue(AccountSyncStorage::syncConsentKey(user), true);
        m_sync.service().account(user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        m_token = token;
    }
    // The engine as the application runs it, on this test's token and foreground.
    void runByItself()
    {
        sync().turnOn().setSyncClient(m_sync.client.get(), [this]() -> std::optional<QString> {
            if (m_token.isEmpty())
                return std::nullopt;
            return m_token;
        });
        sync().schedule().setForegroundQuery([this] { return m_foreground; });
        sync().schedule().setAllowsAutomaticSync(true);
    }
    // What the session store posts after every change of the session.
    void sessionChanged() { center().post(AuthTokenStore::sessionRefreshedNotification); }
    void foregroundChanged(bool foreground)
    {
        m_foreground = foreground;
        center().post(QStringLiteral("folivo.foregroundDidChange"));
    }

    // Holds the requests of `endpoint` ("status" or "bootstrap") made for
    // `user`; other requests of it are answered as the service would.
    void hold(const QString &endpoint, const QString &user)
    {
        m_holdPath = QStringLiteral("/api/sync/v1/") + endpoint;
        m_holdUser = user;
        SyncServiceState *state = &m_sync.service();
        DoubleAccounts *accounts = &m_fixture.service().accounts();
        m_fixture.service().onExchange(
            "GET", m_holdPath, [this, state, accounts](ServiceExchange *exchange) {
                const std::optional<QString> user = accounts->userForRequest(exchange->request());
                if (user && *user == m_holdUser && !m_holdPath.isEmpty()) {
                    m_held.append(exchange);
                    return;
                }
                exchange->respond(answer(*state, user.value_or(QString())));
            });
    }
    ServiceReply answer(SyncServiceState &state, const QString &user)
    {
        if (m_holdPath.endsWith(QLatin1String("/status")))
            return ServiceReply::json(
                QJsonObject { { "available", true },
                              { "enabled", state.account(user).consent.value("enabled").toBool() },
                              { "mode", "full" },
                              { "quotaBytes", state.files.quotaBytes },
                              { "usedBytes", 0 },
                              { "reservedBytes", 0 } });
        return ServiceReply::json(state.bootstrapPage(user, QString(), 500));
    }
    int heldCount() const
    {
        return int(
            std::count_if(m_held.cbegin(), m_held.cend(), [](const QPointer<ServiceExchange> &e) {
                return e && !e->hasResponded();
            }));
    }
    // Answers what was held (as the service answers now) and holds no more.
    void release()
    {
        const QString user = m_holdUser;
        m_holdUser.clear();
        for (const QPointer<ServiceExchange> &exchange : std::as_const(m_held)) {
            if (exchange && !exchange->hasResponded())
                exchange->respond(answer(m_sync.service(), user));
        }
        m_held.clear();
    }

    int requestsInFlight()
    {
        const QList<QNetworkReply *> replies
            = m_fixture.root().network().findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        return int(std::count_if(replies.cbegin(), replies.cend(),
                                 [](const QNetworkReply *reply) { return reply->isRunning(); }));
    }
    // Turns the loop until `done`, moving the clock over the short waits
    // (the spacing of sync requests) but never as far as the poll or a
    // request's time-out; false when it does not come within 10 s.
    template <typename Done> bool runUntil(Done done)
    {
        QElapsedTimer real;
        real.start();
        while (real.elapsed() < 10000) {
            if (done())
                return true;
            if (!ClockDriver::quietFor(5) || requestsInFlight() > heldCount())
                continue;
            const QDateTime next = clock().nextDeadline();
            if (next.isValid() && clock().now().msecsTo(next) <= 1000)
                clock().advanceTo(next);
        }
        return done();
    }
    // No run of the engine left and nothing on its way.
    bool settled()
    {
        return runUntil([this] {
            return !sync().schedule().isAutomaticSyncRunning() && !sync().isSyncing()
                && requestsInFlight() == heldCount() && ClockDriver::quietFor(20);
        });
    }
    QJsonObject journalFile(const QString &user)
    {
        m_fixture.root().syncJournal().waitForWrites();
        return journalFileAt(
            QDir(storage().accountDirectory(user)).filePath(QStringLiteral("sync-state.json")));
    }
    QJsonObject journalFileAt(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init()
    {
        m_foreground = false;
        m_token.clear();
        m_holdPath.clear();
        m_holdUser.clear();
        m_held.clear();
        QVERIFY(m_sync.reset());
    }
    void cleanup()
    {
        sync().schedule().setAllowsAutomaticSync(false);
        sync().schedule().setForegroundQuery({});
        sync().schedule().restartPollTimer(true);
        release();
        QVERIFY(settled());
        m_sync.end();
    }

    // Requests made while an automatic sync runs: any number asking for a
    // rerun give exactly one more run; without the ask they change nothing.
    void rerun_data()
    {
        QTest::addColumn<QString>("asks"); // one letter per request: r with rerun, - without
        QTest::addColumn<int>("runs");
        QTest::newRow("rerun asked twice") << "rr" << 2;
        QTest::newRow("rerun, then a plain request") << "r-" << 2;
        QTest::newRow("a plain request") << "-" << 1;
        QTest::newRow("two plain requests") << "--" << 1;
    }
    void rerun()
    {
        QFETCH(QString, asks);
        QFETCH(int, runs);
        signInAs(m_sync.user, m_sync.token);
        runByItself();
        hold(QStringLiteral("status"), m_sync.user);
        sync().schedule().requestAutomaticSync(false);
        QVERIFY(sync().schedule().isAutomaticSyncRunning());
        QVERIFY(runUntil([this] { return heldCount() == 1; }));

        for (const QChar ask : asks)
            sync().schedule().requestAutomaticSync(ask == u'r');
        release();
        QVERIFY(settled());

        QCOMPARE(requests("status"), runs);
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        QVERIFY(!sync().isSyncing());
    }

    // No poll in the background; a return to the foreground asks at once
    // and polls every ten minutes from then on, until the background again.
    void pollsOnlyInTheForeground()
    {
        signInAs(m_sync.user, m_sync.token);
        runByItself();
        foregroundChanged(false);
        QVERIFY(!sync().schedule().isPolling());
        clock().advance(AccountSyncSchedule::pollInterval + 1s);
        QVERIFY(settled());
        QCOMPARE(requests("status"), 0);

        foregroundChanged(true);
        // The poll counts from here; the run itself takes clock time (the
        // requests' spacing).
        const QDateTime polled = clock().now();
        QVERIFY(sync().schedule().isPolling());
        QVERIFY(sync().schedule().isAutomaticSyncRunning());
        QVERIFY(settled());
        QCOMPARE(requests("status"), 1);
        clock().advance(std::chrono::milliseconds(
            clock().now().msecsTo(polled.addSecs(AccountSyncSchedule::pollInterval.count() - 1))));
        QVERIFY(settled());
        QCOMPARE(requests("status"), 1);
        clock().advance(1s);
        QVERIFY(settled());
        QCOMPARE(requests("status"), 2);

        foregroundChanged(false);
        QVERIFY(!sync().schedule().isPolling());
        clock().advance(AccountSyncSchedule::pollInterval * 2);
        QVERIFY(settled());
        QCOMPARE(requests("status"), 2);
    }

    // Signing in through the session starts exactly one run, which ends
    // with the complete line for an account with nothing to do.
    void signInRunsOnce()
    {
        m_fixture.service().accounts().fixedCode = QStringLiteral("000000");
        m_sync.defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        m_sync.defaults().setValue(AccountSyncStorage::syncConsentKey(m_sync.user), true);
        m_sync.service().account(m_sync.user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        sync().schedule().setAllowsAutomaticSync(true);
        QSignalSpy syncing(&sync(), &AccountSyncCoordinator::isSyncingChanged);

        QVERIFY(runToEnd(m_fixture.root().session().verifyEmailCode(
            QStringLiteral("reader@example.org"), QStringLiteral("000000"), true, false)));
        QVERIFY(settled());

        QCOMPARE(requests("status"), 1);
        QCOMPARE(requests("bootstrap"), 1);
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
        QCOMPARE(syncing.size(), 2); // on, then off: one sync task
    }

    // A signed-in launch: the account is stored, its token not read yet.
    // The first runs ask nothing and fail with nothing (every launch logged
    // "sync.run failed: ... Sign in to use cloud storage."); the session's
    // arrival starts the run.
    void aStoredSessionsRunWaitsForItsToken()
    {
        signInAs(m_sync.user, m_sync.token);
        m_token.clear();
        runByItself();
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        sync().schedule().requestAutomaticSync(false);
        sync().schedule().startSyncTask(false);
        const bool quiet = settled();
        qInstallMessageHandler(previous);
        QVERIFY(quiet);
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(QStringLiteral("sync.run failed")), qPrintable(line));
        QCOMPARE(requests("bootstrap"), 0);
        QVERIFY(!sync().isSyncing());

        m_token = m_sync.token;
        sessionChanged();
        QVERIFY(settled());
        QCOMPARE(requests("bootstrap"), 1);
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
    }

    // Nothing starts by itself while the engine is not allowed to run.
    void nothingStartsUnlessAllowed()
    {
        signInAs(m_sync.user, m_sync.token);
        runByItself();
        sync().schedule().setAllowsAutomaticSync(false);
        foregroundChanged(true);
        sessionChanged();
        sync().schedule().requestAutomaticSync(true);
        sync().schedule().startSyncTask(false);
        clock().advance(AccountSyncSchedule::pollInterval);
        QVERIFY(settled());
        QVERIFY(!sync().isSyncing());
        QCOMPARE(requests("status"), 0);
        QCOMPARE(requests("bootstrap"), 0);
    }

    // Signing out while the sync task pulls: the engine shows idle at once,
    // and the cancelled task writes nothing when its pull comes back.
    void signOutDuringSyncTask()
    {
        m_sync.otherDevice("collection", "CA", "upsert",
                           { { "id", "CA" },
                             { "name", "Birds" },
                             { "bookIds", QJsonArray {} },
                             { "createdAt", storeSeconds(m_sync.now()) } });
        signInAs(m_sync.user, m_sync.token);
        runByItself();
        hold(QStringLiteral("bootstrap"), m_sync.user);
        sync().schedule().startSyncTask(false);
        QVERIFY(sync().isSyncing());
        QVERIFY(runUntil([this] { return heldCount() == 1; }));

        m_fixture.root().keychain().saveString(QStringLiteral("0"), Keychain::signedInKey);
        m_token.clear();
        sessionChanged();
        QVERIFY(!sync().isSyncing());
        QVERIFY(!sync().loadedAccount());
        QSignalSpy lines(&sync(), &AccountSyncCoordinator::statusTextChanged);

        release();
        QVERIFY(settled());
        QVERIFY(!sync().isSyncing());
        QCOMPARE(sync().statusText(), QString());
        QCOMPARE(lines.size(), 0);
        QVERIFY(sync().journalKeeper().entities().isEmpty());
        QVERIFY(!journalFile(m_sync.user).value("entities").toObject().contains("collection:CA"));
    }

    // A change recorded while a pass is past its publishing (here at its
    // closing status request) reaches the service in one more pass instead
    // of waiting for the next poll; the automatic sync's own request made
    // meanwhile adds none, and the pass that follows asks for no other.
    void aChangeDuringAPassIsPublishedByOneMore()
    {
        signInAs(m_sync.user, m_sync.token);
        runByItself();
        hold(QStringLiteral("status"), m_sync.user);
        sync().schedule().startSyncTask(false);
        QVERIFY(runUntil([this] { return heldCount() == 1; }));
        QCOMPARE(m_fixture.service().requestCount("POST", QStringLiteral("/api/sync/v1/mutations")),
                 0);

        m_fixture.root().library().collections.create(QStringLiteral("Seabirds"));
        QVERIFY(runUntil([this] { return !sync().journalKeeper().pendingMutations().isEmpty(); }));
        sync().schedule().startSyncTask(true);
        QVERIFY(sync().isSyncing());
        release();
        QVERIFY(settled());

        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        const QStringList kept = m_sync.service().account(m_sync.user).entities.keys();
        QVERIFY2(std::any_of(kept.cbegin(), kept.cend(),
                             [](const QString &key) {
                                 return key.startsWith(QLatin1String("collection:"));
                             }),
                 qPrintable(kept.join(u' ')));
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        const int passes = requests("status");

        clock().advance(std::chrono::seconds(60));
        QVERIFY(settled());
        QCOMPARE(requests("status"), passes);
    }

    // Another account signs in while the service holds the first account's
    // pull: what that pull brings is dropped, and the second account's
    // journal, stores and keys hold nothing of the first.
    void accountSwitchDropsTheFirstAccountsPull()
    {
        const QString first = m_sync.user;
        const QString book = QStringLiteral("book-of-first");
        m_sync.otherDevice("collection", "CA", "upsert",
                           { { "id", "CA" },
                             { "name", "Birds" },
                             { "bookIds", QJsonArray {} },
                             { "createdAt", storeSeconds(m_sync.now()) } });
        m_sync.otherDevice(
            "progress", book, "upsert",
            { { "unitUid", "u-1" }, { "pct", 0.5 }, { "updatedAt", "2026-03-01T09:00:00.000Z" } },
            book);
        const QString second
            = m_fixture.service().accounts().createAccount(QStringLiteral("other@example.org"));
        const QString secondToken
            = m_fixture.service().accounts().signIn(second, QStringLiteral("device-B"));

        signInAs(first, m_sync.token);
        runByItself();
        hold(QStringLiteral("bootstrap"), first);
        sync().schedule().requestAutomaticSync(false);
        QVERIFY(runUntil([this] { return heldCount() == 1; }));

        signInAs(second, secondToken);
        sessionChanged();
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(second));
        release(); // the first account's page arrives now
        QVERIFY(settled());

        QCOMPARE(sync().loadedAccount(), std::optional<QString>(second));
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        const QStringList secondKeys = sync().journalKeeper().entities().keys();
        QVERIFY2(secondKeys.isEmpty(), qPrintable(secondKeys.join(", ")));
        QVERIFY(journalFile(second).value("entities").toObject().isEmpty());
        QVERIFY(!journalFile(first).value("entities").toObject().contains("collection:CA"));
        m_sync.library().collections.reload();
        for (const BookCollection &collection : m_sync.library().collections.collections())
            QVERIFY(collection.id != QLatin1String("CA"));
        QVERIFY(!m_sync.defaults().contains(
            storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + book + ".pct")));
        QVERIFY(!m_sync.defaults().contains(
            storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + book + ".unitUid")));
    }

    // The session store announces the session after every launch of a
    // window, changed or not: the engine starts over only for another
    // session (a new token, another user, a sign-out).
    void anAnnouncementResetsOnlyForAnotherSession_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("resets");
        QTest::newRow("the same session again") << "none" << false;
        QTest::newRow("a new token of the same user") << "token" << true;
        QTest::newRow("another user") << "user" << true;
        QTest::newRow("signed out") << "signout" << true;
    }
    void anAnnouncementResetsOnlyForAnotherSession()
    {
        QFETCH(QString, change);
        QFETCH(bool, resets);
        signInAs(m_sync.user, m_sync.token);
        sync().turnOn().setSyncClient(m_sync.client.get(), [this]() -> std::optional<QString> {
            if (m_token.isEmpty())
                return std::nullopt;
            return m_token;
        });
        sessionChanged();
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
        const QString book = QStringLiteral("book-downloading");
        m_sync.library().downloads.setDownloading(book, 0.4);
        sync().status().setQuota(1000, 10);
        sync().setStatusText(QStringLiteral("Cloud sync complete"));

        if (change == QLatin1String("token")) {
            m_token
                = m_fixture.service().accounts().signIn(m_sync.user, QStringLiteral("device-B"));
        } else if (change == QLatin1String("user")) {
            const QString other
                = m_fixture.service().accounts().createAccount(QStringLiteral("other@example.org"));
            signInAs(other,
                     m_fixture.service().accounts().signIn(other, QStringLiteral("device-B")));
        } else if (change == QLatin1String("signout")) {
            m_fixture.root().keychain().saveString(QStringLiteral("0"), Keychain::signedInKey);
            m_token.clear();
        }
        sessionChanged();
        QCOMPARE(!m_sync.library().downloads.state(book), resets);
        QCOMPARE(sync().quotaBytes(), resets ? qint64(0) : qint64(1000));
        QCOMPARE(sync().statusText().isEmpty(), resets);
        QCOMPARE(sync().loadedAccount(), storage().currentUserId());
    }

    // The reset publishes the empty state at once and forgets the journal.
    void resetPublishesTheEmptyState()
    {
        signInAs(m_sync.user, m_sync.token);
        QVERIFY(m_sync.signInHere());
        sync().status().setQuota(1000, 10);
        sync().status().setMigrationProblem(QStringLiteral("b1"), QStringLiteral("Too large"));
        sync().setStatusText(QStringLiteral("Syncing…"));
        sync().journalKeeper().setEntity(
            bookEntity(QStringLiteral("b1"), JSONValue(JSONValue::Object {})));
        QVERIFY(sync().loadedAccount());
        // Nobody signed in: nothing is loaded again.
        m_fixture.root().keychain().saveString(QStringLiteral("0"), Keychain::signedInKey);
        sessionChanged();
        QCOMPARE(sync().quotaBytes(), qint64(0));
        QCOMPARE(sync().usedBytes(), qint64(0));
        QVERIFY(sync().status().migrationProblems().isEmpty());
        QCOMPARE(sync().statusText(), QString());
        QCOMPARE(sync().conflictCount(), 0);
        QVERIFY(!sync().isEnabled());
        QVERIFY(!sync().isAvailable());
        QVERIFY(!sync().loadedAccount());
        QVERIFY(sync().journalKeeper().entities().isEmpty());
        QVERIFY(!sync().ensureAccountCurrent(m_sync.user));
        QVERIFY(m_fixture.postedNames().contains(LocalBookStore::libraryDidChange));

        // Signed in again: the account's journal is back, enabled follows the stored consent.
        m_fixture.root().keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        sessionChanged();
        QVERIFY(sync().isEnabled());
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
    }

    // Each step of a run confirms the journal on disk; one that finds it
    // there as it stands writes nothing again, and a change is written.
    void confirmingAnUnchangedJournalWritesNothing()
    {
        QVERIFY(m_sync.signInHere());
        sync().journalKeeper().setEntity(
            bookEntity(QStringLiteral("b1"), JSONValue(JSONValue::Object {})));
        QVERIFY_OK(m_sync.run(sync().journalKeeper().saveStateAndConfirm()));
        m_sync.journal->waitForWrites();
        // Gone from disk behind the engine's back: only a write brings it back.
        QVERIFY(QFile::remove(m_sync.journalPath()));
        QVERIFY_OK(m_sync.run(sync().journalKeeper().saveStateAndConfirm()));
        QVERIFY_OK(m_sync.run(sync().journalKeeper().saveStateAndConfirm()));
        m_sync.journal->waitForWrites();
        QVERIFY(!QFile::exists(m_sync.journalPath()));

        sync().journalKeeper().setEntity(
            bookEntity(QStringLiteral("b2"), JSONValue(JSONValue::Object {})));
        QVERIFY_OK(m_sync.run(sync().journalKeeper().saveStateAndConfirm()));
        const QJsonObject entities
            = journalFileAt(m_sync.journalPath()).value("entities").toObject();
        QVERIFY(entities.contains("book:b1"));
        QVERIFY(entities.contains("book:b2"));
    }

    // A run with nothing new writes no journal; one that brings a record does.
    void anIdleRunWritesNothing()
    {
        signInAs(m_sync.user, m_sync.token);
        runByItself();
        sync().schedule().requestAutomaticSync(false);
        QVERIFY(settled());
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        const QString path = QDir(storage().accountDirectory(m_sync.user))
                                 .filePath(QStringLiteral("sync-state.json"));
        m_fixture.root().syncJournal().waitForWrites();
        QVERIFY(QFile::remove(path));

        sync().schedule().requestAutomaticSync(false);
        QVERIFY(settled());
        QCOMPARE(requests("status"), 2);
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        m_fixture.root().syncJournal().waitForWrites();
        QVERIFY(!QFile::exists(path));

        m_sync.otherDevice("collection", "CB", "upsert",
                           { { "id", "CB" },
                             { "name", "Gulls" },
                             { "bookIds", QJsonArray {} },
                             { "createdAt", storeSeconds(m_sync.now()) } });
        sync().schedule().requestAutomaticSync(false);
        QVERIFY(settled());
        QVERIFY(journalFile(m_sync.user).value("entities").toObject().contains("collection:CB"));
    }

    // The line a finished run leaves.
    void completionText_data()
    {
        QTest::addColumn<QStringList>("legacy");
        QTest::addColumn<QStringList>("problems"); // "book=text"
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QStringList>("readable");
        QTest::addColumn<QStringList>("migrated");
        QTest::addColumn<QString>("line");
        const QString waiting = QStringLiteral("Some books are still waiting to upload. Sync will "
                                               "retry when the source files are available.");
        const QString complete = QStringLiteral("Cloud sync complete");
        QTest::newRow("all clear") << QStringList() << QStringList() << false << false
                                   << QStringList { "b1" } << QStringList { "b1" } << complete;
        QTest::newRow("nothing at all") << QStringList() << QStringList() << false << false
                                        << QStringList() << QStringList() << complete;
        QTest::newRow("legacy book") << QStringList { "b9" } << QStringList() << false << false
                                     << QStringList() << QStringList() << waiting;
        QTest::newRow("queued change") << QStringList() << QStringList() << true << false
                                       << QStringList() << QStringList() << waiting;
        QTest::newRow("conflict") << QStringList() << QStringList() << false << true
                                  << QStringList() << QStringList() << waiting;
        QTest::newRow("readable book not yet migrated, empty queue")
            << QStringList() << QStringList() << false << false << QStringList { "b1", "b2" }
            << QStringList { "b1" } << waiting;
        QTest::newRow("a problem's own text wins")
            << QStringList { "b9" }
            << QStringList { "b2=This book is too large for cloud storage." } << true << true
            << QStringList { "b2" } << QStringList() << "This book is too large for cloud storage.";
        QTest::newRow("first problem in key order")
            << QStringList() << QStringList { "b7=Second", "b3=First" } << false << false
            << QStringList() << QStringList() << "First";
        QTest::newRow("migrated books not on this device don't matter")
            << QStringList() << QStringList() << false << false << QStringList()
            << QStringList { "b1", "b2" } << complete;
    }
    void completionText()
    {
        QFETCH(QStringList, legacy);
        QFETCH(QStringList, problems);
        QFETCH(bool, pending);
        QFETCH(bool, conflict);
        QFETCH(QStringList, readable);
        QFETCH(QStringList, migrated);
        QFETCH(QString, line);
        AccountSyncState state;
        state.legacyBooks = QSet<QString>(legacy.cbegin(), legacy.cend());
        state.migratedBooks = QSet<QString>(migrated.cbegin(), migrated.cend());
        if (pending)
            state.recordMutation(QStringLiteral("collection"), QStringLiteral("c1"),
                                 QStringLiteral("delete"));
        if (conflict)
            state.conflicts.insert(QStringLiteral("book:b5"),
                                   bookEntity(QStringLiteral("b5"), JSONValue()));
        QMap<QString, QString> problemTexts;
        for (const QString &problem : problems)
            problemTexts.insert(problem.section(u'=', 0, 0), problem.section(u'=', 1));
        QList<LibraryBook> books;
        for (const QString &id : readable)
            books.append(libraryBook(id));
        QCOMPARE(AccountSyncSchedule::completionText(state, problemTexts, books), line);
    }

    void isValidSyncId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("200 allowed characters") << QString(200, u'a') << true;
        QTest::newRow("201 characters") << QString(201, u'a') << false;
        QTest::newRow("cases, digits, hyphen, underscore") << "Book_01-xY" << true;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("dot") << "a.b" << false;
        QTest::newRow("parent folder") << ".." << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("letter outside A to Z") << QStringLiteral("caf\u00e9") << false;
        QTest::newRow("trailing newline") << "abc\n" << false;
    }
    void isValidSyncId()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(AccountSyncCoordinator::isValidSyncId(text), valid);
    }

    void isDigestReady_data()
    {
        QTest::addColumn<QString>("record"); // how the journal holds book "b1"
        QTest::addColumn<int>("answer"); // -1: none, 0: false, 1: true
        QTest::newRow("unknown book") << "none" << -1;
        QTest::newRow("deleted in the cloud") << "deleted" << -1;
        QTest::newRow("ready") << "true" << 1;
        QTest::newRow("not ready") << "false" << 0;
        QTest::newRow("no such key") << "missing" << 0;
        QTest::newRow("key of another kind") << "text" << 0;
        QTest::newRow("payload not an object") << "array" << 0;
    }
    void isDigestReady()
    {
        QFETCH(QString, record);
        QFETCH(int, answer);
        const QString id = QStringLiteral("b1");
        if (record == QLatin1String("deleted"))
            sync().journalKeeper().setEntity(bookEntity(
                id, JSONValue(JSONValue::Object { { "digestReady", JSONValue(true) } }), true));
        else if (record == QLatin1String("true") || record == QLatin1String("false"))
            sync().journalKeeper().setEntity(bookEntity(
                id,
                JSONValue(JSONValue::Object { { "digestReady", JSONValue(record == "true") } })));
        else if (record == QLatin1String("missing"))
            sync().journalKeeper().setEntity(
                bookEntity(id, JSONValue(JSONValue::Object { { "title", JSONValue("T") } })));
        else if (record == QLatin1String("text"))
            sync().journalKeeper().setEntity(bookEntity(
                id, JSONValue(JSONValue::Object { { "digestReady", JSONValue("yes") } })));
        else if (record == QLatin1String("array"))
            sync().journalKeeper().setEntity(
                bookEntity(id, JSONValue(JSONValue::Array { JSONValue(true) })));
        const std::optional<bool> ready = sync().digests().isDigestReady(id);
        QCOMPARE(ready.has_value(), answer >= 0);
        if (ready)
            QCOMPARE(*ready, answer == 1);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncSchedule)
#include "tst_AccountSyncSchedule.moc"
