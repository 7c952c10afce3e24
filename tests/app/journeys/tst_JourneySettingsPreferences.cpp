// The preferences as a person changes them in the window as it ships: AI
// data sharing withdrawn and granted again on Privacy, each recorded by the
// service, then a new skin and a larger answer size on Appearance, which the
// panel shows at once.

#include "EventLoopWait.h"
#include "Journey.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "design/AppSkin.h"
#include "design/LivoDialogCenter.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSwitch.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "settings/SettingsAppearancePage.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsPrivacyPage.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"

#include <QTest>

using namespace folivo;

// The test keeps no state between steps except local pointers into the panel, and these are looked
// up again whenever a page or the panel is replaced.
class tst_JourneySettingsPreferences : public QObject
{
    Q_OBJECT

    // Whether the service holds the account's AI data sharing consent.
    static bool serviceConsents(Journey &journey)
    {
        // The answer comes from the service's own record, not from the session, so it shows that a
        // change really arrived there. No signed-in user and no account for that user both count
        // as no consent.
        const std::optional<QString> user = journey.root().session().userId();
        const std::optional<DoubleAccounts::Account> account
            = user ? journey.service().accounts().account(*user) : std::nullopt;
        return account && account->aiVersion.has_value();
    }

private Q_SLOTS:
    // The steps build on each other: consent has to be withdrawn before it can be granted again,
    // and the skin and size chosen later are what the reopened panel is compared with.
    void consentThenSkinAndFontSize()
    {
        Journey journey(QStringLiteral("settings-preferences"));
        QVERIFY(journey.start());
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")));
        SettingsWindow *sheet = nullptr;
        // The assignment stands inside the condition so that each try asks the window for its
        // panel again; the panel need not be up right after the menu item is chosen.
        FOLIVO_TRY_VERIFY((sheet = journey.window().settingsWindow()) && sheet->isVisible());
        SettingsSidebar *sidebar = sheet->view()->sidebar();

        // Privacy: withdraw, then grant again.
        Journey::click(sidebar->row(SettingsPage::privacy));
        SettingsPrivacyPage *privacy = nullptr;
        // The cast gives null while another page is shown, so the wait ends only once the Privacy
        // page is in place.
        FOLIVO_TRY_VERIFY(privacy
                          = qobject_cast<SettingsPrivacyPage *>(sheet->view()->pageWidget()));
        FolivoSwitch *ai = privacy->aiRow()->switchControl();
        QVERIFY(ai->isChecked());
        QVERIFY(serviceConsents(journey));
        Journey::click(ai);
        // Checked without waiting: the switch goes off with the click, before the service's answer
        // is awaited.
        QVERIFY(!ai->isChecked());
        // Both halves are needed. The service must have dropped the consent, and the row must have
        // finished its request, or the next click would meet a row still loading.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!serviceConsents(journey) && !privacy->aiRow()->isLoading(),
                                       15000);
        // Looked at again after the answer, since a switch that sprang back would have passed the
        // check made right after the click.
        QVERIFY(!ai->isChecked());
        QVERIFY(!journey.root().session().aiConsented());
        journey.render(QStringLiteral("privacy-withdrawn"), sheet);
        Journey::click(ai);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            serviceConsents(journey) && ai->isChecked() && !privacy->aiRow()->isLoading(), 15000);
        QVERIFY(journey.root().session().aiConsented());
        // Granting again must end without a dialog left waiting for an answer.
        QVERIFY(!journey.root().dialogs().current());

        // Appearance: another skin, the answers one point larger.
        Journey::click(sidebar->row(SettingsPage::appearance));
        SettingsAppearancePage *appearance = nullptr;
        FOLIVO_TRY_VERIFY(appearance
                          = qobject_cast<SettingsAppearancePage *>(sheet->view()->pageWidget()));
        // Taken before the skin changes and from the same row that is read afterwards, so only the
        // skin can account for a difference.
        const QColor before = sidebar->row(SettingsPage::appearance)->rowColor();
        // The rows are found by position, so they must stand in the order of allCases().
        Journey::click(appearance->skinRows().at(AppSkin::allCases().indexOf(AppSkin::gruvbox)));
        QCOMPARE(journey.root().themes().currentSkin(), AppSkin(AppSkin::gruvbox));
        QVERIFY(appearance->skinMarks(AppSkin::gruvbox)->isChecked());
        QVERIFY(!appearance->skinMarks(AppSkin::newleaf)->isChecked());
        // The panel itself takes the new skin's accent.
        QVERIFY(sidebar->row(SettingsPage::appearance)->rowColor() != before);
        Journey::click(appearance->largerButton());
        // The stored number and the label are checked apart: 16.0 in the defaults, and "16"
        // without decimals on the page.
        QCOMPARE(journey.root().defaults().real(ReaderKeys::discussFontSize.name), 16.0);
        QCOMPARE(appearance->fontSizeValue()->text(), QStringLiteral("16"));
        QVERIFY(appearance->resetButton()->isVisible());
        journey.render(QStringLiteral("appearance-amber-16"), sheet);

        QTest::keyClick(sheet, Qt::Key_Escape);
        // From here the pointers into the closed panel are out of use; sheet and appearance are
        // fetched anew below before they are read.
        FOLIVO_TRY_VERIFY(!journey.window().settingsWindow());
        // Chosen once, kept: the panel opened again shows them.
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")));
        FOLIVO_TRY_VERIFY((sheet = journey.window().settingsWindow()) && sheet->isVisible());
        Journey::click(sheet->view()->sidebar()->row(SettingsPage::appearance));
        FOLIVO_TRY_VERIFY(appearance
                          = qobject_cast<SettingsAppearancePage *>(sheet->view()->pageWidget()));
        QVERIFY(appearance->skinMarks(AppSkin::gruvbox)->isChecked());
        QCOMPARE(appearance->fontSizeValue()->text(), QStringLiteral("16"));
    }
};

// Real widgets are shown and clicked, so this needs QTEST_MAIN with its full application object,
// not the guiless variant.
QTEST_MAIN(tst_JourneySettingsPreferences)
#include "tst_JourneySettingsPreferences.moc"
