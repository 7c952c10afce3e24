/*
 * Reduces the application's state and its windows' states to one boolean and announces only its
 * changes. Application signals and filtered window events both end in scheduleRefresh(), which
 * queues a single refresh(); that takes a fresh snapshot from the facts source, applies the rule
 * and compares the result with the stored value. With an injected source nothing is connected, so
 * the value moves only when refresh() is called.
 */
#include "platform/AppForeground.h"

#include "platform/NotificationCenter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace folivo {

const QString AppForeground::foregroundDidChange = QStringLiteral("folivo.foregroundDidChange");

AppForeground::AppForeground(NotificationCenter &center, FactsSource source, QObject *parent)
    : QObject(parent)
    , m_center(center)
    , m_source(std::move(source))
{
    // The first value is not a change: nothing is posted for it.
    m_isForeground = computeIsForeground(m_source());
}

AppForeground::AppForeground(NotificationCenter &center, QObject *parent)
    : AppForeground(center, &AppForeground::currentFacts, parent)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Without a GUI application there is nothing to watch; later values then come only from
    // explicit refresh() calls.
    if (!app)
        return;
    connect(app, &QGuiApplication::applicationStateChanged, this, &AppForeground::scheduleRefresh);
    connect(app, &QGuiApplication::focusWindowChanged, this, &AppForeground::scheduleRefresh);
    // Window show/hide/exposure/minimise arrive as events on the windows; one
    // application-wide filter sees them for every window, present and future.
    app->installEventFilter(this);
}

bool AppForeground::computeIsForeground(const Facts &facts)
{
    if (!facts.active)
        return false;
    // currentFacts() derives both flags from one state, so they are never set together there; this
    // check matters for injected facts.
    if (facts.hidden)
        return false;
    // One window has to meet all three conditions: a visible but minimised window beside an
    // unexposed one gives false, and so does an empty list.
    for (const WindowFacts &window : facts.windows) {
        if (window.visible && !window.minimized && window.exposed)
            return true;
    }
    return false;
}

AppForeground::Facts AppForeground::currentFacts()
{
    Facts facts;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return facts;
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    facts.active = state == Qt::ApplicationActive;
    facts.hidden = state == Qt::ApplicationHidden;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        WindowFacts w;
        w.visible = window->isVisible();
        w.minimized = window->windowStates().testFlag(Qt::WindowMinimized)
            || window->visibility() == QWindow::Minimized;
        w.exposed = window->isExposed();
        facts.windows.append(w);
    }
    return facts;
}

void AppForeground::refresh()
{
    const bool now = computeIsForeground(m_source());
    if (now == m_isForeground)
        return;
    // Stored before anything is announced, so listeners that read isForeground() see the new
    // value.
    m_isForeground = now;
    Q_EMIT foregroundChanged(now);
    m_center.post(foregroundDidChange);
}

bool AppForeground::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is installed on the application and sees events for every kind of object; only
    // those of windows matter here.
    if (watched->isWindowType()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Expose:
        case QEvent::WindowStateChange:
        case QEvent::PlatformSurface:
            scheduleRefresh();
            break;
        default:
            break;
        }
    }
    // The base class returns false, so events are observed and still reach their targets.
    return QObject::eventFilter(watched, event);
}

void AppForeground::scheduleRefresh()
{
    // The window's own state settles while its event is handled: recompute on
    // the next turn of the event loop, once for a burst of events.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refresh(), so that an event caused by a listener during it can queue
            // another pass.
            m_refreshPending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

} // namespace folivo
