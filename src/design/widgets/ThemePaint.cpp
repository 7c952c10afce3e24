/*
 * Resolves theme colours to concrete colours for one widget: the named colour helpers pick a
 * ThemeColor, from the current skin's spec or fixed here, and pass it through resolve(), so a pin
 * on the widget or an ancestor decides light or dark.
 */
#include "design/widgets/ThemePaint.h"

#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPalette>
#include <QWidget>

namespace folivo {

namespace ThemePaint {

QColor resolve(const ThemeColor &color, const QWidget *widget, const DesignContext &design)
{
    return WidgetAppearance::resolve(color, widget, design.appearance);
}

QColor ink(const QWidget *widget, const DesignContext &design)
{
    return resolve(design.themes.spec().ink, widget, design);
}

QColor accent(const QWidget *widget, const DesignContext &design)
{
    return resolve(design.themes.spec().accent, widget, design);
}

QColor errorRed(const QWidget *widget, const DesignContext &design)
{
    return resolve(ThemeColor::dynamic(u"#FF5A4D", u"#B23A30"), widget, design);
}

QFont font(qreal pointSize, QFont::Weight weight)
{
    QFont f;
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

void tint(QWidget *widget, const QColor &color)
{
    // Starts from the widget's own palette so that the other roles keep their colours.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

} // namespace ThemePaint

} // namespace folivo
