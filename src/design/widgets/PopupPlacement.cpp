/*
 * Computes global rectangles for pop-ups from plain geometry and moves no widget itself. area()
 * supplies the bounds, and within(), nextTo() and centred() fit a size into bounds through
 * clampedStart(). QRect's right() and bottom() name the last pixel inside, so the code adds 1
 * wherever it needs an exclusive end.
 */
#include "design/widgets/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace folivo::PopupPlacement {

namespace {

QRect screenArea(const QWidget *owner)
{
    const QWidget *window = owner ? owner->window() : nullptr;
    const QScreen *screen
        = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// One axis of a rectangle of `length` inside [start, end): at `wanted`,
// moved the least; from `start` on when it is longer.
int clampedStart(int wanted, int length, int start, int end)
{
    // The outer max lets the start win when the length is too great. In [0, 300) a length of 100
    // wanted at 250 moves to 200, while a length of 400 starts at 0.
    return std::max(start, std::min(wanted, end - length));
}

// One axis: inside [start, end) of the window when it fits there, else from
// the window's start on, kept on the screen's [screenStart, screenEnd).
int place(int wanted, int length, int start, int end, int screenStart, int screenEnd)
{
    if (length <= end - start)
        return clampedStart(wanted, length, start, end);
    // For a window at [800, 1000) on a screen ending at 1000, a length of 300 starts at 700.
    return clampedStart(start, length, screenStart, screenEnd);
}

} // namespace

QRect area(const QWidget *owner)
{
    const QWidget *window = owner ? owner->window() : nullptr;
    const QRect free = screenArea(owner);
    // A window that is not on screen gives no useful frame, so the whole free screen area serves
    // instead.
    if (!window || !window->isVisible())
        return free;
    const QRect frame = window->frameGeometry();
    const QRect shared = free.isValid() ? frame.intersected(free) : frame;
    // A window lying wholly outside the free area would leave nothing to place in.
    return shared.isEmpty() ? free : shared;
}

QPoint within(const QWidget *owner, QPoint wanted, QSize size)
{
    const QRect bounds = area(owner);
    // Without a screen or a visible window there is nothing to clamp to, and the point is returned
    // unchanged.
    if (!bounds.isValid())
        return wanted;
    const QRect free = screenArea(owner);
    const QRect screen = free.isValid() ? free : bounds;
    return QPoint(place(wanted.x(), size.width(), bounds.left(), bounds.right() + 1, screen.left(),
                        screen.right() + 1),
                  place(wanted.y(), size.height(), bounds.top(), bounds.bottom() + 1, screen.top(),
                        screen.bottom() + 1));
}

QRect nextTo(const QRect &bounds, const QRect &anchor, QSize size, QSize minimum, Edge edge,
             int gap)
{
    const int width = std::min(size.width(), bounds.width());
    // For trailing, the pop-up's right edge meets the anchor's; it uses the width already cut to
    // the bounds.
    const int wantedX = edge == Edge::leading ? anchor.left() : anchor.right() + 1 - width;
    const int x = clampedStart(wantedX, width, bounds.left(), bounds.right() + 1);

    const int whole = std::min(size.height(), bounds.height());
    // Capped at `whole`, so a minimum larger than the size or the bounds cannot demand more than
    // is available.
    const int least = std::min(std::max(minimum.height(), 0), whole);
    // With bounds 0 to 600, an anchor from 400 to 430 and a gap of 6, there is 164 below and 394
    // above. A height of 200 goes above at y 194; a height of 500 is cut to 394 at y 0. If its
    // minimum is 450, it keeps 500 and starts at y 100, over the anchor.
    const int below = bounds.bottom() + 1 - (anchor.bottom() + 1 + gap);
    const int above = anchor.top() - gap - bounds.top();
    int height = whole;
    int y = 0;
    if (whole <= below) {
        y = anchor.bottom() + 1 + gap;
    } else if (whole <= above) {
        y = anchor.top() - gap - whole;
    } else if (std::max(below, above) >= least && std::max(below, above) > 0) {
        // Neither side holds it whole: the roomier one, cut to its room.
        height = std::max(below, above);
        y = below >= above ? anchor.bottom() + 1 + gap : bounds.top();
    } else {
        y = clampedStart(anchor.bottom() + 1 + gap, whole, bounds.top(), bounds.bottom() + 1);
    }
    return QRect(x, y, width, height);
}

QRect centred(const QRect &bounds, QSize size, QSize minimum)
{
    // The minimum wins over the bounds but never exceeds the size asked for. A size of 500 x 400
    // with minimum 350 x 200 in bounds of 300 x 300 becomes 350 x 300 and starts at the left edge
    // of the bounds.
    const QSize shown = size.boundedTo(bounds.size()).expandedTo(minimum.boundedTo(size));
    const QPoint centre = bounds.center();
    return QRect(QPoint(clampedStart(centre.x() - shown.width() / 2, shown.width(), bounds.left(),
                                     bounds.right() + 1),
                        clampedStart(centre.y() - shown.height() / 2, shown.height(), bounds.top(),
                                     bounds.bottom() + 1)),
                 shown);
}

} // namespace folivo::PopupPlacement
