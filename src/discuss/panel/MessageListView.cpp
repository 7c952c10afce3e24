/*
 * Turns the panel model's rows into a scrolling column and keeps the scroll position steady while
 * heights change. A reset hands the turn ids to the row stack, which calls back for a height
 * estimate or for a real cell; realiseNearView asks for the cells near the view. Height changes
 * come back as a resize of the content widget, where eventFilter tells the model and restores the
 * place. That place is a pin to the bottom, a pinned turn or an anchor row, and setOwnScroll marks
 * the list's own moves so that the user's can be told apart.
 */
#include "discuss/panel/MessageListView.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "discuss/composer/AnswerReferences.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/MessageRow.h"
#include "discuss/panel/MessageRowStack.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace folivo {

namespace {

// A starter question: its text on a neutral rounded fill, the whole
// rectangle clickable.
class StarterChip : public HoverButton
{
public:
    // The text set here is also what DiscussEmptyState::sync reads back to see whether the chips
    // still match the model's questions.
    StarterChip(DesignContext design, const QString &question, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
    {
        setText(question);
        setAccessibleName(question);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The question wraps, so the layout has to ask heightForWidth for the height that goes
        // with the width it gives.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // The 24 and the 20 are the insets of paintEvent, 12 on each side and 10 above and below. At a
    // width of 240 the text wraps within 216, and text 34 high makes a chip 54 high. A change to
    // one of the two methods needs the same change in the other, or the text is cut.
    int heightForWidth(int w) const override
    {
        // Must be the font that paintEvent draws with, or the lines break at other words than were
        // measured.
        const QFontMetrics fm(ThemePaint::font(14));
        // The measuring rectangle is 10000 high so that its height does not limit the text, and at
        // least 1 wide, however narrow the chip.
        return fm.boundingRect(QRect(0, 0, std::max(1, w - 24), 10000), Qt::TextWordWrap, text())
                   .height()
            + 20;
    }
    QSize sizeHint() const override { return { 240, heightForWidth(240) }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(
            path, ThemePaint::resolve(ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0"), this, m_design));
        if (hasFocus() || isHovering()) {
            QColor accent = ThemePaint::accent(this, m_design);
            // Keyboard focus wins over hover: a focused chip has the strong outline whether or not
            // the pointer is on it.
            accent.setAlphaF(hasFocus() ? 0.8 : 0.35);
            p.setPen(QPen(accent, 1));
            p.drawPath(path);
        }
        p.setFont(ThemePaint::font(14));
        p.setPen(ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
        p.drawText(rect().adjusted(12, 10, -12, -10), Qt::TextWordWrap | Qt::AlignLeft, text());
    }

private:
    DesignContext m_design;
};

} // namespace

// ---- DiscussEmptyState

DiscussEmptyState::DiscussEmptyState(DesignContext design, DiscussPanelModel &model,
                                     QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
    , m_title(new QLabel(tr("Ask about this file"), this))
    , m_explanation(new QLabel(tr("AI will answer based on your current page"), this))
    , m_column(new QWidget(this))
    , m_starterLayout(new QVBoxLayout(m_column))
{
    setObjectName(QStringLiteral("discuss-empty"));
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(12);
    stack->addSpacing(40);
    auto *icon = new FolivoIcon(design, QStringLiteral("sparkles"), 32, this);
    icon->setColor(DiscussColors::inkSecondary());
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    QFont headline = ThemePaint::font(15, QFont::DemiBold);
    m_title->setFont(headline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_explanation->setFont(ThemePaint::font(12));
    m_explanation->setAlignment(Qt::AlignCenter);
    m_explanation->setWordWrap(true);
    stack->addWidget(m_title);
    stack->addWidget(m_explanation);
    m_starterLayout->setContentsMargins(0, 12, 0, 0);
    m_starterLayout->setSpacing(8);
    stack->addWidget(m_column);
    stack->addStretch(1);
    // The starter questions can change while the empty state exists, so it listens for them; the
    // same sync also takes up new colours after a change of appearance.
    connect(&m_model.model().starters(), &DiscussStarters::starterQuestionsChanged, this,
            &DiscussEmptyState::sync);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &DiscussEmptyState::sync);
    sync();
}

// Runs on new questions and on a new appearance alike. Margins and label colours are set each
// time, while the chips are made again only when the questions differ from those shown.
void DiscussEmptyState::sync()
{
    const QStringList questions = m_model.model().starters().starterQuestions();
    // Without starter questions the two lines of text stand alone and get the wider side margins,
    // 32 in place of 20.
    layout()->setContentsMargins(questions.isEmpty() ? 32 : 20, 0, questions.isEmpty() ? 32 : 20,
                                 0);
    ThemePaint::tint(m_title, ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    ThemePaint::tint(m_explanation,
                     ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design));
    QStringList shown;
    // The chips' own texts are the record of what is shown; order counts too, so the same
    // questions in another order rebuild them. Stopping here keeps hover and keyboard focus on the
    // chips when only the colours changed.
    for (QAbstractButton *b : m_starters)
        shown.append(b->text());
    if (shown == questions)
        return;
    // Deleting a chip also takes it out of the layout and drops its connections; the list is
    // cleared at once so that no dead pointer stays in it.
    qDeleteAll(m_starters);
    m_starters.clear();
    for (const QString &question : questions) {
        auto *chip = new StarterChip(m_design, question, m_column);
        // The question is captured by copy, because the loop's reference is gone by the time the
        // chip is clicked.
        connect(chip, &QAbstractButton::clicked, this,
                [this, question] { m_model.askStarter(question); });
        m_starterLayout->addWidget(chip);
        m_starters.append(chip);
    }
    m_column->setVisible(!questions.isEmpty());
}

void DiscussEmptyState::showEvent(QShowEvent *event)
{
    // The model is told each time the empty state is shown, not just once when it is made.
    QWidget::showEvent(event);
    m_model.emptyStateShown();
}

// ---- MessageListView

MessageListView::MessageListView(DesignContext design, DiscussPanelModel &model, Defaults *defaults,
                                 QWidget *parent)
    : QScrollArea(parent)
    , m_design(design)
    , m_model(model)
    , m_defaults(defaults)
    , m_content(new QWidget)
    , m_column(new QWidget(m_content))
    , m_stack(new MessageRowStack(
          [this](int index) { return buildCell(index); },
          [this](int index, int width) { return estimateHeight(index, width); }, m_column))
    , m_empty(new DiscussEmptyState(design, model, m_column))
    , m_recovery(new QLabel(m_column))
    , m_error(new QLabel(m_column))
    , m_sentinel(new QWidget(m_column))
    , m_scroll(new QVariantAnimation(this))
    , m_frameTimer(new QTimer(this))
{
    // A click lets the keys scroll the conversation; Tab goes from control
    // to control and never stops on the list itself, which shows no focus.
    setFocusPolicy(Qt::ClickFocus);
    setObjectName(QStringLiteral("discuss-list"));
    setAccessibleName(tr("Conversation"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);

    auto *outer = new QHBoxLayout(m_content);
    // The left and right insets add up to the 40 that fitColumn and setFullScreen subtract; the
    // three places have to change together.
    outer->setContentsMargins(20, 20, 20, 0);
    outer->addWidget(m_column, 1);
    auto *stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    stack->addWidget(m_stack);
    stack->addWidget(m_empty);
    m_recovery->setObjectName(QStringLiteral("recovery_message"));
    // Plain text, so that a message containing markup characters is shown as written.
    m_recovery->setTextFormat(Qt::PlainText);
    m_recovery->setWordWrap(true);
    m_recovery->setFont(ThemePaint::font(14));
    m_recovery->setContentsMargins(16, 0, 16, 0);
    stack->addWidget(m_recovery, 0, Qt::AlignLeft);
    m_error->setObjectName(QStringLiteral("error_message"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(ThemePaint::font(14));
    m_error->setContentsMargins(16, 8, 16, 8);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The whole width, so a long error wraps instead of being cut.
    stack->addWidget(m_error);
    m_sentinel->setObjectName(QStringLiteral("discuss_bottom"));
    // One pixel is enough: only the position of its lower edge is used, by scrollTo and
    // eventFilter, as the end of the content. It has to stay below the rows and the notices.
    m_sentinel->setFixedHeight(1);
    stack->addWidget(m_sentinel);
    // The stretch takes the spare height when the content is shorter than the viewport, so the
    // rows stay at the top and the sentinel stays right below them.
    stack->addStretch(1);
    setWidget(m_content);
    // Scroll bars over the text that hide themselves, like the other lists.
    new OverlayScrollerEnforcer(m_content);
    // The content's resizes drive the follower and the anchor, and the error box's paint events
    // let the list draw the fill behind its text; eventFilter handles both.
    m_content->installEventFilter(this);
    m_error->installEventFilter(this);

    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &MessageListView::showPendingRows);

    m_scroll->setDuration(180);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    // The steps of the animation count as the list's own moves, so they do not release the pins.
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setOwnScroll(v.toInt()); });
    // Runs inside setValue, while m_ownScroll still tells who moved the bar. A move that did not
    // come through setOwnScroll, such as the wheel or a drag, releases both pins, and from then on
    // the anchor row holds the place.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_ownScroll) {
            m_pinnedToBottom = false;
            m_pinnedTurn = QUuid();
        }
        // While restoreAnchor moves the bar the anchor stays as it is: a target clamped to the
        // range would otherwise be recorded as the new place, and the real one would be lost.
        if (!m_restoring)
            recordAnchor();
        realiseNearView();
    });
    // A new layout can bring rows that are not yet built into view without any move of the scroll
    // bar, so the check runs after each one.
    connect(m_stack, &MessageRowStack::laidOut, this, &MessageListView::realiseNearView);
    // The stack removes the cells, so the map has to drop its pointer when told; otherwise row and
    // rowFor would return a deleted widget.
    connect(m_stack, &MessageRowStack::cellRemoved, this,
            [this](const QUuid &id) { m_rowsById.remove(id); });
    // While pinned to the bottom, a grown range is followed at once. A running animation gets the
    // new end in place of a jump, so it still arrives at the bottom: if the maximum grows from 900
    // to 960 on the way, it ends at 960.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (!m_pinnedToBottom)
            return;
        if (m_scroll->state() == QAbstractAnimation::Running)
            m_scroll->setEndValue(max);
        else
            setOwnScroll(max);
    });

    // Slots run in the order they are connected, so on a reset the rows are in place before the
    // notices below them are brought up to date.
    connect(&m_model, &DiscussPanelModel::rowsReset, this, &MessageListView::rebuildRows);
    connect(&m_model, &DiscussPanelModel::rowsReset, this, &MessageListView::syncNotices);
    connect(&m_model, &DiscussPanelModel::rowChanged, this, &MessageListView::updateRow);
    connect(&m_model, &DiscussPanelModel::scrollRequested, this, &MessageListView::scrollTo);
    connect(&m_model, &DiscussPanelModel::recoveryOrErrorChanged, this,
            &MessageListView::syncNotices);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &MessageListView::syncNotices);
    if (m_defaults) {
        connect(m_defaults, &Defaults::changed, this, [this](const QString &key) {
            if (key != ReaderKeys::discussFontSize.name)
                return;
            // Built rows take the new size now. The others exist only as estimates made with the
            // old size, so those are dropped.
            for (MessageRow *row : std::as_const(m_rowsById))
                row->setFontSize(fontSize());
            m_stack->invalidateEstimates();
        });
    }
    // The model may already hold a conversation before the first signal arrives, so the list
    // starts from its present state.
    rebuildRows();
    syncNotices();
}

// A stored 0 counts as not set and gives 15, as does a list without defaults.
double MessageListView::fontSize() const
{
    const double stored = m_defaults ? m_defaults->get(ReaderKeys::discussFontSize) : 15;
    return stored == 0 ? 15 : stored;
}

void MessageListView::setFullScreen(bool fullScreen)
{
    m_fullScreen = fullScreen;
    // In full screen the rows are at most 680 points wide with their insets,
    // centred.
    m_column->setMaximumWidth(fullScreen ? fullScreenWidth - 40 : QWIDGETSIZE_MAX);
    static_cast<QHBoxLayout *>(m_content->layout())
        ->setAlignment(m_column, fullScreen ? Qt::AlignHCenter : Qt::Alignment());
    fitColumn();
}

void MessageListView::fitColumn()
{
    // A centred item gets only its preferred width from the layout: in full
    // screen the rows take the whole width they are allowed, within the
    // viewport and its insets.
    const int room = viewport()->width() - 40;
    // In a viewport 1000 wide the room is 960 and the column gets 640; in one 500 wide it gets
    // 460. The lower bound of 0 covers a viewport narrower than the insets. Outside full screen
    // the minimum goes back to 0, so the column can shrink with the panel.
    m_column->setMinimumWidth(m_fullScreen ? std::clamp(room, 0, fullScreenWidth - 40) : 0);
}

// The opener is kept as well as passed on, because rows built later take it from m_opener in
// buildCell.
void MessageListView::setOpener(RichMessageText::Opener opener)
{
    m_opener = std::move(opener);
    for (MessageRow *row : std::as_const(m_rowsById))
        row->setOpener(m_opener);
}

MessageRow *MessageListView::row(int index) const
{
    return m_stack->isBuilt(index) ? m_rowsById.value(m_stack->idAt(index)) : nullptr;
}

int MessageListView::rowCount() const { return m_stack->count(); }

int MessageListView::builtRowCount() const { return m_stack->builtCount(); }

// The handlers hold the turn's id and not its index: rows added or removed before this one shift
// the index, while the id still names the same turn.
void MessageListView::wire(MessageRow *row, const QUuid &id)
{
    connect(row, &MessageRow::copyRequested, this, [this, id] { m_model.copyTurn(id); });
    connect(row, &MessageRow::likeRequested, this, [this, id] { m_model.likeTurn(id); });
    connect(row, &MessageRow::dislikeRequested, this, [this, id] { m_model.dislikeTurn(id); });
    connect(row, &MessageRow::regenerateRequested, this,
            [this, id] { m_model.regenerateTurn(id); });
    connect(row, &MessageRow::editSaved, this,
            [this, id](const QString &text) { m_model.editAndResend(id, text); });
    connect(row, &MessageRow::jumpRequested, this,
            [this](const QString &address) { m_model.jump(address); });
}

// Gives the stack the new ids, refreshes the rows that are already built and swaps the stack with
// the empty state. It builds nothing itself: that waits until m_placePending is cleared, by
// scrollTo or by the timer below.
void MessageListView::rebuildRows()
{
    // Rows of turns that stay keep their widgets and their laid-out text;
    // the others are built when they come near the part in view.
    const QList<MessageRowState> &states = m_model.rows();
    QList<QUuid> ids;
    ids.reserve(states.size());
    for (const MessageRowState &state : states)
        ids.append(state.turn.id);
    // The model asks for its scroll right after: the rows to build are
    // those at the place it scrolls to (or, if it asks for none, where the
    // list is once this turn of the event loop is over).
    m_placePending = true;
    m_stack->setIds(ids);
    // updateRow skips indexes that are not built, so a long conversation costs little here.
    for (int i = 0; i < ids.size(); ++i)
        updateRow(i);
    m_stack->setVisible(!states.isEmpty());
    m_empty->setVisible(states.isEmpty());
    QTimer::singleShot(0, this, [this] {
        m_placePending = false;
        realiseNearView();
    });
}

// Called by the stack when it wants the real widget for an index. The cell holds the source
// caption above the row, and showState finds the caption through the row's parent, so both must
// stay direct members of one cell.
QWidget *MessageListView::buildCell(int index)
{
    const QUuid id = m_stack->idAt(index);
    auto *cell = new QWidget(m_stack);
    auto *cellLayout = new QVBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    cellLayout->setSpacing(12);
    auto *caption = new QLabel(cell);
    caption->setObjectName(QStringLiteral("turn-source"));
    caption->setTextFormat(Qt::PlainText); // names a book, a page or a chapter
    caption->setFont(ThemePaint::font(12));
    cellLayout->addWidget(caption);
    auto *row = new MessageRow(m_design, cell);
    // Validator, opener and font size come before the first state. A row without a state only
    // stores its size, so the first rendering, started by showState, already has all three.
    row->setValidator([this](const QString &a) { return m_model.isValidAnchor(a); });
    if (m_opener)
        row->setOpener(m_opener);
    row->setFontSize(fontSize());
    wire(row, id);
    cellLayout->addWidget(row);
    m_rowsById.insert(id, row);
    if (index < m_model.rows().size())
        showState(row, m_model.rows().at(index));
    return cell;
}

// The height of a row that has no widget yet. It adds up the margins and spacings that buildCell
// and MessageRow use, so a change to those belongs here too. The result need not be exact, since
// the real height replaces it once the row is built, but a poor estimate makes the scroll range
// change more.
int MessageListView::estimateHeight(int index, int width) const
{
    if (index < 0 || index >= m_model.rows().size())
        return 0;
    // From the text's length and the type's metrics: rough, but made once
    // per width, so a row far away keeps its height until it is built.
    const MessageRowState &state = m_model.rows().at(index);
    const double size = fontSize();
    auto linesOf = [](const QString &text, const QFontMetrics &fm, int textWidth) {
        // Text 300 wide with characters 7 wide on average holds 42 to a line, and a paragraph of
        // 100 characters rounds up to 3 lines. Blank paragraphs add nothing, and even an empty
        // text counts as one line.
        const int perLine = std::max(1, textWidth / std::max(1, fm.averageCharWidth()));
        int lines = 0;
        for (const QStringView paragraph : QStringView(text).split(u'\n')) {
            if (!paragraph.trimmed().isEmpty())
                lines += int((paragraph.size() + perLine - 1) / perLine);
        }
        return std::max(1, lines);
    };
    int height = 0;
    if (state.sourceCaption())
        height += QFontMetrics(ThemePaint::font(12)).height() + 12;
    if (state.isUser()) {
        const QFontMetrics fm(ThemePaint::font(MessageRowState::questionFontSize(size)));
        // The question's bubble row has 40 free on its left, and the bubble has 14 on each side
        // and 10 above and below its text. The 36 added at the end is the fixed height of the
        // hover actions, which take their space even while hidden.
        height += linesOf(state.turn.content, fm, width - 40 - 28) * fm.lineSpacing() + 20;
        if (state.turn.quote)
            height += 3 * fm.lineSpacing() + 6;
        if (state.chipPages())
            height += QFontMetrics(ThemePaint::font(11)).height() + 6;
        return height + 36;
    }
    // The header, then the text.
    height += QFontMetrics(ThemePaint::font(13, QFont::Bold)).height() + 12;
    if (state.turn.isThinking)
        return height + 24;
    const double textSize = MarkdownText::clampedFontSize(size);
    const QFontMetrics fm(ThemePaint::font(textSize));
    // Measured without the references, as the row shows only the body in its text view.
    const QString body = AnswerReferences::parse(state.turn.content).body;
    const int paragraphs = int(body.count(QLatin1String("\n\n"))) + 1;
    height += linesOf(body, fm, width - 8) * (fm.height() + MarkdownText::lineSpacing(textSize))
        + paragraphs * MarkdownText::paragraphSpacing(textSize);
    if (state.isLive())
        return height;
    // The action row and a caption line of the sources.
    return height + 12 + 38 + (state.turn.meta ? fm.height() + 16 : 0);
}

// Does nothing for a row that is not built: buildCell reads the model's current state when the
// row's turn comes.
void MessageListView::updateRow(int index)
{
    if (index < 0 || index >= m_model.rows().size() || !m_stack->isBuilt(index))
        return;
    const MessageRowState &state = m_model.rows().at(index);
    MessageRow *row = m_rowsById.value(state.turn.id);
    if (!row)
        return;
    // Updates of a streaming answer that come closer than a frame apart
    // wait for the frame and show together, with one layout.
    if (state.isLive()) {
        // With no earlier update the time counts as a full frame, so the first piece of an answer
        // shows at once. If the last one was 5 ms ago, this one waits and the timer runs for the
        // remaining 11 ms.
        const qint64 since
            = m_lastLiveUpdate.isValid() ? m_lastLiveUpdate.elapsed() : qint64(frameMs);
        if (since < frameMs) {
            // Only the id is kept, not the state: when the frame comes, showPendingRows reads the
            // newest state, so updates in between are merged.
            m_pendingRows.insert(state.turn.id);
            if (!m_frameTimer->isActive())
                m_frameTimer->start(int(frameMs - since));
            return;
        }
        m_lastLiveUpdate.start();
    }
    // A state that is no longer live shows at once, and its id leaves the waiting set so that the
    // timer does not show the row a second time.
    m_pendingRows.remove(state.turn.id);
    showState(row, state);
}

void MessageListView::showPendingRows()
{
    // The set is emptied before the rows are shown, so an update that arrives meanwhile goes into
    // a new set and is not lost. The clock restarts as well, which starts a new frame for
    // updateRow.
    const QSet<QUuid> pending = std::exchange(m_pendingRows, {});
    m_lastLiveUpdate.start();
    for (const QUuid &id : pending) {
        // The rows may have changed since the id was queued: a turn that is gone is skipped, and
        // one that moved is found at its new index.
        const int index = m_stack->indexOf(id);
        if (index < 0 || index >= m_model.rows().size())
            continue;
        if (MessageRow *row = m_rowsById.value(id))
            showState(row, m_model.rows().at(index));
    }
}

void MessageListView::showState(MessageRow *row, const MessageRowState &state)
{
    if (auto *caption = row->parentWidget()->findChild<QLabel *>(QStringLiteral("turn-source"))) {
        const std::optional<QString> text = state.sourceCaption();
        caption->setVisible(text.has_value());
        caption->setText(text.value_or(QString()));
        ThemePaint::tint(caption,
                         ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design));
    }
    row->setState(state);
}

// Asks the stack to build the rows in view and buildMargin beyond it on both sides. Building
// replaces estimates by real heights, which moves other rows and can call this method again from
// within. Such a call only sets m_realiseAgain, and the loop does another pass with the new
// positions, at most 8 in all.
void MessageListView::realiseNearView()
{
    if (m_realising) {
        m_realiseAgain = true;
        return;
    }
    // Without a decided place, a visible list and a width, the rows built could be the wrong ones
    // or have the wrong height. The calls from showEvent, resizeEvent and the stack's layout make
    // up for what is skipped here.
    if (m_placePending || !isVisible() || m_stack->isHidden() || m_stack->count() == 0
        || m_stack->width() <= 0)
        return;
    m_realising = true;
    for (int pass = 0; pass < 8; ++pass) {
        m_realiseAgain = false;
        // The scroll bar counts from the top of the content and the stack from its own top, so the
        // stack's offset is taken off.
        int top = verticalScrollBar()->value() - stackTop();
        // Pinned to the bottom, the list is about to show the last rows
        // whatever the scroll bar says while its range catches up.
        if (m_pinnedToBottom)
            top = std::max(top, m_stack->heightForWidth(m_stack->width()) - viewport()->height());
        m_stack->realise(top - buildMargin, top + viewport()->height() + buildMargin);
        if (!m_realiseAgain)
            break;
    }
    m_realising = false;
}

// Measured in the content and not in the viewport, so the value does not depend on the scroll
// position.
int MessageListView::stackTop() const { return m_stack->mapTo(m_content, QPoint(0, 0)).y(); }

// Remembers the first row in view and where its top stands from the viewport's top. With the stack
// at 20, the row at 500 and the bar at 600 the offset is -80: the row began 80 above the edge.
// Below the last row there is no anchor.
void MessageListView::recordAnchor()
{
    m_anchorId = QUuid();
    if (m_stack->isHidden())
        return;
    const int value = verticalScrollBar()->value();
    const int index = m_stack->rowBelow(value - stackTop());
    if (index >= m_stack->count())
        return;
    m_anchorId = m_stack->idAt(index);
    m_anchorOffset = stackTop() + m_stack->rowTop(index) - value;
}

// Puts the place back after a change of height. With that offset of -80, rows above that grow by
// 50 move the row from 500 to 550, and the target becomes 20 + 550 + 80 = 650. A pin to the bottom
// comes first, then a pinned turn, then the anchor.
void MessageListView::restoreAnchor()
{
    if (m_pinnedToBottom)
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool animating = m_scroll->state() == QAbstractAnimation::Running;
    // The id is null when no turn is pinned, and a pinned turn may have been removed; both go on
    // to the anchor.
    if (const int turn = m_stack->indexOf(m_pinnedTurn); turn >= 0) {
        const int target = std::clamp(turnTarget(turn), bar->minimum(),
                                      std::max(bar->minimum(), bar->maximum()));
        if (animating)
            m_scroll->setEndValue(target);
        else if (target != bar->value())
            setOwnScroll(target);
        return;
    }
    // An animation has its own destination, and moving the bar to the anchor would work against it
    // at each step.
    if (m_anchorId.isNull() || animating)
        return;
    const int index = m_stack->indexOf(m_anchorId);
    if (index < 0)
        return;
    const int target = std::clamp(stackTop() + m_stack->rowTop(index) - m_anchorOffset,
                                  bar->minimum(), std::max(bar->minimum(), bar->maximum()));
    if (target == bar->value())
        return;
    m_restoring = true;
    setOwnScroll(target);
    m_restoring = false;
}

void MessageListView::syncNotices()
{
    const DiscussViewModel &vm = m_model.model();
    m_recovery->setVisible(vm.recoveryMessage().has_value());
    m_recovery->setText(vm.recoveryMessage().value_or(QString()));
    ThemePaint::tint(m_recovery,
                     ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    const std::optional<QString> error = m_model.listError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    ThemePaint::tint(m_error, ThemePaint::errorRed(this, m_design));
    // eventFilter paints the fill behind the text in the current red, so the box is asked to
    // repaint even when its text stayed the same.
    m_error->update();
}

bool MessageListView::isAtBottom() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 1;
}

// Moves to the error box, to a turn or to the bottom, and sets the pin that goes with the target.
// The layout is brought up to date first, because the target is worked out from widget positions
// and the scroll range.
void MessageListView::scrollTo(const MessageScrollRequest &request)
{
    // A scroll asked for while laying out (the content grew under a scroll
    // in progress) waits for the range: the pin to the bottom follows it.
    if (m_inScroll)
        return;
    m_inScroll = true;
    m_content->layout()->activate();
    m_inScroll = false;
    // The rows to build are those at the place this scroll decides.
    m_placePending = false;
    QScrollBar *bar = verticalScrollBar();
    const int viewport = this->viewport()->height();
    int target = bar->maximum();
    m_pinnedTurn = QUuid();
    if (request.target == MessageScrollRequest::Target::Error) {
        const QRect box(m_error->mapTo(m_content, QPoint(0, 0)), m_error->size());
        // QRect::bottom is the last row of pixels inside the box, so 1 more gives the edge. An
        // edge at 1500 in a viewport 600 high gives 900, which puts the box at the bottom of the
        // view.
        target = box.bottom() + 1 - viewport;
    } else if (request.target == MessageScrollRequest::Target::Turn && request.turnId) {
        const int index = m_stack->indexOf(*request.turnId);
        if (index < 0)
            return;
        // The turn is centred by its height, so it has to be built and laid out before turnTarget
        // is asked; an estimate could put it off the middle.
        if (m_stack->ensureBuilt(index))
            m_stack->relayout();
        target = turnTarget(index);
        // Rows built on the way change heights above it: the turn stays the
        // target until the user scrolls.
        m_pinnedTurn = *request.turnId;
    } else {
        const QRect s(m_sentinel->mapTo(m_content, QPoint(0, 0)), m_sentinel->size());
        target = s.bottom() + 1 - viewport;
    }
    target = std::clamp(target, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
    m_pinnedToBottom = request.target == MessageScrollRequest::Target::Bottom;
    if (!request.animated || !isVisible()) {
        // An animation still running would pull the list away from the new place at its next step.
        m_scroll->stop();
        setOwnScroll(target);
    } else {
        animateTo(target);
    }
}

// With the stack at 20, the row at 1000 and 200 high, the row's middle is at 1120. In a viewport
// 600 high the result is 820, whose middle is 820 + 300 = 1120. The value is not clamped to the
// range; the callers do that.
int MessageListView::turnTarget(int index) const
{
    return stackTop() + m_stack->rowTop(index) + m_stack->rowHeight(index) / 2
        - viewport()->height() / 2;
}

// setValue emits valueChanged before it returns, so the flag is up exactly while that handler
// runs.
void MessageListView::setOwnScroll(int value)
{
    m_ownScroll = true;
    verticalScrollBar()->setValue(value);
    m_ownScroll = false;
}

void MessageListView::animateTo(int value)
{
    QScrollBar *bar = verticalScrollBar();
    if (bar->value() == value && m_scroll->state() != QAbstractAnimation::Running)
        return;
    m_scroll->stop();
    // Across a long conversation the animation covers the last screenful
    // only: rows on the way are not built for a glimpse.
    const int reach = 2 * viewport()->height();
    // In a viewport 600 high the reach is 1200. A scroll from 0 to 5000 first jumps to 4400 and
    // animates the last 600; one from 0 to 1000 is animated as a whole. The jump comes before the
    // start value is read from the bar.
    if (std::abs(value - bar->value()) > reach)
        setOwnScroll(value > bar->value() ? value - reach / 2 : value + reach / 2);
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(value);
    m_scroll->start();
}

bool MessageListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize) {
        // The scroll bar takes the new range first.
        const int before = verticalScrollBar()->value();
        const bool done = QScrollArea::eventFilter(watched, event);
        // The sentinel's bottom in the viewport, then the growth rule.
        const QRect s(m_sentinel->mapTo(m_content, QPoint(0, 0)), m_sentinel->size());
        // The follower gets the sentinel's position before the model hears of the new height, so
        // the decision to follow rests on the current position.
        m_model.follower().setSentinelBottom(s.bottom() + 1 - before);
        m_model.contentHeightChanged(s.bottom() + 1);
        // Rows above the part in view that changed height (built in place
        // of their estimate) leave it where it was.
        restoreAnchor();
        realiseNearView();
        return done;
    }
    if (watched == m_error && event->type() == QEvent::Paint) {
        // Drawn before the label paints itself: the method goes on to the base filter, and the
        // text then lands on top of the fill. The painter ends with this block, before the label
        // opens its own.
        QPainter p(m_error);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = ThemePaint::errorRed(this, m_design);
        fill.setAlphaF(0.1);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_error->rect()), 8, 8);
        p.fillPath(path, fill);
    }
    return QScrollArea::eventFilter(watched, event);
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    // The base class settles the viewport's size first; the column's width and the follower's
    // height are both read from it.
    QScrollArea::resizeEvent(event);
    fitColumn();
    m_model.follower().setViewportHeight(viewport()->height());
    realiseNearView();
}

void MessageListView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    m_model.follower().setViewportHeight(viewport()->height());
    // The scroll to the newest content comes first, so the rows built are
    // the ones it shows.
    m_model.listShown();
    realiseNearView();
}

} // namespace folivo
