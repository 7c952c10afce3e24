#pragma once

namespace folivo {

// Where the discussion column and the reader stand while the column slides
// in or out. Opening, the column slides in from beyond the screen's edge
// while the reader, still at full width, moves left by half the column; only
// once it is in does the reader give up the column's room (one re-layout).
// Closing, the reader takes the full width at once but stays where it was
// (moved left by half the column) and slides back as the column leaves.
class DiscussColumnSlide
{
public:
    enum class Phase { closed, opening, open, closing };

    // How far beyond the edge a closed column lies.
    static constexpr double edgeGap = 2;
    static constexpr int durationMs = 300;

    // The column's state without a transition (the stored preference when
    // the screen is made).
    void reset(bool open);
    // A transition starts toward `open` for a column `width` wide.
    void begin(bool open, double width);
    // The running transition's animation completed.
    void finish();

    Phase phase() const { return m_phase; }
    bool isSliding() const { return m_phase == Phase::opening || m_phase == Phase::closing; }
    // Whether the reader keeps the column's room by its own width.
    bool readerReservesPanel() const { return m_reserves; }
    // At `progress` (0 to 1) of the running transition, or at rest: how far
    // right of its place the column is drawn, and how far right the reader is
    // moved (negative: left).
    double columnOffset(double progress) const;
    double readerShift(double progress) const;

private:
    Phase m_phase = Phase::closed;
    bool m_reserves = false;
    double m_width = 0;
};

} // namespace folivo
