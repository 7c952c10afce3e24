#pragma once

#include "design/DesignContext.h"
#include "reader/panels/LayoutView.h"
#include "reader/panels/PdfLayoutView.h"

#include <QFrame>
#include <QPointer>

class QAbstractButton;

namespace folivo {

class Defaults;
class PdfViewState;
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

    ReaderTextSizePopover(ReaderAreaController &controller, PdfViewState &pdfState,
                          Defaults &defaults, DesignContext design, LayoutView::Fonts fonts,
                          QWidget *parent = nullptr);

    // Builds the panel for the book as it is now.
    void rebuild();

    bool showsPdfPanel() const;
    LayoutView *layoutView() const { return m_layout; }
    PdfLayoutView *pdfLayoutView() const { return m_pdf; }
    // The text size step up, and the "Flip Pages" segment.
    QAbstractButton *largerButton() const;
    QAbstractButton *fitPageButton() const;

private:
    void fitHeight();

    ReaderAreaController &m_controller;
    PdfViewState &m_pdfState;
    Defaults &m_defaults;
    DesignContext m_design;
    LayoutView::Fonts m_fonts;
    QPointer<LayoutView> m_layout;
    QPointer<PdfLayoutView> m_pdf;
};

} // namespace folivo
