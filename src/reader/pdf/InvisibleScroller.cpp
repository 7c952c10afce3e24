/*
 * Fixes the bar at zero size and lets mouse events pass through it.
 */
#include "reader/pdf/InvisibleScroller.h"

namespace folivo {

InvisibleScroller::InvisibleScroller(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace folivo
