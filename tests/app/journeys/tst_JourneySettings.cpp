// The settings as a person goes through them: opened from the File menu of
// the window as it ships, every page of the sidebar shown by mouse and by
// keyboard while signed in, the account signed out from its page, and the
// pages again while signed out.

#include "EventLoopWait.h"
#include "Journey.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "app/WelcomeGateModel.h"
#include "settings/SettingsAccountPage.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"

#include <QTest>

using namespace folivo;

class tst_JourneySettings : public QObject
{
    Q_OBJECT

    // Opens the settings from the menu; the panel shown over the window.
    static SettingsWindow *openFromMenu(Journey &journey)
    {
        if (!journey.chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")))
            return nullptr;
        SettingsWindow *sheet = nullptr;
        (void)folivo::waitInEventLoop(
            [&] {
                sheet = journey.window().settingsWindow();
                return sheet && sheet->isVisible();
            },
            5000);
        return sheet;
    }

    // Every row clicked in turn shows its page; the page starts at its top.
    static void walkByMouse(Journey &journey, SettingsWindow *sheet, const QString &state)
    {
        SettingsView *view = sheet->view();
        for (SettingsSidebarRow *row : view->sidebar()->rows()) {
            Journey::click(row);
            FOLIVO_TRY_COMPARE(view->shownPage(), row->page());
            QVERIFY(row->isSelected());
            QCOMPARE(journey.root().settingsRouter().tab(), SettingsPages::rawValue(row->page()));
            journey.render(
                QStringLiteral("%1-%2").arg(state).arg(SettingsPages::rawValue(row->page())),
                sheet);
        }
    }

    // From the first row, Down shows each next page and Up the one before.
    static void walkByKeyboard(SettingsWindow *sheet, const QList<SettingsPage> &pages)
    {
        SettingsView *view = sheet->view();
        SettingsSidebar *sidebar = view->sidebar();
        Journey::click(sidebar->rows().first());
        FOLIVO_TRY_VERIFY(sidebar->rows().first()->hasFocus());
        for (qsizetype i = 1; i < pages.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            FOLIVO_TRY_COMPARE(view->shownPage(), pages.at(i));
            QVERIFY(sidebar->row(pages.at(i))->hasFocus());
        }
        for (qsizetype i = pages.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
            FOLIVO_TRY_COMPARE(view->shownPage(), pages.at(i));
        }
    }

private Q_SLOTS:
    void everyPageSignedInThenSignedOut()
    {
        Journey journey(QStringLiteral("settings"));
        QVERIFY(journey.start());
        SettingsRouter &router = journey.root().settingsRouter();

        // Signed in: eight rows, the panel opening on Account.
        SettingsWindow *sheet = openFromMenu(journey);
        QVERIFY(sheet);
        QCOMPARE(sheet->view()->shownPage(), SettingsPage::account);
        QCOMPARE(sheet->view()->sidebar()->rows().size(), 8);
        walkByMouse(journey, sheet, QStringLiteral("signed-in"));
        if (QTest::currentTestFailed())
            return;
        walkByKeyboard(sheet, SettingsPages::visiblePages(true));
        if (QTest::currentTestFailed())
            return;

        // The Account page signs out; the panel closes and forgets its page.
        Journey::click(sheet->view()->sidebar()->row(SettingsPage::account));
        SettingsAccountPage *account = nullptr;
        FOLIVO_TRY_VERIFY(
            (account = qobject_cast<SettingsAccountPage *>(sheet->view()->pageWidget()))
            && account->logOutRow());
        // A tab naming no page shows Account too; sign-out puts it back to 0.
        router.setTab(1000);
        QCOMPARE(sheet->view()->pageWidget(), account);
        Journey::click(account->logOutRow());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.window().settingsWindow(), 15000);
        QVERIFY(!journey.root().session().isSignedIn());
        QVERIFY(!router.isPresented());
        QCOMPARE(router.tab(), 0);
        FOLIVO_TRY_COMPARE(journey.window().gate().content(), WelcomeGateModel::Content::signIn);

        // Signed out: seven rows, no Digest, and the same walks.
        sheet = openFromMenu(journey);
        QVERIFY(sheet);
        QCOMPARE(sheet->view()->sidebar()->rows().size(), 7);
        QVERIFY(!sheet->view()->sidebar()->row(SettingsPage::digest));
        auto *waiting = qobject_cast<SettingsAccountPage *>(sheet->view()->pageWidget());
        QVERIFY(waiting && waiting->waitingText() && !waiting->deleteRow());
        walkByMouse(journey, sheet, QStringLiteral("signed-out"));
        if (QTest::currentTestFailed())
            return;
        walkByKeyboard(sheet, SettingsPages::visiblePages(false));
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!journey.window().settingsWindow());
        QVERIFY(!router.isPresented());
    }
};

QTEST_MAIN(tst_JourneySettings)
#include "tst_JourneySettings.moc"
