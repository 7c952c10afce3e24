/*
 * Derives a window's first content from the session facts and a time-limited launch hold. start()
 * runs the hold as a coroutine, and endHold() lifts it and records that in the LaunchState, so
 * gates made later begin without one. setSession() and endHold() compare the content before and
 * after, and signal only a real change. The clock and launch state are held by reference and must
 * outlive the gate.
 */
#include "app/WelcomeGateModel.h"

#include "platform/Clock.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QPointer>

namespace folivo {

namespace {

QCoro::Task<void> runLaunchHold(QPointer<WelcomeGateModel> gate, Clock &clock,
                                WelcomeGateModel::LaunchState &launch,
                                std::function<QFuture<void>()> preload,
                                std::function<void()> endHold)
{
    const QDateTime start = clock.now();
    // Started before the sleep, so the covers load during the minimum hold.
    QFuture<void> covers = preload ? preload() : QFuture<void>();
    co_await clock.sleepFor(std::chrono::milliseconds(WelcomeGateModel::holdSleepMs));
    // A gate that went has ended the hold itself; its clock and launch
    // state may have gone with the root.
    if (!gate)
        co_return;
    // The preload's end is heard through the event loop, so it can end the
    // hold at the earliest at the check after the first one.
    auto done = std::make_shared<bool>(false);
    auto *watcher = new QFutureWatcher<void>();
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, [watcher, done] {
        *done = true;
        watcher->deleteLater();
    });
    // Set after the connect, so an end already reached is still heard. No preload counts as one
    // already done.
    watcher->setFuture(preload ? covers : QtFuture::makeReadyFuture());
    // With exact sleeps the checks fall at 850, 900 and so on, and the hold ends at 1500 ms even
    // if the preload still runs.
    while (!*done && start.msecsTo(clock.now()) < WelcomeGateModel::holdLimitMs) {
        co_await clock.sleepFor(std::chrono::milliseconds(WelcomeGateModel::holdCheckMs));
        if (!gate)
            co_return;
    }
    launch.holdFinished = true;
    endHold();
}

} // namespace

WelcomeGateModel::WelcomeGateModel(Clock &clock, LaunchState &launch,
                                   std::function<QFuture<void>()> preload, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_launch(launch)
    , m_preload(std::move(preload))
    , m_launchHeld(!launch.holdFinished)
{
}

WelcomeGateModel::~WelcomeGateModel()
{
    // The hold ends for the process when its window goes before it ended.
    if (m_started && m_launchHeld)
        m_launch.holdFinished = true;
}

WelcomeGateModel::Content WelcomeGateModel::contentFor(const SessionFacts &s, bool launchHeld)
{
    // The cover goes before all else. After it, a signed-in session without consent gets the
    // consent gate, and one with just a token gets the main content unless an account is required.
    if (!s.bootstrapped || launchHeld)
        return Content::launchCover;
    if (s.isSignedIn)
        return s.consentReady ? Content::mainContent : Content::consentGate;
    if (s.hasToken && !s.isAccountRequired)
        return Content::mainContent;
    return Content::signIn;
}

void WelcomeGateModel::setSession(const SessionFacts &session)
{
    if (session == m_session)
        return;
    const Content before = content();
    m_session = session;
    if (content() != before)
        Q_EMIT contentChanged();
}

void WelcomeGateModel::start()
{
    if (m_started || !m_launchHeld)
        return;
    m_started = true;
    QPointer<WelcomeGateModel> self(this);
    std::function<void()> end = [self] {
        if (self)
            self->endHold();
    };
    runLaunchHold(self, m_clock, m_launch, m_preload, std::move(end));
}

void WelcomeGateModel::endHold()
{
    m_launch.holdFinished = true;
    if (!m_launchHeld)
        return;
    const Content before = content();
    m_launchHeld = false;
    if (content() != before)
        Q_EMIT contentChanged();
}

void WelcomeGateModel::windowBecameActive()
{
    // The first activation is only noted, whether signed in or not.
    if (!m_activatedOnce) {
        m_activatedOnce = true;
        return;
    }
    if (!m_session.isSignedIn || !m_activationRefresh || m_refreshing)
        return;
    m_refreshing = true;
    ++m_activationRefreshes;
    (void)runActivationRefresh();
}

QCoro::Task<void> WelcomeGateModel::runActivationRefresh()
{
    QPointer<WelcomeGateModel> self(this);
    co_await m_activationRefresh();
    // The gate may have gone during the wait, so the flag is cleared only if it still exists.
    if (self)
        m_refreshing = false;
}

} // namespace folivo
