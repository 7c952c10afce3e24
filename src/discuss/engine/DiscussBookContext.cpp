/*
 * Answers questions about one book: its content, the units or pages the reader shows, and whether
 * a citation link leads into it. The reader's position comes from optional callbacks in m_reader,
 * asked anew on each call, with an empty result when one is unset. bindContent derives the uid set
 * and page limit that isValidCitationLink tests against, so it has to run again whenever the
 * content changes.
 */
#include "discuss/engine/DiscussBookContext.h"

#include "discuss/engine/DiscussBookTools.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "library/store/LocalBookStore.h"
#include "service/BookContentResponse.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace folivo {

namespace {

// Shared by all contexts in the process: a changed value tells that some context bound content,
// not which one.
std::atomic<quint64> g_contentGeneration { 0 };

} // namespace

// The content is read from m_reader because the parameter has been moved from by then. Members
// initialise in declaration order, so m_reader must be declared before m_content.
DiscussBookContext::DiscussBookContext(QString bookId, RenderMode mode, DiscussReaderContext reader,
                                       Services services)
    : m_bookId(std::move(bookId))
    , m_renderMode(mode)
    , m_reader(std::move(reader))
    , m_content(m_reader.bookContent)
    , m_services(services)
{
    if (m_content)
        bindContent(*m_content);
}

quint64 DiscussBookContext::contentGeneration() { return g_contentGeneration.load(); }

// Held content wins without touching the store. Otherwise each call loads afresh and the result is
// not kept here; nullptr means neither source had any.
std::shared_ptr<const BookContentResponse>
DiscussBookContext::contentOrStored(const QString &bookId,
                                    std::shared_ptr<const BookContentResponse> held)
{
    if (held)
        return held;
    if (std::optional<BookContentResponse> c = LocalBookStore::loadContent(bookId))
        return std::make_shared<const BookContentResponse>(std::move(*c));
    return nullptr;
}

void DiscussBookContext::bindContent(const BookContentResponse &content)
{
    m_allUids.clear();
    for (const Unit &u : content.units)
        m_allUids.insert(u.uid);
    // Without a page list the number of units serves as the limit. A list that is present but
    // empty gives 0, which the link check takes as no upper limit.
    m_maxPage = int(content.pages ? content.pages->size() : content.units.size());
    ++g_contentGeneration;
}

QStringList DiscussBookContext::visibleUids() const
{
    return m_reader.visibleUids ? m_reader.visibleUids() : QStringList();
}

bool DiscussBookContext::digestReady()
{
    // The store is asked only while the cache is unset; after that the kept answer is returned,
    // whether true or false.
    if (!m_digestReadyCache)
        m_digestReadyCache = LocalBookStore::hasCurrentVectorIndex(m_bookId);
    return *m_digestReadyCache;
}

QList<qint64> DiscussBookContext::currentPdfPages() const
{
    if (m_renderMode != RenderMode::Pdf)
        return {};
    // A list from pdfPages wins even when it is empty; the single page is asked for only when no
    // list comes back.
    if (m_reader.pdfPages) {
        if (std::optional<QList<qint64>> pages = m_reader.pdfPages())
            return *pages;
    }
    if (m_reader.pdfPage) {
        if (std::optional<qint64> page = m_reader.pdfPage())
            return { *page };
    }
    return {};
}

std::optional<qint64> DiscussBookContext::readerStartPage() const
{
    std::optional<qint64> startPage;
    if (m_renderMode == RenderMode::Pdf) {
        std::optional<QList<qint64>> pages;
        if (m_reader.pdfPages)
            pages = m_reader.pdfPages();
        // Unlike currentPdfPages, an empty list falls through to the single page here. Pages 12
        // and 13 give 12, the first in the list's own order.
        if (pages && !pages->isEmpty())
            startPage = pages->first();
        else if (m_reader.pdfPage)
            startPage = m_reader.pdfPage();
    }
    return startPage;
}

int DiscussBookContext::pdfPageCount() const
{
    const int tracked
        = m_services.visiblePages ? std::max(0, m_services.visiblePages->pageCount(m_bookId)) : 0;
    // The page picker asks once as it opens.
    const std::shared_ptr<const BookContentResponse> content = contentOrStored(m_bookId, m_content);
    if (!content || !content->pages)
        return tracked;
    // Takes the highest page number rather than the number of entries, since the list may skip
    // pages. Entries 1, 2 and 14 with a tracked count of 10 give 14.
    qint64 highest = 0;
    for (const BookPageText &p : *content->pages)
        highest = std::max(highest, p.page);
    return int(std::max<qint64>(tracked, highest));
}

bool DiscussBookContext::canAttachReflowScreens() const
{
    if (m_renderMode != RenderMode::Reflow || !m_services.screens)
        return false;
    const std::optional<ReflowScreenRegistry::Source> source = m_services.screens->source(m_bookId);
    return source && source->isPaged && source->isPaged();
}

QCoro::Task<std::optional<ReflowScreensSnapshot>> DiscussBookContext::reflowScreensSnapshot()
{
    if (!m_services.screens)
        co_return std::nullopt;
    // A copy: the reader may go while its snapshot is awaited.
    const std::optional<ReflowScreenRegistry::Source> source = m_services.screens->source(m_bookId);
    if (!source || !source->isPaged || !source->isPaged() || !source->snapshot)
        co_return std::nullopt;
    // No member is read after this wait; the source copy lives in the coroutine's own frame.
    co_return co_await source->snapshot(reflowSnapshotRadius);
}

bool DiscussBookContext::isValidCitationLink(const QString &link) const
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("folivo"))
        return false;
    const QString path = url.path();
    // Without a slash lastIndexOf gives -1, so the whole path is taken. A trailing slash leaves an
    // empty string, which both kinds of link refuse.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (url.host() == QLatin1String("page")) {
        // A reflowed book has no printed pages to go to: its page links show
        // as plain text rather than as links that do nothing.
        if (m_renderMode != RenderMode::Pdf)
            return false;
        // The pattern comes first because toLongLong would also accept surrounding spaces. A sign
        // passes here, so "+5" counts as 5, while "-5" falls to the test for positive numbers and
        // an overflowing number clears ok.
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        if (last.isEmpty() || !decimal.match(last).hasMatch())
            return false;
        bool ok = false;
        const qint64 number = last.toLongLong(&ok);
        if (!ok || number <= 0)
            return false;
        // With a limit of 200, page 200 is accepted and 201 is not. A limit below 1 means the page
        // count is unknown, and any positive page passes.
        return m_maxPage < 1 || number <= m_maxPage;
    }
    // Uid links have no such leniency: while m_allUids is empty, each one is refused.
    if (url.host() == QLatin1String("uid"))
        return !last.isEmpty() && m_allUids.contains(last);
    return false;
}

QCoro::Task<QString> DiscussBookContext::pdfOutlineText() const
{
    return DiscussBookTools::readPdfOutline(LocalBookStore::pdfPath(m_bookId));
}

} // namespace folivo
