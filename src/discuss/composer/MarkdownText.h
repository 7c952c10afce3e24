#pragma once

#include "discuss/composer/InlineMarkdown.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace folivo {

// The preparation of one assistant answer for display: its citations made
// into clean, valid in-app links ("folivo://page/N", "folivo://uid/ID"), the
// text split into text and table blocks, and each text block's lines and
// inline Markdown read into styled runs. Pure functions over text, plus two
// content-keyed caches; main thread only (the caches).
class MarkdownText
{
public:
    // Whether a full in-app address names a page or text unit of the open
    // book (DiscussBookContext::isValidCitationLink); empty: nothing is
    // validated (the settings preview).
    using Validator = std::function<bool(const QString &address)>;

    struct MarkdownBlock
    {
        enum class Kind { Text, Table, Code };
        Kind kind = Kind::Text;
        QString text; // Text; Code: the lines between the fences, as written
        QStringList header; // Table
        QList<QStringList> rows; // Table; rows may differ in length
        // Text: the block goes on with the paragraph of the text block
        // before it (a very long paragraph is prepared and laid out in
        // pieces, so a streamed token does not lay out all of it again).
        bool continues = false;

        static MarkdownBlock textBlock(const QString &text) { return { Kind::Text, text, {}, {} }; }
        static MarkdownBlock code(QString text) { return { Kind::Code, std::move(text), {}, {} }; }
        static MarkdownBlock table(QStringList header, QList<QStringList> rows)
        {
            return { Kind::Table, {}, std::move(header), std::move(rows) };
        }
        friend bool operator==(const MarkdownBlock &, const MarkdownBlock &) = default;
    };

    // One paragraph citation ("Chapter 3, paragraph 12") found by the
    // compaction pass; `from`/`to` are the UTF-16 range of the whole link.
    struct Citation
    {
        qsizetype from = 0;
        qsizetype to = 0;
        QString chapter;
        QString number;
        QString url;
        bool chinese = false;
    };

    static constexpr int blockCacheLimit = 400;
    static constexpr int inlineCacheLimit = 800;
    // Prepared pieces of answers (a paragraph, a table, a code block): a long
    // streamed answer reuses every piece but the growing one.
    static constexpr int chunkCacheLimit = 4000;
    // Longer answers are cached by their pieces only.
    static constexpr qsizetype wholeCacheMaxLength = 64 * 1024;
    // A paragraph longer than this goes on in a new block at the next
    // sentence where nothing inline is open.
    static constexpr qsizetype continuationLength = 4096;

    // ---- Citation rewriting (in pipeline order)
    // Page links labelled "第N页" or "Page N" are labelled again from their
    // address, in the interface language.
    static QString relabelPageLinks(const QString &text);
    // Repairs in-app links closed by "]" or "）", then (with a validator)
    // links or removes bare ids and validates full in-app links.
    static QString repairAndValidateLinks(const QString &text, const Validator &validator);
    static bool looksLikeUid(const QString &text);
    // The range of a removed citation widened over its lead-in words or a
    // conjunction next to it.
    static std::pair<qsizetype, qsizetype> removalRange(const QString &text, qsizetype from,
                                                        qsizetype to);
    static QString tidyAfterRemoval(const QString &text);
    static QString compactParagraphCitations(const QString &text);
    static std::optional<Citation> makeCitation(const QString &label, const QString &url,
                                                qsizetype from, qsizetype to);
    // Relabel, repair and validate, compact: what parseBlocks does to the
    // citations, without the other text passes.
    static QString rewriteCitations(const QString &text, const Validator &validator);

    // ---- Blocks
    // The whole preparation, cached by anchor-index version, validator
    // presence, interface language and text. The text is prepared piece by
    // piece (paragraphs, tables and fenced code blocks, split at blank lines
    // outside fences), each piece cached on its own: the citation passes
    // never reach past a paragraph, and the lines of a fenced code block
    // are kept as written (no citation, break or inline pass touches them).
    static QList<MarkdownBlock> parseBlocks(const QString &text, const Validator &validator);
    // What one parse of a streamed answer leaves for the next, longer text:
    // the pieces before the last point where the scan starts afresh (the
    // line after a blank line or a closing fence outside any fence) never
    // change when text is appended, so their blocks are kept and only the
    // rest is read again.
    struct StreamedParse
    {
        QString key; // the cache prefix the blocks were prepared under
        QString text; // the text parsed last
        qsizetype settled = 0; // where in `text` the scan starts afresh
        QList<MarkdownBlock> blocks; // the blocks of the pieces before `settled`
    };
    // parseBlocks for a text that usually extends the last one parsed with
    // `stream`: the same blocks, read again only from `stream.settled` on
    // when the text starts with what came before it.
    static QList<MarkdownBlock> parseBlocks(const QString &text, const Validator &validator,
                                            StreamedParse &stream);
    // The same without the cache, for an explicit anchor version and language.
    static QList<MarkdownBlock> prepareBlocks(const QString &text, const Validator &validator);
    static QString removeThematicBreaks(const QString &text);
    static QList<MarkdownBlock> splitBlocks(const QString &text);
    static bool isFenceLine(const QString &line);
    static QStringList splitTableRow(const QString &line);
    static bool isSeparatorRow(const QString &line);
    static int columnCount(const QStringList &header, const QList<QStringList> &rows);

    // ---- Text blocks
    // The block's paragraphs as single line breaks, trimmed.
    static QString preparedBlockText(const QString &blockText);
    // Headings become bold lines, "- " and "* " items bullets.
    static QString rewriteLines(const QString &prepared);
    // The block's runs (cached by the prepared text): lines rewritten, inline
    // Markdown read, leftover "**" paired, in-app links plain.
    static InlineText attributedText(const QString &prepared);
    // A text block's runs, read paragraph by paragraph (inline Markdown does
    // not reach across a blank line), each paragraph's cached: the same
    // characters as attributedText(preparedBlockText(blockText)).
    static InlineText blockRuns(const QString &blockText);
    // A table cell's runs: inline Markdown without the line rewriting.
    static InlineText cellText(const QString &cell);
    // The prepared blocks of an answer as one flow of runs, for a few lines
    // of it shown elsewhere (the share preview): text blocks as their views
    // show them, each block on a line of its own as in the answer's view; a
    // table row by row, its cells a space apart; code as code.
    static InlineText answerRuns(const QString &text, const Validator &validator);

    // ---- Type metrics of the discussion font size
    static double clampedFontSize(double preference);
    static int lineSpacing(double size);
    static int paragraphSpacing(double size);
    static double tableFontSize(double preference);
};

} // namespace folivo
