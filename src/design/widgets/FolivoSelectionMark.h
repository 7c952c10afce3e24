#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QWidget>

class QPainter;

namespace folivo {

// The square selection mark: 18 x 18, corner radius 4; accent fill, accent
// outline and an onAccent check when selected; the skin's background with a
// textTertiary outline otherwise. Hidden from accessibility: the control or
// row that holds it speaks for it.
class FolivoSelectionMark : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal side = 18;

    explicit FolivoSelectionMark(DesignContext design, bool selected = false,
                                 QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    // Draws the mark in the 18-point square at `topLeft`.
    static void paintMark(QPainter &painter, const ThemeManager &themes, const QPointF &topLeft,
                          bool selected, const Appearance &appearance, qreal dpr);

    QSize sizeHint() const override { return { int(side), int(side) }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    bool m_selected;
};

} // namespace folivo
