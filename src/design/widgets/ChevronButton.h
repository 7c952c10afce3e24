#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QAbstractButton>

#include <optional>

class QVariantAnimation;

namespace folivo {

// The page-turn arrow at the left or right edge of a reader. It shows, and
// takes clicks, only while the pointer is over the reader that owns it
// (fading in and out over 0.16 s); it takes its hover colour while the
// pointer is over the arrow itself, and that colour at 60 % while pressed.
// Without colours of its own it rests in a light grey at 62 % on dark and
// "#5C5C61" on light, and hovers in the skin's ink.
class ChevronButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Direction { left, right };

    ChevronButton(Direction direction, DesignContext design, qreal iconSize,
                  std::optional<ThemeColor> baseColor = std::nullopt,
                  std::optional<ThemeColor> hoverColor = std::nullopt, QWidget *parent = nullptr);

    Direction direction() const { return m_direction; }
    QString symbol() const;

    void setParentHovered(bool hovered);
    // 1 while the parent is hovered, 0 otherwise (animated in between).
    qreal currentOpacity() const { return m_opacity; }

    void setColors(std::optional<ThemeColor> baseColor, std::optional<ThemeColor> hoverColor);
    // The arrow's colour now, for the pointer and press state.
    ThemeColor currentColor() const;
    static ThemeColor defaultBaseColor();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Direction m_direction;
    DesignContext m_design;
    qreal m_iconSize;
    std::optional<ThemeColor> m_base;
    std::optional<ThemeColor> m_hover;
    bool m_parentHovered = false;
    bool m_hovering = false;
    qreal m_opacity = 0;
    QVariantAnimation *m_fade;
};

} // namespace folivo
