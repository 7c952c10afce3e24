#pragma once

#include <optional>

namespace folivo {

// The Digest badge of a book: whether the service has processed the whole
// book. The state is decided from cheap facts gathered on every redraw;
// the views paint it.
namespace TongduGridBadge {

enum class Style { coverChip, row };
enum class BadgeState { ready, pending, processing, failed, hidden };

struct Facts
{
    bool inFlight = false; // processing, or a progress record for the book
    std::optional<bool> accountReady; // the account's digest mark, when known
    bool readable = false; // the book's files are on this device
    bool vectorsReady = false; // a current local vector index
    bool ocrComplete = false; // a scanned book's recognised pages are complete
    bool eligible = false; // automatic processing would take the book
    bool failed = false; // the coordinator holds a failure for the book
};

// The account decides for a book not on this device; otherwise the local
// facts, merged with the account's answer.
BadgeState badgeState(const Facts &facts);

// A book being processed breathes: its sparkles' opacity goes from 0.4 to
// 1.0 and back every 2.4 s, redrawn at most 15 times a second.
inline constexpr int breathingIntervalMs = 67;
double breathingOpacity(double seconds);

} // namespace TongduGridBadge

} // namespace folivo
