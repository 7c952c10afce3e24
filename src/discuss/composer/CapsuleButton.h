#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "design/widgets/HoverButton.h"

#include <QFont>
#include <QMargins>

#include <optional>

namespace folivo {

// The small drawn buttons of the composer: an optional icon and an optional
// caption in one colour, on an optional fill (a capsule, or a circle when
// the button is square), with padding. Hover lightens nothing: the composer's
// buttons show no hover state.
class CapsuleButton : public HoverButton
{
    Q_OBJECT
public:
    enum class IconSide { Leading, Trailing };

    explicit CapsuleButton(DesignContext design, QWidget *parent = nullptr);

    void setIcon(const QString &symbol, qreal size, IconSide side = IconSide::Leading);
    void setCaption(const QString &caption, const QFont &font);
    void setForeground(const ThemeColor &color);
    void setFill(std::optional<ThemeColor> fill);
    void setPadding(const QMargins &padding);
    // Outer margin inside the hit area that the fill leaves out.
    void setOuterMargin(const QMargins &margin);
    void setSpacing(int spacing)
    {
        m_spacing = spacing;
        updateGeometry();
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    QString m_symbol;
    qreal m_iconSize = 0;
    IconSide m_side = IconSide::Leading;
    QString m_caption;
    QFont m_font;
    ThemeColor m_foreground;
    std::optional<ThemeColor> m_fill;
    QMargins m_padding;
    QMargins m_outer;
    int m_spacing = 4;
};

} // namespace folivo
