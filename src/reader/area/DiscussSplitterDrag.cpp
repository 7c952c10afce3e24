/*
 * Measures each change from the width at the drag's start: from 360, 50 to the left gives 410, and
 * 200 to the right stops at 260.
 */
#include "reader/area/DiscussSplitterDrag.h"

#include <algorithm>
#include <cmath>

namespace folivo {

void DiscussSplitterDrag::change(double translationX)
{
    if (!isDragging) {
        isDragging = true;
        dragStartWidth = currentDiscussWidth;
    }
    currentDiscussWidth = std::clamp(dragStartWidth - translationX, minimumWidth, maximumWidth);
}

double DiscussSplitterDrag::end()
{
    isDragging = false;
    return std::round(currentDiscussWidth);
}

} // namespace folivo
