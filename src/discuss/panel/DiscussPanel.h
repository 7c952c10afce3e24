#pragma once

#include "cloud/processing/TongduConfirmDialogModifier.h"
#include "discuss/composer/PdfPageStripPicker.h"

#include "design/DesignContext.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/panel/DiscussPanelHeader.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussSharing.h"
#include "discuss/panel/HistoryPopoverView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace folivo {

class Clock;
class CloudImportCoordinator;
class ComposerCard;
class ComposerModel;
class Defaults;
class DiscussPanelModel;
class DiscussViewModel;
class HistoryListModel;
class MessageListView;
class NotificationCenter;
class QuoteHolder;

// The mark by which key handling recognises widgets inside the discussion
// panel: a widget counts when it or one of its ancestors carries it.
namespace DiscussPanelTag {
void mark(QWidget *widget);
bool isInsideDiscussPanel(const QWidget *widget);
} // namespace DiscussPanelTag

// The discussion about the open book: the header, the message list, and at
// the bottom the quoted passage and the composer card with its send-or-stop
// button; the toast over them, the feedback form, the history popover. All
// conversation state is the discussion view model's; the panel's own view
// state is in DiscussPanelModel.
class DiscussPanel : public QWidget
{
    Q_OBJECT

public:
    struct Services
    {
        DesignContext design;
        Clock &clock;
        NotificationCenter *notifications = nullptr;
        Defaults *defaults = nullptr;
        QuoteHolder *quotes = nullptr;
        CloudImportCoordinator *cloudImport = nullptr;
        std::function<bool()> isSignedIn;
        std::function<bool()> isChineseUI;
        // Opens a web address outside the application.
        RichMessageText::Opener opener;
        // The full-book processing confirmation a click on an undigested
        // book's input raises; none raises nothing.
        std::optional<TongduConfirmDialogModifier::Services> processing = std::nullopt;
        // The PDF page strip's thumbnails.
        PdfPageStripPicker::Thumbnails thumbnails = {};
        // The public links of threads; none: sharing is not offered.
        DiscussSharing sharing = {};
        // Puts text on the clipboard; none: the application's clipboard.
        std::function<void(const QString &)> copyText = {};
        // Opens the sign-in sheet; none: a notice says what is needed.
        std::function<void()> requestSignIn = {};
    };

    DiscussPanel(std::shared_ptr<DiscussViewModel> model, Services services,
                 DiscussPanelHeader::Actions actions, QWidget *parent = nullptr);
    ~DiscussPanel() override;

    void setFullScreen(bool fullScreen);
    bool isFullScreen() const { return m_fullScreen; }

    DiscussPanelModel &panelModel() const { return *m_panel; }
    ComposerModel &composerModel() const { return *m_composer; }
    DiscussPanelHeader *header() const { return m_header; }
    MessageListView *list() const { return m_list; }
    ComposerCard *composerCard() const { return m_card; }
    SendOrStopButtonMac *sendButton() const { return m_send; }
    QWidget *quoteChip() const { return m_quoteChip; }
    QLabel *toast() const { return m_toast; }
    FeedbackSheet *feedbackSheet() const { return m_feedback; }
    HistoryPopoverView *historyPopover() const { return m_history; }
    HistoryListModel &historyList() const { return *m_historyList; }
    void showHistory();
    // The share view of a thread, in a popover under the More button.
    void showShare(const QString &threadId, const QString &threadTitle, const QList<UiTurn> &turns);
    QWidget *sharePopover() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Tab and Shift+Tab go round the panel's own controls, so the keyboard
    // never falls out of the panel into the reader beside it.
    bool focusNextPrevChild(bool next) override;

public:
    // The panel's controls in the order Tab reaches them.
    QList<QWidget *> tabChain() const;

private:
    QWidget *buildQuoteChip();
    void syncQuote();
    void syncSend();
    void syncToast();
    void syncFeedback();
    void placeToast();
    void fitComposerArea();

    Services m_services;
    std::shared_ptr<DiscussViewModel> m_model;
    std::unique_ptr<ComposerModel> m_composer;
    std::unique_ptr<DiscussPanelModel> m_panel;
    std::unique_ptr<HistoryListModel> m_historyList;
    DiscussPanelHeader *m_header;
    QWidget *m_divider;
    MessageListView *m_list;
    QWidget *m_composerArea;
    QWidget *m_quoteChip = nullptr;
    QLabel *m_quoteLabel = nullptr;
    ComposerCard *m_card;
    SendOrStopButtonMac *m_send;
    QLabel *m_toast;
    QPointer<FeedbackSheet> m_feedback;
    QPointer<HistoryPopoverView> m_history;
    QPointer<QWidget> m_share;
    bool m_fullScreen = false;
};

} // namespace folivo
