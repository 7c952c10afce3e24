// Freeing cloud space as a person does it: signed in, the settings opened
// from the File menu of the window as it ships and turned to Cloud Storage,
// a book's menu opened on its row and its cloud copy deleted; the page then
// lists the account's books without it.

#include "EventLoopWait.h"
#include "Journey.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "design/LivoDialogCenter.h"
#include "settings/CloudSpacePage.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

using namespace folivo;

class tst_JourneyCloudSpace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deleteABooksCloudCopy()
    {
        Journey journey(QStringLiteral("cloud-space"));
        QVERIFY(journey.start());
        const std::optional<QString> user = journey.root().session().userId();
        QVERIFY(user);
        CloudSpaceState::Account &cloud = journey.service().sync().cloudSpace.account(*user);
        cloud.quotaBytes = 5'000'000'000;
        cloud.books = { { "walden", "Walden", 310'000'000, 10'000'000, false },
                        { "my notes", "My Notes", 42'000'000, std::nullopt, false } };

        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")));
        SettingsWindow *sheet = nullptr;
        FOLIVO_TRY_VERIFY((sheet = journey.window().settingsWindow()) && sheet->isVisible());
        // Cloud Storage has no row of its own in the sidebar: the window's
        // "Free Up Space" opens the panel on it through the router, as here.
        QVERIFY(!sheet->view()->sidebar()->row(SettingsPage::cloudSpace));
        journey.root().settingsRouter().open(SettingsPages::rawValue(SettingsPage::cloudSpace));
        FOLIVO_TRY_COMPARE(sheet->view()->shownPage(), SettingsPage::cloudSpace);
        CloudSpacePage *page = nullptr;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            (page = qobject_cast<CloudSpacePage *>(sheet->view()->pageWidget()))
                && page->model().form() == CloudSpacePageModel::Form::loaded,
            15000);
        QCOMPARE(page->bookRows()->rowCount(), 2);
        QCOMPARE(page->figures()->text(), QStringLiteral("352 MB / 5 GB"));
        journey.render(QStringLiteral("page"), sheet);

        // The row of "My Notes": a right click on it, "Delete Cloud Copy".
        CloudSpaceBookList *list = page->bookList();
        const QPoint at = list->visualRect(page->bookRows()->index(1)).center();
        Journey::click(list->viewport(), at);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &menuEvent);
        FOLIVO_TRY_VERIFY(Journey::openMenu());
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Delete Cloud Copy")));
        FOLIVO_TRY_VERIFY(Journey::dialogSettled(sheet));
        QCOMPARE(journey.root().dialogs().current()->title,
                 QStringLiteral("Delete the cloud copy of “My Notes”?"));
        journey.render(QStringLiteral("confirm"), sheet);
        QAbstractButton *confirm = journey.button(QStringLiteral("Delete"), sheet);
        QVERIFY(confirm);
        Journey::click(confirm);

        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->model().isBusy() && page->bookRows()->rowCount() == 1,
                                       15000);
        QCOMPARE(cloud.expired, QStringList { "my notes" });
        const QList<ServiceRequest> expiries = journey.service().requests(
            "POST", QStringLiteral("/api/sync/v1/books/{id}/expire-cloud"));
        QCOMPARE(expiries.size(), 1);
        QCOMPARE(expiries.first().rawPath(),
                 QByteArray("/api/sync/v1/books/my%20notes/expire-cloud"));
        QCOMPARE(page->bookRows()->index(0).data().toString(), QStringLiteral("Walden"));
        QCOMPARE(page->figures()->text(), QStringLiteral("310 MB / 5 GB"));
        QVERIFY(!page->errorText()->isVisible());
        journey.render(QStringLiteral("after"), sheet);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet,
                        Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!journey.window().settingsWindow());
    }
};

QTEST_MAIN(tst_JourneyCloudSpace)
#include "tst_JourneyCloudSpace.moc"
