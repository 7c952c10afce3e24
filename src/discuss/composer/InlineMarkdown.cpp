/*
 * Turns a line of Markdown into styled runs of text: code spans, autolinks, links and emphasis.
 * Scanner walks the text once, storing finished content and the runs of "*" and "_" as a list of
 * nodes; processEmphasis then pairs those runs, and flatten joins the nodes into the result. Link
 * labels go through the same steps on their own range. Separate passes over finished runs make
 * leftover "**" pairs bold and strip the styling from in-app links. Malformed markup isn't an
 * error: it stays in the text as written.
 */
#include "discuss/composer/InlineMarkdown.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <array>
#include <vector>

namespace folivo {

namespace {

// Link texts longer than this are not looked for: an answer full of
// unbalanced "[" would otherwise rescan the rest of the text at each one.
constexpr int maxLinkLabelLength = 1000;
// The same for a link's address and title, and the nesting of parentheses
// in an address (the bound CommonMark allows implementations).
constexpr int maxLinkDestinationLength = 2048;
constexpr int maxParenthesisDepth = 32;

bool isWhitespace(QChar c) { return c.isSpace(); }

// ASCII symbols such as "$", "+" and "~" count as punctuation here although Unicode classes them
// as symbols; beyond ASCII only the Unicode punctuation classes do.
bool isPunctuation(QChar c)
{
    if (c.unicode() < 128)
        return c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
    return c.isPunct();
}

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

// Either finished content in `runs` or a run of `count` equal delimiter characters. Matching uses
// up `count`, while `original` keeps the first length for the rule of three.
struct Node
{
    bool delimiter = false;
    InlineText runs; // content
    QChar ch; // delimiter
    int count = 0;
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
};

// Joins a run to the one before when style and link are equal, and drops empty ones, so neighbours
// in the result always differ.
void appendRun(InlineText &runs, const InlineRun &run)
{
    if (run.text.isEmpty())
        return;
    if (!runs.isEmpty()) {
        InlineRun &last = runs.last();
        if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code
            && last.link == run.link) {
            last.text += run.text;
            return;
        }
    }
    runs.append(run);
}

// Turns what is left of a delimiter into plain text. A fully used one has count 0 and gives an
// empty run, which appendRun drops.
void literal(Node &node)
{
    if (!node.delimiter)
        return;
    node.delimiter = false;
    node.runs = { InlineRun::plain(QString(node.count, node.ch)) };
    node.count = 0;
}

// The CommonMark emphasis pass over a doubly linked delimiter stack. Runs
// between a matched opener and closer get their emphasis through range
// counts summed at the end, and delimiters between them leave the stack in
// one step, so a long answer of delimiters stays linear in practice.
void processEmphasis(QList<Node> &nodes)
{
    // `node` indexes the node list; `prev` and `next` index the stack itself, with -1 for no
    // neighbour.
    struct Delim
    {
        qsizetype node;
        qsizetype prev;
        qsizetype next;
    };
    std::vector<Delim> stack;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (nodes[i].delimiter)
            stack.push_back({ i, qsizetype(stack.size()) - 1, qsizetype(stack.size()) + 1 });
    }
    if (stack.empty())
        return;
    stack.back().next = -1;
    auto unlink = [&](qsizetype d) {
        if (stack[d].prev >= 0)
            stack[stack[d].prev].next = stack[d].next;
        if (stack[d].next >= 0)
            stack[stack[d].next].prev = stack[d].prev;
    };
    // A span is stored as +1 at its first node and -1 just past its last, so marking one costs the
    // same however long it is.
    std::vector<int> strong(size_t(nodes.size()) + 1, 0);
    std::vector<int> emphasis(size_t(nodes.size()) + 1, 0);
    // The lowest delimiter an opener may be looked for above, per delimiter
    // character, per whether the closer can open, per original length mod 3.
    std::array<qsizetype, 12> openersBottom;
    // -1 sets no limit. Keys 0 to 5 belong to "*" and 6 to 11 to "_": a "_" run of 4 that can only
    // close has key 6 + 0 + 1 = 7.
    openersBottom.fill(-1);
    qsizetype current = 0;
    while (current >= 0) {
        Node &closer = nodes[stack[current].node];
        if (!closer.canClose) {
            current = stack[current].next;
            continue;
        }
        const int key = (closer.ch == QLatin1Char('*') ? 0 : 6) + (closer.canOpen ? 3 : 0)
            + closer.original % 3;
        qsizetype found = -1;
        // Walks back to the nearest opener. Stack indices grow with the position in the text, so
        // comparing them with the bound is enough.
        for (qsizetype d = stack[current].prev; d >= 0 && d > openersBottom[key];
             d = stack[d].prev) {
            const Node &o = nodes[stack[d].node];
            if (o.ch != closer.ch || !o.canOpen)
                continue;
            // In "*foo**bar*" the "**" could both open and close, and 1 + 2 is a multiple of 3, so
            // it pairs with neither "*". The outer two pair instead and "**" stays as text.
            // Lengths that are both multiples of 3 may pair.
            const bool ruleOfThree = (o.canClose || closer.canOpen)
                && (o.original + closer.original) % 3 == 0
                && !(o.original % 3 == 0 && closer.original % 3 == 0);
            if (!ruleOfThree) {
                found = d;
                break;
            }
        }
        if (found < 0) {
            // Later closers with the same key would be refused by the same openers, so they
            // needn't look this far back again. A run that can still open stays on the stack for
            // them.
            openersBottom[key] = stack[current].prev;
            const qsizetype next = stack[current].next;
            if (!closer.canOpen)
                unlink(current);
            current = next;
            continue;
        }
        Node &opener = nodes[stack[found].node];
        // Two characters make strong, one makes emphasis. For "***a***" the first round takes two
        // from each side and the second the remaining one, so "a" gets both.
        const int use = (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
        std::vector<int> &marks = use == 2 ? strong : emphasis;
        ++marks[size_t(stack[found].node + 1)];
        --marks[size_t(stack[current].node)];
        // The delimiters between leave the stack; they stay as text.
        stack[found].next = current;
        stack[current].prev = found;
        opener.count -= use;
        closer.count -= use;
        if (opener.count == 0)
            unlink(found);
        // A closer with characters left stays current and looks for another opener on the next
        // round.
        if (closer.count == 0) {
            const qsizetype next = stack[current].next;
            unlink(current);
            current = next;
        }
    }
    int s = 0;
    int e = 0;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        s += strong[size_t(i)];
        e += emphasis[size_t(i)];
        if (s == 0 && e == 0)
            continue;
        // Unmatched delimiters within a span become text before the flags are set, so they are
        // styled like the words around them. Flags already set inside a link's label are kept.
        literal(nodes[i]);
        for (InlineRun &run : nodes[i].runs) {
            run.strong = run.strong || s > 0;
            run.emphasis = run.emphasis || e > 0;
        }
    }
}

InlineText flatten(QList<Node> &nodes)
{
    InlineText out;
    for (Node &node : nodes) {
        literal(node);
        for (const InlineRun &run : node.runs)
            appendRun(out, run);
    }
    return out;
}

// Keeps a reference to the text, which must outlive it.
class Scanner
{
public:
    explicit Scanner(const QString &text)
        : m_text(text)
    {
    }

    // Parses [from, to) by itself, with its own node list, so emphasis inside a link's label can't
    // pair with a delimiter outside it.
    InlineText parseRange(qsizetype from, qsizetype to)
    {
        QList<Node> nodes;
        QString buffer;
        // Plain characters gather in `buffer`; it has to be emptied before another node is added,
        // or the text would come out of order.
        auto flush = [&] {
            if (buffer.isEmpty())
                return;
            Node node;
            node.runs = { InlineRun::plain(buffer) };
            nodes.append(std::move(node));
            buffer.clear();
        };
        auto addContent = [&](InlineText runs) {
            flush();
            Node node;
            node.runs = std::move(runs);
            nodes.append(std::move(node));
        };
        qsizetype i = from;
        while (i < to) {
            const QChar c = m_text[i];
            // The escaped character goes straight to the buffer and so can't start any markup.
            // Before other characters the backslash is kept as text.
            if (c == QLatin1Char('\\') && i + 1 < to && isAsciiPunctuation(m_text[i + 1])) {
                buffer += m_text[i + 1];
                i += 2;
                continue;
            }
            if (c == QLatin1Char('`')) {
                qsizetype n = 0;
                while (i + n < to && m_text[i + n] == QLatin1Char('`'))
                    ++n;
                const qsizetype close = closingBackticks(i + n, to, n);
                if (close < 0) {
                    // The whole run becomes text at once; going on by one character would try its
                    // tail as a shorter opener.
                    buffer += m_text.mid(i, n);
                    i += n;
                    continue;
                }
                QString code = m_text.mid(i + n, close - i - n);
                // One space is taken from each end, which lets a span begin or end with a
                // backtick: "`` `a` ``" gives "`a`". A span of only spaces is left alone.
                if (code.size() >= 2 && code.startsWith(QLatin1Char(' '))
                    && code.endsWith(QLatin1Char(' ')) && !code.trimmed().isEmpty())
                    code = code.mid(1, code.size() - 2);
                InlineRun run = InlineRun::plain(code);
                run.code = true;
                addContent({ run });
                i = close + n;
                continue;
            }
            if (c == QLatin1Char('<')) {
                static const QRegularExpression autolink(
                    QStringLiteral("<([A-Za-z][A-Za-z0-9+.-]{1,31}:[^<>\\s]*)>"));
                const QRegularExpressionMatch m
                    = autolink.match(m_text, i, QRegularExpression::NormalMatch,
                                     QRegularExpression::AnchorAtOffsetMatchOption);
                // The expression sees the whole text, so a match may reach past the end of this
                // range and must be refused.
                if (m.hasMatch() && m.capturedEnd(0) <= to) {
                    InlineRun run = InlineRun::plain(m.captured(1));
                    run.link = m.captured(1);
                    addContent({ run });
                    i = m.capturedEnd(0);
                    continue;
                }
            }
            const bool image
                = c == QLatin1Char('!') && i + 1 < to && m_text[i + 1] == QLatin1Char('[');
            if (c == QLatin1Char('[') || image) {
                const qsizetype open = image ? i + 1 : i;
                // Without a valid link, the character falls through to the buffer and the scan
                // goes on right after it, so a link further inside is still found.
                if (const std::optional<Link> link = linkAt(open, to)) {
                    InlineText label = parseRange(link->labelFrom, link->labelTo);
                    if (image) {
                        // Only the alt text: an answer never makes the view
                        // fetch anything.
                        for (InlineRun &run : label)
                            run.link.clear();
                    } else {
                        // The outer address replaces those found inside the label: in "[a [b](c)
                        // d](e)" all the text leads to "e".
                        for (InlineRun &run : label)
                            run.link = link->destination;
                    }
                    addContent(std::move(label));
                    i = link->end;
                    continue;
                }
            }
            if (c == QLatin1Char('*') || c == QLatin1Char('_')) {
                qsizetype n = 0;
                while (i + n < to && m_text[i + n] == c)
                    ++n;
                // Neighbours are taken from the whole text, not just this range; the two ends of
                // the text count as whitespace.
                const QChar before = i > 0 ? m_text[i - 1] : QLatin1Char(' ');
                const QChar after = i + n < m_text.size() ? m_text[i + n] : QLatin1Char(' ');
                const bool left = !isWhitespace(after)
                    && (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
                const bool right = !isWhitespace(before)
                    && (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
                flush();
                Node node;
                node.delimiter = true;
                node.ch = c;
                node.count = node.original = int(n);
                if (c == QLatin1Char('*')) {
                    node.canOpen = left;
                    node.canClose = right;
                } else {
                    // Stricter than for "*", so that words keep their underscores: in "snake_case"
                    // the run touches letters on both sides and can neither open nor close.
                    node.canOpen = left && (!right || isPunctuation(before));
                    node.canClose = right && (!left || isPunctuation(after));
                }
                nodes.append(std::move(node));
                i += n;
                continue;
            }
            buffer += c;
            ++i;
        }
        flush();
        processEmphasis(nodes);
        return flatten(nodes);
    }

private:
    // The label range excludes its brackets, and `end` is the position after the closing
    // parenthesis.
    struct Link
    {
        qsizetype labelFrom = 0;
        qsizetype labelTo = 0;
        QString destination;
        qsizetype end = 0;
    };

    qsizetype closingBackticks(qsizetype from, qsizetype to, qsizetype length)
    {
        // A length that had no closing run from an earlier point has none
        // from a later one either.
        if (m_missingBackticks.contains(length))
            return -1;
        qsizetype i = from;
        while (i < to) {
            if (m_text[i] != QLatin1Char('`')) {
                ++i;
                continue;
            }
            // Runs are compared as a whole, so a single backtick isn't closed by one half of a
            // pair: in "a``b`c" a length of 1 finds index 4.
            qsizetype n = 0;
            while (i + n < to && m_text[i + n] == QLatin1Char('`'))
                ++n;
            if (n == length)
                return i;
            i += n;
        }
        m_missingBackticks.insert(length);
        return -1;
    }

    // The first `c` in [from, bound), or -1.
    qsizetype indexBefore(QChar c, qsizetype from, qsizetype bound) const
    {
        for (qsizetype i = from; i < bound; ++i) {
            if (m_text[i] == c)
                return i;
        }
        return -1;
    }

    // `open` is the position of "[". Changes nothing and returns no link at the first thing that
    // doesn't fit.
    std::optional<Link> linkAt(qsizetype open, qsizetype to) const
    {
        int depth = 0;
        qsizetype close = -1;
        const qsizetype limit = std::min(to, open + maxLinkLabelLength);
        for (qsizetype i = open + 1; i < limit; ++i) {
            const QChar c = m_text[i];
            // An escaped bracket neither nests nor closes the label.
            if (c == QLatin1Char('\\')) {
                ++i;
                continue;
            }
            if (c == QLatin1Char('['))
                ++depth;
            else if (c == QLatin1Char(']')) {
                if (depth == 0) {
                    close = i;
                    break;
                }
                --depth;
            }
        }
        if (close < 0 || close + 1 >= to || m_text[close + 1] != QLatin1Char('('))
            return std::nullopt;
        qsizetype i = close + 2;
        auto skipSpace = [&] {
            while (i < to
                   && (m_text[i] == QLatin1Char(' ') || m_text[i] == QLatin1Char('\t')
                       || m_text[i] == QLatin1Char('\n')))
                ++i;
        };
        skipSpace();
        QString destination;
        const qsizetype bound = std::min(to, i + maxLinkDestinationLength);
        // Between angle brackets the address may contain spaces and parentheses, but no line
        // break.
        if (i < to && m_text[i] == QLatin1Char('<')) {
            const qsizetype end = indexBefore(QLatin1Char('>'), i + 1, bound);
            if (end < 0)
                return std::nullopt;
            destination = m_text.mid(i + 1, end - i - 1);
            if (destination.contains(QLatin1Char('\n')))
                return std::nullopt;
            i = end + 1;
        } else {
            int parens = 0;
            const qsizetype start = i;
            while (i < to) {
                if (i >= bound)
                    return std::nullopt;
                const QChar c = m_text[i];
                if (c.isSpace() || c.category() == QChar::Other_Control)
                    break;
                if (c == QLatin1Char('\\') && i + 1 < to) {
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('(') && ++parens > maxParenthesisDepth)
                    return std::nullopt;
                if (c == QLatin1Char(')')) {
                    // Only an unmatched parenthesis ends the address: "(a(b)c)" gives "a(b)c".
                    if (parens == 0)
                        break;
                    --parens;
                }
                ++i;
            }
            destination = m_text.mid(start, i - start);
        }
        skipSpace();
        // A title is only stepped over; its text isn't kept.
        if (i < to && (m_text[i] == QLatin1Char('"') || m_text[i] == QLatin1Char('\''))) {
            const QChar quote = m_text[i];
            const qsizetype end
                = indexBefore(quote, i + 1, std::min(to, i + maxLinkDestinationLength));
            if (end < 0)
                return std::nullopt;
            i = end + 1;
            skipSpace();
        }
        // Anything else before the parenthesis refuses the link, so "[a](b c)" stays as text.
        if (i >= to || m_text[i] != QLatin1Char(')'))
            return std::nullopt;
        return Link { open + 1, close, destination, i + 1 };
    }

    const QString &m_text;
    QSet<qsizetype> m_missingBackticks;
};

// Hands out the runs of successive ranges of the plain text, each starting
// at or after the end of the one before, in one walk over the runs: an answer
// of many "**" pairs over many runs stays linear.
class LeftoverBoldSlicer
{
public:
    explicit LeftoverBoldSlicer(const InlineText &runs)
        : m_runs(runs)
    {
    }

    // The runs of [from, to), strong when `strong`.
    void append(InlineText &out, qsizetype from, qsizetype to, bool strong)
    {
        // Skips runs that end at or before `from` for good, which is why ranges may not go
        // backwards.
        while (m_index < m_runs.size() && m_start + m_runs.at(m_index).text.size() <= from) {
            m_start += m_runs.at(m_index).text.size();
            ++m_index;
        }
        // A local position, since the last run used here may also reach into the next range.
        qsizetype start = m_start;
        for (qsizetype i = m_index; i < m_runs.size() && start < to; ++i) {
            const InlineRun &run = m_runs.at(i);
            const qsizetype end = start + run.text.size();
            const qsizetype a = std::max(start, from);
            const qsizetype b = std::min(end, to);
            if (a < b) {
                InlineRun piece = run;
                // For a run starting at 10 with the text "abcdef", the range [12, 14) takes 2
                // characters from offset 2, "cd". Its link and other flags come along.
                piece.text = run.text.mid(a - start, b - a);
                if (strong)
                    piece.strong = true;
                appendRun(out, piece);
            }
            start = end;
        }
    }

private:
    const InlineText &m_runs;
    qsizetype m_index = 0; // the first run that may reach the next range
    qsizetype m_start = 0; // where that run starts in the plain text
};

} // namespace

namespace InlineMarkdown {

InlineText parse(const QString &text)
{
    Scanner scanner(text);
    return scanner.parseRange(0, text.size());
}

QString plainText(const InlineText &runs)
{
    QString out;
    for (const InlineRun &run : runs)
        out += run.text;
    return out;
}

// Looks for pairs in the joined text, so one may open in one run and close in another: "a **b",
// code "c" and "d** e" give strong "b", "c" and "d" without the markers.
InlineText applyLeftoverBold(const InlineText &runs)
{
    const QString plain = plainText(runs);
    const QString pair = QStringLiteral("**");
    if (!plain.contains(pair))
        return runs;
    InlineText out;
    LeftoverBoldSlicer slices(runs);
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = plain.indexOf(pair, pos);
        if (open < 0)
            break;
        const qsizetype close = plain.indexOf(pair, open + 2);
        if (close < 0)
            break;
        slices.append(out, pos, open, false);
        slices.append(out, open + 2, close, true);
        pos = close + 2;
    }
    // Also carries an opening "**" that found no partner, which stays visible.
    slices.append(out, pos, plain.size(), false);
    return out;
}

bool isInAppLink(const QString &link)
{
    // QUrl lowercases the scheme, so capitals in it make no difference. An address without a
    // scheme doesn't match.
    return !link.isEmpty() && QUrl(link).scheme() == QLatin1String("folivo");
}

InlineText plainInAppLinks(const InlineText &runs)
{
    InlineText out;
    for (InlineRun run : runs) {
        // The link itself stays. With the styles gone, pieces of one link become equal and
        // appendRun joins them into a single run.
        if (isInAppLink(run.link))
            run.strong = run.emphasis = run.code = false;
        appendRun(out, run);
    }
    return out;
}

} // namespace InlineMarkdown

} // namespace folivo
