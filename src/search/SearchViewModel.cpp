/*
 * Drives a book search from the typed query to the published lists. search() replaces the token in
 * m_task with a fresh one and gives a copy to runSearch(), a coroutine that waits, sends the
 * providers to a worker thread and then hands their hits to publish(). Copies of a token share one
 * cancelled state, so cancelling m_task stops the run that holds the other copy. The setters emit
 * only on a real change, and both publishing and clearing go through them.
 */
#include "search/SearchViewModel.h"

#include "platform/Clock.h"
#include "search/DiscussionSearchProvider.h"
#include "search/TextSearchProvider.h"
#include "search/TocSearchProvider.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace folivo {

SearchViewModel::SearchViewModel(const QString &bookId, const SearchServices &services,
                                 QObject *parent)
    : QObject(parent)
    , m_bookId(bookId)
    , m_services(services)
{
}

SearchViewModel::~SearchViewModel()
{
    if (m_task)
        m_task->cancel();
}

void SearchViewModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT queryChanged(m_query);
}

void SearchViewModel::setCurrentTextMatchIndex(int index)
{
    if (m_currentTextMatchIndex == index)
        return;
    m_currentTextMatchIndex = index;
    Q_EMIT currentTextMatchIndexChanged(index);
}

void SearchViewModel::setSearching(bool searching)
{
    if (m_isSearching == searching)
        return;
    m_isSearching = searching;
    Q_EMIT isSearchingChanged(searching);
}

void SearchViewModel::setTruncated(bool truncated)
{
    if (m_isTextTruncated == truncated)
        return;
    m_isTextTruncated = truncated;
    Q_EMIT isTextTruncatedChanged(truncated);
}

void SearchViewModel::setLists(QList<SearchHit> toc, QList<SearchHit> text,
                               QList<SearchHit> discussion)
{
    // Compared before the moves below replace the old lists. Publishing equal lists again emits
    // nothing.
    const bool changed = m_tocHits != toc || m_textHits != text || m_discussionHits != discussion;
    m_tocHits = std::move(toc);
    m_textHits = std::move(text);
    m_discussionHits = std::move(discussion);
    if (changed)
        Q_EMIT resultsChanged();
}

void SearchViewModel::search(const QString &query,
                             std::shared_ptr<const BookContentResponse> content,
                             std::shared_ptr<const SearchPdfDocument> pdfDocument)
{
    setQuery(query);
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    // A query that trims to nothing clears the results at once, without the wait; setQuery() above
    // has already kept the text as typed.
    const QString trimmed = trimmedSearchQuery(query);
    if (trimmed.isEmpty()) {
        setLists({}, {}, {});
        setCurrentTextMatchIndex(0);
        setTruncated(false);
        setSearching(false);
        return;
    }
    setSearching(true);
    CancellationToken token;
    m_task = token;
    SearchRequest request { trimmed, m_bookId, std::move(content), std::move(pdfDocument), {}, {} };
    runSearch(std::move(request), token);
}

void SearchViewModel::clearResults()
{
    setQuery(QString());
    setLists({}, {}, {});
    setCurrentTextMatchIndex(0);
    setTruncated(false);
    setSearching(false);
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
}

// Takes its arguments by value: the coroutine outlives the call in search(), so references would
// dangle after the first wait.
QCoro::Task<void> SearchViewModel::runSearch(SearchRequest request, CancellationToken token)
{
    Clock &clock = m_services.clock;
    co_await clock.sleepFor(std::chrono::milliseconds(debounceMs), token);
    // The model may be gone: its destructor cancels the token.
    if (token.isCancelled())
        co_return;

    const TocSearchProvider toc;
    const TextSearchProvider text(m_services.index);
    const DiscussionSearchProvider discussion(m_services.threads, m_services.locale);
    // Providers, request and token are captured by copy, so the worker never reads the model,
    // which may be destroyed meanwhile.
    auto work = [toc, text, discussion, request, token] {
        Results results;
        results.toc = toc.search(request, token);
        results.text = request.content && request.content->book.format == QLatin1String("pdf")
            ? TextSearchProvider::searchPdfPages(request, textLimit, token)
            : text.search(request, textLimit, token);
        results.discussion = discussion.search(request, token);
        return results;
    };
    const Results results = co_await QtConcurrent::run(std::move(work));
    // The model may have gone while the worker ran, so this check has to come before the use of a
    // member.
    if (token.isCancelled())
        co_return;
    publish(results);
}

void SearchViewModel::publish(const Results &results)
{
    int cursor = 0;
    // Uid and ordinal are compared together because one unit can hold several hits. A focus that
    // matches no hit leaves the cursor at 0, and it is dropped below either way.
    if (m_pendingFocus) {
        for (qsizetype i = 0; i < results.text.size(); ++i) {
            const SearchHit &hit = results.text.at(i);
            if (hit.jump.kind == JumpTarget::Kind::unitUid && hit.jump.id == m_pendingFocus->uid
                && hit.unitOrdinal == m_pendingFocus->ordinal) {
                cursor = int(i);
                break;
            }
        }
    }
    // Dropped before the signals below, so that a slot starting a new search does not lose its
    // token here.
    m_task.reset();
    setLists(results.toc, results.text, results.discussion);
    // The provider stops at textLimit, so a full list counts as cut: 2000 hits set the flag, 1999
    // do not.
    setTruncated(results.text.size() > textLimit - 1);
    setCurrentTextMatchIndex(cursor);
    m_pendingFocus.reset();
    setSearching(false);
}

std::optional<SearchHit> SearchViewModel::stepToNextMatch()
{
    const int count = int(m_textHits.size());
    if (count == 0)
        return std::nullopt;
    // With 5 hits, 3 goes to 4 and 4 wraps to 0. The setter takes any index, so one out of range,
    // such as -1 or 9, also restarts at 0.
    const int next = m_currentTextMatchIndex < count - 1 && m_currentTextMatchIndex >= 0
        ? m_currentTextMatchIndex + 1
        : 0;
    setCurrentTextMatchIndex(next);
    return m_textHits.at(next);
}

std::optional<SearchHit> SearchViewModel::stepToPreviousMatch()
{
    const int count = int(m_textHits.size());
    if (count == 0)
        return std::nullopt;
    // With 5 hits, both 0 and an index out of range go to 4.
    const int previous = m_currentTextMatchIndex < 1 || m_currentTextMatchIndex >= count
        ? count - 1
        : m_currentTextMatchIndex - 1;
    setCurrentTextMatchIndex(previous);
    return m_textHits.at(previous);
}

} // namespace folivo
