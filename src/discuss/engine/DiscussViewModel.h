#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/DiscussAnswerFeedback.h"
#include "discuss/engine/DiscussAnswerRun.h"
#include "discuss/engine/DiscussAskAgain.h"
#include "discuss/engine/DiscussAskChoices.h"
#include "discuss/engine/DiscussBookContext.h"
#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/DiscussStarters.h"
#include "discuss/engine/DiscussThread.h"
#include "discuss/engine/DiscussThreadRecords.h"
#include "discuss/engine/UiTurn.h"
#include "platform/CancellationToken.h"
#include "platform/DefaultsKey.h"
#include "retrieval/HybridRetriever.h"
#include "service/Book.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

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
class DiscussStreamingModels;
class DiscussThreadStore;
class NotificationCenter;
class PdfVisiblePagesTracker;

// The state behind the discussion panel and the composer of one open book:
// its threads, the thread on screen and its turns, the streaming state, the
// error and progress notices and the composer text. It composes the parts
// that do the work: the book and reader context (book()), the composer's
// choices for the next question (choices()), the question's run and its
// streamed answer, asking again (askAgain()), the threads' records and the
// draft (records()), ratings (feedback()) and starter questions (starters()).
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

    using ReaderContext = DiscussReaderContext;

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

    static inline const QString threadsRefreshNotification
        = QStringLiteral("folivo.discuss.threads.refresh");
    // Posted when the application leaves or enters the foreground (AppForeground).
    static inline const QString foregroundNotification
        = QStringLiteral("folivo.foregroundDidChange");

    static std::shared_ptr<DiscussViewModel> create(Services services, Setup setup);
    ~DiscussViewModel() override;

    // ---- Parts
    DiscussBookContext &book() { return m_book; }
    const DiscussBookContext &book() const { return m_book; }
    DiscussAskChoices &choices() { return m_choices; }
    const DiscussAskChoices &choices() const { return m_choices; }
    DiscussThreadRecords &records() { return m_records; }
    DiscussAskAgain &askAgain() { return m_askAgain; }
    DiscussAnswerFeedback &feedback() { return m_feedback; }
    DiscussStarters &starters() { return m_starters; }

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
    // askAgain().retryLastQuestion() does.
    bool retryAvailable() const { return m_retryAvailable; }
    const std::optional<DiscussProgress> &progress() const { return m_progress; }
    const QString &input() const { return m_input; }
    void setInput(const QString &text);
    const std::optional<QString> &pendingJumpTarget() const { return m_pendingJumpTarget; }
    void setPendingJumpTarget(const std::optional<QString> &target);
    const std::optional<QUuid> &scrollRequestTurnId() const { return m_scrollRequestTurnId; }
    void setScrollRequestTurnId(const std::optional<QUuid> &id);
    // The working turns of a thread (active or streaming); none otherwise.
    std::optional<QList<UiTurn>> runtimeTurns(const QString &threadId) const;
    bool hasRunningTask(const QString &threadId) const { return m_run.hasRunningTask(threadId); }
    bool isThreadStreaming(const QString &threadId) const
    {
        return m_streamingThreadIds.contains(threadId);
    }

    static bool readDefaultExtendAnswer(const Defaults &defaults);
    // The pages the next question is about: those locked in the composer,
    // else those in view.
    QList<qint64> pagesForNextQuestion() const;
    void lockPdfPageRange(qint64 from, qint64 to);

    // ---- Threads
    void startNewConversation();
    void selectThread(const QString &threadId);
    void deleteThread(const QString &threadId);

    // ---- Asking
    void send(const QString &text);
    void askStarterQuestion(const QString &question);
    void stopAnswer();

Q_SIGNALS:
    void activeThreadIdChanged();
    void threadsChanged();
    void turnsChanged();
    void streamingThreadIdsChanged();
    void streamingChanged();
    void errorChanged();
    void recoveryMessageChanged();
    void progressChanged();
    void inputChanged();
    void pendingJumpTargetChanged();
    void scrollRequestTurnIdChanged();
    // A tool request of the service was answered (for tests and diagnostics).
    void toolRequestAnswered(const QString &callId);
    // A title request of a thread ended (applied or not).
    void titleRequestEnded(const QString &threadId);
    // A feedback request ended.
    void feedbackRequestEnded();

private:
    // The parts work on the model's published state and services.
    friend class DiscussAnswerRun;
    friend class DiscussAskAgain;
    friend class DiscussAnswerFeedback;
    friend class DiscussStarters;
    friend class DiscussThreadRecords;

    DiscussViewModel(Services services, Setup setup);
    void initialise();
    void teardown();
    void handleAppInactive();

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

    QDateTime now() const;
    bool storageActivated() const;
    // The thread as it is kept, if the book has it.
    const DiscussThread *storedThread(const QString &threadId) const;
    void dropIdleRuntimeTurns(const QString &threadId);
    void track(const QString &event, const QVariantMap &properties = {});
    bool consentGiven() const;
    void updateStreamingRetention();
    QStringList localizations() const;
    static DiscussClient *clientWhileAlive(const std::weak_ptr<DiscussViewModel> &weak);
    // A line of diagnostics on the standard output.
    static void printLine(const QString &line);
    // A key of the account's: its name in the current storage scope.
    template <typename T>
    DefaultsKey<T> accountKey(const DefaultsKeyFamily<T> &family, const QString &part) const
    {
        DefaultsKey<T> key = family(part);
        key.name = scopedName(key.name);
        return key;
    }
    QString scopedName(const QString &name) const;

    Services m_services;
    const bool m_isCanvasPreview;
    const QString m_bookId;
    const BookSource m_source;
    const RenderMode m_renderMode;

    QString m_activeThreadId;
    QList<DiscussThread> m_threads;
    QSet<QString> m_streamingThreadIds;
    QList<UiTurn> m_turns;
    bool m_streaming = false;
    std::optional<QString> m_error;
    std::optional<QString> m_recoveryMessage;
    bool m_retryAvailable = false;
    std::optional<DiscussProgress> m_progress;
    QString m_input;
    std::optional<QString> m_pendingJumpTarget;
    std::optional<QUuid> m_scrollRequestTurnId;
    QHash<QString, QList<UiTurn>> m_runtimeTurns;
    // Cancelled when the model goes: wakes its sleeping coroutines so they end
    // instead of waiting on a clock that may never fire again.
    CancellationToken m_lifetime;
    bool m_observing = false;

    DiscussBookContext m_book;
    DiscussAskChoices m_choices;
    DiscussThreadRecords m_records;
    DiscussAnswerRun m_run;
    DiscussAskAgain m_askAgain;
    DiscussAnswerFeedback m_feedback;
    DiscussStarters m_starters;
};

} // namespace folivo
