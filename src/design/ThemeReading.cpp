/*
 * Serves the reading themes from one constant table and builds the reading font. Lookups by raw
 * name and the list of ids read the table directly, while themes() turns it once into parsed
 * colours and translated labels, which spec() then searches. readingFont() takes its family
 * cascade from readingFamilies().
 */
#include "design/ThemeReading.h"

#include "design/DesignFonts.h"
#include "design/Theme.h"
#include "design/ThemeColor.h"

#include <QCoreApplication>
#include <QFontDatabase>

namespace folivo {

namespace Theme::Reading {

namespace {
struct Row
{
    ThemeId id;
    const char *raw;
    const char *label;
    const char *bg;
    const char *ink;
};
// Rows must stay in the order of ThemeId, because rawValue() uses the id as an index: sand is 3
// and must be the fourth row. QT_TRANSLATE_NOOP only marks a label for extraction; the translation
// happens in themes().
const Row kRows[] = {
    { ThemeId::ink, "ink", QT_TRANSLATE_NOOP("ReadingTheme", "Ink"), "#000000", "#FFFFFF" },
    { ThemeId::slate, "slate", QT_TRANSLATE_NOOP("ReadingTheme", "Graphite"), "#15171A",
      "#E4E7EC" },
    { ThemeId::paper, "paper", QT_TRANSLATE_NOOP("ReadingTheme", "Plain Paper"), "#F4F0E7",
      "#2A2621" },
    { ThemeId::sand, "sand", QT_TRANSLATE_NOOP("ReadingTheme", "Warm Sand"), "#EAE0CF", "#3A3020" },
    { ThemeId::dusk, "dusk", QT_TRANSLATE_NOOP("ReadingTheme", "Night Flight"), "#161020",
      "#E0D4EC" },
    { ThemeId::sepia, "sepia", QT_TRANSLATE_NOOP("ReadingTheme", "Vintage Paper"), "#22190F",
      "#E4CFA6" },
};
} // namespace

QString rawValue(ThemeId id) { return QString::fromLatin1(kRows[int(id)].raw); }

std::optional<ThemeId> themeIdFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive: "ink" is found, "Ink" and an empty string give
    // nullopt.
    for (const Row &r : kRows) {
        if (raw == QLatin1String(r.raw))
            return r.id;
    }
    return std::nullopt;
}

QList<ThemeId> allThemeIds()
{
    QList<ThemeId> ids;
    for (const Row &r : kRows)
        ids << r.id;
    return ids;
}

const QList<ThemeSpec> &themes()
{
    // Labels keep the language active at the first call, so translators must be installed before
    // then. The context must equal the one in kRows, or the lookup finds no translation.
    static const QList<ThemeSpec> list = [] {
        QList<ThemeSpec> out;
        for (const Row &r : kRows) {
            out << ThemeSpec { r.id, QCoreApplication::translate("ReadingTheme", r.label),
                               ThemeColor::hex(QString::fromLatin1(r.bg)),
                               ThemeColor::hex(QString::fromLatin1(r.ink)) };
        }
        return out;
    }();
    return list;
}

ThemeSpec spec(ThemeId id)
{
    for (const ThemeSpec &t : themes()) {
        if (t.id == id)
            return t;
    }
    // An id outside the table gets the ink theme, the first row.
    return themes().first();
}

QColor olive() { return ThemeColor::hex(u"#708357"); }

QStringList readingFamilies()
{
    QStringList families { QStringLiteral("Literata"), QStringLiteral("LXGW WenKai Lite"),
                           QStringLiteral("LXGW WenKai") };
    // The serif system face: the Chinese serif stand-in for Songti SC first.
    families << QStringLiteral("Noto Serif CJK SC") << QStringLiteral("Noto Serif")
             << QStringLiteral("DejaVu Serif");
    return families;
}

} // namespace Theme::Reading

namespace Theme::Typography {

QFont readingFont(qreal size)
{
    // Qt's family list is the cascade: a character missing from one face is
    // looked up in the next. Literata-Regular is always registered from the
    // application's resources, so the result is never empty.
    QFont f = font(size, FontWeight::regular, true);
    // Replaces the family chosen by font() and keeps its size and weight.
    f.setFamilies(Reading::readingFamilies());
    return f;
}

} // namespace Theme::Typography

} // namespace folivo
