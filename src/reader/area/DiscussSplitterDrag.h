#pragma once

namespace folivo {

// The arithmetic of the discussion splitter: a drag resizes the column live
// (the column lies to the right of the strip, so dragging left widens it),
// clamped to 260...800, and commits the width rounded to a whole point when
// it ends. Only the first change of a drag records the start width.
struct DiscussSplitterDrag
{
    static constexpr double minimumWidth = 260;
    static constexpr double maximumWidth = 800;
    static constexpr double defaultWidth = 360;

    bool isDragging = false;
    double dragStartWidth = 0;
    double currentDiscussWidth = defaultWidth;

    // A change of the drag, `translationX` from where it began.
    void change(double translationX);
    // The end of a drag: the width to commit (halves away from zero).
    double end();
};

} // namespace folivo
