/*
 * Answers the service's tool requests about one book: runTool picks a branch by the request's name
 * and fills a ToolResult with text, and the outline, page text and page picture readers can also
 * be awaited on their own. A PDF is searched through HybridRetriever by book id and its hits are
 * keyed by page; any other book is searched through LocalBookSearch over its units and its hits
 * are keyed by uid. File and PDF reading is packed into lambdas that own copies of their inputs
 * and run on Qt's thread pool. A missing input or unreadable file ends as empty text or no value,
 * not as an error.
 */
#include "discuss/engine/DiscussBookTools.h"

#include "discuss/engine/DiscussContext.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/WorkGate.h"
#include "retrieval/LocalBookSearch.h"
#include "service/BookContentResponse.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QModelIndex>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

namespace {

// One block per hit, in the order given; nothing is sorted or dropped here, so the ranking is the
// retriever's.
QString pdfLines(const QList<RetrieverHit> &hits)
{
    QStringList blocks;
    for (const RetrieverHit &h : hits)
        blocks.append(DiscussContext::hybridHitBlock(h.page, h.snippet));
    return DiscussContext::joinBlocks(blocks);
}

// The counterpart of pdfLines for books without pages. A template, so any hit type with a uid and
// a snippet will do.
template <typename Hit> QString reflowLines(const QList<Hit> &hits)
{
    QStringList blocks;
    for (const Hit &h : hits)
        blocks.append(DiscussContext::localHitBlock(h.uid, h.snippet));
    return DiscussContext::joinBlocks(blocks);
}

// The outline of the PDF at `path`, walked in order: the model lists items
// at their depth; an item with an empty label gives no line of its own.
QList<DiscussContext::OutlineNode> readOutline(const QString &path)
{
    QList<DiscussContext::OutlineNode> nodes;
    if (!QFileInfo::exists(path))
        return nodes;
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return nodes;
    // The model keeps a plain pointer to the document. Being declared after it, the model is
    // destroyed first and never points at a dead document.
    QPdfBookmarkModel model;
    model.setDocument(&document);
    // A std::function captured by reference, because a lambda held in an auto variable cannot call
    // itself. Each item is appended before its children, which gives the order of a printed table
    // of contents.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            DiscussContext::OutlineNode node;
            node.label = index.data(int(QPdfBookmarkModel::Role::Title)).toString();
            node.depth = index.data(int(QPdfBookmarkModel::Role::Level)).toInt();
            const int page = index.data(int(QPdfBookmarkModel::Role::Page)).toInt();
            // The model counts pages from 0, the nodes from 1: page 4 becomes 5. A negative page,
            // an entry without a target, becomes 1.
            node.pageNumber = page >= 0 ? page + 1 : 1;
            nodes.append(node);
            walk(index);
        }
    };
    // An invalid index stands for the root of a Qt model, so this starts at the top level.
    walk(QModelIndex());
    return nodes;
}

// Opens the document anew for each picture, so calls running on different pool threads share no
// QPdfDocument.
std::optional<DiscussBookTools::PageImage> renderPage(const QString &path, qint64 pageNumber)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return std::nullopt;
    // Page 1 is index 0. Page 0 gives -1 and is refused, as is page 11 of a ten-page document.
    const int index = int(pageNumber - 1);
    if (index < 0 || index >= document.pageCount())
        return std::nullopt;
    const QSizeF size = document.pagePointSize(index);
    const double w = size.width();
    const double h = size.height();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
    // the divisions below need positive numbers.
    if (!(w > 0) || !(h > 0))
        return std::nullopt;
    // Fits the page into 1024 by 1024 pixels without enlarging it. A page of 2048 by 1536 points
    // gets s = 0.5 and becomes 1024 by 768; one of 612 by 792 is capped at s = 1 and keeps its
    // size.
    const double s = std::min({ 1024.0 / w, 1024.0 / h, 1.0 });
    const QSize pixels(qRound(w * s), qRound(h * s));
    QImage image = document.render(index, pixels);
    if (image.isNull())
        return std::nullopt;
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: lay the page on white.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // save() fails if Qt has no JPEG writer. Empty output is refused as well, so a returned
    // PageImage has data in it.
    if (!image.save(&buffer, "JPEG", 60) || bytes.isEmpty())
        return std::nullopt;
    return DiscussBookTools::PageImage { QString::fromLatin1(bytes.toBase64()),
                                         QStringLiteral("image/jpeg") };
}

} // namespace

// The path is taken by value, as the caller's string may be gone while this is suspended; the
// lambda holds its own copy for the pool thread.
QCoro::Task<QString> DiscussBookTools::readPdfOutline(QString path)
{
    auto read = [path] { return DiscussContext::outlineText(readOutline(path)); };
    co_return co_await QtConcurrent::run(std::move(read));
}

QCoro::Task<std::optional<QString>> DiscussBookTools::pageRangeText(ToolBook book,
                                                                    QList<qint64> pages)
{
    if (pages.isEmpty())
        co_return std::nullopt;
    // The stored file is preferred to the content the reader holds: page
    // texts recognised since the book was opened are in it. It is read
    // through the library's state, so the read holds a pass of its gate.
    auto read = [book = std::move(book), pages] {
        std::optional<BookContentResponse> stored;
        // If the gate refuses a pass, stored stays empty and the held content is used. The pass
        // lives only as long as this if statement, so it is given back before the texts are
        // picked. The gate is dereferenced unchecked: callers must set it.
        if (const std::optional<WorkGate::Pass> pass = book.gate->enter())
            stored = LocalBookStore::loadContent(book.bookId);
        QList<BookPageText> texts;
        // A stored page list wins whenever it is present, even an empty one; the held content
        // counts only if the file or its page list is missing.
        if (stored && stored->pages)
            texts = *stored->pages;
        else if (book.content && book.content->pages)
            texts = *book.content->pages;
        return DiscussContext::pageRangeText(pages, texts);
    };
    co_return co_await QtConcurrent::run(std::move(read));
}

QCoro::Task<std::optional<DiscussBookTools::PageImage>>
DiscussBookTools::renderPageJPEG(QString pdfPath, std::optional<qint64> page)
{
    if (!page)
        co_return std::nullopt;
    const qint64 number = *page;
    auto render = [pdfPath, number] { return renderPage(pdfPath, number); };
    co_return co_await QtConcurrent::run(std::move(render));
}

// An unknown name gives the default result: empty text, no perQuery, timedOut false. The deadline
// bears only on search_book in a PDF, the anchor only on read_chapter in a PDF, and chapterText
// only on read_chapter in other books.
QCoro::Task<DiscussBookTools::ToolResult>
DiscussBookTools::runTool(ToolBook book, DiscussToolRequest request, QDateTime deadline,
                          DiscussAnchor anchor, std::optional<QString> chapterText)
{
    ToolResult result;
    // The reference stays valid across the awaits, since request is a by-value parameter kept in
    // the coroutine's frame.
    const QString &name = request.name;
    const bool pdf = book.pdf;
    const QList<Unit> units = book.content ? book.content->units : QList<Unit>();
    const QString bookId = book.bookId;
    const HybridRetriever::Services retriever = book.retriever;

    if (name == QLatin1String("search_library")) {
        QString q;
        // The single query goes first here, and of a list only the first entry is searched. A
        // query that is present but empty still hides the list, and then nothing is searched.
        if (request.query)
            q = *request.query;
        else if (request.queries && !request.queries->isEmpty())
            q = request.queries->first();
        if (!q.isEmpty())
            result.text = co_await HybridRetriever::searchLibrary(q, bookId, retriever);
        co_return result;
    }
    if (name == QLatin1String("search_book")) {
        // Unlike in search_library, a non-empty list takes precedence over the single query, and
        // all its entries are searched.
        if (request.queries && !request.queries->isEmpty()) {
            const QStringList queries = *request.queries;
            QList<DiscussToolQueryResult> perQuery;
            if (pdf) {
                const HybridRetriever::MultiResult found = co_await HybridRetriever::retrieveMulti(
                    bookId, queries, HybridRetriever::searchTopKPerQuery, true, deadline,
                    retriever);
                // The text holds the merged hits, while perQuery repeats them query by query with
                // their counts.
                result.text = pdfLines(found.merged);
                for (const HybridRetriever::HybridQueryResult &q : found.perQuery)
                    perQuery.append(
                        DiscussToolQueryResult { q.query, pdfLines(q.hits), q.hits.size() });
                result.timedOut = found.timedOut;
            } else {
                const LocalBookSearch::UnitMultiResult found
                    = co_await LocalBookSearch::retrieveUnitHitsMulti(
                        units, queries, std::nullopt, LocalBookSearch::searchTopKPerQuery);
                result.text = reflowLines(found.merged);
                for (const LocalBookSearch::LocalQueryResult &q : found.perQuery)
                    perQuery.append(
                        DiscussToolQueryResult { q.query, reflowLines(q.hits), q.hits.size() });
            }
            result.perQuery = perQuery;
            co_return result;
        }
        const QString query = request.query.value_or(QString());
        if (query.isEmpty())
            co_return result;
        if (pdf) {
            // retrieve() is given no deadline, so the time is checked once before it starts.
            // Reaching the deadline exactly already counts as timed out.
            if (book.clock->now() >= deadline) {
                result.timedOut = true;
                co_return result;
            }
            const QList<RetrieverHit> hits = co_await HybridRetriever::retrieve(
                bookId, query, HybridRetriever::searchTopKPerQuery, true, retriever);
            result.text = pdfLines(hits);
        } else {
            const QStringList queries { query };
            const LocalBookSearch::UnitMultiResult found
                = co_await LocalBookSearch::retrieveUnitHitsMulti(
                    units, queries, std::nullopt, LocalBookSearch::searchTopKPerQuery);
            // A single query goes in as a list of one, and its own hits are used rather than the
            // merged list. perQuery stays unset, which tells this form from the list form.
            if (!found.perQuery.isEmpty())
                result.text = reflowLines(found.perQuery.first().hits);
        }
        co_return result;
    }
    if (name == QLatin1String("read_chapter")) {
        if (pdf) {
            QList<qint64> pages = DiscussContext::anchorPages(anchor);
            // No pages for the anchor means no value from pageRangeText, which becomes empty text
            // here.
            result.text = (co_await pageRangeText(book, std::move(pages))).value_or(QString());
        } else {
            result.text = chapterText.value_or(QString());
        }
        co_return result;
    }
    if (name == QLatin1String("get_toc")) {
        if (pdf)
            result.text = co_await readPdfOutline(LocalBookStore::pdfPath(bookId));
        else
            result.text = DiscussContext::chapterTocText(book.content.get());
        co_return result;
    }
    co_return result;
}

} // namespace folivo
