// Notifications as a person meets them: a book sent for processing finishes
// while Folivo is in the background, the desktop shows one notification, and
// clicking it brings the window back with the book open; then the
// Notifications page, reached from Settings, shows its switches and that the
// desktop can show notifications.

#include "EventLoopWait.h"
#include "Journey.h"
#include "PrivateBus.h"
#include "TestNotificationServer.h"

#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/FolivoSwitch.h"
#include "library/store/LocalBookStore.h"
#include "library/window/LibraryItemModel.h"
#include "notifications/NotificationSettingsContent.h"
#include "notifications/NotificationSettingsModel.h"
#include "platform/AppForeground.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"

#include <QTest>
#include <QToolButton>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");

} // namespace

class tst_JourneyNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void processedInBackgroundThenOpenedByClick()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        TestNotificationServer server(bus.address());
        QVERIFY(server.start());
        Journey journey(QStringLiteral("notifications"));
        journey.useNotificationBus(bus.address());
        QVERIFY(journey.start());
        AppServices &root = journey.root();

        journey.launchWith({ epub });
        QVERIFY2(journey.waitForBook(QString(), QStringLiteral("EPUB")),
                 qPrintable(journey.shelfListing()));
        if (journey.reader()) {
            QVERIFY(journey.waitForReader());
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        const QString bookId = journey.shelfRow(QString(), QStringLiteral("EPUB"))
                                   .data(LibraryItemModel::IdRole)
                                   .toString();
        QVERIFY(!bookId.isEmpty());

        // Sent from its menu, through the confirmation.
        QVERIFY(journey.contextMenuOf(QString(), QStringLiteral("EPUB")));
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Start Digest")));
        LivoDialogCenter &dialogs = root.dialogs();
        FOLIVO_TRY_VERIFY(dialogs.current());
        QAbstractButton *start = nullptr;
        FOLIVO_TRY_VERIFY((start = journey.button(QStringLiteral("Start Digest"))));
        QVERIFY(Journey::dialogSettled(start->window()));
        Journey::click(start);
        FOLIVO_TRY_VERIFY(root.cloudImport().isProcessing(bookId));

        // The user turns away from Folivo: its window goes out of sight (a
        // display without a window manager cannot minimise it).
        journey.window().hide();
        FOLIVO_TRY_VERIFY(!root.foreground().isForeground());

        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(LocalBookStore::hasCurrentVectorIndex(bookId),
                                       2 * Journey::slowMs);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(server.shown().size(), 1, 20000);
        QTest::qWait(200);
        QCOMPARE(server.notified.size(), 1);
        const TestNotificationServer::Notification shown = server.shown().first();
        QVERIFY2(shown.summary.endsWith(QStringLiteral("” is ready")), qPrintable(shown.summary));
        QCOMPARE(shown.hints.value(QStringLiteral("category")).toString(),
                 QStringLiteral("transfer.complete"));

        // The click brings the window back with the book open.
        server.click(shown.id);
        QVERIFY(journey.waitForReader());
        QCOMPARE(journey.reader()->controller().bookId(), bookId);
        FOLIVO_TRY_VERIFY(journey.window().isVisible() && !journey.window().isMinimized());
        QVERIFY(server.shown().isEmpty());

        // The Notifications page from Settings.
        Journey::click(journey.reader()->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")));
        SettingsWindow *sheet = nullptr;
        FOLIVO_TRY_VERIFY((sheet = journey.window().settingsWindow()) && sheet->isVisible());
        Journey::click(sheet->view()->sidebar()->row(SettingsPage::notifications));
        NotificationSettingsContent *page = nullptr;
        FOLIVO_TRY_VERIFY(
            page = qobject_cast<NotificationSettingsContent *>(sheet->view()->pageWidget()));
        for (SettingsToggleRow *row :
             { page->enabledRow(), page->completedRow(), page->failedRow(), page->soundRow() })
            QVERIFY(row->isVisible() && row->switchControl()->isChecked());
        FOLIVO_TRY_COMPARE(page->permissionValue()->text(), QStringLiteral("Allowed"));
        // Off greys the content out and keeps its values.
        Journey::click(page->enabledRow()->switchControl());
        QVERIFY(!page->contentCard()->isEnabled());
        QVERIFY(page->completedRow()->switchControl()->isChecked());
        journey.render(QStringLiteral("settings-notifications"), sheet);
    }
};

QTEST_MAIN(tst_JourneyNotifications)
#include "tst_JourneyNotifications.moc"
