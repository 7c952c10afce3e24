#include "discuss/panel/MessageListView.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/MessageRow.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace folivo {

namespace {

// A starter question: its text on a neutral rounded fill, the whole
// rectangle clickable.
class StarterChip : public HoverButton
{
public:
    StarterChip(DesignContext design, const QString &question, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
    {
        setText(question);
        setAccessibleName(question);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const QFontMetrics fm(DiscussPaint::font(14));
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
            path,
            DiscussPaint::resolve(ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0"), this, m_design));
        if (hasFocus() || isHovering()) {
            QColor accent = DiscussPaint::accent(this, m_design);
            accent.setAlphaF(hasFocus() ? 0.8 : 0.35);
            p.setPen(QPen(accent, 1));
            p.drawPath(path);
        }
        p.setFont(DiscussPaint::font(14));
        p.setPen(DiscussPaint::resolve(DiscussColors::inkSecondary(), this, m_design));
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
    QFont headline = DiscussPaint::font(15, QFont::DemiBold);
    m_title->setFont(headline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_explanation->setFont(DiscussPaint::font(12));
    m_explanation->setAlignment(Qt::AlignCenter);
    m_explanation->setWordWrap(true);
    stack->addWidget(m_title);
    stack->addWidget(m_explanation);
    m_starterLayout->setContentsMargins(0, 12, 0, 0);
    m_starterLayout->setSpacing(8);
    stack->addWidget(m_column);
    stack->addStretch(1);
    connect(&m_model.model(), &DiscussViewModel::starterQuestionsChanged, this,
            &DiscussEmptyState::sync);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &DiscussEmptyState::sync);
    sync();
}

void DiscussEmptyState::sync()
{
    const QStringList questions = m_model.model().starterQuestions();
    layout()->setContentsMargins(questions.isEmpty() ? 32 : 20, 0, questions.isEmpty() ? 32 : 20,
                                 0);
    DiscussPaint::tint(m_title,
                       DiscussPaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    DiscussPaint::tint(m_explanation,
                       DiscussPaint::resolve(DiscussColors::inkTertiary(), this, m_design));
    QStringList shown;
    for (QAbstractButton *b : m_starters)
        shown.append(b->text());
    if (shown == questions)
        return;
    qDeleteAll(m_starters);
    m_starters.clear();
    for (const QString &question : questions) {
        auto *chip = new StarterChip(m_design, question, m_column);
        connect(chip, &QAbstractButton::clicked, this,
                [this, question] { m_model.askStarter(question); });
        m_starterLayout->addWidget(chip);
        m_starters.append(chip);
    }
    m_column->setVisible(!questions.isEmpty());
}

void DiscussEmptyState::showEvent(QShowEvent *event)
{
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
    , m_rows(new QVBoxLayout)
    , m_empty(new DiscussEmptyState(design, model, m_column))
    , m_recovery(new QLabel(m_column))
    , m_error(new QLabel(m_column))
    , m_sentinel(new QWidget(m_column))
    , m_scroll(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("discuss-list"));
    setAccessibleName(tr("Conversation"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);

    auto *outer = new QHBoxLayout(m_content);
    outer->setContentsMargins(20, 20, 20, 0);
    outer->addWidget(m_column, 1);
    auto *stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(20);
    stack->addLayout(m_rows);
    stack->addWidget(m_empty);
    m_recovery->setObjectName(QStringLiteral("recovery_message"));
    m_recovery->setWordWrap(true);
    m_recovery->setFont(DiscussPaint::font(14));
    m_recovery->setContentsMargins(16, 0, 16, 0);
    stack->addWidget(m_recovery, 0, Qt::AlignLeft);
    m_error->setObjectName(QStringLiteral("error_message"));
    m_error->setWordWrap(true);
    m_error->setFont(DiscussPaint::font(14));
    m_error->setContentsMargins(16, 8, 16, 8);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(m_error, 0, Qt::AlignLeft);
    m_sentinel->setObjectName(QStringLiteral("discuss_bottom"));
    m_sentinel->setFixedHeight(1);
    stack->addWidget(m_sentinel);
    stack->addStretch(1);
    setWidget(m_content);
    // Scroll bars over the text that hide themselves, like the other lists.
    new OverlayScrollerEnforcer(m_content);
    m_content->installEventFilter(this);
    m_error->installEventFilter(this);

    m_scroll->setDuration(180);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setOwnScroll(v.toInt()); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_ownScroll)
            m_pinnedToBottom = false;
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (!m_pinnedToBottom)
            return;
        if (m_scroll->state() == QAbstractAnimation::Running)
            m_scroll->setEndValue(max);
        else
            setOwnScroll(max);
    });

    connect(&m_model, &DiscussPanelModel::rowsReset, this, &MessageListView::rebuildRows);
    connect(&m_model, &DiscussPanelModel::rowChanged, this, &MessageListView::updateRow);
    connect(&m_model, &DiscussPanelModel::scrollRequested, this, &MessageListView::scrollTo);
    connect(&m_model, &DiscussPanelModel::recoveryOrErrorChanged, this,
            &MessageListView::syncNotices);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &MessageListView::syncNotices);
    if (m_defaults) {
        connect(m_defaults, &Defaults::changed, this, [this](const QString &key) {
            if (key != ReaderKeys::discussFontSize.name)
                return;
            for (MessageRow *row : std::as_const(m_rowsById))
                row->setFontSize(fontSize());
        });
    }
    rebuildRows();
    syncNotices();
}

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
}

void MessageListView::setOpener(MacRichMessageText::Opener opener)
{
    m_opener = std::move(opener);
    for (MessageRow *row : std::as_const(m_rowsById))
        row->setOpener(m_opener);
}

MessageRow *MessageListView::row(int index) const
{
    return index >= 0 && index < m_rowOrder.size() ? m_rowsById.value(m_rowOrder.at(index))
                                                   : nullptr;
}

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

void MessageListView::rebuildRows()
{
    // Rows of turns that stay keep their widgets and their laid-out text.
    const QList<MessageRowState> &states = m_model.rows();
    QHash<QUuid, QWidget *> keep;
    QList<QUuid> order;
    for (const MessageRowState &state : states) {
        const QUuid id = state.turn.id;
        QWidget *cell = m_cellsById.take(id);
        MessageRow *row = m_rowsById.value(id);
        if (!cell) {
            cell = new QWidget(m_column);
            auto *cellLayout = new QVBoxLayout(cell);
            cellLayout->setContentsMargins(0, 0, 0, 0);
            cellLayout->setSpacing(12);
            auto *caption = new QLabel(cell);
            caption->setObjectName(QStringLiteral("turn-source"));
            caption->setFont(DiscussPaint::font(12));
            cellLayout->addWidget(caption);
            row = new MessageRow(m_design, cell);
            row->setValidator([this](const QString &a) { return m_model.isValidAnchor(a); });
            if (m_opener)
                row->setOpener(m_opener);
            row->setFontSize(fontSize());
            wire(row, id);
            cellLayout->addWidget(row);
            m_rowsById.insert(id, row);
        }
        keep.insert(id, cell);
        order.append(id);
    }
    for (auto it = m_cellsById.begin(); it != m_cellsById.end(); ++it) {
        m_rowsById.remove(it.key());
        delete it.value();
    }
    m_cellsById = keep;
    m_rowOrder = order;
    while (m_rows->count() > 0)
        delete m_rows->takeAt(0);
    for (int i = 0; i < order.size(); ++i) {
        m_rows->addWidget(m_cellsById.value(order.at(i)));
        updateRow(i);
    }
    m_empty->setVisible(states.isEmpty());
}

void MessageListView::updateRow(int index)
{
    if (index < 0 || index >= m_model.rows().size())
        return;
    const MessageRowState &state = m_model.rows().at(index);
    MessageRow *row = m_rowsById.value(state.turn.id);
    if (!row)
        return;
    if (auto *caption = row->parentWidget()->findChild<QLabel *>(QStringLiteral("turn-source"))) {
        const std::optional<QString> text = state.sourceCaption();
        caption->setVisible(text.has_value());
        caption->setText(text.value_or(QString()));
        DiscussPaint::tint(caption,
                           DiscussPaint::resolve(DiscussColors::inkTertiary(), this, m_design));
    }
    row->setState(state);
}

void MessageListView::syncNotices()
{
    const DiscussViewModel &vm = m_model.model();
    m_recovery->setVisible(vm.recoveryMessage().has_value());
    m_recovery->setText(vm.recoveryMessage().value_or(QString()));
    DiscussPaint::tint(m_recovery,
                       DiscussPaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    m_error->setVisible(vm.error().has_value());
    m_error->setText(vm.error().value_or(QString()));
    DiscussPaint::tint(m_error, DiscussPaint::errorRed(this, m_design));
    m_error->update();
}

bool MessageListView::isAtBottom() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 1;
}

void MessageListView::scrollTo(const MessageScrollRequest &request)
{
    // A scroll asked for while laying out (the content grew under a scroll
    // in progress) waits for the range: the pin to the bottom follows it.
    if (m_inScroll)
        return;
    m_inScroll = true;
    m_content->layout()->activate();
    m_inScroll = false;
    QScrollBar *bar = verticalScrollBar();
    const int viewport = this->viewport()->height();
    int target = bar->maximum();
    if (request.target == MessageScrollRequest::Target::Error) {
        const QRect box(m_error->mapTo(m_content, QPoint(0, 0)), m_error->size());
        target = box.bottom() + 1 - viewport;
    } else if (request.target == MessageScrollRequest::Target::Turn && request.turnId) {
        MessageRow *row = m_rowsById.value(*request.turnId);
        if (!row)
            return;
        const QRect r(row->parentWidget()->mapTo(m_content, QPoint(0, 0)),
                      row->parentWidget()->size());
        target = r.center().y() - viewport / 2;
    } else {
        const QRect s(m_sentinel->mapTo(m_content, QPoint(0, 0)), m_sentinel->size());
        target = s.bottom() + 1 - viewport;
    }
    target = std::clamp(target, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
    if (!request.animated || !isVisible()) {
        m_scroll->stop();
        setOwnScroll(target);
    } else {
        animateTo(target);
    }
    m_pinnedToBottom = request.target == MessageScrollRequest::Target::Bottom;
}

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
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(value);
    m_scroll->start();
}

bool MessageListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize) {
        // The sentinel's bottom in the viewport, then the growth rule.
        const QRect s(m_sentinel->mapTo(m_content, QPoint(0, 0)), m_sentinel->size());
        m_model.follower().setSentinelBottom(s.bottom() + 1 - verticalScrollBar()->value());
        m_model.contentHeightChanged(s.bottom() + 1);
    }
    if (watched == m_error && event->type() == QEvent::Paint) {
        QPainter p(m_error);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = DiscussPaint::errorRed(this, m_design);
        fill.setAlphaF(0.1);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_error->rect()), 8, 8);
        p.fillPath(path, fill);
    }
    return QScrollArea::eventFilter(watched, event);
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    m_model.follower().setViewportHeight(viewport()->height());
}

void MessageListView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    m_model.follower().setViewportHeight(viewport()->height());
    m_model.listShown();
}

} // namespace folivo
