#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QObject>

#include <functional>

namespace folivo {

class Clock;

// What a main window shows first: the launch cover while the account session
// starts or while the first windows' launch hold lasts, then the sign-in
// flow, the consent gate or the main content as the session says. The hold
// keeps the cover at least 0.85 s and at most about 1.55 s, ending early once
// the library's first covers are decoded.
class WelcomeGateModel : public QObject
{
    Q_OBJECT
public:
    enum class Content { launchCover, mainContent, consentGate, signIn };
    Q_ENUM(Content)

    // The session's observable facts the content follows.
    struct SessionFacts
    {
        bool bootstrapped = false;
        bool isSignedIn = false;
        bool hasToken = false;
        bool isAccountRequired = false;
        bool consentReady = false;
        bool operator==(const SessionFacts &) const = default;
    };

    // Whether a launch hold has ended in this process (never reset): only
    // gates made before that start held.
    struct LaunchState
    {
        bool holdFinished = false;
    };

    static constexpr int holdSleepMs = 800;
    static constexpr int holdCheckMs = 50;
    static constexpr int holdLimitMs = 1500;

    // `preload` warms the library's covers away from the GUI thread; the
    // hold ends early when it is done.
    WelcomeGateModel(Clock &clock, LaunchState &launch, std::function<QFuture<void>()> preload,
                     QObject *parent = nullptr);
    ~WelcomeGateModel() override;

    static Content contentFor(const SessionFacts &session, bool launchHeld);

    Content content() const { return contentFor(m_session, m_launchHeld); }
    bool isLaunchHeld() const { return m_launchHeld; }
    void setSession(const SessionFacts &session);
    // Starts the hold (when the gate comes on screen); it runs once.
    void start();

    // What the window's becoming active asks of a signed-in session: its
    // consent and answer-extension setting read again from the service, so
    // a change made on another device is followed (the session publishes
    // it, and the content follows the session).
    using ActivationRefresh = std::function<QCoro::Task<void>()>;
    void setActivationRefresh(ActivationRefresh refresh)
    {
        m_activationRefresh = std::move(refresh);
    }
    // The window became active. Its first activation is the launch, whose
    // bootstrap reads both; each later one refreshes while signed in, one
    // refresh at a time.
    void windowBecameActive();
    int activationRefreshes() const { return m_activationRefreshes; }

Q_SIGNALS:
    void contentChanged();

private:
    void endHold();
    QCoro::Task<void> runActivationRefresh();

    Clock &m_clock;
    LaunchState &m_launch;
    std::function<QFuture<void>()> m_preload;
    SessionFacts m_session;
    bool m_launchHeld;
    bool m_started = false;
    ActivationRefresh m_activationRefresh;
    bool m_activatedOnce = false;
    bool m_refreshing = false;
    int m_activationRefreshes = 0;
};

} // namespace folivo
