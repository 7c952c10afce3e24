#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace folivo {

// Where pop-ups, menus and small windows go: over the window they belong
// to and on that window's screen, wherever their anchor asked for them.
namespace PopupPlacement {

// The global rectangle a pop-up of `owner` may take: the owner's window on
// its screen (the screen's free area where the window runs past it).
QRect area(const QWidget *owner);

// `wanted` (a global top-left point) moved the least so that a pop-up of
// `size` lies within area(owner); along a side where it is larger than the
// window it starts at the window's edge and stays on the screen.
QPoint within(const QWidget *owner, QPoint wanted, QSize size);

// The top-left point that centres a window of `size` over the owner's
// window, within area(owner).
QPoint centredOver(const QWidget *owner, QSize size);

} // namespace PopupPlacement

} // namespace folivo
