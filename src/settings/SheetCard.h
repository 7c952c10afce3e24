#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QWidget>

class QVBoxLayout;

namespace folivo {

// The rounded card of the reference sheets (acknowledgements, keyboard
// shortcuts): rows stacked without spacing on a fill, a 0.5-point border
// along the same rounded rectangle, and a 1-point divider under every visible
// row but the last, inset from the sides. Colours are resolved at each paint.
class SheetCard : public QWidget
{
    Q_OBJECT
public:
    struct Style
    {
        qreal radius = 16;
        ThemeColor fill;
        ThemeColor border;
        ThemeColor divider;
        int dividerLeft = 0;
        int dividerRight = 0;
    };

    SheetCard(DesignContext design, Style style, QWidget *parent = nullptr);

    void addRow(QWidget *row);
    QVBoxLayout *rows() const { return m_rows; }
    // The number of dividers drawn: one under every visible row but the last.
    int dividerCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> visibleRows() const;

    DesignContext m_design;
    Style m_style;
    QVBoxLayout *m_rows;
};

} // namespace folivo
