#pragma once

#include <QDateTime>

#include <optional>

namespace folivo {

class Clock;

// Holds the reading position steady while the PDF view settles after it was
// opened, re-laid out or swapped: a target page index with a soft deadline
// (1.5 s, moved to 0.5 s after each report that confirms the target) and a
// hard one (2.5 s). A page report that strays from the target before the
// soft deadline is to be sent back; a user scroll, the expiry of a deadline
// or clear() end the hold.
class PdfRestoreGuard
{
public:
    static constexpr qint64 softHoldMs = 1500;
    static constexpr qint64 hardHoldMs = 2500;
    static constexpr qint64 confirmedHoldMs = 500;

    explicit PdfRestoreGuard(const Clock &clock);

    void begin(int index);
    void clear();
    std::optional<int> target() const { return m_target; }
    bool isHolding() const { return m_target.has_value(); }
    // Whether now is before the hard deadline (false when not holding).
    bool isBeforeHardDeadline() const;

    enum class Verdict {
        idle, // no target held
        expired, // a deadline passed: the target was dropped
        sendBack, // the view strayed: move it back to target()
        confirmed, // the view shows the target: the soft deadline moved closer
    };
    // What to do with a page report of the view (0-based index).
    Verdict onPageReport(int pageIndex);

    QDateTime softDeadline() const { return m_softDeadline; }
    QDateTime hardDeadline() const { return m_hardDeadline; }

private:
    const Clock &m_clock;
    std::optional<int> m_target;
    QDateTime m_softDeadline;
    QDateTime m_hardDeadline;
};

} // namespace folivo
