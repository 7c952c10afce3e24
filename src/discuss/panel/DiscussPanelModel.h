#pragma once

#include "discuss/engine/UiTurn.h"
#include "discuss/panel/MessageRowState.h"
#include "discuss/panel/MessageScrollFollower.h"
#include "platform/CancellationToken.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class Clock;
class ComposerModel;
class DiscussViewModel;
class NotificationCenter;
class QuoteHolder;

// The discussion panel, headless: the rows of the message list with the
// render key that makes them lay out their text again, the list's scroll
// requests, the per-turn actions (copy, like, dislike with its feedback
// form, regenerate, edit and ask again, citation jumps), the header's title
// and commands, the quote chip and the toast. The conversation itself lives
// in the discussion view model; this keeps only the panel's view state.
// Main thread only; its delays run on the injected clock.
class DiscussPanelModel : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        Clock &clock;
        NotificationCenter *notifications = nullptr;
        QuoteHolder *quotes = nullptr;
        // The identifier of the skin in use ("newleaf", "nord", ...).
        std::function<QString()> skinId;
        // Whether the interface is Chinese.
        std::function<bool()> isChineseUI;
        std::function<bool()> isSignedIn;
        // Puts text on the clipboard; none: the application's clipboard.
        std::function<void(const QString &)> copyText;
    };

    static inline const QString focusComposerNotification
        = QStringLiteral("FolivoFocusDiscussComposer");
    static constexpr std::chrono::milliseconds toastDuration { 1800 };
    // The scrolls that catch the late layout of a finished answer.
    static constexpr std::chrono::milliseconds firstSettleScroll { 50 };
    static constexpr std::chrono::milliseconds secondSettleScroll { 400 };

    DiscussPanelModel(std::shared_ptr<DiscussViewModel> model, ComposerModel &composer,
                      Services services, QObject *parent = nullptr);
    ~DiscussPanelModel() override;

    DiscussViewModel &model() const { return *m_model; }
    const std::shared_ptr<DiscussViewModel> &sharedModel() const { return m_model; }
    ComposerModel &composer() const { return m_composer; }
    QuoteHolder *quotes() const { return m_services.quotes; }

    // ---- Rows
    const QList<MessageRowState> &rows() const { return m_rows; }
    int rowOf(const QUuid &turnId) const;
    // "<anchor generation>|<skin>|<zh or en>".
    QString renderEpoch() const;
    bool canDiscuss() const;
    // Builds the rows afresh from the view model (rowsReset() or
    // rowChanged() for what differs).
    void refreshRows();

    // The error shown under the rows: the run's error, unless the failed
    // answer it belongs to shows it in its own row.
    std::optional<QString> listError() const;

    // ---- Per-turn actions
    void copyTurn(const QUuid &turnId);
    void likeTurn(const QUuid &turnId);
    void dislikeTurn(const QUuid &turnId);
    void regenerateTurn(const QUuid &turnId);
    void editAndResend(const QUuid &turnId, const QString &text);
    bool isValidAnchor(const QString &address) const;
    void jump(const QString &address);

    // ---- Feedback form of a disliked answer
    const std::optional<UiTurn> &feedbackTurn() const { return m_feedbackTurn; }
    void submitFeedback(const QStringList &reasons, const QString &comment);
    void cancelFeedback();

    // ---- Scrolling
    MessageScrollFollower &follower() { return m_follower; }
    // The list's content got a new height (after its geometry was reported).
    void contentHeightChanged(double height);
    // The list appeared.
    void listShown();

    // ---- Header
    // The active thread's caption; empty when it is not among the threads.
    QString activeThreadTitle() const;
    QString headerTitle() const;
    bool hasShareableAnswer() const;
    bool canStartNewConversation() const;
    void startNewConversation();
    // The More menu's Share: the share view when signed in, else sign-in.
    void share();

    // ---- Empty state
    void emptyStateShown();
    void askStarter(const QString &question);

    // ---- Quote chip
    // "[p.12] " and the passage, or the passage; none without a quote.
    std::optional<QString> quoteChipText() const;
    void dismissQuote();

    // ---- Toast
    const std::optional<QString> &toastMessage() const { return m_toastMessage; }
    void showToast(const QString &message);

    // ---- Taps
    bool lastTapWasInPanel() const { return m_lastTapInPanel; }
    void setLastTapWasInPanel(bool inPanel) { m_lastTapInPanel = inPanel; }

    static bool isShareableTurn(const UiTurn &turn);
    // An answer as text to paste elsewhere: its citations by their labels
    // ("Page 3", a chapter's name), without the in-app addresses behind them.
    static QString readableText(const QString &answer,
                                const std::function<bool(const QString &)> &validator);

Q_SIGNALS:
    // The list of rows changed its turns: rebuild every row.
    void rowsReset();
    // One row's inputs changed: only that row lays out again.
    void rowChanged(int index);
    void scrollRequested(const folivo::MessageScrollRequest &request);
    void feedbackTurnChanged();
    void toastChanged();
    void headerChanged();
    void quoteChanged();
    void shareRequested();
    void signInRequested();
    void recoveryOrErrorChanged();

private:
    void requestLatest();
    void streamingChanged();
    void scrollRequestChanged();
    void runLater(std::chrono::milliseconds wait, std::function<void()> job);
    static QCoro::Task<void> delayed(QPointer<DiscussPanelModel> self, Clock *clock,
                                     std::chrono::milliseconds wait, CancellationToken token,
                                     std::function<void()> job);
    std::optional<UiTurn> turnOf(const QUuid &turnId) const;

    std::shared_ptr<DiscussViewModel> m_model;
    ComposerModel &m_composer;
    Services m_services;
    QList<MessageRowState> m_rows;
    MessageScrollFollower m_follower;
    std::optional<UiTurn> m_feedbackTurn;
    std::optional<QString> m_toastMessage;
    int m_toastToken = 0;
    bool m_wasStreaming = false;
    bool m_lastTapInPanel = false;
    CancellationToken m_lifetime;
};

} // namespace folivo
