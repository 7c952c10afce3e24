#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "design/widgets/HoverHighlight.h"

#include <QAbstractButton>
#include <QFont>
#include <QMargins>

#include <functional>
#include <optional>

namespace folivo {

// A button in the design's button style, with optional icon and caption.
// Press feedback by style (scale and opacity apply to the label only; the
// pressed background is drawn behind it, neither scaled nor faded):
//   normal  scale 0.98, opacity 0.92 while pressed
//   row     full scale and opacity, surfaceSunken behind while pressed
//   icon    opacity 0.6 while pressed
// A hover highlight (HoverHighlight) can be added with setHoverStyle().
// With the keyboard focus (Tab, not a click) it shows the focus ring.
class LivoButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style { normal, row, icon };

    explicit LivoButton(DesignContext design, Style style = Style::normal,
                        QWidget *parent = nullptr);

    void setHoverStyle(std::optional<HoverHighlight::Style> style);

    // Label content: an icon (symbol, size, colour) followed by the caption.
    void setIconSymbol(const QString &symbol, qreal size = 15);
    void setIconColor(const ThemeColor &color);
    void setCaption(const QString &text);
    void setCaptionFont(const QFont &font);
    void setCaptionColor(const ThemeColor &color);
    void setSpacing(qreal spacing);
    void setPadding(const QMargins &padding);
    // Paints the label itself instead of icon and caption, in label coordinates.
    void setLabelPainter(std::function<void(QPainter &, const QRectF &)> painter);

    // Makes `button` a filled one: the caption in the primary text colour
    // over a faint fill of that colour (stronger under the pointer), which
    // reaches `padding` around the caption and is rounded by `radius` (none:
    // a capsule). It follows the appearance and the skin, and takes the
    // keyboard focus.
    static void makeFilled(LivoButton *button, const QString &caption, const QFont &font,
                           const QMargins &padding, std::optional<qreal> radius = std::nullopt);

    // What the style does to the label in the current pressed state.
    qreal pressScale() const;
    qreal pressOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void paintLabel(QPainter &p, const QRectF &label, const Appearance &appearance);

    DesignContext m_design;
    Style m_style;
    QString m_iconSymbol;
    qreal m_iconSize = 15;
    std::optional<ThemeColor> m_iconColor;
    QFont m_captionFont;
    std::optional<ThemeColor> m_captionColor;
    qreal m_spacing = 6;
    QMargins m_padding;
    std::function<void(QPainter &, const QRectF &)> m_labelPainter;
};

} // namespace folivo
