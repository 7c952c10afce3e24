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

// One axis: inside [start, end) of the window when it fits there, else from
// the window's start on, kept on the screen's [screenStart, screenEnd).
int place(int wanted, int length, int start, int end, int screenStart, int screenEnd)
{
    if (length <= end - start)
        return std::max(start, std::min(wanted, end - length));
    return std::max(screenStart, std::min(start, screenEnd - length));
}

} // namespace

QRect area(const QWidget *owner)
{
    const QWidget *window = owner ? owner->window() : nullptr;
    const QRect free = screenArea(owner);
    if (!window || !window->isVisible())
        return free;
    const QRect frame = window->frameGeometry();
    const QRect shared = free.isValid() ? frame.intersected(free) : frame;
    return shared.isEmpty() ? free : shared;
}

QPoint within(const QWidget *owner, QPoint wanted, QSize size)
{
    const QRect bounds = area(owner);
    if (!bounds.isValid())
        return wanted;
    const QRect free = screenArea(owner);
    const QRect screen = free.isValid() ? free : bounds;
    return QPoint(place(wanted.x(), size.width(), bounds.left(), bounds.right() + 1, screen.left(),
                        screen.right() + 1),
                  place(wanted.y(), size.height(), bounds.top(), bounds.bottom() + 1, screen.top(),
                        screen.bottom() + 1));
}

QPoint centredOver(const QWidget *owner, QSize size)
{
    const QRect bounds = area(owner);
    const QPoint centre = bounds.center();
    return within(owner, QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2),
                  size);
}

} // namespace folivo::PopupPlacement
