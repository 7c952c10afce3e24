/*
 * Shows one turn of the conversation, as a question with a bubble and an edit box or as an answer
 * with its text, sources and actions. setState is the way in: the first state builds the widgets
 * for the turn's role, and a state that differs from the last goes through render, which fills
 * them and ends with applyColors. What the user does comes out as signals without a turn id, so
 * the owner has to know which turn the row shows. An edit in progress belongs to the row itself,
 * and syncEditBox shows it in place of the bubble.
 */
#include "discuss/panel/MessageRow.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/ProgressSpinner.h"
#include "discuss/composer/AnswerReferences.h"
#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/composer/MarkdownTextView.h"
#include "discuss/composer/ReferencesBlock.h"
#include "discuss/panel/DiscussPanelHelperViews.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The question's bubble: its text on an accent tint with an accent outline.
class QuestionBubble : public QLabel
{
public:
    // The question is plain text, so characters that look like markup are shown as typed. The
    // margins of 14 and 10 keep the text off the rounded outline, and
    // MessageListView::estimateHeight counts on them.
    QuestionBubble(DesignContext design, QWidget *parent)
        : QLabel(parent)
        , m_design(design)
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContentsMargins(14, 10, 14, 10);
        setContextMenuPolicy(Qt::DefaultContextMenu);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ThemePaint::accent(this, m_design);
        QPainterPath path;
        // The outline is 1 wide and centred on the path. Half a pixel inwards, it covers whole
        // pixels and is not cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        QColor fill = accent;
        fill.setAlphaF(0.13);
        p.fillPath(path, fill);
        QColor stroke = accent;
        stroke.setAlphaF(0.3);
        p.setPen(QPen(stroke, 1));
        p.drawPath(path);
        // Only one painter can be active on a widget, so this one ends before the label paints its
        // text over the bubble.
        p.end();
        QLabel::paintEvent(event);
    }

private:
    DesignContext m_design;
};

// The edit box: a rounded field with Cancel and Send inside its lower edge.
class EditBox : public QWidget
{
public:
    // Only the background is drawn here; the field and the buttons are children that buildQuestion
    // puts inside.
    EditBox(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, ThemePaint::resolve(DiscussColors::fillSubtle(), this, m_design));
    }

private:
    DesignContext m_design;
};

// Shared by the source caption, the heading of the web sources and each source line; callers set
// colour and format themselves.
QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ThemePaint::font(11));
    label->setWordWrap(true);
    return label;
}

} // namespace

MessageRow::MessageRow(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Colours are worked out when they are applied, not looked up while painting, so a change of
    // appearance has to apply them again.
    connect(&m_design.appearance, &AppearanceManager::changed, this, &MessageRow::applyColors);
}

// The opener is kept for an answer view built later, and the web source links read it at the
// moment of the click.
void MessageRow::setOpener(RichMessageText::Opener opener)
{
    m_opener = std::move(opener);
    if (m_answer)
        m_answer->setOpener(m_opener);
}

// Before the first state there is nothing to render: the size is only stored and the first render
// uses it. An equal size stops here, so passing the size again costs nothing.
void MessageRow::setFontSize(double size)
{
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    if (m_built)
        render();
}

// An equal state does nothing once the row is built, which lets the list pass states freely when
// the model resets.
void MessageRow::setState(const MessageRowState &state)
{
    if (m_built && state == m_state)
        return;
    // Compared before m_state is overwritten, since afterwards the old epoch is gone.
    const bool epochChanged = m_state.renderEpoch != state.renderEpoch;
    m_state = state;
    if (!m_built || m_builtAsUser != m_state.isUser())
        build();
    // renderAnswer skips a text it has already shown. Forgetting that text makes it hand the
    // answer to the view again when the epoch changed and the words did not.
    if (epochChanged)
        m_shownAnswer.clear();
    render();
}

void MessageRow::build()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        delete item;
    }
    m_quote = nullptr;
    m_built = true;
    m_builtAsUser = m_state.isUser();
    if (m_builtAsUser)
        buildQuestion();
    else
        buildAnswer();
}

// From top to bottom: quote, bubble, edit box, page link and hover actions. The bubble and the
// edit box take turns in the same place. Everything is made once, and renderQuestion and
// syncEditBox only fill, show and hide it.
void MessageRow::buildQuestion()
{
    m_column->setSpacing(0);
    setAccessibleName(tr("Question"));

    m_quoteHolder = new QWidget(this);
    auto *quoteRow = new QHBoxLayout(m_quoteHolder);
    // The 40 on the left is shared by quote, bubble and edit box, so a long question still stands
    // apart from the answers' left edge. The list's height estimate uses the same number.
    quoteRow->setContentsMargins(40, 0, 0, 6);
    quoteRow->addStretch(1);
    m_column->addWidget(m_quoteHolder);

    m_bubbleRow = new QWidget(this);
    auto *bubbleRow = new QHBoxLayout(m_bubbleRow);
    bubbleRow->setContentsMargins(40, 0, 0, 0);
    bubbleRow->addStretch(1);
    m_bubble = new QuestionBubble(m_design, m_bubbleRow);
    m_bubble->setObjectName(QStringLiteral("question-bubble"));
    // The row takes the bubble's context menu event before the label can open its own menu.
    m_bubble->installEventFilter(this);
    bubbleRow->addWidget(m_bubble, 0, Qt::AlignRight);
    m_column->addWidget(m_bubbleRow);

    m_editBox = new QWidget(this);
    auto *editRow = new QHBoxLayout(m_editBox);
    editRow->setContentsMargins(40, 0, 0, 0);
    editRow->addStretch(1);
    auto *box = new EditBox(m_design, m_editBox);
    // The box grows with the panel up to 420 and stays at the right, beneath the place of the
    // bubble.
    box->setMaximumWidth(420);
    box->setMinimumSize(200, 64);
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(14, 10, 10, 10);
    boxColumn->setSpacing(4);
    m_editField = new QPlainTextEdit(box);
    m_editField->setObjectName(QStringLiteral("question-edit"));
    m_editField->setAccessibleName(tr("Edit question"));
    m_editField->setFrameShape(QFrame::NoFrame);
    m_editField->setFont(ThemePaint::font(14));
    // Tab goes on to Cancel and Send and does not type a tab character, so the buttons can be
    // reached by keyboard.
    m_editField->setTabChangesFocus(true);
    m_editField->setMinimumHeight(48);
    // Field and viewport stay transparent, so the rounded fill that EditBox paints shows through.
    m_editField->viewport()->setAutoFillBackground(false);
    m_editField->setStyleSheet(QStringLiteral("background: transparent;"));
    // Enter and Escape are caught in eventFilter, before the field would handle them as ordinary
    // keys.
    m_editField->installEventFilter(this);
    boxColumn->addWidget(m_editField);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *cancel = new CapsuleButton(m_design, box);
    cancel->setCaption(tr("Cancel"), ThemePaint::font(12, QFont::Medium));
    cancel->setPadding(QMargins(12, 6, 12, 6));
    cancel->setAccessibleName(tr("Cancel"));
    auto *send = new CapsuleButton(m_design, box);
    send->setCaption(tr("Send"), ThemePaint::font(12, QFont::DemiBold));
    send->setPadding(QMargins(12, 6, 12, 6));
    send->setAccessibleName(tr("Send"));
    m_editCancel = cancel;
    m_editSend = send;
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    boxColumn->addLayout(buttons);
    editRow->addWidget(box, 1);
    m_column->addWidget(m_editBox);
    // Shown by syncEditBox once an edit begins.
    m_editBox->hide();

    m_chip = new CapsuleButton(m_design, this);
    m_chip->setObjectName(QStringLiteral("page-link"));
    m_chip->setForeground(DiscussColors::inkTertiary());
    m_chip->setPadding(QMargins(0, 6, 8, 0));
    m_column->addWidget(m_chip, 0, Qt::AlignRight);

    m_hoverActions = new QWidget(this);
    // Fixed at 36, the number that MessageListView::estimateHeight adds for this row.
    m_hoverActions->setFixedHeight(36);
    auto *hover = new QHBoxLayout(m_hoverActions);
    hover->setContentsMargins(0, 10, 8, 0);
    hover->setSpacing(8);
    hover->addStretch(1);
    m_hoverCopy
        = new ActionButtonMac(m_design, QStringLiteral("lucide_copy"), tr("Copy"), m_hoverActions);
    m_hoverEdit = new ActionButtonMac(m_design, QStringLiteral("lucide_pencil"), tr("Edit"),
                                      m_hoverActions);
    hover->addWidget(m_hoverCopy);
    hover->addWidget(m_hoverEdit);
    m_column->addWidget(m_hoverActions);
    // Hidden actions keep their space, so the row does not jump on hover.
    for (QWidget *w :
         { static_cast<QWidget *>(m_hoverCopy), static_cast<QWidget *>(m_hoverEdit) }) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->hide();
    }

    connect(m_hoverCopy, &QAbstractButton::clicked, this, &MessageRow::copyRequested);
    connect(m_hoverEdit, &QAbstractButton::clicked, this, &MessageRow::startEditing);
    connect(m_editCancel, &QAbstractButton::clicked, this, &MessageRow::cancelEdit);
    connect(m_editSend, &QAbstractButton::clicked, this, &MessageRow::sendEdit);
    // Each change of the text can turn it blank or not blank, which decides whether Send is
    // enabled.
    connect(m_editField, &QPlainTextEdit::textChanged, this, &MessageRow::syncEditBox);
    connect(m_chip, &QAbstractButton::clicked, this, [this] {
        // The target is read from the state at the time of the click, so the link follows later
        // states without a new connection. Without a target the click does nothing.
        if (const std::optional<QString> target = m_state.chipTarget())
            Q_EMIT jumpRequested(*target);
    });
}

// From top to bottom: header, thinking line, answer text, references, footer, failure box and
// actions. All of them are made at once, and renderAnswer decides which are visible as the answer
// goes from thinking through streaming to whole or failed.
void MessageRow::buildAnswer()
{
    m_column->setSpacing(12);
    // The 8 at the right is what the list's estimate takes off the width before it counts the
    // lines.
    m_column->setContentsMargins(0, 0, 8, 0);
    setAccessibleName(tr("Answer"));

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    auto *mark = new FolivoIcon(m_design, QStringLiteral("sparkles"), 14, header);
    mark->setColor(m_design.themes.spec().accent);
    auto *name = new QLabel(tr("Folivo"), header);
    name->setObjectName(QStringLiteral("answer-header"));
    name->setFont(ThemePaint::font(13, QFont::Bold));
    headerRow->addWidget(mark);
    headerRow->addWidget(name);
    headerRow->addStretch(1);
    m_column->addWidget(header);

    m_thinking = new QWidget(this);
    auto *thinkingRow = new QHBoxLayout(m_thinking);
    thinkingRow->setContentsMargins(0, 0, 0, 8);
    thinkingRow->setSpacing(6);
    m_spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, m_thinking);
    m_thinkingText = new BreathingText(m_design, m_thinking);
    m_thinkingText->setObjectName(QStringLiteral("thinking-text"));
    thinkingRow->addWidget(m_spinner);
    thinkingRow->addWidget(m_thinkingText, 1);
    m_column->addWidget(m_thinking);

    m_answer = new MarkdownTextView(m_design, this);
    // A jump from the answer's text leaves through the same signal as one from a question's quote
    // or page link.
    m_answer->setOnJump([this](const QString &address) { Q_EMIT jumpRequested(address); });
    if (m_opener)
        m_answer->setOpener(m_opener);
    m_column->addWidget(m_answer);

    m_references = new ReferencesBlock(m_design, this);
    m_column->addWidget(m_references);

    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("answer-footer"));
    m_footerLayout = new QVBoxLayout(m_footer);
    m_footerLayout->setContentsMargins(0, 4, 0, 0);
    m_footerLayout->setSpacing(4);
    m_column->addWidget(m_footer);

    m_failureBox = new QWidget(this);
    m_failureBox->setObjectName(QStringLiteral("answer-failure"));
    auto *failureColumn = new QVBoxLayout(m_failureBox);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    failureColumn->setSpacing(8);
    m_failure = new QLabel(m_failureBox);
    m_failure->setObjectName(QStringLiteral("answer-failure-text"));
    m_failure->setWordWrap(true);
    m_failure->setFont(ThemePaint::font(13));
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failureColumn->addWidget(m_failure);
    auto *retry = new CapsuleButton(m_design, m_failureBox);
    retry->setObjectName(QStringLiteral("answer-retry"));
    retry->setIcon(QStringLiteral("lucide_rotate-cw"), 12);
    retry->setCaption(tr("Try Again"), ThemePaint::font(12, QFont::Medium));
    retry->setPadding(QMargins(12, 6, 12, 6));
    retry->setAccessibleName(tr("Try Again"));
    retry->setFocusPolicy(Qt::StrongFocus);
    m_retry = retry;
    failureColumn->addWidget(retry, 0, Qt::AlignLeft);
    m_column->addWidget(m_failureBox);
    m_failureBox->hide();
    // Try Again and the action row's regenerate button send the same signal; the owner does not
    // learn which one was used.
    connect(m_retry, &QAbstractButton::clicked, this, &MessageRow::regenerateRequested);

    m_actions = new MessageActionRow(m_design, this);
    m_actions->setContentsMargins(0, 12, 0, 0);
    m_column->addWidget(m_actions);
    connect(m_actions, &MessageActionRow::copyClicked, this, &MessageRow::copyRequested);
    connect(m_actions, &MessageActionRow::likeClicked, this, &MessageRow::likeRequested);
    connect(m_actions, &MessageActionRow::dislikeClicked, this, &MessageRow::dislikeRequested);
    connect(m_actions, &MessageActionRow::regenerateClicked, this,
            &MessageRow::regenerateRequested);
}

// Colours come last because filling can create widgets and change which of them are enabled.
void MessageRow::render()
{
    ++m_renderCount;
    if (m_builtAsUser)
        renderQuestion();
    else
        renderAnswer();
    applyColors();
}

void MessageRow::renderQuestion()
{
    const UiTurn &turn = m_state.turn;
    // The quote block is made again only when the quote changed.
    if (m_quote && m_shownQuote != turn.quote) {
        delete m_quote;
        m_quote = nullptr;
    }
    m_shownQuote = turn.quote;
    // Makes the block both for a first quote and for one whose old block was just deleted. An
    // unchanged quote keeps its widget.
    if (turn.quote && !m_quote) {
        m_quote = new QuoteAnchorBlock(
            m_design, *turn.quote,
            [this](const QString &address) { Q_EMIT jumpRequested(address); }, m_quoteHolder);
        static_cast<QHBoxLayout *>(m_quoteHolder->layout())->addWidget(m_quote, 1);
    }
    m_quoteHolder->setVisible(turn.quote.has_value());

    QFont bubbleFont = ThemePaint::font(MessageRowState::questionFontSize(m_fontSize));
    m_bubble->setFont(bubbleFont);
    m_bubble->setText(turn.content);
    m_bubble->setAccessibleName(turn.content);

    const std::optional<QList<qint64>> pages = m_state.chipPages();
    m_chip->setVisible(pages.has_value());
    if (pages) {
        m_chip->setCaption(AskMenuModel::pagesLabel(*pages), ThemePaint::font(11));
        m_chip->setAccessibleName(AskMenuModel::pagesLabel(*pages));
    }
    // The state may have changed canDiscuss, which decides whether an open edit is shown or waits.
    syncEditBox();
}

// There are four cases, tested in this order: thinking, failed, streaming and whole. Each of the
// first three hides what does not belong to it and returns; only a whole answer reaches the
// references, the footer and the rating.
void MessageRow::renderAnswer()
{
    const UiTurn &turn = m_state.turn;
    if (turn.isThinking) {
        m_thinking->show();
        if (m_state.progress) {
            m_thinkingText->setText(
                DiscussPanelText::progressText(m_state.progress->kind, m_state.progress->detail));
            m_thinkingText->setBreathing(true);
        } else {
            // With no progress reported the line falls back to the general text and stands still.
            m_thinkingText->setText(DiscussPanelText::progressText(QString(), std::nullopt));
            m_thinkingText->setBreathing(false);
        }
        for (QWidget *w : { static_cast<QWidget *>(m_answer), static_cast<QWidget *>(m_references),
                            m_footer, static_cast<QWidget *>(m_actions), m_failureBox })
            w->hide();
        return;
    }
    m_thinking->hide();
    const bool live = m_state.isLive();
    const AnswerReferences::Parsed parsed = AnswerReferences::parse(turn.content);
    // A streaming answer ends in a block character that marks where text is still arriving. When
    // it finishes, "Yes" with the mark becomes plain "Yes", which differs from m_shownAnswer, so
    // the view is set once more and the mark goes away even though the body is the same.
    const QString shown = live ? parsed.body + QStringLiteral(" \u258E") : parsed.body;
    if (const std::optional<QString> failure = m_state.failureText(); failure && !live) {
        // What arrived stays readable; the answer's actions are for whole
        // answers, so a failed one offers only its retry.
        m_answer->setVisible(!parsed.body.trimmed().isEmpty());
        m_answer->setFontSize(m_fontSize);
        if (shown != m_shownAnswer) {
            m_shownAnswer = shown;
            m_answer->setAnswer(shown, m_validator);
        }
        m_answer->setAccessibleName(tr("AI Reply: ") + parsed.body);
        m_failure->setText(*failure);
        m_failure->setAccessibleName(*failure);
        m_failureBox->show();
        for (QWidget *w :
             { static_cast<QWidget *>(m_references), m_footer, static_cast<QWidget *>(m_actions) })
            w->hide();
        return;
    }
    // An earlier state may have failed; a retry that streams or succeeds has to take the box away
    // again.
    m_failureBox->hide();
    m_answer->show();
    m_answer->setFontSize(m_fontSize);
    // The text goes to the view only when it changed. A state that differs in the rating alone
    // leaves the laid-out answer as it is.
    if (shown != m_shownAnswer) {
        m_shownAnswer = shown;
        m_answer->setAnswer(shown, m_validator);
    }
    // Taken from the body and not from the shown text, so a screen reader does not read the
    // streaming mark.
    m_answer->setAccessibleName(tr("AI Reply: ") + parsed.body);
    // References and actions wait for the end of the stream, as both belong to a complete answer.
    m_references->setVisible(!live && !parsed.items.isEmpty());
    m_actions->setVisible(!live);
    if (live) {
        m_footer->hide();
        return;
    }
    m_references->setItems(parsed.items);
    renderFooter(!parsed.items.isEmpty());
    m_actions->setRating(turn.rating);
}

// Empties the footer and fills it again on each call, for a whole answer only. The references
// count in the choice, so the caller passes whether there are any.
void MessageRow::renderFooter(bool hasReferences)
{
    while (QLayoutItem *item = m_footerLayout->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so both have to go.
        delete item->widget();
        delete item;
    }
    const MessageRowState::Footer kind = m_state.footer(hasReferences);
    m_footer->setVisible(kind != MessageRowState::Footer::None);
    const QColor tertiary = ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design);
    if (kind == MessageRowState::Footer::Caption) {
        // Read without a test: footer() must return Caption only when the turn has its meta, and
        // WebSources only when that meta also has its list of sources.
        const DiscussMeta &meta = *m_state.turn.meta;
        QLabel *caption = captionLabel(
            DiscussPanelText::sourceSummary(meta.sourceTag, meta.hitCount), m_footer);
        caption->setObjectName(QStringLiteral("source-caption"));
        ThemePaint::tint(caption, tertiary);
        m_footerLayout->addWidget(caption);
    } else if (kind == MessageRowState::Footer::WebSources) {
        QLabel *heading = captionLabel(tr("Web sources:"), m_footer);
        heading->setFont(ThemePaint::font(11, QFont::DemiBold));
        ThemePaint::tint(heading, tertiary);
        m_footerLayout->addWidget(heading);
        const QColor accent = ThemePaint::accent(this, m_design);
        for (const WebSource &source : *m_state.turn.meta->webSources) {
            const DiscussPanelText::WebSourceLine line = DiscussPanelText::webSourceLine(source);
            QLabel *label = captionLabel(QString(), m_footer);
            label->setObjectName(QStringLiteral("web-source"));
            if (line.link) {
                // Rich text is needed for the link, so label and address are both escaped: a title
                // such as "a < b" would otherwise be read as a tag.
                label->setTextFormat(Qt::RichText);
                // The three values go in through a single arg call, which fills all places in one
                // pass. With chained calls, an encoded address containing "%20" could be taken for
                // a place marker and be filled by the next value.
                label->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                                   .arg(line.link->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                        accent.name(), line.label.toHtmlEscaped()));
                label->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                               | Qt::LinksAccessibleByKeyboard);
                // A copy for the handler, since the line it comes from ends with this turn of the
                // loop.
                const QUrl url = *line.link;
                connect(label, &QLabel::linkActivated, this, [this, url] {
                    if (m_opener)
                        m_opener(url);
                });
            } else {
                label->setTextFormat(Qt::PlainText);
                label->setText(line.label);
                ThemePaint::tint(label, tertiary);
            }
            label->setAccessibleName(line.label);
            m_footerLayout->addWidget(label);
        }
    }
}

// Runs after each render, on a change of appearance and from syncEditBox. The tests are there
// because a row builds the widgets of one role and has none of the other's.
void MessageRow::applyColors()
{
    const QColor ink = ThemePaint::ink(this, m_design);
    const QColor accent = ThemePaint::accent(this, m_design);
    if (m_bubble) {
        QPalette pal = m_bubble->palette();
        pal.setColor(QPalette::WindowText, ink);
        m_bubble->setPalette(pal);
    }
    if (m_editField) {
        QPalette pal = m_editField->palette();
        pal.setColor(QPalette::Text, ink);
        m_editField->setPalette(pal);
        auto *cancel = static_cast<CapsuleButton *>(m_editCancel);
        cancel->setForeground(m_design.themes.spec().ink);
        QColor primary = ink;
        primary.setAlphaF(0.12);
        cancel->setFill(ThemeColor(primary));
        auto *send = static_cast<CapsuleButton *>(m_editSend);
        send->setForeground(m_design.themes.spec().bg);
        // A disabled Send is drawn at 0.3 of the ink. The fill is fixed here and not looked up
        // while painting, so this method has to run again when the button is enabled or disabled.
        send->setFill(m_design.themes.spec().ink.withOpacity(m_editSend->isEnabled() ? 1.0 : 0.3));
    }
    if (m_failure) {
        ThemePaint::tint(m_failure, ThemePaint::errorRed(this, m_design));
        auto *retry = static_cast<CapsuleButton *>(m_retry);
        retry->setForeground(m_design.themes.spec().ink);
        QColor fill = ink;
        fill.setAlphaF(0.10);
        retry->setFill(ThemeColor(fill));
    }
    // The header label has no member of its own and is found by its object name, which must stay
    // the same as in buildAnswer.
    if (auto *name = findChild<QLabel *>(QStringLiteral("answer-header"))) {
        QPalette pal = name->palette();
        pal.setColor(QPalette::WindowText, accent);
        name->setPalette(pal);
    }
    if (m_answer) {
        QPalette pal = m_answer->palette();
        pal.setColor(QPalette::WindowText, ink);
        pal.setColor(QPalette::Text, ink);
        m_answer->setPalette(pal);
    }
    if (m_spinner)
        m_spinner->setColor(ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
}

// ---- Question editing

void MessageRow::startEditing()
{
    if (!m_builtAsUser || !m_state.canDiscuss)
        return;
    m_editField->setPlainText(m_state.turn.content);
    m_editing = true;
    // The box is shown first, then focused: a field that is still hidden cannot take the keyboard
    // focus at once.
    syncEditBox();
    m_editField->setFocus();
    m_editField->moveCursor(QTextCursor::End);
}

void MessageRow::cancelEdit()
{
    m_editing = false;
    syncEditBox();
}

// Reached from the button and from the Enter key. The key does not pass through the button, so its
// enabled state alone would not stop a blank text, and the conditions are tested here again.
void MessageRow::sendEdit()
{
    if (!m_editing || !m_state.canDiscuss)
        return;
    const QString text = m_editField->toPlainText().trimmed();
    // A blank text leaves the box open, so the user can go on typing.
    if (text.isEmpty())
        return;
    m_editing = false;
    syncEditBox();
    // The signal goes out last, when the box is closed and the row's own state is settled, because
    // a directly connected receiver runs before this call returns and may change the rows.
    Q_EMIT editSaved(text);
}

// The one place that decides between bubble and edit box. It follows from m_editing and
// canDiscuss, so whatever changes either of them has to end here.
void MessageRow::syncEditBox()
{
    if (!m_builtAsUser)
        return;
    // An edit waits while the book cannot be discussed and comes back after.
    const bool showEdit = m_editing && m_state.canDiscuss;
    m_editBox->setVisible(showEdit);
    m_bubbleRow->setVisible(!showEdit);
    m_editSend->setEnabled(!m_editField->toPlainText().trimmed().isEmpty());
    m_editSend->update();
    // Comes after setEnabled, as the fill of Send depends on it.
    applyColors();
}

// ---- Hover and keys

void MessageRow::setHovered(bool hovered)
{
    m_hovered = hovered;
    // Answers have no hover buttons; there only the flag is kept.
    if (m_hoverCopy) {
        m_hoverCopy->setVisible(hovered);
        m_hoverEdit->setVisible(hovered);
    }
}

void MessageRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void MessageRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

bool MessageRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bubble && event->type() == QEvent::ContextMenu) {
        QMenu menu(this);
        menu.addAction(tr("Copy"), this, &MessageRow::copyRequested);
        QAction *edit = menu.addAction(tr("Re-edit"), this, &MessageRow::startEditing);
        edit->setEnabled(m_state.canDiscuss);
        menu.exec(static_cast<QContextMenuEvent *>(event)->globalPos());
        // Ends the event here, so the label does not open its own menu after this one.
        return true;
    }
    if (watched == m_editField && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The main Enter key and the one on the keypad have different codes, and both send.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter with Shift passes on to the field, which then breaks the line.
        if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
            sendEdit();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            cancelEdit();
            // Ends the event here, so Escape closes only the edit and does not go on to the field
            // or its parents.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace folivo
