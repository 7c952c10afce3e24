#pragma once

#include "design/ThemeColor.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

struct ThemeSpec;

// One of the five application skins. Stored and encoded as its raw value;
// the user sees the display name.
class AppSkin
{
public:
    enum Value { newleaf, dracula, nord, gruvbox, mocha };

    constexpr AppSkin(Value v = newleaf) // NOLINT: behaves like the enumeration
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    static QList<AppSkin> allCases() { return { newleaf, dracula, nord, gruvbox, mocha }; }
    static std::optional<AppSkin> fromRawValue(const QString &raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }

    // The skin's colour set, built anew on each call.
    ThemeSpec spec() const;
    QString displayName() const;
    ThemeColor accentSoft() const;
    ThemeColor accentStrong() const;
    ThemeColor accentDeep() const;
    // Five fixed preview colours for the skin picker.
    QList<QColor> swatches() const;

private:
    Value m_value;
};

} // namespace folivo
