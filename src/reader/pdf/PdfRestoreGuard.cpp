/*
 * Judges page reports against a target page and two deadlines that begin() sets from one clock
 * reading. No timer runs: a hold past its deadline keeps its target until the next report or
 * clear().
 */
#include "reader/pdf/PdfRestoreGuard.h"

#include "platform/Clock.h"

#include <algorithm>

namespace folivo {

PdfRestoreGuard::PdfRestoreGuard(const Clock &clock)
    : m_clock(clock)
{
}

void PdfRestoreGuard::begin(int index)
{
    const QDateTime now = m_clock.now();
    m_target = index;
    m_softDeadline = now.addMSecs(softHoldMs);
    m_hardDeadline = now.addMSecs(hardHoldMs);
}

void PdfRestoreGuard::clear() { m_target.reset(); }

bool PdfRestoreGuard::isBeforeHardDeadline() const
{
    return m_target && m_clock.now() < m_hardDeadline;
}

PdfRestoreGuard::Verdict PdfRestoreGuard::onPageReport(int pageIndex)
{
    if (!m_target)
        return Verdict::idle;
    const QDateTime now = m_clock.now();
    if (now > m_softDeadline || now > m_hardDeadline) {
        m_target.reset();
        return Verdict::expired;
    }
    if (pageIndex != *m_target)
        return Verdict::sendBack;
    // The hard deadline caps the extension: confirming 2.2 s after begin() gives 2.5 s, not 2.7 s.
    m_softDeadline = std::min(now.addMSecs(confirmedHoldMs), m_hardDeadline);
    return Verdict::confirmed;
}

} // namespace folivo
