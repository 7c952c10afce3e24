#pragma once

#include "discuss/engine/DiscussRequest.h"
#include "service/Book.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

struct BookContentResponse;
struct BookPageText;

// The book text a question and the service's tools carry, made from the
// book's content. The markers travel to the service, which reads them as they
// are: their brackets, spaces and line breaks are part of the protocol.
// Pure functions; safe on any thread.
namespace DiscussContext {

// Limit of the page context, the chapter context and the context's base, in
// characters as readers see them.
inline constexpr int textLimit = 40000;
inline constexpr int questionHitLimit = 6;
inline constexpr int retainedHitLimit = 6;
inline constexpr int starterExcerptLimit = 4000;
inline constexpr int starterFallbackUnits = 80;
inline constexpr int titleFallbackLength = 30;

QString currentPageBlock(qint64 page, const QString &text);
QString scannedPageBlock(qint64 page, const QString &text);
QString unitLine(const QString &uid, const QString &text);
QString localHitBlock(const QString &uid, const QString &snippet);
QString hybridHitBlock(qint64 page, const QString &snippet);

// The pages of an anchor: its pages, else its single page, else none.
QList<qint64> anchorPages(const DiscussAnchor &anchor);

// The selection, then the anchor's page texts (PDF, by page) or unit lines
// (reflow, in book order), a blank line between them; none when empty.
std::optional<QString> pageContext(const DiscussAnchor &anchor, const BookContentResponse *content,
                                   RenderMode mode);
// The chapter of the first unit (in book order) on the anchor's screens.
std::optional<QString> chapterIdOf(const QStringList &pageUids, const BookContentResponse *content);
// "〔当前章〕" and the chapter's units as unit lines, whole units only, within
// the limit.
QString chapterContext(const BookContentResponse &content, const QString &chapterId);
// The anchor's pages that have no text in the content, in anchor order.
QList<qint64> pagesWithoutText(const DiscussAnchor &anchor, const BookContentResponse *content);
// The page context followed by the recognised texts of scanned pages.
std::optional<QString> withScannedPages(const std::optional<QString> &pageContext,
                                        QList<qint64> pages, const QMap<qint64, QString> &texts);
// Appends the new blocks not retained yet and keeps the last six.
void retainHits(QStringList &retained, const QStringList &blocks);
// The base (cut to the limit) and the retained hits; none when empty.
std::optional<QString> contextText(const std::optional<QString> &base, const QStringList &retained);

// The text of the pages around the requested ones (two pages of margin), by
// page; none for no pages, empty when no page text falls in the window.
std::optional<QString> pageRangeText(const QList<qint64> &pages, const QList<BookPageText> &texts);
// The chapters as table-of-contents lines, or "No table of contents".
QString chapterTocText(const BookContentResponse *content);

// One line of a PDF outline.
struct OutlineNode
{
    QString label;
    qint64 pageNumber = 1;
    int depth = 0;
};
// The outline as table-of-contents lines, or the message that there is none.
QString outlineText(const QList<OutlineNode> &nodes);

// At most 4000 characters of the book around what is in view; none when the
// book has no content or only blank text there.
std::optional<QString> starterExcerpt(const BookContentResponse *content, RenderMode mode,
                                      const QList<qint64> &currentPdfPages,
                                      const QStringList &visibleUids);
// The title of the chapter of the first content unit among `uids`.
std::optional<QString> chapterTitleOf(const BookContentResponse *content, const QStringList &uids);

// A thread title made of the question's first 30 characters.
QString fallbackTitle(const QString &question);

// The text of every citation of a hit list, a blank line between them.
QString joinBlocks(const QStringList &blocks);

} // namespace DiscussContext

} // namespace folivo
