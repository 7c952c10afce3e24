/*
 * Sends drag points to the document through one slot, which ask() fills even when nothing is out
 * and sendWaiting() empties as the request leaves.
 */
#include "reader/pdf/PdfSelectionRequests.h"

#include "reader/pdf/DarkReadingPDFDocument.h"

namespace folivo {

void PdfSelectionRequests::ask(DarkReadingPDFDocument &document, int pageIndex, QPointF from,
                               QPointF to)
{
    m_waiting = qMakePair(from, to);
    m_page = pageIndex;
    if (!m_inFlight)
        sendWaiting(document);
}

bool PdfSelectionRequests::answered(quint64 id, DarkReadingPDFDocument *document)
{
    if (id != m_request)
        return false;
    // Cleared first, so that with no document left the next ask() sends at once, overwriting any
    // points still waiting.
    m_inFlight = false;
    // A newer drag point arrived meanwhile: ask for it, keep showing this one.
    if (m_waiting && document)
        sendWaiting(*document);
    return true;
}

void PdfSelectionRequests::sendWaiting(DarkReadingPDFDocument &document)
{
    const auto [from, to] = *m_waiting;
    m_waiting.reset();
    m_inFlight = true;
    m_request = document.requestSelection(m_page, from, to);
}

} // namespace folivo
