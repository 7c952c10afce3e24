/*
 * Waits for work that is already on its way by turning the event loop until a marker or a
 * condition is reached. The marker wait in events() is the base: windowSystem() first syncs with
 * the display server, then leaves the draining to it, while network() polls the replies of a
 * manager. Each wait answers false when its time-out ends it.
 */
#include "Drain.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

namespace folivo::Drain {

bool events(QObject *context, int rounds, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QAbstractEventDispatcher *here = QAbstractEventDispatcher::instance();
    // An event posted by a handler during round 1 lands behind marker 1, so only marker 2 is sure
    // to follow it. All rounds share one deadline.
    for (int round = 0; round < rounds; ++round) {
        // Shared, because after a time-out the marker may still run once this call has returned.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // Queued behind everything posted to context's thread before it.
        QMetaObject::invokeMethod(
            context,
            [ran, here] {
                ran->store(true);
                here->wakeUp(); // this thread may be waiting for events
            },
            Qt::QueuedConnection);
        // WaitForMoreEvents blocks without a limit of its own.
        QTimer limit; // ends the wait below at the deadline
        limit.setSingleShot(true);
        limit.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
        while (!ran->load()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            // processEvents() leaves deferred deletions pending, so they are delivered explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    return true;
}

bool network(QNetworkAccessManager *network, int timeoutMs)
{
    // The manager is the parent of every reply it creates.
    return QTest::qWaitFor(
        [network] {
            // A manager without replies passes at once.
            const auto replies = network->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
            return std::none_of(replies.begin(), replies.end(),
                                [](const QNetworkReply *r) { return r->isRunning(); });
        },
        timeoutMs);
}

bool windowSystem(int timeoutMs)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::sync();
    return events(QCoreApplication::instance(), 1, timeoutMs);
}

} // namespace folivo::Drain
