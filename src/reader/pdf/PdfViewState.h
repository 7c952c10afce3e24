#pragma once

#include "reader/layout/PdfFitMode.h"
#include "reader/pdf/PdfTextSelection.h"
#include "reader/pdf/PdfViewTypes.h"

#include <QColor>
#include <QObject>

#include <optional>

namespace folivo {

// What the reader area and the PDF view share: the values the reader area
// sets (the page to show, fit mode, two-up, dark reading, a search hit to
// show), the page mode (one) and the values the view reports back (the page
// in view, whether it can go back or forward, the side edge under the
// pointer). Both sides write through the setters; each change is announced
// by changed(), and those someone follows alone by a signal of their own.
// Main thread only.
class PdfViewState : public QObject
{
    Q_OBJECT
public:
    explicit PdfViewState(QObject *parent = nullptr);

    // 1-based number of the page in view.
    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page);
    PdfFitMode fitMode() const { return m_fitMode; }
    void setFitMode(PdfFitMode mode);
    PdfPageMode pageMode() const { return m_pageMode; }
    // Two pages side by side; honoured only outside width fit.
    bool isTwoUp() const { return m_twoUp; }
    void setTwoUp(bool twoUp);
    bool darkReading() const { return m_darkReading; }
    void setDarkReading(bool dark);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);
    void setSearchCapsuleHeight(double height);
    // A search hit the reader area hands in; the view shows it and clears it.
    const std::optional<PdfTextSelection> &activeSearchSelection() const
    {
        return m_activeSearchSelection;
    }
    void setActiveSearchSelection(const std::optional<PdfTextSelection> &selection);

    PdfHoverEdge hoverEdge() const { return m_hoverEdge; }
    void setHoverEdge(PdfHoverEdge edge);
    bool canGoToPrev() const { return m_canGoToPrev; }
    void setCanGoToPrev(bool can);
    bool canGoToNext() const { return m_canGoToNext; }
    void setCanGoToNext(bool can);

Q_SIGNALS:
    void changed();
    void currentPageChanged(int page);
    void fitModeChanged(folivo::PdfFitMode mode);
    void hoverEdgeChanged(folivo::PdfHoverEdge edge);
    void canGoToPrevChanged(bool can);
    void canGoToNextChanged(bool can);
    // The view asks the reader area to show (true) or hide (false) its toolbar.
    void toolbarVisibilityRequested(bool visible);

private:
    int m_currentPage = 1;
    PdfFitMode m_fitMode = PdfFitMode::width;
    PdfPageMode m_pageMode = PdfPageMode::curl;
    bool m_twoUp = false;
    bool m_darkReading = false;
    QColor m_backgroundColor;
    double m_searchCapsuleHeight = 0;
    std::optional<PdfTextSelection> m_activeSearchSelection;
    PdfHoverEdge m_hoverEdge = PdfHoverEdge::none;
    bool m_canGoToPrev = false;
    bool m_canGoToNext = false;
};

} // namespace folivo
