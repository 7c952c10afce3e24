#pragma once

#include "design/widgets/PopupPlacement.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace folivo {

// Keeps a pop-up (a popup widget, a sheet, a small window) inside the window
// it belongs to: placed when it shows, and again whenever it changes size
// (a page added, its content loaded) or its window is resized, at its anchor
// or centred over the window (PopupPlacement), its height cut to the room
// there. A pop-up that can be cut holds its content in a PopupScrollArea (or
// another that scrolls), so everything in it stays reachable.
class PopupKeeper : public QObject
{
    Q_OBJECT
public:
    // The keeper of `popup` over `owner`'s window, made on first use; it
    // goes with the pop-up.
    static PopupKeeper *of(QWidget *popup, QWidget *owner);

    // Opens at `anchor` (a widget of the owner's window) rather than centred.
    void setAnchor(QWidget *anchor, PopupPlacement::Edge edge = PopupPlacement::Edge::leading,
                   int gap = 6);
    // A window of its own is placed when it first shows; later the person's
    // place for it stays.
    void setFirstShowOnly(bool once) { m_firstShowOnly = once; }

    // Where the pop-up goes now, as a frame (a window manager's title bar
    // included), and puts it there.
    QRect target() const;
    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PopupKeeper(QWidget *popup, QWidget *owner);
    void schedule();

    QWidget *m_popup;
    QPointer<QWidget> m_owner;
    QPointer<QWidget> m_anchor;
    PopupPlacement::Edge m_edge = PopupPlacement::Edge::leading;
    int m_gap = 6;
    bool m_firstShowOnly = false;
    bool m_placedOnce = false;
    bool m_scheduled = false;
    bool m_placing = false;
};

} // namespace folivo
