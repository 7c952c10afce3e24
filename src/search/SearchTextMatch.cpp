#include "search/SearchTextMatch.h"

#include <QTextBoundaryFinder>

namespace folivo::SearchTextMatch {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Key of a white-space run.
constexpr quint32 spaceKey = 0x20;
// Keys of interned characters lie past the last scalar.
constexpr quint32 firstInternedKey = 0x110000;

char32_t scalarAt(QStringView text, qsizetype i, qsizetype *length)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *length = 1;
    return c.unicode();
}

bool extendsCharacter(char32_t scalar)
{
    if (scalar == 0x200D || (scalar >= 0xFE00 && scalar <= 0xFE0F)
        || (scalar >= 0xE0100 && scalar <= 0xE01EF) || (scalar >= 0x1F3FB && scalar <= 0x1F3FF))
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The end of the character that starts at `i`: its first scalar and every
// scalar that extends it (combining marks, joiners and what they join,
// variation selectors). CR LF is one character.
qsizetype characterEnd(QStringView text, qsizetype i, char32_t first, qsizetype firstLength)
{
    qsizetype end = i + firstLength;
    if (first == '\r' && end < text.size() && text.at(end) == QLatin1Char('\n'))
        return end + 1;
    bool joined = false;
    while (end < text.size()) {
        qsizetype length = 0;
        const char32_t next = scalarAt(text, end, &length);
        if (joined) {
            joined = false;
            end += length;
            continue;
        }
        if (!extendsCharacter(next))
            break;
        joined = next == 0x200D;
        end += length;
    }
    return end;
}

char32_t lowerScalar(char32_t scalar) { return QChar::toLower(scalar); }

bool isSpaceScalar(char32_t scalar) { return QChar::isSpace(scalar); }

} // namespace

bool isCJKScalar(char32_t s)
{
    return (s >= 0x3000 && s <= 0x303F) || (s >= 0x3040 && s <= 0x30FF)
        || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF)
        || (s >= 0xF900 && s <= 0xFAFF) || (s >= 0xFF00 && s <= 0xFFEF);
}

quint32 KeyTable::keyFor(const QString &folded)
{
    const auto found = m_ids.constFind(folded);
    if (found != m_ids.constEnd())
        return *found;
    const quint32 id = firstInternedKey + quint32(m_ids.size());
    m_ids.insert(folded, id);
    return id;
}

Keys normalizedKeys(QStringView text, Spacing spacing, KeyTable &table)
{
    Keys out;
    out.keys.reserve(size_t(text.size()));
    out.starts.reserve(size_t(text.size()));
    out.ends.reserve(size_t(text.size()));
    bool lastIsCJK = false;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype length = 0;
        const char32_t first = scalarAt(text, i, &length);
        const qsizetype end = characterEnd(text, i, first, length);

        if (isSpaceScalar(first) && spacing == Spacing::collapsed) {
            // The whole run of white space.
            qsizetype runEnd = end;
            while (runEnd < text.size()) {
                qsizetype l = 0;
                const char32_t s = scalarAt(text, runEnd, &l);
                if (!isSpaceScalar(s))
                    break;
                runEnd = characterEnd(text, runEnd, s, l);
            }
            bool nextIsCJK = false;
            if (runEnd < text.size()) {
                qsizetype l = 0;
                nextIsCJK = isCJKScalar(scalarAt(text, runEnd, &l));
            }
            if (!(out.keys.size() > 0 && lastIsCJK && nextIsCJK)) {
                out.keys.push_back(spaceKey);
                out.starts.push_back(i);
                out.ends.push_back(end);
                lastIsCJK = false;
            }
            i = runEnd;
            continue;
        }

        quint32 key = 0;
        if (end - i == length) {
            key = quint32(lowerScalar(first));
        } else {
            // Several scalars: canonically composed first, so a decomposed
            // letter meets its precomposed form.
            const QString composed
                = text.sliced(i, end - i).toString().normalized(QString::NormalizationForm_C);
            qsizetype l = 0;
            const char32_t s = scalarAt(composed, 0, &l);
            if (l == composed.size()) {
                key = quint32(lowerScalar(s));
            } else {
                QString folded;
                folded.reserve(composed.size());
                for (qsizetype k = 0; k < composed.size();) {
                    qsizetype kl = 0;
                    const char32_t cs = scalarAt(composed, k, &kl);
                    const char32_t lower = lowerScalar(cs);
                    if (QChar::requiresSurrogates(lower)) {
                        folded.append(QChar::highSurrogate(lower));
                        folded.append(QChar::lowSurrogate(lower));
                    } else {
                        folded.append(QChar(char16_t(lower)));
                    }
                    k += kl;
                }
                key = table.keyFor(folded);
            }
        }
        out.keys.push_back(key);
        out.starts.push_back(i);
        out.ends.push_back(end);
        lastIsCJK = isCJKScalar(first);
        i = end;
    }
    return out;
}

std::vector<Range> matchRanges(const Keys &query, const Keys &text, qsizetype limit)
{
    std::vector<Range> ranges;
    const size_t m = query.keys.size();
    const size_t n = text.keys.size();
    if (m == 0 || n < m)
        return ranges;
    const quint32 first = query.keys.front();
    for (size_t i = 0; i + m <= n; ++i) {
        if (text.keys[i] != first)
            continue;
        size_t k = 1;
        while (k < m && text.keys[i + k] == query.keys[k])
            ++k;
        if (k == m) {
            ranges.push_back(Range { text.starts[i], text.ends[i + m - 1] });
            if (limit > 0 && qsizetype(ranges.size()) >= limit)
                break;
        }
    }
    return ranges;
}

std::vector<Range> matchRanges(const QString &query, const QString &text)
{
    KeyTable table;
    const Keys q = normalizedKeys(query, Spacing::collapsed, table);
    if (q.keys.empty())
        return {};
    return matchRanges(q, normalizedKeys(text, Spacing::collapsed, table));
}

namespace {

bool isIdeograph(quint32 key)
{
    return (key >= 0x3400 && key <= 0x4DBF) || (key >= 0x4E00 && key <= 0x9FFF);
}

// Keys the raw text holds as the same single character: a printable ASCII
// character (up to case) and a unified ideograph (no composition makes one).
bool isRawStable(quint32 key) { return (key > 0x20 && key < 0x7F) || isIdeograph(key); }

// A UTF-16 unit that may join the character before it (a mark, a joiner, a
// selector, or half of a scalar beyond the basic plane).
bool mayExtend(QChar c)
{
    if (c.isSurrogate() || c.unicode() == 0x200D)
        return true;
    return extendsCharacter(c.unicode());
}

} // namespace

RawFilter::RawFilter(const Keys &query)
{
    // Every run of ASCII characters lies in a stretch; a lone one is looked
    // for the quicker way.
    Stretch stretch;
    bool spaceBefore = false;
    const auto close = [&] {
        if (stretch.size() == 1 && !isIdeograph(stretch.front().key))
            m_runs.append(QString(QChar(stretch.front().key)));
        else if (!stretch.empty())
            m_stretches.push_back(std::move(stretch));
        stretch.clear();
        spaceBefore = false;
    };
    for (const quint32 key : query.keys) {
        if (key == spaceKey) {
            spaceBefore = !stretch.empty();
            continue;
        }
        if (!isRawStable(key)) {
            close();
            continue;
        }
        Gap gap = Gap::none;
        if (spaceBefore)
            gap = Gap::space;
        else if (!stretch.empty() && isIdeograph(stretch.back().key) && isIdeograph(key))
            gap = Gap::optionalSpace;
        stretch.push_back(Element { char16_t(key), gap });
        spaceBefore = false;
    }
    close();
}

bool RawFilter::occurs(QStringView text, const Stretch &stretch)
{
    const auto same = [](QChar c, char16_t key) {
        const char16_t u = c.unicode();
        if (u == key)
            return true;
        if (isIdeograph(key))
            return false;
        if (u < 0x80)
            return u >= 'A' && u <= 'Z' && char16_t(u + ('a' - 'A')) == key;
        // The one character outside ASCII that lowers into it.
        return u == 0x212A && key == 'k';
    };
    const qsizetype n = text.size();
    for (qsizetype start = 0; start < n; ++start) {
        if (!same(text.at(start), stretch.front().key))
            continue;
        qsizetype at = start + 1;
        bool whole = true;
        for (size_t k = 1; k < stretch.size(); ++k) {
            if (stretch[k].before != Gap::none) {
                const qsizetype gapStart = at;
                while (at < n && text.at(at).isSpace())
                    ++at;
                // White space with marks or joiners on it: not worth reading here.
                if (at < n && at > gapStart && mayExtend(text.at(at)))
                    return true;
                if (stretch[k].before == Gap::space && at == gapStart) {
                    whole = false;
                    break;
                }
            }
            if (at >= n || !same(text.at(at), stretch[k].key)) {
                whole = false;
                break;
            }
            ++at;
        }
        if (whole)
            return true;
    }
    return false;
}

bool RawFilter::mayMatch(QStringView text) const
{
    if (m_runs.isEmpty() && m_stretches.empty())
        return true;
    // The one other character whose key is an ASCII letter: the Kelvin sign
    // lowers to "k" (the dotted capital I keeps its own key).
    if (!m_runs.isEmpty() && !text.contains(QChar(u'\u212A'))) {
        for (const QString &run : m_runs) {
            if (!text.contains(run, Qt::CaseInsensitive))
                return false;
        }
    }
    for (const Stretch &stretch : m_stretches) {
        if (!occurs(text, stretch))
            return false;
    }
    return true;
}

SearchSnippet contextAround(const QString &text, Range range, int context)
{
    // Boundaries are found in a window around the match, not the whole text:
    // a unit can be a whole book, and a book can have thousands of hits.
    const qsizetype reach = qsizetype(qMax(context, 0)) * 8 + 16;
    const qsizetype windowStart = qMax<qsizetype>(0, range.start - reach);
    const qsizetype windowEnd = qMin(text.size(), range.end + reach);
    const QString window = text.sliced(windowStart, windowEnd - windowStart);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);

    qsizetype start = range.start - windowStart;
    finder.setPosition(start);
    for (int k = 0; k < context && start > 0; ++k) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        start = previous;
    }
    qsizetype end = range.end - windowStart;
    finder.setPosition(end);
    for (int k = 0; k < context && end < window.size(); ++k) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    const qsizetype absStart = windowStart + start;
    const qsizetype absEnd = windowStart + end;

    SearchSnippet s;
    if (absStart > 0)
        s.before = ellipsis;
    s.before += text.sliced(absStart, range.start - absStart);
    s.match = text.sliced(range.start, range.end - range.start);
    s.after = text.sliced(range.end, absEnd - range.end);
    if (absEnd < text.size())
        s.after += ellipsis;
    return s;
}

} // namespace folivo::SearchTextMatch
