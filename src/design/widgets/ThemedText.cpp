/*
 * Draws a label whose colour comes from a callback at each paint and whose font shrinks to keep
 * within a line limit. fit() runs when the limit is set and on each resize, and leaves the chosen
 * font on the label. heightForWidth() and paintEvent() then measure with that font, the first to
 * cap the height, the second to cut off what still does not fit.
 */
#include "design/widgets/ThemedText.h"

#include "design/Theme.h"
#include "design/widgets/DesignRepaint.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace folivo {

ThemedText::ThemedText(DesignContext design, const QString &text, qreal pointSize,
                       QFont::Weight weight, std::function<ThemeColor()> color, QWidget *parent)
    : QLabel(text, parent)
    , m_design(design)
    , m_pointSize(pointSize)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(Theme::Typography::font(pointSize, weight));
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    repaintOnDesignChange(this, design);
}

void ThemedText::setColor(std::function<ThemeColor()> color)
{
    // Called unchecked at each paint: an empty function would throw there.
    m_color = std::move(color);
    update();
}

QColor ThemedText::resolvedColor() const
{
    return WidgetAppearance::resolve(m_color(), this, m_design.appearance);
}

void ThemedText::setLineLimit(int maxLines, qreal minimumScale)
{
    m_maxLines = maxLines;
    m_minimumScale = minimumScale;
    fit();
}

int ThemedText::linesAt(const QFont &font, int width) const
{
    QTextLayout layout(text(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line takes up text only once it has a width; the lower bound of 1 covers a label
        // without any.
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

void ThemedText::fit()
{
    // Without a limit, or before the label has a width, there is nothing to fit against; the next
    // resize tries again.
    if (m_maxLines <= 0 || width() <= 0)
        return;
    QFont f = font();
    qreal scale = 1;
    // Shrink in small steps until the text fits its lines or reaches the floor.
    for (; scale > m_minimumScale; scale -= 0.05) {
        f.setPointSizeF(m_pointSize * scale);
        if (linesAt(f, width()) <= m_maxLines)
            break;
    }
    // The last step can overshoot the floor: with 0.92, 1 and 0.95 are tried, 0.9 ends the loop
    // and is raised to 0.92.
    scale = std::max(scale, m_minimumScale);
    if (!qFuzzyCompare(scale, m_scale)) {
        m_scale = scale;
        f.setPointSizeF(m_pointSize * scale);
        setFont(f);
        updateGeometry();
    }
}

int ThemedText::heightForWidth(int width) const
{
    const int natural = QLabel::heightForWidth(width);
    if (m_maxLines <= 0)
        return natural;
    // With a line spacing of 17.2 and two lines the cap is 35, rounded up so the last line is not
    // clipped.
    const int capped = qCeil(QFontMetricsF(font()).lineSpacing() * m_maxLines);
    return std::min(natural, capped);
}

void ThemedText::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void ThemedText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, resolvedColor());
    const QRect r = contentsRect();
    int flags = int(alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    if (m_maxLines > 0 && linesAt(font(), r.width()) > m_maxLines) {
        // Cut short at the end of the last line that fits.
        p.setClipRect(r);
        // Centred, the overflow would be cut at both ends; from the top the first lines stay
        // whole.
        flags = (flags & ~Qt::AlignVCenter) | Qt::AlignTop;
    }
    style()->drawItemText(&p, r, flags, palette, true, text(), QPalette::WindowText);
}

} // namespace folivo
