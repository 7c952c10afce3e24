/*
 * Turns signals of the shared view model, the composer and the quote holder into the panel's own
 * signals, and passes user actions back to them. refreshRows() is the centre: it builds a full set
 * of rows from the live turns, compares it with the last set and announces only the difference. An
 * action looks its turn up by id at the moment of the click, so one that has gone is ignored.
 * Delayed work goes through runLater(), which ties it to both the cancellation token and the
 * object's life.
 */
#include "discuss/panel/DiscussPanelModel.h"

#include "discuss/composer/ComposerModel.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>

namespace folivo {

DiscussPanelModel::DiscussPanelModel(std::shared_ptr<DiscussViewModel> model,
                                     ComposerModel &composer, Services services, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_composer(composer)
    , m_services(std::move(services))
{
    DiscussViewModel *vm = m_model.get();
    // The rows are rebuilt before the scroll is requested, so whoever handles the request finds
    // the new turns already in rows().
    connect(vm, &DiscussViewModel::turnsChanged, this, [this] {
        refreshRows();
        Q_EMIT headerChanged();
        requestLatest();
    });
    connect(vm, &DiscussViewModel::progressChanged, this, &DiscussPanelModel::refreshRows);
    connect(vm, &DiscussViewModel::streamingChanged, this, &DiscussPanelModel::streamingChanged);
    connect(vm, &DiscussViewModel::errorChanged, this, [this] {
        Q_EMIT recoveryOrErrorChanged();
        requestLatest();
    });
    connect(vm, &DiscussViewModel::recoveryMessageChanged, this,
            &DiscussPanelModel::recoveryOrErrorChanged);
    connect(vm, &DiscussViewModel::threadsChanged, this, &DiscussPanelModel::headerChanged);
    connect(vm, &DiscussViewModel::activeThreadIdChanged, this, &DiscussPanelModel::headerChanged);
    connect(vm, &DiscussViewModel::scrollRequestTurnIdChanged, this,
            &DiscussPanelModel::scrollRequestChanged);
    // Each row carries canDiscuss, which comes from the composer, so a change there can alter
    // every row.
    connect(&m_composer, &ComposerModel::stateChanged, this, &DiscussPanelModel::refreshRows);
    if (m_services.quotes) {
        connect(m_services.quotes, &QuoteHolder::quoteChanged, this,
                &DiscussPanelModel::quoteChanged);
        // The page is part of the chip's text, so a new page counts as a new quote even when the
        // passage stays the same.
        connect(m_services.quotes, &QuoteHolder::quotePageChanged, this,
                &DiscussPanelModel::quoteChanged);
    }
    // Takes the state as it stands, so a panel built in the middle of an answer still notices its
    // end. No one can be connected to the new object yet, so a view reads the first rows from
    // rows() instead of waiting for rowsReset().
    m_wasStreaming = vm->streaming();
    refreshRows();
}

DiscussPanelModel::~DiscussPanelModel() { m_lifetime.cancel(); }

// ---- Rows

int DiscussPanelModel::rowOf(const QUuid &turnId) const
{
    // Searches the rows last built, whereas turnOf() searches the view model's live turns; -1
    // means the turn has no row.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).turn.id == turnId)
            return i;
    }
    return -1;
}

QString DiscussPanelModel::renderEpoch() const
{
    // Without the callbacks and at generation 4 this gives "4|newleaf|en". A change of skin or
    // language reaches the rows at the next refreshRows().
    const QString skin = m_services.skinId ? m_services.skinId() : QStringLiteral("newleaf");
    const bool zh = m_services.isChineseUI && m_services.isChineseUI();
    return QString::number(DiscussBookContext::contentGeneration()) + QLatin1Char('|') + skin
        + QLatin1Char('|') + (zh ? QStringLiteral("zh") : QStringLiteral("en"));
}

bool DiscussPanelModel::canDiscuss() const { return m_composer.canDiscuss(); }

void DiscussPanelModel::refreshRows()
{
    const QList<UiTurn> &turns = m_model->turns();
    const QString epoch = renderEpoch();
    const bool ready = canDiscuss();
    QList<MessageRowState> rows;
    rows.reserve(turns.size());
    for (const UiTurn &turn : turns) {
        MessageRowState row;
        row.turn = turn;
        row.streaming = m_model->streaming();
        // last() is reached only inside the loop, so the list cannot be empty here. Progress goes
        // to the last row alone, which keeps a progress tick from changing the rows above it.
        row.isLast = turn.id == turns.last().id;
        if (row.isLast)
            row.progress = m_model->progress();
        row.canDiscuss = ready;
        row.renderEpoch = epoch;
        rows.append(std::move(row));
    }
    // Same turns means equal ids in the same order; an added, removed or moved turn leads to a
    // reset. If both lists are empty, nothing is emitted.
    bool sameTurns = rows.size() == m_rows.size();
    for (int i = 0; sameTurns && i < rows.size(); ++i)
        sameTurns = rows.at(i).turn.id == m_rows.at(i).turn.id;
    // The new rows are in place before any signal goes out, so a slot that calls rows() sees the
    // new state.
    const QList<MessageRowState> previous = std::exchange(m_rows, std::move(rows));
    if (!sameTurns) {
        Q_EMIT rowsReset();
        return;
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!(m_rows.at(i) == previous.at(i)))
            Q_EMIT rowChanged(i);
    }
}

std::optional<UiTurn> DiscussPanelModel::turnOf(const QUuid &turnId) const
{
    // Returns a copy, which stays usable after an action makes the view model change its turns.
    for (const UiTurn &turn : m_model->turns()) {
        if (turn.id == turnId)
            return turn;
    }
    return std::nullopt;
}

// ---- Per-turn actions

QString DiscussPanelModel::readableText(const QString &answer,
                                        const std::function<bool(const QString &)> &validator)
{
    // The citations as the answer shows them: bare ids linked, page links
    // labelled in the interface language, links to nothing removed.
    QString text = MarkdownText::rewriteCitations(answer, validator);
    static const QRegularExpression inAppLink(
        QStringLiteral(R"(\[([^\]\n]*)\]\(folivo://[^)\s]*\))"));
    text.replace(inAppLink, QStringLiteral("\\1"));
    static const QRegularExpression bareAddress(QStringLiteral(R"(\s?\(?folivo://[^\s)]*\)?)"));
    text.remove(bareAddress);
    return text;
}

std::optional<QString> DiscussPanelModel::listError() const
{
    const QList<UiTurn> &turns = m_model->turns();
    // Only the last turn counts: a failed answer further up does not hide the error.
    if (!turns.isEmpty() && turns.last().role == QLatin1String("assistant") && turns.last().failure)
        return std::nullopt;
    return m_model->error();
}

void DiscussPanelModel::copyTurn(const QUuid &turnId)
{
    const std::optional<UiTurn> turn = turnOf(turnId);
    if (!turn)
        return;
    // Only an assistant's answer is rewritten; any other turn is copied exactly as it was written.
    const QString text = turn->role == QLatin1String("assistant")
        ? readableText(turn->content,
                       [this](const QString &address) { return isValidAnchor(address); })
        : turn->content;
    if (m_services.copyText)
        m_services.copyText(text);
    else if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    showToast(tr("Copied"));
}

void DiscussPanelModel::likeTurn(const QUuid &turnId)
{
    const std::optional<UiTurn> turn = turnOf(turnId);
    if (!turn)
        return;
    // Works as a toggle: "up" is cleared, while "down" or no rating becomes "up".
    if (turn->rating == QLatin1String("up"))
        m_model->feedback().clearRating(turnId);
    else
        m_model->feedback().rateTurn(turnId, QStringLiteral("up"));
}

void DiscussPanelModel::dislikeTurn(const QUuid &turnId)
{
    const std::optional<UiTurn> turn = turnOf(turnId);
    if (!turn)
        return;
    // A second dislike withdraws the rating and returns before the form is opened.
    if (turn->rating == QLatin1String("down")) {
        m_model->feedback().clearRating(turnId);
        return;
    }
    // The rating shows at once; the form may add reasons to it.
    m_model->feedback().rateTurn(turnId, QStringLiteral("down"));
    // Looked up again because the copy above was taken before the rating was set.
    m_feedbackTurn = turnOf(turnId);
    Q_EMIT feedbackTurnChanged();
}

void DiscussPanelModel::regenerateTurn(const QUuid &turnId)
{
    m_model->askAgain().regenerateAnswer(turnId);
}

void DiscussPanelModel::editAndResend(const QUuid &turnId, const QString &text)
{
    m_model->askAgain().editAndResend(turnId, text);
}

bool DiscussPanelModel::isValidAnchor(const QString &address) const
{
    return m_model->book().isValidCitationLink(address);
}

void DiscussPanelModel::jump(const QString &address) { m_model->setPendingJumpTarget(address); }

void DiscussPanelModel::submitFeedback(const QStringList &reasons, const QString &comment)
{
    if (!m_feedbackTurn)
        return;
    const QUuid id = m_feedbackTurn->id;
    // Cleared before the rating call, so a second submit finds no turn and returns. The id was
    // copied out first because the reset destroys the turn.
    m_feedbackTurn.reset();
    m_model->feedback().rateTurn(id, QStringLiteral("down"), reasons, comment);
    Q_EMIT feedbackTurnChanged();
}

void DiscussPanelModel::cancelFeedback()
{
    if (!m_feedbackTurn)
        return;
    // Closes only the form; the "down" rating given by dislikeTurn() stays.
    m_feedbackTurn.reset();
    Q_EMIT feedbackTurnChanged();
}

// ---- Scrolling

void DiscussPanelModel::requestLatest()
{
    if (const auto request
        = MessageScrollFollower::latest(listError().has_value(), !m_model->turns().isEmpty()))
        Q_EMIT scrollRequested(*request);
}

void DiscussPanelModel::listShown()
{
    if (!m_model->isCanvasPreview())
        requestLatest();
}

void DiscussPanelModel::contentHeightChanged(double height)
{
    if (const auto request = m_follower.contentHeightChanged(height))
        Q_EMIT scrollRequested(*request);
}

void DiscussPanelModel::streamingChanged()
{
    const bool streaming = m_model->streaming();
    // True only on the change from streaming to not streaming; a repeated signal with the same
    // value schedules no scrolls.
    const bool ended = m_wasStreaming && !streaming;
    m_wasStreaming = streaming;
    refreshRows();
    if (!ended)
        return;
    // The finished answer lays out its references and actions late; two
    // more scrolls catch them, acting on whatever is shown by then.
    runLater(firstSettleScroll, [this] { requestLatest(); });
    // Both waits start now, so the scrolls come 50 ms and 400 ms after the end, not one after the
    // other.
    runLater(secondSettleScroll, [this] { requestLatest(); });
}

void DiscussPanelModel::scrollRequestChanged()
{
    const std::optional<QUuid> id = m_model->scrollRequestTurnId();
    if (!id)
        return;
    // A turn without a row gets no scroll, but its request is still used up below.
    if (rowOf(*id) >= 0)
        Q_EMIT scrollRequested({ MessageScrollRequest::Target::Turn, *id, true });
    // Clearing the id lets the same turn be requested again later. Should this signal a change,
    // the nested call stops at the empty id above.
    m_model->setScrollRequestTurnId(std::nullopt);
}

void DiscussPanelModel::runLater(std::chrono::milliseconds wait, std::function<void()> job)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The clock must outlive the wait.
    delayed(this, &m_services.clock, wait, m_lifetime, std::move(job));
}

QCoro::Task<void> DiscussPanelModel::delayed(QPointer<DiscussPanelModel> self, Clock *clock,
                                             std::chrono::milliseconds wait,
                                             CancellationToken token, std::function<void()> job)
{
    // Static, with its arguments held by value, so the coroutine touches no member after the wait.
    // The job may capture a bare this, because it runs only after a full wait and while the panel
    // still exists.
    const bool whole = co_await clock->sleepFor(wait, token);
    if (whole && self)
        job();
}

// ---- Header

QString DiscussPanelModel::activeThreadTitle() const
{
    for (const DiscussThread &thread : m_model->threads()) {
        if (thread.id == m_model->activeThreadId())
            return thread.sourceCaption();
    }
    return {};
}

QString DiscussPanelModel::headerTitle() const
{
    const QString title = activeThreadTitle();
    // The fallback covers both an active thread missing from the list and one whose caption is
    // empty.
    return title.isEmpty() ? tr("Discussion") : title;
}

bool DiscussPanelModel::isShareableTurn(const UiTurn &turn)
{
    return turn.role == QLatin1String("assistant") && !turn.isThinking
        && !turn.content.trimmed().isEmpty();
}

bool DiscussPanelModel::hasShareableAnswer() const
{
    return std::any_of(m_model->turns().cbegin(), m_model->turns().cend(), isShareableTurn);
}

bool DiscussPanelModel::canStartNewConversation() const { return !m_model->turns().isEmpty(); }

void DiscussPanelModel::startNewConversation()
{
    m_model->startNewConversation();
    // Once the empty conversation is on screen, the composer takes the keys.
    QPointer<NotificationCenter> centre = m_services.notifications;
    // Runs on a later pass of the event loop. The context object drops the call if the panel is
    // destroyed first, and the QPointer covers the notification centre separately.
    QTimer::singleShot(0, this, [centre] {
        if (centre)
            centre->post(focusComposerNotification);
    });
}

void DiscussPanelModel::share()
{
    if (!hasShareableAnswer())
        return;
    // Without an isSignedIn callback the user counts as signed out.
    if (m_services.isSignedIn && m_services.isSignedIn())
        Q_EMIT shareRequested();
    else
        Q_EMIT signInRequested();
}

// ---- Empty state

void DiscussPanelModel::emptyStateShown() { m_model->starters().loadStarterQuestionsIfNeeded(); }

void DiscussPanelModel::askStarter(const QString &question)
{
    m_model->askStarterQuestion(question);
}

// ---- Quote chip

std::optional<QString> DiscussPanelModel::quoteChipText() const
{
    if (!m_services.quotes || !m_services.quotes->quote())
        return std::nullopt;
    const QString text = m_services.quotes->quote()->text;
    // Page 12 gives "[p.12] " before the passage. The passage is appended after arg(), so a "%1"
    // inside it is left alone.
    if (const std::optional<qint64> page = m_services.quotes->quotePage())
        return QStringLiteral("[p.%1] ").arg(*page) + text;
    return text;
}

void DiscussPanelModel::dismissQuote()
{
    if (m_services.quotes)
        m_services.quotes->clear();
}

// ---- Toast

void DiscussPanelModel::showToast(const QString &message)
{
    // The token ties each timer to its own toast. If toast 1 appears at 0 ms and toast 2 at 1000
    // ms, the timer at 1800 ms finds 1 against 2 and does nothing, and toast 2 stays until 2800
    // ms.
    const int token = ++m_toastToken;
    m_toastMessage = message;
    Q_EMIT toastChanged();
    runLater(toastDuration, [this, token] {
        if (token != m_toastToken)
            return;
        m_toastMessage.reset();
        Q_EMIT toastChanged();
    });
}

} // namespace folivo
