/*
 * Carries the reader settings from stored preferences to CSS custom properties in three steps.
 * ReaderVarsState::make gathers the numbers, UserVars::from formats them as CSS texts, and those
 * texts leave either as entries() for a page already open or as rootStyle(), which
 * injectInitialVars writes into the root tag before loading. signature() condenses the same texts
 * for comparison. A setting added to UserVars has to reach all three outputs, or the first layout
 * and later updates will differ.
 */
#include "reader/epub/EpubReaderVars.h"

#include "reader/layout/ReaderPrefs.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace folivo {

ReaderVarsState ReaderVarsState::make(ReaderAppearance appearance, qint64 fontSizeIndex,
                                      const QString &fontFamily,
                                      const ReaderLayoutPreferences::ResolvedLayout &layout,
                                      const QString &textAlign, bool isChinese, bool epubScroll)
{
    ReaderVarsState s;
    s.appearance = appearance;
    // The multiplier is relative to 16 pixels: a table entry of 20 gives 1.25.
    s.fontMultiplier = ReaderPrefs::fontSizeForIndex(fontSizeIndex) / 16.0;
    s.fontFamily = fontFamily;
    s.lineHeight = layout.lineHeight;
    s.pageMargins = layout.pageMargins;
    s.lineLengthEm = layout.lineLength;
    s.letterSpacing = layout.letterSpacing;
    s.wordSpacing = layout.wordSpacing;
    s.textAlign = textAlign;
    s.isChinese = isChinese;
    s.isPaged = !epubScroll;
    return s;
}

UserVars UserVars::from(const ReaderVarsState &s)
{
    UserVars v;
    v.appearance = s.appearance;
    v.view = s.isPaged ? QStringLiteral("readium-paged-on") : QStringLiteral("readium-scroll-on");
    // HexRgb writes #rrggbb without alpha.
    v.bg = s.appearance.background().name(QColor::HexRgb);
    v.fg = s.appearance.textColor().name(QColor::HexRgb);
    // asprintf writes a decimal point whatever the system locale, which CSS numbers require.
    v.font = QString::asprintf("%.3f", s.fontMultiplier);
    v.fontFamily = EpubReaderVars::fontFamilyCSS(s.fontFamily, s.isChinese);
    v.lineHeight = QString::asprintf("%.2f", s.lineHeight);
    // The fraction is cut, not rounded: 24.9 becomes "24px".
    v.pageMargins = QString::number(qint64(std::trunc(s.pageMargins))) + QStringLiteral("px");
    // Keeps the two divisions below away from zero.
    const double multiplier = std::max(0.01, s.fontMultiplier);
    // The width shrinks as the font multiplier grows: a length of 30 with multiplier 1.25 gives 30
    // * 24 / 1.25, written "576.0px".
    v.lineLength = QString::asprintf("%.1fpx", s.lineLengthEm * 24 / multiplier);
    v.spreadLineLength = QString::asprintf(
        "%.1fpx", s.lineLengthEm * ReaderPrefs::spreadLineLengthFactor * 24 / multiplier);
    // Paragraph spacing follows the line height: 1.5 gives 0.5 * 0.4 + 0.3, written "0.50em", and
    // a line height of 1 leaves "0.30em".
    v.paraSpacing = QString::asprintf("%.2fem", (s.lineHeight - 1) * 0.4 + 0.3);
    v.letterSpacing = QString::asprintf("%.2fem", s.letterSpacing);
    // The empty text is a marker: entries() turns it into null and rootStyle() leaves the variable
    // out.
    v.wordSpacing = s.isChinese ? QString() : QString::asprintf("%.2fem", s.wordSpacing);
    v.textAlign = s.textAlign;
    return v;
}

QString UserVars::signature() const
{
    // A text missing from this list could change without the signature showing it.
    return QStringList { view,
                         bg,
                         fg,
                         font,
                         fontFamily,
                         lineHeight,
                         pageMargins,
                         lineLength,
                         spreadLineLength,
                         paraSpacing,
                         letterSpacing,
                         wordSpacing,
                         textAlign }
        .join(u'|');
}

QList<QPair<QString, std::optional<QString>>> UserVars::entries() const
{
    // Zero spacing is not empty: from() writes it as "0.00em", so it is sent as a value and not as
    // null.
    const auto nullable = [](const QString &v) -> std::optional<QString> {
        if (v.isEmpty())
            return std::nullopt;
        return v;
    };
    return {
        { QStringLiteral("--USER__view"), view },
        { QStringLiteral("--USER__backgroundColor"), bg },
        { QStringLiteral("--USER__textColor"), fg },
        { QStringLiteral("--USER__fontSize"), font },
        { QStringLiteral("--USER__fontFamily"), nullable(fontFamily) },
        { QStringLiteral("--USER__lineHeight"), lineHeight },
        { QStringLiteral("--USER__pageMargins"), pageMargins },
        { QStringLiteral("--USER__lineLength"), lineLength },
        { QStringLiteral("--USER__lineLengthSpread"), spreadLineLength },
        { QStringLiteral("--USER__paraSpacing"), paraSpacing },
        { QStringLiteral("--USER__letterSpacing"), nullable(letterSpacing) },
        { QStringLiteral("--USER__wordSpacing"), nullable(wordSpacing) },
        { QStringLiteral("--USER__textAlign"), textAlign },
    };
}

QString UserVars::rootStyle() const
{
    // Unlike entries(), which names an unset variable with a null, this leaves out an empty family
    // or word spacing altogether. The order differs from entries() too, which is harmless because
    // each name is declared once.
    QStringList d;
    const auto add = [&d](const char *name, const QString &value) {
        d.append(QLatin1String(name) + QStringLiteral(": ") + value);
    };
    add("--USER__view", view);
    add("--USER__backgroundColor", bg);
    add("--USER__textColor", fg);
    add("--USER__fontSize", font);
    add("--USER__lineHeight", lineHeight);
    add("--USER__pageMargins", pageMargins);
    add("--USER__lineLength", lineLength);
    add("--USER__lineLengthSpread", spreadLineLength);
    add("--USER__paraSpacing", paraSpacing);
    add("--USER__textAlign", textAlign);
    // The value sits inside a double-quoted attribute.
    if (!fontFamily.isEmpty())
        add("--USER__fontFamily", QString(fontFamily).replace(u'"', u'\''));
    add("--USER__letterSpacing", letterSpacing);
    if (!wordSpacing.isEmpty())
        add("--USER__wordSpacing", wordSpacing);
    // The join puts separators only between declarations, so the last one gets its semicolon here.
    return d.join(QStringLiteral("; ")) + u';';
}

namespace EpubReaderVars {

QString fontFamilyCSS(const QString &stored, bool isChinese)
{
    // Tested before the empty case: the original-font value gives an empty result, while an empty
    // preference gives the default family.
    if (stored == ReaderPrefs::originalFontValue)
        return QString();
    if (stored.isEmpty() || stored == u"kai")
        return isChinese ? ReaderPrefs::defaultChineseFontCSS : ReaderPrefs::defaultEnglishFontCSS;
    if (stored == u"song")
        return ReaderPrefs::notoSerifFontCSS;
    if (stored == u"hei")
        return ReaderPrefs::notoSansFontCSS;
    // A value that is none of the known names is taken to be a family list already, and reaches
    // the page unchecked by this function.
    return stored;
}

QString injectInitialVars(const QString &readerHtml, const UserVars &vars)
{
    // These must match the builder's root tags character for character; a changed space there
    // would leave the document without its initial settings.
    static const QString tags[] = {
        QStringLiteral("<html style=\"--USER__view: readium-scroll-on;\">"),
        QStringLiteral("<html style=\"--USER__view: readium-paged-on; --USER__colCount: auto;\">"),
        QStringLiteral("<html style=\"--USER__view: readium-paged-on;\">"),
    };
    // Escaped for the attribute: a family list from the catalogue may carry
    // characters the attribute cannot hold as they are.
    QString style = vars.rootStyle();
    // The ampersand goes first, otherwise the one in a fresh "&lt;" would be escaped again. Double
    // quotes in the family were already turned into single ones by rootStyle().
    style.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"));
    const QString replacement = QStringLiteral("<html style=\"") + style + QStringLiteral("\">");
    QString out = readerHtml;
    // A replaced tag cannot match a later entry, because its view declaration is followed by the
    // background colour.
    for (const QString &tag : tags)
        out.replace(tag, replacement);
    return out;
}

} // namespace EpubReaderVars

} // namespace folivo
