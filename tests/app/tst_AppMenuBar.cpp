// The window's menus driven by keys and clicks: shortcuts reach the focused
// window's reader and library only while their items are enabled, pickers
// check the current value, and the menus are drawn in both appearances.
#include "TestServices.h"
#include "WidgetRender.h"
#include "app/AppMenuBar.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "library/window/LibraryPrefs.h"
#include "platform/Defaults.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace folivo;

using Item = ReaderCommands::Item;

// The whole scenario is a single test function because each stage builds on the commands and menus
// left by the one before: first no reader, then a reader, then a library.
class tst_AppMenuBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The callbacks append to one shared log, so comparing the whole list checks the order of the
    // commands and also shows that an earlier key press did not slip through.
    void shortcutsActOnlyWhenEnabledAndMenusRender()
    {
        TestServices services;
        QMainWindow window;
        window.resize(900, 560);
        FolivoAppearanceModifier::apply(services->design(), &window);
        QStringList log;
        ReaderCommands::Services commandServices;
        commandServices.openSettings = [&log] { log.append("settings"); };
        // Of the application services, openSettings alone is filled in. That is why the checks
        // below expect the update and website items to be hidden, not merely disabled.
        ReaderCommands commands(services->defaults(), commandServices);
        AppMenuBar menus(window.menuBar(), commands);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Qt matches a window's shortcuts while that window is active, and activation arrives
        // through the event loop, so the key presses must wait for it.
        QTRY_VERIFY(window.isActiveWindow());

        // What the application cannot reach is left out.
        QVERIFY(!menus.action(Item::checkForUpdates)->isVisible());
        QVERIFY(!menus.action(Item::website)->isVisible());
        QVERIFY(menus.action(Item::settings)->isVisible());
        // No reader: Ctrl+D does nothing; the settings shortcut always works.
        QVERIFY(!menus.action(Item::toggleBookmark)->isEnabled());
        QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(log, QStringList { "settings" });

        ReaderCommandProxy reader;
        reader.toggleBookmark = [&log] { log.append("bookmark"); };
        reader.goBack = [&log] { log.append("back"); };
        // Find is given a flag as well as a callback, while bookmark and back run with just the
        // callback set.
        reader.isFindEnabled = true;
        reader.find = [&log] { log.append("find"); };
        commands.setReaderProxy(reader);
        QVERIFY(menus.action(Item::toggleBookmark)->isEnabled());
        // A reader is present but supplied nothing for the contents, so that item stays disabled.
        QVERIFY(!menus.action(Item::contents)->isEnabled());
        QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_BracketLeft, Qt::ControlModifier);
        QCOMPARE(log, (QStringList { "settings", "bookmark", "find", "back" }));

        // The pickers: a choice writes the stored value and is checked.
        LibraryCommandProxy library;
        library.setProgress = [&log](ReadingProgressFilter) { log.append("progress"); };
        commands.setLibraryProxy(library);
        QVERIFY(menus.displayChoices().first()->isEnabled());
        menus.displayChoices().first()->trigger();
        // The fallback is false, so this passes only if the trigger really stored true.
        QVERIFY(services->defaults().boolean(LibraryPrefs::gridViewKey, false));
        QVERIFY(menus.displayChoices().first()->isChecked());
        QVERIFY(menus.progressChoices().first()->isChecked());
        // The callback merely logs, so the check mark found on the last item afterwards cannot
        // come from it.
        menus.progressChoices().last()->trigger();
        QCOMPARE(log.last(), QStringLiteral("progress"));
        QVERIFY(menus.progressChoices().last()->isChecked());
        // The shortcuts window lists what is bound.
        const auto shortcuts = menus.shortcuts();
        QVERIFY(std::any_of(shortcuts.begin(), shortcuts.end(), [](const auto &s) {
            return s.second == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
        }));

        for (const bool dark : { false, true }) {
            services->defaults().setValue(DesignKeys::appearance.name,
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            // The appearance follows the stored setting; drawing before it has caught up would
            // picture the old scheme.
            QTRY_COMPARE(services->appearance().isDark(), dark);
            for (const QString &name :
                 { QStringLiteral("menu-view"), QStringLiteral("menu-read") }) {
                QMenu *menu = menus.menu(name);
                QVERIFY(menu);
                // popup() returns at once, where exec() would block the test until the menu
                // closed.
                menu->popup(window.mapToGlobal(QPoint(40, 30)));
                QTRY_VERIFY(menu->isVisible());
                renderWidget(menu, QStringLiteral("app-") + name, dark);
                menu->hide();
            }
        }
    }
};

QTEST_MAIN(tst_AppMenuBar)
#include "tst_AppMenuBar.moc"
