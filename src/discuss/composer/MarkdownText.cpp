#include "discuss/composer/MarkdownText.h"

#include "discuss/engine/DiscussViewModel.h"
#include "platform/AppLanguage.h"

#include <QCache>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace folivo {

namespace {

QString pageLabel(qint64 page)
{
    return QCoreApplication::translate("MarkdownText", "Page %1").arg(page);
}

bool isHorizontalSpace(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype a = 0;
    qsizetype b = text.size();
    while (a < b && isHorizontalSpace(text[a]))
        ++a;
    while (b > a && isHorizontalSpace(text[b - 1]))
        --b;
    return text.mid(a, b - a);
}

QString trimChars(const QString &text, const QString &chars)
{
    qsizetype a = 0;
    qsizetype b = text.size();
    while (a < b && chars.contains(text[a]))
        ++a;
    while (b > a && chars.contains(text[b - 1]))
        --b;
    return text.mid(a, b - a);
}

struct Match
{
    qsizetype from;
    qsizetype to;
    QStringList groups; // group 1...
};

QList<Match> allMatches(const QRegularExpression &re, const QString &text)
{
    QList<Match> out;
    if (!re.isValid())
        return out;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        Match match { m.capturedStart(0), m.capturedEnd(0), {} };
        for (int g = 1; g <= re.captureCount(); ++g)
            match.groups.append(m.captured(g));
        out.append(match);
    }
    return out;
}

const QString conjunctions = QStringLiteral("(?:及|与|和|、|\\band\\b|\\bor\\b)");

// Links "[label](PREFIX...)" whose label holds no bracket, as the patterns
// \[([^\[\]]+)\]\((PREFIX[^\)]+)\) and, with `stopAtSpace`,
// \[([^\[\]]+)\]\((PREFIX[^\s)]+)\) find them, from left to right without
// overlap. A scan of its own: the patterns would rescan the rest of the
// text from every unclosed link, which an answer of many open links turns
// into a hang.
QList<Match> inAppLinks(const QString &text, const QString &prefix, bool stopAtSpace)
{
    QList<Match> out;
    const QString opener = QStringLiteral("](") + prefix;
    qsizetype pos = 0;
    qsizetype lastEnd = 0;
    qsizetype scanned = 0; // the stop found last and where it was looked for from
    qsizetype stop = -1;
    while (true) {
        const qsizetype k = text.indexOf(opener, pos);
        if (k < 0)
            break;
        qsizetype j = k - 1;
        while (j >= lastEnd && text[j] != QLatin1Char('[') && text[j] != QLatin1Char(']'))
            --j;
        const qsizetype from = k + opener.size();
        pos = k + 1;
        if (j < lastEnd || text[j] != QLatin1Char('[') || j == k - 1)
            continue;
        if (stop < from) {
            // The first ")" (or white space) at or after `from`; searches
            // only move forward.
            qsizetype i = std::max(from, scanned);
            while (i < text.size() && text[i] != QLatin1Char(')')
                   && !(stopAtSpace && text[i].isSpace()))
                ++i;
            scanned = i;
            stop = i < text.size() ? i : -1;
            if (stop < 0)
                break;
        }
        if (text[stop] != QLatin1Char(')') || stop == from)
            continue;
        out.append(
            Match { j, stop + 1, { text.mid(j + 1, k - j - 1), text.mid(k + 2, stop - k - 2) } });
        lastEnd = stop + 1;
        pos = lastEnd;
    }
    return out;
}

// The first match of `re` (a pattern anchored at the end with "$") in the
// text before `end`, looked for only in the last characters where it can
// start: horizontal space, at most `wordLength` characters of a word,
// horizontal space, and one character for a look-behind.
// Gives the match's start in `text`, or -1.
qsizetype matchBefore(const QRegularExpression &re, const QString &text, qsizetype end,
                      int wordLength)
{
    auto skipSpace = [&](qsizetype i) {
        while (i > 0 && (text[i - 1] == QLatin1Char(' ') || text[i - 1] == QLatin1Char('\t')))
            --i;
        return i;
    };
    const qsizetype start
        = std::max<qsizetype>(0, skipSpace(std::max<qsizetype>(0, skipSpace(end) - wordLength)));
    const qsizetype windowStart = std::max<qsizetype>(0, start - 1);
    // One character more in front: the look-behind sees it, and "^" still
    // means the start of the whole text.
    const QRegularExpressionMatch m
        = re.match(text.mid(windowStart, end - windowStart), start - windowStart);
    return m.hasMatch() ? windowStart + m.capturedStart(0) : -1;
}

} // namespace

QString MarkdownText::relabelPageLinks(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("\\[(?:第\\s*\\d+\\s*页|[Pp]age\\s+\\d+)\\]\\(folivo://page/(\\d+)\\)"));
    QString out = text;
    const QList<Match> matches = allMatches(re, text);
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        bool ok = false;
        qint64 page = it->groups[0].toLongLong(&ok);
        if (!ok)
            page = 0;
        out.replace(it->from, it->to - it->from,
                    QLatin1Char('[') + pageLabel(page) + QStringLiteral("](folivo://page/")
                        + it->groups[0] + QLatin1Char(')'));
    }
    return out;
}

bool MarkdownText::looksLikeUid(const QString &text)
{
    const QString t = trimSpacesAndTabs(text);
    static const QStringList prefixes { QStringLiteral("user-"), QStringLiteral("uid-"),
                                        QStringLiteral("unit_"), QStringLiteral("unit-"),
                                        QStringLiteral("fake-"), QStringLiteral("invalid-") };
    for (const QString &p : prefixes) {
        if (t.startsWith(p))
            return true;
    }
    static const QRegularExpression unitForm(QStringLiteral("^[a-zA-Z0-9_-]+-u\\d+$"));
    static const QRegularExpression yearForm(QStringLiteral("^[a-zA-Z0-9_-]+-\\d{4}$"));
    return unitForm.match(t).hasMatch() || yearForm.match(t).hasMatch();
}

std::pair<qsizetype, qsizetype> MarkdownText::removalRange(const QString &text, qsizetype from,
                                                           qsizetype to)
{
    static const QRegularExpression leadIn(
        QStringLiteral("(?<=[，。！？,.!?\\n]|^)[ \\t]*(?:参考|参见|详见|如在|位于|见于|见|在|See|"
                       "Refer to)[ \\t]*$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression conjunctionBefore(QStringLiteral("[ \\t]*") + conjunctions
                                                          + QStringLiteral("[ \\t]*$"),
                                                      QRegularExpression::CaseInsensitiveOption);
    // Matched anchored where the citation ends.
    static const QRegularExpression trailingPlace(QStringLiteral("[ \\t]*(?:[中里处]|的)?[ \\t]*"));
    static const QRegularExpression conjunctionAfter(QStringLiteral("[ \\t]*") + conjunctions
                                                         + QStringLiteral("[ \\t]*"),
                                                     QRegularExpression::CaseInsensitiveOption);
    auto matchAfter = [&](const QRegularExpression &re) {
        return re.match(text, to, QRegularExpression::NormalMatch,
                        QRegularExpression::AnchorAtOffsetMatchOption);
    };

    qsizetype start = from;
    qsizetype end = to;
    // The longest lead-in is "Refer to", the longest conjunction "and".
    const qsizetype lead = matchBefore(leadIn, text, from, 8);
    if (lead >= 0) {
        end += matchAfter(trailingPlace).capturedLength(0);
        return { lead, end };
    }
    const qsizetype conj = matchBefore(conjunctionBefore, text, from, 3);
    if (conj >= 0)
        return { conj, end };
    const QRegularExpressionMatch next = matchAfter(conjunctionAfter);
    if (next.hasMatch())
        end += next.capturedLength(0);
    return { start, end };
}

QString MarkdownText::tidyAfterRemoval(const QString &text)
{
    static const QRegularExpression dangling(QStringLiteral("[ \\t]*") + conjunctions
                                             + QStringLiteral("[ \\t]*(?=[，。！？,.!?:;\\n]|$)"));
    static const QRegularExpression spaceBeforePunct(
        QStringLiteral("[ \\t]+([，。！？,.!?:;）\\]])"));
    static const QRegularExpression runs(QStringLiteral("[ \\t]{2,}"));
    static const QRegularExpression betweenHan(QStringLiteral("(?<=\\p{Han})[ \\t]+(?=\\p{Han})"));
    QString out = text;
    out.replace(dangling, QString());
    out.replace(spaceBeforePunct, QStringLiteral("\\1"));
    out.replace(runs, QStringLiteral(" "));
    out.replace(betweenHan, QString());
    return out;
}

QString MarkdownText::repairAndValidateLinks(const QString &text, const Validator &validator)
{
    static const QRegularExpression repair(
        QStringLiteral("\\[([^\\[\\]]+)\\]\\((folivo://[a-zA-Z0-9_/-]+)([\\]）])"));
    QString out = text;
    out.replace(repair, QStringLiteral("[\\1](\\2)"));
    if (!validator)
        return out;

    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    const QString sourceLabel
        = han.match(out).hasMatch() ? QStringLiteral("原文段落") : QStringLiteral("Source passage");
    bool removed = false;
    // A citation the book has, labelled as a passage; one it lacks, gone
    // with its lead-in words.
    auto linkSource = [&](const Match &m, const QString &address) {
        out.replace(m.from, m.to - m.from,
                    QLatin1Char('[') + sourceLabel + QStringLiteral("](") + address
                        + QLatin1Char(')'));
    };
    auto remove = [&](const Match &m) {
        const auto [a, b] = removalRange(out, m.from, m.to);
        out.remove(a, b - a);
        removed = true;
    };

    static const QRegularExpression bareId(QStringLiteral("\\[([a-zA-Z0-9_/-]+)\\](?![\\(\\[])"));
    const QList<Match> bare = allMatches(bareId, out);
    for (auto it = bare.crbegin(); it != bare.crend(); ++it) {
        const QString id = trimSpacesAndTabs(it->groups[0]);
        const QString address = QStringLiteral("folivo://uid/") + id;
        if (validator(address))
            linkSource(*it, address);
        else if (looksLikeUid(id))
            remove(*it);
    }

    const QList<Match> links = inAppLinks(out, QStringLiteral("folivo://"), false);
    for (auto it = links.crbegin(); it != links.crend(); ++it) {
        const QString &label = it->groups[0];
        const QString &address = it->groups[1];
        if (validator(address)) {
            if (looksLikeUid(label))
                linkSource(*it, address);
        } else if (looksLikeUid(label)) {
            remove(*it);
        } else {
            out.replace(it->from, it->to - it->from, label);
        }
    }
    return removed ? tidyAfterRemoval(out) : out;
}

std::optional<MarkdownText::Citation>
MarkdownText::makeCitation(const QString &label, const QString &url, qsizetype from, qsizetype to)
{
    static const QRegularExpression re(
        QStringLiteral(
            "^(.*?)\\s*[,，·]?\\s*(?:第\\s*(\\d+)\\s*段|paragraph\\s+(\\d+)|¶\\s*(\\d+))$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(label);
    if (!m.hasMatch())
        return std::nullopt;
    Citation c;
    c.from = from;
    c.to = to;
    c.url = url;
    c.chinese = m.capturedStart(2) >= 0;
    for (int g = 2; g <= 4; ++g) {
        if (m.capturedStart(g) >= 0) {
            c.number = m.captured(g);
            break;
        }
    }
    c.chapter = trimChars(m.captured(1).trimmed(), QStringLiteral(",，·")).trimmed();
    return c;
}

QString MarkdownText::compactParagraphCitations(const QString &text)
{
    QList<Citation> citations;
    for (const Match &m : inAppLinks(text, QStringLiteral("folivo://uid/"), true)) {
        if (std::optional<Citation> c = makeCitation(m.groups[0], m.groups[1], m.from, m.to))
            citations.append(*c);
    }
    if (citations.isEmpty())
        return text;

    QString out;
    qsizetype cursor = 0;
    QList<Citation> group;
    QSet<QString> named;
    QHash<QString, qsizetype> lastEnd;
    auto flush = [&] {
        if (group.isEmpty())
            return;
        const Citation &first = group.first();
        QString prefix;
        if (!first.chapter.isEmpty() && !named.contains(first.chapter)) {
            named.insert(first.chapter);
            prefix = first.chapter + (first.chinese ? QStringLiteral(" ") : QStringLiteral(", "));
        }
        QStringList links;
        for (const Citation &c : group)
            links.append(QLatin1Char('[') + c.number + QStringLiteral("](") + c.url
                         + QLatin1Char(')'));
        if (first.chinese)
            out += prefix + QStringLiteral("第") + links.join(QStringLiteral("、"))
                + QStringLiteral("段");
        else
            out += prefix + QStringLiteral("¶") + links.join(QStringLiteral(", "));
        group.clear();
    };
    static const QRegularExpression sentenceEnd(QStringLiteral("[\\n。！？.!?]"));
    static const QRegularExpression joiner(QStringLiteral("^[ \\t、,，]*$"));
    for (const Citation &c : citations) {
        const QString gap = text.mid(cursor, c.from - cursor);
        const auto previous = lastEnd.constFind(c.url);
        if (previous != lastEnd.constEnd()
            && !sentenceEnd.match(text.mid(*previous, c.from - *previous)).hasMatch()) {
            if (!trimSpacesAndTabs(gap).isEmpty()) {
                flush();
                out += gap;
            }
        } else if (joiner.match(gap).hasMatch() && !group.isEmpty()
                   && c.chapter == group.first().chapter && c.chinese == group.first().chinese) {
            group.append(c);
        } else {
            flush();
            out += gap;
            group = { c };
        }
        lastEnd.insert(c.url, c.to);
        cursor = c.to;
    }
    flush();
    out += text.mid(cursor);
    return out;
}

QString MarkdownText::rewriteCitations(const QString &text, const Validator &validator)
{
    return compactParagraphCitations(repairAndValidateLinks(relabelPageLinks(text), validator));
}

QString MarkdownText::removeThematicBreaks(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("(?m)^[ \\t]*([*_-])(?:[ \\t]*\\1){2,}[ \\t]*$"));
    QString out = text;
    out.replace(re, QString());
    return out;
}

namespace {

bool isBlankLine(QStringView line)
{
    for (const QChar c : line) {
        if (!isHorizontalSpace(c))
            return false;
    }
    return true;
}

// The fence's character and length when the line opens (or closes) a fenced
// code block: up to three spaces, then three or more "`" or "~".
std::pair<QChar, qsizetype> fenceOf(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 4 && line[i] == QLatin1Char(' '))
        ++i;
    if (i > 3 || i >= line.size())
        return { QChar(), 0 };
    const QChar c = line[i];
    if (c != QLatin1Char('`') && c != QLatin1Char('~'))
        return { QChar(), 0 };
    qsizetype n = 0;
    while (i + n < line.size() && line[i + n] == c)
        ++n;
    if (n < 3)
        return { QChar(), 0 };
    // A backtick fence's info string holds no backtick.
    if (c == QLatin1Char('`') && line.mid(i + n).contains(QLatin1Char('`')))
        return { QChar(), 0 };
    return { c, n };
}

bool closesFence(QStringView line, std::pair<QChar, qsizetype> open)
{
    const auto [c, n] = fenceOf(line);
    return c == open.first && n >= open.second && isBlankLine(line.trimmed().mid(n));
}

// One piece prepared: a fenced code block as its lines; anything else
// through the citation and block passes. `first`: no block came before (the
// answer's leading white space goes).
QList<MarkdownText::MarkdownBlock>
preparePiece(const QString &piece, const MarkdownText::Validator &validator, bool first)
{
    if (MarkdownText::isFenceLine(piece.left(piece.indexOf(QLatin1Char('\n'))))) {
        const QStringView view(piece);
        const qsizetype firstBreak = piece.indexOf(QLatin1Char('\n'));
        if (firstBreak < 0)
            return { MarkdownText::MarkdownBlock::code(QString()) };
        QStringView body = view.mid(firstBreak + 1);
        const qsizetype lastBreak = body.lastIndexOf(QLatin1Char('\n'));
        const QStringView lastLine = lastBreak < 0 ? body : body.mid(lastBreak + 1);
        if (closesFence(lastLine, fenceOf(view.left(firstBreak))))
            body = lastBreak < 0 ? QStringView() : body.left(lastBreak);
        return { MarkdownText::MarkdownBlock::code(body.toString()) };
    }
    QString t = MarkdownText::relabelPageLinks(MarkdownText::removeThematicBreaks(piece));
    if (first) {
        qsizetype lead = 0;
        while (lead < t.size() && t[lead].isSpace())
            ++lead;
        t.remove(0, lead);
    }
    // A removed break leaves its line empty.
    static const QRegularExpression blankRuns(QStringLiteral("\\n{3,}"));
    t.replace(blankRuns, QStringLiteral("\n\n"));
    t = MarkdownText::compactParagraphCitations(MarkdownText::repairAndValidateLinks(t, validator));
    QList<MarkdownText::MarkdownBlock> blocks = MarkdownText::splitBlocks(t);
    // splitBlocks answers an empty text block for text without one.
    if (blocks.size() == 1 && blocks[0].kind == MarkdownText::MarkdownBlock::Kind::Text
        && blocks[0].text.trimmed().isEmpty())
        blocks.clear();
    return blocks;
}

// A piece of the source and where it starts.
struct SourcePiece
{
    qsizetype start;
    QString text;
    // The piece goes on with the paragraph of the piece before it.
    bool continues = false;
};

// What the check has read of the piece so far: a paragraph's lines are
// read once, however many there are.
struct InlineScan
{
    qsizetype start = -1; // the piece this is about
    qsizetype read = 0; // where reading stopped
    bool strong = false;
    int brackets = 0;
    bool unsafe = false;
};

// Where a paragraph piece longer than `continuationLength` may end and the
// paragraph go on in a piece of its own: at the start of a sentence (". "
// and a capital letter) on a line that begins with a letter (no heading,
// item or table row), when nothing inline is open before it. The check is
// deliberately narrow: any backslash, code span, autolink, underscore or
// single star, a "**" that does not clearly open or close, or a closing
// bracket or parenthesis that nothing opened keeps the paragraph whole from
// `start` on, since the inline pass could pair it with text after the
// point. `start` is where the piece begins, [lineStart, end) the line being
// read; -1 when the line has no such point.
qsizetype continuationPoint(const QString &text, qsizetype start, qsizetype lineStart,
                            qsizetype end, InlineScan &scan)
{
    if (scan.start != start)
        scan = { start, start, false, 0, false };
    qsizetype first = lineStart;
    while (first < end && (text[first] == QLatin1Char(' ') || text[first] == QLatin1Char('\t')))
        ++first;
    const bool plainLine = first < end && text[first].isLetter();
    for (qsizetype &i = scan.read; !scan.unsafe && i < end; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char('`') || c == QLatin1Char('<')
            || c == QLatin1Char('_')) {
            scan.unsafe = true;
            break;
        }
        if (c == QLatin1Char('*')) {
            const QChar before = i > start ? text[i - 1] : QChar(QLatin1Char(' '));
            const QChar after = i + 2 < end ? text[i + 2] : QChar(QLatin1Char(' '));
            const bool pair
                = i + 1 < end && text[i + 1] == QLatin1Char('*') && after != QLatin1Char('*');
            if (!pair || (!scan.strong && (!before.isSpace() || after.isSpace()))
                || (scan.strong && (before.isSpace() || after.isLetterOrNumber()))) {
                scan.unsafe = true;
                break;
            }
            scan.strong = !scan.strong;
            ++i;
            continue;
        }
        // Brackets and parentheses (a link's address among them) are
        // never cut inside.
        if (c == QLatin1Char('[') || c == QLatin1Char('(') || c == QChar(0xFF08))
            ++scan.brackets;
        else if ((c == QLatin1Char(']') || c == QLatin1Char(')') || c == QChar(0xFF09))
                 && --scan.brackets < 0) {
            scan.unsafe = true;
            break;
        }
        if (plainLine && i - start >= MarkdownText::continuationLength && !scan.strong
            && scan.brackets == 0 && c == QLatin1Char(' ') && text[i - 1] == QLatin1Char('.')
            && i + 1 < end && text[i + 1].isUpper()) {
            ++i;
            return i;
        }
    }
    return -1;
}

// The pieces of the text from `from` on, a line start where the scan stands
// outside any piece and fence (0, or what an earlier scan gave as
// `settled`). `settled` becomes the last such line start at or after
// `from`: the line after a blank line or a closing fence, the line before it
// ended by a line break, so that nothing appended to the text changes how
// it was split up to there.
QList<SourcePiece> scanPieces(const QString &text, qsizetype from, qsizetype &settled)
{
    // Scanned in place: a long answer is split again for every token.
    QList<SourcePiece> pieces;
    const QStringView all(text);
    qsizetype pieceStart = -1; // the first line of the piece being read
    bool continues = false;
    auto flush = [&](qsizetype end) {
        if (pieceStart >= 0)
            pieces.append({ pieceStart, text.mid(pieceStart, end - pieceStart), continues });
        pieceStart = -1;
        continues = false;
    };
    settled = from;
    qsizetype at = from;
    // A settled point inside a line is where a long paragraph went on in a
    // piece of its own: the scan goes on with that paragraph.
    qsizetype lineStart = from;
    if (from > 0 && text[from - 1] != QLatin1Char('\n')) {
        pieceStart = from;
        continues = true;
        lineStart = text.lastIndexOf(QLatin1Char('\n'), from - 1) + 1;
    }
    std::pair<QChar, qsizetype> fence { QChar(), 0 };
    InlineScan inlineScan;
    while (at <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = text.size();
        const QStringView line = all.mid(at, end - at);
        if (at != lineStart) {
            // The rest of a line whose paragraph went on in a new piece.
        } else if (fence.second > 0) {
            if (closesFence(line, fence)) {
                flush(end);
                fence = { QChar(), 0 };
            }
        } else if (const std::pair<QChar, qsizetype> opened = fenceOf(line); opened.second > 0) {
            flush(at > 0 ? at - 1 : 0);
            pieceStart = at;
            fence = opened;
        } else if (isBlankLine(line)) {
            flush(at > 0 ? at - 1 : 0);
        } else if (pieceStart < 0) {
            pieceStart = at;
        }
        if (pieceStart >= 0 && fence.second == 0) {
            for (qsizetype split = continuationPoint(text, pieceStart, lineStart, end, inlineScan);
                 split >= 0;
                 split = continuationPoint(text, pieceStart, lineStart, end, inlineScan)) {
                flush(split);
                pieceStart = split;
                continues = true;
                settled = split;
            }
        }
        if (end < text.size() && pieceStart < 0 && fence.second == 0)
            settled = end + 1;
        at = end + 1;
        lineStart = at;
    }
    flush(text.size());
    return pieces;
}

using PieceBlocks
    = std::function<QList<MarkdownText::MarkdownBlock>(const QString &piece, bool first)>;

// The pieces' blocks in order, neighbouring text blocks joined again by the
// blank line between them. With a stream, the blocks of the pieces before
// its settled point are taken as they were when the text starts with what
// came before that point, and the stream is left for the next text.
QList<MarkdownText::MarkdownBlock> prepareAll(const QString &text, const PieceBlocks &piece,
                                              MarkdownText::StreamedParse *stream = nullptr)
{
    QList<MarkdownText::MarkdownBlock> blocks;
    qsizetype from = 0;
    if (stream && stream->settled > 0
        && text.startsWith(QStringView(stream->text).left(stream->settled))) {
        blocks = stream->blocks;
        from = stream->settled;
    }
    qsizetype settled = from;
    const QList<SourcePiece> pieces = scanPieces(text, from, settled);
    // The blocks as they stood after the last piece before `settled`: later
    // pieces only append blocks or text to the last text block.
    qsizetype settledCount = blocks.size();
    qsizetype settledLastLength = blocks.isEmpty() ? 0 : blocks.last().text.size();
    for (const SourcePiece &p : pieces) {
        bool opening = p.continues;
        for (MarkdownText::MarkdownBlock b : piece(p.text, blocks.isEmpty())) {
            // A paragraph's continuation is a block of its own, shown
            // flowing on from the one before it.
            if (std::exchange(opening, false)
                && b.kind == MarkdownText::MarkdownBlock::Kind::Text) {
                b.continues = true;
                blocks.append(b);
            } else if (b.kind == MarkdownText::MarkdownBlock::Kind::Text && !blocks.isEmpty()
                       && blocks.last().kind == MarkdownText::MarkdownBlock::Kind::Text)
                blocks.last().text += QStringLiteral("\n\n") + b.text;
            else
                blocks.append(b);
        }
        // A blank line ends a table: the text after it is a block of its own.
        if (p.start < settled) {
            settledCount = blocks.size();
            settledLastLength = blocks.isEmpty() ? 0 : blocks.last().text.size();
        }
    }
    if (stream) {
        stream->text = text;
        stream->settled = settled;
        stream->blocks = blocks.first(settledCount);
        if (settledCount > 0 && stream->blocks.last().text.size() != settledLastLength)
            stream->blocks.last().text.truncate(settledLastLength);
    }
    if (blocks.isEmpty())
        blocks.append(MarkdownText::MarkdownBlock::textBlock(QString()));
    return blocks;
}

} // namespace

bool MarkdownText::isFenceLine(const QString &line) { return fenceOf(line).second > 0; }

QList<MarkdownText::MarkdownBlock> MarkdownText::prepareBlocks(const QString &text,
                                                               const Validator &validator)
{
    return prepareAll(text, [&validator](const QString &piece, bool first) {
        return preparePiece(piece, validator, first);
    });
}

namespace {

// parseBlocks, with or without a stream: the whole text cached under its
// key when it is short, each piece under its own.
QList<MarkdownText::MarkdownBlock> parseBlocksCached(const QString &text,
                                                     const MarkdownText::Validator &validator,
                                                     MarkdownText::StreamedParse *stream)
{
    using MarkdownBlock = MarkdownText::MarkdownBlock;
    struct BlocksBox
    {
        QList<MarkdownBlock> blocks;
    };
    static QCache<QString, BlocksBox> cache(MarkdownText::blockCacheLimit);
    static QCache<QString, BlocksBox> pieces(MarkdownText::chunkCacheLimit);
    const QString prefix = QString::number(DiscussBookContext::contentGeneration())
        + QLatin1Char('|') + (validator ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char('|')
        + (AppLanguage::isChineseUI() ? QStringLiteral("zh") : QStringLiteral("en"))
        + QLatin1Char('|');
    // A long answer is not kept whole under its text (each streamed token
    // would add a copy of it): its pieces are.
    const bool whole = text.size() <= MarkdownText::wholeCacheMaxLength;
    const QString key = whole ? prefix + text : QString();
    if (const BlocksBox *hit = whole ? cache.object(key) : nullptr)
        return hit->blocks;
    // Blocks prepared for another book, validator or language are not kept.
    if (stream && stream->key != prefix)
        *stream = { prefix, {}, 0, {} };
    QList<MarkdownBlock> blocks = prepareAll(
        text,
        [&](const QString &piece, bool first) {
            const QString pieceKey = prefix + (first ? QLatin1Char('1') : QLatin1Char('0')) + piece;
            if (const BlocksBox *hit = pieces.object(pieceKey))
                return hit->blocks;
            QList<MarkdownBlock> prepared = preparePiece(piece, validator, first);
            pieces.insert(pieceKey, new BlocksBox { prepared });
            return prepared;
        },
        stream);
    if (whole)
        cache.insert(key, new BlocksBox { blocks });
    return blocks;
}

} // namespace

QList<MarkdownText::MarkdownBlock> MarkdownText::parseBlocks(const QString &text,
                                                             const Validator &validator)
{
    return parseBlocksCached(text, validator, nullptr);
}

QList<MarkdownText::MarkdownBlock>
MarkdownText::parseBlocks(const QString &text, const Validator &validator, StreamedParse &stream)
{
    return parseBlocksCached(text, validator, &stream);
}

QStringList MarkdownText::splitTableRow(const QString &line)
{
    QString t = trimSpacesAndTabs(line);
    if (t.startsWith(QLatin1Char('|')))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char('|')))
        t.chop(1);
    QStringList cells = t.split(QLatin1Char('|'));
    for (QString &cell : cells)
        cell = trimSpacesAndTabs(cell);
    return cells;
}

bool MarkdownText::isSeparatorRow(const QString &line)
{
    const QStringList cells = splitTableRow(line);
    for (const QString &cell : cells) {
        if (cell.isEmpty() || !cell.contains(QLatin1Char('-')))
            return false;
        for (const QChar c : cell) {
            if (c != QLatin1Char('-') && c != QLatin1Char(':'))
                return false;
        }
    }
    return true;
}

QList<MarkdownText::MarkdownBlock> MarkdownText::splitBlocks(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<MarkdownBlock> blocks;
    QStringList pending;
    auto flush = [&] {
        const QString joined = pending.join(QLatin1Char('\n'));
        if (!joined.trimmed().isEmpty())
            blocks.append(MarkdownBlock::textBlock(joined));
        pending.clear();
    };
    auto startsWithPipe
        = [](const QString &line) { return trimSpacesAndTabs(line).startsWith(QLatin1Char('|')); };
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString &line = lines[i];
        if (startsWithPipe(line) && i + 1 < lines.size() && isSeparatorRow(lines[i + 1])) {
            flush();
            const QStringList header = splitTableRow(line);
            QList<QStringList> rows;
            i += 2;
            while (i < lines.size() && startsWithPipe(lines[i])) {
                rows.append(splitTableRow(lines[i]));
                ++i;
            }
            blocks.append(MarkdownBlock::table(header, std::move(rows)));
            continue;
        }
        pending.append(line);
        ++i;
    }
    flush();
    if (blocks.isEmpty())
        blocks.append(MarkdownBlock::textBlock(text));
    return blocks;
}

int MarkdownText::columnCount(const QStringList &header, const QList<QStringList> &rows)
{
    qsizetype n = header.size();
    for (const QStringList &row : rows)
        n = std::max(n, row.size());
    return int(n);
}

QString MarkdownText::preparedBlockText(const QString &blockText)
{
    QString t = blockText;
    t.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    return t.trimmed();
}

QString MarkdownText::rewriteLines(const QString &prepared)
{
    QStringList lines = prepared.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.startsWith(QLatin1Char('#'))) {
            qsizetype n = 0;
            while (n < line.size() && line[n] == QLatin1Char('#'))
                ++n;
            if (n <= 6 && n < line.size() && line[n] == QLatin1Char(' '))
                line = QStringLiteral("**") + trimSpacesAndTabs(line.mid(n + 1))
                    + QStringLiteral("**");
            continue;
        }
        qsizetype indent = 0;
        while (indent < line.size() && isHorizontalSpace(line[indent]))
            ++indent;
        const QStringView rest = QStringView(line).mid(indent);
        if (rest.startsWith(QLatin1String("- ")) || rest.startsWith(QLatin1String("* "))) {
            qsizetype k = indent + 2;
            while (k < line.size() && line[k] == QLatin1Char(' '))
                ++k;
            line = line.left(indent) + QStringLiteral("• ") + line.mid(k);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

InlineText MarkdownText::attributedText(const QString &prepared)
{
    struct AttrBox
    {
        InlineText value;
    };
    // The runs carry no colours (the view applies the skin's when it
    // draws), so the prepared text alone is the key.
    static QCache<QString, AttrBox> cache(inlineCacheLimit);
    if (const AttrBox *hit = cache.object(prepared))
        return hit->value;
    InlineText runs = InlineMarkdown::plainInAppLinks(
        InlineMarkdown::applyLeftoverBold(InlineMarkdown::parse(rewriteLines(prepared))));
    cache.insert(prepared, new AttrBox { runs });
    return runs;
}

namespace {

void appendRuns(InlineText &to, const InlineText &runs)
{
    for (const InlineRun &run : runs) {
        if (!to.isEmpty()) {
            InlineRun &last = to.last();
            if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code
                && last.link == run.link) {
                last.text += run.text;
                continue;
            }
        }
        to.append(run);
    }
}

} // namespace

InlineText MarkdownText::blockRuns(const QString &blockText)
{
    // The pieces of preparedBlockText: each paragraph as it stands, the
    // first without its leading and the last without its trailing white
    // space, one line break between them.
    const QStringList paragraphs = blockText.split(QStringLiteral("\n\n"));
    qsizetype first = 0;
    qsizetype last = paragraphs.size() - 1;
    while (first <= last && paragraphs[first].trimmed().isEmpty())
        ++first;
    while (last >= first && paragraphs[last].trimmed().isEmpty())
        --last;
    InlineText runs;
    for (qsizetype i = first; i <= last; ++i) {
        QString paragraph = paragraphs[i];
        if (i == first) {
            qsizetype lead = 0;
            while (lead < paragraph.size() && paragraph[lead].isSpace())
                ++lead;
            paragraph.remove(0, lead);
        }
        if (i == last) {
            qsizetype end = paragraph.size();
            while (end > 0 && paragraph[end - 1].isSpace())
                --end;
            paragraph.truncate(end);
        }
        if (i > first)
            appendRuns(runs, { InlineRun::plain(QStringLiteral("\n")) });
        appendRuns(runs, attributedText(paragraph));
    }
    return runs;
}

InlineText MarkdownText::cellText(const QString &cell)
{
    return InlineMarkdown::plainInAppLinks(
        InlineMarkdown::applyLeftoverBold(InlineMarkdown::parse(cell)));
}

InlineText MarkdownText::answerRuns(const QString &text, const Validator &validator)
{
    InlineText runs;
    const auto lineBreak = [&runs] {
        if (!runs.isEmpty())
            runs.append(InlineRun::plain(QStringLiteral("\n")));
    };
    const auto appendRow = [&runs](const QStringList &cells) {
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (c > 0)
                runs.append(InlineRun::plain(QStringLiteral(" ")));
            runs.append(cellText(cells.at(c)));
        }
    };
    for (const MarkdownBlock &block : parseBlocks(text, validator)) {
        switch (block.kind) {
        case MarkdownBlock::Kind::Text:
            lineBreak();
            runs.append(blockRuns(block.text));
            break;
        case MarkdownBlock::Kind::Table:
            lineBreak();
            appendRow(block.header);
            for (const QStringList &row : block.rows) {
                runs.append(InlineRun::plain(QStringLiteral("\n")));
                appendRow(row);
            }
            break;
        case MarkdownBlock::Kind::Code: {
            lineBreak();
            InlineRun code = InlineRun::plain(block.text);
            code.code = true;
            runs.append(code);
            break;
        }
        }
    }
    return runs;
}

double MarkdownText::clampedFontSize(double preference)
{
    if (!std::isfinite(preference))
        return 15;
    return std::clamp(preference, 12.0, 20.0);
}

int MarkdownText::lineSpacing(double size) { return int(std::lround(size * 0.4)); }

int MarkdownText::paragraphSpacing(double size) { return int(std::lround(size * 0.55)); }

double MarkdownText::tableFontSize(double preference) { return clampedFontSize(preference) - 1; }

} // namespace folivo
