// A book's menus and dialogs in the real main window: the action menu from
// a right click and from the More request, the edit dialog renaming a book
// (the new title shows in the library), its cancel paths and a refused
// cover, the information sheet with the figures read from the book's files,
// and the collection book picker of an empty folder. Writes the action menu,
// the edit dialog, the information sheet and the picker to ui-renders/,
// light and dark.
#include "TestServices.h"
#include "WidgetRender.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "import/LocalTextImporter.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/view/BookInfoDialog.h"
#include "library/view/BookInfoSheet.h"
#include "library/view/BookJacketView.h"
#include "library/view/CollectionBookPickerSheet.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryEmptyView.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryView.h"
#include "library/window/CollectionBookPickerModel.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

const QStringList titles {
    QStringLiteral("Birds of the Coast"),    QStringLiteral("Kitchen Notes"),
    QStringLiteral("A Field Guide to Moss"), QStringLiteral("The Quiet Harbour"),
    QStringLiteral("Winter Orchards"),       QStringLiteral("Night Trains")
};

QByteArray coverPng(const QColor &color)
{
    QImage image(300, 450, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Saves the widget in both schemes; `layers` (a dialog over it) are pinned
// with it, as they take their colours when pinned.
void renderBoth(QWidget *widget, const QString &name, const QList<QWidget *> &layers = {},
                CoverImageCache *covers = nullptr)
{
    for (const bool dark : { false, true }) {
        const ColorScheme scheme = dark ? ColorScheme::Dark : ColorScheme::Light;
        WidgetAppearance::pin(widget, scheme);
        for (QWidget *layer : layers)
            WidgetAppearance::pin(layer, scheme);
        // A menu takes the scheme's palette as it opens.
        if (auto *menu = qobject_cast<QMenu *>(widget))
            Q_EMIT menu->aboutToShow();
        QCoreApplication::processEvents();
        // A draft asks for the covers framed for this scheme; the render finds them.
        for (int round = 0; covers && round < 3; ++round) {
            QImage draft(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
            draft.setDevicePixelRatio(2);
            widget->render(&draft);
            QTRY_VERIFY_WITH_TIMEOUT(covers->pendingCount() == 0, 10000);
        }
        renderWidget(widget, name, dark);
    }
    WidgetAppearance::pin(widget, std::nullopt);
    for (QWidget *layer : layers)
        WidgetAppearance::pin(layer, std::nullopt);
}

QMenu *shownMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class tst_BookMenusView : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> services;
    QTemporaryDir sources;
    QStringList bookIds;
    std::unique_ptr<MainWindow> window;

    LibraryController &controller() { return window->libraryController(); }
    LibraryView &view() { return *window->libraryView(); }
    LibraryShelfView &shelf() { return *view().shelf(); }
    QPoint centreOf(const QString &id)
    {
        return shelf().visualRect(controller().itemModel().indexOf(id)).center();
    }
    QString titleOf(const QString &id)
    {
        return controller().itemModel().indexOf(id).data(Qt::DisplayRole).toString();
    }

    // The book's menu, opened by a right click on its cell.
    QMenu *rightClick(const QString &id)
    {
        const QPoint at = centreOf(id);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, shelf().viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(shelf().viewport(), &click);
        if (!QTest::qWaitFor([] { return shownMenu() != nullptr; }, 5000))
            return nullptr;
        return shownMenu();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(sources.isValid());
        services = std::make_unique<TestServices>();
        for (const QString &title : titles) {
            const QString path = sources.filePath(title + QStringLiteral(".txt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((title + QStringLiteral("\n\nChapter one.\n\nA grey morning.\n")).toUtf8());
            file.close();
            const Expected<BookContentResponse> imported
                = LocalTextImporter::importText(path, title + QStringLiteral(".txt"));
            QVERIFY(imported);
            bookIds.append(imported->book.id);
        }
        QVERIFY(LocalBookStore::saveCover(coverPng(QColor("#1F4E5F")), bookIds.at(0)));
    }

    void init()
    {
        window = std::make_unique<MainWindow>(services->root());
        window->resize(1100, 760);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(controller().hasLoadedBooks() && !controller().isLoading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->launchCover(), 5000);
        controller().setScope(LibraryScope::all());
        controller().setViewMode(LibraryViewMode::grid);
        controller().setSortKey(LibrarySortKey::name);
        QTRY_COMPARE(controller().displayItems().size(), titles.size());
        QTRY_VERIFY_WITH_TIMEOUT(view().hasCoverPaths(), 10000);
    }

    void cleanup()
    {
        if (QMenu *menu = shownMenu())
            menu->close();
        window.reset();
    }

    void actionMenuFromRightClickAndMore()
    {
        const QString id = bookIds.at(1);
        QMenu *menu = rightClick(id);
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), "bookActionMenu");
        QVERIFY(actionNamed(menu, "Rename"));
        QVERIFY(actionNamed(menu, "Show Info"));
        QAction *favorites = actionNamed(menu, "Favorites");
        QVERIFY(favorites && favorites->menu());
        // Without folders: the disabled line, then "New Favorites Folder".
        QStringList entries;
        for (QAction *a : favorites->menu()->actions())
            if (!a->isSeparator())
                entries << a->text() + (a->isEnabled() ? "" : " (disabled)");
        QCOMPARE(entries,
                 (QStringList { "No favorite folders (disabled)", "New Favorites Folder" }));
        menu->resize(menu->sizeHint());
        renderBoth(menu, QStringLiteral("book-action-menu"));
        menu->close();

        // A folder made meanwhile shows when the menu opens again; choosing it
        // adds the book and says so.
        const BookCollection shelfFolder = services->root().library().collections.create("Shelf");
        const QRect anchor(window->mapToGlobal(QPoint(200, 200)), QSize(20, 20));
        Q_EMIT view().bookMoreRequested(id, anchor);
        QTRY_VERIFY(shownMenu());
        menu = shownMenu();
        QCOMPARE(menu->objectName(), "bookActionMenu");
        QMenu *sub = actionNamed(menu, "Favorites")->menu();
        Q_EMIT sub->aboutToShow();
        QAction *folder = actionNamed(sub, "Shelf");
        QVERIFY(folder);
        folder->trigger();
        QCOMPARE(services->root().library().collections.bookIds(shelfFolder.id),
                 QStringList { id });
        QCOMPARE(controller().notices().toastMessage().value_or(QString()), "Added to \"Shelf\"");
        menu->close();
        services->root().library().collections.deleteCollection(shelfFolder.id);
    }

    // Done when: a book renamed through the dialog shows its new title in the library.
    void renameThroughTheDialog()
    {
        const QString id = bookIds.at(2);
        QCOMPARE(titleOf(id), "A Field Guide to Moss");
        QMenu *menu = rightClick(id);
        QVERIFY(menu);
        actionNamed(menu, "Rename")->trigger();
        menu->close();
        QTRY_VERIFY(view().bookEditor() && view().bookEditor()->isVisible());
        BookInfoDialog *editor = view().bookEditor();
        // The title field holds the window's focus (the window itself may
        // not be active on a display without a window manager).
        QTRY_COMPARE(window->focusWidget(), static_cast<QWidget *>(editor->titleField()));
        QTRY_VERIFY(!editor->graphicsEffect()); // faded in
        QCOMPARE(editor->titleField()->text(), "A Field Guide to Moss");
        QVERIFY(editor->coverButton()); // on this device: the cover can change
        QTRY_VERIFY_WITH_TIMEOUT(window->covers().pendingCount() == 0, 10000);
        renderBoth(window.get(), QStringLiteral("book-edit-dialog"), { editor }, &window->covers());

        editor->titleField()->selectAll();
        QTest::keyClicks(editor->titleField(), "Mosses of the North");
        editor->authorField()->setFocus();
        editor->authorField()->selectAll();
        QTest::keyClicks(editor->authorField(), "  E. Lichen ");
        QTest::keyClick(editor->authorField(), Qt::Key_Return);
        QTRY_VERIFY(!view().bookEditor());
        QTRY_COMPARE_WITH_TIMEOUT(titleOf(id), QStringLiteral("Mosses of the North"), 10000);
        QCOMPARE(controller().listedBook(id)->author, "E. Lichen");
        QVERIFY(!controller().notices().errorMessage());
    }

    void editDialogCancels_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("escape") << 0;
        QTest::newRow("cancel button") << 1;
        QTest::newRow("click beside the card") << 2;
    }
    void editDialogCancels()
    {
        QFETCH(int, how);
        const QString id = bookIds.at(3);
        const QString before = titleOf(id);
        view().openBookEditor(id);
        QTRY_VERIFY(view().bookEditor() && view().bookEditor()->isVisible());
        BookInfoDialog *editor = view().bookEditor();
        editor->titleField()->setText("Never Saved");
        // A click on the card itself does nothing.
        QTest::mouseClick(editor, Qt::LeftButton, Qt::NoModifier, editor->rect().center());
        QVERIFY(view().bookEditor());
        if (how == 0)
            QTest::keyClick(editor->titleField(), Qt::Key_Escape);
        else if (how == 1)
            QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        else
            QTest::mouseClick(editor, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
        QTRY_VERIFY(!view().bookEditor());
        QCoreApplication::processEvents();
        QCOMPARE(titleOf(id), before);
    }

    // A refused file is told and leaves no pick; a later image replaces an
    // earlier one, and only the last is stored, once OK is pressed.
    void coverPicks()
    {
        const QString id = bookIds.at(4);
        view().openBookEditor(id);
        QTRY_VERIFY(view().bookEditor());
        BookInfoDialog *editor = view().bookEditor();
        // Counted, not waited for: a small image may be decoded before the
        // pick returns, and its signal would come before a wait began.
        QSignalSpy finished(editor, &BookInfoDialog::pickFinished);
        const QString notAnImage = sources.filePath("notes.png");
        QFile file(notAnImage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain words in a file named like a picture");
        file.close();
        editor->pickCoverFile(notAnImage);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QVERIFY(editor->coverMessage().contains("not an image"));
        QVERIFY(!editor->hasPickedCover());

        const QString first = sources.filePath("first.png");
        const QString second = sources.filePath("second.jpg");
        QImage image(120, 180, QImage::Format_RGB32);
        image.fill(QColor("#7A3B2E"));
        QVERIFY(image.save(first, "PNG"));
        QVERIFY(image.scaled(240, 360).save(second, "JPG"));
        editor->pickCoverFile(first);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        QVERIFY(editor->hasPickedCover());
        QVERIFY(editor->coverMessage().isEmpty());
        editor->pickCoverFile(second);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30000);
        QVERIFY(!LocalBookStore::coverPath(id)); // nothing stored before OK
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        QTRY_VERIFY(!view().bookEditor());
        QTRY_VERIFY_WITH_TIMEOUT(LocalBookStore::coverPath(id).has_value(), 10000);
        QCOMPARE(QImage(*LocalBookStore::coverPath(id)).size(), QSize(240, 360));
    }

    // A book that does not open from this device's files has no Cover row.
    void noCoverRowForABookNotOnThisDevice()
    {
        LibraryBook book = *controller().listedBook(bookIds.at(5));
        BookInfoDialog dialog(
            { services->root().design(), window->covers(), std::nullopt, false, nullptr }, book,
            nullptr, nullptr, &view());
        QVERIFY(!dialog.coverButton());
        dialog.pickCoverFile(sources.filePath("first.png"));
        QVERIFY(!dialog.hasPickedCover());
    }

    void informationSheet()
    {
        const QString id = bookIds.at(0);
        QMenu *menu = rightClick(id);
        QVERIFY(menu);
        actionNamed(menu, "Show Info")->trigger();
        menu->close();
        QTRY_VERIFY(view().bookInfoSheet() && view().bookInfoSheet()->isVisible());
        BookInfoSheet *sheet = view().bookInfoSheet();
        QCOMPARE(sheet->size(), QSize(380, 520));
        QTRY_VERIFY_WITH_TIMEOUT(sheet->details().has_value(), 30000);
        QVERIFY(sheet->shownValue("chars") != QStringLiteral("\u2014"));
        QCOMPARE(sheet->shownValue("format"), "TXT");
        QCOMPARE(sheet->shownValue("progress"), QStringLiteral("\u2014"));
        // The book's own cover, decoded off the GUI thread. The sheet builds
        // its rows again as facts arrive, leaving the old ones hidden until
        // they are deleted: the jacket asked is the one on screen.
        const auto shownJacket = [sheet]() -> BookJacketView * {
            for (BookJacketView *jacket : sheet->findChildren<BookJacketView *>())
                if (jacket->isVisible())
                    return jacket;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownJacket() && shownJacket()->showsImage(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window->covers().pendingCount() == 0, 10000);
        renderBoth(sheet, QStringLiteral("book-info-sheet"), {}, &window->covers());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!view().bookInfoSheet());
    }

    void emptyFolderPicksItsBooks()
    {
        CollectionStore &collections = services->root().library().collections;
        const BookCollection folder = collections.create("Reading Group");
        controller().setScope(LibraryScope::collection(folder.id, folder.name));
        // The empty folder's shelf leads with its "Add Books" tile.
        QTRY_VERIFY(!controller().isLoading() && controller().books().isEmpty());
        QVERIFY(!view().emptyView()->isVisible());
        QTRY_VERIFY(!shelf().importEntryFrame().isEmpty());
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          shelf().importEntryFrame().center());
        QTRY_VERIFY(view().collectionPicker() && view().collectionPicker()->isVisible());
        CollectionBookPickerSheet *picker = view().collectionPicker();
        QTRY_VERIFY_WITH_TIMEOUT(picker->model().hasLoadedBooks(), 30000);
        QTRY_VERIFY(picker->rowFor(bookIds.at(1)));
        QVERIFY(!picker->applyButton()->isEnabled());
        QTest::mouseClick(picker->rowFor(bookIds.at(1)), Qt::LeftButton);
        QTest::mouseClick(picker->rowFor(bookIds.at(5)), Qt::LeftButton);
        QCOMPARE(picker->applyButton()->text(), "+2 added");
        QTest::keyClicks(picker->searchField(), "night");
        QTRY_COMPARE(picker->model().filteredBooks().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(window->covers().pendingCount() == 0, 10000);
        renderBoth(picker, QStringLiteral("collection-book-picker"), {}, &window->covers());
        QTest::keyClick(picker->searchField(), Qt::Key_Return);
        QTRY_VERIFY(!view().collectionPicker());
        QCOMPARE(collections.bookIds(folder.id).size(), 2);
        QCOMPARE(controller().notices().toastMessage().value_or(QString()), "Added 2");
        QTRY_COMPARE_WITH_TIMEOUT(controller().displayItems().size(), 2, 10000);
        controller().setScope(LibraryScope::all());
        collections.deleteCollection(folder.id);
    }
};

QTEST_MAIN(tst_BookMenusView)
#include "tst_BookMenusView.moc"
