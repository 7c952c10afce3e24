#pragma once

#include "reader/area/DiscussSplitterDrag.h"

#include <QWidget>

namespace folivo {

// The strip on the border between the reader and the discussion column:
// dragging it resizes the column live (widthChanged), the end of a drag
// commits the width (committed), a double click asks for the default width
// (resetToDefault). It shows the column-resize pointer. 14 points wide.
class DiscussSplitterStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int stripWidth = 14;

    explicit DiscussSplitterStrip(QWidget *parent = nullptr);

    // The column's working width while no drag runs.
    void setCurrentWidth(double width);
    double currentWidth() const { return m_drag.currentDiscussWidth; }
    bool isDragging() const { return m_drag.isDragging; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void widthChanged(double width);
    void committed(double width);
    void resetToDefault();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    DiscussSplitterDrag m_drag;
    bool m_pressed = false;
    double m_pressX = 0;
};

} // namespace folivo
