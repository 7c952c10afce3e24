/*
 * Splits an answer into its body and the link list under its last reference heading. parse() looks
 * for that heading from the end, then hands each non-blank line after it to parseLine(). When too
 * few of those lines are links, the answer comes back whole, so ordinary text under such a heading
 * is not lost.
 */
#include "discuss/composer/AnswerReferences.h"

#include <QRegularExpression>
#include <QStringList>

namespace folivo::AnswerReferences {

namespace {

bool isHorizontalSpace(QChar c)
{
    return c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\v')
        && c != QLatin1Char('\f') && c != QChar::LineSeparator && c != QChar::ParagraphSeparator
        && c.isSpace();
}

bool isBlank(const QString &line)
{
    for (const QChar c : line) {
        if (!isHorizontalSpace(c))
            return false;
    }
    return true;
}

// Groups: 1 the optional marker, 2 the title, 3 the address, which can hold neither a space nor a
// closing parenthesis. Built once, on first use.
const QRegularExpression &linePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳]|\\d{1,2}[.)])?\\s*\\[([^\\]]+)\\]\\(([^)\\s]+)"
                       "\\)\\s*$"));
    // A constant: a pattern that does not compile is a fault of this file.
    if (!pattern.isValid())
        qFatal("%s:%d: reference line pattern: %s", __FILE__, __LINE__,
               qPrintable(pattern.errorString()));
    return pattern;
}

} // namespace

// For "## **Sources:** " the outer spaces go first, then "## **" from the front and ":**" from the
// back, leaving "Sources". The comparison is case-sensitive and the word must stand alone.
bool isHeading(const QString &line)
{
    qsizetype a = 0;
    qsizetype b = line.size();
    auto spaceOrTab = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (a < b && spaceOrTab(line[a]))
        ++a;
    while (b > a && spaceOrTab(line[b - 1]))
        --b;
    const QString front = QStringLiteral("#*> ");
    while (a < b && front.contains(line[a]))
        ++a;
    const QString back = QStringLiteral("*:： ");
    while (b > a && back.contains(line[b - 1]))
        --b;
    const QStringView word = QStringView(line).mid(a, b - a);
    return word == QStringLiteral("引用") || word == QLatin1String("Sources")
        || word == QLatin1String("References");
}

std::optional<Item> parseLine(const QString &line)
{
    const QRegularExpressionMatch m = linePattern().match(line);
    if (!m.hasMatch() || m.capturedStart(2) < 0 || m.capturedStart(3) < 0)
        return std::nullopt;
    const QUrl url(m.captured(3), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Other schemes are refused, and so are relative addresses, which have none; this keeps the
    // promise made at Item::url.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return Item { m.capturedStart(1) >= 0 ? m.captured(1) : QString(), m.captured(2), url };
}

Parsed parse(const QString &answer)
{
    const QStringList lines = answer.split(QLatin1Char('\n'));
    qsizetype heading = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (isHeading(lines[i])) {
            heading = i;
            break;
        }
    }
    if (heading < 0)
        return { answer, {} };
    const QString body = lines.mid(0, heading).join(QLatin1Char('\n')).trimmed();
    QStringList tail;
    for (qsizetype i = heading + 1; i < lines.size(); ++i) {
        if (!isBlank(lines[i]))
            tail.append(lines[i]);
    }
    // A heading with nothing under it is left out of the body all the same.
    if (tail.isEmpty())
        return { body, {} };
    QList<Item> items;
    for (const QString &line : tail) {
        if (std::optional<Item> item = parseLine(line))
            items.append(*item);
    }
    // One line that is no link is tolerated and dropped: of three lines two links suffice, with
    // one link the answer stays whole.
    if (items.size() < tail.size() - 1)
        return { answer, {} };
    return { body, items };
}

} // namespace folivo::AnswerReferences
