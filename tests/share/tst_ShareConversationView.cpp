// Sharing from the discussion panel as a person would, under Xvfb, against
// the service double: Share from the More menu creates the link and copies
// it (the system clipboard), a later question offers "Update to latest",
// the link is deleted after its confirmation; the history marks shared
// threads and shares one from a row's context menu; a signed-out user is
// told to sign in. Renders each state light and dark under ui-renders/.

#include "DiscussViewModelFixture.h"
#include "PanelScripts.h"
#include "ShareRoutes.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "app/InterfaceTranslations.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/MarkdownTextView.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/HistoryListModel.h"
#include "discuss/panel/MessageListView.h"
#include "discuss/panel/MessageRow.h"
#include "share/ConversationSharing.h"
#include "share/ShareConversationView.h"
#include "share/ShareDestinations.h"
#include "share/ShareManager.h"
#include "share/ShareToast.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace folivo;
using namespace folivo::PanelScripts;

namespace {
const QString bookId = QStringLiteral("user-harbour");
} // namespace

// A test keeps its window in a local variable, so the panel is destroyed when the test returns,
// before cleanup takes away the view model, the services and the quote holder it works with.
class TestShareConversationView : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    std::unique_ptr<DiscussViewModelFixture> m_world;
    std::shared_ptr<ShareServiceState> m_shares;
    std::shared_ptr<DiscussViewModel> m_vm;
    // Owned here and lent as a raw pointer to both the reader context and the panel, so it has to
    // outlive them.
    std::unique_ptr<QuoteHolder> m_quotes;
    // The panel asks for this through a function, so a test can sign the user out while the panel
    // is open.
    bool m_signedIn = true;
    // Receives the addresses the panel would open, in order, so no browser or mail program is
    // started.
    QList<QUrl> m_opened;

    DiscussViewModelFixture &world() { return *m_world; }

    // The returned holder owns the panel, and `out` is a borrowed pointer that is good for as long
    // as the holder lives. Call it once in a test: it replaces m_quotes and m_vm, and an earlier
    // panel would still point at the old quote holder.
    std::unique_ptr<QWidget> makePanel(bool dark, DiscussPanel **out)
    {
        DiscussViewModel::ReaderContext reader;
        reader.bookContent
            = std::make_shared<const BookContentResponse>(DiscussBooks::reflowBook(bookId));
        m_quotes = std::make_unique<QuoteHolder>();
        reader.quoteHolder = m_quotes.get();
        m_vm = world().make(bookId, RenderMode::Reflow, reader);
        auto holder = std::make_unique<QWidget>();
        // Pinned before the panel is created beneath it, so the appearance follows the test's row
        // and not the desktop's setting.
        WidgetAppearance::pin(holder.get(), dark ? ColorScheme::Dark : ColorScheme::Light);
        auto *layout = new QVBoxLayout(holder.get());
        layout->setContentsMargins(0, 0, 0, 0);
        AppServices &root = world().root();
        // Filled by position, so the entries have to keep the order in which the struct declares
        // its members.
        DiscussPanel::Services services { root.design(),
                                          world().clock(),
                                          &root.notifications(),
                                          &root.defaults(),
                                          m_quotes.get(),
                                          nullptr,
                                          [this] { return m_signedIn; },
                                          [] { return false; },
                                          [this](const QUrl &url) { m_opened.append(url); } };
        // Has to be set before `services` is moved into the panel below.
        services.sharing = conversationSharing(root.shares());
        DiscussPanelHeader::Actions actions;
        // Does nothing, so the header's close action leaves the test's window alone.
        actions.onClose = [] {};
        auto *panel = new DiscussPanel(m_vm, std::move(services), std::move(actions), holder.get());
        layout->addWidget(panel);
        // A fixed size keeps line breaks, and with them the rendered images, comparable between
        // runs.
        holder->resize(420, 760);
        holder->show();
        holder->activateWindow();
        *out = panel;
        return holder;
    }

    // The panel's animations never let the loop go quiet: the clock moves to
    // waits of up to `maxWait` ms as it turns.
    bool settle(const std::function<bool()> &done, qint64 maxWait = 5000)
    {
        return world().settleBusy(done, maxWait);
    }

    // The scripted answer has to be queued before the question is sent. The wait covers the title
    // as well as the answer, because sharing takes its title from the thread. A failure here ends
    // this helper but not the test that called it.
    void ask(const QString &question, const QString &answerText, const QString &turnId)
    {
        world().state->scripts.append(answer({ answerText }, turnId));
        m_vm->send(question);
        QVERIFY(settle([&] {
            return !m_vm->hasRunningTask(m_vm->activeThreadId())
                && m_vm->records().isTitled(m_vm->activeThreadId());
        }));
    }

    // Chooses Share in the More menu.
    void shareFromMenu(DiscussPanel *panel)
    {
        // popup returns at once, where exec would block until the menu closes, so the helper can
        // go on to choose the entry itself.
        QMenu *menu = panel->header()->moreMenu();
        menu->popup(panel->header()->moreButton()->mapToGlobal(QPoint(0, 28)));
        QTRY_VERIFY(menu->isVisible());
        QAction *share = nullptr;
        for (QAction *a : menu->actions()) {
            // Found by its English text, which relies on the translations installed in
            // initTestCase.
            if (a->text() == QStringLiteral("Share"))
                share = a;
        }
        QVERIFY(share && share->isEnabled());
        // Making the entry current and pressing Return takes the menu's own keyboard path, which
        // triggers the action and closes the menu; triggering the action directly would skip that.
        menu->setActiveAction(share);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
    }

    QImage render(QWidget *widget, const QString &name, bool dark)
    {
        // Handling one layout request can post another for a parent or child, so a few rounds let
        // nested layouts settle before the picture is taken.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        // A popup's new height arrives from the window system.
        QLayout *layout = widget->layout();
        // The cast is tested first, so `layout` is dereferenced for the share view and not for
        // other widgets, which may have none. The wait's result is dropped on purpose: a height
        // that never matches still gives a picture to look at.
        if (qobject_cast<ShareConversationView *>(widget) && layout->hasHeightForWidth())
            (void)QTest::qWaitFor(
                [&] { return widget->height() == layout->totalHeightForWidth(widget->width()); },
                5000);
        return renderWidget(widget, name, dark);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        // The English plural forms, as the application installs them.
        InterfaceTranslations::install(*QCoreApplication::instance(), { "en" });
    }

    // The service is reset before the world is built on it, and the routes and token follow. The
    // book stored under bookId is the one makePanel opens.
    void init()
    {
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        m_shares = ShareRoutes::install(m_service.service());
        QVERIFY(DiscussViewModelFixture::storeBooks(bookId, QStringLiteral("user-ledger")));
        world().root().sessionToken().setToken(QStringLiteral("session-token"));
        m_signedIn = true;
        m_opened.clear();
    }

    // The order matters: the view model goes before the world it was made in, and the quote holder
    // after both, since the view model was given a raw pointer to it. The service they talk to
    // ends last.
    void cleanup()
    {
        m_vm.reset();
        DiscussViewModelFixture::end(m_world);
        m_quotes.reset();
        m_service.end();
    }

    void shareFromTheMoreMenu_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // One share is followed through its whole life, so the steps depend on each other: the link
    // made first is the one copied, sent, updated and finally deleted, and `url` is compared
    // throughout.
    void shareFromTheMoreMenu()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Set before asking, because ask waits for the thread to be titled, and this title is
        // expected in the create request further down.
        world().state->title = QStringLiteral("The harbour at dawn");
        ask(QStringLiteral("How is the harbour at dawn, when the boats come in?"),
            QStringLiteral("Quiet, grey water; the boats wait for the tide."),
            QStringLiteral("T-1"));

        shareFromMenu(panel);
        auto *view = qobject_cast<ShareConversationView *>(panel->sharePopover());
        QVERIFY(view);
        QTRY_VERIFY(view->isVisible());
        // The view opens while its lookup is still running; the texts below are settled once the
        // service has answered that there is no share.
        QVERIFY(settle(
            [&] { return view->model().stage() == ShareConversationModel::Stage::notShared; }));
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Share conversation"));
        QCOMPARE(view->subtitleLabel()->text(), QStringLiteral("1 Q&A round"));
        QVERIFY(view->createButton()->isVisible());
        QVERIFY(view->createButton()->isEnabled());
        QVERIFY(view->previewCard()->isVisible());
        render(view, QStringLiteral("share-not-shared"), dark);

        // Other text is put on the clipboard first, so finding the link there later proves that
        // creating it made the copy.
        QApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(view->createButton(), Qt::LeftButton);
        // The limit of 0 keeps the clock from jumping over longer waits. With the default, the 2 s
        // confirmation could run out before the toast is checked.
        QVERIFY(settle([&] { return !view->model().isCreating(); }, 0));
        QTRY_VERIFY(view->linkLabel()->isVisible());
        const QString url = view->model().currentShareItem()->url;
        QVERIFY(url.startsWith(QStringLiteral("https://127.0.0.1/s/")));
        QCOMPARE(QApplication::clipboard()->text(), url);
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Link created"));
        QVERIFY(!view->linkLabel()->text().startsWith(QStringLiteral("https://")));
        QVERIFY(view->toast()->isVisible());
        QCOMPARE(view->copyButton()->accessibleName(), QStringLiteral("Copied ✓"));
        // The share already holds the one question asked, so there is nothing to update.
        QVERIFY(!view->updateButton()->isVisible());
        const QJsonObject sent = m_shares->createBodies.value(0);
        QCOMPARE(sent.value("title").toString(), QStringLiteral("The harbour at dawn"));
        QCOMPARE(sent.value("bookTitle").toString(), DiscussBooks::reflowBook(bookId).book.title);
        render(view, QStringLiteral("share-link-created"), dark);

        // The confirmation ends 2 s later; a copy by hand starts it again.
        world().clock().advance(std::chrono::milliseconds(2000));
        QTRY_VERIFY(!view->toast()->isVisible());
        QCOMPARE(view->copyButton()->accessibleName(), QStringLiteral("Copy link"));
        // Emptied first, because the link is still there from the creation and would hide a copy
        // button that does nothing.
        QApplication::clipboard()->clear();
        QTest::mouseClick(view->copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), url);
        QVERIFY(view->toast()->isVisible());

        // "Send to": a new message whose body is the link, and the browser.
        ShareDestinations *send = view->destinations();
        QTRY_VERIFY(send->isVisible());
        QTest::mouseClick(send->tile(ShareDestination::Kind::mail), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().scheme(), QStringLiteral("mailto"));
        // The link is percent-encoded inside the mail address, so it is decoded fully before the
        // comparison.
        QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue("body", QUrl::FullyDecoded), url);
        // This tile is worked by keyboard to cover that path too. value(1) gives an empty address
        // if nothing was opened, so the test fails on the comparison and does not read past the
        // end.
        send->tile(ShareDestination::Kind::open)->setFocus();
        QTest::keyClick(send->tile(ShareDestination::Kind::open), Qt::Key_Return);
        QCOMPARE(m_opened.value(1), QUrl(url));
        view->close();
        // The panel has to let go of the old view first; otherwise the next sharePopover call
        // could return the one that is closing.
        QTRY_VERIFY(!panel->sharePopover());

        // A later question: the share offers to catch up.
        ask(QStringLiteral("And at night?"), QStringLiteral("The lamps come on."),
            QStringLiteral("T-2"));
        shareFromMenu(panel);
        view = qobject_cast<ShareConversationView *>(panel->sharePopover());
        QVERIFY(view);
        QVERIFY(
            settle([&] { return view->model().stage() == ShareConversationModel::Stage::shared; }));
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Shared"));
        // Two questions have been asked and the share holds one: 2 less 1 gives "1 new question",
        // in the singular.
        QCOMPARE(view->noteLabel()->text(),
                 QStringLiteral("1 new question added since. The link still shows the 1 from "
                                "when it was shared."));
        QTRY_VERIFY(view->updateButton()->isVisible());
        render(view, QStringLiteral("share-update-offered"), dark);
        QTest::mouseClick(view->updateButton(), Qt::LeftButton);
        QVERIFY(settle([&] { return !view->model().isUpdating(); }, 0));
        QTRY_VERIFY(!view->updateButton()->isVisible());
        // The share now covers both questions and its address is still the first one, so a link
        // already sent shows the newer content.
        QCOMPARE(m_shares->shares.first().value("turnCount").toInt(), 2);
        QCOMPARE(QApplication::clipboard()->text(), url);

        // Delete asks first; Escape steps back, the confirmation deletes.
        QTest::mouseClick(view->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(view->deleteConfirmation()->isVisible());
        render(view, QStringLiteral("share-delete-confirm"), dark);
        // Escape is sent to the view itself and has to close just the confirmation, which is why
        // the view is checked to be still visible.
        QTest::keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(!view->deleteConfirmation()->isVisible());
        QVERIFY(view->isVisible());
        QTest::mouseClick(view->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(view->deleteConfirmation()->isVisible());
        QTest::mouseClick(view->confirmDeleteButton(), Qt::LeftButton);
        // A successful delete closes the view, so the wait looks at the panel's pointer; asking
        // the view's model here could touch an object that is gone.
        QVERIFY(settle([&] { return !panel->sharePopover(); }, 0));
        QVERIFY(m_shares->shares.isEmpty());
        // The service has lost the share, and the manager's own set has to agree, since the
        // history marks threads from it.
        QVERIFY(world().root().shares().sharedThreadIds().isEmpty());
    }

    // The preview shows the first answer as the discussion shows it: its
    // Markdown read, its citation a link in the accent (no "[...](...)"
    // left), its reference section left to the list under the answer.
    void previewReadsTheAnswerAsThePanelDoes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("answerText");
        QTest::addColumn<QString>("render");
        // One answer with a bold word, two citations and a reference section, so the preview has
        // to handle each of them at once.
        const QString cited
            = QStringLiteral("It is **quiet** at dawn ([the passage](folivo://uid/u1)), and a ship "
                             "waits ([elsewhere](folivo://uid/zz9)).\n\nReferences\n"
                             "1. [Tide tables](https://example.org/tides)");
        QTest::newRow("light") << false << cited << QStringLiteral("share-preview-citation");
        QTest::newRow("dark") << true << cited << QStringLiteral("share-preview-citation");
        // More than the card's three lines: the last one ends in "…".
        QTest::newRow("long answer")
            << false
            << QStringLiteral("The boats come in on the **morning tide** ([the passage]"
                              "(folivo://uid/u2)), one after another, and the gulls follow them "
                              "along the pier while the nets are hauled up and the catch is "
                              "counted and sold on the stones before the town is awake.\n\n"
                              "- the first boat\n- the second boat")
            << QStringLiteral("share-preview-long-answer");
    }
    void previewReadsTheAnswerAsThePanelDoes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, answerText);
        // This local hides the render method, which is why the call further down is written with
        // `this->`.
        QFETCH(QString, render);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        world().state->title = QStringLiteral("The harbour at dawn");
        ask(QStringLiteral("What is the harbour like?"), answerText, QStringLiteral("T-1"));
        // What the panel shows of the answer.
        MessageRow *row = panel->list()->row(1);
        QVERIFY(row && row->answerView());
        QStringList shownBlocks;
        QStringList shownLinks;
        // Gathers text and links in reading order, block by block, as the reference for the
        // preview. A block of another kind fails the cast and stops the test before a part could
        // be missed.
        for (int i = 0; i < row->answerView()->blockCount(); ++i) {
            auto *text = qobject_cast<RichMessageText *>(row->answerView()->blockView(i));
            QVERIFY(text);
            shownBlocks.append(text->toPlainText());
            for (const InlineRun &run : text->content())
                if (!run.link.isEmpty())
                    shownLinks.append(run.link);
        }
        // If the panel showed no links, two empty lists would compare equal below and prove
        // nothing.
        QVERIFY(!shownLinks.isEmpty());

        shareFromMenu(panel);
        auto *view = qobject_cast<ShareConversationView *>(panel->sharePopover());
        QVERIFY(view);
        QVERIFY(settle(
            [&] { return view->model().stage() == ShareConversationModel::Stage::notShared; }));
        const InlineText preview = view->previewAnswer();
        const QString previewText = InlineMarkdown::plainText(preview);
        // The preview's content is the whole answer, with blocks joined by line breaks, even in
        // the long row: the limit of three lines affects what the card draws, not this text.
        QCOMPARE(previewText, shownBlocks.join(u'\n'));
        QVERIFY2(!previewText.contains(QStringLiteral("](")), qPrintable(previewText));
        QVERIFY(!previewText.contains(QStringLiteral("folivo://")));
        QStringList previewLinks;
        bool strong = false;
        for (const InlineRun &run : preview) {
            if (!run.link.isEmpty())
                previewLinks.append(run.link);
            strong = strong || run.strong;
        }
        QCOMPARE(previewLinks, shownLinks);
        QVERIFY(strong);
        // The card draws the link in the skin's accent, as the answer does;
        // the card itself is light whatever the appearance.
        const QImage shot = this->render(view, render, dark);
        const QColor accent = world().root().design().themes.accent().resolve(Appearance::light());
        // The picture is read at two pixels to each unit of the widget, so position and size are
        // both doubled: a card at (12, 40) and 300 wide starts at (24, 80) and is 600 wide.
        const QRect card(view->previewCard()->mapTo(view, QPoint(0, 0)) * 2,
                         view->previewCard()->size() * 2);
        int accented = 0;
        // QRect's bottom and right are the last row and column inside the rectangle, so "<="
        // covers the card exactly.
        for (int y = card.top(); y <= card.bottom(); ++y)
            for (int x = card.left(); x <= card.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Adds 1 when the three channel differences sum to less than 60. Differences of
                // 10, 20 and 25 make 55 and count, while 20 in each makes 60 and does not. The
                // margin lets slightly blended text edges through.
                accented += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                        + std::abs(c.blue() - accent.blue())
                    < 60;
            }
        QVERIFY2(accented >= 20, qPrintable(QString::number(accented)));
    }

    void historyMarksAndSharesThreads_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void historyMarksAndSharesThreads()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        world().state->title = QStringLiteral("The harbour at dawn");
        ask(QStringLiteral("How is the harbour?"), QStringLiteral("Quiet."), QStringLiteral("T-1"));
        // Kept now, because the new conversation changes the active thread.
        const QString first = m_vm->activeThreadId();
        QTest::mouseClick(panel->header()->newConversationButton(), Qt::LeftButton);
        world().state->title = QStringLiteral("The white whale");
        ask(QStringLiteral("Where is the whale?"), QStringLiteral("It rises."),
            QStringLiteral("T-2"));
        // The first thread was shared earlier (on this or another device).
        m_shares->add(first, QStringLiteral("The harbour at dawn"), 1);

        // The share was added to the service's state behind the application's back, so the mark
        // can appear only after the list of shares has been fetched.
        panel->showHistory();
        HistoryPopoverView *history = panel->historyPopover();
        QTRY_VERIFY(history && history->isVisible());
        HistoryRow *sharedRow = nullptr;
        // The lambda is called anew on each try, so it looks through the rows as they are at that
        // moment, and `sharedRow` is set once the mark has appeared.
        QTRY_VERIFY([&] {
            for (HistoryRow *row : history->rows()) {
                if (row->thread().id == first
                    && row->captionParts().contains(QStringLiteral("· Shared")))
                    sharedRow = row;
            }
            return sharedRow != nullptr;
        }());
        for (HistoryRow *row : history->rows()) {
            if (row->thread().id != first)
                QVERIFY(!row->captionParts().contains(QStringLiteral("· Shared")));
        }
        render(history, QStringLiteral("share-history-marked"), dark);

        // Share in the row's context menu opens the share view for that thread.
        QTimer::singleShot(0, this, [] {
            // This runs from the event loop and is queued before the event is sent: if the row
            // runs its menu with exec, sendEvent does not return until the menu closes, and the
            // keys have to come from inside that loop.
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Down moves to the first entry and Return chooses it, so this counts on Share being
            // first in the row's menu.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const QPoint at(40, sharedRow->height() / 2);
        QContextMenuEvent press(QContextMenuEvent::Mouse, at, sharedRow->mapToGlobal(at));
        QApplication::sendEvent(sharedRow, &press);
        QTRY_VERIFY(panel->sharePopover());
        // The view can be deleted while the loop turns. The guarded pointer then becomes null,
        // which ends the wait early and lets the check below report the reason instead of using a
        // deleted object.
        QPointer<ShareConversationView> view
            = qobject_cast<ShareConversationView *>(panel->sharePopover());
        QVERIFY(!panel->historyPopover() || !panel->historyPopover()->isVisible());
        QVERIFY(settle([&] {
            return !view || view->model().stage() == ShareConversationModel::Stage::shared;
        }));
        QVERIFY2(view, "the share view closed by itself");
        // The second thread is the active one, so this shows that the view took the thread of the
        // clicked row and not the current conversation.
        QCOMPARE(view->model().input().threadId, first);
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Shared"));
        QTRY_VERIFY(view->linkLabel()->text().startsWith(QStringLiteral("127.0.0.1/s/")));
        render(view, QStringLiteral("share-from-history"), dark);
        view->close();
    }

    // Someone else signs in on this computer: the history's shared marks go
    // at once, and come back only for that account's own shares.
    void historyMarksBelongToTheAccount()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ask(QStringLiteral("How is the harbour?"), QStringLiteral("Quiet."), QStringLiteral("T-1"));
        const QString thread = m_vm->activeThreadId();
        m_shares->add(thread, QStringLiteral("The harbour"), 1);
        panel->showHistory();
        QTRY_VERIFY(panel->historyList().isShared(thread));
        // Closed so that showHistory below opens it afresh for the other account.
        panel->historyPopover()->close();

        // The other account's listing is slow: until it answers, no mark.
        m_shares->holdListings = true;
        // Listings are already being held, so the new account's first one cannot slip through. The
        // token changes before the notification, so whoever reacts to it finds the new one.
        world().root().sessionToken().setToken(QStringLiteral("token-bob"));
        world().root().notifications().post(AuthTokenStore::sessionRefreshedNotification);
        // No event loop runs between the post and this check, so the marks have to be dropped
        // while the notification is handled, not when the next listing arrives.
        QVERIFY(!panel->historyList().isShared(thread));
        panel->showHistory();
        HistoryPopoverView *history = panel->historyPopover();
        QTRY_VERIFY(history && history->isVisible());
        // One held listing shows that the request has gone out and is unanswered, so the rows
        // below are examined during the wait itself.
        QTRY_COMPARE(m_shares->heldListings.size(), 1);
        for (HistoryRow *row : history->rows())
            QVERIFY(!row->captionParts().contains(QStringLiteral("· Shared")));
        QVERIFY(!panel->historyList().isShared(thread));
        QCOMPARE(m_shares->releaseListings(), 1);
        // Without waiting for the load to end, the last check could pass merely because the answer
        // had not been read yet.
        QTRY_VERIFY(!world().root().shares().isLoading());
        QVERIFY(!panel->historyList().isShared(thread));
        history->close();
    }

    void signedOutIsToldToSignIn()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ask(QStringLiteral("How is the harbour?"), QStringLiteral("Quiet."), QStringLiteral("T-1"));
        // Changed after the question was answered, and the session token stays set, so the refusal
        // has to come from the panel's own check. The menu entry stays enabled, as shareFromMenu
        // demands, and explains itself when chosen.
        m_signedIn = false;
        shareFromMenu(panel);
        // Until the toast appears the message may be unset; value_or turns that into an empty
        // text, which the retries can compare.
        QTRY_COMPARE(panel->panelModel().toastMessage().value_or(QString()),
                     QStringLiteral("Sign in to share conversations"));
        QVERIFY(!panel->sharePopover());
        // The log may also hold requests from the question asked above, so the paths are examined
        // and not the number of requests.
        for (const ServiceRequest &r : m_service.service().requests())
            QVERIFY(!r.rawPath().startsWith("/api/shares"));
    }
};

// Widgets, menus and the clipboard need a full QApplication, unlike the model's test. The moc
// include follows because the class is defined in this source file.
QTEST_MAIN(TestShareConversationView)
#include "tst_ShareConversationView.moc"
