#pragma once

#include <QList>
#include <QString>

namespace folivo {

// One run of inline answer text with what the inline Markdown made of it.
struct InlineRun
{
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link; // the link target as written; empty when none

    static InlineRun plain(QString text)
    {
        InlineRun run;
        run.text = std::move(text);
        return run;
    }

    friend bool operator==(const InlineRun &, const InlineRun &) = default;
};

using InlineText = QList<InlineRun>;

// The inline half of answer Markdown: strong and plain emphasis with the
// CommonMark delimiter rules (left- and right-flanking runs, the rule of
// three), code spans, backslash escapes, inline links and autolinks. Block
// syntax is not read: quotes, fences, numbered lists and raw HTML stay
// literal text, and every line break and space is kept. Images keep their
// alt text only; nothing is ever fetched.
namespace InlineMarkdown {

InlineText parse(const QString &text);

// The plain characters of the runs.
QString plainText(const InlineText &runs);

// Pairs of "**" the parser left as literal characters (a closing pair after
// punctuation and before a letter cannot close under the flanking rules)
// become strong emphasis, scanning pairs from the start; an unpaired "**"
// stays visible.
InlineText applyLeftoverBold(const InlineText &runs);

// In-app links (scheme "folivo") carry no emphasis or code look.
InlineText plainInAppLinks(const InlineText &runs);

bool isInAppLink(const QString &link);

} // namespace InlineMarkdown

} // namespace folivo
