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
    const CancellationToken rootGone = launch.rootGone;
    const QDateTime start = clock.now();
    QFuture<void> covers = preload ? preload() : QFuture<void>();
    if (!co_await clock.sleepFor(std::chrono::milliseconds(WelcomeGateModel::holdSleepMs),
                                 rootGone))
        co_return;
    // The preload's end is heard through the event loop, so it can end the
    // hold at the earliest at the check after the first one.
    auto done = std::make_shared<bool>(false);
    auto *watcher = new QFutureWatcher<void>();
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, [watcher, done] {
        *done = true;
        watcher->deleteLater();
    });
    watcher->setFuture(preload ? covers : QtFuture::makeReadyFuture());
    while (!*done && start.msecsTo(clock.now()) < WelcomeGateModel::holdLimitMs) {
        if (!co_await clock.sleepFor(std::chrono::milliseconds(WelcomeGateModel::holdCheckMs),
                                     rootGone))
            co_return;
    }
    // The hold ends for the process even when its window has gone meanwhile.
    launch.holdFinished = true;
    if (gate)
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

WelcomeGateModel::~WelcomeGateModel() = default;

WelcomeGateModel::Content WelcomeGateModel::contentFor(const SessionFacts &s, bool launchHeld)
{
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

} // namespace folivo
