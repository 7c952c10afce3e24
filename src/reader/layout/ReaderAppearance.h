#pragma once

#include "design/AppAppearance.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class Defaults;

// The four reading appearances of the readers: a page colour and a text
// colour each. Stored and compared by raw value.
class ReaderAppearance
{
public:
    enum Value { white, black, sepia, green };

    constexpr ReaderAppearance(Value v = white) // NOLINT: behaves like the enumeration
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    // white, black, sepia, green: the order of the pickers.
    static QList<ReaderAppearance> allCases() { return { white, black, sepia, green }; }
    // Exactly "white", "black", "sepia" or "green"; anything else gives none.
    static std::optional<ReaderAppearance> fromRawValue(const QString &raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // Localised: "Pure White", "Black", "Brown", "Green".
    QString displayName() const;
    QColor background() const;
    QColor textColor() const;
    // Dark for black, light for the other three.
    ColorScheme colorScheme() const;

private:
    Value m_value;
};

// The stored reading appearance ("folivo.reader.appearance", a device key),
// resolved against the colour scheme the reading surface is shown in: an
// empty or unknown stored value follows that scheme (black when dark, white
// when light); a chosen appearance stays until another is chosen.
class ReaderAppearanceSetting
{
public:
    static inline const QString storageKey = QStringLiteral("folivo.reader.appearance");

    explicit ReaderAppearanceSetting(Defaults &defaults);

    QString raw() const;
    ReaderAppearance resolvedAppearance(ColorScheme scheme) const;
    // Stores the raw value; the appearance no longer follows the system.
    void set(ReaderAppearance appearance);

    // The colour scheme a panel takes: none (the application's) when it
    // follows the application, else that of the resolved appearance.
    std::optional<ColorScheme> panelScheme(ColorScheme scheme, bool followsApp) const;

private:
    Defaults &m_defaults;
};

} // namespace folivo
