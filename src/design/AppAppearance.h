#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace folivo {

class Defaults;

// The colour scheme a window is asked to use.
enum class ColorScheme { Light, Dark };

// The user's appearance choice: follow the system, always light or always
// dark. Stored under "app_appearance" as its raw value.
class AppAppearance
{
public:
    enum Value { system, light, dark };

    constexpr AppAppearance(Value v = system) // NOLINT: behaves like the enumeration
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    static QList<AppAppearance> allCases() { return { system, light, dark }; }
    static std::optional<AppAppearance> fromRawValue(const QString &raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // Localised label of the settings picker.
    QString label() const;
    // None for `system`: the window follows the desktop.
    std::optional<ColorScheme> colorScheme() const;

    // The stored choice: "light" and "dark" give those; anything else,
    // absent or "system", gives `system`.
    static AppAppearance current(const Defaults &defaults);

private:
    Value m_value;
};

} // namespace folivo
