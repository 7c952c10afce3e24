#pragma once

#include "platform/CancellationToken.h"
#include "search/SearchHit.h"
#include "search/SearchProvider.h"
#include "search/SearchServices.h"
#include "search/SearchStepFocus.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace folivo {

// "Find in this book" for one open book: the query, the three result lists
// (table of contents, text, discussions), the match cursor in the text hits
// and whether a search is running or was cut short. A search waits 0.2 s (so
// typing cancels it before any provider runs), runs the three providers one
// after the other on the thread pool and publishes their results together; a
// newer search or a clearing cancels it, and a cancelled search publishes
// nothing. Main thread.
class SearchViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int currentTextMatchIndex READ currentTextMatchIndex WRITE setCurrentTextMatchIndex
                   NOTIFY currentTextMatchIndexChanged)
    Q_PROPERTY(bool isTextTruncated READ isTextTruncated NOTIFY isTextTruncatedChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
public:
    static constexpr int debounceMs = 200;
    static constexpr int textLimit = 2000;

    SearchViewModel(const QString &bookId, const SearchServices &services,
                    QObject *parent = nullptr);
    ~SearchViewModel() override;

    QString bookId() const { return m_bookId; }
    QString query() const { return m_query; }
    // Sets the query as typed without searching (the views search through search()).
    void setQuery(const QString &query);
    const QList<SearchHit> &tocHits() const { return m_tocHits; }
    const QList<SearchHit> &textHits() const { return m_textHits; }
    const QList<SearchHit> &discussionHits() const { return m_discussionHits; }
    int currentTextMatchIndex() const { return m_currentTextMatchIndex; }
    // Moved by the views (next, previous, a picked row); the model moves it
    // only when it clears or publishes.
    void setCurrentTextMatchIndex(int index);
    bool isTextTruncated() const { return m_isTextTruncated; }
    bool isSearching() const { return m_isSearching; }

    // The text hit to put the cursor on when the next results arrive.
    std::optional<SearchStepFocus> pendingFocus() const { return m_pendingFocus; }
    void setPendingFocus(std::optional<SearchStepFocus> focus) { m_pendingFocus = focus; }

    // Starts a search of `query` (kept as given; the providers get it trimmed).
    void search(const QString &query, std::shared_ptr<const BookContentResponse> content,
                std::shared_ptr<const SearchPdfDocument> pdfDocument);
    // Empties the query and the results and cancels the running search.
    // `pendingFocus` is kept.
    void clearResults();

    // Moves the cursor to the following / preceding text hit, wrapping at the
    // ends, and returns that hit (nothing without text hits).
    std::optional<SearchHit> stepToNextMatch();
    std::optional<SearchHit> stepToPreviousMatch();

Q_SIGNALS:
    void queryChanged(const QString &query);
    // The three lists were published (or emptied).
    void resultsChanged();
    void currentTextMatchIndexChanged(int index);
    void isTextTruncatedChanged(bool truncated);
    void isSearchingChanged(bool searching);

private:
    struct Results
    {
        QList<SearchHit> toc;
        QList<SearchHit> text;
        QList<SearchHit> discussion;
    };
    QCoro::Task<void> runSearch(SearchRequest request, CancellationToken token);
    void publish(const Results &results);
    void setSearching(bool searching);
    void setTruncated(bool truncated);
    void setLists(QList<SearchHit> toc, QList<SearchHit> text, QList<SearchHit> discussion);

    const QString m_bookId;
    SearchServices m_services;
    QString m_query;
    QList<SearchHit> m_tocHits;
    QList<SearchHit> m_textHits;
    QList<SearchHit> m_discussionHits;
    int m_currentTextMatchIndex = 0;
    bool m_isTextTruncated = false;
    bool m_isSearching = false;
    std::optional<SearchStepFocus> m_pendingFocus;
    std::optional<CancellationToken> m_task;
};

} // namespace folivo
