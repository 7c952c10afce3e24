#pragma once

#include "TestHome.h"
#include "app/AppServices.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace folivo {

class KeychainMemoryBackend;
class ManualClock;

// A composition root for one test: the services the application builds,
// over the test's own FOLIVO_HOME, with the in-memory credential store and,
// when asked for, a ManualClock. Build one per test function (in init(), or
// as a local) so nothing a function leaves behind reaches the next.
class TestServices
{
public:
    struct Options
    {
        // A ManualClock instead of the system clock.
        bool manualClock = false;
        // The real Secret Service (under a service name of its own) instead of
        // the in-memory store; for the keychain's own tests.
        bool secretServiceKeychain = false;
        // Where the clients send (the service double's address); none: a
        // loopback port where nothing listens, so no test reaches the real
        // service by accident.
        QUrl serviceAddress;
        // The in-memory store to use (one shared by several roots, or one
        // that fails as the test says); none: a new one.
        std::shared_ptr<KeychainMemoryBackend> keychainBackend;
        // With secretServiceKeychain: the service name of the items (roots
        // that share one see the same items); empty: a name of its own.
        QString keychainService;
        // The root starts with a signed-in session (testUserId, testToken)
        // whose agreement to the current terms and to AI data sharing is
        // recorded on the device, as after a sign-in: the launch gate opens
        // on the library.
        bool signedIn = false;
        // With signedIn: the session's user and token (an account of the
        // service double, say); empty: testUserId and testToken.
        QString userId;
        QString token;
        // With signedIn: the device id the service knows the session by;
        // empty: one made at first use.
        QString deviceId;
        // The root starts with a token but no signed-in user, where the
        // service last said it requires no account: the launch gate opens
        // on the library, and nothing of a signed-in account runs.
        bool heldToken = false;
        // The bus the root's desktop notifications go to (a PrivateBus's
        // address); empty: the session bus.
        QString notificationBusAddress;
        // The session's start-up has run, as the application's launch runs
        // it (Recently Deleted's refreshes wait for it).
        bool launched = false;
    };

    static inline const QString testUserId = QStringLiteral("test-user");
    static inline const QString testToken = QStringLiteral("test-token");

    // Over a TestHome of its own.
    explicit TestServices(Options options);
    TestServices();
    // Over `home`, which must outlive this object.
    TestServices(const TestHome &home, Options options);
    explicit TestServices(const TestHome &home);
    ~TestServices();

    AppServices &root() { return *m_services; }
    AppServices *operator->() { return m_services.get(); }
    QString homePath() const { return m_home->path(); }

    // The ManualClock; only with Options::manualClock.
    ManualClock &manualClock();
    // The in-memory credential store; not with Options::secretServiceKeychain.
    KeychainMemoryBackend &keychainBackend();

private:
    void build(Options options);

    std::optional<TestHome> m_ownHome;
    const TestHome *m_home = nullptr;
    std::shared_ptr<ManualClock> m_manualClock;
    std::shared_ptr<KeychainMemoryBackend> m_memoryBackend;
    std::unique_ptr<AppServices> m_services;
};

} // namespace folivo
