// Every item of the window's menus and every button of the library's top bar
// and of the reader's toolbar, used as a person uses it, on the screen where
// it stands (the library, a reflowed book, a PDF): each does something a
// person sees (a window, a panel, a changed state), or is disabled, or is not
// shown. None may do nothing.
#include "EventLoopWait.h"
#include "Journey.h"
#include "app/AppMenuBar.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/ChevronButton.h"
#include "design/widgets/LivoButton.h"
#include "discuss/composer/Composer.h"
#include "discuss/panel/DiscussPanel.h"
#include "library/view/LibraryCollectionsPanel.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfAllPagesSheet.h"
#include "reader/pdf/PdfView.h"
#include "search/views/LibrarySearchPanel.h"
#include "search/views/SearchCapsuleView.h"
#include "search/views/SearchHitRow.h"
#include "search/views/SearchSidebarPanel.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");

struct Row
{
    QString screen; // "library", "epub", "pdf"
    QString control; // "menu-file/Import Books…", "top/Search", "reader/Back"
    QString effect; // what a person sees; "hidden", "disabled"
};

// The table. Effects:
//   window:TITLE     a window of that title appears
//   panel:NAME       the panel appears (filter, favorites, library-search,
//                    book-search, contents, pages, text-size)
//   discussion       the discussion column opens or closes
//   composer         the discussion's field has the keyboard
//   grid, list       the shelf shows covers, rows
//   progress:N       the shelf shows the books of that reading progress
//   appearance:RAW   the window takes that appearance
//   bigger, smaller, actual   the book's type or page grows, shrinks, resets
//   bookmark         the page's bookmark goes on (and off)
//   next-page, previous-page  the reader turns a page
//   next-match, previous-match  the search goes to another occurrence
//   library          the library comes back
//   url:SCHEME       the desktop opens an address
//   quit             the window closes
QList<Row> table()
{
    QList<Row> rows;
    const auto add = [&rows](const QString &screen, const QString &control, const QString &effect) {
        rows.append({ screen, control, effect });
    };
    const QStringList readers { QStringLiteral("epub"), QStringLiteral("pdf") };

    // The library.
    const QString lib = QStringLiteral("library");
    add(lib, QStringLiteral("top/Import Books"), QStringLiteral("window:Import Books"));
    add(lib, QStringLiteral("top/Favorites"), QStringLiteral("panel:favorites"));
    add(lib, QStringLiteral("top/Search"), QStringLiteral("panel:library-search"));
    add(lib, QStringLiteral("top/Filter & Sort"), QStringLiteral("panel:filter"));
    add(lib, QStringLiteral("top/Settings"), QStringLiteral("window:Settings"));
    add(lib, QStringLiteral("top/Update"), QStringLiteral("hidden"));
    add(lib, QStringLiteral("top/Show All Books"), QStringLiteral("hidden"));
    add(lib, QStringLiteral("menu-file/Import Books…"), QStringLiteral("window:Import Books"));
    add(lib, QStringLiteral("menu-file/Settings…"), QStringLiteral("window:Settings"));
    add(lib, QStringLiteral("menu-edit/Find…"), QStringLiteral("panel:library-search"));
    add(lib, QStringLiteral("menu-edit/Find Next"), QStringLiteral("disabled"));
    add(lib, QStringLiteral("menu-edit/Find Previous"), QStringLiteral("disabled"));
    add(lib, QStringLiteral("menu-view/List"), QStringLiteral("list"));
    add(lib, QStringLiteral("menu-view/Grid"), QStringLiteral("grid"));
    add(lib, QStringLiteral("menu-view/Reading"), QStringLiteral("progress:reading"));
    add(lib, QStringLiteral("menu-view/Finished Reading"), QStringLiteral("progress:finished"));
    add(lib, QStringLiteral("menu-view/All"), QStringLiteral("progress:all"));
    add(lib, QStringLiteral("menu-view/Contents & Navigation"), QStringLiteral("disabled"));
    add(lib, QStringLiteral("menu-view/Show / Hide Discussion Panel"), QStringLiteral("disabled"));
    for (const QString &item :
         { QStringLiteral("Zoom In"), QStringLiteral("Zoom Out"),
           QStringLiteral("Actual Size / Fit Width"), QStringLiteral("Focus Discussion Field"),
           QStringLiteral("Toggle Bookmark"), QStringLiteral("Back to Library") })
        add(lib, QStringLiteral("menu-read/") + item, QStringLiteral("disabled"));

    // Both readers.
    for (const QString &r : readers) {
        add(r, QStringLiteral("reader/Back"), QStringLiteral("library"));
        add(r, QStringLiteral("reader/Search"), QStringLiteral("panel:book-search"));
        add(r, QStringLiteral("reader/Bookmarks"), QStringLiteral("bookmark"));
        add(r, QStringLiteral("reader/Discussion"), QStringLiteral("discussion"));
        add(r, QStringLiteral("menu-file/Import Books…"), QStringLiteral("disabled"));
        add(r, QStringLiteral("menu-file/Settings…"), QStringLiteral("window:Settings"));
        add(r, QStringLiteral("menu-edit/Find…"), QStringLiteral("panel:book-search"));
        add(r, QStringLiteral("menu-edit/Find Next"), QStringLiteral("next-match"));
        add(r, QStringLiteral("menu-edit/Find Previous"), QStringLiteral("previous-match"));
        for (const QString &item :
             { QStringLiteral("Grid"), QStringLiteral("List"), QStringLiteral("All"),
               QStringLiteral("Reading"), QStringLiteral("Finished Reading") })
            add(r, QStringLiteral("menu-view/") + item, QStringLiteral("disabled"));
        add(r, QStringLiteral("menu-view/Show / Hide Discussion Panel"),
            QStringLiteral("discussion"));
        add(r, QStringLiteral("menu-read/Zoom In"), QStringLiteral("bigger"));
        add(r, QStringLiteral("menu-read/Zoom Out"), QStringLiteral("smaller"));
        add(r, QStringLiteral("menu-read/Actual Size / Fit Width"), QStringLiteral("actual"));
        add(r, QStringLiteral("menu-read/Focus Discussion Field"), QStringLiteral("composer"));
        add(r, QStringLiteral("menu-read/Toggle Bookmark"), QStringLiteral("bookmark"));
        add(r, QStringLiteral("menu-read/Back to Library"), QStringLiteral("library"));
    }
    // The reflowed book's own.
    add(QStringLiteral("epub"), QStringLiteral("reader/Next Page"), QStringLiteral("next-page"));
    add(QStringLiteral("epub"), QStringLiteral("reader/Previous Page"),
        QStringLiteral("previous-page"));
    add(QStringLiteral("epub"), QStringLiteral("reader/Chapters"),
        QStringLiteral("panel:contents"));
    add(QStringLiteral("epub"), QStringLiteral("reader/Text Size & Appearance"),
        QStringLiteral("panel:text-size"));
    add(QStringLiteral("epub"), QStringLiteral("reader/Page"), QStringLiteral("hidden"));
    add(QStringLiteral("epub"), QStringLiteral("menu-view/Contents & Navigation"),
        QStringLiteral("panel:contents"));
    // The PDF's own. Fitted to its width it scrolls: the page chevrons are
    // for a page at a time.
    add(QStringLiteral("pdf"), QStringLiteral("reader/Next Page"), QStringLiteral("hidden"));
    add(QStringLiteral("pdf"), QStringLiteral("reader/Previous Page"), QStringLiteral("hidden"));
    add(QStringLiteral("pdf"), QStringLiteral("reader/Chapters"), QStringLiteral("panel:contents"));
    add(QStringLiteral("pdf"), QStringLiteral("reader/Text Size & Appearance"),
        QStringLiteral("panel:text-size"));
    add(QStringLiteral("pdf"), QStringLiteral("reader/Page"), QStringLiteral("panel:pages"));
    add(QStringLiteral("pdf"), QStringLiteral("menu-view/Contents & Navigation"),
        QStringLiteral("panel:pages"));

    // Everywhere.
    for (const QString &s : { lib, QStringLiteral("epub"), QStringLiteral("pdf") }) {
        add(s, QStringLiteral("menu-view/Dark"), QStringLiteral("appearance:dark"));
        add(s, QStringLiteral("menu-view/Light"), QStringLiteral("appearance:light"));
        add(s, QStringLiteral("menu-view/Follow System"), QStringLiteral("appearance:system"));
        add(s, QStringLiteral("menu-help/Keyboard Shortcuts"),
            QStringLiteral("window:Keyboard Shortcuts"));
        add(s, QStringLiteral("menu-help/Website"), QStringLiteral("url:https"));
        add(s, QStringLiteral("menu-help/Contact Us"), QStringLiteral("url:mailto"));
        add(s, QStringLiteral("menu-help/Check for Updates…"),
            QStringLiteral("window:Software Update"));
    }
    // Last: it ends the session (the next row starts the application again).
    for (const QString &s : { lib, QStringLiteral("epub"), QStringLiteral("pdf") })
        add(s, QStringLiteral("menu-file/Quit"), QStringLiteral("quit"));
    return rows;
}

// A menu item's text as shown: "&&" is a shown "&", a single "&" marks the mnemonic.
QString plain(QString text)
{
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

} // namespace

class tst_JourneyControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;
    QList<QUrl> m_opened;

    LibraryView *library() const { return m_journey->window().libraryView(); }
    ReaderAreaView *reader() const { return m_journey->reader(); }

    // The control a row names, shown or not.
    QWidget *buttonNamed(const QString &name) const
    {
        const QString scope = name.section(u'/', 0, 0);
        const QString which = name.section(u'/', 1);
        if (scope == QStringLiteral("top")) {
            LibraryTopBar *bar = library()->topBar();
            const QHash<QString, QWidget *> buttons {
                { QStringLiteral("Import Books"), bar->importButton() },
                { QStringLiteral("Favorites"), bar->favoritesButton() },
                { QStringLiteral("Search"), bar->searchButton() },
                { QStringLiteral("Filter & Sort"), bar->filterButton() },
                { QStringLiteral("Settings"), bar->settingsButton() },
                { QStringLiteral("Update"), bar->updateBadge() },
                { QStringLiteral("Show All Books"), bar->clearScopeButton() },
            };
            return buttons.value(which);
        }
        if (scope == QStringLiteral("reader") && reader()) {
            ReaderAreaView *r = reader();
            const bool pdf = r->controller().isPdfBook();
            const QHash<QString, QWidget *> buttons {
                { QStringLiteral("Back"), r->backButton() },
                { QStringLiteral("Chapters"), r->contentsButton() },
                { QStringLiteral("Page"), r->pageButton() },
                { QStringLiteral("Text Size & Appearance"), r->textSizeButton() },
                { QStringLiteral("Search"), r->searchButton() },
                { QStringLiteral("Bookmarks"), r->bookmarkButton() },
                { QStringLiteral("Discussion"), r->discussButton() },
                { QStringLiteral("Next Page"),
                  pdf ? static_cast<QWidget *>(r->nextPageChevron())
                      : static_cast<QWidget *>(r->reflowReader()->nextChevron()) },
                { QStringLiteral("Previous Page"),
                  pdf ? static_cast<QWidget *>(r->previousPageChevron())
                      : static_cast<QWidget *>(r->reflowReader()->previousChevron()) },
            };
            return buttons.value(which);
        }
        return nullptr;
    }

    QAction *menuAction(const QString &name) const
    {
        return m_journey->menuItem(name.section(u'/', 0, 0), name.section(u'/', 1));
    }

    // The shown screen: the library, or the reader of the row's book.
    void showScreen(const QString &screen)
    {
        Journey &journey = *m_journey;
        // Whatever a previous row left open goes, as Escape and a window's
        // close button take it away.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != &journey.window() && top->isVisible() && top->isWindow())
                top->close();
        }
        // With no window manager under the test, nothing gives the keyboard
        // back to the main window once another window closed; a desktop's does.
        if (!QApplication::activeWindow()) {
            journey.window().activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&journey.window()));
        }
        if (reader()) {
            if (reader()->searchPanel() || reader()->searchCapsule())
                reader()->controller().setSearchBarOpen(false);
        }
        const bool wantReader = screen != QStringLiteral("library");
        const QString format = screen.toUpper();
        if (reader()
            && (!wantReader
                || reader()->controller().isPdfBook() != (screen == QStringLiteral("pdf")))) {
            Journey::click(reader()->backButton());
            FOLIVO_TRY_VERIFY(!reader());
        }
        if (!wantReader) {
            if (journey.window().librarySearchPanel())
                journey.window().libraryController().closeLibrarySearch();
            FOLIVO_TRY_VERIFY(!journey.window().librarySearchPanel());
            return;
        }
        if (!reader()) {
            QVERIFY(journey.openFromShelf(QString(), format));
            QVERIFY(journey.waitForReader());
        }
        if (reader()->controller().isDiscussPanelOpen())
            reader()->controller().setDiscussPanelOpen(false);
        FOLIVO_TRY_VERIFY(!reader()->discussPanel() || !reader()->discussPanel()->isVisible());
        // As a person would, the row starts once the page has settled in the
        // reader's width and the reader knows where it is: the bookmark needs
        // the place, and a layout still settling moves the page under a turn.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader()->controller().isPositionKnown(), 20000);
        if (screen == QStringLiteral("epub"))
            QVERIFY2(!restingPlace().isEmpty(), "the page does not come to rest");
    }

    // Finds a word in the open book and goes to its first occurrence, so the
    // search's steps have somewhere to go.
    QLabel *searchForAWord()
    {
        Journey &journey = *m_journey;
        Journey::click(reader()->searchButton());
        if (!folivo::waitInEventLoop(
                [&] { return reader()->searchPanel() && reader()->searchPanel()->isVisible(); },
                5000))
            return nullptr;
        // A person types at once: the panel's field has the keyboard.
        if (!folivo::waitInEventLoop(
                [&] {
                    QWidget *focus = QApplication::focusWidget();
                    return focus && reader()->searchPanel()->isAncestorOf(focus);
                },
                5000))
            return nullptr;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("the"));
        SearchHitRow *hit = nullptr;
        (void)folivo::waitInEventLoop(
            [&] {
                for (SearchHitRow *row : reader()->searchPanel()->findChildren<SearchHitRow *>())
                    if (row->isVisible())
                        return (hit = row) != nullptr;
                return false;
            },
            15000);
        if (!hit)
            return nullptr;
        Journey::click(hit);
        (void)folivo::waitInEventLoop(
            [&] {
                return reader()->searchCapsule() && reader()->searchCapsule()->isVisible()
                    && !reader()->searchCapsule()->countLabel()->text().isEmpty();
            },
            10000);
        (void)journey;
        return reader()->searchCapsule() ? reader()->searchCapsule()->countLabel() : nullptr;
    }

    // The book's type size, or the PDF's scale.
    double zoom() const
    {
        return reader()->controller().isPdfBook() ? reader()->pdfReader()->pdfView()->scaleFactor()
                                                  : reader()->controller().fontSizeIndex();
    }

    // The reader's place: the page named in the toolbar, or the reflowed
    // page's text.
    QString place() const
    {
        return reader()->controller().isPdfBook() ? QString::number(m_journey->shownPdfPage())
                                                  : m_journey->pageText();
    }

    // The reflowed page's text once it is at rest: its faces loaded, and the
    // same text before and after two frames. A turn, a restored place and a
    // settling layout each land within two frames of what caused them, so
    // text read sooner may still change on its own. Empty if it never rests.
    QString restingPlace() const
    {
        if (!reader() || !reader()->reflowReader())
            return {};
        const QString drawTwoFrames = QStringLiteral(
            "window.folivoTestFrames = 0; requestAnimationFrame(function () {"
            " requestAnimationFrame(function () { window.folivoTestFrames = 2; }); }); true");
        const QSize size = reader()->reflowReader()->webView()->size();
        const QString drawn
            = QStringLiteral("document.fonts.status === 'loaded' && window.folivoTestFrames === 2"
                             " && window.innerWidth === %1 && window.innerHeight === %2")
                  .arg(size.width())
                  .arg(size.height());
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString before = place();
            if (!m_journey->js(drawTwoFrames).toBool()
                || !folivo::waitInEventLoop([&] { return m_journey->js(drawn).toBool(); }, 10000))
                return {};
            if (!before.isEmpty() && place() == before)
                return before;
        }
        return {};
    }

public Q_SLOTS:
    void openUrl(const QUrl &url) { m_opened.append(url); }

private Q_SLOTS:
    void initTestCase()
    {
        // Addresses go to the desktop; here they are written down.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "openUrl");
        m_journey = std::make_unique<Journey>(QStringLiteral("controls"));
        QVERIFY(m_journey->start());
        m_journey->launchWith({ epub, pdf });
        QVERIFY(m_journey->waitForBook(QString(), QStringLiteral("EPUB")));
        QVERIFY(m_journey->waitForBook(QString(), QStringLiteral("PDF")));
        // Everything a user can have: signed in and agreed to AI data
        // sharing (every journey starts so), and the books digested.
        QVERIFY(m_journey->digest(QStringLiteral("EPUB")));
        QVERIFY(m_journey->digest(QStringLiteral("PDF")));
    }

    void cleanupTestCase()
    {
        m_journey.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }

    // The table leaves out no item of the menus, on any screen.
    void everyMenuItemHasARow()
    {
        QSet<QString> listed;
        for (const Row &row : table())
            listed.insert(row.screen + u':' + row.control);
        QStringList missing;
        for (const QString &screen :
             { QStringLiteral("library"), QStringLiteral("epub"), QStringLiteral("pdf") }) {
            showScreen(screen);
            for (QAction *title : m_journey->window().menuBar()->actions()) {
                QMenu *menu = title->menu();
                if (!menu)
                    continue;
                for (QAction *action : menu->actions()) {
                    if (action->isSeparator() || action->menu())
                        continue;
                    const QString name
                        = screen + u':' + menu->objectName() + u'/' + plain(action->text());
                    if (!listed.contains(name))
                        missing.append(name);
                }
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void eachControlDoesWhatItSays_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("effect");
        for (const Row &row : table())
            QTest::newRow(qPrintable(row.screen + u' ' + row.control))
                << row.screen << row.control << row.effect;
    }

    void eachControlDoesWhatItSays()
    {
        QFETCH(QString, screen);
        QFETCH(QString, control);
        QFETCH(QString, effect);
        Journey &journey = *m_journey;
        showScreen(screen);
        if (QTest::currentTestFailed())
            return;
        const bool menuItem = control.startsWith(QStringLiteral("menu-"));
        QAction *action = menuItem ? menuAction(control) : nullptr;
        QWidget *button = menuItem ? nullptr : buttonNamed(control);
        QVERIFY2(menuItem ? action != nullptr : button != nullptr, "no such control");

        if (effect == QStringLiteral("hidden")) {
            if (action) {
                // As the menu shows it.
                QMenu *menu = journey.window().menus()->menu(control.section(u'/', 0, 0));
                menu->popup(journey.window().mapToGlobal(QPoint(0, 0)));
                FOLIVO_TRY_VERIFY(menu->isVisible());
                const bool shown = action->isVisible();
                menu->close();
                QVERIFY2(!shown, "the item is shown");
            } else {
                QVERIFY2(!button->isVisible(), "the button is shown");
            }
            return;
        }
        if (action) {
            QMenu *menu = journey.window().menus()->menu(control.section(u'/', 0, 0));
            menu->popup(journey.window().mapToGlobal(QPoint(0, 0)));
            FOLIVO_TRY_VERIFY(menu->isVisible());
            const bool shown = action->isVisible();
            const bool enabled = action->isEnabled();
            menu->close();
            FOLIVO_TRY_VERIFY(!menu->isVisible());
            QVERIFY2(shown, "the item is not shown");
            if (effect == QStringLiteral("disabled")) {
                QVERIFY2(!enabled, "the item is enabled");
                return;
            }
            QVERIFY2(enabled, "the item is disabled");
        } else {
            if (effect.endsWith(QStringLiteral("-page"))) {
                // Somewhere to turn to: the rows before may have left the
                // book on its last page (Find Previous wraps to the last
                // match, and the book reopens where it was left) or its
                // first. The turn is shown before the place is taken: one
                // landing after it would be taken for the button's.
                const ReflowReaderModel &paging = *reader()->reflowReader()->model();
                const bool forward = effect == QStringLiteral("next-page");
                // Where the turns can go is known once the book is counted:
                // before that a book on its first page shows no way on.
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                    paging.totalPages() > 1 && !paging.isShownPageEstimated(), 20000);
                if (forward ? !paging.showsNextChevron() : !paging.showsPreviousChevron()) {
                    const QString shown = place();
                    journey.press(forward ? Qt::Key_Left : Qt::Key_Right);
                    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(place() != shown, 10000);
                    QVERIFY2(!restingPlace().isEmpty(), "the page does not come to rest");
                }
            }
            // The page's chevrons show under the pointer.
            if (control.endsWith(QStringLiteral(" Page")))
                QTest::mouseMove(button->parentWidget(), button->geometry().center());
            FOLIVO_TRY_VERIFY2(button->isVisible(), "the button is not shown");
            if (effect == QStringLiteral("disabled")) {
                QVERIFY2(!button->isEnabled(), "the button is enabled");
                return;
            }
            QVERIFY2(button->isEnabled(), "the button is disabled");
        }

        // What the person sees before.
        QLabel *matches = nullptr;
        if (effect.endsWith(QStringLiteral("-match"))) {
            QVERIFY((matches = searchForAWord()));
        }
        const QString matchBefore = matches ? matches->text() : QString();
        const bool discussionBefore = reader() && reader()->controller().isDiscussPanelOpen();
        const bool bookmarkedBefore = reader() && reader()->controller().isCurrentBookmarked();
        const double zoomBefore = reader() ? zoom() : 0;
        QString placeBefore;
        if (effect.endsWith(QStringLiteral("-page")))
            QVERIFY2(!(placeBefore = restingPlace()).isEmpty(), "the page does not come to rest");
        m_opened.clear();

        // Use it.
        if (action)
            QVERIFY(journey.chooseMenuItem(control.section(u'/', 0, 0), control.section(u'/', 1)));
        else
            Journey::click(button);

        // What the person sees after.
        if (effect.startsWith(QStringLiteral("window:"))) {
            const QString title = effect.section(u':', 1);
            QWidget *shown = nullptr;
            FOLIVO_TRY_VERIFY2((shown = journey.shownWindow(title)), qPrintable(title));
            journey.render(control.section(u'/', 1).remove(u'…') + QStringLiteral("-window"),
                           shown);
            shown->close();
        } else if (effect.startsWith(QStringLiteral("panel:"))) {
            const QString panel = effect.section(u':', 1);
            const auto shown = [&]() -> QWidget * {
                if (panel == QStringLiteral("favorites"))
                    return library()->collectionsPanel();
                if (panel == QStringLiteral("filter"))
                    return library()->filterPanel();
                if (panel == QStringLiteral("library-search"))
                    return journey.window().librarySearchPanel();
                if (panel == QStringLiteral("book-search"))
                    return reader() ? reader()->searchPanel() : nullptr;
                if (panel == QStringLiteral("contents"))
                    return reader() ? reader()->contentsPopover() : nullptr;
                if (panel == QStringLiteral("pages"))
                    return reader() ? reader()->pagesSheet() : nullptr;
                if (panel == QStringLiteral("text-size"))
                    return reader() ? reader()->textSizePopover() : nullptr;
                return nullptr;
            };
            FOLIVO_TRY_VERIFY2(shown() && shown()->isVisible(), qPrintable(panel));
            journey.render(screen + u'-' + panel);
            journey.press(Qt::Key_Escape);
            if (shown() && shown()->isVisible())
                shown()->hide();
        } else if (effect == QStringLiteral("discussion")) {
            FOLIVO_TRY_COMPARE(reader()->controller().isDiscussPanelOpen(), !discussionBefore);
            FOLIVO_TRY_COMPARE(reader()->discussColumn()->isVisible(), !discussionBefore);
        } else if (effect == QStringLiteral("composer")) {
            FOLIVO_TRY_VERIFY(reader()->discussColumn()->isVisible());
            FOLIVO_TRY_VERIFY(qobject_cast<Composer *>(QApplication::focusWidget()));
        } else if (effect == QStringLiteral("grid") || effect == QStringLiteral("list")) {
            FOLIVO_TRY_COMPARE(library()->shelf()->isGrid(), effect == QStringLiteral("grid"));
        } else if (effect.startsWith(QStringLiteral("progress:"))) {
            const QString progress = effect.section(u':', 1);
            FOLIVO_TRY_VERIFY(
                journey.window().libraryController().contentFilter().progress
                == (progress == QStringLiteral("reading")        ? ReadingProgressFilter::reading
                        : progress == QStringLiteral("finished") ? ReadingProgressFilter::finished
                                                                 : ReadingProgressFilter::all));
            // A fresh library has nothing in progress or finished.
            FOLIVO_TRY_COMPARE(journey.shelfCount(), progress == QStringLiteral("all") ? 2 : 0);
        } else if (effect.startsWith(QStringLiteral("appearance:"))) {
            const QString raw = effect.section(u':', 1);
            FOLIVO_TRY_COMPARE(journey.root().defaults().string(DesignKeys::appearance.name), raw);
            FOLIVO_TRY_COMPARE(journey.root().appearance().isDark(), raw == QStringLiteral("dark"));
        } else if (effect == QStringLiteral("bigger")) {
            FOLIVO_TRY_VERIFY(zoom() > zoomBefore);
        } else if (effect == QStringLiteral("smaller")) {
            FOLIVO_TRY_VERIFY(zoom() < zoomBefore);
        } else if (effect == QStringLiteral("actual")) {
            // From a larger size, back to the book's own.
            QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-read"), QStringLiteral("Zoom In")));
            FOLIVO_TRY_VERIFY(zoom() > zoomBefore);
            QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-read"),
                                           QStringLiteral("Actual Size / Fit Width")));
            FOLIVO_TRY_VERIFY(qAbs(zoom() - zoomBefore) < 0.01);
        } else if (effect == QStringLiteral("bookmark")) {
            FOLIVO_TRY_COMPARE(reader()->controller().isCurrentBookmarked(), !bookmarkedBefore);
            // And off again.
            Journey::click(reader()->bookmarkButton());
            FOLIVO_TRY_COMPARE(reader()->controller().isCurrentBookmarked(), bookmarkedBefore);
        } else if (effect == QStringLiteral("next-page")
                   || effect == QStringLiteral("previous-page")) {
            FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(place() != placeBefore,
                                            qPrintable(placeBefore.left(200)), 10000);
        } else if (effect.endsWith(QStringLiteral("-match"))) {
            FOLIVO_TRY_VERIFY2(matches->text() != matchBefore, qPrintable(matchBefore));
        } else if (effect == QStringLiteral("library")) {
            FOLIVO_TRY_VERIFY(!reader());
            FOLIVO_TRY_VERIFY(library()->isVisible());
        } else if (effect.startsWith(QStringLiteral("url:"))) {
            FOLIVO_TRY_COMPARE(m_opened.size(), qsizetype(1));
            QCOMPARE(m_opened.first().scheme(), effect.section(u':', 1));
        } else if (effect == QStringLiteral("quit")) {
            FOLIVO_TRY_VERIFY(!journey.window().isVisible());
            QVERIFY(journey.restart());
        } else {
            QFAIL(qPrintable(QStringLiteral("no check for ") + effect));
        }
    }
};

QTEST_MAIN(tst_JourneyControls)
#include "tst_JourneyControls.moc"
