#pragma once

#include "design/DesignContext.h"
#include "reader/panels/PdfLayoutModel.h"

#include <QWidget>

class QGraphicsOpacityEffect;

namespace folivo {

class ReaderPanelDivider;
class ReaderPanelGroup;
class ReaderPanelSegmented;
class ReaderPanelToggleRow;

// The PDF layout panel: the paging mode (scroll or flip pages), two pages
// side by side (usable only when flipping) and dark reading.
class PdfLayoutView : public QWidget
{
    Q_OBJECT
public:
    PdfLayoutView(DesignContext design, PdfLayoutModel model, QWidget *parent = nullptr);

    PdfLayoutModel &model() { return m_model; }
    ReaderPanelSegmented *pagingMode() const { return m_paging; }
    ReaderPanelGroup *group() const { return m_group; }
    ReaderPanelToggleRow *twoUpRow() const { return m_twoUp; }
    ReaderPanelToggleRow *darkReadingRow() const { return m_dark; }
    ReaderPanelDivider *divider() const { return m_divider; }
    double twoUpOpacity() const;
    // Reads the bindings again.
    void refresh();

private:
    DesignContext m_design;
    PdfLayoutModel m_model;
    ReaderPanelSegmented *m_paging = nullptr;
    ReaderPanelGroup *m_group = nullptr;
    ReaderPanelToggleRow *m_twoUp = nullptr;
    ReaderPanelDivider *m_divider = nullptr;
    ReaderPanelToggleRow *m_dark = nullptr;
    QGraphicsOpacityEffect *m_twoUpOpacity = nullptr;
};

} // namespace folivo
