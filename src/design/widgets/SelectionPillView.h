#pragma once

#include "design/DesignContext.h"
#include "design/widgets/LivoButton.h"

#include <functional>

namespace folivo {

// The pill shown next to a text selection in the readers: the accent
// message icon and "Discuss" on a dark translucent capsule whose arrow
// points at the selection (from the bottom edge or the top edge). Pressing
// it runs the action the reader gave. The widget keeps room around the pill
// for the arrow and the shadow; pillRect() is the capsule's frame.
class SelectionPillView : public QWidget
{
    Q_OBJECT
public:
    explicit SelectionPillView(DesignContext design, std::function<void()> action,
                               bool isArrowAtBottom, QWidget *parent = nullptr);

    bool isArrowAtBottom() const { return m_arrowAtBottom; }
    void setArrowAtBottom(bool atBottom);
    LivoButton *button() const { return m_button; }
    QRectF pillRect() const;
    // Where the arrow's tip is, in widget coordinates.
    QPointF arrowTip() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    DesignContext m_design;
    std::function<void()> m_action;
    bool m_arrowAtBottom;
    LivoButton *m_button;
};

} // namespace folivo
