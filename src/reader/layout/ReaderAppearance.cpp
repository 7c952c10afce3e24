/*
 * Maps the reading appearances to stored text, names and colours, and resolves the user's stored
 * choice. A stored string goes through raw() and fromRawValue(); when that finds no match, the
 * caller's colour scheme decides. panelScheme() builds on the same resolution, so panels and page
 * agree.
 */
#include "reader/layout/ReaderAppearance.h"

#include "design/ThemeColor.h"
#include "platform/Defaults.h"

#include <QCoreApplication>

namespace folivo {

// Compares against rawValue() of each case, so a new appearance must be in both allCases() and
// that switch to be read back. The match is case-sensitive.
std::optional<ReaderAppearance> ReaderAppearance::fromRawValue(const QString &raw)
{
    for (ReaderAppearance a : allCases()) {
        if (a.rawValue() == raw)
            return a;
    }
    return std::nullopt;
}

QString ReaderAppearance::rawValue() const
{
    switch (m_value) {
    case white:
        return QStringLiteral("white");
    case black:
        return QStringLiteral("black");
    case sepia:
        return QStringLiteral("sepia");
    case green:
        return QStringLiteral("green");
    }
    return QStringLiteral("white");
}

// The shown name is separate from the stored one: sepia is stored as "sepia" but shown as "Brown",
// so rewording a name leaves saved choices intact.
QString ReaderAppearance::displayName() const
{
    switch (m_value) {
    case white:
        return QCoreApplication::translate("ReaderAppearance", "Pure White");
    case black:
        return QCoreApplication::translate("ReaderAppearance", "Black");
    case sepia:
        return QCoreApplication::translate("ReaderAppearance", "Brown");
    case green:
        return QCoreApplication::translate("ReaderAppearance", "Green");
    }
    return {};
}

QColor ReaderAppearance::background() const
{
    switch (m_value) {
    case white:
        return QColor(Qt::white);
    case black:
        return QColor(Qt::black);
    case sepia:
        return ThemeColor::hex(u"#F5E8CC");
    case green:
        return ThemeColor::hex(u"#DBF2DB");
    }
    return QColor(Qt::white);
}

QColor ReaderAppearance::textColor() const
{
    switch (m_value) {
    case white:
        return ThemeColor::hex(u"#1A1A1A");
    case black:
        return ThemeColor::hex(u"#EAEAE7");
    case sepia:
        return ThemeColor::hex(u"#5B4636");
    case green:
        return ThemeColor::hex(u"#22331F");
    }
    return QColor(Qt::black);
}

ColorScheme ReaderAppearance::colorScheme() const
{
    return m_value == black ? ColorScheme::Dark : ColorScheme::Light;
}

// Keeps a reference, so the store must outlive this object.
ReaderAppearanceSetting::ReaderAppearanceSetting(Defaults &defaults)
    : m_defaults(defaults)
{
}

// A missing key reads as an empty string, which matches no appearance and so means "follow the
// scheme".
QString ReaderAppearanceSetting::raw() const { return m_defaults.string(storageKey, QString()); }

ReaderAppearance ReaderAppearanceSetting::resolvedAppearance(ColorScheme scheme) const
{
    if (const auto chosen = ReaderAppearance::fromRawValue(raw()))
        return *chosen;
    return scheme == ColorScheme::Dark ? ReaderAppearance::black : ReaderAppearance::white;
}

void ReaderAppearanceSetting::set(ReaderAppearance appearance)
{
    m_defaults.setValue(storageKey, appearance.rawValue());
}

// For example, with "black" stored and a light scheme, a panel that does not follow the
// application gets Dark; with nothing stored it gets Light.
std::optional<ColorScheme> ReaderAppearanceSetting::panelScheme(ColorScheme scheme,
                                                                bool followsApp) const
{
    if (followsApp)
        return std::nullopt;
    return resolvedAppearance(scheme).colorScheme();
}

} // namespace folivo
