/*
 * Ties both change signals to the widget's update(); because the widget is the context object, Qt
 * drops the connections when it is destroyed.
 */
#include "design/widgets/DesignRepaint.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"

#include <QWidget>

namespace folivo {

void repaintOnDesignChange(QWidget *widget, DesignContext design)
{
    QObject::connect(&design.appearance, &AppearanceManager::changed, widget,
                     [widget] { widget->update(); });
    QObject::connect(&design.themes, &ThemeManager::currentSkinChanged, widget,
                     [widget] { widget->update(); });
}

} // namespace folivo
