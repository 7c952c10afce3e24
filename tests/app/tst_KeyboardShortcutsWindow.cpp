/*
 * Checks the keyboard-shortcuts card at three levels: the shape of its static table, each row's
 * content, and the live window. The data-driven test looks up each expected row in the table
 * through a shared helper, then compares its caps with the binding that ReaderCommands reports, so
 * a change on either side alone fails. The window test builds the widget on test services, reads
 * back the caps it shows, renders it in both appearances and closes it by key and by button. The
 * table tests need no window, and no state passes from one test to another.
 */
#include "EventLoopWait.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "app/AppServices.h"
#include "app/KeyboardShortcutsWindow.h"
#include "app/ReaderCommands.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/SheetCard.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace folivo;

namespace {

using Item = ReaderCommands::Item;

// Matches on group and description together and returns the first hit, or null when either is
// absent. The pointer leads into what groups() returns, so it is usable only while that table
// lives.
const ShortcutItem *shortcutRow(const QString &group, const QString &description)
{
    for (const ShortcutGroup &g : KeyboardShortcutsWindow::groups()) {
        if (g.name != group)
            continue;
        for (const ShortcutItem &item : g.items) {
            if (item.description == description)
                return &item;
        }
    }
    return nullptr;
}

} // namespace

// The keyboard-shortcuts reference card: its fixed table, that the caps say
// what the menus really bind, and the window as a person sees it.
class TestKeyboardShortcutsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sizes add up to 16, the number of rows listed in rowsAndCaps_data. A row added to the
    // card fails here first, since the data test looks up only the rows it names.
    void groupsInOrder()
    {
        QStringList names;
        QList<int> sizes;
        for (const ShortcutGroup &group : KeyboardShortcutsWindow::groups()) {
            names << group.name;
            sizes << int(group.items.size());
        }
        QCOMPARE(names, (QStringList { u"Navigation"_qs, u"Read"_qs, u"Discussion"_qs }));
        QCOMPARE(sizes, (QList<int> { 2, 9, 5 }));
    }

    void rowsAndCaps_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QStringList>("keys");
        // The menu item whose binding the caps spell; -1: no menu item.
        QTest::addColumn<int>("menuItem");
        // The description doubles as the test row's name, so keep descriptions distinct across
        // groups. Texts pass through fromUtf8 because "Find…" holds a character outside ASCII.
        const auto row = [](const char *group, const char *description, const char *symbol,
                            QStringList keys, int item) {
            QTest::newRow(description) << QString::fromUtf8(group) << QString::fromUtf8(description)
                                       << QString::fromUtf8(symbol) << keys << item;
        };
        row("Navigation", "Back to Library", "books.vertical", { "Ctrl", "[" },
            int(Item::backToLibrary));
        row("Navigation", "Contents & Navigation", "list.bullet", { "Ctrl", "Shift", "T" },
            int(Item::contents));
        row("Read", "Zoom In / Increase Font Size", "plus", { "Ctrl", "+" }, int(Item::zoomIn));
        row("Read", "Zoom Out / Decrease Font Size", "minus", { "Ctrl", "-" }, int(Item::zoomOut));
        row("Read", "Actual Size / Default Font Size", "textformat.size", { "Ctrl", "0" },
            int(Item::actualSize));
        row("Read", "Toggle Bookmark", "bookmark", { "Ctrl", "D" }, int(Item::toggleBookmark));
        row("Read", "Find…", "magnifyingglass", { "Ctrl", "F" }, int(Item::find));
        row("Read", "Find Next", "chevron.down", { "Ctrl", "G" }, int(Item::findNext));
        row("Read", "Find Previous", "chevron.up", { "Ctrl", "Shift", "G" },
            int(Item::findPrevious));
        row("Read", "Next Page / Screen", "chevron.down", { "Space", "or", "Page Down" }, -1);
        row("Read", "Previous Page / Screen", "chevron.up", { "Shift", "Space", "or", "Page Up" },
            -1);
        row("Discussion", "Focus Discuss Input", "bubble.left.and.bubble.right", { "Ctrl", "L" },
            int(Item::focusDiscuss));
        row("Discussion", "Collapse / Expand Discuss Panel", "square.stack", { "Tab" }, -1);
        // The three font-size rows reuse the zoom items of the Read group: one binding serves both
        // places, so rebinding zoomIn means changing two rows.
        row("Discussion", "Increase AI Answer Font Size (Discuss Panel)", "plus", { "Ctrl", "+" },
            int(Item::zoomIn));
        row("Discussion", "Decrease AI Answer Font Size (Discuss Panel)", "minus", { "Ctrl", "-" },
            int(Item::zoomOut));
        row("Discussion", "Default AI Answer Font Size (Discuss Panel)", "textformat.size",
            { "Ctrl", "0" }, int(Item::actualSize));
    }
    void rowsAndCaps()
    {
        QFETCH(QString, group);
        QFETCH(QString, description);
        QFETCH(QString, symbol);
        QFETCH(QStringList, keys);
        QFETCH(int, menuItem);
        const ShortcutItem *item = shortcutRow(group, description);
        // Stops this row before the null pointer would be dereferenced below.
        QVERIFY(item);
        QCOMPARE(item->symbol, symbol);
        QCOMPARE(item->keys, keys);
        // Rows with -1, such as Space or Tab, have only their table content checked.
        if (menuItem >= 0) {
            // The card never promises a key the menus do not bind.
            const QKeySequence bound = ReaderCommands::shortcut(Item(menuItem));
            // Caps must stand in Qt's portable order, modifiers first: "Ctrl", "Shift", "T" joins
            // to "Ctrl+Shift+T", and "Ctrl", "+" to "Ctrl++".
            QCOMPARE(keys.join(u'+'), bound.toString(QKeySequence::PortableText));
        }
    }

    void theWindowShowsTheCapsAndCloses()
    {
        TestServices services;
        KeyboardShortcutsWindow window(services.root().design());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(480, 580));
        QCOMPARE(window.windowTitle(), u"Keyboard Shortcuts"_qs);
        // The word "or" counts among the shown keys, though it is not a key cap.
        QCOMPARE(window.shownKeys(u"Previous Page / Screen"_qs),
                 (QStringList { u"Shift"_qs, u"Space"_qs, u"or"_qs, u"Page Up"_qs }));
        QCOMPARE(window.shownKeys(u"Find…"_qs), (QStringList { u"Ctrl"_qs, u"F"_qs }));
        // The table's key lists hold 36 entries; without the two "or" words 34 remain: 5 in
        // Navigation, 20 in Read, 9 in Discussion.
        QCOMPARE(window.findChildren<KeyCap *>().size(), 34);
        // Between rows only: a card of n rows has n - 1 dividers.
        const QList<SheetCard *> cards = window.findChildren<SheetCard *>();
        QCOMPARE(cards.size(), 3);
        for (SheetCard *card : cards)
            QCOMPARE(card->dividerCount(), card->rows()->count() - 1);
        for (const bool dark : { false, true }) {
            WidgetAppearance::pin(&window, dark ? ColorScheme::Dark : ColorScheme::Light);
            // Lets events queued by the appearance change run before the window is drawn.
            QCoreApplication::processEvents();
            QVERIFY(
                !renderWidget(&window, QStringLiteral("keyboard-shortcuts-card"), dark).isNull());
        }
        WidgetAppearance::pin(&window, std::nullopt);

        QTest::keyClick(&window, Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!window.isVisible());
        // Escape only hid the window, so the same object can be shown again to try the button.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.doneButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!window.isVisible());
    }
};

QTEST_MAIN(TestKeyboardShortcutsWindow)
#include "tst_KeyboardShortcutsWindow.moc"
