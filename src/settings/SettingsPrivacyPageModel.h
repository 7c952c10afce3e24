#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace folivo {

class Defaults;
class Keychain;
class SessionStore;

// What the Privacy page shows and does: the AI data sharing consent, which
// the session records with the service (so switching it can fail), and the
// usage and crash reporting switch, a preference of this device that starts
// or stops the crash reporter as it changes. The switch shows the consent as
// the session last recorded it: turning it on shows on only once the
// service agreed; turning it off shows off at once and back on when the
// service refused. A refusal raises the failure flag for the page's alert;
// the error itself is not kept. Main thread.
class SettingsPrivacyPageModel : public QObject
{
    Q_OBJECT
public:
    SettingsPrivacyPageModel(SessionStore &session, Defaults &defaults, Keychain &keychain,
                             QObject *parent = nullptr);
    ~SettingsPrivacyPageModel() override;

    // "aiDataSharingConsented": off while never written.
    bool aiDataSharing() const;
    // "helpImproveFolivo": on while never written.
    bool helpImprove() const;
    bool isUpdatingAIConsent() const { return m_updating; }
    bool consentUpdateFailed() const { return m_failed; }

    // Asks the session to grant or withdraw the consent; a flip while one
    // runs is dropped. The request runs to its end even when the page goes.
    QCoro::Task<void> setAIDataSharing(bool on);
    void setHelpImprove(bool on);
    // The alert was closed.
    void dismissFailure();

    static QString failureTitle();
    static QString failureMessage();

Q_SIGNALS:
    void changed();

private:
    void preferenceChanged(const QString &key);

    SessionStore &m_session;
    Defaults &m_defaults;
    Keychain &m_keychain;
    bool m_helpImprove;
    bool m_updating = false;
    bool m_failed = false;
};

} // namespace folivo
