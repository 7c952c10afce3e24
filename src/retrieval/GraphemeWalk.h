#pragma once

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace folivo {

// Walks a text by user-perceived characters (extended grapheme clusters), which is how
// retrieval counts and cuts text. Text made only of code units that are always a cluster of
// their own (Latin-1 and the basic Latin-script blocks below U+0300, CJK ideographs, the
// common CJK and full-width punctuation) is walked unit by unit, with CR LF kept together;
// anything else goes through the Unicode boundary rules. Both give the same clusters.
namespace GraphemeWalk {

inline bool isSimpleUnit(char16_t c)
{
    return c < 0x0300 || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x3029)
        || (c >= 0xFF01 && c <= 0xFF5E) || (c >= 0x2010 && c <= 0x2027);
}

inline bool isSimple(QStringView text)
{
    for (QChar c : text) {
        if (!isSimpleUnit(c.unicode()))
            return false;
    }
    return true;
}

// Calls f(position, length) for each cluster, in order (UTF-16 positions in `text`).
template <typename F> void forEach(QStringView text, F &&f)
{
    const qsizetype n = text.size();
    if (isSimple(text)) {
        for (qsizetype i = 0; i < n;) {
            const qsizetype len = (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            f(i, len);
            i += len;
        }
        return;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (start < n) {
        qsizetype next = finder.toNextBoundary();
        if (next <= start)
            next = n; // the finder gave up: the rest is one cluster
        f(start, next - start);
        start = next;
    }
}

// The number of clusters.
inline qsizetype count(QStringView text)
{
    if (isSimple(text)) {
        qsizetype c = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!(text[i] == u'\n' && i > 0 && text[i - 1] == u'\r'))
                ++c;
        }
        return c;
    }
    qsizetype c = 0;
    forEach(text, [&c](qsizetype, qsizetype) { ++c; });
    return c;
}

// The UTF-16 position where cluster number `index` starts (the text's size when it has
// fewer clusters).
inline qsizetype positionOf(QStringView text, qsizetype index)
{
    if (index <= 0)
        return 0;
    qsizetype seen = 0;
    qsizetype found = text.size();
    bool done = false;
    forEach(text, [&](qsizetype pos, qsizetype) {
        if (done)
            return;
        if (seen == index) {
            found = pos;
            done = true;
            return;
        }
        ++seen;
    });
    return found;
}

} // namespace GraphemeWalk

} // namespace folivo
