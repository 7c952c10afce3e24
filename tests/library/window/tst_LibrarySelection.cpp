// Selecting books: the selection model's rules and the gestures the library
// turns into them (click, Ctrl-click, Shift-click, selection mode, the rubber
// band, select all), run through the controller over a loaded library.

#include "LibraryTestRoot.h"
#include "LibraryWindowTestSupport.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Seven readable books shown in this order (they are sorted by title).
LibrarySnapshot sevenBooks()
{
    // The ids double as titles, so sorting by name gives a to g and the expected lists can be read
    // straight from the ids.
    LibrarySnapshot snapshot;
    for (const char *id : { "a", "b", "c", "d", "e", "f", "g" }) {
        const QString name = QString::fromLatin1(id);
        // "d" and "e" share an author, so one search shows both.
        const bool shared = name == "d" || name == "e";
        snapshot.books.append(libraryBook(name, name, shared ? "Xu" : "Ye"));
        snapshot.facts.insert(name, { false, true });
    }
    return snapshot;
}

} // namespace

class tst_LibrarySelection : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Declared after root because it holds pointers to root's defaults and clock: members are
    // destroyed in reverse order, so the controller goes first.
    std::unique_ptr<LibraryController> controller;
    // The controller's loader returns a copy of this value on each load. A case changes the
    // library by editing it and then calling reloadBooks(); the edit alone has no effect on the
    // controller.
    LibrarySnapshot library;

    void makeController()
    {
        LibraryController::Services services;
        services.defaults = &root->defaults();
        services.clock = &root->clock();
        services.loadLibrary = [this] { return library; };
        controller = std::make_unique<LibraryController>(services);
        // Set before loading, so the books first appear in the title order that the shift-click
        // runs depend on.
        controller->setSortKey(LibrarySortKey::name);
        controller->reloadBooks();
        // Loading finishes through the event loop, so this keeps processing events until the books
        // are there. Without it a gesture could run on an empty list.
        QTRY_VERIFY(controller->hasLoadedBooks() && !controller->isLoading());
    }

    // The cells side by side, 100 points wide each.
    QHash<QString, QRectF> frames() const
    {
        // Follows the displayed order, so a covers x 0 to 100, b covers 100 to 200, and so on up
        // to g at 600 to 700. All cells share the y range 0 to 100.
        QHash<QString, QRectF> laidOut;
        const QStringList ids = controller->displayedIds();
        for (int i = 0; i < ids.size(); ++i)
            laidOut.insert(ids.at(i), QRectF(i * 100, 0, 100, 100));
        return laidOut;
    }

private Q_SLOTS:
    // Runs before each case and each data row, so no selection, anchor or stored default carries
    // over.
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        library = sevenBooks();
        makeController();
    }
    void cleanup()
    {
        // The controller points into root, so it has to go first.
        controller.reset();
        root.reset();
    }

    void gestures_data()
    {
        // A script is a list of steps separated by spaces, each a verb with an optional argument
        // after a colon. A marquee argument is x, y, width, height.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("inSelectionMode");
        QTest::newRow("plain click opens") << "click:c" << QStringList {} << "c" << false;
        QTest::newRow("ctrl-click selects, opens nothing")
            << "ctrl:b" << QStringList { "b" } << "" << true;
        QTest::newRow("second ctrl-click deselects")
            << "ctrl:b ctrl:b" << QStringList {} << "" << false;
        // With no earlier click to start from, the run is just the clicked book, which still turns
        // selection mode on.
        QTest::newRow("shift without anchor") << "shift:c" << QStringList { "c" } << "" << true;
        QTest::newRow("shift run")
            << "shift:b shift:d" << QStringList { "b", "c", "d" } << "" << true;
        // The second ctrl:c takes c out again but the anchor survives, so shift:e selects a run
        // and brings c back. If the anchor were lost, the result would be b and e alone.
        QTest::newRow("deselect keeps the anchor")
            << "ctrl:b ctrl:c ctrl:c shift:e" << QStringList { "b", "c", "d", "e" } << "" << true;
        // The first shift-click runs backwards from e to b, the second forwards to g. The books
        // from the first run stay selected, so shift-clicks add to the selection instead of
        // replacing it.
        QTest::newRow("anchor fifth, shift second then seventh")
            << "ctrl:e shift:b shift:g" << QStringList { "b", "c", "d", "e", "f", "g" } << ""
            << true;
        QTest::newRow("click toggles in selection mode")
            << "ctrl:a click:b click:a" << QStringList { "b" } << "" << true;
        // Taking off the last book ends selection mode, so the following plain click opens b
        // instead of selecting it.
        QTest::newRow("last one off, next click opens")
            << "ctrl:a click:a click:b" << QStringList {} << "b" << false;
        QTest::newRow("select mode, then click")
            << "select click:b" << QStringList { "b" } << "" << true;
        // The band spans x 150 to 400, which overlaps b, c and d. The cell of e starts exactly at
        // 400, and a shared edge does not count as a hit. The earlier a is dropped because the
        // band replaces the selection.
        QTest::newRow("marquee replaces the selection")
            << "ctrl:a marquee:150,0,250,10" << QStringList { "b", "c", "d" } << "" << true;
        // The second band ends at x 250, so d drops out again: each update is computed from the
        // current band, not added to the previous one.
        QTest::newRow("shrinking marquee") << "marquee:150,0,250,10 marquee:150,0,100,10"
                                           << QStringList { "b", "c" } << "" << true;
        // The band lies at y 500, below every cell, so the selection empties. Unlike deselecting
        // the last book by click, this leaves selection mode on.
        QTest::newRow("marquee over nothing keeps the mode")
            << "select ctrl:a marquee:0,500,10,10" << QStringList {} << "" << true;
        QTest::newRow("select all")
            << "ctrl:c all" << QStringList { "a", "b", "c", "d", "e", "f", "g" } << "" << true;
        // Select all is a toggle: when everything is already selected, it clears the selection and
        // ends the mode.
        QTest::newRow("select all twice clears") << "all all" << QStringList {} << "" << false;
        QTest::newRow("done") << "select ctrl:a ctrl:b done" << QStringList {} << "" << false;
    }
    void gestures()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, selected);
        QFETCH(QString, opened);
        QFETCH(bool, inSelectionMode);
        // Each click on a book must emit this once, whatever its modifier, and the other verbs
        // must not emit it. The click counter below gives the expected number.
        QSignalSpy focus(controller.get(), &LibraryController::searchFocusCleared);
        int clicks = 0;
        for (const QString &step : script.split(' ')) {
            const QString verb = step.section(':', 0, 0);
            const QString arg = step.section(':', 1);
            if (verb == "click" || verb == "ctrl" || verb == "shift") {
                ++clicks;
                const Qt::KeyboardModifiers modifiers = verb == "ctrl" ? Qt::ControlModifier
                    : verb == "shift"                                  ? Qt::ShiftModifier
                                                                       : Qt::NoModifier;
                controller->gestures().handleBookClick(arg, modifiers);
            } else if (verb == "marquee") {
                const QStringList n = arg.split(',');
                controller->gestures().updateMarquee(
                    QRectF(n[0].toDouble(), n[1].toDouble(), n[2].toDouble(), n[3].toDouble()),
                    frames());
            } else if (verb == "select") {
                controller->gestures().enterSelectionMode();
            } else if (verb == "all") {
                controller->gestures().toggleSelectAll();
            } else if (verb == "done") {
                controller->gestures().exitSelectionMode();
            }
        }
        // The ids come from a set, which has no fixed order, so they are sorted before comparing.
        // The expected lists must therefore be written in sorted order.
        QStringList got = controller->selection().selectedIds().values();
        got.sort();
        QCOMPARE(got, selected);
        // No opened book is compared as an empty string, matching the empty column in the data
        // rows.
        QCOMPARE(controller->selectedBookId().value_or(QString()), opened);
        QCOMPARE(controller->selection().isInSelectionMode(), inSelectionMode);
        QCOMPARE(focus.count(), clicks);
        // The item model marks exactly the selected rows.
        for (int row = 0; row < controller->itemModel().rowCount(); ++row) {
            const QModelIndex index = controller->itemModel().index(row);
            QCOMPARE(index.data(LibraryItemModel::IsSelectedRole).toBool(),
                     selected.contains(index.data(LibraryItemModel::IdRole).toString()));
        }
    }

    void shiftNeverAddsHiddenBooks()
    {
        controller->gestures().handleBookClick("d", Qt::ControlModifier);
        controller->gestures().handleBookClick("b", Qt::ControlModifier); // the anchor
        // The spaces and the capitals must not matter: the query still matches the author "Xu" of
        // d and e. The next line checks the result without waiting, so the filter has to apply
        // within the call.
        controller->setSearchText(" XU ");
        QCOMPARE(controller->displayedIds(), (QStringList { "d", "e" }));
        // Pruning keeps "d"; the anchor "b" is hidden, so only "e" is added.
        QCOMPARE(controller->selection().selectedIds(), QSet<QString> { "d" });
        controller->gestures().handleBookClick("e", Qt::ShiftModifier);
        QCOMPARE(controller->selection().selectedIds(), (QSet<QString> { "d", "e" }));
        // The clicked book takes over as anchor, so a further shift-click starts from a visible
        // book.
        QCOMPARE(controller->selection().anchorId().value_or(QString()), "e");
    }

    void selectionFollowsTheBooksInView()
    {
        controller->gestures().enterSelectionMode();
        controller->gestures().handleBookClick("a", Qt::ControlModifier);
        controller->gestures().handleBookClick("b", Qt::ControlModifier);
        library.books.removeFirst(); // "a" leaves the library
        controller->reloadBooks();
        // hasLoadedBooks() is already true from the first load, so this waits on the loading flag.
        // It works as long as reloadBooks() raises that flag before returning.
        QTRY_VERIFY(!controller->isLoading());
        QCOMPARE(controller->selection().selectedIds(), QSet<QString> { "b" });
        library.books.removeFirst(); // and "b": nothing left, selection mode ends
        controller->reloadBooks();
        QTRY_VERIFY(!controller->isLoading());
        // Selection mode was entered explicitly, yet it ends once pruning removes the last
        // selected book.
        QVERIFY(!controller->selection().isInSelectionMode());
        QVERIFY(!controller->selection().isActive());
    }

    void clickOutsideEndsSelectionAfterTheClick()
    {
        controller->gestures().handleBookClick("a", Qt::ControlModifier);
        controller->gestures().clickOutsideList();
        QVERIFY(controller->selection().isInSelectionMode()); // the click is handled first
        // The mode ends on a later pass of the event loop, so the check has to keep processing
        // events.
        QTRY_VERIFY(!controller->selection().isInSelectionMode());
    }

    void contextMenuFollowsTheSelection()
    {
        controller->gestures().handleBookClick("b", Qt::ControlModifier);
        // One book selected: the single-book menu, even on that book.
        QVERIFY(!controller->gestures().contextMenu("b", true).isBulk);
        // A second selected book is what turns the menu into the bulk one; its titles then carry
        // the count.
        controller->gestures().handleBookClick("d", Qt::ControlModifier);
        const BookContextMenu bulk = controller->gestures().contextMenu("d", true);
        QVERIFY(bulk.isBulk);
        QCOMPARE(idsOf(bulk.books), (QStringList { "b", "d" }));
        QCOMPARE(bulk.entries.size(), 2);
        QCOMPARE(bulk.entries.at(0).title, "Mark as Read (2)");
        QCOMPARE(bulk.entries.at(1).title, "Delete (2)");
        QVERIFY(bulk.entries.at(1).destructive);
        QVERIFY(bulk.separatorAfterFirst);
        // A book outside the selection gets its own menu.
        const BookContextMenu single = controller->gestures().contextMenu("a", false);
        QVERIFY(!single.isBulk);
        QVERIFY(!single.input.isSignedIn);
        QVERIFY(single.input.isDownloaded);
        QVERIFY(!single.input.isLocalPrivate); // not a "user-" book

        // A book not on this device: no marking as read, no separator.
        library.facts["d"].locallyReadable = false;
        // Facts reach the controller through a load, like the books. The selection of b and d
        // survives the reload, so the next menu is still built for both.
        controller->reloadBooks();
        QTRY_VERIFY(!controller->isLoading());
        const BookContextMenu cloudOnly = controller->gestures().contextMenu("d", true);
        // b is still readable, so one unreadable book in the selection is enough to drop "Mark as
        // Read". Delete stays, and a lone entry needs no separator.
        QCOMPARE(cloudOnly.entries.size(), 1);
        QCOMPARE(cloudOnly.entries.first().action, BookSelectionAction::deleteBooks);
        QVERIFY(!cloudOnly.separatorAfterFirst);
    }

    void selectionBarActions()
    {
        controller->gestures().handleBookClick("c", Qt::ControlModifier);
        controller->gestures().handleBookClick("a", Qt::ControlModifier);
        controller->gestures().runSelectionAction(BookSelectionAction::markRead);
        // The toast counts the books acted on, and running the action also ends selection mode.
        QCOMPARE(controller->notices().toastMessage().value_or(QString()), "Marked 2 as read");
        QVERIFY(!controller->selection().isInSelectionMode());
    }

    void selectedBooksInLibraryOrder()
    {
        // Clicked in the order f, b but expected as b, f: the result follows the library, not the
        // clicks.
        controller->gestures().handleBookClick("f", Qt::ControlModifier);
        controller->gestures().handleBookClick("b", Qt::ControlModifier);
        QCOMPARE(idsOf(controller->gestures().selectedBooks()), (QStringList { "b", "f" }));
    }
};

QTEST_GUILESS_MAIN(tst_LibrarySelection)
#include "tst_LibrarySelection.moc"
