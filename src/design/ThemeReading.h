#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// The six reading themes (a page colour and an ink colour each) and the
// names of the reading font's faces. Fixed colours: every theme is itself
// light or dark.
namespace Theme::Reading {

enum class ThemeId { ink, slate, paper, sand, dusk, sepia };

QString rawValue(ThemeId id);
std::optional<ThemeId> themeIdFromRawValue(const QString &raw);
QList<ThemeId> allThemeIds();

struct ThemeSpec
{
    ThemeId id;
    QString label; // localised when the list is built
    QColor bg;
    QColor ink;
};

// Built once on first use, in the order of ThemeId.
const QList<ThemeSpec> &themes();
// The theme with that id (the first theme as a guard).
ThemeSpec spec(ThemeId id);

// A stored green tone that no theme uses.
QColor olive();

// Face names of the reading font and the families that stand for them here.
inline constexpr const char *latinFaceName = "Literata-Regular";
inline constexpr const char *chineseFaceName = "LXGWWenKaiLite-Regular";
inline constexpr const char *chineseSerifFallbackName = "Songti SC";
// The cascade of the reading font, in order: Literata, LXGW WenKai Lite (or
// the full LXGW WenKai that Debian ships), then the serif system faces.
QStringList readingFamilies();

} // namespace Theme::Reading

} // namespace folivo
