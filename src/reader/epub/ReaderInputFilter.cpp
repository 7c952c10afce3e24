/*
 * Turns key presses and wheel turns, seen at the application before any widget gets them, into
 * page turns. Both paths work out a direction with right-to-left already applied; keys then post a
 * notification, the wheel calls the turn callback, and both emit turned(). Returning true swallows
 * the event, while false lets it travel on to the watched widget.
 */
#include "reader/epub/ReaderInputFilter.h"

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/ReaderPageKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

namespace folivo {

namespace {

bool isTextInput(const QWidget *w)
{
    if (!w)
        return false;
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    // A read-only text edit takes no typing, so page keys still turn pages while it has the focus.
    if (const auto *te = qobject_cast<const QTextEdit *>(w))
        return !te->isReadOnly();
    if (const auto *pe = qobject_cast<const QPlainTextEdit *>(w))
        return !pe->isReadOnly();
    return false;
}

bool isWithin(const QObject *object, const QWidget *ancestor)
{
    const auto *w = qobject_cast<const QWidget *>(object);
    // isAncestorOf() is false for the widget itself, hence the separate comparison.
    return w && ancestor && (w == ancestor || ancestor->isAncestorOf(w));
}

} // namespace

ReaderInputFilter::ReaderInputFilter(QWidget *reader, QWidget *book,
                                     NotificationCenter &notifications, Clock &clock,
                                     std::function<bool()> isPaged,
                                     std::function<void(bool)> turnPage, QObject *parent)
    : QObject(parent)
    , m_reader(reader)
    , m_book(book)
    , m_notifications(notifications)
    , m_clock(clock)
    , m_isPaged(std::move(isPaged))
    , m_turnPage(std::move(turnPage))
{
}

ReaderInputFilter::~ReaderInputFilter() { remove(); }

void ReaderInputFilter::install()
{
    if (m_installed || !qApp)
        return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void ReaderInputFilter::remove()
{
    if (!m_installed)
        return;
    // qApp is null once the application object is gone, which a late destructor can meet.
    if (qApp)
        qApp->removeEventFilter(this);
    m_installed = false;
}

std::optional<bool> ReaderInputFilter::wheelDirection(QPoint angleDelta, QPoint pixelDelta,
                                                      bool rightToLeft)
{
    // The page's terms: positive means down or right (the next page). A
    // wheel notch of 120 eighths of a degree scrolls 100 pixels.
    double dx = -double(pixelDelta.x());
    double dy = -double(pixelDelta.y());
    // Without pixel data the angle decides: a notch of -120 gives dy = 100, a forward turn, while
    // -14 gives 11.67 and falls under the threshold.
    if (pixelDelta.isNull()) {
        dx = -angleDelta.x() * 100.0 / 120.0;
        dy = -angleDelta.y() * 100.0 / 120.0;
    }
    if (rightToLeft)
        dx = -dx;
    // The larger axis wins and a tie goes to the vertical one, so a slanted swipe still has one
    // direction.
    const double delta = std::abs(dx) > std::abs(dy) ? dx : dy;
    if (std::abs(delta) < wheelThreshold)
        return std::nullopt;
    return delta > 0;
}

bool ReaderInputFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return handleKey(watched, static_cast<QKeyEvent *>(event));
    case QEvent::Wheel:
        return handleWheel(watched, static_cast<QWheelEvent *>(event));
    default:
        return false;
    }
}

bool ReaderInputFilter::handleKey(QObject *watched, QKeyEvent *event)
{
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target || !m_reader || !m_reader->isVisible())
        return false;
    // Keys of another window, or of a window under a dialog, are not ours.
    if (target->window() != m_reader->window() || QApplication::activeModalWidget()
        || QApplication::activePopupWidget())
        return false;
    // The focus widget is asked, not the watched object: a key that a text field leaves unaccepted
    // climbs to its parents and passes this filter again with a parent as the target.
    if (isTextInput(QApplication::focusWidget()))
        return false;
    const ReaderPageKey key = readerPageKey(event->key(), event->modifiers(), m_rightToLeft);
    if (key == ReaderPageKey::none)
        return false;
    m_notifications.post(key == ReaderPageKey::next ? EpubReaderNotifications::nextPage
                                                    : EpubReaderNotifications::prevPage);
    Q_EMIT turned(key == ReaderPageKey::next);
    return true;
}

bool ReaderInputFilter::handleWheel(QObject *watched, QWheelEvent *event)
{
    if (!isWithin(watched, m_book) || !m_isPaged || !m_isPaged())
        return false;
    // Paged mode: the document never scrolls under the wheel.
    const auto forward = wheelDirection(event->angleDelta(), event->pixelDelta(), m_rightToLeft);
    // Too small to turn a page, but still swallowed, or the document would creep under the wheel.
    if (!forward)
        return true;
    const QDateTime now = m_clock.now();
    // The lock counts from the last turn that was carried out, so swallowed events do not extend
    // it: events at 0, 300 and 450 ms turn pages at 0 and 450.
    if (m_lastWheelTurn.isValid() && m_lastWheelTurn.msecsTo(now) < wheelLockMs)
        return true;
    m_lastWheelTurn = now;
    if (m_turnPage)
        m_turnPage(*forward);
    Q_EMIT turned(*forward);
    return true;
}

} // namespace folivo
