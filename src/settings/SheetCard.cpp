/*
 * Paints a rounded card behind a vertical stack of rows. Each paint asks visibleRows() again, so
 * hiding or showing a row moves the dividers with no bookkeeping, and dividerCount() works from
 * the same list and so agrees with what is drawn.
 */
#include "settings/SheetCard.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"

#include <QLayoutItem>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace folivo {

SheetCard::SheetCard(DesignContext design, Style style, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_style(std::move(style))
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, qOverload<>(&QWidget::update));
}

void SheetCard::addRow(QWidget *row) { m_rows->addWidget(row); }

QList<QWidget *> SheetCard::visibleRows() const
{
    QList<QWidget *> rows;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        // A spacer or nested layout has no widget. isHidden() reads the row's own flag, so rows
        // count even before the card itself is on screen.
        if (row && !row->isHidden())
            rows.append(row);
    }
    return rows;
}

int SheetCard::dividerCount() const { return std::max<int>(0, int(visibleRows().size()) - 1); }

void SheetCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    // The border is 0.5 wide and centred on this outline; the 0.25 inset keeps its outer half
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(box, m_style.radius, m_style.radius);
    p.fillPath(shape, m_style.fill.resolve(a));
    const QList<QWidget *> rows = visibleRows();
    const QColor divider = m_style.divider.resolve(a);
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
        const int y = rows.at(i)->geometry().bottom();
        p.fillRect(
            QRectF(m_style.dividerLeft, y, width() - m_style.dividerLeft - m_style.dividerRight, 1),
            divider);
    }
    p.setPen(QPen(m_style.border.resolve(a), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace folivo
