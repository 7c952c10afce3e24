#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace folivo {

// A short confirmation on a capsule: in the link sheet and the share view a
// symbol and a line in white on near-black ("Link copied"); in the list of
// links the line alone in the skin's colours ("Copied"). It takes no clicks.
class ShareToast : public QWidget
{
    Q_OBJECT

public:
    enum class Style { dark, accent };

    ShareToast(DesignContext design, Style style, QWidget *parent = nullptr);

    void setText(const QString &text, const QString &symbol = QString());
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    // Centres the toast at the bottom of its parent, `lift` above the edge.
    void placeInParent(int lift);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;
    QColor color(const ThemeColor &color) const;

    DesignContext m_design;
    Style m_style;
    QString m_text;
    QString m_symbol;
};

} // namespace folivo
