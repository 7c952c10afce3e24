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

// Which edge of its anchor a pop-up lines up with.
enum class Edge { leading, trailing };

// A pop-up that asks for `size` and can shrink to `minimum`, opened at
// `anchor` (both rectangles global): under the anchor, `gap` away, or over
// it where only there it fits whole, else on the side with more room, its
// height cut to that room (its content scrolls). Where neither side leaves
// it its minimum it covers the anchor. It lines up with the anchor's
// `edge` and is moved the least to lie within `bounds`; it never grows
// past them.
QRect nextTo(const QRect &bounds, const QRect &anchor, QSize size, QSize minimum, Edge edge,
             int gap);

// A pop-up or window of `size` (shrinking to no less than `minimum`)
// centred within `bounds`, cut to them where it is larger.
QRect centred(const QRect &bounds, QSize size, QSize minimum);

} // namespace PopupPlacement

} // namespace folivo
