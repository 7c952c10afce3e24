/*
 * Stores a light or dark pin as a dynamic property on a widget and finds the one that applies by
 * walking up from a widget through its parents.
 */
#include "design/widgets/WidgetAppearance.h"

#include "design/AppearanceManager.h"

#include <QVariant>
#include <QWidget>

namespace folivo {

namespace {
const char *const kProperty = "folivoColorScheme";
}

namespace WidgetAppearance {

Appearance of(const QWidget *widget, const AppearanceManager &application)
{
    // A null widget skips the walk and gets the application's appearance.
    Appearance appearance = application.current();
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant pinned = w->property(kProperty);
        // The nearest pin wins, and it replaces only `dark`; the rest stays the application's.
        if (pinned.isValid()) {
            appearance.dark = pinned.toString() == QLatin1String("dark");
            break;
        }
    }
    return appearance;
}

QByteArray pinProperty() { return QByteArray(kProperty); }

void pin(QWidget *widget, std::optional<ColorScheme> scheme)
{
    // An invalid QVariant removes the dynamic property, so the walk in of() goes on to the
    // ancestors.
    if (!scheme)
        widget->setProperty(kProperty, QVariant());
    else
        widget->setProperty(kProperty,
                            *scheme == ColorScheme::Dark ? QStringLiteral("dark")
                                                         : QStringLiteral("light"));
    widget->update();
}

QColor resolve(const ThemeColor &color, const QWidget *widget, const AppearanceManager &application)
{
    return color.resolve(of(widget, application));
}

} // namespace WidgetAppearance

} // namespace folivo
