#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/DiscussError.h"
#include "discuss/engine/DiscussEventStream.h"
#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/DiscussSideRequests.h"
#include "discuss/engine/DiscussThread.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/engine/UiTurn.h"
#include "platform/CancellationToken.h"
#include "platform/DefaultsKey.h"
#include "retrieval/HybridRetriever.h"
#include "service/Book.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class AccountSyncTrigger;
class Analytics;
class AppReviewManager;
class Clock;
class Defaults;
class DiscussClient;
class WorkGate;
class DiscussStreamingModels;
class DiscussThreadStore;
class NotificationCenter;
class PdfVisiblePagesTracker;
struct BookContentResponse;
struct Notification;

// The ask options of a thread: extended answer and web search.
struct AskOptions
{
    bool extend = false;
    bool web = false;
    friend bool operator==(const AskOptions &, const AskOptions &) = default;
};

// The state behind the discussion panel and the composer of one open book:
// its threads, the thread on screen and its turns, the streaming state, the
// error and progress notices, the composer text and the ask options. It turns
// a question into a user turn and a thinking answer, sends it with its anchor,
// history and book text, streams the answer in (published at most sixty
// times a second), answers the service's tool requests from the book, titles
// new threads and saves every change.
//
// Lives on the main thread and is owned through a shared pointer (create()):
// its running work holds it, and the streaming models keep it while an answer
// streams. Every wait runs on the injected clock. Only the HTTP work, the
// searches and the reading of book files run elsewhere.
class DiscussViewModel : public QObject, public std::enable_shared_from_this<DiscussViewModel>
{
    Q_OBJECT

public:
    // What the view model uses of the rest of the application, handed in by
    // whoever builds it (the composition root). The required ones are marked.
    struct Services
    {
        DiscussClient *client = nullptr; // required
        DiscussThreadStore *threadStore = nullptr; // required
        Defaults *defaults = nullptr; // required
        Clock *clock = nullptr; // required
        const AccountSyncStorage *storage = nullptr; // required
        NotificationCenter *notifications = nullptr;
        AccountSyncTrigger *syncTrigger = nullptr;
        PdfVisiblePagesTracker *visiblePages = nullptr;
        Analytics *analytics = nullptr;
        AppReviewManager *appReview = nullptr;
        ReflowScreenRegistry *screens = nullptr;
        DiscussStreamingModels *streamingModels = nullptr;
        HybridRetriever::Services retriever;
        // The sync engine's records of deleted threads and messages.
        std::function<void(const QString &bookId, const QString &threadId)> recordThreadDeletion;
        std::function<void(const QString &bookId, const QList<QUuid> &messageIds)>
            recordMessageDeletions;
        // The interface's localisations, most preferred first; empty: the
        // process's (AppLanguage).
        std::function<QStringList()> localizations;
    };

    // How the discussion reads the reader's position.
    struct ReaderContext
    {
        std::function<QStringList()> visibleUids;
        std::function<std::optional<qint64>()> pdfPage;
        // Unset when the reader cannot tell.
        std::function<std::optional<QList<qint64>>()> pdfPages;
        std::function<QCoro::Task<std::optional<QString>>(std::optional<QString>)>
            loadedChapterText;
        QPointer<QuoteHolder> quoteHolder;
        std::shared_ptr<const BookContentResponse> bookContent;
    };

    struct Setup
    {
        QString bookId;
        BookSource source = BookSource::User;
        RenderMode renderMode = RenderMode::Reflow;
        ReaderContext reader;
        bool isCanvasPreview = false;
    };

    // The texts of the engine, localised.
    static QString digestNotReadyText();
    static QString consentOffText();
    static QString connectionFailedText();
    static QString serviceUnavailableText();
    // The progress notice of a question waiting to be sent again (a kind of
    // our own, beside the service's).
    static inline const QString reconnectingProgressKind = QStringLiteral("reconnecting");
    // An answer that broke off before it was whole.
    static QString interruptedText();
    // How long an answer may stay silent before it counts as interrupted.
    static constexpr std::chrono::seconds answerSilenceLimit { 60 };

    static constexpr int historyLimit = 8;
    static constexpr std::chrono::milliseconds draftSaveDelay { 500 };
    static constexpr std::chrono::milliseconds titleRetryDelay { 4000 };
    static constexpr std::chrono::milliseconds toolTimeout { 15000 };
    static constexpr std::chrono::milliseconds searchDeadline { 12000 };
    static constexpr int publicationsPerSecond = 60;
    // How many screens around the one in view the composer is offered.
    static constexpr int reflowSnapshotRadius = 6;
    static inline const QString threadsRefreshNotification
        = QStringLiteral("folivo.discuss.threads.refresh");
    // Posted when the application leaves or enters the foreground (AppForeground).
    static inline const QString foregroundNotification
        = QStringLiteral("folivo.foregroundDidChange");

    static std::shared_ptr<DiscussViewModel> create(Services services, Setup setup);
    ~DiscussViewModel() override;

    // ---- State (published fields have a change signal)
    const QString &bookId() const { return m_bookId; }
    BookSource source() const { return m_source; }
    RenderMode renderMode() const { return m_renderMode; }
    bool isCanvasPreview() const { return m_isCanvasPreview; }
    const QString &activeThreadId() const { return m_activeThreadId; }
    const QList<DiscussThread> &threads() const { return m_threads; }
    const QList<UiTurn> &turns() const { return m_turns; }
    const QSet<QString> &streamingThreadIds() const { return m_streamingThreadIds; }
    bool streaming() const { return m_streaming; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &recoveryMessage() const { return m_recoveryMessage; }
    // Whether the run on screen failed in a way that asking again may mend;
    // retryLastQuestion() does.
    bool retryAvailable() const { return m_retryAvailable; }
    const std::optional<DiscussProgress> &progress() const { return m_progress; }
    const QString &input() const { return m_input; }
    void setInput(const QString &text);
    bool askExtend() const { return m_askExtend; }
    void setAskExtend(bool on);
    bool webSearchEnabled() const { return m_webSearchEnabled; }
    void setWebSearchEnabled(bool on);
    AskOptions askOptions() const { return { m_askExtend, m_webSearchEnabled }; }
    const QList<ReflowScreen> &attachedScreens() const { return m_attachedScreens; }
    void setAttachedScreens(const QList<ReflowScreen> &screens);
    const std::optional<QList<qint64>> &lockedPdfPages() const { return m_lockedPdfPages; }
    void setLockedPdfPages(const std::optional<QList<qint64>> &pages);
    bool attachPickerRequested() const { return m_attachPickerRequested; }
    void setAttachPickerRequested(bool requested);
    const QStringList &starterQuestions() const { return m_starterQuestions; }
    bool starterLoading() const { return m_starterLoading; }
    const std::optional<QString> &pendingJumpTarget() const { return m_pendingJumpTarget; }
    void setPendingJumpTarget(const std::optional<QString> &target);
    const std::optional<QUuid> &scrollRequestTurnId() const { return m_scrollRequestTurnId; }
    void setScrollRequestTurnId(const std::optional<QUuid> &id);
    // The working turns of a thread (active or streaming); none otherwise.
    std::optional<QList<UiTurn>> runtimeTurns(const QString &threadId) const;
    bool hasRunningTask(const QString &threadId) const { return m_tasks.contains(threadId); }
    bool isTitled(const QString &threadId) const { return m_titledThreadIds.contains(threadId); }
    QStringList retainedHits(const QString &threadId) const
    {
        return m_threadPdfSearchCache.value(threadId);
    }
    int maxPage() const { return m_maxPage; }
    // Raised each time a view model takes a book's content (renderers key
    // their caches with it).
    static quint64 contentGeneration();

    // ---- Lifecycle and reader
    void updateReaderContext(ReaderContext reader);
    void detachReaderContext();
    void handleAppInactive();
    static bool readDefaultExtendAnswer(const Defaults &defaults);
    bool digestReady();
    void invalidateDigestReady() { m_digestReadyCache.reset(); }
    QList<qint64> currentPdfPages() const;
    int pdfPageCount() const;
    void lockPdfPageRange(qint64 from, qint64 to);
    void newConversationKeepingInput();
    void markStartersUsed();

    // ---- Threads and turns
    void startNewConversation();
    void selectThread(const QString &threadId);
    void deleteThread(const QString &threadId);
    bool isThreadStreaming(const QString &threadId) const
    {
        return m_streamingThreadIds.contains(threadId);
    }
    void commitThreadTurns(const QString &threadId, const QList<UiTurn> &turns,
                           std::optional<qint64> startPage);
    static QList<UiTurn> mergeTurns(const QList<UiTurn> &local, const QList<UiTurn> &remote,
                                    bool preferRemote);
    static QList<UiTurn> orderTurns(const QList<UiTurn> &turns, const QList<UiTurn> &reference);
    static void sortThreadsByRecency(QList<DiscussThread> &threads);

    // ---- Drafts and renames
    void flushDraft();
    void renameThread(const QString &threadId, const QString &title);
    bool isThreadRenamed(const QString &threadId) const;

    // ---- Asking
    void send(const QString &text);
    void askStarterQuestion(const QString &question);
    void stopAnswer();
    void regenerateAnswer(const QUuid &assistantTurnId);
    void editAndResend(const QUuid &userTurnId, const QString &newText);
    void rateTurn(const QUuid &turnId, const QString &rating,
                  const std::optional<QStringList> &reasons = std::nullopt,
                  const std::optional<QString> &comment = std::nullopt);
    void clearRating(const QUuid &turnId);
    void loadStarterQuestionsIfNeeded();
    // Asks the last question of the thread on screen again after a failure
    // that offered it (retryAvailable()).
    void retryLastQuestion();

    // ---- Question run
    void runQuestion(const QString &threadId, const QString &question,
                     const std::optional<UiTurn> &reasked);
    void expandAnswer();
    void clearThinkingFlag(const QString &threadId);
    std::optional<QString> pageContextText(const DiscussAnchor &anchor) const;

    // ---- Starter questions
    QString starterCacheKey() const;
    std::optional<QString> starterExcerpt() const;
    void applyStarterQuestions(const QStringList &questions);

    // ---- Attachments and citation links
    bool canAttachReflowScreens() const;
    QCoro::Task<std::optional<ReflowScreensSnapshot>> reflowScreensSnapshot();
    QList<qint64> pagesForNextQuestion() const;
    bool isValidCitationLink(const QString &link) const;

    // ---- Book context for tools (the reading runs off the main thread)
    QCoro::Task<QString> pdfOutlineText() const;
    // What a tool reads of the book, taken from the model before the tool's
    // waits so the work never reaches back into it.
    struct ToolBook
    {
        QString bookId;
        bool pdf = false;
        std::shared_ptr<const BookContentResponse> content;
        HybridRetriever::Services retriever;
        Clock *clock = nullptr;
        std::shared_ptr<WorkGate> gate;
    };
    ToolBook toolBook() const;
    static QCoro::Task<QString> readPdfOutline(QString path);
    static QCoro::Task<std::optional<QString>> pageRangeText(ToolBook book, QList<qint64> pages);
    static DiscussClient *clientWhileAlive(const std::weak_ptr<DiscussViewModel> &weak);
    struct PageImage
    {
        QString base64;
        QString mimeType;
    };
    static QCoro::Task<std::optional<PageImage>> renderPageJPEG(QString pdfPath,
                                                                std::optional<qint64> page);

    // ---- Tool calls
    struct ToolResult
    {
        QString text;
        std::optional<QList<DiscussToolQueryResult>> perQuery;
        bool timedOut = false;
    };
    static QCoro::Task<ToolResult> runTool(ToolBook book, DiscussToolRequest request,
                                           QDateTime deadline, DiscussAnchor anchor,
                                           std::optional<QString> chapterText);

Q_SIGNALS:
    void activeThreadIdChanged();
    void threadsChanged();
    void turnsChanged();
    void streamingThreadIdsChanged();
    void streamingChanged();
    void errorChanged();
    void recoveryMessageChanged();
    void retryAvailableChanged();
    void progressChanged();
    void inputChanged();
    void askExtendChanged();
    void webSearchEnabledChanged();
    void attachedScreensChanged();
    void lockedPdfPagesChanged();
    void attachPickerRequestedChanged();
    void starterQuestionsChanged();
    void pendingJumpTargetChanged();
    void scrollRequestTurnIdChanged();
    // A tool request of the service was answered (for tests and diagnostics).
    void toolRequestAnswered(const QString &callId);
    // A title request of a thread ended (applied or not).
    void titleRequestEnded(const QString &threadId);
    // A feedback request ended.
    void feedbackRequestEnded();
    // A starter-question fetch ended.
    void starterFetchEnded();

private:
    // The values one question run hands to its task.
    struct RunContext
    {
        QString threadId;
        QString question;
        QUuid token;
        CancellationToken cancel;
        DiscussAnchor anchor;
        QList<UiTurn> priorTurns;
        QList<UiTurn> removedTurns; // regenerate and edit: turns the run replaces
        QList<DiscussTurn> history; // the last eight
        bool historyEmpty = true;
        bool extend = false;
        bool web = false;
        bool newThread = false;
        bool requestTitle = false;
        std::optional<qint64> startPage;
        std::shared_ptr<std::optional<QString>> chapterText;
    };

    DiscussViewModel(Services services, Setup setup);
    void initialise();
    void teardown();
    void bindContent(const BookContentResponse &content);

    // Setters of the published fields.
    void setActiveThreadId(const QString &id);
    void setThreads(QList<DiscussThread> threads);
    void publishTurns(const QList<UiTurn> &turns);
    void setStreamingThreadIds(QSet<QString> ids);
    void setStreaming(bool on);
    void setError(const std::optional<QString> &text);
    void setRecoveryMessage(const std::optional<QString> &text);
    void setRetryAvailable(bool on);
    void setProgress(const std::optional<DiscussProgress> &progress);
    void setStarterQuestions(const QStringList &questions);
    void setInputAndScheduleSave(const QString &text);

    QDateTime now() const;
    void saveThreads();
    void requestSync();
    bool storageActivated() const;
    void dropIdleRuntimeTurns(const QString &threadId);
    void rememberAskOptions(const QString &threadId);
    void handleThreadsRefresh(const Notification &notification);
    QCoro::Task<void> syncThreadDeletion(QString threadId);
    void scheduleDraftSave();
    void track(const QString &event, const QVariantMap &properties = {});
    bool consentGiven() const;
    // Content given by the reader, else none (the file is read off the main
    // thread where needed).
    const BookContentResponse *loadedContent() const { return m_bookContent.get(); }

    // Question run and streaming.
    static QCoro::Task<void> questionTask(std::weak_ptr<DiscussViewModel> weak, RunContext ctx);
    static QCoro::Task<void> consumeStream(std::weak_ptr<DiscussViewModel> weak,
                                           DiscussEventStreamPtr stream, RunContext ctx);
    // Whether the model still stands and `ctx` is still its thread's run.
    static bool alive(const std::weak_ptr<DiscussViewModel> &weak, const RunContext &ctx);
    // `opened`: the service had started its answer.
    void handleStreamFailure(const DiscussError &error, const RunContext &ctx, bool opened);
    // Ends the run with its answer marked failed (`kind`, UiTurn's failure
    // kinds) and `message` shown.
    void failRun(const RunContext &ctx, const QString &kind, const std::optional<QString> &detail,
                 const QString &message);
    struct SilenceWatch;
    static QCoro::Task<void> watchSilence(std::weak_ptr<DiscussViewModel> weak,
                                          std::weak_ptr<DiscussEventStream> stream,
                                          std::shared_ptr<SilenceWatch> watch);
    void appendStreamToken(const QString &threadId, const QString &token);
    void applyStreamMeta(const QString &threadId, const DiscussMeta &meta);
    void publishTokensThrottled(const QString &threadId);
    void publishRuntimeTurns(const QString &threadId);
    static QCoro::Task<void> deferredPublication(std::weak_ptr<DiscussViewModel> weak,
                                                 std::chrono::milliseconds wait);
    bool isLiveThread(const QString &threadId) const;
    bool isCurrentRun(const RunContext &ctx) const;
    void withdrawQuestion(const RunContext &ctx);
    // Ends a thread's run bookkeeping: task, token, streaming mark.
    void endRun(const QString &threadId);
    // The checks of asking a thread's question again; false (with the error
    // shown) when it may not be.
    bool mayAskAgain();
    void finishRun(const QString &threadId, const std::optional<QString> &errorText,
                   bool threadWasNew, std::optional<qint64> startPage, bool countsAsCompleted);
    void updateStreamingRetention();
    void recordRemovedTurns(const QList<UiTurn> &removed);
    // The deletions of turns a regenerate or edit removed are recorded once
    // the new question is accepted (or the run ends), not before: a question
    // the service turns away gives the turns back.
    void settleRemovedTurns(const QString &threadId);

    // Side tasks.
    static QCoro::Task<void> requestThreadTitle(std::weak_ptr<DiscussViewModel> weak,
                                                QString threadId, QString question,
                                                std::optional<QString> bookTitle,
                                                std::optional<QString> chapterTitle);
    void applyGeneratedTitle(const QString &threadId, const QString &title);
    static QCoro::Task<void> sendAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                QString turnId, QString rating,
                                                std::optional<QStringList> reasons,
                                                std::optional<QString> comment, QString answer);
    static QCoro::Task<void> deleteAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                  QString turnId);
    static QCoro::Task<void> fetchStarters(std::weak_ptr<DiscussViewModel> weak,
                                           std::optional<QString> bookTitle,
                                           std::optional<QString> chapterTitle, QString excerpt);
    static QCoro::Task<void> handleToolRequest(std::weak_ptr<DiscussViewModel> weak,
                                               DiscussToolRequest request, DiscussAnchor anchor,
                                               std::shared_ptr<std::optional<QString>> holder);
    void rateInActiveThread(const QUuid &turnId, const std::optional<QString> &rating,
                            const std::optional<QStringList> &reasons,
                            const std::optional<QString> &comment);
    QStringList localizations() const;
    // A key of the account's: its name in the current storage scope.
    template <typename T>
    DefaultsKey<T> accountKey(const DefaultsKeyFamily<T> &family, const QString &part) const
    {
        DefaultsKey<T> key = family(part);
        key.name = scopedName(key.name);
        return key;
    }
    QString scopedName(const QString &name) const;
    // The content the view model has, else the book's content file, read on
    // the thread pool.

    Services m_services;
    const bool m_isCanvasPreview;
    const QString m_bookId;
    const BookSource m_source;
    const RenderMode m_renderMode;
    ReaderContext m_reader;
    std::shared_ptr<const BookContentResponse> m_bookContent;

    QString m_activeThreadId;
    QList<DiscussThread> m_threads;
    QSet<QString> m_streamingThreadIds;
    QList<UiTurn> m_turns;
    bool m_askExtend = true;
    QHash<QString, AskOptions> m_threadAskOptions;
    QList<ReflowScreen> m_attachedScreens;
    std::optional<QList<qint64>> m_lockedPdfPages;
    bool m_attachPickerRequested = false;
    std::optional<bool> m_digestReadyCache;
    bool m_webSearchEnabled = false;
    bool m_streaming = false;
    std::optional<QString> m_error;
    std::optional<QString> m_recoveryMessage;
    bool m_retryAvailable = false;
    std::optional<DiscussProgress> m_progress;
    QString m_input;
    std::optional<CancellationToken> m_draftSaveTask;
    bool m_draftDirty = false;
    std::optional<QString> m_pendingDraftText;
    QSet<QString> m_allUids;
    int m_maxPage = 0;
    std::optional<QString> m_pendingJumpTarget;
    std::optional<QUuid> m_scrollRequestTurnId;
    QHash<QString, QList<UiTurn>> m_runtimeTurns;
    QHash<QString, CancellationToken> m_tasks;
    // Cancelled when the model goes: wakes its sleeping coroutines so they end
    // instead of waiting on a clock that may never fire again.
    CancellationToken m_lifetime;
    QHash<QString, QUuid> m_runTokens;
    QHash<QString, QString> m_lastQuestions;
    QHash<QString, QStringList> m_threadPdfSearchCache;
    QSet<QString> m_titledThreadIds;
    QStringList m_starterQuestions;
    bool m_starterLoading = false;
    QDateTime m_lastTokenPublish;
    bool m_tokenPublishPending = false;
    // Turns removed by a regenerate or edit whose run has not been accepted
    // yet, per thread.
    QHash<QString, QList<UiTurn>> m_pendingRemovedTurns;
    bool m_observing = false;
};

} // namespace folivo
