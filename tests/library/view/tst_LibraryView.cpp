// The library screen in the real main window, driven with the mouse and the
// keyboard over a library of 30 books stored by the real importers: the grid
// and the list, clicks with and without modifiers, the marquee, opening,
// deleting, the filter and sort panel, the Favorites panel, the empty states
// and the launch cover. Writes the screens to ui-renders/, light and dark.
#include "EventLoopWait.h"
#include "HeldImportLibrary.h"
#include "TestServices.h"
#include "WidgetRender.h"
#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/TongduDetailCardView.h"
#include "cloud/processing/TongduGridBadge.h"
#include "design/AppAppearance.h"
#include "design/LivoDialogCenter.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/WidgetAppearance.h"
#include "import/ImportLibrary.h"
#include "import/ImportStagingArea.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalTextImporter.h"
#include "intake/ImportFailureBanner.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/view/BookCellLayout.h"
#include "library/view/BookJacket.h"
#include "library/view/CollectionBookPickerSheet.h"
#include "library/view/CoverImageCache.h"
#include "library/view/FilterCheckRow.h"
#include "library/view/LibraryCellDelegate.h"
#include "library/view/LibraryCollectionsPanel.h"
#include "library/view/LibraryEmptyView.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryLaunchCover.h"
#include "library/view/LibraryNoticeBar.h"
#include "library/view/LibrarySelectionBar.h"
#include "library/view/LibraryShelfAccessible.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/AppForeground.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <chrono>

#include <algorithm>

using namespace folivo;

namespace {

const QStringList bookTitles {
    QStringLiteral("Birds of the Coast"),
    QStringLiteral("Kitchen Notes"),
    QStringLiteral("A Field Guide to Moss"),
    QStringLiteral("The Quiet Harbour"),
    QStringLiteral("Winter Orchards"),
    QStringLiteral("Letters from Aldeburgh"),
    QStringLiteral("Salt and Timber"),
    QStringLiteral("The Cartographer's Daughter"),
    QStringLiteral("Night Trains"),
    QStringLiteral("On Bees"),
    QStringLiteral("The Long Tide"),
    QStringLiteral("Glass Houses"),
    QStringLiteral("A History of Ink"),
    QStringLiteral("Lanterns"),
    QStringLiteral("The Weaver's Year"),
    QStringLiteral("Marsh Light"),
    QStringLiteral("Small Mercies"),
    QStringLiteral("Stone Walls of the North"),
    QStringLiteral("Ferns"),
    QStringLiteral("The Orchard Keeper's Almanac"),
    QStringLiteral("Clockwork"),
    QStringLiteral("River Songs"),
    QStringLiteral("A Grammar of Clouds"),
    QStringLiteral("The Bell Foundry"),
    QStringLiteral("Paper Boats"),
    QStringLiteral("Hedgerows"),
    QStringLiteral("The Lighthouse Ledger"),
    QStringLiteral("Kestrel"),
    QStringLiteral("Meadowsweet"),
};

QByteArray coverPng(const QColor &color, const QString &text)
{
    QImage image(300, 450, QImage::Format_RGB32);
    image.fill(color);
    {
        QPainter p(&image);
        p.setPen(Qt::white);
        QFont f;
        f.setPixelSize(36);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(20, 40, 260, 300), Qt::AlignLeft | Qt::TextWordWrap, text);
        p.fillRect(QRect(20, 380, 120, 6), Qt::white);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void pinScheme(QWidget *widget, bool dark)
{
    WidgetAppearance::pin(widget, dark ? ColorScheme::Dark : ColorScheme::Light);
}

// A draft render asks for the covers `widget` shows in its scheme, so that
// the final one finds them framed (none without covers).
void frameCovers(QWidget *widget, CoverImageCache *covers)
{
    for (int round = 0; covers && round < 3; ++round) {
        QImage draft(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
        draft.setDevicePixelRatio(2);
        widget->render(&draft);
        QTRY_VERIFY_WITH_TIMEOUT(covers->pendingCount() == 0, 10000);
    }
}

// Saves a screen in both schemes, once the covers it shows are framed for
// that scheme (when it shows covers).
void renderBoth(QWidget *widget, const QString &name, CoverImageCache *covers = nullptr)
{
    for (const bool dark : { false, true }) {
        pinScheme(widget, dark);
        frameCovers(widget, covers);
        renderWidget(widget, name, dark);
    }
    WidgetAppearance::pin(widget, std::nullopt);
}

// Saves the window with the windows over it (a card, a panel, a dialog),
// each drawn where it stands on the screen, in both schemes: the screen as
// a person sees it.
void renderOver(QWidget *window, const QList<QWidget *> &layers, const QString &name,
                CoverImageCache *covers)
{
    for (const bool dark : { false, true }) {
        pinScheme(window, dark);
        for (QWidget *layer : layers)
            pinScheme(layer, dark);
        frameCovers(window, covers);
        QImage shot(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(2);
        shot.fill(Qt::transparent);
        window->render(&shot);
        QPainter p(&shot);
        for (QWidget *layer : layers)
            layer->render(&p, layer->geometry().topLeft() - window->geometry().topLeft(), QRegion(),
                          QWidget::DrawChildren | QWidget::DrawWindowBackground);
        p.end();
        const QDir out(QStringLiteral(FOLIVO_RENDER_DIR));
        out.mkpath(QStringLiteral("."));
        shot.save(out.filePath(
            name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }
    WidgetAppearance::pin(window, std::nullopt);
    for (QWidget *layer : layers)
        WidgetAppearance::pin(layer, std::nullopt);
}

// How many separate bands of pixel rows inside `rect` (logical pixels of
// the grabbed `shot`) hold a pixel of about the colour `ink`: the lines of
// text in that colour a person sees there.
int inkLines(const QImage &shot, const QRect &rect, const QColor &ink)
{
    const qreal ratio = shot.devicePixelRatio();
    const QRect area = QRect(rect.topLeft() * ratio, rect.size() * ratio) & shot.rect();
    int lines = 0;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool found = false;
        for (int x = area.left(); x <= area.right() && !found; ++x) {
            const QColor c = shot.pixelColor(x, y);
            found = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green())
                    + std::abs(c.blue() - ink.blue())
                < 90;
        }
        if (found && !inLine)
            ++lines;
        inLine = found;
    }
    return lines;
}

} // namespace

class tst_LibraryView : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> services;
    QTemporaryDir sources;
    QStringList bookIds;
    QString epubId;
    std::unique_ptr<MainWindow> window;

    LibraryController &controller() { return window->libraryController(); }
    LibraryView &view() { return *window->libraryView(); }
    LibraryShelfView &shelf() { return *view().shelf(); }

    // Rows count the listed items (placeholders and books); the shelf's
    // model leads with the import entry while it shows one.
    bool showsImportEntry()
    {
        return LibraryShelfView::isImportEntry(controller().itemModel().index(0));
    }
    QModelIndex itemIndex(int row)
    {
        return controller().itemModel().index(row + (showsImportEntry() ? 1 : 0));
    }
    QString idAtRow(int row) { return controller().displayItems().at(row).id(); }
    QString modelIdAt(int modelRow)
    {
        return controller().itemModel().index(modelRow).data(LibraryItemModel::IdRole).toString();
    }
    QPoint centreOf(int row) { return shelf().visualRect(itemIndex(row)).center(); }
    // Closes the import panels (file dialogs) the import entry opened; how many.
    int closeImportPanels()
    {
        int closed = 0;
        for (QFileDialog *panel : window->findChildren<QFileDialog *>()) {
            if (panel->isVisible()) {
                panel->close();
                ++closed;
            }
        }
        return closed;
    }
    QString itemTitleAt(int modelRow)
    {
        return controller().itemModel().index(modelRow).data(Qt::DisplayRole).toString();
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, modifiers, centreOf(row));
    }
    QSet<QString> selected() { return controller().selection().selectedIds(); }

    void openWindow()
    {
        // Each window's launch restores the held session again and announces
        // it; the sync engine then starts over as for a new account, which
        // empties the download states. A test sets its states after that.
        bool sessionAnnounced = false;
        NotificationCenter &center = services->root().notifications();
        const NotificationCenter::Token announced
            = center.addObserver(AuthTokenStore::sessionRefreshedNotification, nullptr,
                                 [&](const Notification &) { sessionAnnounced = true; });
        const auto stopListening = qScopeGuard([&] { center.removeObserver(announced); });
        window = std::make_unique<MainWindow>(services->root());
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(controller().hasLoadedBooks() && !controller().isLoading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->launchCover(), 5000);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(sessionAnnounced, 20000);
    }

    // Paints until every cover on screen is decoded and framed.
    void settleCovers()
    {
        for (int round = 0; round < 5; ++round) {
            window->repaint();
            QTRY_VERIFY_WITH_TIMEOUT(window->covers().pendingCount() == 0, 10000);
        }
    }

    FilterCheckRow *filterRow(const QString &text)
    {
        LibraryFilterPanel *panel = view().filterPanel();
        if (!panel->isVisible())
            QTest::mouseClick(view().topBar()->filterButton(), Qt::LeftButton);
        if (!panel->isVisible())
            return nullptr;
        return panel->row(text);
    }

    // The Digest card of `bookId` hangs at the book's badge: 6 points
    // below it (or above it where the library ends), centred on it unless
    // the library's edge moves it in, and inside the library.
    void verifyHangsAtBadge(QWidget *card, const QString &bookId)
    {
        const QRect badgeFrame = shelf().digestBadgeFrame(controller().itemModel().indexOf(bookId));
        QVERIFY(!badgeFrame.isEmpty());
        const QRect badge(shelf().viewport()->mapToGlobal(badgeFrame.topLeft()), badgeFrame.size());
        const QRect cardFrame = card->frameGeometry();
        const QString where = QStringLiteral("badge %1,%2 %3x%4; card %5,%6 %7x%8")
                                  .arg(badge.x())
                                  .arg(badge.y())
                                  .arg(badge.width())
                                  .arg(badge.height())
                                  .arg(cardFrame.x())
                                  .arg(cardFrame.y())
                                  .arg(cardFrame.width())
                                  .arg(cardFrame.height());
        QVERIFY2(cardFrame.top() - badge.bottom() == 7 || badge.top() - cardFrame.bottom() == 7,
                 qPrintable(where));
        const QRect area(view().mapToGlobal(QPoint(0, 0)), view().size());
        QVERIFY2(area.contains(cardFrame), qPrintable(where));
        const int centred = badge.x() + (badge.width() - cardFrame.width()) / 2;
        QCOMPARE(cardFrame.left(),
                 std::clamp(centred, area.left(), area.right() - cardFrame.width()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(sources.isValid());
        TestServices::Options heldToken;
        heldToken.heldToken = true;
        services = std::make_unique<TestServices>(heldToken);
        for (int i = 0; i < bookTitles.size(); ++i) {
            const QString name = bookTitles.at(i) + QStringLiteral(".txt");
            const QString path = sources.filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("%1\n\nChapter one.\n\nThe %2 began on a grey morning.\n")
                           .arg(bookTitles.at(i), QString::number(i))
                           .toUtf8());
            file.close();
            const Expected<BookContentResponse> imported
                = LocalTextImporter::importText(path, name);
            QVERIFY2(imported, qPrintable(name));
            bookIds.append(imported->book.id);
        }
        const Expected<BookContentResponse> epub = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub"),
            QStringLiteral("lantern.epub"));
        QVERIFY(epub);
        epubId = epub->book.id;
        bookIds.append(epubId);
        // Some books carry a cover image of their own.
        const QList<QColor> colours { QColor("#1F4E5F"), QColor("#7A3B2E"), QColor("#2E5E3A"),
                                      QColor("#5B4A7A") };
        for (int i = 0; i < 8; ++i)
            QVERIFY(LocalBookStore::saveCover(coverPng(colours.at(i % 4), bookTitles.at(i * 3)),
                                              bookIds.at(i * 3)));
        QCOMPARE(bookIds.size(), 30);
    }

    void init()
    {
        services->root().defaults().setValue(QStringLiteral("libraryViewMode"), QString());
        openWindow();
        controller().setViewMode(LibraryViewMode::grid);
        controller().setSortKey(LibrarySortKey::name);
        controller().setContentFilter(LibraryContentFilter());
        controller().setScope(LibraryScope::all());
        controller().gestures().exitSelectionMode();
        QTRY_COMPARE(controller().displayItems().size(), 30);
        QVERIFY(showsImportEntry());
    }

    void cleanup() { window.reset(); }

    // The shelf shows exactly the controller's items, in its order, and
    // every cover file is decoded off the GUI thread into the cache.
    void showsTheLibraryGrid()
    {
        QVERIFY(shelf().isGrid());
        // The import entry first, then every listed item in order.
        QCOMPARE(shelf().model()->rowCount(), controller().displayItems().size() + 1);
        QVERIFY(showsImportEntry());
        for (int row = 0; row < controller().displayItems().size(); ++row)
            QCOMPARE(modelIdAt(row + 1), controller().displayItems().at(row).id());
        QCOMPARE(controller().displayItems().first().book()->title,
                 QStringLiteral("A Field Guide to Moss"));
        // Cells are laid out left to right, several to a row.
        const QRect first = shelf().visualRect(itemIndex(0));
        const QRect second = shelf().visualRect(itemIndex(1));
        QCOMPARE(first.top(), second.top());
        QVERIFY(second.left() >= first.right() + 1);
        QTRY_VERIFY_WITH_TIMEOUT(view().hasCoverPaths(), 10000);
        const QString coverPath = *LocalBookStore::coverPath(bookIds.first());
        QTRY_VERIFY_WITH_TIMEOUT(window->covers().cachedImage(coverPath, CoverTier::standard),
                                 10000);
        // A cover's tooltip is its book's title.
        const QPoint onCover = first.topLeft() + QPoint(first.width() / 2, 40);
        QHelpEvent tip(QEvent::ToolTip, onCover, shelf().viewport()->mapToGlobal(onCover));
        QCoreApplication::sendEvent(shelf().viewport(), &tip);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("A Field Guide to Moss"));
        QToolTip::hideText();
        QCoreApplication::processEvents();
        QCOMPARE(view().topBar()->titleLabel()->text(), QStringLiteral("All"));
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-grid"), &window->covers());
    }

    void listAndGridToggle()
    {
        const QStringList gridOrder = [this] {
            QStringList ids;
            for (int row = 0; row < controller().itemModel().rowCount(); ++row)
                ids.append(modelIdAt(row));
            return ids;
        }();
        FilterCheckRow *list = filterRow(QStringLiteral("List"));
        QVERIFY(list);
        QVERIFY(!list->isSelected());
        QTest::mouseClick(list, Qt::LeftButton);
        QTRY_VERIFY(!shelf().isGrid());
        QCOMPARE(controller().viewMode(), LibraryViewMode::list);
        // The panel stays open after a view choice and marks the new mode.
        QVERIFY(view().filterPanel()->isVisible());
        QTRY_VERIFY(view().filterPanel()->row(QStringLiteral("List"))->isSelected());
        view().filterPanel()->hide();
        // The same items in the same order, one per row.
        for (int row = 0; row < gridOrder.size(); ++row)
            QCOMPARE(modelIdAt(row), gridOrder.at(row));
        const QRect first = shelf().visualRect(itemIndex(0));
        const QRect second = shelf().visualRect(itemIndex(1));
        QCOMPARE(second.top(), first.bottom() + 1);
        QCOMPARE(first.height(), int(LibraryShelfMetrics::listRowHeight()));
        QTRY_VERIFY_WITH_TIMEOUT(view().hasCoverPaths(), 10000);
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-list"), &window->covers());

        QTest::mouseClick(filterRow(QStringLiteral("Grid")), Qt::LeftButton);
        QTRY_VERIFY(shelf().isGrid());
        view().filterPanel()->hide();
    }

    // The import tile leads the grid, shaped like a book's cell; the
    // pointer over it turns it to the accent; a click anywhere on it, or
    // Enter and Space while it is current, asks for the import panel; it is
    // never selected, opened or deleted. In the list it is a full-width row.
    void importTile()
    {
        QSignalSpy panel(&controller(), &LibraryController::importPanelRequested);
        QSignalSpy opened(&controller(), &LibraryController::openBookChanged);
        QVERIFY(showsImportEntry());
        QCOMPARE(itemTitleAt(0), QStringLiteral("Import"));
        const QRect tile = shelf().importEntryFrame();
        const QRect book = shelf().visualRect(itemIndex(0));
        QCOMPARE(tile.size(), book.size());
        QCOMPARE(tile.top(), book.top());
        QVERIFY(tile.right() < book.left());
        const GridCellGeometry cell = GridCellGeometry::make(
            QRectF(tile.left() + (tile.width() - LibraryShelfMetrics::columnWidth) / 2, tile.top(),
                   LibraryShelfMetrics::columnWidth, LibraryShelfMetrics::gridCellHeight()),
            false);

        // Hover follows the pointer in and out.
        QVERIFY(!shelf().isImportHovered());
        QTest::mouseMove(shelf().viewport(), cell.cover.center().toPoint());
        QTRY_VERIFY(shelf().isImportHovered());
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-import-tile-hover"), &window->covers());
        QTest::mouseMove(shelf().viewport(), book.center());
        QTRY_VERIFY(!shelf().isImportHovered());

        // The jacket and the title line both take the click, once each.
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          cell.cover.center().toPoint());
        QCOMPARE(panel.count(), 1);
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          cell.caption.center().toPoint());
        QCOMPARE(panel.count(), 2);
        // Ctrl-click does not select it; a press that leaves it runs nothing.
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cell.cover.center().toPoint());
        QCOMPARE(panel.count(), 3);
        QVERIFY(selected().isEmpty());
        QVERIFY(!controller().selection().isInSelectionMode());
        QTest::mousePress(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          cell.cover.center().toPoint());
        QTest::mouseRelease(shelf().viewport(), Qt::LeftButton, Qt::NoModifier, book.center());
        QCOMPARE(panel.count(), 3);
        // Each activation opened the window's import panel.
        QCOMPARE(closeImportPanels(), 3);

        // From the keyboard: the first item when current; arrows move on
        // to the books, and Delete and the context menu key ignore the tile.
        shelf().setFocus();
        shelf().setCurrentIndex(controller().itemModel().index(0));
        QTest::keyClick(&shelf(), Qt::Key_Return);
        QCOMPARE(panel.count(), 4);
        QTest::keyClick(&shelf(), Qt::Key_Space);
        QCOMPARE(panel.count(), 5);
        QTest::keyClick(&shelf(), Qt::Key_Delete);
        QVERIFY(!services->root().dialogs().current());
        QTest::keyClick(&shelf(), Qt::Key_Right);
        QCOMPARE(shelf().currentIndex(), itemIndex(0));
        QTest::keyClick(&shelf(), Qt::Key_Left);
        QVERIFY(LibraryShelfView::isImportEntry(shelf().currentIndex()));
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, tile.center(),
                                  shelf().viewport()->mapToGlobal(tile.center()));
        QCoreApplication::sendEvent(shelf().viewport(), &menuKey);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(opened.isEmpty());
        QVERIFY(!controller().selectedBookId());
        // Nor is it framed for the marquee, or counted by Select All.
        QVERIFY(!shelf().itemFrames().contains(LibraryImportEntries::itemId()));
        QTest::keyClick(&shelf(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selected().size(), 30);
        QVERIFY(!showsImportEntry()); // selection mode puts it away
        controller().gestures().exitSelectionMode();
        QVERIFY(showsImportEntry());

        // The list: a full-width row at the top; its empty end takes clicks.
        controller().setViewMode(LibraryViewMode::list);
        QTRY_VERIFY(!shelf().isGrid());
        const QRect row = shelf().importEntryFrame();
        QCOMPARE(row.height(), int(LibraryShelfMetrics::listRowHeight()));
        QVERIFY(row.left() <= 0 && row.right() >= shelf().viewport()->width() - 1);
        QVERIFY(row.bottom() < shelf().visualRect(itemIndex(0)).top());
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(row.right() - 10, row.center().y()));
        QCOMPARE(panel.count(), 6);
        QCOMPARE(closeImportPanels(), 3);
        QTest::mouseMove(shelf().viewport(), row.center());
        QTRY_VERIFY(shelf().isImportHovered());
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-import-row-hover"), &window->covers());
        QTest::mouseMove(shelf().viewport(), shelf().visualRect(itemIndex(1)).center());
        QTRY_VERIFY(!shelf().isImportHovered());
        QVERIFY(opened.isEmpty());
    }

    // A screen reader walks the painted shelf: the import entry as a
    // button, each book with its cloud state and its "More" button, which
    // it can press; selection and focus are told too.
    void accessibilityTree()
    {
        using Acc = LibraryShelfAccessible;
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&shelf());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), controller().displayItems().size() + 1);
        const auto childWithIdentifier = [](QAccessibleInterface *parent, const QString &id) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QAccessibleInterface *child = parent->child(i);
                if (child && child->text(Acc::identifierText) == id)
                    return child;
            }
            return static_cast<QAccessibleInterface *>(nullptr);
        };

        // The entry: a button named by its title that imports when pressed.
        QAccessibleInterface *entry = childWithIdentifier(list, "library-grid-import");
        QVERIFY(entry);
        QCOMPARE(list->indexOfChild(entry), 0);
        QCOMPARE(entry->role(), QAccessible::Button);
        QCOMPARE(entry->text(QAccessible::Name), QStringLiteral("Import"));
        QCOMPARE(entry->rect().topLeft(),
                 shelf().viewport()->mapToGlobal(shelf().importEntryFrame().topLeft()));
        QVERIFY(!entry->state().selectable);
        QSignalSpy panel(&controller(), &LibraryController::importPanelRequested);
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(panel.count(), 1);
        QCOMPARE(closeImportPanels(), 1);

        // A book on this device: its title, no cloud mark, a "More" button.
        const QString title = controller().displayItems().at(2).book()->title;
        const QString bookId = idAtRow(2);
        QAccessibleInterface *cell = childWithIdentifier(list, "book-" + bookId);
        QVERIFY(cell);
        QCOMPARE(cell->role(), QAccessible::ListItem);
        QCOMPARE(cell->text(QAccessible::Name), title);
        QCOMPARE(cell->parent(), list);
        QCOMPARE(cell->childCount(), 1);
        QAccessibleInterface *more = childWithIdentifier(cell, "book-more-button");
        QVERIFY(more);
        QCOMPARE(more->role(), QAccessible::Button);
        QCOMPARE(more->text(QAccessible::Name), QStringLiteral("More"));
        QCOMPARE(more->parent(), cell);
        QVERIFY(cell->rect().contains(more->rect()));
        QCOMPARE(list->childAt(more->rect().center().x(), more->rect().center().y()), cell);
        QCOMPARE(cell->childAt(more->rect().center().x(), more->rect().center().y()), more);

        // Pressing "More" opens the book's menu under the button, as a click does.
        QSignalSpy moreAsked(&view(), &LibraryView::bookMoreRequested);
        QVERIFY(more->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(moreAsked.count(), 1);
        QCOMPARE(moreAsked.first().at(0).toString(), bookId);
        QCOMPARE(moreAsked.first().at(1).toRect(), more->rect());
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QApplication::activePopupWidget()->close();
        QVERIFY(selected().isEmpty());

        // The cloud mark is heard while it shows something.
        using Kind = BookDownloadState::Kind;
        const auto restore
            = qScopeGuard([&] { controller().setDownloadState(bookId, std::nullopt); });
        controller().setDownloadState(bookId, BookDownloadState { Kind::downloading, 0.4, {} });
        QCOMPARE(cell->childCount(), 2);
        QAccessibleInterface *mark = childWithIdentifier(cell, "book-cloud-mark");
        QVERIFY(mark);
        QCOMPARE(cell->indexOfChild(mark), 0);
        QCOMPARE(mark->text(QAccessible::Name), QStringLiteral("Downloading, 40%"));
        controller().setDownloadState(bookId, BookDownloadState::failedWith("No network"));
        QCOMPARE(mark->text(QAccessible::Name), QStringLiteral("Download failed"));
        controller().setDownloadState(bookId, std::nullopt);
        QCOMPARE(cell->childCount(), 1);
        QVERIFY(!mark->isValid());

        // Selected and focused books say so; in selection mode the cell has
        // no "More" button, and the entry has gone.
        shelf().setFocus();
        clickRow(2, Qt::ControlModifier);
        QVERIFY(cell->state().selected);
        QCOMPARE(cell->childCount(), 0);
        QVERIFY(!more->isValid());
        QVERIFY(!childWithIdentifier(list, "library-grid-import"));
        QCOMPARE(list->indexOfChild(cell), 2);
        QCOMPARE(list->focusChild(), cell);
        QVERIFY(cell->state().focused);
        controller().gestures().exitSelectionMode();
        QVERIFY(!cell->state().selected);
        QCOMPARE(list->indexOfChild(cell), 3);

        // The grid's cell reads as its title; a list row's title is an
        // element of its own, named by the book's id like its cell.
        QVERIFY(!childWithIdentifier(cell, "book-title-" + bookId));
        // The list's entry has an identifier of its own.
        controller().setViewMode(LibraryViewMode::list);
        QTRY_VERIFY(!shelf().isGrid());
        QVERIFY(childWithIdentifier(list, "library-list-import"));
        QVERIFY(!childWithIdentifier(list, "library-grid-import"));
        QAccessibleInterface *row = childWithIdentifier(list, "book-" + bookId);
        QVERIFY(row);
        QAccessibleInterface *rowTitle = childWithIdentifier(row, "book-title-" + bookId);
        QVERIFY(rowTitle);
        QCOMPARE(row->indexOfChild(rowTitle), 0);
        QCOMPARE(rowTitle->text(QAccessible::Name), title);
        QCOMPARE(rowTitle->role(), QAccessible::StaticText);
        QVERIFY(row->rect().contains(rowTitle->rect()));
        QVERIFY(!rowTitle->rect().isEmpty());
        controller().setViewMode(LibraryViewMode::grid);
    }

    // A plain click opens outside selection mode; Ctrl toggles and Shift
    // extends over the shown order; in selection mode a plain click toggles.
    void clicksWithModifiers()
    {
        clickRow(2, Qt::ControlModifier);
        QCOMPARE(selected(), QSet<QString>({ idAtRow(2) }));
        QVERIFY(view().selectionBar()->isVisible());
        QVERIFY(!view().topBar()->favoritesButton()->isVisible());
        QCOMPARE(view().selectionBar()->countLabel()->text(), QStringLiteral("Selected 1"));

        clickRow(5, Qt::ShiftModifier);
        QCOMPARE(selected(), QSet<QString>({ idAtRow(2), idAtRow(3), idAtRow(4), idAtRow(5) }));
        clickRow(3, Qt::ControlModifier);
        QCOMPARE(selected(), QSet<QString>({ idAtRow(2), idAtRow(4), idAtRow(5) }));
        // A plain click in selection mode toggles too.
        clickRow(0);
        QVERIFY(selected().contains(idAtRow(0)));
        QCOMPARE(view().selectionBar()->countLabel()->text(), QStringLiteral("Selected 4"));
        settleCovers();
        QVERIFY(view().selectionBar()->actionButton(BookSelectionAction::markRead)->isEnabled());
        renderBoth(window.get(), QStringLiteral("library-selection"), &window->covers());
        renderBoth(view().selectionBar(), QStringLiteral("library-selection-bar"));

        // Select All, then Deselect All.
        LivoButton *toggle = view().selectionBar()->toggleAllButton();
        QCOMPARE(toggle->text(), QStringLiteral("Select All"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(selected().size(), 30);
        QCOMPARE(toggle->text(), QStringLiteral("Deselect All"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(selected().isEmpty());
        QVERIFY(
            !view().selectionBar()->actionButton(BookSelectionAction::deleteBooks)->isEnabled());

        // Done leaves selection mode and brings the top bar's buttons back.
        QTest::mouseClick(view().selectionBar()->doneButton(), Qt::LeftButton);
        QVERIFY(!controller().selection().isInSelectionMode());
        QVERIFY(!view().selectionBar()->isVisible());
        QVERIFY(view().topBar()->favoritesButton()->isVisible());
    }

    // "Select" in the filter panel closes it and, a moment later, enters
    // selection mode; a plain click then selects.
    void selectCommandThenClickSelects()
    {
        FilterCheckRow *select = filterRow(QStringLiteral("Select"));
        QVERIFY(select);
        QTest::mouseClick(select, Qt::LeftButton);
        QTRY_VERIFY(!view().filterPanel()->isVisible());
        QVERIFY(!controller().selection().isInSelectionMode());
        QTRY_VERIFY_WITH_TIMEOUT(controller().selection().isInSelectionMode(), 2000);
        clickRow(1);
        QCOMPARE(selected(), QSet<QString>({ idAtRow(1) }));
        QVERIFY(!window->readerScreen());
        QTest::keyClick(&shelf(), Qt::Key_Escape);
        QVERIFY(!controller().selection().isInSelectionMode());
    }

    // Dragging from empty space selects exactly the cells the band crosses.
    void marqueeSelectsCrossedCells()
    {
        // Cells by their place in the grid (the import entry is the first).
        QVERIFY(showsImportEntry());
        const auto cell = [this](int place) {
            return shelf().visualRect(controller().itemModel().index(place));
        };
        const QRect c0 = cell(0);
        const QRect c1 = cell(1);
        int columns = 1;
        while (cell(columns).top() == c0.top())
            ++columns;
        QVERIFY(columns >= 3);
        const QRect below1 = cell(1 + columns);
        const QSet<QString> crossed { modelIdAt(1), modelIdAt(1 + columns) };
        // From the gap between the first two cells of row one to the middle
        // of the second cell of row two.
        const QPoint start((c0.right() + c1.left()) / 2, c0.top() + 40);
        QVERIFY(!shelf().indexAt(start).isValid()
                || !shelf().visualRect(shelf().indexAt(start)).contains(start));
        const QPoint end = below1.center();
        QTest::mousePress(shelf().viewport(), Qt::LeftButton, Qt::NoModifier, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(end),
                         shelf().viewport()->mapToGlobal(QPointF(end)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(shelf().viewport(), &move);
        QCOMPARE(selected(), crossed);
        QVERIFY(controller().gestures().liveMarquee().has_value());
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-marquee"), &window->covers());
        QTest::mouseRelease(shelf().viewport(), Qt::LeftButton, Qt::NoModifier, end);
        QVERIFY(!controller().gestures().liveMarquee().has_value());
        QCOMPARE(selected().size(), 2);
        controller().gestures().exitSelectionMode();
    }

    void doubleClickAndEnterOpen_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("double click") << false;
        QTest::newRow("enter") << true;
    }
    void doubleClickAndEnterOpen()
    {
        QFETCH(bool, byKey);
        QSignalSpy opened(&controller(), &LibraryController::openBookChanged);
        if (byKey) {
            shelf().setFocus();
            shelf().setCurrentIndex(itemIndex(4));
            QTest::keyClick(&shelf(), Qt::Key_Return);
        } else {
            QTest::mouseDClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(4));
        }
        QTRY_VERIFY(!opened.isEmpty());
        QCOMPARE(controller().selectedBookId(), std::optional<QString>(idAtRow(4)));
        QTRY_VERIFY(window->readerScreen());
    }

    // The rows re-sort (a sync, a rename) between the two clicks of a
    // double-click: the book the first click pressed opens, not the one the
    // new order put under the pointer.
    void aDoubleClickOpensTheBookItPressedThoughTheRowsMoved()
    {
        QSignalSpy opened(&controller(), &LibraryController::openBookChanged);
        const QPoint at = centreOf(4);
        const QString pressed = idAtRow(4);
        const auto send = [this, at](QEvent::Type type, quint64 time) {
            const Qt::MouseButtons buttons
                = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, QPointF(at), shelf().viewport()->mapToGlobal(QPointF(at)),
                              Qt::LeftButton, buttons, Qt::NoModifier);
            event.setTimestamp(time);
            QCoreApplication::sendEvent(shelf().viewport(), &event);
        };
        const quint64 start = 1'000'000;
        send(QEvent::MouseButtonPress, start);
        send(QEvent::MouseButtonRelease, start + 40);
        const LibrarySortKey before = controller().sortKey();
        controller().setSortKey(before == LibrarySortKey::name ? LibrarySortKey::added
                                                               : LibrarySortKey::name);
        QTRY_VERIFY(idAtRow(4) != pressed);
        send(QEvent::MouseButtonPress, start + 120);
        send(QEvent::MouseButtonDblClick, start + 120);
        send(QEvent::MouseButtonRelease, start + 160);
        QTRY_VERIFY(!opened.isEmpty());
        QCOMPARE(controller().selectedBookId(), std::optional<QString>(pressed));
        QTRY_VERIFY(window->readerScreen());
        controller().setSortKey(before);
    }

    // In the smallest window the filter panel, taller than the room under its
    // button, is cut to the window and scrolls: it lies inside the window.
    void theFilterPanelStaysOverASmallWindow()
    {
        window->resize(window->minimumSize().expandedTo(QSize(1000, 600)));
        QTRY_COMPARE(window->height(), std::max(600, window->minimumHeight()));
        QTest::mouseClick(view().topBar()->filterButton(), Qt::LeftButton);
        LibraryFilterPanel *panel = view().filterPanel();
        QTRY_VERIFY(panel->isVisible());
        const QRect frame = window->frameGeometry();
        const QRect shown = panel->frameGeometry();
        QVERIFY(window->screen()->availableGeometry().contains(shown));
        QVERIFY2(frame.contains(shown),
                 qPrintable(QStringLiteral("panel %1,%2 %3x%4 in window %5,%6 %7x%8")
                                .arg(panel->x())
                                .arg(panel->y())
                                .arg(panel->width())
                                .arg(panel->height())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        // Under its button.
        QVERIFY(shown.top() > view().topBar()->filterButton()->mapToGlobal(QPoint(0, 0)).y());
        renderBoth(window.get(), QStringLiteral("library-filter-small-window"), &window->covers());
        QTest::keyClick(panel, Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());
        window->resize(1200, 800);
    }

    // A book's menu asked for at the window's right or bottom edge (its
    // "More" button, a right click on the last cell) opens over the window.
    void bookMenusStayOverTheWindow_data()
    {
        QTest::addColumn<bool>("rightClick");
        QTest::newRow("More at the corner") << false;
        QTest::newRow("right click at the corner") << true;
    }

    void bookMenusStayOverTheWindow()
    {
        QFETCH(bool, rightClick);
        window->resize(window->minimumSize().expandedTo(QSize(1000, 600)));
        QTRY_COMPARE(window->width(), std::max(1000, window->minimumWidth()));
        const auto restore = qScopeGuard([&] { window->resize(1200, 800); });
        const QRect frame = window->frameGeometry();
        if (rightClick) {
            // The cell furthest right and down that the viewport shows whole.
            QPoint corner;
            const QRect port = shelf().viewport()->rect();
            for (int row = 0; row < shelf().model()->rowCount(); ++row) {
                const QRect cell = shelf().visualRect(shelf().model()->index(row, 0));
                if (port.contains(cell) && cell.right() + cell.bottom() > corner.x() + corner.y())
                    corner = cell.bottomRight() - QPoint(cell.width() / 2, 8);
            }
            QVERIFY2(shelf().indexAt(corner).isValid(), "no book at the corner");
            QContextMenuEvent click(QContextMenuEvent::Mouse, corner,
                                    shelf().viewport()->mapToGlobal(corner));
            QCoreApplication::sendEvent(shelf().viewport(), &click);
        } else {
            const QPoint corner = window->mapToGlobal(window->rect().bottomRight());
            Q_EMIT view().bookMoreRequested(idAtRow(0), QRect(corner - QPoint(20, 20), corner));
        }
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QWidget *menu = QApplication::activePopupWidget();
        const auto close = qScopeGuard([menu] { menu->close(); });
        const QRect shown = menu->frameGeometry();
        QVERIFY2(frame.contains(shown),
                 qPrintable(QStringLiteral("menu %1,%2 %3x%4 in window %5,%6 %7x%8")
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
    }

    void contextMenu()
    {
        QMenu *single = shelf().makeContextMenu(idAtRow(2));
        QVERIFY(single);
        QStringList titles;
        for (QAction *a : single->actions())
            if (!a->isSeparator())
                titles.append(a->text());
        // The book's action menu: a book of the user's own, not digested.
        // With the session's token held, it offers no "Log in to sync across
        // devices" (nor a divider for it).
        QVERIFY(controller().isSignedIn());
        QCOMPARE(titles,
                 QStringList({ "Start Digest", "Favorites", "Rename", "Show Info", "Delete" }));
        QVERIFY(!single->actions().first()->isSeparator());
        delete single;
        // One of several selected books: the bulk actions with their counts.
        clickRow(2, Qt::ControlModifier);
        clickRow(3, Qt::ControlModifier);
        QMenu *bulk = shelf().makeContextMenu(idAtRow(3));
        QVERIFY(bulk);
        titles.clear();
        for (QAction *a : bulk->actions())
            if (!a->isSeparator())
                titles.append(a->text());
        QCOMPARE(titles, QStringList({ "Mark as Read (2)", "Delete (2)" }));
        delete bulk;
        QVERIFY(!shelf().makeContextMenu(QStringLiteral("user-not-shown")));
        // A right click opens the menu over the book.
        QContextMenuEvent click(QContextMenuEvent::Mouse, centreOf(3),
                                shelf().viewport()->mapToGlobal(centreOf(3)));
        QCoreApplication::sendEvent(shelf().viewport(), &click);
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(shown);
        shown->close();
        controller().gestures().exitSelectionMode();
    }

    void deleteAsks()
    {
        shelf().setFocus();
        shelf().setCurrentIndex(itemIndex(3));
        const QString title = controller().displayItems().at(3).book()->title;
        QTest::keyClick(&shelf(), Qt::Key_Delete);
        auto *host = window->findChild<LivoDialogHost *>();
        QVERIFY(host);
        QTRY_VERIFY(host->dialogView() && host->dialogView()->isVisible());
        QVERIFY2(host->dialogView()->spec().title.contains(title),
                 qPrintable(host->dialogView()->spec().title));
        // Nothing was deleted by asking, nor by cancelling.
        QAbstractButton *cancel = nullptr;
        for (QAbstractButton *b : host->dialogView()->findChildren<QAbstractButton *>())
            if (b->text() == QStringLiteral("Cancel")
                || b->accessibleName() == QStringLiteral("Cancel"))
                cancel = b;
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!host->dialogView() || !host->dialogView()->isVisible());
        QCOMPARE(controller().displayItems().size(), 30);
    }

    // Choices in the panel change the listing at once; the filter button
    // carries its dot while a filter narrows the list.
    void filterPanelChangesTheListing()
    {
        FilterCheckRow *epub = filterRow(QStringLiteral("EPUB"));
        QVERIFY(epub);
        QVERIFY(view().filterPanel()->row(QStringLiteral("All")));
        QVERIFY(!view().topBar()->isFilterActive());
        renderBoth(view().filterPanel(), QStringLiteral("library-filter-panel"));
        QTest::mouseClick(epub, Qt::LeftButton);
        QTRY_COMPARE(shelf().model()->rowCount(), 1);
        QCOMPARE(idAtRow(0), epubId);
        QVERIFY(view().topBar()->isFilterActive());
        QTRY_VERIFY(view().filterPanel()->row(QStringLiteral("EPUB"))->isSelected());
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-filtered"), &window->covers());

        // Nothing finished reading: the empty state with its import button.
        QTest::mouseClick(view().filterPanel()->row(QStringLiteral("Finished Reading")),
                          Qt::LeftButton);
        QTRY_COMPARE(shelf().model()->rowCount(), 0);
        QTRY_VERIFY(view().emptyView()->isVisible());
        QCOMPARE(view().emptyView()->titleLabel()->text(), QStringLiteral("Your Library Is Empty"));

        // "All" in both sections gives every book back, the dot goes.
        QTest::mouseClick(view().filterPanel()->row(QStringLiteral("All")), Qt::LeftButton);
        QTRY_VERIFY(view().filterPanel()->row(QStringLiteral("Finished Reading")));
        const QList<FilterCheckRow *> rows = view().filterPanel()->rows();
        FilterCheckRow *allProgress = nullptr;
        for (FilterCheckRow *row : rows)
            if (row->text() == QStringLiteral("All") && !row->isSelected())
                allProgress = row;
        QVERIFY(allProgress);
        QTest::mouseClick(allProgress, Qt::LeftButton);
        QTRY_COMPARE(controller().displayItems().size(), 30);
        QVERIFY(showsImportEntry()); // back with the filter gone
        QVERIFY(!view().topBar()->isFilterActive());
        QVERIFY(shelf().isVisible());

        // Sorting: by date added, then by title (A to Z).
        QTest::mouseClick(view().filterPanel()->row(QStringLiteral("Date Added")), Qt::LeftButton);
        QCOMPARE(controller().sortKey(), LibrarySortKey::added);
        QTRY_VERIFY(view().filterPanel()->row(QStringLiteral("Title")));
        QTest::mouseClick(view().filterPanel()->row(QStringLiteral("Title")), Qt::LeftButton);
        QCOMPARE(controller().sortKey(), LibrarySortKey::name);
        QVERIFY(view().filterPanel()->isVisible());
        QStringList titles;
        for (const LibraryBook &book : controller().displayedBooks())
            titles.append(book.title);
        QStringList sorted = titles;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString &a, const QString &b) { return a.localeAwareCompare(b) < 0; });
        QCOMPARE(titles.first(), sorted.first());
        view().filterPanel()->hide();
    }

    void collectionsPanel()
    {
        CollectionStore &store = services->root().library().collections;
        QTest::mouseClick(view().topBar()->favoritesButton(), Qt::LeftButton);
        LibraryCollectionsPanel *panel = view().collectionsPanel();
        QTRY_VERIFY(panel->isVisible());
        // No folders: "All" and "New Favorites Folder" only.
        QCOMPARE(panel->rows().size(), 2);
        QVERIFY(panel->row(QStringLiteral("All"))->isSelected());

        // A new folder through its dialog: the name is trimmed.
        QDialog *dialog = nullptr;
        connect(panel, &LibraryCollectionsPanel::newFolderDialogShown, this,
                [&dialog](QWidget *d) { dialog = qobject_cast<QDialog *>(d); });
        QTest::mouseClick(panel->row(QStringLiteral("New Favorites Folder")), Qt::LeftButton);
        QTRY_VERIFY(dialog && dialog->isVisible());
        auto *field = dialog->findChild<QLineEdit *>();
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), QStringLiteral("Favorite Folder Name"));
        QTest::keyClicks(field, QStringLiteral("  Sea Books  "));
        QPushButton *create = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("New"))
                create = b;
        QVERIFY(create);
        QTest::mouseClick(create, Qt::LeftButton);
        QTRY_COMPARE(store.collections().size(), 1);
        QCOMPARE(store.collections().first().name, QStringLiteral("Sea Books"));
        // A name of only spaces creates nothing.
        panel->createFolder(QStringLiteral("   \n "));
        QCOMPARE(store.collections().size(), 1);
        panel->createFolder(QStringLiteral("\nPoetry\n"));
        QCOMPARE(store.collections().size(), 2);
        QCOMPARE(store.collections().last().name, QStringLiteral("Poetry"));

        panel->popup(view().topBar()->favoritesButton());
        QTRY_VERIFY(panel->isVisible());
        QTRY_VERIFY(panel->row(QStringLiteral("Sea Books")));
        QVERIFY(panel->row(QStringLiteral("Poetry")));
        // The picture once the rows are laid out where they are shown.
        QWidget *last = panel->row(QStringLiteral("New Favorites Folder"));
        QTRY_VERIFY(last && last->isVisible()
                    && last->mapTo(panel, QPoint(0, last->height())).y() <= panel->height());
        renderBoth(panel, QStringLiteral("library-collections-panel"));

        // Choosing the folder scopes the library and closes the panel.
        QTest::mouseClick(panel->row(QStringLiteral("Sea Books")), Qt::LeftButton);
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(controller().scope().name, QStringLiteral("Sea Books"));
        QCOMPARE(view().topBar()->titleLabel()->text(), QStringLiteral("Sea Books"));
        QVERIFY(view().topBar()->clearScopeButton()->isVisible());
        // The empty folder shows the shelf with its "Add Books" entry, which
        // opens the folder's book picker.
        QTRY_VERIFY_WITH_TIMEOUT(!controller().isLoading() && controller().books().isEmpty(),
                                 10000);
        QTRY_VERIFY(shelf().isVisible());
        QVERIFY(!view().emptyView()->isVisible());
        QCOMPARE(shelf().model()->rowCount(), 1);
        QCOMPARE(itemTitleAt(0), QStringLiteral("Add Books"));
        renderBoth(window.get(), QStringLiteral("library-folder-tile-grid"), &window->covers());
        controller().setViewMode(LibraryViewMode::list);
        QTRY_VERIFY(!shelf().isGrid());
        renderBoth(window.get(), QStringLiteral("library-folder-tile-list"), &window->covers());
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          shelf().importEntryFrame().center());
        QTRY_VERIFY(view().collectionPicker() && view().collectionPicker()->isVisible());
        view().collectionPicker()->close();
        QTRY_VERIFY(!view().collectionPicker());
        controller().setViewMode(LibraryViewMode::grid);
        QTRY_VERIFY(shelf().isGrid());
        // A filter that leaves the folder with nothing: its empty state.
        controller().setProgressFilter(ReadingProgressFilter::finished);
        QTRY_VERIFY(view().emptyView()->isVisible());
        QCOMPARE(view().emptyView()->titleLabel()->text(),
                 QStringLiteral("This favorites folder is empty"));
        renderBoth(window.get(), QStringLiteral("library-empty-folder"), &window->covers());
        controller().setProgressFilter(ReadingProgressFilter::all);

        // Deleting the folder in scope returns to every book.
        panel->deleteFolder(store.collections().first().id);
        QTRY_VERIFY(controller().scope().isAll());
        QVERIFY(!view().topBar()->clearScopeButton()->isVisible());
        const QList<BookCollection> left = store.collections();
        for (const BookCollection &c : left)
            store.deleteCollection(c.id);
    }

    // The top bar's update badge: the leaf in the accent, "Update to v"
    // and the version as given in the ink, on a capsule as high as the
    // buttons, 8 points before the button group, with its tooltip.
    void updateBadgeLooksAsTheTopBarSays_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("version");
        QTest::newRow("light") << false << QStringLiteral("2.1.0");
        QTest::newRow("dark") << true << QStringLiteral("2.1.0");
        QTest::newRow("empty version") << false << QString();
    }
    void updateBadgeLooksAsTheTopBarSays()
    {
        QFETCH(bool, dark);
        QFETCH(QString, version);
        LibraryTopBar *bar = view().topBar();
        view().setUpdateVersion(version);
        LivoButton *badge = bar->updateBadge();
        QTRY_VERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("Update to v") + version);
        QCOMPARE(badge->accessibleName(), badge->text());
        QCOMPARE(badge->toolTip(), QStringLiteral("Check for Updates"));
        QCOMPARE(badge->height(), LibraryTopBar::buttonHeight);
        // As wide as its content: the whole text shows.
        QTRY_COMPARE(badge->width(), badge->sizeHint().width());
        const QRect frame(badge->mapTo(bar, QPoint(0, 0)), badge->size());
        QWidget *group = bar->favoritesButton()->parentWidget();
        const QRect groupFrame(group->mapTo(bar, QPoint(0, 0)), group->size());
        QCOMPARE(groupFrame.left() - frame.right() - 1, 8);
        QCOMPARE(frame.center().y(), groupFrame.center().y());

        pinScheme(bar, dark);
        const auto unpin = qScopeGuard([bar] { WidgetAppearance::pin(bar, std::nullopt); });
        const QImage shot
            = renderWidget(bar,
                           version.isEmpty() ? QStringLiteral("library-update-badge-empty")
                                             : QStringLiteral("library-update-badge"),
                           dark);
        const Appearance look { dark, false };
        const QColor accent = services->root().design().themes.accent().resolve(look);
        const QColor ink = services->root().design().themes.spec().ink.resolve(look);
        const auto near = [](const QColor &a, const QColor &b, int within) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                + std::abs(a.blue() - b.blue())
                < within;
        };
        // Pixels of the badge (logical `x` from its left edge) of about `colour`.
        const auto count = [&](int fromX, int toX, const QColor &colour) {
            int n = 0;
            for (int y = frame.top() * 2; y <= frame.bottom() * 2; ++y)
                for (int x = (frame.left() + fromX) * 2; x < (frame.left() + toX) * 2; ++x)
                    n += near(shot.pixelColor(x, y), colour, 60) ? 1 : 0;
            return n;
        };
        // The leaf: 12 points after the 10-point padding, in the accent.
        QVERIFY2(count(10, 22, accent) >= 8, qPrintable(QString::number(count(10, 22, accent))));
        // The text after the 6-point gap: in the ink, none of it in the accent.
        QVERIFY(count(28, frame.width() - 10, ink) >= 10);
        QCOMPARE(count(28, frame.width() - 10, accent), 0);
        // The capsule: its hairline and faint fill stand out from the bar,
        // its rounded corner does not.
        const QColor barGround = shot.pixelColor((frame.left() - 4) * 2, frame.center().y() * 2);
        const auto apart = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                + std::abs(a.blue() - b.blue());
        };
        QVERIFY(apart(shot.pixelColor(frame.left() * 2, frame.top() * 2), barGround) <= 2);
        QVERIFY(apart(shot.pixelColor(frame.center().x() * 2, frame.top() * 2), barGround) >= 6);
        QVERIFY(apart(shot.pixelColor((frame.left() + 24) * 2, frame.center().y() * 2), barGround)
                >= 3);
        view().setUpdateVersion(std::nullopt);
        QVERIFY(!badge->isVisible());
    }

    // The new-folder dialog comes up over the Favorites panel, which stays
    // open, in its place, behind it; once the dialog is answered the panel
    // is a popup again (a click outside closes it) and shows the new folder.
    void collectionsPanelStaysOpenUnderTheNewFolderDialog_data()
    {
        QTest::addColumn<bool>("create");
        QTest::newRow("New") << true;
        QTest::newRow("Cancel") << false;
    }
    void collectionsPanelStaysOpenUnderTheNewFolderDialog()
    {
        QFETCH(bool, create);
        CollectionStore &store = services->root().library().collections;
        const auto clear = qScopeGuard([&store] {
            const QList<BookCollection> left = store.collections();
            for (const BookCollection &c : left)
                store.deleteCollection(c.id);
        });
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::mouseClick(view().topBar()->favoritesButton(), Qt::LeftButton);
        LibraryCollectionsPanel *panel = view().collectionsPanel();
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), panel);
        const QRect before = panel->geometry();
        QPointer<QDialog> dialog;
        const QMetaObject::Connection shown
            = connect(panel, &LibraryCollectionsPanel::newFolderDialogShown, this,
                      [&dialog](QWidget *d) { dialog = qobject_cast<QDialog *>(d); });
        const auto unhook = qScopeGuard([shown] { disconnect(shown); });
        QTest::mouseClick(panel->row(QStringLiteral("New Favorites Folder")), Qt::LeftButton);
        QTRY_VERIFY(dialog && dialog->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->geometry(), before);
        QVERIFY(!QApplication::activePopupWidget());
        renderOver(window.get(), { panel, dialog },
                   QStringLiteral("library-collections-under-dialog"), &window->covers());
        auto *field = dialog->findChild<QLineEdit *>();
        QVERIFY(field);
        // Typed keys reach the dialog's field (a popup would take them).
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Tide Tables"));
        QCOMPARE(field->text(), QStringLiteral("Tide Tables"));
        if (create) {
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QPushButton *cancel = nullptr;
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Cancel"))
                    cancel = b;
            QVERIFY(cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(QApplication::activePopupWidget(), panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->geometry().topLeft(), before.topLeft());
        QCOMPARE(store.collections().size(), create ? 1 : 0);
        QCOMPARE(panel->row(QStringLiteral("Tide Tables")) != nullptr, create);
        // A click outside closes it, as before the dialog (through the window
        // system, as a person's click comes).
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          view().topBar()->titleLabel()->mapTo(window.get(), QPoint(4, 4)));
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(controller().scope().isAll(), true);
    }

    // The Digest card of a failed book hangs at the badge that opened it,
    // in the grid (the badge under the cover) and in the list (the badge at
    // the row's far end).
    void digestCardHangsAtItsBadge_data()
    {
        QTest::addColumn<bool>("grid");
        QTest::newRow("grid") << true;
        QTest::newRow("list") << false;
    }
    void digestCardHangsAtItsBadge()
    {
        QFETCH(bool, grid);
        LibraryServices &library = services->root().library();
        // Not the book whose failures statusCluster counts.
        const QString digestFailed = idAtRow(9);
        const auto restore
            = qScopeGuard([&library] { library.cloudImport.setFailure(std::nullopt); });
        CloudImportFailure failure;
        failure.id = QStringLiteral("digest");
        failure.bookId = digestFailed;
        failure.filename = controller().displayItems().at(9).book()->title;
        failure.message = QStringLiteral("The service could not read the book.");
        library.cloudImport.setFailure(failure);
        LivoDialogCenter &dialogs = services->root().dialogs();
        QTRY_VERIFY(dialogs.current());
        dialogs.dismiss();
        QTRY_VERIFY(!window->findChild<LivoDialogHost *>()
                    || !window->findChild<LivoDialogHost *>()->isVisible());
        controller().setViewMode(grid ? LibraryViewMode::grid : LibraryViewMode::list);
        QTRY_COMPARE(shelf().isGrid(), grid);
        const QModelIndex index = controller().itemModel().indexOf(digestFailed);
        shelf().scrollTo(index);
        QTRY_VERIFY(shelf().viewport()->rect().contains(shelf().digestBadgeFrame(index)));
        QTRY_COMPARE(TongduGridBadge::badgeState(controller().states().digestFacts(digestFailed)),
                     TongduGridBadge::BadgeState::failed);
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          shelf().digestBadgeFrame(index).center());
        QTRY_VERIFY(view().digestCard() && view().digestCard()->isVisible());
        QPointer<TongduDetailCardView> card = view().digestCard();
        verifyHangsAtBadge(card, digestFailed);
        if (QTest::currentTestFailed())
            return;
        // The window as a person sees it, the card over it.
        renderOver(window.get(), { card },
                   QStringLiteral("library-digest-card-")
                       + (grid ? QStringLiteral("grid") : QStringLiteral("list")),
                   &window->covers());
        QTest::keyClick(card, Qt::Key_Escape);
        QTRY_VERIFY(!card);
    }

    // A file the cloud import failed to take in stands first, as a tile with
    // its stage; clicking it neither opens nor selects anything.
    void importPlaceholderStandsFirst()
    {
        CloudImportCoordinator &cloud = services->root().library().cloudImport;
        CloudImportFailure failure;
        failure.id = QStringLiteral("f1");
        failure.filename = QStringLiteral("Broken Atlas.pdf");
        failure.message = QStringLiteral("The file could not be read.");
        cloud.setFailure(failure);
        QTRY_COMPARE(controller().displayItems().size(), 31);
        QVERIFY(controller().displayItems().first().isPlaceholder());
        // Behind the import entry, ahead of the books.
        QVERIFY(showsImportEntry());
        QCOMPARE(modelIdAt(1), QStringLiteral("cloud-failure-f1"));
        clickRow(0);
        clickRow(0, Qt::ControlModifier);
        QVERIFY(selected().isEmpty());
        QVERIFY(!controller().selectedBookId());
        renderBoth(window.get(), QStringLiteral("library-import-failed-grid"), &window->covers());
        // The import problem's banner reads in either scheme.
        auto *banner = window->findChild<ImportFailureBanner *>();
        QVERIFY(banner && banner->isVisible());
        for (const bool dark : { true, false }) {
            pinScheme(window.get(), dark);
            const int text
                = banner->findChild<QLabel *>()->palette().color(QPalette::WindowText).lightness();
            QVERIFY2(dark ? text > 180 : text < 80, qPrintable(QString::number(text)));
        }
        WidgetAppearance::pin(window.get(), std::nullopt);
        controller().setViewMode(LibraryViewMode::list);
        QTRY_VERIFY(!shelf().isGrid());
        renderBoth(window.get(), QStringLiteral("library-import-failed-list"), &window->covers());
        cloud.setFailure(std::nullopt);
        QTRY_COMPARE(controller().displayItems().size(), 30);
    }

    // A failed file's placeholder: a click on its cover explains it in the
    // toast, its "Remove" (the grid's pill, the list's trash button, the
    // context menu) dismisses the failure and the placeholder goes.
    void failedPlaceholderRemoves()
    {
        CloudImportCoordinator &cloud = services->root().library().cloudImport;
        const auto restore = qScopeGuard([&cloud] { cloud.setFailure(std::nullopt); });
        CloudImportFailure failure;
        failure.id = QStringLiteral("f2");
        failure.filename = QStringLiteral("Broken Atlas.pdf");
        failure.message = QStringLiteral("The file could not be read.");
        failure.recoverySuggestion = QStringLiteral("Choose the file again to import it locally.");
        const auto fail = [&] {
            cloud.setFailure(failure);
            QTRY_COMPARE(controller().displayItems().size(), 31);
            QTRY_VERIFY(shelf().visualRect(itemIndex(0)).isValid());
        };
        for (const bool grid : { true, false }) {
            controller().setViewMode(grid ? LibraryViewMode::grid : LibraryViewMode::list);
            QTRY_COMPARE(shelf().isGrid(), grid);
            fail();
            const QRect cell = shelf().visualRect(itemIndex(0));
            const QRect remove = shelf().placeholderActionFrame(itemIndex(0));
            QVERIFY(!remove.isEmpty() && cell.contains(remove));
            // The cover tells what went wrong and what to do.
            QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(cell.left() + 30, cell.top() + 30));
            QTRY_COMPARE(controller().notices().toastMessage().value_or(QString()),
                         QStringLiteral("The file could not be read.\nChoose the file again to "
                                        "import it locally."));
            renderBoth(window.get(),
                       grid ? QStringLiteral("library-placeholder-remove-grid")
                            : QStringLiteral("library-placeholder-remove-list"),
                       &window->covers());
            // The cover is a jacket of the file's own, faded, not the import tile.
            const QImage shot = shelf().viewport()->grab().toImage();
            const qreal ratio = shot.devicePixelRatio();
            const QPoint inCover = grid ? cell.topLeft() + QPoint(12, cell.width() * 3 / 4)
                                        : QPoint(cell.left() + 24 + 6, cell.center().y() + 20);
            const QColor seen = shot.pixelColor(inCover * ratio);
            const QColor base
                = BookJacket::colors(QStringLiteral("cloud-failure-f2"), std::nullopt).base;
            QVERIFY2(qAbs(seen.hslHue() - base.hslHue()) <= 25 && seen.hslSaturation() > 8,
                     qPrintable(seen.name() + u' ' + base.name()));
            QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier, remove.center());
            QTRY_COMPARE(controller().displayItems().size(), 30);
            QVERIFY(!cloud.failure());
        }
        // The context menu, as a right click opens it.
        fail();
        QMenu *menu = shelf().makePlaceholderMenu(QStringLiteral("cloud-failure-f2"));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Remove"));
        menu->actions().first()->trigger();
        delete menu;
        QTRY_COMPARE(controller().displayItems().size(), 30);
        QVERIFY(!shelf().makePlaceholderMenu(idAtRow(0))); // a book has its own menu
        fail();
        const QPoint centre = shelf().visualRect(itemIndex(0)).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, centre,
                                shelf().viewport()->mapToGlobal(centre));
        QCoreApplication::sendEvent(shelf().viewport(), &click);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QCOMPARE(shown->objectName(), QStringLiteral("placeholderMenu"));
        QTest::keyClick(shown, Qt::Key_Down);
        QTest::keyClick(shown, Qt::Key_Return);
        QTRY_COMPARE(controller().displayItems().size(), 30);
        // Assistive tools find the button in the cell and press it.
        fail();
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&shelf());
        QVERIFY(list);
        QAccessibleInterface *cell = list->child(itemIndex(0).row());
        // In the list: the row's cover and title, named by the item's id, then
        // its button.
        QVERIFY(!shelf().isGrid());
        QVERIFY(cell && cell->childCount() == 3);
        QCOMPARE(cell->child(0)->text(LibraryShelfAccessible::identifierText),
                 QStringLiteral("placeholder-cover-cloud-failure-f2"));
        QCOMPARE(cell->child(0)->text(QAccessible::Name), QStringLiteral("Broken Atlas"));
        QCOMPARE(cell->child(1)->text(LibraryShelfAccessible::identifierText),
                 QStringLiteral("placeholder-title-cloud-failure-f2"));
        QVERIFY(cell->rect().contains(cell->child(0)->rect()));
        QAccessibleInterface *button = cell->child(2);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Remove"));
        QCOMPARE(button->text(LibraryShelfAccessible::identifierText),
                 QStringLiteral("placeholder-remove-cloud-failure-f2"));
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(controller().displayItems().size(), 30);
    }

    // A failure's message and advice are shown whole, wrapped to as many
    // lines as they need: the grid cell grows and its row of cells with it
    // (the books beside it keep their tops, the next row starts below it),
    // its "Remove" sits under the advice and removes; the list row grows the
    // same way.
    void failureIsShownWhole()
    {
        CloudImportCoordinator &cloud = services->root().library().cloudImport;
        const auto restore = qScopeGuard([&] {
            cloud.setFailure(std::nullopt);
            controller().setViewMode(LibraryViewMode::grid);
        });
        CloudImportFailure failure;
        failure.id = QStringLiteral("f4");
        failure.filename = QStringLiteral("The Long Atlas of Northern Harbours.epub");
        failure.message = QStringLiteral(
            "The file could not be read.\nIts contents name chapters that are not in the "
            "package.\nThe first chapter is empty.");
        failure.recoverySuggestion
            = QStringLiteral("Export the book again from the program that made it.");
        const QColor danger = Theme::Colors::danger().resolve(Appearance::light());
        for (const bool grid : { true, false }) {
            controller().setViewMode(grid ? LibraryViewMode::grid : LibraryViewMode::list);
            QTRY_COMPARE(shelf().isGrid(), grid);
            cloud.setFailure(failure);
            QTRY_COMPARE(controller().displayItems().size(), 31);
            QTRY_VERIFY(shelf().visualRect(itemIndex(0)).isValid());
            pinScheme(window.get(), false);
            const QRect cell = shelf().visualRect(itemIndex(0));
            const QRect book = shelf().visualRect(itemIndex(1));
            const QRect remove = shelf().placeholderActionFrame(itemIndex(0));
            QVERIFY(cell.contains(remove));
            QVERIFY2(cell.height() > book.height() + (grid ? 40 : 20),
                     qPrintable(QStringLiteral("%1 %2").arg(cell.height()).arg(book.height())));
            // The message's lines, in the danger colour, between the cover
            // (or the list's title) and the end of the cell: the failure chip
            // and at least three lines of the message.
            const QRect text = grid
                ? QRect(cell.left(),
                        cell.top() + int(LibraryShelfMetrics::rowSpacing / 2)
                            + int(LibraryShelfMetrics::columnWidth * 3 / 2),
                        cell.width(), cell.height())
                : QRect(shelf().titleFrame(itemIndex(0)).left(), cell.top(),
                        shelf().titleFrame(itemIndex(0)).width(), cell.height());
            const QImage shot = shelf().viewport()->grab().toImage();
            QVERIFY2(inkLines(shot, text & cell, danger) >= 4,
                     qPrintable(QString::number(inkLines(shot, text & cell, danger))));
            if (grid) {
                // Under the message and the advice.
                QVERIFY(remove.top() > text.top() + 80);
                // The row of cells takes the tallest one's height.
                QCOMPARE(book.top(), cell.top());
                const int columns = [&] {
                    int n = 1;
                    while (shelf().visualRect(itemIndex(n)).top() == cell.top())
                        ++n;
                    return n + (showsImportEntry() ? 1 : 0);
                }();
                const QRect below = shelf().visualRect(itemIndex(columns - 1));
                QVERIFY2(below.top() > cell.bottom() - 1,
                         qPrintable(QStringLiteral("%1 %2").arg(below.top()).arg(cell.bottom())));
            } else {
                QCOMPARE(shelf().visualRect(itemIndex(1)).top(), cell.bottom() + 1);
            }
            WidgetAppearance::pin(window.get(), std::nullopt);
            renderBoth(window.get(),
                       grid ? QStringLiteral("library-placeholder-long-failure-grid")
                            : QStringLiteral("library-placeholder-long-failure-list"),
                       &window->covers());
            // Its button, pressed as a person would.
            QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier, remove.center());
            QTRY_COMPARE(controller().displayItems().size(), 30);
            QVERIFY(!cloud.failure());
            // The books close up again.
            QTRY_COMPARE(shelf().visualRect(itemIndex(0)).height(), book.height());
        }
    }

    // A file still being imported: its row's "Cancel" (and its cell's
    // context menu) stops the import at once; no book and no failure follow.
    // The library's import waits, reading the file, until the test lets it go.
    void importInFlightCancels()
    {
        HeldImportLibrary waiting;
        CloudImportCoordinator::Services cs;
        cs.defaults = &services->root().defaults();
        cs.clock = &services->root().clock();
        cs.account.isSignedIn = [] { return true; };
        cs.account.isConsented = [] { return true; };
        cs.account.currentUserId = [] { return std::optional<QString>(QStringLiteral("alice")); };
        cs.staging = ImportStagingArea(sources.filePath(QStringLiteral("staging")));
        cs.library = &waiting;
        CloudImportCoordinator cloud(std::move(cs));
        // Let go before the coordinator (and its waiting import) goes.
        const auto letGo = qScopeGuard([&waiting] { waiting.release(); });
        LibraryController::Services s;
        s.defaults = &services->root().defaults();
        s.clock = &services->root().clock();
        s.notifications = &services->root().notifications();
        s.cloudImport = &cloud;
        LibraryController importing(std::move(s));
        importing.reloadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(importing.hasLoadedBooks() && !importing.isLoading(), 20000);
        const qsizetype books = importing.displayItems().size();
        CoverImageCache covers;
        LibraryView screen({ services->root().design(), importing, covers });
        screen.resize(1000, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        LibraryShelfView &shelf = *screen.shelf();
        const auto first = [&] {
            // Behind the import entry, ahead of the books.
            return importing.itemModel().index(1);
        };
        int finished = 0;
        for (const bool grid : { false, true }) {
            importing.setViewMode(grid ? LibraryViewMode::grid : LibraryViewMode::list);
            QTRY_COMPARE(shelf.isGrid(), grid);
            const QString path = sources.filePath(grid ? QStringLiteral("Slow River.txt")
                                                       : QStringLiteral("Slow Stream.txt"));
            {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("Slow River\n\nThe water took its time.\n");
            }
            cloud.importFiles({ path }, [&finished](const QString &) { ++finished; }, {},
                              std::nullopt, {});
            QTRY_COMPARE(importing.displayItems().size(), books + 1);
            const QString id = importing.displayItems().first().id();
            QCOMPARE(id, QStringLiteral("cloud-") + path);
            QVERIFY(LibraryShelfView::isImportEntry(importing.itemModel().index(0)));
            QTRY_VERIFY(shelf.visualRect(first()).isValid());
            // A click explains; the grid cell has no visible cancel control.
            const QRect cell = shelf.visualRect(first());
            QTest::mouseClick(shelf.viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(cell.left() + 20, cell.top() + 20));
            QTRY_COMPARE(importing.notices().toastMessage().value_or(QString()),
                         QStringLiteral("Importing file, please wait\u2026"));
            const QRect cancel = shelf.placeholderActionFrame(first());
            QCOMPARE(cancel.isEmpty(), grid);
            renderBoth(&screen,
                       grid ? QStringLiteral("library-placeholder-importing-grid")
                            : QStringLiteral("library-placeholder-importing-list"),
                       &covers);
            if (grid) {
                QMenu *menu = shelf.makePlaceholderMenu(id);
                QVERIFY(menu);
                QCOMPARE(menu->actions().size(), 1);
                QCOMPARE(menu->actions().first()->text(), QStringLiteral("Cancel"));
                menu->actions().first()->trigger();
                delete menu;
            } else {
                QTest::mouseClick(shelf.viewport(), Qt::LeftButton, Qt::NoModifier,
                                  cancel.center());
            }
            // Gone at once, before the import has read the file.
            QCOMPARE(importing.displayItems().size(), books);
            QVERIFY(cloud.inFlight().isEmpty());
        }
        QCOMPARE(finished, 0);
        waiting.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 20000);
        QVERIFY(!cloud.failure());
        importing.reloadBooks();
        QTRY_VERIFY(!importing.isLoading());
        QCOMPARE(importing.displayItems().size(), books);
    }

    // The window offers its settings and, once a newer version is known, the
    // update badge, both reached by Tab. A library given the screens shows
    // them and they lead there.
    void controlsLeadOnlyToScreensThatExist()
    {
        LibraryTopBar *bar = view().topBar();
        QVERIFY(bar->searchButton()->isVisible());
        QVERIFY(bar->settingsButton()->isVisible());
        view().setUpdateVersion(QStringLiteral("2.1"));
        QVERIFY(bar->updateBadge()->isVisible());
        // Tab walks the top bar.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        bar->importButton()->setFocus(Qt::TabFocusReason);
        QSet<QWidget *> reached;
        for (int i = 0; i < 12; ++i) {
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : window.get(), Qt::Key_Tab);
            reached.insert(QApplication::focusWidget());
        }
        QVERIFY(reached.contains(bar->searchButton()));
        QVERIFY(reached.contains(bar->settingsButton()));
        QVERIFY(reached.contains(bar->updateBadge()));

        int settings = 0, signIns = 0, updates = 0;
        LibraryServices &library = services->root().library();
        LibraryController::Services s;
        s.defaults = &services->root().defaults();
        s.clock = &services->root().clock();
        s.notifications = &services->root().notifications();
        s.collections = &library.collections;
        s.cloudImport = &library.cloudImport;
        s.trash = &library.trash;
        s.dialogs = &services->root().dialogs();
        s.openSettings = [&settings] { ++settings; };
        s.signIn = [&signIns] { ++signIns; };
        s.checkForUpdates = [&updates] { ++updates; };
        // Signed out: the book menu leads to the sign-in.
        s.token = [] { return std::optional<QString>(); };
        LibraryController other(std::move(s));
        other.reloadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(other.hasLoadedBooks() && !other.isLoading(), 20000);
        CoverImageCache covers;
        LibraryView screens({ services->root().design(), other, covers });
        screens.resize(1000, 700);
        screens.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screens));
        QVERIFY(screens.topBar()->settingsButton()->isVisible());
        QTest::mouseClick(screens.topBar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(settings, 1);
        screens.setUpdateVersion(QStringLiteral("2.1"));
        QVERIFY(screens.topBar()->updateBadge()->isVisible());
        QCOMPARE(screens.topBar()->updateBadge()->text(), QStringLiteral("Update to v2.1"));
        QTest::mouseClick(screens.topBar()->updateBadge(), Qt::LeftButton);
        QCOMPARE(updates, 1);
        screens.setUpdateVersion(std::nullopt);
        QVERIFY(!screens.topBar()->updateBadge()->isVisible());
        QMenu *menu = screens.makeBookMenu(other.displayedBooks().first().id);
        QVERIFY(menu);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Log in to sync across devices"));
        menu->actions().first()->trigger();
        QCOMPARE(signIns, 1);
        delete menu;
    }

    // While books are selected, a press in the window outside the book list
    // (the top bar) ends selection mode after the click; presses on the
    // selection bar and on books do not.
    void clickOutsideTheListEndsSelection()
    {
        clickRow(1, Qt::ControlModifier);
        QVERIFY(controller().selection().isInSelectionMode());
        LibrarySelectionBar *bar = view().selectionBar();
        QTRY_VERIFY(bar->isVisible());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, 4));
        clickRow(2, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(selected(), (QSet<QString> { idAtRow(1), idAtRow(2) }));
        // The top bar's title, outside the list.
        QLabel *title = view().topBar()->titleLabel();
        QTest::mouseClick(title, Qt::LeftButton);
        QTRY_VERIFY(!controller().selection().isInSelectionMode());
        QVERIFY(selected().isEmpty());
        // Out of selection mode the same click changes nothing.
        QTest::mouseClick(title, Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!controller().selection().isInSelectionMode());
        // A sheet over the window is not outside the list.
        clickRow(1, Qt::ControlModifier);
        LivoDialogSpec spec;
        spec.title = QStringLiteral("Over the window");
        spec.cancelTitle = QStringLiteral("OK");
        services->root().dialogs().present(spec);
        auto *host = window->findChild<LivoDialogHost *>();
        QTRY_VERIFY(host && host->isVisible());
        QVERIFY(controller().selection().isInSelectionMode());
        QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(host->width() / 2, 10));
        QCoreApplication::processEvents();
        QVERIFY(controller().selection().isInSelectionMode());
        services->root().dialogs().dismiss();
        QTRY_VERIFY(!host->isVisible());
        controller().gestures().exitSelectionMode();
    }

    // Each book's trailing controls: the cloud mark for a book only in the
    // cloud, the ring of a download, the spinner of a wait, the red cloud
    // of a failed download, the failed Digest badge, the conflict badge and
    // the "More" button; clicks on them, as a person makes them.
    void statusCluster()
    {
        LibraryServices &library = services->root().library();
        const QString plain = idAtRow(0);
        const QString cloudOnly = idAtRow(1);
        const QString downloading = idAtRow(2);
        const QString waiting = idAtRow(3);
        const QString failed = idAtRow(4);
        const QString paused = idAtRow(5);
        const QString digestFailed = idAtRow(6);
        const QString conflicted = idAtRow(7);

        LibraryController &c = controller();
        // Whatever happens below, the next test finds the library as it was.
        const auto restore = qScopeGuard([&] {
            LocalBookStore::clearLocallyRemoved(cloudOnly);
            for (const QString &id : { cloudOnly, downloading, waiting, failed, paused })
                c.setDownloadState(id, std::nullopt);
            library.cloudImport.setFailure(std::nullopt);
            library.syncCoordinator.resolver().resolveBookConflict(conflicted, true);
        });
        const QString digestTitle = controller().displayItems().at(6).book()->title;

        LocalBookStore::markLocallyRemoved(cloudOnly);
        controller().reloadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(!controller().states().isLocallyReadable(cloudOnly), 10000);
        QVERIFY(controller().states().isLocallyReadable(plain));
        using Kind = BookDownloadState::Kind;
        controller().setDownloadState(downloading,
                                      BookDownloadState { Kind::downloading, 0.4, {} });
        controller().setDownloadState(waiting, BookDownloadState::fetching());
        controller().setDownloadState(failed, BookDownloadState::failedWith("Download failed"));
        controller().setDownloadState(
            paused, BookDownloadState { Kind::paused, {}, "Waiting for network" });
        CloudImportFailure failure;
        failure.id = QStringLiteral("digest");
        failure.bookId = digestFailed;
        failure.filename = digestTitle; // the book is listed: no import tile for it
        failure.message = QStringLiteral("The service could not read the book.");
        library.cloudImport.setFailure(failure);
        // The failure raises its guidance over the window; the user reads it and closes it.
        LivoDialogCenter &dialogs = services->root().dialogs();
        QCOMPARE(dialogs.current().value_or(LivoDialogSpec()).title,
                 QStringLiteral("Digest didn't finish"));
        dialogs.dismiss();
        const auto dialogGone = [&] {
            // The host stays up until the closed dialog has faded out.
            auto *h = window->findChild<LivoDialogHost *>();
            return !h || !h->isVisible();
        };
        QTRY_VERIFY(dialogGone()); // faded out before the renders
        AccountSyncEntity cloudVersion;
        cloudVersion.kind = QStringLiteral("book");
        cloudVersion.id = conflicted;
        cloudVersion.revision = 2;
        library.syncCoordinator.resolver().recordConflict(cloudVersion);
        QTRY_VERIFY(controller().states().displayModel(conflicted).hasConflict);
        // What a screen reader hears of each book's marks.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&shelf());
        const auto heard = [&](const QString &id) {
            QAccessibleInterface *cell = list->child(controller().itemModel().rowOf(id));
            QStringList names;
            for (int i = 0; cell && i < cell->childCount(); ++i)
                names.append(cell->child(i)->text(QAccessible::Name));
            return names;
        };
        // The cells take their marks from the recomputed model on their next layout.
        QTRY_COMPARE(heard(plain), QStringList { "More" });
        QTRY_COMPARE(heard(cloudOnly), QStringList({ "In the cloud", "More" }));
        QTRY_COMPARE(heard(downloading), QStringList({ "Downloading, 40%", "More" }));
        QTRY_COMPARE(heard(waiting), QStringList({ "Downloading", "More" }));
        QTRY_COMPARE(heard(failed), QStringList({ "Download failed", "More" }));
        QTRY_COMPARE(heard(paused), QStringList({ "Download paused", "More" }));
        QCOMPARE(heard(conflicted), QStringList({ "Pending sync conflict", "More" }));
        QCOMPARE(TongduGridBadge::badgeState(controller().states().digestFacts(digestFailed)),
                 TongduGridBadge::BadgeState::failed);

        // The spinner turns while the application is in the foreground and
        // holds still while it is not.
        bool front = true;
        AppForeground foreground(services->root().notifications(), [&front] {
            AppForeground::Facts facts;
            facts.active = front;
            facts.windows = { { true, false, true } };
            return facts;
        });
        foreground.refresh();
        shelf().setForeground(&foreground);
        shelf().viewport()->repaint();
        QVERIFY(shelf().isSpinning());
        front = false;
        foreground.refresh();
        QVERIFY(!shelf().isSpinning());
        front = true;
        foreground.refresh();
        QVERIFY(shelf().isSpinning());

        // A book being processed breathes on the grid only while the shelf
        // is shown, the application is in front and the book is processing.
        QVERIFY(!shelf().isBreathing());
        library.cloudImport.enqueue(plain);
        QCOMPARE(TongduGridBadge::badgeState(controller().states().digestFacts(plain)),
                 TongduGridBadge::BadgeState::processing);
        shelf().viewport()->repaint();
        QVERIFY(shelf().isBreathing());
        front = false;
        foreground.refresh();
        QVERIFY(!shelf().isBreathing());
        front = true;
        foreground.refresh();
        QVERIFY(shelf().isBreathing());
        shelf().hide();
        QVERIFY(!shelf().isBreathing());
        shelf().show();
        shelf().viewport()->repaint();
        QVERIFY(shelf().isBreathing());
        library.cloudImport.cancel(plain);
        shelf().viewport()->repaint();
        QVERIFY(!shelf().isBreathing());
        shelf().setForeground(&services->root().foreground());

        QTRY_VERIFY_WITH_TIMEOUT(view().hasCoverPaths(), 10000);
        settleCovers();
        renderBoth(window.get(), QStringLiteral("library-status-grid"), &window->covers());

        const auto trailingOf = [this](const QString &id) {
            const QModelIndex index = controller().itemModel().indexOf(id);
            return shelf().cellDelegate()->trailingGeometry(
                shelf().visualRect(index), controller().selection().isInSelectionMode());
        };

        // "More" asks for the book's menu under the button, and neither
        // opens nor selects the book.
        QSignalSpy more(&view(), &LibraryView::bookMoreRequested);
        const BookStatusTrailing::Geometry plainControls = trailingOf(plain);
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          plainControls.moreButton.center().toPoint());
        QCOMPARE(more.size(), 1);
        QCOMPARE(more.first().at(0).toString(), plain);
        const QRect anchor = more.first().at(1).toRect();
        QCOMPARE(
            anchor.topLeft(),
            shelf().viewport()->mapToGlobal(plainControls.moreButton.toAlignedRect().topLeft()));
        QCOMPARE(anchor.width(), 22);
        QVERIFY(!controller().selectedBookId());
        QVERIFY(selected().isEmpty());

        // A failed Digest badge asks for the book's Digest details; a badge
        // with nothing to report takes no click of its own.
        QSignalSpy digest(&view(), &LibraryView::digestDetailRequested);
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          trailingOf(digestFailed).digestBadge.center().toPoint());
        QCOMPARE(digest.size(), 1);
        QCOMPARE(digest.first().first().toString(), digestFailed);
        // The book's Digest card opens on its failed face; Escape closes it.
        QTRY_VERIFY(view().digestCard() && view().digestCard()->isVisible());
        QPointer<TongduDetailCardView> card = view().digestCard();
        // It hangs at the badge, not over the library's middle.
        verifyHangsAtBadge(card, digestFailed);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(card->findChild<QWidget *>() != nullptr);
        QCOMPARE(card->findChildren<QWidget *>().first()->accessibleName(),
                 QStringLiteral("digest-failure-details"));
        QTest::keyClick(card, Qt::Key_Escape);
        QTRY_VERIFY(!card);
        QVERIFY2(!dialogs.current(),
                 qPrintable(dialogs.current().value_or(LivoDialogSpec()).title));

        // The cloud mark of a book only in the cloud fetches it (there is no
        // account here, so the fetch fails and the mark turns red).
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          trailingOf(cloudOnly).cloudMark.center().toPoint());
        QTRY_VERIFY(controller().states().downloadState(cloudOnly)
                    && controller().states().downloadState(cloudOnly)->kind == Kind::failed);
        QCOMPARE(more.size(), 1);
        QVERIFY2(!dialogs.current(),
                 qPrintable(dialogs.current().value_or(LivoDialogSpec()).title));

        // In selection mode there is no "More" button; the dots' place
        // selects like the rest of the cell.
        controller().gestures().enterSelectionMode();
        QVERIFY(trailingOf(plain).moreButton.isEmpty());
        // (The cells moved up into the import tile's place.)
        const QRectF dots
            = shelf()
                  .cellDelegate()
                  ->trailingGeometry(shelf().visualRect(controller().itemModel().indexOf(plain)),
                                     false)
                  .moreButton;
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          dots.center().toPoint());
        QCOMPARE(more.size(), 1);
        QVERIFY(selected().contains(plain));
        renderBoth(window.get(), QStringLiteral("library-status-selection"), &window->covers());
        controller().gestures().exitSelectionMode();

        controller().setViewMode(LibraryViewMode::list);
        QTRY_VERIFY(!shelf().isGrid());
        settleCovers();
        QVERIFY2(!dialogs.current(),
                 qPrintable(dialogs.current().value_or(LivoDialogSpec()).title));
        renderBoth(window.get(), QStringLiteral("library-status-list"), &window->covers());
        shelf().scrollTo(controller().itemModel().indexOf(conflicted));
        QCoreApplication::processEvents();
        QTest::mouseClick(shelf().viewport(), Qt::LeftButton, Qt::NoModifier,
                          trailingOf(conflicted).moreButton.center().toPoint());
        QCOMPARE(more.size(), 2);
        QCOMPARE(more.last().at(0).toString(), conflicted);

        // The conflicted book asks which version to keep when opened;
        // Cancel leaves the conflict pending.
        controller().openBook(conflicted);
        QTRY_VERIFY(controller().conflicts().conflictDetails());
        auto *host = window->findChild<LivoDialogHost *>();
        QVERIFY(host);
        QTRY_VERIFY(host->dialogView() && host->dialogView()->isVisible());
        QCOMPARE(host->dialogView()->spec().title,
                 QStringLiteral("This book has changes on another device"));
        QTRY_VERIFY(!host->dialogView()->graphicsEffect()); // faded in
        renderBoth(window.get(), QStringLiteral("library-conflict-alert"), &window->covers());
        QAbstractButton *cancel = nullptr;
        for (QAbstractButton *b : host->dialogView()->findChildren<QAbstractButton *>())
            if (b->text() == QStringLiteral("Cancel"))
                cancel = b;
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!controller().conflicts().conflictDetails());
        QVERIFY(library.syncCoordinator.resolver().hasConflict(conflicted));
        QVERIFY(!controller().selectedBookId());
    }

    // The launch cover stays at least 0.8 s and at most 1.5 s on the root's
    // clock, then fades out.
    void launchCoverEndsOnTheClock()
    {
        window.reset();
        TestServices::Options options;
        options.manualClock = true;
        TestServices timed(options);
        MainWindow w(timed.root());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.launchCover());
        QVERIFY(w.launchCover()->isVisible());
        QCOMPARE(w.launchCover()->geometry(), w.rect());
        // Before the minimum it stays, whatever the warm-up does.
        timed.manualClock().advance(std::chrono::milliseconds(790));
        QCoreApplication::processEvents();
        QVERIFY(w.launchCover());
        // By the maximum it has ended and fades out.
        for (int ms = 790; ms < 1500; ms += 10) {
            timed.manualClock().advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w.launchCover(), 3000);
        openWindow(); // for cleanup()
    }

    // The Search button asks for the library search; a panel handed over
    // stands in place of the shelf until it is put away.
    void searchPanelHost()
    {
        QSignalSpy asked(&view(), &LibraryView::searchRequested);
        QTest::mouseClick(view().topBar()->searchButton(), Qt::LeftButton);
        QCOMPARE(asked.count(), 1);
        auto *panel = new QLabel(QStringLiteral("Search results"));
        view().setSearchPanel(panel);
        QVERIFY(!view().isSearchPanelShown());
        view().showSearchPanel(true);
        QVERIFY(view().isSearchPanelShown());
        QVERIFY(panel->isVisible());
        QVERIFY(!shelf().isVisible());
        view().showSearchPanel(false);
        QVERIFY(!view().isSearchPanelShown());
        QVERIFY(shelf().isVisible());
    }

    // The error banner wins over the toast and stays until closed; the toast
    // "Moved to Recently Deleted" offers "View", another toast nothing.
    void bannerAndToast()
    {
        LibraryNoticeBar *notice = view().noticeBar();
        QVERIFY(!notice->isVisible());
        controller().notices().showToast(QStringLiteral("Copied"));
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->textLabel()->text(), QStringLiteral("Copied"));
        QVERIFY(!notice->viewButton()->isVisible());
        QVERIFY(!notice->closeButton()->isVisible());

        controller().notices().showError(QStringLiteral("library.error.key"));
        QTRY_COMPARE(notice->textLabel()->text(), QStringLiteral("library.error.key"));
        QVERIFY(notice->closeButton()->isVisible());
        // It sits at the foot of the screen, centred.
        QVERIFY(qAbs(notice->geometry().center().x() - view().width() / 2) <= 1);
        QCOMPARE(notice->geometry().bottom() + 1, view().height() - 24);
        renderBoth(window.get(), QStringLiteral("library-error-banner"), &window->covers());
        // A scheme pinned on the window reaches what draws from its palette:
        // the menu bar and the banner's text.
        for (const bool dark : { true, false }) {
            pinScheme(window.get(), dark);
            const int bar = window->menuBar()->palette().color(QPalette::Window).lightness();
            const int text = notice->textLabel()->palette().color(QPalette::WindowText).lightness();
            QVERIFY2(dark ? bar < 80 && text > 180 : bar > 180 && text < 80,
                     qPrintable(QStringLiteral("bar %1, text %2").arg(bar).arg(text)));
        }
        WidgetAppearance::pin(window.get(), std::nullopt);
        QTest::mouseClick(notice->closeButton(), Qt::LeftButton);
        QVERIFY(!controller().notices().errorMessage());

        controller().notices().showToast(
            QCoreApplication::translate("LibraryController", "Moved to Recently Deleted"));
        QTRY_VERIFY(notice->isVisible() && notice->viewButton()->isVisible());
        renderBoth(window.get(), QStringLiteral("library-toast-view"), &window->covers());
        QSignalSpy recentlyDeleted(&controller(), &LibraryController::recentlyDeletedRequested);
        QTest::mouseClick(notice->viewButton(), Qt::LeftButton);
        QCOMPARE(recentlyDeleted.count(), 1);
    }

    // A notice raised while the library is hidden (the reader in front, the
    // launch cover) sits at the foot of the library once it shows.
    void noticeRaisedWhileHiddenIsPlacedOnShow()
    {
        LibraryNoticeBar *notice = view().noticeBar();
        view().hide();
        controller().notices().showError(QStringLiteral("library.error.hidden"));
        QCoreApplication::processEvents();
        view().show();
        QTRY_VERIFY(notice->isVisible());
        QTRY_COMPARE(notice->geometry().bottom() + 1, view().height() - 24);
        QVERIFY(qAbs(notice->geometry().center().x() - view().width() / 2) <= 1);
        QTest::mouseClick(notice->closeButton(), Qt::LeftButton);
        QVERIFY(!controller().notices().errorMessage());
    }

    // A toast reads on the shelf in either scheme: its capsule stands out
    // from the page, its text from the capsule, and a short text keeps to
    // one line. No event loop runs between the toast and its picture, so
    // the toast's own time cannot end it.
    void toastReadsInEitherScheme()
    {
        LibraryNoticeBar *notice = view().noticeBar();
        const QString text = QStringLiteral("The file could not be read.");
        for (const bool dark : { false, true }) {
            pinScheme(window.get(), dark);
            controller().notices().showToast(text);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QVERIFY(notice->isVisible());
            QCOMPARE(notice->textLabel()->text(), text);
            QVERIFY2(notice->textLabel()->height()
                         < 2 * notice->textLabel()->fontMetrics().lineSpacing(),
                     qPrintable(QString::number(notice->textLabel()->height())));

            // The capsule as drawn over the page, left of the text.
            const QImage shot = notice->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const qreal ratio = shot.devicePixelRatio();
            const QColor capsule = shot.pixelColor(QPoint(6, notice->height() / 2) * ratio);
            const QColor page = window->palette().color(QPalette::Window);
            const qreal alpha = capsule.alphaF();
            const auto over = [alpha](int ink, int ground) {
                return qRound(ink * alpha + ground * (1 - alpha));
            };
            const QColor seen(over(capsule.red(), page.red()), over(capsule.green(), page.green()),
                              over(capsule.blue(), page.blue()));
            const QColor ink = notice->textLabel()->palette().color(QPalette::WindowText);
            const QString facts = QStringLiteral("page %1, capsule %2, text %3")
                                      .arg(page.name(), seen.name(), ink.name());
            QVERIFY2(qAbs(seen.lightness() - page.lightness()) >= 80, qPrintable(facts));
            QVERIFY2(qAbs(ink.lightness() - seen.lightness()) >= 120, qPrintable(facts));
        }
        controller().notices().showToast(text);
        renderBoth(window.get(), QStringLiteral("library-toast"), &window->covers());
    }

    // Each control a person reaches in the library (the top bar, the shelf,
    // the filter and folder panels, the selection bar) names itself to
    // assistive tools.
    void everyLibraryControlHasAName()
    {
        const auto unnamed = [](QWidget *root) {
            QStringList found;
            for (QWidget *w : root->findChildren<QWidget *>()) {
                if (!w->isVisibleTo(root->window()) || !w->isEnabled())
                    continue;
                const bool control = qobject_cast<QAbstractButton *>(w)
                    || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
                    || qobject_cast<QAbstractSlider *>(w) || w->focusPolicy() != Qt::NoFocus;
                if (!control || qobject_cast<QScrollBar *>(w))
                    continue;
                QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
                if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
                    found << QStringLiteral("%1 \"%2\"")
                                 .arg(QString::fromLatin1(w->metaObject()->className()),
                                      w->objectName());
            }
            return found;
        };
        QStringList missing = unnamed(&view());
        QTest::mouseClick(view().topBar()->filterButton(), Qt::LeftButton);
        QTRY_VERIFY(view().filterPanel()->isVisible());
        missing += unnamed(view().filterPanel());
        view().filterPanel()->close();
        clickRow(1, Qt::ControlModifier);
        QTRY_VERIFY(view().selectionBar()->isVisible());
        missing += unnamed(view().selectionBar());
        QTest::mouseClick(view().selectionBar()->doneButton(), Qt::LeftButton);
        QVERIFY(!view().selectionBar()->isVisible());
        QTest::mouseClick(view().topBar()->favoritesButton(), Qt::LeftButton);
        QTRY_VERIFY(view().collectionsPanel()->isVisible());
        missing += unnamed(view().collectionsPanel());
        view().collectionsPanel()->close();
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    // The filter panel answers the keys of a menu: the arrows move between
    // its rows, Return chooses one, and the rows it rebuilds for the choice
    // keep the place.
    void filterPanelByKeys()
    {
        controller().setViewMode(LibraryViewMode::grid);
        QTRY_VERIFY(shelf().isGrid());
        QTest::mouseClick(view().topBar()->filterButton(), Qt::LeftButton);
        LibraryFilterPanel *panel = view().filterPanel();
        QTRY_VERIFY(panel->isVisible());
        // Where a person's key goes: the focused row, else the panel.
        const auto press = [panel](Qt::Key key) {
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus && panel->isAncestorOf(focus) ? focus : panel, key);
        };
        press(Qt::Key_Down);
        QVERIFY(panel->rows().first()->hasFocus());
        press(Qt::Key_Down);
        FilterCheckRow *list = panel->rows().at(1);
        QCOMPARE(list->text(), QStringLiteral("List"));
        QVERIFY(list->hasFocus());
        press(Qt::Key_Up);
        press(Qt::Key_Down);
        QVERIFY(list->hasFocus());
        press(Qt::Key_Return);
        QTRY_VERIFY(!shelf().isGrid());
        QVERIFY(panel->isVisible());
        // The rows rebuilt for it keep the focus on the chosen one.
        QTRY_VERIFY(panel->rows().at(1)->hasFocus() && panel->rows().at(1)->isSelected());
        press(Qt::Key_Down);
        QVERIFY(panel->rows().at(2)->hasFocus());
        press(Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());
        controller().setViewMode(LibraryViewMode::grid);
        QTRY_VERIFY(shelf().isGrid());
    }

    // A selected book of the first row shows its whole ring: the ring
    // stands 4 outside the cover, and the shelf leaves room above the row.
    void firstRowShowsTheWholeRing()
    {
        controller().setViewMode(LibraryViewMode::grid);
        QTRY_VERIFY(shelf().isGrid());
        shelf().scrollToTop();
        clickRow(0, Qt::ControlModifier);
        QTRY_COMPARE(selected(), QSet<QString>({ idAtRow(0) }));
        // Down the middle of the cell from the top of the shelf: the page,
        // then the ring (the accent), then the cover.
        const QRect cell = shelf().visualRect(itemIndex(0));
        const QImage shot = shelf().viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QColor page = shot.pixelColor(0, 0);
        const auto at
            = [&](int y) { return shot.pixelColor(QPoint(cell.center().x(), y) * ratio); };
        QCOMPARE(at(cell.top()), page);
        int y = cell.top();
        while (y < cell.bottom() && at(y) == page)
            ++y;
        const QColor ring = at(y);
        QVERIFY2(ring.green() > ring.red() + 40 && ring.green() > ring.blue() + 40,
                 qPrintable(QStringLiteral("%1 at %2").arg(ring.name()).arg(y)));
        QTest::mouseClick(view().selectionBar()->doneButton(), Qt::LeftButton);
        QVERIFY(!controller().selection().isInSelectionMode());
    }

    void launchCoverRenders()
    {
        LibraryLaunchCover cover(services->root().design());
        cover.resize(1000, 640);
        cover.setReduceMotion(true);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        renderBoth(&cover, QStringLiteral("library-launch-cover"));
    }

    void emptyLibrary()
    {
        window.reset();
        TestServices empty;
        MainWindow w(empty.root());
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(w.libraryController().hasLoadedBooks(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.launchCover(), 5000);
        // The empty library is the shelf with its import tile; the tile asks
        // for the import panel.
        LibraryShelfView *emptyShelf = w.libraryView()->shelf();
        QTRY_VERIFY(emptyShelf->isVisible());
        QVERIFY(!w.libraryView()->emptyView()->isVisible());
        QCOMPARE(emptyShelf->model()->rowCount(), 1);
        renderBoth(&w, QStringLiteral("library-empty"));
        QSignalSpy asked(&w.libraryController(), &LibraryController::importPanelRequested);
        QTest::mouseClick(emptyShelf->viewport(), Qt::LeftButton, Qt::NoModifier,
                          emptyShelf->importEntryFrame().center());
        QCOMPARE(asked.count(), 1);
        const QList<QFileDialog *> panels = w.findChildren<QFileDialog *>();
        QCOMPARE(panels.size(), 1);
        panels.first()->close();
        // Selection mode with nothing listed: the empty state, whose button
        // asks for the import panel too.
        w.libraryController().gestures().enterSelectionMode();
        QTRY_VERIFY(w.libraryView()->emptyView()->isVisible());
        QCOMPARE(w.libraryView()->emptyView()->subtitleLabel()->text(),
                 QStringLiteral("Drag a PDF here or click Import Files"));
        renderBoth(&w, QStringLiteral("library-empty-selecting"));
        w.libraryView()->emptyView()->button()->click();
        QCOMPARE(asked.count(), 2);
        openWindow(); // for cleanup()
    }
};

int main(int argc, char **argv)
{
    // Opening a book shows the reader: its scheme must be known before the
    // application object exists.
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    tst_LibraryView test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_LibraryView.moc"
