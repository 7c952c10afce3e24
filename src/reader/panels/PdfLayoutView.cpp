/*
 * Builds the PDF layout panel once from what the model says to show, then keeps it current through
 * refresh(). Controls the model leaves out stay null, so later code tests the pointers rather than
 * the flags. A new paging mode is written through the model's binding and followed by refresh(),
 * because that mode decides whether the two-page row is usable.
 */
#include "reader/panels/PdfLayoutView.h"

#include "reader/panels/ReaderPanelGroup.h"
#include "reader/panels/ReaderPanelSegmented.h"
#include "reader/panels/ReaderPanelToggleRow.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace folivo {

PdfLayoutView::PdfLayoutView(DesignContext design, PdfLayoutModel model, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(model))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(20);
    if (m_model.showsScaling()) {
        PdfLayoutModel *m = &m_model;
        // The segmented control deals in QVariant, so this binding converts between the mode and
        // its raw value. It points at m_model, the member, because the constructor's `model`
        // argument has already been moved from.
        PanelBinding<QVariant> selection {
            [m] { return QVariant::fromValue(PdfFitModes::rawValue(m->fitMode().get())); },
            [this, m](const QVariant &raw) {
                // A raw value that matches no mode writes nothing; the refresh below still runs
                // and shows the stored mode again.
                if (const auto mode = PdfFitModes::fromRawValue(raw.toString()))
                    m->fitMode().set(*mode);
                // Going from scrolling to flipping enables the two-page row here and lifts its
                // opacity from 0.4 to 1.0.
                refresh();
            }
        };
        m_paging = new ReaderPanelSegmented(
            design, tr("Paging Mode"), std::move(selection),
            { { PdfFitModes::rawValue(PdfFitMode::width), tr("Scroll") },
              { PdfFitModes::rawValue(PdfFitMode::page), tr("Flip Pages") } },
            this);
        m_paging->setObjectName(QStringLiteral("readerLayout-pagingMode"));
        column->addWidget(m_paging);
    }
    if (m_model.showsGroup()) {
        m_group = new ReaderPanelGroup(design, this);
        if (m_model.showsTwoUp()) {
            m_twoUp = new ReaderPanelToggleRow(design, tr("Two Pages"), m_model.isTwoUp(), true,
                                               m_group);
            m_twoUp->setObjectName(QStringLiteral("readerLayout-twoUp"));
            m_twoUpOpacity = new QGraphicsOpacityEffect(m_twoUp);
            m_twoUp->setGraphicsEffect(m_twoUpOpacity);
            m_group->addRow(m_twoUp);
        }
        if (m_model.showsDivider()) {
            m_divider = new ReaderPanelDivider(design, m_group);
            m_group->addRow(m_divider);
        }
        if (m_model.darkReading()) {
            m_dark = new ReaderPanelToggleRow(design, tr("Dark Reading"), *m_model.darkReading(),
                                              true, m_group);
            m_dark->setObjectName(QStringLiteral("readerLayout-darkReading"));
            m_group->addRow(m_dark);
        }
        column->addWidget(m_group);
    }
    // Takes up spare height below the controls, so they stay together at the top.
    column->addStretch(1);
    refresh();
}

double PdfLayoutView::twoUpOpacity() const
{
    // Without a two-page row there is no effect to ask, and the answer is full opacity.
    return m_twoUpOpacity ? m_twoUpOpacity->opacity() : 1.0;
}

void PdfLayoutView::refresh()
{
    if (m_paging)
        m_paging->refresh();
    if (m_twoUp) {
        // Enabled state and opacity come from the same model test, so the row cannot look faded
        // while usable.
        m_twoUp->setEnabled(m_model.isTwoUpEnabled());
        m_twoUpOpacity->setOpacity(m_model.twoUpOpacity());
        m_twoUp->refresh();
    }
    if (m_dark)
        m_dark->refresh();
}

} // namespace folivo
