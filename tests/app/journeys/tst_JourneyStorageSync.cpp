// Storage & Sync as a person reaches it: the settings opened from the File
// menu, the page chosen in the sidebar, cloud sync paused and turned on
// again with the switch, and Recently Deleted opened from its row.

#include "EventLoopWait.h"
#include "Journey.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "design/widgets/FolivoSwitch.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsStoragePage.h"
#include "settings/SettingsStoragePageModel.h"
#include "settings/SettingsWindow.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QDialog>
#include <QJsonObject>
#include <QTest>

using namespace folivo;

class tst_JourneyStorageSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void syncOnFromThePageAndRecentlyDeleted()
    {
        Journey journey(QStringLiteral("storage-sync"));
        QVERIFY(journey.start());
        const QString user = *journey.root().session().userId();

        SettingsWindow *sheet = nullptr;
        AccountSyncSettingsView *view = journey.openStorageSettings(&sheet);
        QVERIFY(view);
        QVERIFY(view->syncRow()->isEnabled());
        journey.render(QStringLiteral("storage-sync-page"), sheet);

        // Paused: the switch off, the note says so, the service is told.
        if (view->syncRow()->isOn()) {
            Journey::click(view->syncRow()->switchControl());
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!view->model().isBusy() && !view->syncRow()->isOn(),
                                           Journey::slowMs);
            FOLIVO_TRY_VERIFY(view->statusRow()->isVisible());
            QCOMPARE(view->statusRow()->label()->text(), QStringLiteral("Sync paused"));
            QCOMPARE(journey.service().sync().account(user).consent.value("enabled"),
                     QJsonValue(false));
            journey.render(QStringLiteral("storage-sync-paused"), sheet);
        }

        // On from the page: the consent goes to the service, the engine is
        // on and the switch shows it.
        Journey::click(view->syncRow()->switchControl());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!view->model().isBusy(), Journey::slowMs);
        QVERIFY2(!view->errorText()->isVisible(), qPrintable(view->errorText()->text()));
        QCOMPARE(journey.service().sync().account(user).consent.value("enabled"), QJsonValue(true));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.root().library().syncCoordinator.isEnabled(),
                                       Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->syncRow()->isOn(), Journey::slowMs);
        journey.render(QStringLiteral("storage-sync-on"), sheet);

        // Recently Deleted opens over the panel and closes with Done.
        Journey::click(view->recentlyDeletedRow());
        FOLIVO_TRY_VERIFY(view->recentlyDeletedSheet()
                          && view->recentlyDeletedSheet()->isVisible());
        auto *trash = view->recentlyDeletedSheet()->findChild<RecentlyDeletedView *>();
        QVERIFY(trash);
        journey.render(QStringLiteral("storage-sync-recently-deleted"),
                       view->recentlyDeletedSheet());
        Journey::click(trash->doneButton());
        FOLIVO_TRY_VERIFY(!view->recentlyDeletedSheet());
        QVERIFY(sheet->isVisible());
    }
};

QTEST_MAIN(tst_JourneyStorageSync)
#include "tst_JourneyStorageSync.moc"
