#pragma once

#include "platform/CancellationToken.h"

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
    // gates made before that start held. It belongs to the root, as does the
    // clock a hold sleeps on: when it goes, a hold still sleeping stops
    // without touching either.
    struct LaunchState
    {
        LaunchState() = default;
        LaunchState(const LaunchState &) = delete;
        LaunchState &operator=(const LaunchState &) = delete;
        ~LaunchState() { rootGone.cancel(); }
        bool holdFinished = false;
        CancellationToken rootGone;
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

Q_SIGNALS:
    void contentChanged();

private:
    void endHold();

    Clock &m_clock;
    LaunchState &m_launch;
    std::function<QFuture<void>()> m_preload;
    SessionFacts m_session;
    bool m_launchHeld;
    bool m_started = false;
};

} // namespace folivo
