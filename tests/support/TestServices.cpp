/*
 * Builds an AppServices root for a test from Options. Each constructor settles the home first, its
 * own or the caller's, then build() picks the keychain backend, clock and addresses, creates the
 * root, and only then writes the state of a held token or signed-in user through the root's own
 * keychain and defaults. Launching comes last, so bootstrap() starts with that state in place. A
 * memory backend or manual clock stays shared with the test through the accessors.
 */
#include "TestServices.h"

#include "RunToEnd.h"

#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/KeychainSecretServiceBackend.h"
#include "account/SessionStore.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/SystemClock.h"

#include <QUuid>

namespace folivo {

TestServices::TestServices(Options options)
    : m_ownHome(std::in_place)
    , m_home(&*m_ownHome)
{
    build(options);
}

TestServices::TestServices()
    : TestServices(Options {})
{
}

// Only a pointer to the home is kept, so the caller's object must outlive this one.
TestServices::TestServices(const TestHome &home, Options options)
    : m_home(&home)
{
    build(options);
}

TestServices::TestServices(const TestHome &home)
    : TestServices(home, Options {})
{
}

TestServices::~TestServices() = default;

void TestServices::build(Options options)
{
    AppServices::Setup setup;
    if (options.secretServiceKeychain) {
        setup.keychainBackend = std::make_shared<KeychainSecretServiceBackend>();
        // Each root its own items, so parallel test programs never share one.
        setup.keychainService = !options.keychainService.isEmpty()
            ? options.keychainService
            : Keychain::applicationId() + QStringLiteral(".account.tests.")
                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    } else {
        // Passing one backend to two TestServices lets the second find what the first stored.
        m_memoryBackend = options.keychainBackend ? options.keychainBackend
                                                  : std::make_shared<KeychainMemoryBackend>();
        setup.keychainBackend = m_memoryBackend;
    }
    if (options.manualClock) {
        m_manualClock = std::make_shared<ManualClock>();
        setup.clock = m_manualClock;
    } else {
        setup.clock = std::make_shared<SystemClock>();
    }
    // The fallback is on the loopback interface, so a test that names no service keeps its
    // requests on the machine.
    setup.serviceAddress = options.serviceAddress.isEmpty()
        ? QUrl(QStringLiteral("http://127.0.0.1:9/"))
        : options.serviceAddress;
    setup.watchDesktopSettings = false;
    setup.notificationBusAddress = options.notificationBusAddress;
    m_services = std::make_unique<AppServices>(std::move(setup));
    // Stores a token without a user id or signed-in mark; with signedIn also set, the block below
    // overwrites this token.
    if (options.heldToken) {
        m_services->keychain().saveString(testToken, Keychain::tokenKey);
        m_services->defaults().setValue(QStringLiteral("lastRequireAccountAnswer"), false);
    }
    if (options.signedIn) {
        const QString userId = options.userId.isEmpty() ? testUserId : options.userId;
        Keychain &keychain = m_services->keychain();
        keychain.saveString(options.token.isEmpty() ? testToken : options.token,
                            Keychain::tokenKey);
        keychain.saveString(userId, Keychain::userIdKey);
        keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        if (!options.deviceId.isEmpty())
            keychain.saveString(options.deviceId, Keychain::deviceIdKey);
        Defaults &defaults = m_services->defaults();
        // Consent is stored per user: for user id u1 the key is folivo.accountTermsVersion.u1.
        // Both versions come from SessionStore::consentVersion, so they follow it when it changes.
        defaults.setValue(QStringLiteral("folivo.accountTermsVersion.") + userId,
                          SessionStore::consentVersion);
        defaults.setValue(QStringLiteral("folivo.accountAIConsentVersion.") + userId,
                          SessionStore::consentVersion);
        // What the last session wrote of that agreement for the rest of
        // the application.
        defaults.setValue(QStringLiteral("aiDataSharingConsented"), true);
    }
    if (options.launched)
        runToEnd(m_services->session().bootstrap());
}

// Returns the same object the root was given, so moving it moves the time seen there.
ManualClock &TestServices::manualClock()
{
    Q_ASSERT_X(m_manualClock, "TestServices", "built without Options::manualClock");
    return *m_manualClock;
}

KeychainMemoryBackend &TestServices::keychainBackend()
{
    Q_ASSERT_X(m_memoryBackend, "TestServices", "built with the Secret Service keychain");
    return *m_memoryBackend;
}

} // namespace folivo
