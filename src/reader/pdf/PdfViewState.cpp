/*
 * Holds the values the reader area and the PDF view exchange and tells listeners when one of them
 * really changes. Every setter takes the same path: leave if the value is equal, store it, emit
 * the value's own signal if it has one, then emit changed(). The equality test ends feedback
 * loops, since a listener that writes the same value back triggers nothing.
 */
#include "reader/pdf/PdfViewState.h"

namespace folivo {

PdfViewState::PdfViewState(QObject *parent)
    : QObject(parent)
{
}

void PdfViewState::setCurrentPage(int page)
{
    if (m_currentPage == page)
        return;
    m_currentPage = page;
    // Emitting after the assignment lets a directly connected slot read the new page through
    // currentPage(), and makes a nested call with the same page return at once.
    Q_EMIT currentPageChanged(page);
    Q_EMIT changed();
}

void PdfViewState::setFitMode(PdfFitMode mode)
{
    if (m_fitMode == mode)
        return;
    m_fitMode = mode;
    Q_EMIT fitModeChanged(mode);
    Q_EMIT changed();
}

void PdfViewState::setTwoUp(bool twoUp)
{
    if (m_twoUp == twoUp)
        return;
    m_twoUp = twoUp;
    Q_EMIT changed();
}

void PdfViewState::setDarkReading(bool dark)
{
    if (m_darkReading == dark)
        return;
    m_darkReading = dark;
    Q_EMIT changed();
}

void PdfViewState::setBackgroundColor(const QColor &color)
{
    if (m_backgroundColor == color)
        return;
    m_backgroundColor = color;
    Q_EMIT changed();
}

void PdfViewState::setSearchCapsuleHeight(double height)
{
    // Exact comparison of doubles is enough: a tiny difference merely sends one more changed().
    if (m_searchCapsuleHeight == height)
        return;
    m_searchCapsuleHeight = height;
    Q_EMIT changed();
}

void PdfViewState::setActiveSearchSelection(const std::optional<PdfTextSelection> &selection)
{
    if (m_activeSearchSelection == selection)
        return;
    m_activeSearchSelection = selection;
    Q_EMIT changed();
}

void PdfViewState::setHoverEdge(PdfHoverEdge edge)
{
    if (m_hoverEdge == edge)
        return;
    m_hoverEdge = edge;
    Q_EMIT hoverEdgeChanged(edge);
    Q_EMIT changed();
}

void PdfViewState::setCanGoToPrev(bool can)
{
    if (m_canGoToPrev == can)
        return;
    m_canGoToPrev = can;
    Q_EMIT canGoToPrevChanged(can);
    Q_EMIT changed();
}

void PdfViewState::setCanGoToNext(bool can)
{
    if (m_canGoToNext == can)
        return;
    m_canGoToNext = can;
    Q_EMIT canGoToNextChanged(can);
    Q_EMIT changed();
}

} // namespace folivo
