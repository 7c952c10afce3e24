/*
 * Wires a LibraryServices to the root's own defaults, notifications and sign-in state and to the
 * chosen clock, and lets a test change the sign-in state and activation flag later. The services
 * are given these members and a callback into the root, so they are built last, in the constructor
 * body, and destroyed first.
 */
#include "LibraryTestRoot.h"

#include "Drain.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

namespace folivo {

LibraryTestRoot::LibraryTestRoot()
    : LibraryTestRoot(Options {})
{
}

LibraryTestRoot::LibraryTestRoot(const Options &options)
    : m_defaults(std::make_unique<Defaults>(
        QDir(m_home.path()).filePath(QStringLiteral("config/library-test-defaults.json"))))
    , m_clock(options.clock ? options.clock : &m_systemClock)
{
    const QString stateRoot = AppPaths::dataDir();
    m_services = std::make_unique<LibraryServices>(
        LibraryServices::Floor { *m_defaults, m_notifications, *m_clock,
                                 [this] {
                                     // The copy is made under the lock, so a reader gets both
                                     // values of one setSignInState call, never a mix of two.
                                     QMutexLocker lock(&m_signInLock);
                                     return m_signIn;
                                 },
                                 AccountSyncStorage::Locations {
                                     stateRoot, QDir(stateRoot).filePath(QStringLiteral("sync")) },
                                 options.languageDetector });
}

LibraryTestRoot::~LibraryTestRoot()
{
    // Plain reverse member order would destroy m_notifications before m_defaults; these resets end
    // m_defaults while m_notifications still exists.
    m_services.reset();
    m_defaults.reset();
}

void LibraryTestRoot::setSignInState(std::optional<QString> userId, std::optional<QString> signedIn)
{
    QMutexLocker lock(&m_signInLock);
    m_signIn = AccountSyncStorage::SignInState { std::move(userId), std::move(signedIn) };
}

void LibraryTestRoot::activateAccountStorage(bool activated)
{
    m_defaults->setValue(AccountSyncStorage::storageActivatedKey, activated);
}

bool LibraryTestRoot::drainMainThread() { return Drain::events(); }

} // namespace folivo
