#pragma once

#include <Qt>

namespace folivo {

enum class ReaderPageKey { none, next, previous };

// The keys that turn a reflowable book's page: Page Up/Down, the arrows,
// Space and Shift-Space, never with Control, Alt or Meta. The one table for
// the reader's input filter and the reader screen's key decisions. Left and
// Right point at the page they turn to: in a right-to-left book (Arabic,
// vertical Japanese) the next page lies to the left, so Left turns forward.
inline ReaderPageKey readerPageKey(int key, Qt::KeyboardModifiers modifiers,
                                   bool rightToLeft = false)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return ReaderPageKey::none;
    switch (key) {
    case Qt::Key_Left:
        return rightToLeft ? ReaderPageKey::next : ReaderPageKey::previous;
    case Qt::Key_Right:
        return rightToLeft ? ReaderPageKey::previous : ReaderPageKey::next;
    case Qt::Key_PageUp:
    case Qt::Key_Up:
        return ReaderPageKey::previous;
    case Qt::Key_PageDown:
    case Qt::Key_Down:
        return ReaderPageKey::next;
    case Qt::Key_Space:
        return (modifiers & Qt::ShiftModifier) ? ReaderPageKey::previous : ReaderPageKey::next;
    default:
        return ReaderPageKey::none;
    }
}

} // namespace folivo
