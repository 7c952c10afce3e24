// The Help menu's reference card, reached as a person reaches it: with the
// pointer through the menu bar, and with the keyboard alone (Alt+H opens
// Help, Return takes its first item).
#include "EventLoopWait.h"
#include "Journey.h"
#include "app/AppMenuBar.h"
#include "app/KeyboardShortcutsWindow.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace folivo;

class TestJourneyHelp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shortcutsWindowByMouseAndByKey()
    {
        Journey journey(QStringLiteral("help"));
        QVERIFY(journey.start());

        // By mouse: Help, Keyboard Shortcuts.
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-help"),
                                       QStringLiteral("Keyboard Shortcuts")));
        QWidget *shown = nullptr;
        QVERIFY(folivo::waitInEventLoop(
            [&] { return (shown = journey.shownWindow(QStringLiteral("Keyboard Shortcuts"))); },
            5000));
        auto *card = qobject_cast<KeyboardShortcutsWindow *>(shown);
        QVERIFY(card);
        QCOMPARE(card->shownKeys(QStringLiteral("Back to Library")),
                 (QStringList { QStringLiteral("Ctrl"), QStringLiteral("[") }));
        journey.render(QStringLiteral("keyboard-shortcuts"), card);
        Journey::click(card->doneButton());
        QVERIFY(folivo::waitInEventLoop([card] { return !card->isVisible(); }, 5000));

        // By key: Alt+H opens Help with its first item, Keyboard Shortcuts,
        // under the keyboard; Return chooses it.
        journey.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&journey.window()));
        QMenu *help = journey.window().menus()->menu(QStringLiteral("menu-help"));
        QVERIFY(help);
        journey.press(Qt::Key_H, Qt::AltModifier);
        QVERIFY2(folivo::waitInEventLoop([help] { return help->isVisible(); }, 5000),
                 "Alt+H opens the Help menu");
        QVERIFY(help->activeAction());
        QCOMPARE(help->activeAction()->text().remove(u'&'), QStringLiteral("Keyboard Shortcuts"));
        QTest::keyClick(help, Qt::Key_Return);
        QVERIFY(folivo::waitInEventLoop([card] { return card->isVisible(); }, 5000));
        // Escape closes it again, once the desktop sends it the keys.
        QVERIFY(folivo::waitInEventLoop(
            [card] { return QGuiApplication::focusWindow() == card->windowHandle(); }, 5000));
        journey.press(Qt::Key_Escape);
        QVERIFY2(folivo::waitInEventLoop([card] { return !card->isVisible(); }, 5000),
                 qPrintable(Journey::focusName()));
    }
};

QTEST_MAIN(TestJourneyHelp)
#include "tst_JourneyHelp.moc"
