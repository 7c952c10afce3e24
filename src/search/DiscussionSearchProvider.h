#pragma once

#include "search/SearchProvider.h"

#include <QLocale>

namespace folivo {

class DiscussThreadStore;
struct DiscussThread;
struct UiTurn;

// The query in the saved discussions of one book: every question and answer
// of every thread, newest thread first, at most one hit per turn.
class DiscussionSearchProvider : public SearchProvider
{
public:
    // Characters of context on each side of a match.
    static constexpr int contextLength = 26;

    // `locale`: the interface's, for the dates of the hits.
    explicit DiscussionSearchProvider(DiscussThreadStore &threads, QLocale locale = QLocale());

    QList<SearchHit> search(const SearchRequest &request,
                            const CancellationToken &token) const override;
    // The same search of threads already loaded (newest first).
    QList<SearchHit> search(const QList<DiscussThread> &threads, const QString &query,
                            const CancellationToken &token) const;

    // The hit for `turn` of `thread` whose text holds `snippet` (no date: the
    // library-wide list shows none).
    static SearchHit hitFor(const DiscussThread &thread, const UiTurn &turn,
                            const SearchSnippet &snippet, QString id);

    // The short month-and-day form of a turn's date ("Mar 5", "3月5日").
    static QString dateText(const QDateTime &date, const QLocale &locale);

private:
    DiscussThreadStore &m_threads;
    QLocale m_locale;
};

} // namespace folivo
