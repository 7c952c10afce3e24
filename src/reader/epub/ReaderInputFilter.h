#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QWheelEvent;
class QWidget;

namespace folivo {

class Clock;
class NotificationCenter;

// Keys and the wheel for the open reflowable reader, taken at the level of
// the application: the web view's own focus widget would otherwise take them
// and scroll the document. Page keys (Page Up/Down, the arrows, Space and
// Shift-Space) pressed anywhere in the reader's window, outside text fields
// and without Control, Alt or Meta, post the reader's page notifications.
// In paged mode a wheel turn over the book turns a page (deltas under 12
// ignored, one turn per 400 ms) instead of scrolling; in scroll mode the
// wheel scrolls as usual. Active between install() and remove().
class ReaderInputFilter : public QObject
{
    Q_OBJECT
public:
    static constexpr int wheelThreshold = 12;
    static constexpr int wheelLockMs = 400;

    // `reader`: the reader's widget (its window decides which keys count);
    // `book`: the widget over which the wheel turns pages; `isPaged` tells
    // the mode; `turnPage` turns a page of this reader.
    ReaderInputFilter(QWidget *reader, QWidget *book, NotificationCenter &notifications,
                      Clock &clock, std::function<bool()> isPaged,
                      std::function<void(bool forward)> turnPage, QObject *parent = nullptr);
    ~ReaderInputFilter() override;

    void install();
    void remove();

    // A right-to-left book's next page lies to the left: Left and a turn of
    // the wheel to the left go forward, Right and a turn to the right back.
    void setRightToLeft(bool rightToLeft) { m_rightToLeft = rightToLeft; }

    // The page direction of a wheel turn (true: forward), or nothing when it
    // is too small to turn one.
    static std::optional<bool> wheelDirection(QPoint angleDelta, QPoint pixelDelta,
                                              bool rightToLeft = false);

Q_SIGNALS:
    // A key or a wheel turn that turned a page (true: forward).
    void turned(bool forward);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QObject *watched, QKeyEvent *event);
    bool handleWheel(QObject *watched, QWheelEvent *event);

    QPointer<QWidget> m_reader;
    QPointer<QWidget> m_book;
    NotificationCenter &m_notifications;
    Clock &m_clock;
    std::function<bool()> m_isPaged;
    std::function<void(bool)> m_turnPage;
    bool m_installed = false;
    bool m_rightToLeft = false;
    QDateTime m_lastWheelTurn;
};

} // namespace folivo
