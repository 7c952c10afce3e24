// Turning sync on against the service double: the status and the consent
// the service is told, the claim of the device's library, the activation of
// account storage and what a second account on the device receives; the
// status pass that starts it.

#include "PreAccountLibrary.h"
#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "library/store/Bookmarks.h"
#include "platform/NotificationCenter.h"
#include "sync/journal/AccountStorageMigration.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

using namespace folivo;

class tst_AccountSyncTurnOn : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    Defaults &defaults() { return m_sync.defaults(); }
    const AccountSyncStorage &storage() { return m_sync.library().storage; }
    SyncServiceState::Account &serviceAccount(const QString &user)
    {
        return m_sync.service().account(user);
    }

    // The keychain's sign-in of `user`, and the engine's client with its token.
    void signIn(const QString &user, const QString &token)
    {
        m_fixture.root().keychain().saveString(user, Keychain::userIdKey);
        m_fixture.root().keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token] { return std::optional<QString>(token); });
    }
    Expected<void> turnOn() { return m_sync.run(sync().turnOn().turnOnSync()); }
    int consentPosts()
    {
        return m_fixture.service().requests("POST", "/api/sync/v1/consent").size();
    }
    QStringList listedIds()
    {
        LocalBookStore::resetCaches();
        QStringList ids;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
            ids.append(book.id);
        ids.sort();
        return ids;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup() { m_sync.end(); }

    // The first account claims the device's library: the service hears the
    // consent, the library, threads, bookmarks, positions and collection are
    // the account's, and the engine is on.
    void claimsAndActivates()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        const QStringList ids = device.build(4);
        QCOMPARE(ids.size(), 4);
        m_sync.library().threads.waitForWrites();
        signIn(m_sync.user, m_sync.token);
        int changes = 0;
        const NotificationCenter::Token observer = m_fixture.root().notifications().addObserver(
            LocalBookStore::libraryDidChange, nullptr, [&](const Notification &) { ++changes; });
        const int runsBefore = sync().schedule().syncTaskRequests();

        QVERIFY_OK(turnOn());
        m_fixture.root().notifications().removeObserver(observer);

        const QJsonObject consent = serviceAccount(m_sync.user).consent;
        QCOMPARE(consent,
                 (QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } }));
        QCOMPARE(m_fixture.service().requests("GET", "/api/sync/v1/status").size(), 1);
        QVERIFY(storage().isStorageActivated());
        QVERIFY(storage().hasStoredSyncConsent());
        QCOMPARE(defaults().string(AccountSyncStorage::legacyStorageOwnerKey),
                 AccountSyncStorage::sha256Hex(m_sync.user));
        QVERIFY(sync().isEnabled());
        QVERIFY(sync().isAvailable());
        QVERIFY(!sync().turnOn().migrationAttemptID());
        QCOMPARE(sync().schedule().syncTaskRequests(), runsBefore + 1);
        QCOMPARE(changes, 1);
        QCOMPARE(sync().journalKeeper().state().legacyBooks, QSet<QString>(ids.begin(), ids.end()));

        // Everything now comes from the account's folder and keys.
        const QString account = storage().accountDirectory(m_sync.user);
        QCOMPARE(storage().localBooksDirectory(), account + "/localBooks");
        QCOMPARE(listedIds(), ids);
        for (const QString &id : ids) {
            QCOMPARE(Bookmarks::load(id).size(), 1);
            QCOMPARE(m_sync.library().threads.load(id).size(), 1);
            QCOMPARE(defaults().real(storage().scopedDefaultsKey("folivo.progress." + id + ".pct")),
                     0.5);
        }
        m_sync.library().collections.reload();
        QCOMPARE(m_sync.library().collections.collections().size(), 1);
        QCOMPARE(m_sync.library().collections.collections().first().bookIds.size(), ids.size());

        // Again: the same folder, nothing copied twice, the consent told again.
        const QStringList before = QDir(account + "/localBooks").entryList(QDir::Files);
        QVERIFY_OK(turnOn());
        QCOMPARE(QDir(account + "/localBooks").entryList(QDir::Files), before);
        QCOMPARE(consentPosts(), 2);
        QCOMPARE(changes, 1);
    }

    // A service that does not offer sync: no consent, nothing activated.
    void unavailable()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        QCOMPARE(device.build(1).size(), 1);
        signIn(m_sync.user, m_sync.token);
        m_sync.service().available = false;
        const Expected<void> outcome = turnOn();
        QVERIFY(!outcome);
        QCOMPARE(outcome.error(), AccountSyncTurnOn::unavailableError());
        QCOMPARE(outcome.error().code, 503);
        QCOMPARE(outcome.error().localizedDescription, QStringLiteral("sync_unavailable"));
        QCOMPARE(consentPosts(), 0);
        QVERIFY(!storage().isStorageActivated());
        QVERIFY(!sync().isEnabled());
        QVERIFY(!sync().turnOn().migrationAttemptID());
        QVERIFY(defaults().string(AccountSyncStorage::legacyStorageOwnerKey).isEmpty());
    }

    void nobodySignedIn()
    {
        sync().turnOn().setSyncClient(m_sync.client.get(), [] { return std::optional<QString>(); });
        const Expected<void> outcome = turnOn();
        QVERIFY(!outcome);
        QCOMPARE(outcome.error(), AccountSyncCoordinator::notSignedInError());
        QVERIFY(!sync().turnOn().migrationAttemptID());
        QVERIFY(m_fixture.service().requests("GET", "/api/sync/v1/*").isEmpty());
    }

    // A consent the service refuses ends turn-on before anything local
    // changes hands.
    void consentRefused()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        QCOMPARE(device.build(1).size(), 1);
        signIn(m_sync.user, m_sync.token);
        m_sync.service().faults.inject(QStringLiteral("consent"),
                                       { SyncFaults::Fault::Unavailable });
        const Expected<void> outcome = turnOn();
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().code, 503);
        QVERIFY(!storage().isStorageActivated());
        QVERIFY(!sync().isEnabled());
        QVERIFY(!sync().turnOn().migrationAttemptID());
    }

    // Another account signs in while the service is asked: the turn-on
    // ends cancelled at its next check and tells the service nothing more.
    void accountSwitchInFlight()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        QCOMPARE(device.build(1).size(), 1);
        signIn(m_sync.user, m_sync.token);
        QCoro::Task<Expected<void>> running = sync().turnOn().turnOnSync();
        QVERIFY(sync().turnOn().migrationAttemptID());
        m_fixture.root().keychain().saveString(QStringLiteral("someone-else"), Keychain::userIdKey);
        const Expected<void> outcome = m_sync.run(std::move(running));
        QVERIFY(!outcome);
        QVERIFY(AccountSyncCoordinator::isCancellation(outcome.error()));
        QCOMPARE(consentPosts(), 0);
        QVERIFY(!storage().isStorageActivated());
        QVERIFY(!sync().turnOn().migrationAttemptID());
    }

    // A second turn-on begun while the first waits: the newest wins, the
    // older one stops at its next check without undoing anything.
    void newerTurnOnWins()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        QCOMPARE(device.build(2).size(), 2);
        signIn(m_sync.user, m_sync.token);
        QCoro::Task<Expected<void>> first = sync().turnOn().turnOnSync();
        const std::optional<QUuid> firstAttempt = sync().turnOn().migrationAttemptID();
        QCoro::Task<Expected<void>> second = sync().turnOn().turnOnSync();
        QVERIFY(sync().turnOn().migrationAttemptID() != firstAttempt);
        QVERIFY_OK(m_sync.run(std::move(second)));
        const Expected<void> older = m_sync.run(std::move(first));
        QVERIFY(!older);
        QVERIFY(AccountSyncCoordinator::isCancellation(older.error()));
        QCOMPARE(consentPosts(), 1);
        QVERIFY(storage().isStorageActivated());
        QVERIFY(sync().isEnabled());
        QVERIFY(!sync().turnOn().migrationAttemptID());
    }

    // Another account signing in on the device afterwards receives only the
    // books its journal names as its own legacy books, or none.
    void secondAccount_data()
    {
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("none named") << QStringList() << QStringList();
        QTest::newRow("one named")
            << QStringList { "user-pre-01" } << QStringList { "user-pre-01" };
    }
    void secondAccount()
    {
        QFETCH(QStringList, named);
        QFETCH(QStringList, received);
        PreAccountLibrary device { m_sync.library(), defaults() };
        QCOMPARE(device.build(3).size(), 3);
        m_sync.library().threads.waitForWrites();
        signIn(m_sync.user, m_sync.token);
        QVERIFY_OK(turnOn());

        const QString second
            = m_fixture.service().accounts().createAccount(QStringLiteral("second@example.org"));
        const QString secondToken
            = m_fixture.service().accounts().signIn(second, QStringLiteral("device-A"));
        AccountSyncState state;
        state.legacyBooks = QSet<QString>(named.begin(), named.end());
        QVERIFY(AccountSyncJournal::writeAtomically(
            state, storage().accountDirectory(second) + QStringLiteral("/sync-state.json")));
        signIn(second, secondToken);
        QVERIFY_OK(turnOn());

        QCOMPARE(serviceAccount(second).consent.value("enabled"), QJsonValue(true));
        QCOMPARE(listedIds(), received);
        for (const QString &id : received) {
            QCOMPARE(Bookmarks::load(id).size(), 1);
            QCOMPARE(m_sync.library().threads.load(id).size(), 1);
        }
        m_sync.library().collections.reload();
        QVERIFY(m_sync.library().collections.collections().isEmpty());
        QCOMPARE(defaults().string(AccountSyncStorage::legacyStorageOwnerKey),
                 AccountSyncStorage::sha256Hex(m_sync.user));
        const QJsonObject ownership
            = AccountStorageMigration::readLegacyOwnership(storage().accountDirectory(second));
        QCOMPARE(ownership.keys(), received);
        QVERIFY(storage().hasStoredSyncConsent());
    }

    // The status pass turns sync on where the user allows it, and only once.
    void statusPassTurnsOn()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        QCOMPARE(device.build(2).size(), 2);
        signIn(m_sync.user, m_sync.token);
        const auto pass = [this]() -> QCoro::Task<Expected<void>> {
            co_await sync().status().refreshStatus();
            co_return Expected<void>();
        };
        QVERIFY_OK(m_sync.run(pass()));
        QVERIFY(storage().isStorageActivated());
        QVERIFY(sync().isEnabled());
        QCOMPARE(consentPosts(), 1);
        QVERIFY_OK(m_sync.run(pass()));
        QCOMPARE(consentPosts(), 1);
        QVERIFY(sync().isEnabled());

        // Paused on this device: the service is told, nothing turns on again.
        defaults().setValue(AccountSyncStorage::syncConsentKey(m_sync.user), false);
        QVERIFY_OK(m_sync.run(pass()));
        QCOMPARE(serviceAccount(m_sync.user).consent.value("enabled"), QJsonValue(false));
        QVERIFY(!sync().isEnabled());
    }

    // Delete Account says the person's own files are not affected: after the
    // deletion the books are this device's again, and the account made anew
    // with the same address takes them in when it turns sync on; nothing of
    // them stays in the deleted account's folder.
    void aDeletedAccountsBooksStayOnThisDevice()
    {
        PreAccountLibrary device { m_sync.library(), defaults() };
        const QStringList ids = device.build(2);
        m_sync.library().threads.waitForWrites();
        signIn(m_sync.user, m_sync.token);
        QVERIFY_OK(turnOn());
        QCOMPARE(listedIds(), ids);
        const QString deletedFolder = storage().accountDirectory(m_sync.user);

        SessionStore &session = m_fixture.root().session();
        m_fixture.root().sessionToken().setToken(m_sync.token);
        QVERIFY_OK(m_sync.run(session.deleteAccount()));
        QVERIFY(!storage().currentUserId());
        QVERIFY(!m_fixture.service().accounts().account(m_sync.user));
        // Signed out, the device shows its books.
        QCOMPARE(listedIds(), ids);
        QVERIFY(!QFileInfo::exists(deletedFolder + QStringLiteral("/localBooks")));

        // The same address signs up again: a new account, which claims them.
        DoubleAccounts &accounts = m_fixture.service().accounts();
        const QString again = accounts.createAccount(QStringLiteral("reader@example.org"));
        QVERIFY(again != m_sync.user);
        signIn(again, accounts.signIn(again, QStringLiteral("device-A")));
        QVERIFY_OK(turnOn());
        QCOMPARE(storage().localBooksDirectory(),
                 storage().accountDirectory(again) + "/localBooks");
        QCOMPARE(listedIds(), ids);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncTurnOn)
#include "tst_AccountSyncTurnOn.moc"
