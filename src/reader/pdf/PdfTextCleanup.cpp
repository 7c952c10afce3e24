/*
 * Normalises the white space of PDF text in one pass over its grapheme clusters. A run of white
 * space is only remembered; the next visible character decides whether it becomes a space, so
 * leading and trailing runs vanish without a trimming step.
 */
#include "reader/pdf/PdfTextCleanup.h"

#include <QTextBoundaryFinder>

namespace folivo {

namespace {

char32_t firstScalar(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QChar first = text.front();
    if (first.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[1]);
    // An unpaired surrogate comes back as its own value, which lies outside the CJK ranges.
    return first.unicode();
}

bool isWhitespaceCharacter(QStringView character)
{
    if (character.isEmpty())
        return false;
    return QChar::isSpace(firstScalar(character));
}

} // namespace

bool isPdfTextCJKScalar(char32_t s)
{
    return (s >= 0x3000 && s <= 0x303F) || (s >= 0x3040 && s <= 0x30FF)
        || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF)
        || (s >= 0xF900 && s <= 0xFAFF) || (s >= 0xFF00 && s <= 0xFFEF);
}

bool isPdfTextCJKCharacter(QStringView character)
{
    if (character.isEmpty())
        return false;
    return isPdfTextCJKScalar(firstScalar(character));
}

QString normalizePdfTextWhitespace(const QString &text)
{
    if (text.isEmpty())
        return QString();
    QString out;
    out.reserve(text.size());
    // Where the output's last character starts (the output may move as it grows).
    qsizetype lastStart = 0;
    bool previousWasWhitespace = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // A finder that reports no further boundary ends the loop by making the rest one
        // character.
        if (end < 0 || end <= start)
            end = text.size();
        const QStringView character = QStringView(text).mid(start, end - start);
        const bool whitespace = isWhitespaceCharacter(character);
        if (!whitespace) {
            // "a", two line breaks, "b" gives "a b"; between two ideographs nothing is added.
            if (previousWasWhitespace && !out.isEmpty()
                && !(isPdfTextCJKCharacter(QStringView(out).mid(lastStart))
                     && isPdfTextCJKCharacter(character)))
                out.append(QLatin1Char(' '));
            // Taken after the space is added, so it marks the character itself.
            lastStart = out.size();
            out.append(character);
        }
        previousWasWhitespace = whitespace;
        start = end;
    }
    return out;
}

} // namespace folivo
