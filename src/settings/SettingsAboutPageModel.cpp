/*
 * Turns the update checker's state and the session's user id into the texts and flags that a view
 * displays. Changes in the checker, the session and the copy label all leave through the one
 * changed signal, after which a listener reads the getters again. Actions go out through the
 * callbacks in the services, and the "Copied" label is timed by the injected clock.
 */
#include "settings/SettingsAboutPageModel.h"

#include "account/SessionStore.h"
#include "platform/Clock.h"
#include "updates/UpdateChecker.h"

#include <QPointer>

namespace folivo {

SettingsAboutPageModel::SettingsAboutPageModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Checked in debug builds only. The three pointers are dereferenced without further tests, so
    // the caller must supply them and keep them alive as long as the model.
    Q_ASSERT(m_services.checker && m_services.session && m_services.clock);
    connect(m_services.checker, &UpdateChecker::changed, this, &SettingsAboutPageModel::changed);
    connect(m_services.session, &SessionStore::userIdChanged, this,
            &SettingsAboutPageModel::changed);
}

SettingsAboutPageModel::~SettingsAboutPageModel() = default;

QString SettingsAboutPageModel::versionLine()
{
    return tr("Version %1 (%2)")
        .arg(UpdateChecker::currentVersion(), UpdateChecker::currentBuild());
}

SettingsAboutPageModel::UpdateRow SettingsAboutPageModel::updateRow() const
{
    return updateRowFor(m_services.checker->checkStatus(), m_services.checker->hasNewVersion());
}

SettingsAboutPageModel::UpdateRow
SettingsAboutPageModel::updateRowFor(const UpdateChecker::CheckStatus &status, bool hasNewVersion)
{
    using Kind = UpdateChecker::CheckStatus::Kind;
    UpdateRow row;
    switch (status.kind) {
    // Idle with a known newer version offers the update without naming a version; idle without one
    // leaves only the button and no value.
    case Kind::idle:
        if (hasNewVersion) {
            row.value = tr("New Version Available");
            row.button = tr("Update Now");
            row.buttonIsPrimary = true;
        } else {
            row.button = tr("Check Now");
        }
        break;
    case Kind::checking:
        row.spinner = true;
        row.value = tr("Checking…");
        break;
    case Kind::upToDate:
        row.value = tr("Up to date");
        row.button = tr("Check Now");
        break;
    case Kind::hasUpdate:
        row.value = tr("New version available %1").arg(status.version);
        row.button = tr("Update Now");
        row.buttonIsPrimary = true;
        break;
    case Kind::failed:
        // A failure fills the caption and leaves value empty, so the message is not shown as a
        // status.
        row.caption = status.message;
        row.button = tr("Retry");
        break;
    }
    return row;
}

void SettingsAboutPageModel::checkForUpdates()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_services.checkForUpdates)
        m_services.checkForUpdates();
}

std::optional<QString> SettingsAboutPageModel::userId() const
{
    return m_services.session->userId();
}

QString SettingsAboutPageModel::shortenedUserId(const QString &userId)
{
    // The cut form has 12 + 1 + 4 = 17 characters, so shorter ids would gain nothing from it. An
    // id of 20 characters becomes 17.
    if (userId.size() < 17)
        return userId;
    return userId.left(12) + QStringLiteral("…") + userId.right(4);
}

QString SettingsAboutPageModel::copyLabel() const { return m_copied ? tr("Copied") : tr("Copy"); }

void SettingsAboutPageModel::copyUserId()
{
    const std::optional<QString> id = userId();
    if (!id)
        return;
    if (m_services.copyText)
        m_services.copyText(*id);
    m_copied = true;
    Q_EMIT changed();
    // Each press schedules its own reset, never cancelled: the label turns
    // back 1.5 s after the first press.
    (void)resetCopied();
}

QCoro::Task<void> SettingsAboutPageModel::resetCopied()
{
    // The model can be destroyed during the wait while the coroutine lives on, so self is tested
    // before a member is touched again.
    QPointer<SettingsAboutPageModel> self(this);
    co_await m_services.clock->sleepFor(std::chrono::milliseconds(1500));
    if (!self)
        co_return;
    m_copied = false;
    Q_EMIT changed();
}

} // namespace folivo
