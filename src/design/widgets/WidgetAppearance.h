#pragma once

#include "design/AppAppearance.h"
#include "design/ThemeColor.h"

#include <QByteArray>
#include <QColor>

#include <optional>

class QWidget;

namespace folivo {

class AppearanceManager;

// The appearance a widget draws with: the application's current appearance,
// unless the widget or one of its ancestors is pinned to a scheme (a preview,
// a surface that is always dark, an offscreen render of both schemes).
namespace WidgetAppearance {

Appearance of(const QWidget *widget, const AppearanceManager &application);
// Pins `widget` and its descendants to a scheme; none follows the application.
void pin(QWidget *widget, std::optional<ColorScheme> scheme);
// The dynamic property a pin sets (a widget sees it change with
// QEvent::DynamicPropertyChange).
QByteArray pinProperty();
// `color` resolved for `widget`.
QColor resolve(const ThemeColor &color, const QWidget *widget,
               const AppearanceManager &application);

} // namespace WidgetAppearance

} // namespace folivo
