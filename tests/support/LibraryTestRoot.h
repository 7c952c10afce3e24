#pragma once

#include "TestHome.h"
#include "app/LibraryServices.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include <QMutex>

#include <memory>
#include <optional>

namespace folivo {

// The library side of a composition root for one test (or one test function):
// its own home folder, defaults, notification centre and clock, and the
// LibraryServices built on them, installed while it lives. Nothing is shared
// with the next root, so test functions do not depend on their order.
class LibraryTestRoot
{
public:
    struct Options
    {
        Clock *clock = nullptr; // nullptr: a system clock of the root's own
        const LanguageDetector *languageDetector = nullptr; // nullptr: cld2
    };

    LibraryTestRoot();
    explicit LibraryTestRoot(const Options &options);
    ~LibraryTestRoot();
    LibraryTestRoot(const LibraryTestRoot &) = delete;
    LibraryTestRoot &operator=(const LibraryTestRoot &) = delete;

    QString homePath() const { return m_home.path(); }
    Defaults &defaults() { return *m_defaults; }
    NotificationCenter &notifications() { return m_notifications; }
    Clock &clock() { return *m_clock; }
    LibraryServices &services() { return *m_services; }
    AccountSyncStorage &storage() { return m_services->storage; }

    // The keychain's sign-in items as the storage scope reads them.
    void setSignInState(std::optional<QString> userId, std::optional<QString> signedIn);
    void signIn(const QString &userId) { setSignInState(userId, QStringLiteral("1")); }
    void signOut() { setSignInState(std::nullopt, std::nullopt); }
    void activateAccountStorage(bool activated = true);

    // Returns once everything queued to the main thread before the call has
    // run (a marker is posted behind it and waited for).
    static bool drainMainThread();

private:
    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;
    NotificationCenter m_notifications;
    SystemClock m_systemClock;
    Clock *m_clock;
    QMutex m_signInLock;
    AccountSyncStorage::SignInState m_signIn;
    std::unique_ptr<LibraryServices> m_services;
};

} // namespace folivo
