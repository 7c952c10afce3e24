/*
 * Recomputes a pop-up's geometry from its size hints, its anchor and the area of its owner's
 * window. An event filter on the pop-up and on that window drives this: showing places at once,
 * while later changes go through schedule(), which merges them into one queued place(). Two flags,
 * m_scheduled and m_placing, keep these paths from piling up or triggering each other.
 */
#include "design/widgets/PopupKeeper.h"

#include <QEvent>
#include <QWidget>

namespace folivo {

namespace {

// What a window manager adds around `popup` (its title bar, its frame).
QMargins decorationOf(const QWidget *popup)
{
    // A frame starting at y 100 around a client area starting at y 130 gives a top margin of 30.
    const QRect frame = popup->frameGeometry();
    const QRect inner = popup->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

} // namespace

PopupKeeper *PopupKeeper::of(QWidget *popup, QWidget *owner)
{
    // Direct children only, so that the keeper of another pop-up nested inside is not taken for
    // this one.
    if (auto *kept = popup->findChild<PopupKeeper *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (kept->m_owner != owner) {
            // The old filter goes before the new one is added: if both owners share a window, the
            // reverse order would leave it unwatched.
            if (kept->m_owner)
                kept->m_owner->window()->removeEventFilter(kept);
            kept->m_owner = owner;
            if (owner)
                owner->window()->installEventFilter(kept);
        }
        return kept;
    }
    return new PopupKeeper(popup, owner);
}

PopupKeeper::PopupKeeper(QWidget *popup, QWidget *owner)
    : QObject(popup)
    , m_popup(popup)
    , m_owner(owner)
{
    popup->installEventFilter(this);
    if (owner)
        owner->window()->installEventFilter(this);
}

void PopupKeeper::setAnchor(QWidget *anchor, PopupPlacement::Edge edge, int gap)
{
    m_anchor = anchor;
    m_edge = edge;
    m_gap = gap;
}

QRect PopupKeeper::target() const
{
    QWidget *owner = m_owner ? m_owner.data() : m_popup->parentWidget();
    const QRect bounds = PopupPlacement::area(owner);
    // What a window manager adds around a window of its own must fit too.
    const QMargins decoration
        = m_popup->isWindow() && m_popup->isVisible() ? decorationOf(m_popup) : QMargins();
    // The maximum is applied last and so wins over the minimum. The decoration is then added
    // because the result is a frame: 300 x 200 under a title bar of 30 asks for 300 x 230.
    const QSize wanted
        = (m_popup->sizeHint().expandedTo(m_popup->minimumSize()).boundedTo(m_popup->maximumSize()))
              .grownBy(decoration);
    const QSize least
        = m_popup->minimumSize().expandedTo(m_popup->minimumSizeHint()).grownBy(decoration);
    if (!m_anchor)
        return PopupPlacement::centred(bounds, wanted, least);
    const QRect anchor(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    return PopupPlacement::nextTo(bounds, anchor, wanted, least, m_edge, m_gap);
}

void PopupKeeper::place()
{
    // Cleared before the early return, or a skipped call would block later scheduling.
    m_scheduled = false;
    if (m_placing || (m_firstShowOnly && m_placedOnce))
        return;
    // setGeometry() delivers its resize event straight back to the filter; this flag makes
    // schedule() ignore it.
    m_placing = true;
    const QRect client = target().marginsRemoved(decorationOf(m_popup));
    // A layout request that arrives later leads back here, finds the geometry unchanged and so
    // settles.
    if (m_popup->geometry() != client)
        m_popup->setGeometry(client);
    m_placing = false;
    m_placedOnce = true;
}

void PopupKeeper::schedule()
{
    if (m_scheduled || m_placing || m_firstShowOnly || !m_popup->isVisible())
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &PopupKeeper::place, Qt::QueuedConnection);
}

bool PopupKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popup) {
        switch (event->type()) {
        case QEvent::Show:
            place();
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            schedule();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        // Its window changed: a sheet stays over it.
        schedule();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace folivo
