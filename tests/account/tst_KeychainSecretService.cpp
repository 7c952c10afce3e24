#include "ClockDriver.h"
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"
#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainSecretServiceBackend.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"

#include <QUuid>

#include <QDirIterator>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace folivo;

// The keychain against a real Secret Service. scripts/test.sh runs the tests
// in a private D-Bus session with a throw-away GNOME Keyring; elsewhere the
// round trip is skipped when no Secret Service can be reached.
// A Secret Service that is only startable on demand would create its keyring
// through a password prompt nobody answers here, so the round trip needs one
// that already runs.
#define REQUIRE_SECRET_SERVICE()                                                                   \
    do {                                                                                           \
        const auto found = KeychainSecretServiceBackend::availability();                           \
        if (!found.running)                                                                        \
            QSKIP(qPrintable(QStringLiteral("no running Secret Service to test against (%1); "     \
                                            "scripts/test.sh starts one for the test run")         \
                                 .arg(found.available                                              \
                                          ? QStringLiteral("one could be started on demand, but "  \
                                                           "would ask for a keyring password")     \
                                          : found.reason)));                                       \
    } while (false)

class TestKeychainSecretService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home = std::make_unique<TestHome>(); }

    void cleanup()
    {
        // Leave nothing behind in the user's (or the test run's) keyring.
        if (!KeychainSecretServiceBackend::availability().running)
            return;
        Keychain keychain(std::make_shared<KeychainSecretServiceBackend>(timeout), service());
        for (const QString &key : keysUsed())
            keychain.deleteItem(key);
    }

    void roundTripThroughSecretService()
    {
        REQUIRE_SECRET_SERVICE();
        const auto backend = std::make_shared<KeychainSecretServiceBackend>(timeout);
        Keychain keychain(backend, service());

        const QString token = QStringLiteral("tok-读者-") + QChar(0) + QStringLiteral("-end");
        QCOMPARE(keychain.saveString(token, Keychain::tokenKey), KeychainStatus::Success);
        QCOMPARE(keychain.saveString(QString(QLatin1String("")), Keychain::appleNameKey),
                 KeychainStatus::Success);
        QCOMPARE(keychain.saveString(QStringLiteral("u1"), Keychain::userIdKey),
                 KeychainStatus::Success);
        QCOMPARE(keychain.saveString(QStringLiteral("u2"), Keychain::userIdKey),
                 KeychainStatus::Success);

        // A second keychain has an empty cache, so these answers come from the store.
        Keychain fresh(backend, service());
        QCOMPARE(fresh.read(Keychain::tokenKey).value, std::optional<QString>(token));
        const Keychain::Read empty = fresh.read(Keychain::appleNameKey);
        QCOMPARE(empty.status, KeychainStatus::Success);
        QVERIFY(empty.value.has_value());
        QVERIFY(empty.value->isEmpty());
        QCOMPARE(fresh.readString(Keychain::userIdKey), QStringLiteral("u2"));
        const Keychain::Read missing = fresh.read(Keychain::signedInKey);
        QCOMPARE(missing.status, KeychainStatus::Success);
        QCOMPARE(missing.value, std::nullopt);

        // Another service sees none of these items.
        Keychain elsewhere(backend, service() + QStringLiteral(".other"));
        QCOMPARE(elsewhere.readString(Keychain::tokenKey), std::nullopt);

        keychain.deleteItem(Keychain::tokenKey);
        QCOMPARE(Keychain(backend, service()).readString(Keychain::tokenKey), std::nullopt);
        // Deleting a missing item is no failure.
        keychain.deleteItem(Keychain::tokenKey);
    }

    void callableFromAnyThread()
    {
        REQUIRE_SECRET_SERVICE();
        const auto backend = std::make_shared<KeychainSecretServiceBackend>(timeout);
        Keychain keychain(backend, service());
        QCOMPARE(keychain.saveString(QStringLiteral("D3V1CE"), Keychain::deviceIdKey),
                 KeychainStatus::Success);
        // The main thread blocks in waitForFinished(); the keychain must not
        // need it to answer.
        QFuture<std::optional<QString>> other = QtConcurrent::run([backend] {
            Keychain fresh(backend, service());
            return fresh.readString(Keychain::deviceIdKey);
        });
        other.waitForFinished();
        QCOMPARE(other.result(), QStringLiteral("D3V1CE"));
    }

    // Never a silent success: without a session bus every call fails and
    // says why, and nothing is written anywhere else.
    void failsWithoutSessionBus()
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
        auto restore = qScopeGuard([&] {
            if (!bus.isEmpty())
                qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
            if (!runtime.isEmpty())
                qputenv("XDG_RUNTIME_DIR", runtime);
        });

        Keychain keychain(std::make_shared<KeychainSecretServiceBackend>(timeout), service());
        QList<KeychainStatus> reported;
        keychain.setSaveFailureHandler(
            [&](KeychainStatus status, const QString &) { reported.append(status); });
        QCOMPARE(keychain.saveString(QStringLiteral("tok"), Keychain::tokenKey),
                 KeychainStatus::Unavailable);
        QCOMPARE(reported, QList<KeychainStatus> { KeychainStatus::Unavailable });
        const Keychain::Read read = keychain.read(Keychain::tokenKey);
        QCOMPARE(read.status, KeychainStatus::Unavailable);
        QCOMPARE(read.value, std::nullopt);
        QVERIFY2(read.message.contains(QLatin1String("D-Bus")), qPrintable(read.message));
        QVERIFY(!KeychainSecretServiceBackend::availability().available);
        // Nothing was stored in a settings file or anywhere under the home.
        QDirIterator files(m_home->path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("tok"), qPrintable(file.fileName()));
        }
    }

    // Sign in, start again over the same home and keyring: still signed in;
    // sign out: only the device id is left in the keyring.
    void aSessionLastsInTheKeyring()
    {
        REQUIRE_SECRET_SERVICE();
        ServiceDouble service;
        QVERIFY(service.start());
        service.installDefaultRoutes();
        service.accounts().fixedCode = QStringLiteral("000000");
        const QString items = Keychain::applicationId() + QStringLiteral(".account.tests.")
            + QUuid::createUuid().toString(QUuid::WithoutBraces);
        TestServices::Options options;
        options.secretServiceKeychain = true;
        options.keychainService = items;
        options.serviceAddress = service.baseUrl();
        QString deviceId;
        {
            TestServices root(*m_home, options);
            const auto signedIn = ClockDriver::run(root->session().verifyEmailCode(
                QStringLiteral("keyring@example.org"), QStringLiteral("000000"), true, false));
            QVERIFY(signedIn && *signedIn);
            deviceId = *root->keychain().readString(Keychain::deviceIdKey);
        }
        TestServices again(*m_home, options);
        runToEnd(again->session().bootstrap());
        QVERIFY(again->session().isSignedIn());
        QVERIFY(again->session().consentReady());
        runToEnd(again->session().signOut());

        Keychain fresh(std::make_shared<KeychainSecretServiceBackend>(timeout), items);
        for (const QString &key : Keychain::sessionItemKeys()) {
            const std::optional<QString> value = fresh.readString(key);
            if (key == Keychain::deviceIdKey)
                QCOMPARE(value, deviceId);
            else
                QVERIFY2(!value, qPrintable(key));
        }
        fresh.deleteItem(Keychain::deviceIdKey);
    }

private:
    static constexpr std::chrono::seconds timeout { 10 };
    static QString service() { return Keychain::defaultService(); }
    static QStringList keysUsed()
    {
        return { Keychain::tokenKey, Keychain::appleNameKey, Keychain::userIdKey,
                 Keychain::deviceIdKey };
    }

    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestKeychainSecretService)
#include "tst_KeychainSecretService.moc"
