/*
 * Lays out the discussion column and wires it both ways: clicks go to the models, and the models'
 * change signals come back to sync functions that read the current state afresh instead of taking
 * it from the signal. The constructor makes the models, then the widgets bound to them, then the
 * connections, and last an application-wide event filter; the destructor starts from the filter
 * and removes those widgets before the models. The history, share and feedback views are made on
 * demand and held in guarded pointers, since they can go away before the panel does.
 */
#include "discuss/panel/DiscussPanel.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/TongduConfirmDialogModifier.h"
#include "design/AppearanceManager.h"
#include "design/PlainToolTip.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/ComposerCard.h"
#include "discuss/composer/ComposerModel.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/HistoryListModel.h"
#include "discuss/panel/HistoryPopoverView.h"
#include "discuss/panel/MessageListView.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QClipboard>
#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace folivo {

namespace DiscussPanelTag {

namespace {
const char *const markName = "folivoDiscussPanelMark";
}

// The mark is a dynamic property, so a widget of whatever class can carry it without a shared base
// class.
void mark(QWidget *widget) { widget->setProperty(markName, true); }

// Starts with the widget itself and climbs its parents, so marking the panel once covers
// everything nested in it. A null widget gives false.
bool isInsideDiscussPanel(const QWidget *widget)
{
    // parentWidget() also leads out of a popup to the widget that owns it, so a popup parented
    // inside the panel counts as inside.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // A widget without the mark gives an invalid QVariant, which fails the type test. A mark
        // set to false does not end the climb: an ancestor can still answer true.
        const QVariant value = w->property(markName);
        if (value.typeId() == QMetaType::Bool && value.toBool())
            return true;
    }
    return false;
}

} // namespace DiscussPanelTag

namespace {

// The 1-point rule under the header.
class Hairline : public QWidget
{
public:
    Hairline(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is resolved at every paint, so after a theme change a repaint is enough.
        QPainter(this).fillRect(rect(),
                                ThemePaint::resolve(DiscussColors::hairline(), this, m_design));
    }

private:
    DesignContext m_design;
};

// The chip of the passage waiting for the next question.
class QuoteChip : public QWidget
{
public:
    QuoteChip(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        setObjectName(QStringLiteral("quote-chip"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The rounded shape is smaller than the widget: in a chip of 400 by 40 it starts at x = 12
        // and is 376 wide and 34 high. The 6 left free at the bottom separate it from the composer
        // card.
        path.addRoundedRect(QRectF(rect()).adjusted(12, 0, -12, -6), 8, 8);
        p.fillPath(
            path, ThemePaint::resolve(ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0"), this, m_design));
    }

private:
    DesignContext m_design;
};

} // namespace

namespace {

// The composer follows the book's cloud reading on the coordinator.
ComposerCloudReading composerCloudReading(CloudImportCoordinator *cloudImport)
{
    // Without a coordinator both functions stay empty, so there is neither a state to ask for nor
    // a signal to follow.
    if (!cloudImport)
        return {};
    // Both functions hold the bare coordinator pointer, so the coordinator must outlive whoever
    // calls them.
    return { [cloudImport](const QString &bookId) { return cloudImport->isProcessing(bookId); },
             [cloudImport](QObject *context, std::function<void()> changed) {
                 // Both signals lead to the same callback, which gets no detail and has to ask
                 // again. The connections end when `context` is destroyed.
                 QObject::connect(cloudImport, &CloudImportCoordinator::inFlightChanged, context,
                                  changed);
                 QObject::connect(cloudImport, &CloudImportCoordinator::failureChanged, context,
                                  changed);
             } };
}

// The composer asks before a cloud reading starts through the confirmation
// modifier.
ComposerProcessingConfirmation
composerConfirmation(const TongduConfirmDialogModifier::Services &services)
{
    // The services are captured by value because the returned function is called long after the
    // reference passed in may have ended.
    return [services](const QString &bookId, QObject *owner) -> std::function<void()> {
        // Each call for a book makes a new modifier, handed `owner`. The function returned below
        // presents that same one each time it is called, and is valid only while the modifier
        // lives.
        auto *confirmation = new TongduConfirmDialogModifier(bookId, services, owner);
        return [confirmation] { confirmation->present(); };
    };
}

} // namespace

// The initialisers depend on the order in which the header declares the members: the composer
// model reads m_services and m_model, so both must be declared before it. The panel model in turn
// takes the composer model by reference and so is declared after it and destroyed before it.
DiscussPanel::DiscussPanel(std::shared_ptr<DiscussViewModel> model, Services services,
                           DiscussPanelHeader::Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_model(std::move(model))
    , m_composer(std::make_unique<ComposerModel>(m_model, m_services.notifications,
                                                 composerCloudReading(m_services.cloudImport)))
{
    setObjectName(QStringLiteral("discuss-panel-view"));
    setAccessibleName(tr("Discussion"));
    DiscussPanelTag::mark(this);
    const DesignContext design = m_services.design;
    // `design` is a local copy that ends with the constructor, so the lambdas capture a pointer to
    // the theme manager it refers to, not `design` itself. The same goes for the clock below; both
    // must outlive the panel.
    ThemeManager *themes = &design.themes;
    // These values are matched to the fields by position, so a change in the order of the struct's
    // fields has to be followed here.
    DiscussPanelModel::Services panelServices { m_services.clock,
                                                m_services.notifications,
                                                m_services.quotes,
                                                [themes] { return themes->currentSkin().id(); },
                                                m_services.isChineseUI,
                                                m_services.isSignedIn,
                                                {} };
    m_panel = std::make_unique<DiscussPanelModel>(m_model, *m_composer, std::move(panelServices));
    Clock *clock = &m_services.clock;
    const DiscussSharing &sharing = m_services.sharing;
    HistoryListModel::Services historyServices { [clock] { return clock->now(); },
                                                 m_services.isSignedIn,
                                                 {} };
    // The list gets a source of shared ids only where sharing is offered; otherwise the function
    // stays empty.
    if (sharing.isOffered())
        historyServices.sharedThreadIds = sharing.sharedThreadIds;
    m_historyList = std::make_unique<HistoryListModel>(m_model, std::move(historyServices));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new DiscussPanelHeader(design, *m_panel, std::move(actions), this);
    column->addWidget(m_header);
    m_divider = new Hairline(design, this);
    column->addWidget(m_divider);
    m_list = new MessageListView(design, *m_panel, m_services.defaults, this);
    if (m_services.opener)
        m_list->setOpener(m_services.opener);
    // The stretch of 1 gives the list the height left over by the header, the rule and the
    // composer area.
    column->addWidget(m_list, 1);

    m_composerArea = new QWidget(this);
    m_composerArea->setObjectName(QStringLiteral("composer-area"));
    auto *area = new QVBoxLayout(m_composerArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    area->addWidget(buildQuoteChip());
    auto *cardRow = new QVBoxLayout;
    cardRow->setContentsMargins(14, 0, 14, 14);
    m_card = new ComposerCard(design, *m_composer, m_services.notifications, m_composerArea);
    if (m_services.processing)
        m_card->setProcessingConfirmation(composerConfirmation(*m_services.processing));
    if (m_services.thumbnails.render)
        m_card->setThumbnails(m_services.thumbnails);
    m_send = new SendOrStopButtonMac(design);
    m_card->setSendControl(m_send);
    cardRow->addWidget(m_card);
    area->addLayout(cardRow);
    column->addWidget(m_composerArea);
    m_composerArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // The toast is in no layout, because it floats over the others: placeToast() sets its size and
    // position by hand.
    m_toast = new QLabel(this);
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setObjectName(QStringLiteral("discuss-toast"));
    m_toast->setFont(ThemePaint::font(12, QFont::Medium));
    m_toast->setContentsMargins(14, 7, 14, 7);
    // Clicks pass through the toast to what lies under it, so a notice does not block the
    // conversation.
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label draws just its text; the rounded background is painted in eventFilter().
    m_toast->installEventFilter(this);
    m_toast->hide();

    // Sending goes through the composer model, which holds the input, while stopping goes straight
    // to the view model, which runs the answer.
    connect(m_send, &SendOrStopButtonMac::sendClicked, m_composer.get(),
            &ComposerModel::sendComposerText);
    connect(m_send, &SendOrStopButtonMac::stopClicked, m_model.get(),
            &DiscussViewModel::stopAnswer);
    // The button's state mixes values from two models, so a change in either must lead to
    // syncSend(). A new input to that function needs its signal connected here as well.
    connect(m_model.get(), &DiscussViewModel::streamingChanged, this, &DiscussPanel::syncSend);
    connect(m_model.get(), &DiscussViewModel::inputChanged, this, &DiscussPanel::syncSend);
    connect(m_composer.get(), &ComposerModel::stateChanged, this, &DiscussPanel::syncSend);
    connect(m_panel.get(), &DiscussPanelModel::toastChanged, this, &DiscussPanel::syncToast);
    connect(m_panel.get(), &DiscussPanelModel::feedbackTurnChanged, this,
            &DiscussPanel::syncFeedback);
    connect(m_panel.get(), &DiscussPanelModel::quoteChanged, this, &DiscussPanel::syncQuote);
    connect(m_header, &DiscussPanelHeader::historyRequested, this, &DiscussPanel::showHistory);
    if (sharing.isOffered()) {
        // For the open thread the id and turns come from the view model and the title from the
        // panel model; a history row brings all three in its own thread.
        connect(m_panel.get(), &DiscussPanelModel::shareRequested, this, [this] {
            showShare(m_model->activeThreadId(), m_panel->activeThreadTitle(), m_model->turns());
        });
        connect(m_historyList.get(), &HistoryListModel::shareRequested, this,
                [this](const DiscussThread &thread) {
                    if (m_history)
                        m_history->close();
                    // Opened once the row's menu and the history have gone:
                    // a popup shown while they close can be closed with them.
                    QPointer<DiscussPanel> self(this);
                    // The thread is captured by value: the reference the signal gave need not be
                    // valid when the timer fires.
                    QTimer::singleShot(0, this, [self, thread] {
                        if (self)
                            self->showShare(thread.id, thread.title, thread.turns);
                    });
                });
        // History rows show which threads are shared.
        if (sharing.watch) {
            // The callback holds a bare pointer to the list model, so it must not run after that
            // model is gone; the model is passed along as the first argument.
            HistoryListModel *history = m_historyList.get();
            sharing.watch(history, [history] { Q_EMIT history->changed(); });
        }
    } else {
        connect(m_panel.get(), &DiscussPanelModel::shareRequested, this,
                [this] { m_panel->showToast(tr("Sharing is not available")); });
        connect(m_historyList.get(), &HistoryListModel::shareRequested, this,
                [this] { m_panel->showToast(tr("Sharing is not available")); });
    }
    // The window's sign-in sheet, where the window offers one.
    const auto signIn = [this, requestSignIn = services.requestSignIn] {
        if (requestSignIn)
            requestSignIn();
        else
            m_panel->showToast(tr("Sign in to share conversations"));
    };
    connect(m_panel.get(), &DiscussPanelModel::signInRequested, this, signIn);
    connect(m_historyList.get(), &HistoryListModel::signInRequested, this, signIn);
    // The quote's text colour is fixed when it is synced, so a repaint alone would keep the old
    // one.
    connect(&design.appearance, &AppearanceManager::changed, this, [this] {
        syncQuote();
        update();
    });
    connect(themes, &ThemeManager::currentSkinChanged, this, [this] {
        m_panel->refreshRows();
        update();
    });
    // The filter sees the events of the whole application, and eventFilter() uses the header and
    // the models, so it is installed once they all exist.
    qApp->installEventFilter(this);
    syncQuote();
    syncSend();
}

DiscussPanel::~DiscussPanel()
{
    // This comes first so that events sent while the widgets below are being deleted no longer
    // reach eventFilter(), which would use them.
    qApp->removeEventFilter(this);
    // These pointers become null when their widget is destroyed, and deleting null does nothing,
    // so a view that has already closed needs no test. The feedback sheet is made with the window,
    // not the panel, so it is removed here explicitly.
    delete m_feedback;
    delete m_history;
    delete m_share;
    // The widgets bind to the models: they go first.
    delete m_list;
    delete m_header;
    delete m_card;
}

QWidget *DiscussPanel::buildQuoteChip()
{
    m_quoteChip = new QuoteChip(m_services.design, m_composerArea);
    auto *row = new QHBoxLayout(m_quoteChip);
    // The margins count from the widget's edge, not from the painted shape: 24 at the sides is the
    // shape's inset of 12 plus 12 of padding, and 14 at the bottom is the gap of 6 plus 8, which
    // matches the 8 at the top.
    row->setContentsMargins(24, 8, 24, 14);
    row->setSpacing(8);
    auto *icon = new FolivoIcon(m_services.design, QStringLiteral("lucide_message-square"), 12,
                                m_quoteChip);
    icon->setColor(m_services.design.themes.spec().accent);
    m_quoteLabel = new QLabel(m_quoteChip);
    m_quoteLabel->setTextFormat(Qt::PlainText); // the book's text
    m_quoteLabel->setObjectName(QStringLiteral("quote-chip-text"));
    m_quoteLabel->setFont(ThemePaint::font(12));
    // With an ignored width hint a long passage cannot widen the panel; the label takes the space
    // it is given and syncQuote() shortens the text to fit.
    m_quoteLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *close = new CapsuleButton(m_services.design, m_quoteChip);
    close->setIcon(QStringLiteral("xmark"), 10);
    close->setForeground(DiscussColors::inkTertiary());
    close->setAccessibleName(tr("Remove Quote"));
    close->setToolTip(tr("Remove Quote"));
    row->addWidget(icon);
    row->addWidget(m_quoteLabel, 1);
    row->addWidget(close);
    connect(close, &QAbstractButton::clicked, m_panel.get(), &DiscussPanelModel::dismissQuote);
    return m_quoteChip;
}

// Shows or hides the chip and fits the passage on one line. The result depends on the label's
// width and the current colours, so it is run again after a resize or a change of appearance, not
// just when the quote changes.
void DiscussPanel::syncQuote()
{
    const std::optional<QString> text = m_panel->quoteChipText();
    m_quoteChip->setVisible(text.has_value());
    if (!text)
        return;
    const QFontMetrics fm(m_quoteLabel->font());
    QString line = *text;
    // Each line break becomes one space, so "a\nb" shows as "a b". The tooltip below keeps the
    // passage whole, with its breaks.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The floor of 40 keeps some text in the label when it is very narrow or has not yet been laid
    // out.
    m_quoteLabel->setText(fm.elidedText(line, Qt::ElideRight, std::max(40, m_quoteLabel->width())));
    m_quoteLabel->setToolTip(plainToolTip(*text));
    ThemePaint::tint(m_quoteLabel,
                     ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_services.design));
}

void DiscussPanel::syncSend()
{
    m_send->setState(m_model->streaming(), m_composer->hasInput(), m_composer->canDiscuss());
}

void DiscussPanel::syncToast()
{
    const std::optional<QString> &message = m_panel->toastMessage();
    m_toast->setVisible(message.has_value());
    if (!message)
        return;
    // The text must be set before placeToast(), which takes the toast's size from it.
    m_toast->setText(*message);
    QPalette pal = m_toast->palette();
    // The text takes the theme's background colour, since the fill painted behind it in
    // eventFilter() is the ink colour: the toast is the page inverted.
    pal.setColor(QPalette::WindowText,
                 ThemePaint::resolve(m_services.design.themes.spec().bg, this, m_services.design));
    m_toast->setPalette(pal);
    placeToast();
    // Siblings made or raised later could otherwise cover the toast.
    m_toast->raise();
}

// Centres the toast on the panel: with a panel 400 wide and a toast 160 wide, x is (400 - 160) / 2
// = 120. resizeEvent() calls it again while the toast is visible.
void DiscussPanel::placeToast()
{
    m_toast->adjustSize();
    m_toast->move((width() - m_toast->width()) / 2, (height() - m_toast->height()) / 2);
}

// Follows the panel model's feedback turn: a turn opens the sheet, no turn removes it. The sheet's
// buttons do not close it themselves here; they go to the model, whose change signal leads back to
// this function.
void DiscussPanel::syncFeedback()
{
    const std::optional<UiTurn> &turn = m_panel->feedbackTurn();
    if (!turn) {
        if (m_feedback) {
            m_feedback->hide();
            // Deletion is deferred because this can run inside a signal the sheet itself is
            // emitting; hiding it first makes it disappear at once.
            m_feedback->deleteLater();
        }
        return;
    }
    // A sheet that is already there stays as it is, with the turn it was made for.
    if (m_feedback)
        return;
    m_feedback = new FeedbackSheet(m_services.design, *turn, window());
    connect(m_feedback, &FeedbackSheet::submitted, m_panel.get(),
            &DiscussPanelModel::submitFeedback);
    connect(m_feedback, &FeedbackSheet::cancelled, m_panel.get(),
            &DiscussPanelModel::cancelFeedback);
    m_feedback->show();
}

void DiscussPanel::showHistory()
{
    if (m_history)
        m_history->close();
    // Every opening starts with an empty search.
    m_historyList->setQuery(QString());
    // The rows learn which threads are shared from a fresh listing.
    if (m_services.sharing.isOffered() && m_services.sharing.refresh)
        m_services.sharing.refresh();
    m_history = new HistoryPopoverView(m_services.design, *m_historyList, this);
    // Closing deletes the popover, which also clears m_history, so historyPopover() gives null
    // afterwards.
    m_history->setAttribute(Qt::WA_DeleteOnClose);
    m_history->popUp(m_header->moreButton());
}

QWidget *DiscussPanel::sharePopover() const { return m_share; }

void DiscussPanel::showShare(const QString &threadId, const QString &threadTitle,
                             const QList<UiTurn> &turns)
{
    if (!m_services.sharing.isOffered())
        return;
    // At most one share view is kept: the earlier one is closed before m_share is pointed at the
    // new one.
    if (m_share)
        m_share->close();
    std::function<void(const QString &)> copy = m_services.copyText;
    if (!copy)
        copy = [](const QString &text) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(text);
        };
    const DiscussShareRequest request {
        threadId,
        threadTitle,
        m_model->bookId(),
        turns,
        m_services.design,
        m_services.clock,
        std::move(copy),
        m_services.isChineseUI,
        m_services.opener,
        this,
        m_header->moreButton(),
        [model = std::weak_ptr<DiscussViewModel>(m_model)](const QString &address) {
            // The share view holds the model weakly and so does not keep a closed discussion
            // alive. Once the model is gone, every address counts as not valid.
            const auto held = model.lock();
            return held && held->book().isValidCitationLink(address);
        }
    };
    m_share = m_services.sharing.open(request);
}

void DiscussPanel::setFullScreen(bool fullScreen)
{
    // Set before fitComposerArea() runs at the end, since that function reads it.
    m_fullScreen = fullScreen;
    m_header->setFullScreen(fullScreen);
    m_list->setFullScreen(fullScreen);
    // In full screen the composer area is at most 680 points wide, centred.
    m_composerArea->setMaximumWidth(fullScreen ? MessageListView::fullScreenWidth
                                               : QWIDGETSIZE_MAX);
    layout()->setAlignment(m_composerArea, fullScreen ? Qt::AlignHCenter : Qt::Alignment());
    fitComposerArea();
}

void DiscussPanel::fitComposerArea()
{
    // A centred item gets only its preferred width from the layout; in full
    // screen the composer is as wide as the conversation above it.
    m_composerArea->setMinimumWidth(
        m_fullScreen ? std::min(width(), int(MessageListView::fullScreenWidth)) : 0);
}

// Sees events of the toast and, through the application, of every other widget. It acts on three
// kinds and then returns the base class's answer, which lets the event go on to its receiver.
bool DiscussPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the label's own painting, so the fill lies under the text.
    if (watched == m_toast && event->type() == QEvent::Paint) {
        QPainter p(m_toast);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = ThemePaint::ink(m_toast, m_services.design);
        fill.setAlphaF(0.95);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_toast->rect()), 8, 8);
        p.fillPath(path, fill);
    }
    // A scheme pinned on the panel or around it (the reader's black page
    // darkens its column) recolours what was coloured when it was synced.
    if (event->type() == QEvent::DynamicPropertyChange && watched->isWidgetType()
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName()
            == WidgetAppearance::pinProperty()) {
        const auto *w = static_cast<QWidget *>(watched);
        // Pins on widgets beside or below the panel are passed over; just the panel and its
        // ancestors in the same window matter here.
        if (w == this || w->isAncestorOf(this)) {
            m_header->sync();
            syncQuote();
            m_panel->refreshRows();
            update();
        }
    }
    // A click in the panel gives it the text-size commands until a click in
    // the book takes them back (the reader screen clears the flag).
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const auto *w = static_cast<QWidget *>(watched);
        // The mark alone would also accept a popup owned by the panel; the window test leaves
        // those out.
        if (w->window() == window() && DiscussPanelTag::isInsideDiscussPanel(w))
            m_panel->setLastTapWasInPanel(true);
    }
    return QWidget::eventFilter(watched, event);
}

void DiscussPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The full-screen minimum follows the panel's width, so it is worked out anew at every size.
    fitComposerArea();
    if (m_toast->isVisible())
        placeToast();
    syncQuote();
}

// The panel draws nothing itself, so what lies behind it shows wherever its children leave space.
void DiscussPanel::paintEvent(QPaintEvent *) { }

QList<QWidget *> DiscussPanel::tabChain() const
{
    QList<QWidget *> chain;
    // Qt's focus chain is a ring through the whole window: the walk starts after the panel, ends
    // on returning to it, and skips the widgets outside it.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (!isAncestorOf(w) || w->window() != window())
            continue;
        // Disabled and hidden controls are left out. As real visibility is required too, a panel
        // that is not on screen gives an empty chain.
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !w->isEnabled()
            || !w->isVisibleTo(const_cast<DiscussPanel *>(this)) || !w->isVisible())
            continue;
        // A widget's focus proxy stands for it.
        if (w->focusProxy())
            continue;
        chain.append(w);
    }
    // The order of the screen, top to bottom, then left to right: rows are
    // made as they are needed, so the order they were made in says nothing.
    // The rows' controls go between the header and the composer by their
    // place in the conversation, not in the viewport: a control scrolled out
    // of view (and the scroll a focused one brings) must not reorder them.
    const QWidget *content = m_list ? m_list->widget() : nullptr;
    // Gives each control a sort key of band, y and x, compared in that order. A header button at y
    // = 10 gets {0, 10, x}, a row's control 2400 down the conversation {1, 2400, x}, and a
    // composer button at y = 700 {2, 700, x}, so the composer follows the row despite its smaller
    // y.
    const auto place = [this, content](const QWidget *w) {
        if (content && content->isAncestorOf(w)) {
            const QPoint at = w->mapTo(content, QPoint(0, 0));
            return std::tuple { 1, at.y(), at.x() };
        }
        const QPoint at = w->mapTo(this, QPoint(0, 0));
        const bool above = m_list && at.y() < m_list->mapTo(this, QPoint(0, 0)).y();
        return std::tuple { above ? 0 : 2, at.y(), at.x() };
    };
    // Controls with equal keys keep their order from the focus chain, so the result does not vary
    // between calls.
    std::stable_sort(chain.begin(), chain.end(),
                     [&place](const QWidget *a, const QWidget *b) { return place(a) < place(b); });
    return chain;
}

bool DiscussPanel::focusNextPrevChild(bool next)
{
    const QList<QWidget *> chain = tabChain();
    // With no stop to go to, the default handling decides, and focus may then leave the panel.
    if (chain.isEmpty())
        return QWidget::focusNextPrevChild(next);
    QWidget *current = QApplication::focusWidget();
    // The chain holds no widget that has a proxy, so the proxies are followed to the one that can
    // be in it.
    while (current && current->focusProxy())
        current = current->focusProxy();
    qsizetype at = chain.indexOf(current);
    if (at < 0) {
        // The focus is inside a control that is not itself a stop (a text
        // view's viewport): start from the stop that holds it.
        for (qsizetype i = 0; i < chain.size() && at < 0; ++i) {
            if (chain[i]->isAncestorOf(current))
                at = i;
        }
    }
    qsizetype to = 0;
    // With no known position, Tab enters at the first stop and Shift+Tab at the last.
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    // The reason tells the control which way focus came, which some use, for instance, to select
    // their text.
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace folivo
