/*
 * Passes the two privacy settings between the page and their stores: the session for the AI
 * consent, the defaults for the usage switch. The values shown are read back from those stores,
 * and changed is emitted when a store reports a change or when the updating or failure flag moves.
 */
#include "settings/SettingsPrivacyPageModel.h"

#include "account/SessionStore.h"
#include "platform/Defaults.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryKeys.h"

#include <QPointer>

namespace folivo {

// helpImprove() reads m_defaults, so m_defaults must stay declared before m_helpImprove in the
// class.
SettingsPrivacyPageModel::SettingsPrivacyPageModel(SessionStore &session, Defaults &defaults,
                                                   Keychain &keychain, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_defaults(defaults)
    , m_keychain(keychain)
    , m_helpImprove(helpImprove())
{
    connect(&session, &SessionStore::consentChanged, this, &SettingsPrivacyPageModel::changed);
    connect(&defaults, &Defaults::changed, this, &SettingsPrivacyPageModel::preferenceChanged);
}

SettingsPrivacyPageModel::~SettingsPrivacyPageModel() = default;

bool SettingsPrivacyPageModel::aiDataSharing() const { return m_session.aiConsented(); }

bool SettingsPrivacyPageModel::helpImprove() const
{
    return m_defaults.get(TelemetryKeys::usageDataOptIn);
}

QCoro::Task<void> SettingsPrivacyPageModel::setAIDataSharing(bool on)
{
    if (m_updating)
        co_return;
    // Set and announced before the request, so that the page can show it as running.
    m_updating = true;
    Q_EMIT changed();
    QPointer<SettingsPrivacyPageModel> self(this);
    SessionStore *session = &m_session;
    bool done = false;
    if (on)
        done = bool(co_await session->acceptConsent());
    else
        done = bool(co_await session->revokeAIConsent());
    // The model may have been destroyed during the await, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    // Both flags are settled before the one signal, so the page sees the end of loading and the
    // failure together.
    if (!done)
        m_failed = true;
    m_updating = false;
    Q_EMIT changed();
}

void SettingsPrivacyPageModel::setHelpImprove(bool on)
{
    // Only stores the value; the reporter is switched in preferenceChanged() when the defaults
    // report the change.
    m_defaults.set(TelemetryKeys::usageDataOptIn, on);
}

void SettingsPrivacyPageModel::preferenceChanged(const QString &key)
{
    if (key == QLatin1String("aiDataSharingConsented")) {
        Q_EMIT changed();
        return;
    }
    if (key != TelemetryKeys::usageDataOptIn.name)
        return;
    // Only a change starts or stops the reporter; showing the page does not.
    const bool on = helpImprove();
    // A write can leave the value as it was: with m_helpImprove true, another true ends here,
    // while false goes on.
    if (on == m_helpImprove)
        return;
    m_helpImprove = on;
    CrashReporting::setEnabled(on, m_defaults, m_keychain);
    Q_EMIT changed();
}

void SettingsPrivacyPageModel::dismissFailure()
{
    if (!m_failed)
        return;
    m_failed = false;
    Q_EMIT changed();
}

QString SettingsPrivacyPageModel::failureTitle() { return tr("Couldn't update AI Data Sharing"); }

QString SettingsPrivacyPageModel::failureMessage()
{
    return tr("The change didn't go through, so the setting is unchanged. Check your connection "
              "and try again.");
}

} // namespace folivo
