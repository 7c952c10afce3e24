// The font catalogue of ReaderPrefs: both font lists, display names and the
// font-face block of the downloadable fonts.
#include "reader/layout/ReaderPrefs.h"

#include <QCoreApplication>

namespace folivo {

namespace ReaderPrefs {

namespace {

using Group = ReaderFontOption::Group;

// The text arrives as a variable, which Qt's string extraction cannot see, so callers wrap their
// literals in QT_TRANSLATE_NOOP with this same "ReaderPrefs" context.
QString localised(const char *text) { return QCoreApplication::translate("ReaderPrefs", text); }

// Builds one catalogue entry. Without a file name the four download fields stay unset, and
// downloadableFonts() relies on that to tell bundled or system fonts from those to fetch.
ReaderFontOption option(const QString &id, const QString &displayName, const QString &cssValue,
                        Group group, const QString &fileName = {}, qint64 fileSize = 0,
                        const QString &postScriptName = {})
{
    ReaderFontOption o;
    o.id = id;
    o.displayName = displayName;
    o.cssValue = cssValue;
    o.group = group;
    if (!fileName.isEmpty()) {
        o.fileName = fileName;
        // Plain concatenation, so the base has to end with a slash and the file name must be
        // usable in a URL as it stands.
        o.downloadURL = fontDownloadBase() + fileName;
        o.fileSize = fileSize;
        o.postScriptName = postScriptName;
    }
    return o;
}

// Gives a family list such as "Lora", serif with the first name in double quotation marks.
// primaryFamilyName() finds the family by those marks, so they must stay.
QString css(const QString &family, const QString &generic)
{
    return u'"' + family + u"\", "_qs + generic;
}

} // namespace

// A build can replace the base by defining FOLIVO_FONTS_BASE_URL as a string literal; it needs the
// trailing slash too, because file names are appended directly.
QString fontDownloadBase()
{
#ifdef FOLIVO_FONTS_BASE_URL
    return QStringLiteral(FOLIVO_FONTS_BASE_URL);
#else
    return QStringLiteral("https://fonts.folivo.app/fonts/");
#endif
}

// The list is built on the first call and then shared, so the translated names keep the language
// active at that moment; translators must be installed before then. The first entry has an empty
// cssValue and thus stands for the default font. Each cssValue is also what gets stored, so
// changing one makes saved choices stop matching their entry.
const QList<ReaderFontOption> &chineseFonts()
{
    static const QList<ReaderFontOption> list = {
        option(u"default"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "LXGW WenKai")), QString(),
               Group::Handwriting),
        option(u"noto_serif"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Noto Serif SC")),
               notoSerifFontCSS, Group::Serif),
        option(u"zhuque_fangsong"_qs,
               localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Zhuque Fangsong")),
               css(u"Zhuque Fangsong"_qs, u"serif"_qs), Group::Serif,
               u"ZhuqueFangsong-Regular.ttf"_qs, 8824084, u"ZhuqueFangsong-Regular"_qs),
        option(u"noto_sans"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Noto Sans SC")),
               notoSansFontCSS, Group::Sans, u"NotoSansSC.ttf"_qs, 17772300,
               u"NotoSansSC-Regular"_qs),
        option(u"chill_round"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Chill Round Gothic")),
               css(u"Chill Round Gothic"_qs, u"sans-serif"_qs), Group::Sans,
               u"ChillRoundGothic-Regular.ttf"_qs, 12700044, u"ChillRoundGothic_Regular"_qs),
        option(u"lxgw_bright"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "LXGW Bright")),
               css(u"LXGW Bright"_qs, u"serif"_qs), Group::Handwriting,
               u"LXGWBright-Regular.ttf"_qs, 13522964, u"LXGW-Bright-Regular"_qs),
        option(u"ma_shan_zheng"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Ma Shan Zheng")),
               css(u"Ma Shan Zheng"_qs, u"serif"_qs), Group::Handwriting,
               u"MaShanZheng-Regular.ttf"_qs, 5857936, u"MaShanZheng-Regular"_qs),
        option(u"original"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Original")),
               originalFontValue, Group::Original),
    };
    return list;
}

// Built once like chineseFonts(), and it too starts with an entry whose cssValue is empty, here
// Literata. The empty value and originalFontValue therefore occur in both lists, and a lookup by
// cssValue must know which list to try first. Apart from "Original", the names are not translated.
const QList<ReaderFontOption> &englishFonts()
{
    static const QList<ReaderFontOption> list = {
        option(u"literata"_qs, u"Literata"_qs, QString(), Group::Serif),
        option(u"eb_garamond"_qs, u"EB Garamond"_qs, css(u"EB Garamond"_qs, u"serif"_qs),
               Group::Serif),
        option(u"lora"_qs, u"Lora"_qs, css(u"Lora"_qs, u"serif"_qs), Group::Serif, u"Lora.ttf"_qs,
               212196, u"Lora-Regular"_qs),
        option(u"source_serif"_qs, u"Source Serif 4"_qs, css(u"Source Serif 4"_qs, u"serif"_qs),
               Group::Serif, u"SourceSerif4.ttf"_qs, 1209508, u"SourceSerif4Roman-Regular"_qs),
        option(u"newsreader"_qs, u"Newsreader"_qs, css(u"Newsreader"_qs, u"serif"_qs), Group::Serif,
               u"Newsreader.ttf"_qs, 451664, u"Newsreader16pt-Regular"_qs),
        option(u"crimson_pro"_qs, u"Crimson Pro"_qs, css(u"Crimson Pro"_qs, u"serif"_qs),
               Group::Serif, u"CrimsonPro.ttf"_qs, 246324, u"CrimsonPro-Regular"_qs),
        option(u"merriweather"_qs, u"Merriweather"_qs, css(u"Merriweather"_qs, u"serif"_qs),
               Group::Serif, u"Merriweather.ttf"_qs, 4628080, u"Merriweather-Light"_qs),
        option(u"atkinson"_qs, u"Atkinson Hyperlegible"_qs,
               css(u"Atkinson Hyperlegible"_qs, u"sans-serif"_qs), Group::Sans,
               u"AtkinsonHyperlegible-Regular.ttf"_qs, 54348, u"AtkinsonHyperlegible-Regular"_qs),
        option(u"georgia"_qs, u"Georgia"_qs, css(u"Georgia"_qs, u"serif"_qs), Group::System),
        option(u"palatino"_qs, u"Palatino"_qs, css(u"Palatino"_qs, u"serif"_qs), Group::System),
        option(u"charter"_qs, u"Charter"_qs, css(u"Charter"_qs, u"serif"_qs), Group::System),
        option(u"athelas"_qs, u"Athelas"_qs, css(u"Athelas"_qs, u"serif"_qs), Group::System),
        option(u"newyork"_qs, u"New York"_qs, css(u"New York"_qs, u"ui-serif, serif"_qs),
               Group::System),
        option(u"original"_qs, localised(QT_TRANSLATE_NOOP("ReaderPrefs", "Original")),
               originalFontValue, Group::Original),
    };
    return list;
}

// Picks the entries with a file name, Chinese list first, each in list order. The result is a
// fresh copy, so callers may change it without touching the shared lists.
QList<ReaderFontOption> downloadableFonts()
{
    QList<ReaderFontOption> out;
    for (const auto *list : { &chineseFonts(), &englishFonts() }) {
        for (const ReaderFontOption &o : *list) {
            if (o.fileName)
                out.append(o);
        }
    }
    return out;
}

// Finds the name for a stored font value. The short values "kai", "song" and "hei" are first
// mapped to current cssValues, the same mapping bootstrap() writes to the store, so a value not
// yet rewritten still gets its proper name.
QString fontDisplayName(const QString &storedValue, bool chinese)
{
    QString value = storedValue;
    if (value == u"kai")
        value.clear();
    else if (value == u"song")
        value = notoSerifFontCSS;
    else if (value == u"hei")
        value = notoSansFontCSS;
    // The book's own list goes first because an empty value is in both: it gives LXGW WenKai for a
    // Chinese book and Literata otherwise. The other list is still searched, so Georgia chosen for
    // a Chinese book is found by name.
    const auto &own = chinese ? chineseFonts() : englishFonts();
    const auto &other = chinese ? englishFonts() : chineseFonts();
    for (const auto *list : { &own, &other }) {
        for (const ReaderFontOption &o : *list) {
            if (o.cssValue == value)
                return o.displayName;
        }
    }
    // A value in neither list is shown under the name of the default font for the script.
    return chinese ? localised(QT_TRANSLATE_NOOP("ReaderPrefs", "LXGW WenKai")) : u"Literata"_qs;
}

// Produces one @font-face rule for each downloadable font that is not excluded. The family comes
// from the quoted name in cssValue, so the rule's name and the name in the chosen font-family list
// are the same and the browser can connect them.
QString fontFaceCSS()
{
    QStringList rules;
    for (const ReaderFontOption &o : downloadableFonts()) {
        if (fontFaceExcludedIds.contains(o.id))
            continue;
        const auto family = o.primaryFamilyName();
        if (!family || !o.fileName)
            continue;
        // The single face claims weights 300 to 900, so text in that range, bold included, selects
        // this file. With "swap" the text appears in a fallback font until the file has loaded.
        rules.append(u"@font-face{ font-family:\""_qs + *family
                     + u"\"; font-weight:300 900; font-style:normal; font-display:swap; "
                       "src:url(\"folivo-epub://readium/"_qs
                     + *o.fileName + u"\") format(\"truetype\"); }"_qs);
    }
    // The indentation only keeps the joined rules readable; with no rules the result is an empty
    // string.
    return rules.join(u"\n    "_qs);
}

} // namespace ReaderPrefs

} // namespace folivo
