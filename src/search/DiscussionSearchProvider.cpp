/*
 * Turns one book's stored discussion threads into search hits by matching the query against the
 * text of each turn. The request overload loads the threads and hands them to the overload that
 * scans them, which builds each hit through hitFor and then adds the date. Hits keep the order of
 * the threads and turns they came from.
 */
#include "search/DiscussionSearchProvider.h"

#include "discuss/engine/DiscussThreadStore.h"
#include "platform/CancellationToken.h"

namespace folivo {

// The store is kept by reference, so it must outlive the provider.
DiscussionSearchProvider::DiscussionSearchProvider(DiscussThreadStore &threads, QLocale locale)
    : m_threads(threads)
    , m_locale(std::move(locale))
{
}

QList<SearchHit> DiscussionSearchProvider::search(const SearchRequest &request,
                                                  const CancellationToken &token) const
{
    // Checked before the load, so an empty query or a cancelled search never reads the store.
    if (request.query.isEmpty() || token.isCancelled())
        return {};
    return search(m_threads.load(request.bookId), request.query, token);
}

SearchHit DiscussionSearchProvider::hitFor(const DiscussThread &thread, const UiTurn &turn,
                                           const SearchSnippet &snippet, QString id)
{
    SearchHit hit;
    hit.id = std::move(id);
    hit.source = SearchSource::discussion;
    hit.before = snippet.before;
    hit.match = snippet.match;
    hit.after = snippet.after;
    // The page belongs to the thread's starting anchor, so all hits from one thread share its
    // label; without an anchor the label stays unset.
    if (thread.startAnchorPage)
        hit.pageLabel = searchPageLabel(*thread.startAnchorPage);
    hit.jump = JumpTarget::discussTurn(thread.id, UiTurn::idText(turn.id));
    hit.role
        = turn.role == QLatin1String("user") ? QStringLiteral("user") : QStringLiteral("assistant");
    return hit;
}

QList<SearchHit> DiscussionSearchProvider::search(const QList<DiscussThread> &threads,
                                                  const QString &query,
                                                  const CancellationToken &token) const
{
    QList<SearchHit> hits;
    for (const DiscussThread &thread : threads) {
        // Cancelling drops the hits found so far, so an empty result can also mean the search was
        // stopped.
        if (token.isCancelled())
            return {};
        for (const UiTurn &turn : thread.turns) {
            if (token.isCancelled())
                return {};
            const std::optional<SearchSnippet> snippet
                = SearchHitBuilder::snippet(turn.content, query, contextLength);
            if (!snippet)
                continue;
            // The running hit count keeps ids distinct within one result: id text 7 with two hits
            // already found gives "discussion-7-2".
            SearchHit hit = hitFor(thread, turn, *snippet,
                                   QStringLiteral("discussion-") + UiTurn::idText(turn.id)
                                       + QLatin1Char('-') + QString::number(hits.size()));
            hit.dateText = dateText(turn.createdAt, m_locale);
            hits.append(std::move(hit));
        }
    }
    return hits;
}

QString DiscussionSearchProvider::dateText(const QDateTime &date, const QLocale &locale)
{
    // Converted to local time first, since the calendar day can differ: 23:30 UTC on 4 March is 5
    // March at UTC+1.
    const QDate day = date.toLocalTime().date();
    switch (locale.language()) {
    case QLocale::Chinese:
    case QLocale::Japanese:
        return locale.toString(day, QStringLiteral("M月d日"));
    default:
        return locale.toString(day, QStringLiteral("MMM d"));
    }
}

} // namespace folivo
