#pragma once

#include "platform/CancellationToken.h"
#include "reader/epub/EpubPageMessages.h"
#include "reader/epub/EpubReaderVars.h"
#include "search/SearchStepFocus.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class Clock;
class EpubPageHost;
class NotificationCenter;
class QuoteHolder;
class VisibleTracker;

// The native half of the reflowable reader: receives every message of the
// page and every reader notification, and turns the view's state into calls
// into the page. Reader settings reach the page once per change and survive
// a failed call; scroll requests wait for a painted page whose settings were
// accepted; the search query and the focused hit are re-applied after the
// page is ready; a selection becomes the "Discuss" pill and then a quote.
//
// `loaded` and `hasPainted` gate the commands: before the page's `ready`
// nothing is sent but the desired settings, query and focus are kept; before
// `painted` scroll requests wait. At most one settings call is outstanding.
// Main thread only.
class EpubWebCoordinator : public QObject
{
    Q_OBJECT
public:
    using ChapterStart = EpubPageMessages::ChapterStart;
    using UrlOpener = std::function<void(const QUrl &)>;
    using AccentColor = std::function<QColor()>;

    struct Services
    {
        NotificationCenter &notifications;
        Clock &clock;
        // Opens http, https and mailto addresses with the desktop's default
        // application.
        UrlOpener openExternal;
        // The application skin's accent, for the search highlight.
        AccentColor searchAccent;
    };

    EpubWebCoordinator(Services services, std::shared_ptr<VisibleTracker> tracker,
                       QuoteHolder *quoteHolder, QObject *parent = nullptr);
    ~EpubWebCoordinator() override;

    // The page the commands go to; `lifetime` is the object whose
    // destruction means the page has gone. A new page drops every answer
    // still due from the old one.
    void setPage(EpubPageHost *page, QObject *lifetime);
    bool hasPage() const;

    // Commands of the view.
    void setDesiredVars(const ReaderVarsState &state);
    // `readingPosition`: the unit is a saved reading position, shown on the
    // page it was saved on rather than where it begins.
    // `offset`: the unit's character that began the page it was saved on.
    void requestScroll(const QString &uid, bool readingPosition = false, qint64 offset = -1);
    void setSearchQuery(const QString &query);
    void setSearchFocus(const std::optional<SearchStepFocus> &focus);
    // Turns a page of this reader (the next one when `forward`).
    void turnPage(bool forward);
    // The screens of the current page and its neighbours; none in scroll
    // mode, without a page, or when the page answers nothing usable.
    QCoro::Task<std::optional<ReflowScreensSnapshot>> screensAround(int radius);

    // A message of the page: its name and the JSON text of its body.
    void handleMessage(const QString &name, const QString &bodyJson);

    // The pill's action: hands the shown selection to the discussion.
    void quoteSelection();

    bool isLoaded() const { return m_loaded; }
    bool hasPainted() const { return m_hasPainted; }
    // Whether the book turns its pages right to left, as its page said when
    // ready.
    bool turnsRightToLeft() const { return m_rightToLeft; }
    bool varsInFlight() const { return m_varsInFlight; }
    QString lastAppliedVars() const { return m_lastAppliedVars; }
    std::optional<QString> pendingScrollUid() const { return m_pendingScrollUid; }

Q_SIGNALS:
    // The page has painted (the view's `onReady`).
    void ready();
    // After each `visible` report (the tracker holds the new units).
    void progressChanged();
    // Before each page progress: the marked estimate of the book's page and
    // total while its pages are counted, (0, 0) when there is none.
    void pageEstimateChanged(int currentPage, int totalPages);
    void pageProgressChanged(int currentPage, int totalPages, int remainingChapterPages);
    void chapterPagesChanged(const QList<folivo::EpubPageMessages::ChapterStart> &starts);
    void hoverZoneChanged(bool active);
    // The book's page direction, once its page is ready.
    void pageDirectionChanged(bool rightToLeft);
    // Every well-formed message, as it arrived (for logs and measurements).
    void messageReceived(const QString &name, const QJsonObject &body);

private:
    void applyUserVars();
    void varsCompleted(const QString &signature, const UserVars &vars, const QVariant &result);
    void flushPendingScroll();
    void applySearch();
    void focus(const SearchStepFocus &focus);
    void lateFocus(const SearchStepFocus &focus, std::chrono::milliseconds delay);
    void showPill(const EpubPageMessages::Selection &selection);
    void hidePill();
    void evaluate(const QString &script);

    Services m_services;
    std::shared_ptr<VisibleTracker> m_tracker;
    QPointer<QuoteHolder> m_quoteHolder;

    EpubPageHost *m_page = nullptr;
    QPointer<QObject> m_pageLifetime;
    quint64 m_pageGeneration = 0;

    bool m_loaded = false;
    bool m_hasPainted = false;
    bool m_rightToLeft = false;
    std::optional<QString> m_pendingScrollUid;
    bool m_pendingScrollIsPosition = false;
    qint64 m_pendingScrollOffset = -1;
    QString m_lastSearch;
    QString m_lastAppliedVars;
    std::optional<UserVars> m_desiredVars;
    bool m_varsInFlight = false;
    int m_varsRetryCount = 0;
    std::optional<SearchStepFocus> m_lastFocus;
    std::optional<double> m_measuredPillWidth;
    std::optional<EpubPageMessages::Selection> m_pillSelection;
    bool m_pillShown = false;
    CancellationToken m_alive;
    QList<quint64> m_observers;
};

} // namespace folivo
