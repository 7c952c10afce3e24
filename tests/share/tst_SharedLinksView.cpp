// The list of shared links and the link sheet driven as a person would,
// under Xvfb, against the service double: keys and clicks on the rows, their
// menu, the sheet of one link with its "Send to" row, the confirmations of
// the dialog centre, and the empty list after "Delete all shared links".
// Renders the sheet, the list of three links and the empty list, light and
// dark, under ui-renders/.

#include "ServiceFixture.h"
#include "ShareRoutes.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/CapsuleButton.h"
#include "platform/ManualClock.h"
#include "share/ShareDestinations.h"
#include "share/ShareLinkSheet.h"
#include "share/ShareManager.h"
#include "share/ShareToast.h"
#include "share/SharedLinksView.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QUrlQuery>

using namespace folivo;
using namespace std::chrono_literals;

// Opens the real list dialog over a window and works it with simulated keys and clicks, checking
// widgets, model, clipboard and service state against each other. A test fills m_state first, then
// calls openWindow() and openList(), since the listing is asked for when the list opens. Replies,
// focus and closing arrive through the event loop and are mostly waited for with QTRY checks,
// while toasts and marks end when the manual clock is advanced. The link sheet is tested both from
// a row's menu and alone in a plain holder. Rendered images are written along the way.
class TestSharedLinksView : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Shared with the installed routes: tests fill it, hold its listings, and read its shares to
    // see what a deletion did on the service.
    std::shared_ptr<ShareServiceState> m_state;
    // Addresses the list or the sheet asked to open. They are recorded here, so no browser or mail
    // program starts during a run.
    QList<QUrl> m_opened;
    std::unique_ptr<QWidget> m_window;

    // Copying goes to the real application clipboard, which the tests read back. Opening is
    // recorded, and the language is fixed to English, so texts can be compared literally.
    SharedLinksModel::Services services()
    {
        AppServices &root = m_fixture.root();
        return { root.shares(),
                 m_fixture.clock(),
                 root.dialogs(),
                 &ShareDestinations::desktopCopy,
                 [this](const QUrl &url) { m_opened.append(url); },
                 [] { return false; } };
    }

    // The main window the list is opened over.
    void openWindow(bool dark)
    {
        // Replaces the window of an earlier call. The scheme is pinned before the window is shown,
        // so the first paint already uses it.
        m_window = std::make_unique<QWidget>();
        WidgetAppearance::pin(m_window.get(), dark ? ColorScheme::Dark : ColorScheme::Light);
        m_window->resize(900, 700);
        m_window->show();
        m_window->activateWindow();
        // Key events and focus checks need an active window, so the list is opened after this one
        // has become active.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    SharedLinksView *openList()
    {
        QDialog *dialog
            = SharedLinksView::present(m_window.get(), m_fixture.root().design(), services());
        auto *view = dialog->findChild<SharedLinksView *>();
        // An inactive dialog gives a warning and not a failure. The tests check focus themselves,
        // and the warning in the log then explains why such a check failed.
        if (!QTest::qWaitForWindowActive(dialog))
            qWarning("the list did not become active");
        return view;
    }

    void fillThree()
    {
        // The newest link comes first, so "Economy" is row 0 and the long title is row 1. Link ids
        // follow the order of adding, which makes row 1 the link sh2 that the sheet test expects.
        m_state->add(QStringLiteral("t3"), QStringLiteral("What the pond keeps in winter"), 4);
        m_state->add(QStringLiteral("t2"),
                     QStringLiteral("On solitude, and why the woods teach it better than any "
                                    "book could, whatever the season or the reader"),
                     2);
        m_state->add(QStringLiteral("t1"), QStringLiteral("Economy"), 1);
    }

    // The confirmation on screen in the list's dialog.
    static LivoDialogView *confirmation(SharedLinksView *view)
    {
        // Looked up afresh on each call and null while there is no host or no dialog. That lets
        // QTRY_VERIFY poll it until the confirmation appears.
        auto *host = view->window()->findChild<LivoDialogHost *>();
        return host ? host->dialogView() : nullptr;
    }

    // A separator becomes "-" and keeps its place, so positions in the result match those in
    // actions(): 2 is "Share…" and the last is "Delete link".
    static QStringList menuTexts(QMenu *menu)
    {
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The rows show dates, so the zone is fixed before the fixture starts and a date is
        // formatted.
        qputenv("TZ", "UTC");
        QVERIFY(m_fixture.start());
    }

    void init()
    {
        m_fixture.reset();
        m_state = ShareRoutes::install(m_fixture.service());
        // Noon on a fixed day, which gives the "Dec 17, 2026" that the first row's description is
        // compared with.
        m_state->now = [] { return QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC); };
        m_fixture.root().sessionToken().setToken(ShareServiceState::defaultAccount);
        m_opened.clear();
    }

    void cleanup()
    {
        // The window goes first because the list opened over it works with the fixture's clock,
        // dialogs and shares, which should still be there while it closes.
        m_window.reset();
        m_fixture.end();
    }

    void listOfThreeLinks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void listOfThreeLinks()
    {
        QFETCH(bool, dark);
        fillThree();
        openWindow(dark);
        SharedLinksView *view = openList();
        QVERIFY(view);
        QCOMPARE(view->size(), SharedLinksView::viewSize);
        QTRY_COMPARE(view->rows().size(), 3);
        // Rows can be there while the model still counts as loading, so both are waited for before
        // the visible parts are compared.
        QTRY_VERIFY(!view->model().isLoading());
        QVERIFY(view->card()->isVisible());
        QVERIFY(view->noteLabel()->isVisible());
        QVERIFY(view->deleteAllButton()->isVisible());
        QVERIFY(!view->emptyState()->isVisible());
        QVERIFY(!view->loadingState()->isVisible());
        QCOMPARE(view->rows().at(0)->accessibleName(), QStringLiteral("Economy"));
        QCOMPARE(view->rows().at(0)->accessibleDescription(),
                 QStringLiteral("《Walden》· Dec 17, 2026"));
        renderWidget(view, QStringLiteral("shared-links"), dark);

        // The first row has the focus; Down and Tab move on, Return copies.
        QTRY_VERIFY(view->rows().at(0)->hasFocus());
        QTest::keyClick(view->rows().at(0), Qt::Key_Down);
        QVERIFY(view->rows().at(1)->hasFocus());
        QTest::keyClick(view->rows().at(1), Qt::Key_Tab);
        QVERIFY(view->rows().at(2)->hasFocus());
        // Puts other text on the clipboard first, so the comparison below can succeed only if
        // Return copied the link.
        QApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::keyClick(view->rows().at(2), Qt::Key_Return);
        const ShareItem third = view->model().links().at(2);
        QCOMPARE(QApplication::clipboard()->text(), third.url);
        QVERIFY(third.url.startsWith(QStringLiteral("https://")));
        QCOMPARE(view->model().copiedId(), std::optional<QString>(third.id));
        QVERIFY(view->toast()->isVisible());
        QCOMPARE(view->toast()->text(), QStringLiteral("Copied"));
        renderWidget(view, QStringLiteral("shared-links-copied"), dark);
        // One step past both delays: the toast ends after 1.5 s and the row's mark after 2 s.
        m_fixture.clock().advance(2000ms);
        QVERIFY(!view->toast()->isVisible());
        QVERIFY(!view->model().copiedId());
        // Tab leaves the last row for the "delete all" button and then "Done", so the keyboard
        // reaches each control below the list.
        QTest::keyClick(view->rows().at(2), Qt::Key_Tab);
        QVERIFY(view->deleteAllButton()->hasFocus());
        QTest::keyClick(view->deleteAllButton(), Qt::Key_Tab);
        QVERIFY(view->doneButton()->hasFocus());

        // A click on a row's text copies it too.
        QTest::mouseClick(view->rows().at(0), Qt::LeftButton, {}, QPoint(40, 12));
        QCOMPARE(QApplication::clipboard()->text(), view->model().links().at(0).url);

        // Escape closes the list.
        QPointer<QWidget> dialog = view->window();
        QTest::keyClick(view->rows().at(0), Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
    }

    void rowMenuSheetAndDeletion()
    {
        fillThree();
        openWindow(false);
        SharedLinksView *view = openList();
        QTRY_COMPARE(view->rows().size(), 3);
        QTRY_VERIFY(view->rows().at(1)->isVisible());

        // Space opens the focused row's menu.
        view->rows().at(1)->setFocus();
        QTest::keyClick(view->rows().at(1), Qt::Key_Space);
        QTRY_VERIFY(view->rowMenu() && view->rowMenu()->isVisible());
        QCOMPARE(menuTexts(view->rowMenu()),
                 QStringList({ "Open link", "Copy link", "Share…", "-", "Delete link" }));
        QTest::keyClick(view->rowMenu(), Qt::Key_Escape);
        // rowMenu() is null again once the menu has closed, so the next wait for a visible menu
        // cannot be met by the old one.
        QTRY_VERIFY(!view->rowMenu());

        // "Open link" hands the link to the browser.
        view->openMenu(1);
        QTRY_VERIFY(view->rowMenu() && view->rowMenu()->isVisible());
        // The menu opens without a chosen entry. The first Down selects "Open link", and Return
        // runs it.
        QTest::keyClick(view->rowMenu(), Qt::Key_Down);
        QTest::keyClick(view->rowMenu(), Qt::Key_Return);
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first(), QUrl(view->model().links().at(1).url));

        // "Share…" opens the link sheet over the list.
        view->openMenu(1);
        QTRY_VERIFY(view->rowMenu() && view->rowMenu()->isVisible());
        // Chooses the entry by its position, index 2 being "Share…" in the order checked above,
        // and leaves Return to run it as a key press would.
        view->rowMenu()->setActiveAction(view->rowMenu()->actions().at(2));
        QTest::keyClick(view->rowMenu(), Qt::Key_Return);
        QTRY_VERIFY(view->linkSheet() && view->linkSheet()->isVisible());
        QVERIFY(view->model().itemToShare());
        // Guarded, because the dialog is destroyed on closing and the test waits for exactly that.
        QPointer<QDialog> sheetDialog = view->linkSheet();
        auto *sheet = sheetDialog->findChild<ShareLinkSheet *>();
        QVERIFY(QTest::qWaitForWindowActive(sheetDialog));
        QCOMPARE(sheet->linkLabel()->text(), QStringLiteral("127.0.0.1/s/sh2"));
        QTRY_VERIFY(sheet->copyButton()->hasFocus());
        QTest::keyClick(sheet->copyButton(), Qt::Key_Space);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://127.0.0.1/s/sh2"));
        QVERIFY(sheet->toast()->isVisible());
        QCOMPARE(sheet->copyButton()->accessibleName(), QStringLiteral("Copied ✓"));
        // Tab runs along "Send to" to "Done".
        QTest::keyClick(sheet->copyButton(), Qt::Key_Tab);
        QAbstractButton *mail = sheet->destinations()->tile(ShareDestination::Kind::mail);
        QVERIFY(mail->hasFocus());
        QTest::keyClick(mail, Qt::Key_Return);
        QCOMPARE(m_opened.size(), 2);
        // The link travels percent-encoded in the mail address, so it is compared after full
        // decoding. The count of 2 includes the page opened from the menu earlier.
        QCOMPARE(QUrlQuery(m_opened.last()).queryItemValue("body", QUrl::FullyDecoded),
                 QStringLiteral("https://127.0.0.1/s/sh2"));
        QTest::keyClick(mail, Qt::Key_Tab);
        // Two more stops lie between the mail tile and "Done". The key goes to whichever widget
        // has the focus, so the test need not name them.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(sheet->doneButton()->hasFocus());
        m_fixture.clock().advance(2000ms);
        QVERIFY(!sheet->toast()->isVisible());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheetDialog);
        // The model lets go of the shared item only when the sheet closes. Until then
        // itemToShare() says that a sheet is up.
        QTRY_VERIFY(!view->model().itemToShare());

        // "Delete link" asks first; Cancel keeps the link.
        const ShareItem second = view->model().links().at(1);
        view->openMenu(1);
        QTRY_VERIFY(view->rowMenu() && view->rowMenu()->isVisible());
        view->rowMenu()->setActiveAction(view->rowMenu()->actions().last());
        QTest::keyClick(view->rowMenu(), Qt::Key_Return);
        QTRY_VERIFY(confirmation(view));
        LivoDialogView *ask = confirmation(view);
        QCOMPARE(ask->titleLabel()->text(), QStringLiteral("Delete shared link?"));
        // Cancel is the last button and the confirming action the first; the other confirmations
        // in this file are answered by the same positions.
        QTest::mouseClick(ask->buttons().last(), Qt::LeftButton); // Cancel
        QTRY_VERIFY(!m_fixture.root().dialogs().current());
        QCOMPARE(view->rows().size(), 3);

        view->openMenu(1);
        QTRY_VERIFY(view->rowMenu() && view->rowMenu()->isVisible());
        view->rowMenu()->setActiveAction(view->rowMenu()->actions().last());
        QTest::keyClick(view->rowMenu(), Qt::Key_Return);
        QTRY_VERIFY(confirmation(view) && confirmation(view) != ask);
        // The click starts the deletion directly, so the running state can be checked on the next
        // line before the event loop delivers the reply.
        QTest::mouseClick(confirmation(view)->buttons().first(), Qt::LeftButton);
        // While it runs, its menu offers no second deletion.
        QVERIFY(view->model().isDeleting(second.id));
        QTRY_COMPARE(view->rows().size(), 2);
        // Two rows alone could come from the view dropping one. The service's own count shows that
        // the link is gone there too.
        QCOMPARE(m_state->shares.size(), 2);
    }

    void deleteAllLeavesTheEmptyList_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void deleteAllLeavesTheEmptyList()
    {
        QFETCH(bool, dark);
        fillThree();
        openWindow(dark);
        SharedLinksView *view = openList();
        QTRY_COMPARE(view->rows().size(), 3);
        QTRY_VERIFY(!view->model().isLoading());
        view->deleteAllButton()->setFocus();
        // Return has to work on the focused button, so the question is reached without the mouse.
        QTest::keyClick(view->deleteAllButton(), Qt::Key_Return);
        QTRY_VERIFY(confirmation(view));
        LivoDialogView *ask = confirmation(view);
        QCOMPARE(ask->titleLabel()->text(), QStringLiteral("Delete all shared links?"));
        QCOMPARE(
            m_fixture.root().dialogs().current()->message,
            std::optional<QString>(QStringLiteral("All shared links will become inaccessible.")));
        QTest::mouseClick(ask->buttons().first(), Qt::LeftButton);
        // Disabled from the click until the deletion ends, so a second request cannot be started
        // from here. Later the button is hidden along with the card and the note.
        QVERIFY(!view->deleteAllButton()->isEnabled());
        QTRY_VERIFY(view->emptyState()->isVisible());
        QVERIFY(!view->card()->isVisible());
        QVERIFY(!view->noteLabel()->isVisible());
        QVERIFY(!view->deleteAllButton()->isVisible());
        QVERIFY(m_state->shares.isEmpty());
        renderWidget(view, QStringLiteral("shared-links-empty"), dark);

        // "Done" closes it.
        QPointer<QWidget> dialog = view->window();
        QTest::mouseClick(view->doneButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
    }

    void firstOpeningShowsTheSpinner()
    {
        fillThree();
        // Set before the list opens, so its very first listing stays unanswered and the spinner
        // remains for as long as the test looks at it.
        m_state->holdListings = true;
        openWindow(false);
        SharedLinksView *view = openList();
        // The request has arrived and is held, so the state checked next is a listing under way
        // and not one that has yet to start.
        QTRY_COMPARE(m_state->heldListings.size(), 1);
        QVERIFY(view->loadingState()->isVisible());
        QVERIFY(view->loadingState()->height() >= 200);
        QVERIFY(!view->emptyState()->isVisible());
        m_state->releaseListings();
        QTRY_COMPARE(view->rows().size(), 3);
        QVERIFY(!view->loadingState()->isVisible());
    }

    // 5,000 links, a title of 10,000 characters, and one with control and
    // right-to-left characters: each row stays one line of title and one of
    // detail, and the list opens without a long stall.
    void manyLinksAndHostileTitles()
    {
        for (int i = 0; i < 5000; ++i)
            m_state->add(QStringLiteral("t%1").arg(i), QStringLiteral("Title %1").arg(i), 1);
        // Added after the 5000 plain links, so the long title is row 1 and the one with control
        // characters row 0. Row 2 is an ordinary title.
        m_state->add(QStringLiteral("long"), QString(10000, QChar(u'w')), 1);
        m_state->add(QStringLiteral("ctrl"),
                     QStringLiteral("\u202Eevil\nline\u0007 \u05E9\u05DC\u05D5\u05DD"), 1);
        openWindow(false);
        QElapsedTimer timer;
        // Started before the list is opened, so the time covers creating the dialog, the listing
        // and the layout of all rows.
        timer.start();
        SharedLinksView *view = openList();
        QTRY_COMPARE(view->rows().size(), 5002);
        QTRY_VERIFY(!view->model().isLoading());
        // Rows exist before they have their places. A last row below 250000 pixels means the
        // layout has run, at about 50 pixels or more a row.
        QTRY_VERIFY(view->rows().last()->y() > 5000 * 50); // laid out
        // Logged before the limit is checked, so the measured time is in the output even when the
        // next line fails.
        qInfo("5002 rows shown in %lld ms", timer.elapsed());
        QVERIFY(timer.elapsed() < 8000);
        // The ordinary row gives the height to match. A line break or 10,000 characters in a title
        // must not make rows 0 and 1 taller.
        const int height = view->rows().at(2)->height();
        QCOMPARE(view->rows().at(0)->height(), height);
        QCOMPARE(view->rows().at(1)->height(), height);
        QVERIFY(view->rows().at(1)->width() <= view->width());
        renderWidget(view, QStringLiteral("shared-links-hostile"), false);
        // The last row is reached from the keyboard and scrolled into view.
        view->rows().at(4999)->setFocus();
        QTest::keyClick(view->rows().at(4999), Qt::Key_Down);
        QVERIFY(view->rows().at(5000)->hasFocus());
        QWidget *viewport = view->scrollArea()->viewport();
        // The row's rectangle in the viewport's coordinates. The check holds only if the whole row
        // was scrolled in, not just its edge, and a failure prints its y position.
        const QRect shown(view->rows().at(5000)->mapTo(viewport, QPoint(0, 0)),
                          view->rows().at(5000)->size());
        QVERIFY2(viewport->rect().contains(shown), qPrintable(QString::number(shown.y())));
    }

    void theSheet_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("sendRow");
        // The query and the fragment must survive copying and opening, so the address holds "&"
        // and "#", which careless encoding would change or cut.
        QTest::newRow("light") << false << "https://127.0.0.1/s/sh1?from=a&to=b#top" << true;
        QTest::newRow("dark") << true << "https://127.0.0.1/s/sh1?from=a&to=b#top" << true;
        // A link that is not the service's own gets no "Send to" row, but it can still be copied.
        QTest::newRow("other host") << false << "https://evil.test/s/sh1" << false;
    }
    void theSheet()
    {
        QFETCH(bool, dark);
        QFETCH(QString, url);
        QFETCH(bool, sendRow);
        // Stands in for the dialog around the sheet. It is the sheet's parent and lives on the
        // stack, so it deletes the sheet when the test returns, the early return included.
        QWidget holder;
        WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
        // Filled in by hand, so the sheet needs no listing and can be given an address the service
        // would not produce.
        ShareItem item { QStringLiteral("sh1"),
                         url,
                         QStringLiteral("t1"),
                         QStringLiteral("Economy"),
                         QStringLiteral("Walden"),
                         1,
                         QStringLiteral("2026-12-17T12:00:00.000Z"),
                         QStringLiteral("2026-12-17T12:00:00.000Z") };
        ShareManager *shares = &m_fixture.root().shares();
        ShareLinkSheetModel::Services services {
            m_fixture.clock(), &ShareDestinations::desktopCopy,
            [shares](const QString &link) { return shares->isServiceLink(link); },
            [this](const QUrl &address) { m_opened.append(address); }
        };
        auto *sheet = new ShareLinkSheet(
            m_fixture.root().design(),
            std::make_unique<ShareLinkSheetModel>(item, std::move(services)), &holder);
        holder.resize(sheet->size());
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QCOMPARE(sheet->size(), ShareLinkSheet::sheetSize);
        // destinations() is null, not just hidden, when the row is left out, so it must be checked
        // before a tile is asked for.
        QCOMPARE(sheet->destinations() != nullptr, sendRow);
        QVERIFY(!sheet->linkLabel()->text().contains(QStringLiteral("https://")));
        QVERIFY(sheet->copyButton()->width() >= 84);
        QTest::mouseClick(sheet->copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), url);
        // Without destinations there is no tile to click, so the foreign address ends here, after
        // its copy has been checked.
        if (!sendRow)
            return;
        renderWidget(sheet, QStringLiteral("share-link-sheet"), dark);
        QTest::mouseClick(sheet->destinations()->tile(ShareDestination::Kind::open),
                          Qt::LeftButton);
        // Exactly one address, query and fragment included. init() emptied the record, so nothing
        // from an earlier row of the table is counted.
        QCOMPARE(m_opened, QList<QUrl>({ QUrl(url) }));
    }
};

// Widgets, the clipboard and focus need a full QApplication, so this test needs a display where
// the model's test does not.
QTEST_MAIN(TestSharedLinksView)
#include "tst_SharedLinksView.moc"
