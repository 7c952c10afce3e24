#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace folivo {

class NotificationCenter;

// Whether the application is in the foreground right now, for periodic and
// visible work (sync polling, clean-ups, status refreshes) that should pause
// in the background. Every change is posted once as "folivo.foregroundDidChange"
// (no object, no user info) on the notification centre; observers then read
// isForeground() again.
//
// The application is in the foreground when it is active (it holds the focus
// window), and at least one of its windows is shown, not minimised and exposed.
// Linux cannot tell whether a window is covered by another application's
// window: X11 and Wayland compositors keep covered windows exposed. Exposure
// is the nearest fact the platform gives (false for unmapped windows and for
// windows the compositor stopped drawing), so "occluded" here means "not
// exposed".
class AppForeground : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isForeground READ isForeground NOTIFY foregroundChanged)
public:
    static const QString foregroundDidChange; // "folivo.foregroundDidChange"

    struct WindowFacts
    {
        bool visible = false;
        bool minimized = false;
        bool exposed = false;
    };
    struct Facts
    {
        bool active = false;
        bool hidden = false;
        QList<WindowFacts> windows;
    };
    using FactsSource = std::function<Facts()>;

    // Watches the running QGuiApplication: its state changes and its windows'
    // show, hide, exposure and minimise events.
    explicit AppForeground(NotificationCenter &center, QObject *parent = nullptr);
    // Takes the facts from `source`; refresh() is then the caller's to call.
    AppForeground(NotificationCenter &center, FactsSource source, QObject *parent = nullptr);

    bool isForeground() const { return m_isForeground; }

    // Recomputes now; stores and posts only a real change.
    void refresh();

    // The foreground rule: active, not hidden, and a window that is visible,
    // not minimised and exposed (checked in that order).
    static bool computeIsForeground(const Facts &facts);
    // The facts of the running application (nothing active without a
    // QGuiApplication).
    static Facts currentFacts();

Q_SIGNALS:
    void foregroundChanged(bool isForeground);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRefresh();

    NotificationCenter &m_center;
    FactsSource m_source;
    bool m_isForeground = false;
    bool m_refreshPending = false;
};

} // namespace folivo
