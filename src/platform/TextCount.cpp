/*
 * Counts and cuts text by grapheme cluster or by code point, returning whole clusters or whole
 * surrogate pairs. The grapheme functions walk a QTextBoundaryFinder, whose positions are UTF-16
 * offsets that left() and mid() take directly. Prefix and truncation share one helper that also
 * tells whether anything would be cut off.
 */
#include "platform/TextCount.h"

#include <QTextBoundaryFinder>

namespace folivo {

namespace TextCount {

namespace {
// UTF-16 offset after the first `count` grapheme clusters, or -1 when the text
// has no more than `count` of them.
qsizetype offsetAfterGraphemes(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        ++seen;
        // Reaching the end exactly counts as nothing to cut: for "abc", count 2 gives 2 but count
        // 3 gives -1, so no ellipsis is added.
        if (seen == count)
            return finder.position() < text.size() ? finder.position() : -1;
    }
    return -1;
}
} // namespace

qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype codePoints(const QString &text)
{
    qsizetype count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A surrogate without its partner counts as one.
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString prefixGraphemes(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    const qsizetype end = offsetAfterGraphemes(text, count);
    return end < 0 ? text : text.left(end);
}

QString suffixGraphemes(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype seen = 0;
    // Walks back from the end: for "abc" and count 2 the boundaries are 2, then 1, giving "bc".
    while (finder.toPreviousBoundary() != -1) {
        ++seen;
        if (seen == count)
            return text.mid(finder.position());
    }
    return text;
}

QString truncatedGraphemes(const QString &text, qsizetype maxCount, const QString &ellipsis)
{
    if (maxCount < 0)
        maxCount = 0;
    // Handled here because the helper counts from 1 and would never match 0.
    if (maxCount == 0)
        return text.isEmpty() ? text : ellipsis;
    const qsizetype end = offsetAfterGraphemes(text, maxCount);
    return end < 0 ? text : text.left(end) + ellipsis;
}

QString prefixCodePoints(const QString &text, qsizetype count)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (qsizetype seen = 0; seen < count && i < n; ++seen) {
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            i += 2;
        else
            i += 1;
    }
    return text.left(i);
}

} // namespace TextCount

} // namespace folivo
