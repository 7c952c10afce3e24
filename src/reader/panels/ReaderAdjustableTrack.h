#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QWidget>

class QPainter;

namespace folivo {

// A slider track of the reader panels: a press or drag anywhere on it and
// the left and right arrow keys (while it has focus) go to the control; to
// assistive technologies it is one slider element named by its title, with
// the value text the control gives and increase/decrease actions that
// adjust it by one step.
class ReaderAdjustableTrack : public QWidget
{
    Q_OBJECT
public:
    explicit ReaderAdjustableTrack(DesignContext design, QWidget *parent = nullptr);

    virtual QString accessibleValueText() const = 0;
    // One step up or down; the control clamps at its ends.
    virtual void adjust(bool up) = 0;

Q_SIGNALS:
    // The user changed the value here.
    void edited();

protected:
    // The pointer pressed or dragged at `x` (this widget's coordinates).
    virtual void pointerAt(double x) = 0;
    // The left (false) or right (true) arrow; adjusts by default.
    virtual void arrowKey(bool right) { adjust(right); }

    // `color` as this track draws it now.
    QColor resolve(const ThemeColor &color) const;
    // A bar with round ends, `thickness` high, from the leading edge,
    // centred on the track's middle line.
    void drawBar(QPainter &p, double length, double thickness, const QColor &color) const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    DesignContext m_design;
};

} // namespace folivo
