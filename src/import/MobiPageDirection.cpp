/*
 * Settles the page direction of a converted book by weighing its letters of a right-to-left script
 * against those of a left-to-right one. fromLanguageAndText adds up what countLetters finds in
 * each spine document and compares the two totals once, so a long document weighs more than a
 * short one. The language only decides a tie, and no state is kept between calls.
 */
#include "import/MobiPageDirection.h"

#include <QLocale>

namespace folivo {

namespace MobiPageDirection {

bool isMobiFormat(const QString &format)
{
    return format == QLatin1String("mobi") || format == QLatin1String("azw")
        || format == QLatin1String("azw3");
}

bool isRightToLeftLanguage(const QString &languageTag)
{
    const QString tag = languageTag.trimmed();
    if (tag.isEmpty())
        return false;
    // An unknown tag gives the C locale, which runs left to right.
    return QLocale(tag).textDirection() == Qt::RightToLeft;
}

LetterCounts countLetters(QStringView markup)
{
    LetterCounts counts;
    // The head's title and sheets are not the book's text.
    const qsizetype body = markup.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    for (qsizetype i = body < 0 ? 0 : body; i < markup.size(); ++i) {
        const QChar c = markup[i];
        if (c == u'<') {
            const qsizetype close = markup.indexOf(u'>', i + 1);
            // An unclosed tag swallows the rest of the markup, so the count ends with what came
            // before it.
            if (close < 0)
                break;
            i = close;
            continue;
        }
        if (c == u'&') {
            // A character reference names its character in ASCII letters.
            const qsizetype semicolon = markup.mid(i + 1, 32).indexOf(u';');
            if (semicolon >= 0) {
                // This lands on the semicolon, and the loop's own increment steps past it: for
                // "&amp;" at 0 the slice has it at 3, so i becomes 4.
                i += semicolon + 1;
                continue;
            }
        }
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < markup.size() && markup[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, markup[++i]);
        switch (QChar::direction(code)) {
        case QChar::DirR:
        case QChar::DirAL:
            ++counts.rightToLeft;
            break;
        case QChar::DirL:
            ++counts.leftToRight;
            break;
        default:
            break;
        }
    }
    return counts;
}

EpubReaderBuilder::PageProgression
fromLanguageAndText(const std::optional<QString> &language,
                    const QList<EpubReaderBuilder::SpineDoc> &spine)
{
    LetterCounts all;
    for (const EpubReaderBuilder::SpineDoc &doc : spine) {
        // A document may carry its text in either field; the UTF-8 one is decoded only when the
        // string is empty.
        const LetterCounts counts = doc.xhtml.isEmpty()
            ? countLetters(QString::fromUtf8(doc.xhtmlUtf8))
            : countLetters(doc.xhtml);
        all.rightToLeft += counts.rightToLeft;
        all.leftToRight += counts.leftToRight;
    }
    // With language "ar", 0 against 0 or 500 against 500 gives right to left; without such a
    // language both stay unstated, and 501 against 500 is needed.
    const bool rightToLeft = language && isRightToLeftLanguage(*language)
        ? all.rightToLeft >= all.leftToRight
        : all.rightToLeft > all.leftToRight;
    return rightToLeft ? EpubReaderBuilder::PageProgression::RightToLeft
                       : EpubReaderBuilder::PageProgression::Unstated;
}

} // namespace MobiPageDirection

} // namespace folivo
