// The preparation of answer text: citation rewriting, blocks and tables,
// line rules and inline Markdown, the link policy, and hostile answers.

#include "discuss/composer/InlineMarkdown.h"
#include "discuss/composer/LinkPolicy.h"
#include "discuss/composer/MarkdownText.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace folivo;

namespace {

// The validator of a five-page book with the text units a, b, c and bk-u12,
// as the engine answers it.
MarkdownText::Validator bookValidator()
{
    // The lambda keeps no state of its own beyond the static id list, so validators from separate
    // calls give the same answers and a test may build a new one wherever it needs one.
    return [](const QString &address) {
        static const QStringList uids { QStringLiteral("a"), QStringLiteral("b"),
                                        QStringLiteral("c"), QStringLiteral("bk-u12") };
        if (address.startsWith(QLatin1String("folivo://uid/")))
            return uids.contains(address.mid(13));
        if (address.startsWith(QLatin1String("folivo://page/"))) {
            bool ok = false;
            // A page that is no number, or too large for 64 bits, leaves `ok` false and is
            // refused. The row with a page of twenty digits in hostileAnswers_data() depends on
            // this.
            const qint64 page = address.mid(14).toLongLong(&ok);
            return ok && page >= 1 && page <= 5;
        }
        // Web addresses end here as well: the validator answers for the book alone, and links such
        // as https are judged by linkAction().
        return false;
    };
}

// Runs written out: <b>strong</b>, <i>emphasis</i>, <code>code</code>,
// <a href>link</a>.
QString describe(const InlineText &runs)
{
    QString out;
    for (const InlineRun &run : runs) {
        QString t = run.text;
        // The styles are wrapped from the inside out: code, emphasis, strong, then the link.
        // Expected strings must use this nesting, so "***both***" is written as <b><i>both</i></b>
        // whichever of the two the parser opened first.
        if (run.code)
            t = QStringLiteral("<code>") + t + QStringLiteral("</code>");
        if (run.emphasis)
            t = QStringLiteral("<i>") + t + QStringLiteral("</i>");
        if (run.strong)
            t = QStringLiteral("<b>") + t + QStringLiteral("</b>");
        if (!run.link.isEmpty())
            t = QStringLiteral("<a ") + run.link + QStringLiteral(">") + t + QStringLiteral("</a>");
        // Neighbouring runs are not merged. Strong text that holds an emphasised word therefore
        // comes out as several <b> parts, which the expected strings of textBlock_data() spell
        // out.
        out += t;
    }
    return out;
}

QString describeBlock(const QString &blockText)
{
    // The order matters: preparedBlockText() applies the line rules (headings, bullets, blank
    // lines), and attributedText() then reads the inline Markdown of its result.
    return describe(MarkdownText::attributedText(MarkdownText::preparedBlockText(blockText)));
}

// Blocks written out, one line each, to show where two parses differ.
QString describeBlocks(const QList<MarkdownText::MarkdownBlock> &blocks)
{
    QStringList out;
    for (const MarkdownText::MarkdownBlock &b : blocks) {
        switch (b.kind) {
        case MarkdownText::MarkdownBlock::Kind::Text:
            out << QStringLiteral("T(") + b.text + QLatin1Char(')');
            break;
        case MarkdownText::MarkdownBlock::Kind::Code:
            out << QStringLiteral("C(") + b.text + QLatin1Char(')');
            break;
        // A table is written on one line, header first, then its rows in order, with the cells
        // joined by commas. Two rows "1,2" and "3" under the header "a,b" give H[a,b]R[1,2]R[3].
        case MarkdownText::MarkdownBlock::Kind::Table: {
            QString table = QStringLiteral("H[") + b.header.join(u',') + QLatin1Char(']');
            for (const QStringList &r : b.rows)
                table += QStringLiteral("R[") + r.join(u',') + QLatin1Char(']');
            out << table;
            break;
        }
        }
    }
    return out.join(u'\n');
}

// An answer of everything a streamed answer brings: headings, bold, page and
// paragraph citations, bare ids, a table growing row by row, a closed code
// fence holding a blank line and "**", a thematic break, a table right
// under a line of text, and a fence still open at the end.
QString mixedAnswer()
{
    // Page 9 and the id fake-1 are refused by bookValidator(), so the answer also exercises links
    // that lose their address, next to valid ones that stay.
    return QStringLiteral(
        "### Harbour\n\nThe **harbour** is *quiet*; see [第2页](folivo://page/2) and "
        "[bk-u12].\n\n| term | page |\n|---|:-:|\n| **dock** | [p. 3](folivo://page/3) |\n"
        "| pier | [p. 9](folivo://page/9) |\n\n[Chapter 3, paragraph 12](folivo://uid/a), "
        "[Chapter 3, paragraph 14](folivo://uid/b) and [fake-1](folivo://uid/fake-1).\n\n"
        "```cpp\nint x = 1;\n\n**not bold** [bk-u12]\n```\nAfter the code\n  - a bullet\n"
        "* * *\n\nIntro line\n|a|b|\n|-|-|\n|1|[x](folivo://page/1)|\n\n"
        "~~~\nopen fence with [bk-u12] and\n\nblank lines");
}

// About 12 KB in the form of the benchmark's answer: paragraphs with
// citations and bold between tables of eight rows.
QString longAnswer()
{
    QString out = QStringLiteral("Answer\n\n");
    // The size is checked before a paragraph is added, so the answer ends on a whole paragraph, or
    // on a whole table, a little past 12 * 1024 characters.
    for (int paragraph = 0; out.size() < 12 * 1024; ++paragraph) {
        // The page is `paragraph % 7 + 1`, which runs from 1 to 7. Paragraph 4 cites page 5, the
        // last one the book has, while paragraphs 5 and 6 cite pages 6 and 7, whose links the
        // validator refuses.
        out += QStringLiteral("### Point %1\n\nThe **harbour** in chapter %1 is *quiet*; see "
                              "[第%2页](folivo://page/%2) and [bk-u12], and [Chapter 3, "
                              "paragraph %1](folivo://uid/bk-u12).\n  - a bullet with `code`\n\n")
                   .arg(paragraph)
                   .arg(paragraph % 7 + 1);
        // A table follows paragraphs 2, 5, 8 and so on. Its rows cite pages 1 to 8, so the last
        // three lose their links, and the newline after the rows makes the blank line that ends
        // the table.
        if (paragraph % 3 == 2) {
            out += QStringLiteral("| term | page |\n|---|:-:|\n");
            for (int r = 0; r < 8; ++r)
                out += QStringLiteral("| **row %1** | [p. %2](folivo://page/%2) |\n")
                           .arg(r)
                           .arg(r + 1);
            out += QLatin1Char('\n');
        }
    }
    return out;
}

// Parses `text` with the stream and without any cache; fails the test
// with both when they differ.
bool streamedEqualsFull(const QString &text, const MarkdownText::Validator &validator,
                        MarkdownText::StreamedParse &stream)
{
    // `stream` carries what earlier calls finished, and this call updates it. The caller must pass
    // the same object for successive texts, or the streamed parse has nothing to resume from.
    const QList<MarkdownText::MarkdownBlock> streamed
        = MarkdownText::parseBlocks(text, validator, stream);
    const QList<MarkdownText::MarkdownBlock> full = MarkdownText::prepareBlocks(text, validator);
    // The comparison uses the blocks' own equality, not the written-out form, which serves only
    // for the message below.
    if (streamed == full)
        return true;
    qWarning("text: %s\nstreamed:\n%s\nfull:\n%s", qPrintable(text),
             qPrintable(describeBlocks(streamed)), qPrintable(describeBlocks(full)));
    return false;
}

// About `size` characters of one paragraph (no blank line, no line break):
// sentences with strong text, page links, valid and unknown ids and a
// paragraph citation, each starting with a capital.
QString longParagraph(qsizetype size, const QString &extra = {})
{
    // `extra` stands near the very start, so markup opened there and not closed lies before every
    // place where the paragraph could be cut.
    QString out = QStringLiteral("Lead ") + extra;
    // Pages run from 1 to 40 and repeat, and only the first five of each forty exist in the book.
    // With [zz-9999], which looks like an id but is unknown, nearly every sentence is changed by
    // the rewriting, while [1] stays as text.
    for (int n = 0; out.size() < size; ++n)
        out += QStringLiteral("The **harbour** of chapter %1 lists ships; see [第%2页](folivo://"
                              "page/%2), [bk-u12] and [zz-9999]. Tides rose [1]. ")
                   .arg(n)
                   .arg(n % 40 + 1);
    return out;
}

// Each character of the runs with its style, the pieces of a paragraph
// joined by the space a line break stands for.
QString styledCharacters(const QList<InlineText> &pieces)
{
    QString out;
    for (const InlineText &runs : pieces) {
        // The separator is a space with three empty style marks, the same form a plain space gets
        // in the loop below. Pieces of a cut paragraph thus give the same string as the paragraph
        // read whole. Nothing goes before the first piece.
        if (!out.isEmpty())
            out += QStringLiteral(" ---");
        for (const InlineRun &run : runs) {
            for (const QChar c : run.text)
                out += QString(c) + (run.strong ? u'S' : u'-') + (run.emphasis ? u'E' : u'-')
                    + (run.code ? u'C' : u'-')
                    + (run.link.isEmpty() ? QString() : QStringLiteral("{") + run.link + u'}');
        }
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. The column names in addColumn() must match the
// variable names in QFETCH, and the types must match as well, or the row fails at run time.
class TestMarkdownText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void citationChain_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // The literals hold Chinese text and full-width signs, so they are decoded as UTF-8 here.
        // The arguments are the answer as it arrives and the exact text expected after rewriting,
        // spaces included.
        auto row = [](const char *name, const char *answer, const char *expected) {
            QTest::newRow(name) << QString::fromUtf8(answer) << QString::fromUtf8(expected);
        };
        // The number comes from the address, not the label: label 5 with address page/3 gives
        // "Page 3". The label's language follows the answer around it, so the Chinese label
        // becomes English after "See".
        row("chinese page label follows address", "See [第5页](folivo://page/3).",
            "See [Page 3](folivo://page/3).");
        // The full-width ")" means this is not yet a link when labels are rewritten, so the label
        // stays Chinese although the answer is English. The repair comes afterwards; with the two
        // steps swapped the result would be "Page 3".
        row("full-width paren repaired after relabel", "See [第3页](folivo://page/3）.",
            "See [第3页](folivo://page/3).");
        // The closing paren is repaired before the address is checked. Page 9 is then refused and
        // the link is replaced by its label.
        row("page beyond the book keeps words", "See [p. 9](folivo://page/9）.", "See p. 9.");
        row("bare id linked", "Text [bk-u12] here.",
            "Text [Source passage](folivo://uid/bk-u12) here.");
        row("bare id in chinese answer", "见[bk-u12]。", "见[原文段落](folivo://uid/bk-u12)。");
        // A number in brackets is neither a known id nor of the form of one, so it is neither
        // linked nor removed. The next row has the form of an id that the book does not know, and
        // that one goes.
        row("bracketed number stays", "Text [12] here.", "Text [12] here.");
        row("unknown id-like bare id removed", "Text [ab-1234] here.", "Text here.");
        // The two links show both decisions. A label that is itself a raw id is replaced by
        // readable words when the address is valid. With a refused address, a label of ordinary
        // words stays as plain text, since it still reads well without the link.
        row("raw id label and unknown words",
            "Link [bk-u12](folivo://uid/bk-u12) and [Intro words](folivo://uid/zz).",
            "Link [Source passage](folivo://uid/bk-u12) and Intro words.");
        // When a label that looks like an id is removed, the words that led up to it go too, as
        // "See" would point at nothing. This is done only where the lead-in opens a sentence; the
        // row with "他参见" shows the same words kept inside one.
        row("lead-in after full stop goes", "Intro. See [fake-1](folivo://uid/fake-1) for details.",
            "Intro.for details.");
        row("lead-in at start goes", "Refer to [user-9](folivo://uid/user-9): more.", ": more.");
        // The conjunction goes with the citation it joined; otherwise "A and B" would claim a link
        // between the words that the answer did not make.
        row("conjunction before goes", "A and [unit-7](folivo://uid/unit-7) B", "A B");
        row("chinese lead-in with place word",
            "前文。参见[invalid-1](folivo://uid/invalid-1)中的说明。", "前文。的说明。");
        row("lead-in inside a sentence stays", "他参见[invalid-1](folivo://uid/invalid-1)的说明",
            "他参见的说明");
        // Neighbouring citations of one chapter form a group: the chapter and the "¶" are written
        // once, and each link keeps just its number as label. The addresses do not change, so the
        // links still lead to their own paragraphs.
        row("english paragraphs compact",
            "[Chapter 3, paragraph 12](folivo://uid/a), [Chapter 3, paragraph 14](folivo://uid/b).",
            "Chapter 3, ¶[12](folivo://uid/a), [14](folivo://uid/b).");
        // The Chinese form wraps the group: "第" stands before the first number and "段" after the
        // last one, so the end of the group has to be known before "段" can be written.
        row("chinese paragraphs compact",
            "[第三章 第12段](folivo://uid/a)、[第三章 第14段](folivo://uid/b)。",
            "第三章 第[12](folivo://uid/a)、[14](folivo://uid/b)段。");
        row("different chapters stay two groups",
            "[Chapter 3, paragraph 12](folivo://uid/a), [Chapter 4, paragraph 2](folivo://uid/b)",
            "Chapter 3, ¶[12](folivo://uid/a), Chapter 4, ¶[2](folivo://uid/b)");
        // The chapter number is the same in both labels, but a group has one way of writing,
        // English with "¶" or Chinese with "第" and "段", so the second label starts a group of its
        // own.
        row("forms never join",
            "[Chapter 3, paragraph 12](folivo://uid/a), [第三章 第14段](folivo://uid/b)",
            "Chapter 3, ¶[12](folivo://uid/a), 第三章 第[14](folivo://uid/b)段");
        // The second link has the same address in the same sentence and is dropped. The two spaces
        // it leaves stay, since this removal is not followed by the folding of spaces. In the next
        // sentence the chapter is not named again because it is still chapter 3.
        row("repeat in one sentence dropped, chapter named once",
            "[Chapter 3, paragraph 12](folivo://uid/a) and [Chapter 3, paragraph "
            "12](folivo://uid/a) "
            "again. Later [Chapter 3, ¶ 5](folivo://uid/c).",
            "Chapter 3, ¶[12](folivo://uid/a) and  again. Later ¶[5](folivo://uid/c).");
        row("non-paragraph label ends nothing",
            "[Source passage](folivo://uid/a) and [Chapter 3, paragraph 2](folivo://uid/b)",
            "[Source passage](folivo://uid/a) and Chapter 3, ¶[2](folivo://uid/b)");
        // Repeats are counted within a sentence. The full stop between the two links ends the
        // count, so the second one stays; the next row has no full stop between its three links
        // and keeps the first alone.
        row("repeat in two sentences stays",
            "[¶ 1](folivo://uid/a) one. Then [¶ 1](folivo://uid/a) two.",
            "¶[1](folivo://uid/a) one. Then ¶[1](folivo://uid/a) two.");
        row("third repeat in a sentence dropped too",
            "[¶ 1](folivo://uid/a) x [¶ 1](folivo://uid/a) y [¶ 1](folivo://uid/a) z.",
            "¶[1](folivo://uid/a) x  y  z.");
        row("paragraph without chapter", "[paragraph 4](folivo://uid/b) text",
            "¶[4](folivo://uid/b) text");
        // The page link breaks the group, so the second paragraph needs its own "¶". Without it,
        // "3" after a page link would read as another page.
        row("page link between paragraphs ends the group",
            "[¶ 1](folivo://uid/a), [Page 2](folivo://page/2), [¶ 3](folivo://uid/b)",
            "¶[1](folivo://uid/a), [Page 2](folivo://page/2), ¶[3](folivo://uid/b)");
        // Removing fake-2 turns on the folding for the whole text: "x  y" far from the citation
        // becomes "x y", and the two spaces of indent become one. The next row has the same double
        // space but loses no citation, so its spaces stay.
        row("tidy folds spaces everywhere once something was removed",
            "中 文 x  y\n  - item [fake-2](folivo://uid/fake-2)", "中文 x y\n - item ");
        row("nothing removed keeps spaces", "中 文 x  y [a](folivo://uid/a)",
            "中 文 x  y [a](folivo://uid/a)");
        // A bare id is linked because the validator knows it, whatever its form: "b" is a unit of
        // the test book. "x" is unknown, and since it does not look like an id either, it is left
        // alone rather than removed.
        row("bracketed letter stays", "Option [b] and [x].",
            "Option [Source passage](folivo://uid/b) and [x].");
        // A bracket directly followed by "(" or "[" belongs to a Markdown link or reference, so it
        // is not taken for a bare id, even when the validator knows the text inside.
        row("bare id followed by a paren is no bare id", "[bk-u12](x) and [bk-u12][y]",
            "[bk-u12](x) and [bk-u12][y]");
    }
    void citationChain()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownText::rewriteCitations(answer, bookValidator()), expected);
    }

    void withoutValidatorOnlyRelabelRepairCompact()
    {
        // Page 9, fake-1, zz and yy would all be refused by bookValidator(). With an empty
        // validator nothing is checked, so no link is dropped and [fake-1] stays as written, while
        // the label, the wrong closing bracket and the paragraph group are still handled.
        const QString answer = QStringLiteral(
            "[第9页](folivo://page/9) [x](folivo://page/2] [fake-1] "
            "[Chapter 1, paragraph 2](folivo://uid/zz), [Chapter 1, paragraph 3](folivo://uid/yy)");
        QCOMPARE(MarkdownText::rewriteCitations(answer, {}),
                 QStringLiteral("[Page 9](folivo://page/9) [x](folivo://page/2) [fake-1] "
                                "Chapter 1, ¶[2](folivo://uid/zz), [3](folivo://uid/yy)"));
    }

    void looksLikeUid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("uid");
        QTest::newRow("user prefix") << QStringLiteral("user-9") << true;
        QTest::newRow("unit underscore") << QStringLiteral("unit_3") << true;
        QTest::newRow("trimmed") << QStringLiteral(" \tfake-1 ") << true;
        QTest::newRow("unit form") << QStringLiteral("book-u12") << true;
        // This row and the next fix the limit: letters, a hyphen and four digits make an id, three
        // digits do not. "book-u12" passes with two digits because of the "u" before them.
        QTest::newRow("four digits") << QStringLiteral("ab-1234") << true;
        QTest::newRow("three digits") << QStringLiteral("ab-123") << false;
        // The test respects case, so a capitalised word with a number, as ordinary prose may have,
        // is not taken for an id and removed from an answer.
        QTest::newRow("capital prefix") << QStringLiteral("User-9") << false;
        QTest::newRow("words") << QStringLiteral("Intro words") << false;
        QTest::newRow("number") << QStringLiteral("12") << false;
    }
    void looksLikeUid()
    {
        QFETCH(QString, text);
        QFETCH(bool, uid);
        QCOMPARE(MarkdownText::looksLikeUid(text), uid);
    }

    void splitBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blocks"); // T(text) or H[a,b]R[1,2]R[...]
        auto row = [](const char *name, const char *text, const char *blocks) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(blocks);
        };
        // The colons in the separator line are accepted but do not show in the written-out block,
        // so this row checks the cells and not the alignment.
        row("simple table with alignment", "| a | b |\n|---|:-:|\n| 1 | 2 |", "H[a,b]R[1,2]");
        row("no leading pipe is text", "a | b\n--|--", "T(a | b\n--|--)");
        // One empty cell means the second line is no separator. Without a separator there is no
        // table, and both lines stay together as text.
        row("separator with an empty cell", "| a | b |\n|---||", "T(| a | b |\n|---||)");
        // A row needs its leading pipe but not a closing one. The blank line ends the table and is
        // left at the start of the text that follows, hence the newline in "T(\nafter)".
        row("one-cell row and blank line ends", "|a|b|\n|-|-|\n| word\n\nafter",
            "H[a,b]R[word]T(\nafter)");
        // Rows are neither cut nor filled up to the header's length. Code that lays out a table
        // must take its width from columnCount(), not from the header.
        row("longer row kept as is", "|a|b|\n|-|-|\n|1|2|3|", "H[a,b]R[1,2,3]");
        row("header without rows", "|a|b|\n|-|-|", "H[a,b]");
        row("text table text", "Intro\n|a|\n|-|\n|1|\n\nOutro", "T(Intro)H[a]R[1]T(\nOutro)");
        row("pipe line without separator is text", "| not a table\nmore", "T(| not a table\nmore)");
        row("blank text", "  \n ", "T(  \n )");
        // The C++ literal stands for |a\|b|. A backslash does not protect the pipe, so the cells
        // are "a\" and "b", with the backslash kept.
        row("no escape for pipes", "|a\\|b|\n|-|-|", "H[a\\,b]");
    }
    void splitBlocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, blocks);
        QString out;
        for (const MarkdownText::MarkdownBlock &b : MarkdownText::splitBlocks(text)) {
            if (b.kind == MarkdownText::MarkdownBlock::Kind::Text) {
                out += QStringLiteral("T(") + b.text + QLatin1Char(')');
                continue;
            }
            out += QStringLiteral("H[") + b.header.join(QLatin1Char(',')) + QLatin1Char(']');
            for (const QStringList &r : b.rows)
                out += QStringLiteral("R[") + r.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        QCOMPARE(out, blocks);
    }

    void columnCountIsTheWidestRow()
    {
        // The header has two cells and the rows one and three, so the result is 3; counting the
        // header or the first row alone would give a number too small. With no rows, as below, the
        // header decides.
        QCOMPARE(MarkdownText::columnCount(
                     { QStringLiteral("a"), QStringLiteral("b") },
                     { { QStringLiteral("1") },
                       { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") } }),
                 3);
        QCOMPARE(MarkdownText::columnCount({ QStringLiteral("a") }, {}), 1);
    }

    void pipeline()
    {
        // Breaks go, blank runs collapse, leading whitespace goes, the
        // citations are rewritten, tables are split off.
        const QString answer
            = QStringLiteral("\n\n  Intro [第2页](folivo://page/2)\n* * *\n___\n"
                             "**word**\n\n\n\n\nEnd\n|a|\n|--|\n|[x](folivo://page/9)|");
        // The text starts without its indent, the two breaks leave one blank line before
        // "**word**", and the five newlines before "End" shrink to one blank line. The table needs
        // no blank line before it to be split off.
        const QList<MarkdownText::MarkdownBlock> blocks
            = MarkdownText::prepareBlocks(answer, bookValidator());
        QCOMPARE(blocks.size(), 2);
        QCOMPARE(blocks[0].text,
                 QStringLiteral("Intro [Page 2](folivo://page/2)\n\n**word**\n\nEnd"));
        QCOMPARE(blocks[1].rows, QList<QStringList> { { QStringLiteral("x") } });
        // The cached pipeline gives the same and knows the validator's absence.
        QCOMPARE(MarkdownText::parseBlocks(answer, bookValidator()), blocks);
        // This call follows one with the same text and a validator. A cache keyed by the text
        // alone would return the cell "x"; without a validator the link to page 9 has to stay.
        QCOMPARE(MarkdownText::parseBlocks(answer, {})[1].rows,
                 QList<QStringList> { { QStringLiteral("[x](folivo://page/9)") } });
        // Blank lines between paragraphs become single line breaks only in this last step. The
        // block itself keeps them, since blockRuns() needs them to tell paragraphs apart.
        QCOMPARE(MarkdownText::preparedBlockText(blocks[0].text),
                 QStringLiteral("Intro [Page 2](folivo://page/2)\n**word**\nEnd"));
    }

    // A text block read paragraph by paragraph shows the characters the
    // whole block's reading shows; emphasis no longer reaches across a
    // blank line.
    void blockRunsReadParagraphs_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("described");
        // The expected value is not written by hand but taken from reading the whole block at
        // once, so the row states that both ways agree when no style crosses a blank line.
        QTest::newRow("paragraphs and a list")
            << QStringLiteral("  First **bold** para.\n\n- item *one*\n- item two\n\n### Head  ")
            << describeBlock(QStringLiteral(
                   "  First **bold** para.\n\n- item *one*\n- item two\n\n### Head  "));
        // The two "**" stand in different paragraphs. Read separately, neither finds a partner, so
        // both stay as literal stars.
        QTest::newRow("emphasis stops at a blank line")
            << QStringLiteral("a **b\n\nc** d") << QStringLiteral("a **b\nc** d");
    }
    void blockRunsReadParagraphs()
    {
        QFETCH(QString, block);
        QFETCH(QString, described);
        QCOMPARE(describe(MarkdownText::blockRuns(block)), described);
        // The stars are taken out of both sides because the two readings may differ in them: the
        // whole block's reading can pair "**" across a blank line and consume it, where the
        // paragraph reading shows it. The remaining characters must be the same.
        QCOMPARE(InlineMarkdown::plainText(MarkdownText::blockRuns(block)).remove(u'*'),
                 InlineMarkdown::plainText(
                     MarkdownText::attributedText(MarkdownText::preparedBlockText(block)))
                     .remove(u'*'));
    }

    // An answer is prepared piece by piece: tables, code fences and
    // paragraphs between blank lines; the pieces join as one whole.
    void piecesJoin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("blocks");
        // The run of blank lines shrinks to one, but the indent of "  Two" stays: leading
        // whitespace is dropped at the start of the answer, not of each paragraph.
        QTest::newRow("paragraphs join in one block")
            << QStringLiteral("One\n\n\n  Two\n\nThree")
            << QStringList { QStringLiteral("T:One\n\n  Two\n\nThree") };
        // Inside a fence nothing is rewritten: "---" is not dropped as a break, [bk-u12] is not
        // linked, and the blank line does not end the piece. The fence lines themselves are not
        // part of the block's text.
        QTest::newRow("fence keeps blank lines and rules")
            << QStringLiteral("A\n```\nx\n\n---\n[bk-u12]\n```\nB")
            << QStringList { QStringLiteral("T:A"), QStringLiteral("C:x\n\n---\n[bk-u12]"),
                             QStringLiteral("T:B") };
        // A fence opened with four backticks is closed by five, as a closing fence may be longer.
        // The "~~~" between them uses the other sign and is therefore code.
        QTest::newRow("longer closing fence, tilde inside backticks")
            << QStringLiteral("````\n~~~\n`````") << QStringList { QStringLiteral("C:~~~") };
        QTest::newRow("two backticks are no fence")
            << QStringLiteral("``not``\n\ntext")
            << QStringList { QStringLiteral("T:``not``\n\ntext") };
        // The blank lines around the table belong to neither neighbour here, unlike in
        // splitBlocks(), where the text after a table begins with the newline.
        QTest::newRow("table between paragraphs")
            << QStringLiteral("Intro\n\n|a|\n|-|\n|1|\n\nOutro")
            << QStringList { QStringLiteral("T:Intro"), QStringLiteral("H:a"),
                             QStringLiteral("T:Outro") };
    }
    void piecesJoin()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, blocks);
        QStringList out;
        for (const MarkdownText::MarkdownBlock &b :
             MarkdownText::parseBlocks(text, bookValidator())) {
            switch (b.kind) {
            case MarkdownText::MarkdownBlock::Kind::Text:
                out << QStringLiteral("T:") + b.text;
                break;
            case MarkdownText::MarkdownBlock::Kind::Code:
                out << QStringLiteral("C:") + b.text;
                break;
            case MarkdownText::MarkdownBlock::Kind::Table:
                out << QStringLiteral("H:") + b.header.join(u',');
                break;
            }
        }
        QCOMPARE(out, blocks);
        // The expected blocks above were compared with the result of parseBlocks(); this adds that
        // the uncached prepareBlocks() gives equal blocks, for the table including the rows that
        // "H:" does not show.
        QCOMPARE(MarkdownText::prepareBlocks(text, bookValidator()),
                 MarkdownText::parseBlocks(text, bookValidator()));
    }

    // A streamed answer read again only after its last finished piece gives
    // at every step the blocks a full parse gives, the changing cursor at
    // the end included.
    void streamedParseEqualsFullParse_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("byToken"); // else character by character
        QTest::addColumn<QString>("cursor");
        // The cursor is added after each prefix and is not part of the next one. So a text is not
        // simply the previous text made longer: its end changes at each step, and a piece touched
        // by the cursor must not be taken as finished.
        const QString cursor = QStringLiteral(" \u258E");
        QTest::newRow("mixed answer, by character") << mixedAnswer() << false << cursor;
        QTest::newRow("mixed answer, by character, no cursor")
            << mixedAnswer() << false << QString();
        QTest::newRow("fences opened, closed and not")
            << QStringLiteral("Text\n``\n```\na\n\n```x\n````\n\nb\n    ```\n\n``` `x`\n\n"
                              "~~~~\n~~~\n\n~~~~~  \nc\n\n```\n```")
            << false << cursor;
        QTest::newRow("empty pieces before the first text")
            << QStringLiteral("\n\n***\n\n   \n\n  Lead **bold\n\nrest** text\n\n---\n\n"
                              "end\n\n\n\n")
            << false << cursor;
        QTest::newRow("table rows between blank lines")
            << QStringLiteral("|a|b|\n|-|-|\n|1|2|\n\n|3|4|\n\n|c|\n|-|\n\ntext\n|d|\n|-|\n|5|")
            << false << cursor;
        // Each step parses the whole prefix a second time in full, so the work grows with the
        // square of the length. Stopping at word ends keeps the number of steps low for the long
        // answers.
        QTest::newRow("long answer, by token") << longAnswer() << true << cursor;
        // At three times continuationLength the paragraph is long enough to be cut, so the
        // streamed parse has to cut at the same places as the full one while the paragraph is
        // still growing.
        QTest::newRow("long one-paragraph answer, by token")
            << longParagraph(3 * MarkdownText::continuationLength) << true << cursor;
    }
    void streamedParseEqualsFullParse()
    {
        QFETCH(QString, answer);
        QFETCH(bool, byToken);
        QFETCH(QString, cursor);
        const MarkdownText::Validator validator = bookValidator();
        MarkdownText::StreamedParse stream;
        // Equal results alone would also come from a stream that starts from the beginning each
        // time. This flag records that at least one step had settled text to build on.
        bool resumed = false;
        for (qsizetype n = 1; n <= answer.size(); ++n) {
            // By token, a prefix is checked when the character after it is a space or line break.
            // The test for `n < answer.size()` keeps the index within the text and lets the
            // complete answer through to the check.
            if (byToken && n < answer.size() && !answer[n].isSpace())
                continue;
            QVERIFY2(streamedEqualsFull(answer.left(n) + cursor, validator, stream),
                     qPrintable(QStringLiteral("after %1 characters").arg(n)));
            resumed = resumed || stream.settled > 0;
        }
        // The streamed parse did start after finished pieces.
        QVERIFY(resumed);
    }

    // Whatever text comes next (another answer, a shorter one, one edited
    // before the finished pieces, another validator), the stream gives what
    // a full parse gives.
    void streamedParseFollowsAnyText_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("answer replaced by another")
            << QStringList { QStringLiteral("Para one\n\nPara two\n\nthr"),
                             QStringLiteral("Other\n\nanswer") };
        // The second text loses the cursor, and the later ones end before pieces that were already
        // finished. Those pieces must be given up, not shown after the end of the shorter text.
        QTest::newRow("text shrinks")
            << QStringList { QStringLiteral("A\n\nB\n\nC \u258E"), QStringLiteral("A\n\nB\n\nC"),
                             QStringLiteral("A\n\nB\n"), QStringLiteral("A\n\n"),
                             QStringLiteral("A") };
        // The first paragraph was finished with a link for bk-u12. In the second text it holds an
        // unknown id, which is removed, so a result kept from the first text would show a link the
        // answer no longer has.
        QTest::newRow("citation edited in a finished paragraph")
            << QStringList { QStringLiteral("A [bk-u12]\n\nB\n\nC"),
                             QStringLiteral("A [zz-1234]\n\nB\n\nC more") };
        QTest::newRow("finished text becomes a table")
            << QStringList { QStringLiteral("|a|\n\nB\n\nC"),
                             QStringLiteral("|a|\n|-|\n\nB\n\nC") };
        // The new first line changes what every following line means: the paragraphs become the
        // code of a fence that is still open at the end.
        QTest::newRow("fence opened before the finished pieces")
            << QStringList { QStringLiteral("A\n\nB\n\nC"), QStringLiteral("```\nA\n\nB\n\nC") };
    }
    void streamedParseFollowsAnyText()
    {
        QFETCH(QStringList, texts);
        MarkdownText::StreamedParse stream;
        for (const QString &text : texts)
            QVERIFY(streamedEqualsFull(text, bookValidator(), stream));
        // Links validated for one validator are not kept for none, nor the
        // other way round.
        QVERIFY(streamedEqualsFull(texts.first(), {}, stream));
        // The text continues the one just parsed without a validator, which is the case where a
        // stream would most readily reuse finished pieces. With the validator back they must be
        // read again.
        QVERIFY(streamedEqualsFull(texts.first() + QStringLiteral(" x"), bookValidator(), stream));
    }

    // A very long paragraph goes on in blocks of its own, cut only where the
    // text reads the same as in the paragraph whole: every character keeps
    // its style and link. Where something inline could reach past a cut,
    // the paragraph stays one block.
    void longParagraphGoesOnInBlocks_data()
    {
        QTest::addColumn<QString>("paragraph");
        QTest::addColumn<bool>("cut");
        // The length is a multiple of the constant rather than a fixed number, so the rows stay
        // long enough to be cut if the constant changes.
        const qsizetype size = 3 * MarkdownText::continuationLength;
        QTest::newRow("sentences with links and strong text") << longParagraph(size) << true;
        QTest::newRow("followed by more paragraphs")
            << longParagraph(size) + QStringLiteral("\n\nNext paragraph. And more.") << true;
        // The opening "**" finds its partner only at the end of the paragraph. Cut anywhere
        // between, both would turn into literal stars and the text would lose its strong style, so
        // no cut is allowed.
        QTest::newRow("strong text open over the whole paragraph")
            << longParagraph(size, QStringLiteral("**open ")) + QStringLiteral(" closed**")
            << false;
        // A star between spaces opens no emphasis, yet it is enough to keep the paragraph whole.
        // The same holds for the underscore within a word in the next row.
        QTest::newRow("a single star") << longParagraph(size, QStringLiteral("2 * 3 ")) << false;
        QTest::newRow("an underscore")
            << longParagraph(size, QStringLiteral("snake_case ")) << false;
        QTest::newRow("a code span") << longParagraph(size, QStringLiteral("`a. B` ")) << false;
        QTest::newRow("a bracket left open")
            << longParagraph(size, QStringLiteral("[open ")) + QStringLiteral("](https://x.org)")
            << false;
        QTest::newRow("a link address holding sentence ends")
            << longParagraph(size, QStringLiteral("[doc](https://x.org/")) + QStringLiteral(")")
            << false;
        // The line rule of a heading or list item covers the whole line. A continuation would
        // start without the marker and so without its style.
        QTest::newRow("a heading line") << QStringLiteral("# ") + longParagraph(size) << false;
        QTest::newRow("a list item") << QStringLiteral("- ") + longParagraph(size) << false;
    }
    void longParagraphGoesOnInBlocks()
    {
        QFETCH(QString, paragraph);
        QFETCH(bool, cut);
        const QList<MarkdownText::MarkdownBlock> blocks
            = MarkdownText::prepareBlocks(paragraph, bookValidator());
        const qsizetype continued = std::count_if(blocks.begin(), blocks.end(),
                                                  [](const auto &b) { return b.continues; });
        QCOMPARE(continued > 0, cut);
        // The oracle: the paragraph's citations rewritten and its inline
        // Markdown read in one piece, as before any cut.
        const QString first = paragraph.left(paragraph.indexOf(QStringLiteral("\n\n")));
        const QList<InlineText> whole { MarkdownText::blockRuns(
            MarkdownText::rewriteCitations(first, bookValidator())) };
        QList<InlineText> pieces;
        for (const MarkdownText::MarkdownBlock &b : blocks) {
            // The first text block and those that continue it make up the long paragraph. Later
            // paragraphs are joined to the last of these blocks, and cutting at the first blank
            // line takes them off before the comparison.
            if (b.kind == MarkdownText::MarkdownBlock::Kind::Text
                && (pieces.isEmpty() || b.continues))
                pieces.append(
                    MarkdownText::blockRuns(b.text.left(b.text.indexOf(QStringLiteral("\n\n")))));
        }
        // One block starts the paragraph and the others continue it. For a paragraph that was not
        // cut this means exactly one piece.
        QCOMPARE(pieces.size(), continued + 1);
        QCOMPARE(styledCharacters(pieces), styledCharacters(whole));
    }

    void blankAnswerIsOneEmptyBlock()
    {
        const QList<MarkdownText::MarkdownBlock> blocks
            = MarkdownText::prepareBlocks(QStringLiteral(" \n\n "), {});
        // Blank input gives one block, not an empty list, so callers may read the first block
        // without checking. QCOMPARE treats a null and an empty QString as equal, so the next line
        // does not tell which of the two is returned.
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(MarkdownText::preparedBlockText(blocks[0].text), QString());
    }

    void textBlock_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("rendered");
        auto row = [](const char *name, const char *block, const char *rendered) {
            QTest::newRow(name) << QString::fromUtf8(block) << QString::fromUtf8(rendered);
        };
        row("heading is a bold line", "Intro\n### Word", "Intro\n<b>Word</b>");
        row("seven hashes stay", "x\n####### Word", "x\n####### Word");
        row("hash without space stays", "x\n###Word", "x\n###Word");
        row("indented bullet", "x\n  - word", "x\n  • word");
        row("star bullet with spaces", "x\n*   word", "x\n• word");
        // The indent of the first line goes, while the row above on a second line keeps it. This
        // is why many rows start with an "x" line: it puts the line under test in second place.
        row("first line loses its indent", "  - word", "• word");
        row("hyphen without space stays", "x\n-word", "x\n-word");
        row("numbered item stays", "x\n1. word", "x\n1. word");
        row("strong and emphasis", "a **b** *c* _d_", "a <b>b</b> <i>c</i> <i>d</i>");
        row("intraword underscore stays", "snake_case_name", "snake_case_name");
        // By the usual Markdown rule the second "**" cannot close, because it stands between a
        // punctuation mark and a letter. Chinese text often has this form without a space, so
        // pairs left over from the first reading are matched afterwards.
        row("leftover pair after a closing bracket", "**「引用」**后", "<b>「引用」</b>后");
        // The leftover pair may span several runs, and each run between becomes strong while
        // keeping its own emphasis or code style. The third pair has no closing partner, so its
        // "**" stays visible.
        row("leftover pairs over styled runs", "**「a *b* `c`」** x **「d」**后 **「e」",
            "<b>「a </b><b><i>b</i></b><b> </b><b><code>c</code></b><b>」</b> x <b>「d」</b>后 "
            "**「e」");
        row("leftover pairs in one run and over several", "x **「y」** *i* **「z *w*」**",
            "x <b>「y」</b> <i>i</i> <b>「z </b><b><i>w</i></b><b>」</b>");
        row("unpaired pair stays", "a ** b", "a ** b");
        // An in-app link drops the strong style of the text around it, while "see " keeps it. The
        // web link in the next row stays strong, so the address decides.
        row("in-app link never bold", "**see [p](folivo://page/3)**",
            "<b>see </b><a folivo://page/3>p</a>");
        row("web link inside strong stays bold", "**[w](https://example.org)**",
            "<a https://example.org><b>w</b></a>");
        row("code span", "run `a*b*c` now", "run <code>a*b*c</code> now");
        row("escape", "\\*not\\*", "*not*");
        row("autolink", "<https://example.org/x>",
            "<a https://example.org/x>https://example.org/x</a>");
        row("image keeps alt text only", "![alt](https://example.org/i.png)", "alt");
        // Fences are split off when the answer is divided into blocks. A text block that still
        // holds a fence line, as here, shows it as plain characters.
        row("quote and fence stay literal", "> quoted\n```\ncode", "> quoted\n```\ncode");
        row("raw html stays text", "<b>x</b>", "<b>x</b>");
        // The middle "**" stands between letters and could open or close. Its length and that of
        // the first "*" add up to 3, and Markdown forbids such a pair, so the first star pairs
        // with the last and the two in the middle stay as text.
        row("rule of three", "*a**b*", "<i>a**b</i>");
        row("nested", "***both***", "<b><i>both</i></b>");
        row("paragraphs become line breaks", "one\n\ntwo", "one\ntwo");
    }
    void textBlock()
    {
        QFETCH(QString, block);
        QFETCH(QString, rendered);
        QCOMPARE(describeBlock(block), rendered);
    }

    void cellTextKeepsHeadingsAndBullets()
    {
        // A table cell gets the inline reading without the line rules, so "# h" keeps its hash.
        // The in-app link below loses its strong style just as it does in a text block.
        QCOMPARE(describe(MarkdownText::cellText(QStringLiteral("# h"))), QStringLiteral("# h"));
        QCOMPARE(describe(MarkdownText::cellText(QStringLiteral("**[3](folivo://page/3)**"))),
                 QStringLiteral("<a folivo://page/3>3</a>"));
    }

    void typeMetrics()
    {
        QCOMPARE(MarkdownText::clampedFontSize(30), 20.0);
        QCOMPARE(MarkdownText::clampedFontSize(8), 12.0);
        QCOMPARE(MarkdownText::lineSpacing(15), 6);
        QCOMPARE(MarkdownText::paragraphSpacing(15), 8);
        // The table font is one point below the clamped text size: 15 gives 14, 30 is first
        // clamped to 20 and gives 19, and 8 is raised to 12 and gives 11. Subtracting before
        // clamping would give 20 and 12 for the last two.
        QCOMPARE(MarkdownText::tableFontSize(15), 14.0);
        QCOMPARE(MarkdownText::tableFontSize(30), 19.0);
        QCOMPARE(MarkdownText::tableFontSize(8), 11.0);
    }

    void linkPolicy_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("action");
        // The actions pass through the test table as int, so the enum needs no declaration for
        // Qt's meta-type system.
        const int jump = int(LinkAction::Jump);
        const int outside = int(LinkAction::OpenOutside);
        const int refuse = int(LinkAction::Refuse);
        QTest::newRow("page") << QStringLiteral("folivo://page/3") << jump;
        QTest::newRow("uid") << QStringLiteral("folivo://uid/bk-u12") << jump;
        QTest::newRow("https") << QStringLiteral("https://example.org/a?b=1") << outside;
        QTest::newRow("http capitals") << QStringLiteral("HTTP://example.org") << outside;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << refuse;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << refuse;
        QTest::newRow("file host") << QStringLiteral("file://host/etc/passwd") << refuse;
        QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>") << refuse;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@example.org") << refuse;
        QTest::newRow("relative") << QStringLiteral("../x.html") << refuse;
        // The scheme alone is not enough: with a single slash the address has a path but no host,
        // and it is refused.
        QTest::newRow("http without host") << QStringLiteral("http:/x") << refuse;
        QTest::newRow("empty") << QString() << refuse;
    }
    void linkPolicy()
    {
        QFETCH(QString, address);
        QFETCH(int, action);
        QCOMPARE(int(linkAction(address)), action);
    }

    void hostileAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QString big;
        const QString paragraph = QStringLiteral(
            "**Point** with a [citation](folivo://uid/a) and [bk-u12] and [fake-9](folivo://uid/"
            "fake-9), `code`, *emphasis* and [web](https://example.org).\n\n");
        // The size is counted in characters, so the QString takes about twice as many bytes. Each
        // paragraph holds a valid citation, a bare id to link and a false one to remove, so the
        // rewriting has work throughout the text.
        while (big.size() < 1024 * 1024)
            big += paragraph;
        QTest::newRow("1 MB answer") << big;
        // This row and the four after it repeat openers or delimiters that mostly find no partner.
        // A reader that searched the rest of the text again for each of them would need time
        // growing with the square of the length.
        QTest::newRow("unbalanced brackets") << QString(200000, QLatin1Char('['));
        QTest::newRow("unbalanced stars") << QStringLiteral("*a ").repeated(100000);
        QTest::newRow("backtick runs") << QStringLiteral("` `` ``` x").repeated(30000);
        QTest::newRow("open links") << QStringLiteral("[a](folivo://page/").repeated(30000);
        QTest::newRow("pairs") << QStringLiteral("**").repeated(100000);
        QTest::newRow("hostile links")
            << QStringLiteral("[x](javascript:alert(1)) [y](file:///etc/passwd) <javascript:z>");
        // Twenty digits exceed a 64-bit number, so the conversion in bookValidator() fails and the
        // link must not survive.
        QTest::newRow("pages beyond the book")
            << QStringLiteral("[Page 99999999999999999999](folivo://page/99999999999999999999)");
    }
    void hostileAnswers()
    {
        QFETCH(QString, answer);
        QElapsedTimer timer;
        timer.start();
        const QList<MarkdownText::MarkdownBlock> blocks
            = MarkdownText::prepareBlocks(answer, bookValidator());
        QVERIFY(!blocks.isEmpty());
        for (const MarkdownText::MarkdownBlock &b : blocks) {
            // Code and table blocks are passed over, as the inline reading below is meant for the
            // text of text blocks.
            if (b.kind != MarkdownText::MarkdownBlock::Kind::Text)
                continue;
            const InlineText runs
                = MarkdownText::attributedText(MarkdownText::preparedBlockText(b.text));
            for (const InlineRun &run : runs) {
                // Whatever an answer holds, an in-app link is the only link
                // the rewriting makes, and it names the book.
                if (InlineMarkdown::isInAppLink(run.link))
                    QVERIFY2(bookValidator()(run.link), qPrintable(run.link));
            }
        }
        // The time covers preparing the blocks and reading their inline text. It is reported for
        // comparison between runs and is not checked against a limit.
        qInfo("%s: %lld ms", QTest::currentDataTag(), qint64(timer.elapsed()));
    }

    void largeTable()
    {
        QString text = QStringLiteral("| n | page |\n|---|---|\n");
        for (int i = 1; i <= 500; ++i)
            text += QStringLiteral("| %1 | [p](folivo://page/%1) |\n").arg(i);
        const QList<MarkdownText::MarkdownBlock> blocks
            = MarkdownText::prepareBlocks(text, bookValidator());
        QCOMPARE(blocks.size(), 1);
        // Refused links change the text of a cell but remove no row, so all 500 rows remain
        // although 495 of them cite a page the book does not have.
        QCOMPARE(blocks[0].rows.size(), 500);
        // Pages beyond the five of the book lost their links.
        QCOMPARE(blocks[0].rows[4][1], QStringLiteral("[p](folivo://page/5)"));
        // Row indices start at 0 and pages at 1, so row 4 holds page 5, the last valid one, and
        // row 5 holds page 6, of which the label "p" remains.
        QCOMPARE(blocks[0].rows[5][1], QStringLiteral("p"));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display and the code
// under test must not need a QGuiApplication. The moc include after it is required because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMarkdownText)
#include "tst_MarkdownText.moc"
