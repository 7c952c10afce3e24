#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "design/ThemeSpec.h"

#include <QColor>
#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

namespace folivo {

// Tints a widget's background while the pointer is over it, in the colours
// of the current skin (read at every paint, so a skin change shows on the
// next redraw). Styles:
//   row      ink 0.08 under the pointer, clear otherwise
//   accent   accent 0.12 under the pointer, clear otherwise
//   normal   ink 0.08 under the pointer, ink 0.04 at rest
//   toolbar  a capsule of the primary label colour at 0.12 under the pointer
// Changes ease out over 0.12 s. The highlight is painted before the widget
// paints itself and fills its whole rectangle. While the widget has the
// keyboard focus the highlight also draws its focus ring (FocusRing) on the
// same shape.
class HoverHighlight : public QObject
{
    Q_OBJECT
public:
    enum class Style { row, accent, normal, toolbar };

    // Attaches a highlight to `widget`, which owns it. Attaching again
    // replaces the style of the existing highlight.
    static HoverHighlight *attach(DesignContext design, QWidget *widget, Style style);
    static HoverHighlight *of(const QWidget *widget);

    Style style() const { return m_style; }
    bool isHovered() const { return m_hovered; }
    // Sets the hover state as the pointer would (tests, keyboard focus).
    void setHovered(bool hovered);

    // The colour of `style` fully hovered or at rest, in the skin `spec`.
    static QColor color(const ThemeSpec &spec, Style style, bool hovered,
                        const Appearance &appearance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HoverHighlight(DesignContext design, QWidget *widget, Style style);
    void paint();

    DesignContext m_design;
    QPointer<QWidget> m_widget;
    Style m_style;
    bool m_hovered = false;
    qreal m_progress = 0;
    QVariantAnimation *m_animation;
};

} // namespace folivo
