/*
 * Turns left-button mouse events into signals, leaving the width arithmetic to m_drag. A press
 * only records where it happened; the first move of a whole point starts the drag, and the release
 * ends it, so a plain click emits nothing.
 */
#include "reader/area/DiscussSplitterStrip.h"

#include <QMouseEvent>

#include <cmath>

namespace folivo {

DiscussSplitterStrip::DiscussSplitterStrip(QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(tr("Resize the discussion"));
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void DiscussSplitterStrip::setCurrentWidth(double width)
{
    // A width set from outside during a drag is dropped, so it can't fight the pointer.
    if (!m_drag.isDragging)
        m_drag.currentDiscussWidth = width;
}

QSize DiscussSplitterStrip::sizeHint() const { return QSize(stripWidth, 100); }

void DiscussSplitterStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    // Global coordinates, because the strip itself may move as the column resizes.
    m_pressX = event->globalPosition().x();
}

void DiscussSplitterStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const double translation = event->globalPosition().x() - m_pressX;
    // A drag begins once the pointer has moved a whole point.
    if (!m_drag.isDragging && std::abs(translation) < 1)
        return;
    m_drag.change(translation);
    Q_EMIT widthChanged(m_drag.currentDiscussWidth);
}

void DiscussSplitterStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (m_drag.isDragging)
        Q_EMIT committed(m_drag.end());
}

void DiscussSplitterStrip::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Without the base handler, which would call mousePressEvent(), the second press can't start a
    // drag.
    if (event->button() == Qt::LeftButton)
        Q_EMIT resetToDefault();
}

} // namespace folivo
