#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QLabel>

#include <functional>

namespace folivo {

// A text in a fixed size and weight, painted in a colour worked out at each
// drawing (so a skin or appearance change shows on the next paint).
// `maxLines` caps the lines it takes; before it is cut short, a text too
// long for them shrinks down to `minimumScale` of its size.
class ThemedText : public QLabel
{
    Q_OBJECT
public:
    ThemedText(DesignContext design, const QString &text, qreal pointSize, QFont::Weight weight,
               std::function<ThemeColor()> color, QWidget *parent = nullptr);

    void setColor(std::function<ThemeColor()> color);
    QColor resolvedColor() const;
    void setLineLimit(int maxLines, qreal minimumScale);
    qreal pointSize() const { return m_pointSize; }
    qreal appliedScale() const { return m_scale; }

    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int linesAt(const QFont &font, int width) const;
    void fit();

    DesignContext m_design;
    qreal m_pointSize;
    std::function<ThemeColor()> m_color;
    int m_maxLines = 0;
    qreal m_minimumScale = 1;
    qreal m_scale = 1;
};

} // namespace folivo
