#pragma once

#include <QPair>
#include <QPointF>

#include <optional>

namespace folivo {

class DarkReadingPDFDocument;

// The text selection a drag over a PDF page asks its document for, one
// question at a time: drag points that arrive while one is out wait, the
// newest replacing the older, and go out once it is answered. Main thread
// only.
class PdfSelectionRequests
{
public:
    // The drag now spans `from` to `to` (page points) on `pageIndex`.
    void ask(DarkReadingPDFDocument &document, int pageIndex, QPointF from, QPointF to);
    // An answer came: whether it is the one waited for. A waiting drag point
    // then goes out (when the document is still there).
    bool answered(quint64 id, DarkReadingPDFDocument *document);

private:
    void sendWaiting(DarkReadingPDFDocument &document);

    int m_page = -1;
    quint64 m_request = 0;
    bool m_inFlight = false;
    std::optional<QPair<QPointF, QPointF>> m_waiting; // page points
};

} // namespace folivo
