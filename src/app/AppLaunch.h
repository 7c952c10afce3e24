#pragma once

#include "platform/RequiredMembers.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace folivo {

class SessionStore;

// The work each main window starts when its content first appears (the
// launch task) and its answer to a change of the signed-in state. The first
// window of the process reports "app_open"; every window awaits the
// session's bootstrap and, once a user may use the account (signed in, or a
// token held where the service requires no account), runs the account
// follow-up: an immediate sync request, the resumption of pending cloud
// jobs, the upload of the stored push token. Main thread.
class AppLaunch : public QObject
{
    Q_OBJECT
public:
    // Kept for the whole process: only the first launch task reports the open.
    struct ProcessState
    {
        bool didTrackAppOpen = false;
    };

    struct Services
    {
        ProcessState *process = nullptr; // required
        SessionStore *session = nullptr; // required
        // Reports a usage event (Analytics::track); none: nothing is reported.
        std::function<void(const QString &event)> track;
        // The account follow-up, in this order; an absent step is skipped.
        // `resumeCloudJobs` and `resendPushToken` are optional: no cloud job
        // runner and no push service exist yet, so nothing is resumed.
        std::function<void()> requestSync;
        std::function<void()> resumeCloudJobs;
        std::function<void()> resendPushToken;
        // Signing out closes the settings panel on its first page.
        std::function<void()> resetSettings;
        // Starts the update checks (launch and activation); none: no checks.
        std::function<void()> startUpdates;

        // The required members left empty.
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("process", process)
                .require("session", session)
                .require("track", track)
                .require("requestSync", requestSync)
                .require("resetSettings", resetSettings)
                .unset();
        }
    };

    explicit AppLaunch(Services services, QObject *parent = nullptr);
    ~AppLaunch() override;

    // The window's launch task; it runs once per window.
    QCoro::Task<void> launchTask();
    // The handler of a change of the session's signed-in state.
    void onSignedInChange(bool signedIn);
    bool hasRun() const { return m_started; }

private:
    void accountFollowUp();

    Services m_services;
    bool m_started = false;
};

} // namespace folivo
