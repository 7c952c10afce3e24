/*
 * Turns the stored appearance text into a value and back, and resolves that value to a window's
 * colour scheme. Parsing has two grades: fromRawValue() reports unknown text as nullopt, while
 * current() reads the stored setting and falls back to `system`.
 */
#include "design/AppAppearance.h"

#include "design/DesignKeys.h"
#include "platform/Defaults.h"

#include <QCoreApplication>

namespace folivo {

std::optional<AppAppearance> AppAppearance::fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("system"))
        return AppAppearance(system);
    if (raw == QLatin1String("light"))
        return AppAppearance(light);
    if (raw == QLatin1String("dark"))
        return AppAppearance(dark);
    // The match is exact and case-sensitive, so "Dark" or an empty string gives nullopt rather
    // than a default.
    return std::nullopt;
}

QString AppAppearance::rawValue() const
{
    switch (m_value) {
    case light:
        return QStringLiteral("light");
    case dark:
        return QStringLiteral("dark");
    case system:
        break;
    }
    // Reached through the `system` case. Leaving the switch without a default label lets the
    // compiler warn when a new value is not handled.
    return QStringLiteral("system");
}

QString AppAppearance::label() const
{
    switch (m_value) {
    case light:
        return QCoreApplication::translate("AppAppearance", "Light");
    case dark:
        return QCoreApplication::translate("AppAppearance", "Dark");
    case system:
        break;
    }
    return QCoreApplication::translate("AppAppearance", "Follow System");
}

std::optional<ColorScheme> AppAppearance::colorScheme() const
{
    switch (m_value) {
    case light:
        return ColorScheme::Light;
    case dark:
        return ColorScheme::Dark;
    case system:
        break;
    }
    return std::nullopt;
}

AppAppearance AppAppearance::current(const Defaults &defaults)
{
    const QString raw = defaults.get(DesignKeys::appearance);
    if (raw == QLatin1String("light"))
        return light;
    if (raw == QLatin1String("dark"))
        return dark;
    return system;
}

} // namespace folivo
