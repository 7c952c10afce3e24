/*
 * Holds the fixed table of skins and builds colours from it. The enumeration value is the index
 * into kSkins, so each accessor goes through row() to its strings and turns them into colours on
 * the spot. fromRawValue() walks the same table the other way, from stored name to index. Nothing
 * is cached, so each call to spec() or an accent method builds its result again.
 */
#include "design/AppSkin.h"

#include "design/ThemeSpec.h"

#include <QCoreApplication>

namespace folivo {

namespace {

// One skin as plain string literals. Rows are filled by position, so a new or moved field must be
// matched in every row of kSkins.
struct SkinRow
{
    const char *raw;
    // Only marked for translation in the table; spec() does the lookup, so a change of interface
    // language takes effect on the next call.
    const char *name;
    const char *accentDark;
    const char *accentLight;
    const char *onAccentDark;
    // Dark and light variants alternate here, and ThemeColor::dynamic() is given them in that same
    // order, dark first.
    const char *softDark, *softLight, *strongDark, *strongLight, *deepDark, *deepLight;
    const char *swatch[5];
};

// Names are translation keys of the "AppSkin" context.
const SkinRow kSkins[] = {
    { "newleaf",
      QT_TRANSLATE_NOOP("AppSkin", "New Leaf"),
      "#33E27A",
      "#158141",
      "#05200F",
      "#75EA9E",
      "#158141",
      "#1BA955",
      "#13793D",
      "#33E27A",
      "#0F6A35",
      { "#000000", "#33E27A", "#75EA9E", "#F2F2F2", "#5CC8FF" } },
    { "dracula",
      QT_TRANSLATE_NOOP("AppSkin", "Azure"),
      "#4C9DFF",
      "#2770C9",
      "#04152B",
      "#8CC4FF",
      "#2770C9",
      "#2C79D6",
      "#256ABE",
      "#4C9DFF",
      "#1F5CAA",
      { "#282A36", "#BD93F9", "#FF79C6", "#50FA7B", "#8BE9FD" } },
    { "nord",
      QT_TRANSLATE_NOOP("AppSkin", "Iris"),
      "#9D86FF",
      "#7458E6",
      "#120A2E",
      "#C3B2FF",
      "#7458E6",
      "#7458E6",
      "#6D4FE5",
      "#9D86FF",
      "#5F43CF",
      { "#2E3440", "#88C0D0", "#81A1C1", "#A3BE8C", "#B48EAD" } },
    { "gruvbox",
      QT_TRANSLATE_NOOP("AppSkin", "Amber"),
      "#FBB534",
      "#A16000",
      "#2B1A02",
      "#FFD37A",
      "#A16000",
      "#D18E1E",
      "#995C00",
      "#FBB534",
      "#844F00",
      { "#282828", "#FABD2F", "#FE8019", "#B8BB26", "#83A598" } },
    { "mocha",
      QT_TRANSLATE_NOOP("AppSkin", "Coral"),
      "#FF6F8B",
      "#D72348",
      "#2C0810",
      "#FFA0B4",
      "#D72348",
      "#E24E6C",
      "#CC2144",
      "#FF6F8B",
      "#B31A39",
      { "#1E1E2E", "#A6E3A1", "#89B4FA", "#F5C2E7", "#FAB387" } },
};

// Relies on kSkins having the order of AppSkin::Value: `nord` is 2 and picks the third row, shown
// as "Iris". There is no range check, so a value cast from an integer must lie in 0 to 4.
const SkinRow &row(AppSkin skin) { return kSkins[int(AppSkin::Value(skin))]; }

QString s(const char *text) { return QString::fromLatin1(text); }

} // namespace

std::optional<AppSkin> AppSkin::fromRawValue(const QString &raw)
{
    // The bound and the cast both assume five rows in enumeration order. "gruvbox" matches at i =
    // 3 and becomes Value(3); a sixth skin needs this limit raised.
    for (int i = 0; i < 5; ++i) {
        if (raw == QLatin1String(kSkins[i].raw))
            return AppSkin(Value(i));
    }
    return std::nullopt;
}

QString AppSkin::rawValue() const { return s(row(*this).raw); }

ThemeSpec AppSkin::spec() const
{
    const SkinRow &r = row(*this);
    ThemeSpec spec;
    spec.id = *this;
    spec.name = QCoreApplication::translate("AppSkin", r.name);
    // Background, surface, ink and reading colours are the same for every skin; only id, name,
    // accent and the dark onAccent come from the row.
    spec.bg = ThemeColor::dynamic(u"#000000", u"#FFFFFF");
    spec.surface = ThemeColor::dynamic(u"#151515", u"#F5F5F5");
    spec.ink = ThemeColor::dynamic(u"#F2F2F2", u"#111111");
    spec.accent = ThemeColor::dynamic(s(r.accentDark), s(r.accentLight));
    spec.onAccent = ThemeColor::dynamic(s(r.onAccentDark), u"#FFFFFF");
    spec.readBg = ThemeColor::dynamic(u"#000000", u"#FFFFFF");
    spec.readInk = ThemeColor::dynamic(u"#EDEDED", u"#1A1A1A");
    return spec;
}

// Builds the whole spec to get one translated string, so keep the result when it is needed
// repeatedly.
QString AppSkin::displayName() const { return spec().name; }

ThemeColor AppSkin::accentSoft() const
{
    return ThemeColor::dynamic(s(row(*this).softDark), s(row(*this).softLight));
}

ThemeColor AppSkin::accentStrong() const
{
    return ThemeColor::dynamic(s(row(*this).strongDark), s(row(*this).strongLight));
}

ThemeColor AppSkin::accentDeep() const
{
    return ThemeColor::dynamic(s(row(*this).deepDark), s(row(*this).deepLight));
}

QList<QColor> AppSkin::swatches() const
{
    QList<QColor> out;
    for (const char *hex : row(*this).swatch)
        out << ThemeColor::hex(s(hex));
    return out;
}

} // namespace folivo
