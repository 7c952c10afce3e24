/*
 * Decides a book's digest badge from a set of facts and computes the breathing opacity, without
 * keeping any state.
 */
#include "cloud/processing/TongduGridBadge.h"

#include <cmath>
#include <numbers>

namespace folivo {

TongduGridBadge::BadgeState TongduGridBadge::badgeState(const Facts &facts)
{
    if (facts.accountReady && !facts.readable)
        return *facts.accountReady ? BadgeState::ready : BadgeState::pending;
    // The order ranks the facts: a current index hides a run, and a run hides an old failure.
    BadgeState local = BadgeState::hidden;
    if (facts.vectorsReady)
        local = BadgeState::ready;
    else if (facts.inFlight)
        local = BadgeState::processing;
    else if (facts.failed)
        local = BadgeState::failed;
    else if (facts.ocrComplete || facts.eligible)
        local = BadgeState::pending;
    if (!facts.accountReady)
        return local;
    // The account's yes lifts pending or hidden to ready, but a local run or failure still shows.
    if (*facts.accountReady)
        return local == BadgeState::pending || local == BadgeState::hidden ? BadgeState::ready
                                                                           : local;
    // Its no only turns hidden into pending.
    return local == BadgeState::hidden ? BadgeState::pending : local;
}

double TongduGridBadge::breathingOpacity(double seconds)
{
    // The sine is mapped from -1...1 to 0...1: at 0.6 s it peaks, giving 1.0, and at 1.8 s it
    // gives 0.4.
    return 0.4 + 0.6 * (std::sin(seconds * std::numbers::pi / 1.2) + 1.0) / 2.0;
}

} // namespace folivo
