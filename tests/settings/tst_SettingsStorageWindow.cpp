// The Storage & Sync page in the settings panel of the real window, driven
// as a person does: the sync switch flipped by mouse and by key, a keep list
// marked and saved while over quota, Recently Deleted opened from its row.
// Every state is written light and dark under ui-renders/.
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "SettingsTestRoot.h"
#include "StorageSyncFixture.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "cloud/transfers/CloudStorageFullNotice.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "service/BookContentResponse.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsStoragePage.h"
#include "settings/SettingsStoragePageModel.h"
#include "settings/SettingsWindow.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace folivo;

namespace {

// Writes the appearance setting, then polls until the appearance manager reports the wanted mode.
// Without the wait, a picture taken right after could still show the previous colours.
void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
}

} // namespace

// Each test builds its own services and window, but all of them talk to one service double that
// lives as long as the class. Nothing resets that double between tests, so its recorded requests,
// consent and retention plan carry over. A test therefore counts requests from a number it read
// itself, and one that leaves a grace date or faults behind has to clear them before it ends.
class tst_SettingsStorageWindow : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // The id the double gave its one account; set once in initTestCase and used to sign in and to
    // reach the account's sync state.
    QString m_userId;

    // The caller owns the result and must keep it alive longer than the window built on it. The
    // signed-in tests count on sync starting out paused here, since one of them expects the switch
    // to be off before its first click.
    std::unique_ptr<TestServices> root(bool signedIn)
    {
        return storageSyncRoot(m_service, m_userId, signedIn);
    }

    static bool showReady(MainWindow &window) { return SettingsTestRoot::showReady(window); }

    // Opens the panel on Storage & Sync; its view once the status pass ended.
    static AccountSyncSettingsView *openStorage(AppServices &services, MainWindow &window)
    {
        services.settingsRouter().open(SettingsPages::rawValue(SettingsPage::storage));
        // Looked up afresh on each poll, because the panel and its page may not exist yet when the
        // router call returns.
        AccountSyncSettingsView *view = nullptr;
        const bool shown = folivo::waitInEventLoop(
            [&] {
                SettingsWindow *sheet = window.settingsWindow();
                // A missing or hidden panel, or one showing another page, gives null here, and the
                // wait goes on.
                auto *page = sheet && sheet->isVisible()
                    ? qobject_cast<SettingsStoragePage *>(sheet->view()->pageWidget())
                    : nullptr;
                view = page ? page->view() : nullptr;
                return view && !view->model().isCheckingStatus();
            },
            15000);
        // After a timeout the view may be set while its status pass is still running. Returning
        // null then makes the caller's QVERIFY stop the test instead of letting it check a
        // half-loaded page.
        return shown ? view : nullptr;
    }

    static void renderBoth(TestServices &services, QWidget *sheet, const QString &name)
    {
        // Light comes first, then dark, both under the same name with the mode passed along.
        for (const bool dark : { false, true }) {
            setDark(services, dark);
            // Delivers the events the change of mode has queued, so the widgets are up to date
            // before they are drawn.
            QCoreApplication::processEvents();
            renderWidget(sheet, name, dark);
        }
        // Puts the light mode back so the steps after a render run in the same mode as those
        // before it.
        setDark(services, false);
    }

    // Counts all the consent posts the double still holds, those of earlier tests included, so
    // only a difference between two calls means anything.
    int consentPosts() const { return m_service.requests("POST", "/api/sync/v1/consent").size(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        DoubleAccounts &accounts = m_service.accounts();
        m_userId = accounts.createAccount(QStringLiteral("reader@example.com"));
        // Takes the version numbers from the app's own constants, so the account stays up to date
        // when they are raised.
        accounts.setConsent(m_userId, SessionStore::termsVersion, SessionStore::consentVersion);
    }

    // Signed out: the sign-in note, the switch on and unusable, no status
    // note; Recently Deleted still opens, by keyboard.
    void signedOut()
    {
        auto services = root(false);
        // Declared after the services, so it is destroyed before the objects it refers to.
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        AccountSyncSettingsView *view = openStorage((*services).root(), window);
        QVERIFY(view);
        QVERIFY(view->storageNoteRow()->isVisible());
        QCOMPARE(view->storageNoteRow()->label()->text(),
                 QStringLiteral("Sign in to use cloud storage."));
        // With nobody signed in the model reads sync as allowed, which is why the switch shows on
        // although it can't be used.
        QVERIFY(view->syncRow()->isOn());
        QVERIFY(!view->syncRow()->isEnabled());
        QVERIFY(!view->statusRow()->isVisible());
        QVERIFY(!view->overQuotaSection()->isVisible());
        QCOMPARE(view->recentlyDeletedRow()->objectName(),
                 QStringLiteral("cloudSync.recentlyDeleted"));
        renderBoth(*services, window.settingsWindow(),
                   QStringLiteral("settings-storage-signed-out"));

        view->recentlyDeletedRow()->setFocus();
        QTest::keyClick(view->recentlyDeletedRow(), Qt::Key_Space);
        FOLIVO_TRY_VERIFY(view->recentlyDeletedSheet()
                          && view->recentlyDeletedSheet()->isVisible());
        QDialog *sheet = view->recentlyDeletedSheet();
        auto *trash = sheet->findChild<RecentlyDeletedView *>();
        QVERIFY(trash);
        QTest::mouseClick(trash->doneButton(), Qt::LeftButton);
        // The view drops its pointer once the sheet has closed; the local sheet and trash pointers
        // must not be used from here on.
        FOLIVO_TRY_VERIFY(!view->recentlyDeletedSheet());
        QVERIFY(window.settingsWindow()->isVisible());
    }

    // Paused on this device: a click on the switch turns sync on, Space on
    // it pauses again and the note says so.
    void theSwitchByMouseAndKey()
    {
        auto services = root(true);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        AccountSyncSettingsView *view = openStorage((*services).root(), window);
        QVERIFY(view);
        QVERIFY(!view->storageNoteRow()->isVisible());
        QVERIFY(!view->syncRow()->isOn());
        QVERIFY(view->syncRow()->isEnabled());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-storage-paused"));
        // Read after the status pass has ended, so only posts caused by the two flips below are
        // counted: one more after the click, two more after Space.
        const int before = consentPosts();

        QTest::mouseClick(view->syncRow()->switchControl(), Qt::LeftButton);
        // The model turns busy within the click itself, so this wait can't pass before the action
        // has started.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!view->model().isBusy(), 15000);
        QCOMPARE(consentPosts(), before + 1);
        // Polled apart from the busy state, because the switch reads on only when the engine has
        // stored the consent.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->syncRow()->isOn(), 15000);
        QVERIFY(!view->errorText()->isVisible());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-storage-on"));

        view->syncRow()->switchControl()->setFocus();
        QTest::keyClick(view->syncRow()->switchControl(), Qt::Key_Space);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!view->model().isBusy(), 15000);
        QCOMPARE(consentPosts(), before + 2);
        QVERIFY(!view->syncRow()->isOn());
        // The note follows the engine's settled status, which may arrive after the pause action
        // has ended.
        FOLIVO_TRY_VERIFY(view->statusRow()->isVisible());
        QCOMPARE(view->statusRow()->label()->text(), QStringLiteral("Sync paused"));
        QCOMPARE(view->statusRow()->objectName(), QStringLiteral("cloudSync.status"));
    }

    // Over quota: the section lists the books of the plan; a click marks
    // one, Space another, and Save sends them sorted. A failed save shows
    // its text below the sections.
    void keepListByMouseAndKey()
    {
        auto services = root(true);
        // The plan is put in place before the window exists, so the first status pass already
        // finds it.
        SyncServiceState::Account &account = m_service.sync().account(m_userId);
        account.graceUntil = QStringLiteral("2027-01-15T08:30:00Z");
        account.keepBookIds = { QStringLiteral("book-c") };
        account.purgeBookIds = { QStringLiteral("book-a"), QStringLiteral("book-b") };
        account.planRevision = 1;
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        QVERIFY(
            addLibraryBook(QStringLiteral("book-a"), QStringLiteral("Atlas of Remote Islands"), 1));
        QVERIFY(addLibraryBook(QStringLiteral("book-b"), QStringLiteral("Bridges"), 2));
        QVERIFY(
            addLibraryBook(QStringLiteral("book-c"), QStringLiteral("Cities and Their Rivers"), 3));
        AccountSyncSettingsView *view = openStorage((*services).root(), window);
        QVERIFY(view);
        QVERIFY(view->overQuotaSection()->isVisible());
        // The rows may be filled in after the status pass ends, so they are polled for before they
        // are used.
        FOLIVO_TRY_VERIFY(view->keepRow(QStringLiteral("book-a"))
                          && view->keepRow(QStringLiteral("book-b"))
                          && view->keepRow(QStringLiteral("book-c")));
        QVERIFY(view->keepRow(QStringLiteral("book-c"))->isChecked());
        QVERIFY(!view->keepRow(QStringLiteral("book-a"))->isChecked());
        QVERIFY(view->overQuotaSection()->captionLabel()->text().contains(
            QStringLiteral("kept until 2027-01-15T08:30:00Z.")));
        renderBoth(*services, window.settingsWindow(),
                   QStringLiteral("settings-storage-over-quota"));

        QTest::mouseClick(view->keepRow(QStringLiteral("book-b")), Qt::LeftButton);
        view->keepRow(QStringLiteral("book-c"))->setFocus();
        QTest::keyClick(view->keepRow(QStringLiteral("book-c")), Qt::Key_Space);
        QVERIFY(view->model().isKept(QStringLiteral("book-b")));
        QVERIFY(!view->model().isKept(QStringLiteral("book-c")));
        // The marks go from c to b and c, then to b, and now to a and b. Book a is marked last yet
        // must be sent first, which shows that the list is sorted and not in click order.
        QTest::mouseClick(view->keepRow(QStringLiteral("book-a")), Qt::LeftButton);
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        // Waits for the request to be recorded as well as for the model to finish, since the body
        // is read from it next.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            !m_service.requests("POST", "/api/sync/v1/retention-plan").isEmpty()
                && !view->model().isBusy(),
            15000);
        const QJsonObject body
            = QJsonDocument::fromJson(
                  m_service.requests("POST", "/api/sync/v1/retention-plan").last().body)
                  .object();
        QCOMPARE(body.value("keepBookIds").toArray(), QJsonArray({ "book-a", "book-b" }));
        // The rows now show the plan from the service's answer, which must agree with what was
        // saved.
        QVERIFY(view->keepRow(QStringLiteral("book-a"))->isChecked());
        QVERIFY(!view->keepRow(QStringLiteral("book-c"))->isChecked());

        // The endpoint's queued faults are taken by its next requests,
        // whatever their method: a status pass the window runs meanwhile
        // (its activation, a retried run) may read the plan first, so the
        // save meets a 503 whichever request comes before it.
        m_service.sync().faults.inject(QStringLiteral("retention-plan"),
                                       { SyncFaults::Fault::Unavailable,
                                         SyncFaults::Fault::Unavailable,
                                         SyncFaults::Fault::Unavailable });
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->errorText()->isVisible(), 15000);
        QCOMPARE(view->errorText()->text(), SettingsStoragePageModel::saveFailedText());
        renderBoth(*services, window.settingsWindow(),
                   QStringLiteral("settings-storage-save-failed"));
        // The account and the fault queue outlive this test. Three faults were queued and the save
        // may have used just one; the rest would fail plan requests of the next test.
        account.graceUntil.reset();
        m_service.sync().faults.clear();
    }

    // A book refused for lack of space: the window says so once, with both
    // counts, and its button opens the panel on Storage & Sync.
    void theStorageFullNoticeOpensThePage()
    {
        auto services = root(true);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        CloudStorageFullNotice &notice = (*services)->storageFullNotice();
        notice.present(4'900'000'000, 5'000'000'000);
        LivoDialogView *dialog = nullptr;
        // Runs the search again on each poll. A dialog that still carries a graphics effect is
        // passed over, so the picture and the click wait until it is drawn plainly.
        FOLIVO_TRY_VERIFY([&] {
            for (LivoDialogHost *host : window.findChildren<LivoDialogHost *>()) {
                if (host->dialogView() && host->dialogView()->isVisible()
                    && !host->dialogView()->graphicsEffect())
                    dialog = host->dialogView();
            }
            return dialog != nullptr;
        }());
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Cloud storage is full"));
        // The counts are shown in decimal units with one digit: 4,900,000,000 bytes reads 4.9 GB,
        // where binary units would give 4.6.
        QVERIFY2(dialog->messageLabel()->text().contains(QStringLiteral("4.9 GB of your 5.0 GB")),
                 qPrintable(dialog->messageLabel()->text()));
        renderBoth(*services, &window, QStringLiteral("storage-full-notice"));
        LivoDialogView::DialogButton *open = nullptr;
        // Finds the button by its label, so the test doesn't depend on the order of the buttons.
        for (LivoDialogView::DialogButton *button : dialog->buttons()) {
            if (button->text() == QLatin1String("Storage & Sync"))
                open = button;
        }
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        QCOMPARE(window.settingsWindow()->view()->shownPage(), SettingsPage::storage);
        QCOMPARE((*services)->settingsRouter().tab(),
                 SettingsPages::rawValue(SettingsPage::storage));
        // Using the button has also ended the request, so the check after the next call can't be
        // met by a leftover.
        QVERIFY(!notice.request());
        notice.present(1, 2); // once per launch
        QVERIFY(!notice.request());
    }
};

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_SettingsStorageWindow)
#include "tst_SettingsStorageWindow.moc"
