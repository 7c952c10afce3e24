/*
 * Turns a request for an update check into a state that the windows read. checkForUpdates() moves
 * to checking, signals, calls the presenter and starts the coroutine runCheck(), which waits for
 * the checker's configuration, stores the outcome and signals again. Version, notes and address
 * are filled in for an available update only, and downloadURL() decides what openDownloadPage()
 * may hand to the browser.
 */
#include "updates/UpdateFrameworkManager.h"

#include "platform/LogCategories.h"
#include "updates/UpdateChecker.h"

namespace folivo {

UpdateFrameworkManager::UpdateFrameworkManager(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    Q_ASSERT(m_services.checker);
}

UpdateFrameworkManager::~UpdateFrameworkManager()
{
    // The window reads this manager: it goes first.
    delete m_window.data();
}

void UpdateFrameworkManager::adoptWindow(QObject *window)
{
    // Adopting the window already held must not delete it; a different one destroys the old.
    if (m_window != window)
        delete m_window.data();
    m_window = window;
}

void UpdateFrameworkManager::checkForUpdates()
{
    ++m_requests;
    // Each request takes a new number. With checks 1 and 2 running, the answer to 1 finds
    // m_generation at 2 and is dropped in runCheck().
    const int generation = ++m_generation;
    m_state = State::checking;
    Q_EMIT changed();
    if (m_present)
        m_present();
    (void)runCheck(generation);
}

QCoro::Task<void> UpdateFrameworkManager::runCheck(int generation)
{
    // The manager can be destroyed while the fetch is awaited, so self is tested before a member
    // is touched again.
    QPointer<UpdateFrameworkManager> self(this);
    const UpdateChecker::Fetched fetched = co_await m_services.checker->fetchConfiguration();
    if (!self || generation != m_generation)
        co_return;
    const std::optional<UpdateChecker::PlatformConfig> config
        = fetched.response ? fetched.response->entry(m_services.checker->platform()) : std::nullopt;
    // Cleared before the outcome is known, so a failed check leaves no earlier version behind.
    m_version.clear();
    m_notes.clear();
    m_storeURL.clear();
    // The same answer tells whether the update is still required.
    if (config)
        m_services.checker->applyMinimum(*config);
    if (!fetched.response) {
        qCWarning(lcUpdate).noquote()
            << "checkForUpdates: no configuration:"
            << (fetched.failure.isEmpty() ? QStringLiteral("status") : fetched.failure);
        m_state = State::failed;
    } else if (config
               && UpdateChecker::isNewer(config->resolvedLatest(),
                                         UpdateChecker::currentVersion())) {
        m_state = State::available;
        m_version = config->resolvedLatest();
        m_notes = config->notes;
        m_storeURL = config->storeURL;
    } else {
        // No entry for this platform offers nothing newer.
        m_state = State::upToDate;
    }
    Q_EMIT changed();
}

bool UpdateFrameworkManager::isUpdateRequired() const
{
    return m_services.checker && m_services.checker->shouldForceUpdate();
}

bool UpdateFrameworkManager::isSafeDownloadAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QUrl UpdateFrameworkManager::downloadURL() const
{
    if (m_state != State::available || !isSafeDownloadAddress(m_storeURL))
        return {};
    return QUrl(m_storeURL, QUrl::StrictMode);
}

bool UpdateFrameworkManager::openDownloadPage()
{
    const QUrl url = downloadURL();
    if (url.isEmpty() || !m_services.openUrl)
        return false;
    m_services.openUrl(url);
    return true;
}

} // namespace folivo
