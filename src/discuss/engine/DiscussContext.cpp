/*
 * Builds the text sent along with a question and keeps it within size limits. Small block makers
 * put a marker or a uid in front of a text; pageContext, chapterContext and withScannedPages
 * assemble such blocks up to textLimit. pagesWithoutText lists the pages for which
 * withScannedPages can add recognised text, and retainHits maintains the list that contextText
 * puts after the base. Other functions render page ranges, tables of contents and a starter
 * excerpt. No state is kept here between calls: what must last, such as the retained hits, belongs
 * to the caller.
 */
#include "discuss/engine/DiscussContext.h"

#include "platform/TextCount.h"
#include "service/BookContentResponse.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace folivo::DiscussContext {

namespace {

// The limit counts grapheme clusters, so the result can hold more UTF-16 units than `limit`: an
// emoji of two units counts once.
QString cut(const QString &text, int limit)
{
    // Counting clusters is costly; a text with fewer UTF-16 units than the
    // limit cannot have more clusters.
    if (text.size() <= limit)
        return text;
    return TextCount::prefixGraphemes(text, limit);
}

QString trimmedEnds(const QString &text)
{
    // QString::trimmed() removes white space and line breaks at both ends.
    return text.trimmed();
}

} // namespace

QString currentPageBlock(qint64 page, const QString &text)
{
    // arg() runs on the marker before the text is added, so a "%1" inside the book's text stays as
    // it is. Keep this order when editing the markers.
    return QStringLiteral("〔当前页, 第 %1 页〕\n").arg(page) + text;
}

QString scannedPageBlock(qint64 page, const QString &text)
{
    return QStringLiteral("〔当前页, 第 %1 页, 本页为扫描件文字识别,可能有误〕\n").arg(page) + text;
}

QString unitLine(const QString &uid, const QString &text)
{
    return QLatin1Char('[') + uid + QStringLiteral("] ") + text;
}

QString localHitBlock(const QString &uid, const QString &snippet)
{
    return QStringLiteral("〔全文检索命中〕\n") + unitLine(uid, snippet);
}

QString hybridHitBlock(qint64 page, const QString &snippet)
{
    // This marker has no spaces around the page number, unlike the one of currentPageBlock; the
    // difference is part of what the service reads.
    return QStringLiteral("〔全文检索命中, 第%1页〕\n").arg(page) + snippet;
}

QList<qint64> anchorPages(const DiscussAnchor &anchor)
{
    // A list that is present but empty still wins: the result is then no pages, even if pdfPage is
    // set.
    if (anchor.pdfPages)
        return *anchor.pdfPages;
    if (anchor.pdfPage)
        return { *anchor.pdfPage };
    return {};
}

std::optional<QString> pageContext(const DiscussAnchor &anchor, const BookContentResponse *content,
                                   RenderMode mode)
{
    QStringList parts;
    // The selection goes first so that the cut at the end takes from the page texts before it
    // touches the selection.
    if (anchor.selection && !anchor.selection->text.isEmpty())
        parts.append(anchor.selection->text);
    if (mode == RenderMode::Pdf) {
        const QList<qint64> pages = anchorPages(anchor);
        QList<BookPageText> texts;
        if (content && content->pages) {
            for (const BookPageText &p : *content->pages) {
                // The loop runs over the content, so a page named twice in the anchor is still
                // added once for each content entry.
                if (pages.contains(p.page))
                    texts.append(p);
            }
        }
        std::stable_sort(
            texts.begin(), texts.end(),
            [](const BookPageText &a, const BookPageText &b) { return a.page < b.page; });
        for (const BookPageText &p : texts)
            parts.append(currentPageBlock(p.page, p.text));
    } else if (content) {
        const QSet<QString> uids(anchor.pageUids.cbegin(), anchor.pageUids.cend());
        for (const Unit &u : content->units) {
            if (uids.contains(u.uid))
                parts.append(unitLine(u.uid, u.text));
        }
    }
    const QString joined = parts.join(QStringLiteral("\n\n"));
    if (joined.isEmpty())
        return std::nullopt;
    // The limit covers markers, uids and separators too. Whatever exceeds it is lost from the end,
    // possibly in the middle of a page or unit.
    return cut(joined, textLimit);
}

std::optional<QString> chapterIdOf(const QStringList &pageUids, const BookContentResponse *content)
{
    if (!content)
        return std::nullopt;
    const QSet<QString> uids(pageUids.cbegin(), pageUids.cend());
    // Book order decides, not the order of `pageUids`: if the screen shows the end of one chapter
    // and the start of the next, the earlier chapter is returned.
    for (const Unit &u : content->units) {
        if (uids.contains(u.uid))
            return u.chapterId;
    }
    return std::nullopt;
}

QString chapterContext(const BookContentResponse &content, const QString &chapterId)
{
    QString text = QStringLiteral("〔当前章〕");
    // The count starts with the marker's own 5 characters. A unit "u1" with 10 characters of text
    // adds 2 line breaks, 5 for "[u1] " and 10, which makes 22. Adding up the pieces avoids
    // recounting the whole text for each unit.
    qsizetype count = TextCount::graphemes(text);
    for (const Unit &u : content.units) {
        if (u.chapterId != chapterId)
            continue;
        const QString piece = QStringLiteral("\n\n") + unitLine(u.uid, u.text);
        const qsizetype pieceCount = TextCount::graphemes(piece);
        // Stops at the first unit that does not fit instead of trying shorter ones after it, so
        // the result is an unbroken run from the chapter's start. If no unit fits or matches, the
        // marker alone is returned.
        if (count + pieceCount > textLimit)
            break;
        text += piece;
        count += pieceCount;
    }
    return text;
}

QList<qint64> pagesWithoutText(const DiscussAnchor &anchor, const BookContentResponse *content)
{
    QList<qint64> missing;
    for (qint64 page : anchorPages(anchor)) {
        bool hasText = false;
        if (content && content->pages) {
            for (const BookPageText &p : *content->pages) {
                if (p.page == page) {
                    // The first entry for the page decides. White space alone counts as no text,
                    // and without content every anchor page is reported as missing.
                    hasText = !trimmedEnds(p.text).isEmpty();
                    break;
                }
            }
        }
        if (!hasText)
            missing.append(page);
    }
    return missing;
}

std::optional<QString> withScannedPages(const std::optional<QString> &pageContext,
                                        QList<qint64> pages, const QMap<qint64, QString> &texts)
{
    std::sort(pages.begin(), pages.end());
    QStringList parts;
    if (pageContext && !pageContext->isEmpty())
        parts.append(*pageContext);
    for (qint64 page : pages) {
        // value() gives an empty string for a page without a recognised text, so such a page is
        // left out rather than shown as a bare marker.
        const QString text = trimmedEnds(texts.value(page));
        if (!text.isEmpty())
            parts.append(scannedPageBlock(page, text));
    }
    const QString joined = parts.join(QStringLiteral("\n\n"));
    if (joined.isEmpty())
        return std::nullopt;
    // The page context may already fill the limit by itself; the scanned pages, being last, are
    // then cut away.
    return cut(joined, textLimit);
}

void retainHits(QStringList &retained, const QStringList &blocks)
{
    for (const QString &block : blocks) {
        // A repeated block keeps its old place, so being found again does not protect it from
        // being dropped.
        if (!retained.contains(block))
            retained.append(block);
    }
    // With 5 retained and 3 new blocks the list grows to 8, and mid(2) drops the two oldest.
    if (retained.size() > retainedHitLimit)
        retained = retained.mid(retained.size() - retainedHitLimit);
}

std::optional<QString> contextText(const std::optional<QString> &base, const QStringList &retained)
{
    QStringList parts;
    // Only the base is cut. The hits are added whole afterwards, so the result can be longer than
    // textLimit.
    const QString b = cut(base.value_or(QString()), textLimit);
    if (!b.isEmpty())
        parts.append(b);
    for (const QString &hit : retained) {
        if (!hit.isEmpty())
            parts.append(hit);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

std::optional<QString> pageRangeText(const QList<qint64> &pages, const QList<BookPageText> &texts)
{
    if (pages.isEmpty())
        return std::nullopt;
    // Needs a non-empty list, hence the return above. The window spans everything between the
    // extremes: pages 5 and 9 give 3 to 11, including 6 to 8, which were not asked for.
    const auto [lowest, highest] = std::minmax_element(pages.cbegin(), pages.cend());
    const qint64 low = *lowest - 2;
    const qint64 high = *highest + 2;
    QList<BookPageText> kept;
    for (const BookPageText &p : texts) {
        if (p.page >= low && p.page <= high)
            kept.append(p);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const BookPageText &a, const BookPageText &b) { return a.page < b.page; });
    QStringList blocks;
    for (const BookPageText &p : kept)
        blocks.append(QStringLiteral("〔第 %1 页〕\n").arg(p.page) + p.text);
    return trimmedEnds(blocks.join(QStringLiteral("\n\n")));
}

QString chapterTocText(const BookContentResponse *content)
{
    if (!content || content->chapters.isEmpty())
        return QCoreApplication::translate("DiscussViewModel", "No table of contents");
    // Sorts a copy, as the content is const; chapters with equal order keep their place in the
    // book's list.
    QList<Chapter> chapters = content->chapters;
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Chapter &a, const Chapter &b) { return a.order < b.order; });
    QStringList lines;
    for (const Chapter &c : chapters) {
        QString line = QStringLiteral("- ") + c.title + QStringLiteral(" (uid: ") + c.id;
        if (c.pageStart)
            line += QStringLiteral(", 起始位置: 第%1页)").arg(*c.pageStart);
        else
            line += QLatin1Char(')');
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QString outlineText(const QList<OutlineNode> &nodes)
{
    QStringList lines;
    for (const OutlineNode &n : nodes) {
        if (n.label.isEmpty())
            continue;
        // Two spaces for each level, so depth 2 is indented by four. A skipped node without a
        // label does not change the depth of those below it. arg() applies to the page suffix
        // alone, which leaves a "%1" in a label untouched.
        lines.append(QStringLiteral("  ").repeated(n.depth) + QStringLiteral("- ") + n.label
                     + QStringLiteral(" (第%1页)").arg(n.pageNumber));
    }
    if (lines.isEmpty())
        return QCoreApplication::translate(
            "DiscussViewModel", "No table of contents in this PDF, or none could be extracted");
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> starterExcerpt(const BookContentResponse *content, RenderMode mode,
                                      const QList<qint64> &currentPdfPages,
                                      const QStringList &visibleUids)
{
    if (!content)
        return std::nullopt;
    QString excerpt;
    if (mode == RenderMode::Pdf) {
        // With no current page known, the book's first three pages stand in.
        const QList<qint64> pages
            = currentPdfPages.isEmpty() ? QList<qint64> { 1, 2, 3 } : currentPdfPages;
        QStringList texts;
        if (content->pages) {
            for (const BookPageText &p : *content->pages) {
                if (pages.contains(p.page))
                    texts.append(p.text);
            }
        }
        excerpt = texts.join(QLatin1Char('\n'));
    } else {
        const std::optional<QString> chapterId = chapterIdOf(visibleUids, content);
        QList<const Unit *> units;
        if (chapterId) {
            for (const Unit &u : content->units) {
                if (u.chapterId == *chapterId)
                    units.append(&u);
            }
        } else {
            for (qsizetype i = 0; i < content->units.size() && i < starterFallbackUnits; ++i)
                units.append(&content->units[i]);
        }
        qsizetype count = 0;
        for (const Unit *u : units) {
            // Checked before a unit is added, so the last one may overshoot: two units of 3000
            // characters give 6002 with their line breaks, and the final cut brings that to 4000.
            if (count >= starterExcerptLimit)
                break;
            const QString piece = u->text + QLatin1Char('\n');
            excerpt += piece;
            count += TextCount::graphemes(piece);
        }
    }
    // Trimmed before the cut so that leading blank lines do not use up the limit.
    const QString trimmed = trimmedEnds(excerpt);
    if (trimmed.isEmpty())
        return std::nullopt;
    return cut(trimmed, starterExcerptLimit);
}

std::optional<QString> chapterTitleOf(const BookContentResponse *content, const QStringList &uids)
{
    const std::optional<QString> chapterId = chapterIdOf(uids, content);
    // chapterIdOf finds nothing for null content, so `content` can be dereferenced after this
    // check.
    if (!chapterId)
        return std::nullopt;
    for (const Chapter &c : content->chapters) {
        if (c.id == *chapterId)
            return c.title;
    }
    return std::nullopt;
}

QString fallbackTitle(const QString &question)
{
    return TextCount::prefixGraphemes(question, titleFallbackLength);
}

QString joinBlocks(const QStringList &blocks) { return blocks.join(QStringLiteral("\n\n")); }

} // namespace folivo::DiscussContext
