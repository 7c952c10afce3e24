#pragma once

#include "design/DesignContext.h"
#include "reader/panels/MacLayoutView.h"
#include "reader/panels/MacPdfLayoutView.h"

#include <QFrame>
#include <QPointer>

class QAbstractButton;

namespace folivo {

class Defaults;
class MacPdfViewState;
class ReaderAreaController;

// The "Text Size & Appearance" popover of the reader screen: the PDF layout
// panel for a PDF, the text size and appearance panel for every other book
// (also while the format is not known yet). Both are made anew each time it
// opens, so it always opens on the main page.
class ReaderTextSizePopover : public QFrame
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 300;
    static constexpr int padding = 20;

    ReaderTextSizePopover(ReaderAreaController &controller, MacPdfViewState &pdfState,
                          Defaults &defaults, DesignContext design, MacLayoutView::Fonts fonts,
                          QWidget *parent = nullptr);

    // Builds the panel for the book as it is now.
    void rebuild();

    bool showsPdfPanel() const;
    MacLayoutView *layoutView() const { return m_layout; }
    MacPdfLayoutView *pdfLayoutView() const { return m_pdf; }
    // The text size step up, and the "Flip Pages" segment.
    QAbstractButton *largerButton() const;
    QAbstractButton *fitPageButton() const;

private:
    void fitHeight();

    ReaderAreaController &m_controller;
    MacPdfViewState &m_pdfState;
    Defaults &m_defaults;
    DesignContext m_design;
    MacLayoutView::Fonts m_fonts;
    QPointer<MacLayoutView> m_layout;
    QPointer<MacPdfLayoutView> m_pdf;
};

} // namespace folivo
