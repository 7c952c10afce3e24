#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;

namespace folivo {

// An invisible widget that, placed inside a scroll area's content, makes
// that scroll area use overlay scroll bars that hide themselves (Qt's
// transient scroll bars), and keeps it so when the desktop's style changes.
// Applications are always scheduled on the event loop, one per event.
class OverlayScrollerEnforcer : public QWidget
{
    Q_OBJECT
public:
    explicit OverlayScrollerEnforcer(QWidget *parent = nullptr);

    // The scroll area the enforcer lies in, if any.
    QAbstractScrollArea *enclosingScrollArea() const;
    // How many times the style was applied, and whether the observer of
    // style changes is registered (tests).
    int applicationCount() const { return m_applications; }
    bool isObserving() const { return m_observing; }

    // Whether a scroll area shows overlay scroll bars.
    static bool hasOverlayScrollers(const QAbstractScrollArea *area);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleApplication();
    void apply();

    bool m_observing = false;
    int m_applications = 0;
};

} // namespace folivo
