/*
 * Maps a phase and the animation's progress to two horizontal offsets. begin() picks the phase and
 * stores the width both offsets use, and finish() settles it; the caller supplies the progress and
 * must call finish() for the slide to end.
 */
#include "reader/area/DiscussColumnSlide.h"

#include <algorithm>

namespace folivo {

void DiscussColumnSlide::reset(bool open)
{
    m_phase = open ? Phase::open : Phase::closed;
    m_reserves = open;
}

void DiscussColumnSlide::begin(bool open, double width)
{
    m_width = width;
    if (open) {
        if (m_phase == Phase::open)
            return;
        m_phase = Phase::opening;
        m_reserves = false;
        return;
    }
    if (m_phase == Phase::closed)
        return;
    // The reader takes the full width where it stands; it slides back below.
    m_reserves = false;
    m_phase = Phase::closing;
}

void DiscussColumnSlide::finish()
{
    if (m_phase == Phase::opening) {
        m_phase = Phase::open;
        // The shift drops from minus half the width to 0 here, in the same step as the reader
        // gives up the room.
        m_reserves = true;
    } else if (m_phase == Phase::closing) {
        m_phase = Phase::closed;
    }
}

double DiscussColumnSlide::columnOffset(double progress) const
{
    const double p = std::clamp(progress, 0.0, 1.0);
    // A column 360 wide travels 362; opening, at progress 0.25, it is still 271.5 away.
    const double away = m_width + edgeGap;
    switch (m_phase) {
    case Phase::opening:
        return away * (1 - p);
    case Phase::closing:
        return away * p;
    case Phase::open:
        return 0;
    case Phase::closed:
        return away;
    }
    return 0;
}

double DiscussColumnSlide::readerShift(double progress) const
{
    const double p = std::clamp(progress, 0.0, 1.0);
    const double half = m_width / 2;
    switch (m_phase) {
    case Phase::opening:
        return -half * p;
    case Phase::closing:
        return -half * (1 - p);
    default:
        return 0;
    }
}

} // namespace folivo
