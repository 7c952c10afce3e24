/*
 * Paints the rounded card behind a stack of panel rows, and the hairline that can stand between
 * them. Rows are laid out in the order of the addRow() calls; a divider is not inserted by itself
 * but has to be added like a row.
 */
#include "reader/panels/ReaderPanelGroup.h"

#include "design/AppearanceManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/panels/ReaderPanelColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace folivo {

ReaderPanelGroup::ReaderPanelGroup(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The fill is resolved while painting, so a repaint is enough to follow the appearance; it
    // also redraws the dividers inside the card, which have no connection of their own.
    connect(&m_design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void ReaderPanelGroup::addRow(QWidget *row) { m_rows->addWidget(row); }

void ReaderPanelGroup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(card,
               WidgetAppearance::resolve(ReaderPanelColors::cardFill(), this, m_design.appearance));
}

ReaderPanelDivider::ReaderPanelDivider(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ReaderPanelDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // At width 300 the line runs from 12 to 288; below 24 its width stops at 0 instead of going
    // negative.
    p.fillRect(
        QRect(12, 0, std::max(width() - 24, 0), 1),
        WidgetAppearance::resolve(ReaderPanelColors::dividerLine(), this, m_design.appearance));
}

} // namespace folivo
