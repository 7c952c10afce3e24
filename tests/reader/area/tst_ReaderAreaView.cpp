#include "EventLoopWait.h"
#include "LibraryTestRoot.h"
#include "ReaderTestWorld.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/ChevronButton.h"
#include "design/widgets/ElidedLabel.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "import/LocalReadingImporter.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "reader/area/DiscussSplitterStrip.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/epub/ReflowTOCModel.h"
#include "reader/epub/ReflowTOCView.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/panels/LayoutView.h"
#include "reader/panels/ReaderTextSizePopover.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfAllPagesGrid.h"
#include "reader/pdf/PdfAllPagesSheet.h"
#include "reader/pdf/PdfTOCView.h"
#include "reader/pdf/PdfView.h"
#include "reader/pdf/PdfViewState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <algorithm>

#include <functional>
#include <memory>

using namespace folivo;

namespace {

const QString tidewater = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
// Short paragraphs and long ones that run from one page into the next.
const QString crossing = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/crossing-pandoc.epub");
const QString readerBookPdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString epubId = QStringLiteral("user-0000000000000e01");
const QString crossingId = QStringLiteral("user-0000000000000e0c");
const QString pdfId = QStringLiteral("user-0000000000000f02");
const QString textFixtures = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/text/");
constexpr int loadTimeoutMs = 30000;

// What a person sees at the top of the reader's page, read from the page's
// own boxes: the first unit with a box on screen, whether it began before
// the page (a box on an earlier page, or above the view when scrolling), and
// the first words shown of it.
const QString pageTopScript = QStringLiteral(R"js((function () {
  var k = window.__folivoRectScale ? window.__folivoRectScale() : 1;
  var W = window.innerWidth, H = window.innerHeight;
  function shown(r) {
    return r.width > 0 && r.height > 0 && r.right * k > 0 && r.left * k < W
        && r.bottom * k > 0 && r.top * k < H;
  }
  var units = document.body.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++) {
    var rects = units[i].getClientRects();
    var on = false, before = false;
    for (var j = 0; j < rects.length; j++) {
      var r = rects[j];
      if (!(r.height > 0))
        continue;
      if (shown(r))
        on = true;
      if (r.right * k <= 0 || r.top * k < -1)
        before = true;
    }
    if (!on)
      continue;
    var text = '';
    var walker = document.createTreeWalker(units[i], NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n && text.length < 40; n = walker.nextNode()) {
      for (var c = 0; c < n.data.length && text.length < 40; c++) {
        if (text) {
          text += n.data[c];
          continue;
        }
        var range = document.createRange();
        range.setStart(n, c);
        range.setEnd(n, c + 1);
        var boxes = range.getClientRects();
        for (var q = 0; q < boxes.length; q++) {
          if (shown(boxes[q]) && n.data[c].trim()) {
            text = n.data[c];
            break;
          }
        }
      }
    }
    return JSON.stringify({ uid: units[i].getAttribute('data-uid'), continued: before,
                            text: text });
  }
  return '{}';
})())js");

struct PageTop
{
    QString uid;
    bool continued = false;
    QString text;
    friend bool operator==(const PageTop &, const PageTop &) = default;
};

// The mean lightness (0 to 1) of what a widget shows.
double lightness(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightnessF();
            ++count;
        }
    }
    return count ? sum / count : 0;
}

void drag(QWidget *widget, int dx)
{
    const QPoint from = widget->rect().center();
    const QPoint to = from + QPoint(dx, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, widget->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + QPoint(dx * step / 4, 0);
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, widget->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Whether the area of the widget as drawn holds both light and dark pixels:
// text on its page, not a blank or not-yet-painted surface.
bool hasInk(QWidget &widget, const QRect &area)
{
    const QImage image = widget.grab(area).toImage();
    float lightest = 0;
    float darkest = 1;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const float l = image.pixelColor(x, y).lightnessF();
            lightest = std::max(lightest, l);
            darkest = std::min(darkest, l);
        }
    }
    return lightest - darkest > 0.4f;
}

} // namespace

class tst_ReaderAreaView : public QObject
{
    Q_OBJECT

    QTemporaryDir worldHome;
    std::unique_ptr<ReaderTestWorld> world;
    std::unique_ptr<LibraryTestRoot> root;
    PdfVisiblePagesTracker visiblePages;
    bool backCalled = false;

    std::unique_ptr<ReaderAreaView> screen(const QString &bookId, QSize size = QSize(1200, 760))
    {
        ReaderAreaView::Services services { world->environment(),
                                            { world->clock, world->notifications, visiblePages,
                                              world->design() },
                                            world->design() };
        ReaderAreaController::Services state { root->defaults(), world->clock, world->notifications,
                                               root->storage() };
        state.search.emplace(SearchServices { &root->services().searchIndex,
                                              root->services().threads, world->clock,
                                              root->defaults() });
        // As the application gives every reader.
        state.readingProgress = &root->services().readingProgress;
        auto view = std::make_unique<ReaderAreaView>(
            std::make_unique<ReaderAreaController>(bookId, state), std::move(services),
            [this] { backCalled = true; });
        view->resize(size);
        view->show();
        view->activateWindow();
        return view;
    }

    // Waits until the reader shows the book and the cover has gone.
    static bool ready(ReaderAreaView &view)
    {
        return waitInEventLoop([&] { return view.controller().isReaderReady(); }, loadTimeoutMs);
    }

    void dismissCover(ReaderAreaView &view)
    {
        world->clock.advance(std::chrono::seconds(1));
        FOLIVO_TRY_VERIFY(!view.cover()->isVisible());
    }

    void render(QWidget &view, const QString &name)
    {
        QDir().mkpath(QStringLiteral(FOLIVO_RENDER_DIR));
        // The layouts a change of text asked for run before the next frame a
        // person sees; the grab comes before them otherwise.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(view.grab().save(QStringLiteral(FOLIVO_RENDER_DIR "/") + name + ".png"));
    }

    // Light and dark; `drawn` tells when the screen has taken the look.
    void renderBoth(QWidget &view, const QString &name,
                    const std::function<bool(bool dark)> &drawn = {})
    {
        for (const bool dark : { false, true }) {
            setDark(dark);
            if (drawn)
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(drawn(dark), loadTimeoutMs);
            render(view, name + (dark ? "-dark" : "-light"));
        }
        setDark(false);
    }

    void setDark(bool dark)
    {
        world->defaults.setValue(DesignKeys::appearance.name,
                                 dark ? QStringLiteral("dark") : QStringLiteral("light"));
        FOLIVO_TRY_COMPARE(world->appearance.isDark(), dark);
    }

    static PageTop pageTop(ReaderAreaView &view)
    {
        const QJsonObject top
            = QJsonDocument::fromJson(
                  ReaderTestWorld::js(view.reflowReader()->webView()->page(), pageTopScript)
                      .toString()
                      .toUtf8())
                  .object();
        return { top.value(u"uid").toString(), top.value(u"continued").toBool(),
                 top.value(u"text").toString().simplified() };
    }

    // The page (or view) and what the tracker says of it agree: the page has
    // been reported since it was turned to.
    static bool settled(ReaderAreaView &view, PageTop *top)
    {
        *top = pageTop(view);
        return !top->uid.isEmpty() && !top->text.isEmpty()
            && view.controller().currentReflowPosition() == top->uid;
    }

    static qsizetype unitIndex(const ReaderAreaController &controller, const QString &uid)
    {
        const QList<Unit> &units = controller.content()->units;
        for (qsizetype i = 0; i < units.size(); ++i) {
            if (units.at(i).uid == uid)
                return i;
        }
        return -1;
    }

    // The person switches to another application.
    static void switchAway()
    {
        QEvent away(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &away);
    }

    QString storedPosition(const QString &bookId)
    {
        return root->defaults().string(root->storage().scopedDefaultsKey(
            QStringLiteral("folivo.progress.") + bookId + QStringLiteral(".unitUid")));
    }

    // The book of long paragraphs that run from one page into the next,
    // beside another, as a library holds more than one.
    static bool storeCrossing()
    {
        return ReaderTestWorld::storeBooks(
            { crossingId, crossing, QStringLiteral("The Crossing"), QStringLiteral("Ada Example") },
            { QStringLiteral("user-0000000000000f0c"),
              readerBookPdf,
              QStringLiteral("Other"),
              {} });
    }

    // Where the reader is: the page number, or how far the view has
    // scrolled in scroll mode.
    static QString where(ReaderAreaView &view, bool scroll)
    {
        ReflowReaderView *reader = view.reflowReader();
        return scroll ? ReaderTestWorld::js(reader->webView()->page(),
                                            QStringLiteral("String(window.scrollY)"))
                            .toString()
                      : QString::number(reader->model()->currentPage());
    }

    // One turn of the page with the right arrow, as a person turns it, and
    // the page reported.
    static void turnPage(ReaderAreaView &view, bool scroll, PageTop *top)
    {
        const QString before = where(view, scroll);
        QTest::keyClick(&view, Qt::Key_Right);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(where(view, scroll) != before, loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(view, top), loadTimeoutMs);
    }

    // What a row of `pageKindRows` asks for, beside the page itself.
    struct PageKind
    {
        QSize size;
        bool scroll = false;
        bool byKeys = false;
        QString render;
    };

    // Opens the crossing book as the current row of `pageKindRows` asks (the
    // window's size, scroll mode or paged) and turns its pages until one of
    // the kind wanted is shown: one whose first unit began before it
    // (`continued`), or (after the first page) one that begins with its
    // first unit. The page shown is in `top`.
    void openAtPageOfKind(PageKind *kind, std::unique_ptr<ReaderAreaView> *opened, PageTop *top)
    {
        QFETCH(QSize, size);
        QFETCH(bool, scroll);
        QFETCH(QString, columns);
        QFETCH(bool, continued);
        QFETCH(bool, byKeys);
        QFETCH(QString, render);
        *kind = { size, scroll, byKeys, render };
        QVERIFY(storeCrossing());
        world->defaults.set(ReaderKeys::epubScroll, scroll); // reset by cleanup()
        auto &view = *opened;
        view = screen(crossingId, size);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        ReflowReaderView *reader = view->reflowReader();
        QVERIFY(reader);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(*view, top), loadTimeoutMs);
        if (!scroll)
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader->model()->totalPages() > 1, loadTimeoutMs);
        QCOMPARE(ReaderTestWorld::js(reader->webView()->page(),
                                     QStringLiteral("getComputedStyle(document.documentElement)"
                                                    ".getPropertyValue('--USER__colCount').trim()"))
                     .toString(),
                 columns);
        const auto wanted = [&](const PageTop &t) {
            return continued ? t.continued : !t.continued && reader->model()->currentPage() > 1;
        };
        for (int turn = 0; turn < 60 && !wanted(*top); ++turn) {
            turnPage(*view, scroll, top);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(wanted(*top), "no page of the book is of the kind wanted");
    }

    // The pages of the crossing book a test goes to: in one and two columns
    // a page (spread) that a paragraph runs into and one that begins with a
    // new paragraph, and a scrolled view that a paragraph runs into. In the
    // rows marked `byKeys` the person works the lists with the keys, not the
    // mouse.
    static void pageKindRows()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scroll");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<bool>("continued");
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<QString>("render");
        const QSize narrow(1000, 700);
        const QSize wide(1560, 760);
        const QString two = QStringLiteral("2");
        QTest::newRow("one column, a page a paragraph runs into")
            << narrow << false << QString() << true << false << QStringLiteral("page-continued");
        QTest::newRow("two columns, a spread a paragraph runs into")
            << wide << false << two << true << true << QStringLiteral("spread-continued");
        QTest::newRow("one column, a page that begins with a new paragraph")
            << narrow << false << QString() << false << true << QStringLiteral("page-new");
        QTest::newRow("two columns, a spread that begins with a new paragraph")
            << wide << false << two << false << false << QStringLiteral("spread-new");
        QTest::newRow("scroll mode, a view a paragraph runs into")
            << narrow << true << QString() << true << false << QStringLiteral("scroll-continued");
    }

    // The page (or view) `shown` had is back: on a page, the same page with
    // the same words at its top, still there once the page has had its
    // second look; in scroll mode the unit that was at the top, from its
    // first line (the position names the paragraph, not a place in it).
    void expectShown(ReaderAreaView &view, bool scroll, const PageTop &shown, int shownPage)
    {
        QVERIFY(view.reflowReader());
        PageTop top;
        if (scroll) {
            const qsizetype index = unitIndex(view.controller(), shown.uid);
            QVERIFY(index >= 0);
            const QString start
                = view.controller().content()->units.at(index).text.simplified().left(30);
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(view, &top) && top.uid == shown.uid
                                               && !top.continued && top.text.startsWith(start),
                                           loadTimeoutMs);
            return;
        }
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(view, &top) && top == shown, loadTimeoutMs);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(view.reflowReader()->model()->currentPage(), shownPage,
                                        loadTimeoutMs);
        QVERIFY(!waitInEventLoop([&] { return pageTop(view) != shown; }, 500));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(worldHome.isValid());
        world = std::make_unique<ReaderTestWorld>(worldHome.path());
    }

    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        backCalled = false;
        // An EPUB stored as the importer stores it: content, reader document
        // and the original file.
        QVERIFY(ReaderTestWorld::storeBooks(
            { epubId, tidewater, QStringLiteral("Tidewater"), QStringLiteral("A. Writer") },
            { pdfId, readerBookPdf, QStringLiteral("Reader Book"), {} }));
    }
    void cleanup()
    {
        root.reset();
        world->defaults.reset(ReaderKeys::epubScroll);
    }

    // The contents popover open on its bookmarks: one set on another device
    // appears in the list when the pull that brought it ends.
    void aBookmarkFromAnotherDeviceAppearsInTheOpenList()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        FOLIVO_TRY_VERIFY(view->controller().isPositionKnown());
        QTest::mouseClick(view->bookmarkButton(), Qt::LeftButton);
        QCOMPARE(view->controller().bookmarks().size(), 1);
        QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
        ReaderContentsPopover *popover = view->contentsPopover();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        QTest::mouseClick(popover->bookmarksSegment(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(popover->bookmarkList()->list()->isVisible());
        QCOMPARE(popover->bookmarkList()->list()->count(), 1);

        // Written as the sync engine writes it: no notice of its own.
        QList<BookmarkEntry> stored = Bookmarks::load(epubId);
        const Unit &last = view->controller().content()->units.last();
        stored.append({ last.uid, QStringLiteral("From the laptop"), world->clock.now() });
        Bookmarks::save(stored, epubId);
        world->notifications.post(LocalBookStore::libraryDidChange);
        FOLIVO_TRY_COMPARE(popover->bookmarkList()->list()->count(), 2);
        // Each row keeps its date and its button inside the list; a line of
        // the book's text too long for the room beside them ends in "…".
        {
            QListWidget *list = popover->bookmarkList()->list();
            const QRect inside = list->viewport()->rect();
            // Once the new row is laid out across the list.
            FOLIVO_TRY_VERIFY(list->itemWidget(list->item(list->count() - 1))
                              && list->itemWidget(list->item(list->count() - 1))->width()
                                  == inside.width());
            int cut = 0;
            for (int i = 0; i < list->count(); ++i) {
                QWidget *row = list->itemWidget(list->item(i));
                QVERIFY(row);
                for (QWidget *part : row->findChildren<QWidget *>()) {
                    if (!part->isVisible() || qobject_cast<ElidedLabel *>(part))
                        continue;
                    if (qobject_cast<QToolButton *>(part) || qobject_cast<QLabel *>(part)) {
                        const QRect at(part->mapTo(list->viewport(), QPoint()), part->size());
                        QVERIFY2(inside.contains(at), qPrintable(part->metaObject()->className()));
                    }
                }
                for (ElidedLabel *line : row->findChildren<ElidedLabel *>()) {
                    const bool fits = line->fontMetrics().horizontalAdvance(line->text())
                        <= line->contentsRect().width();
                    QCOMPARE(line->isElided(), !fits);
                    if (!fits) {
                        QVERIFY2(line->shownText().endsWith(QChar(0x2026)),
                                 qPrintable(line->shownText()));
                        ++cut;
                    }
                }
            }
            // The second bookmark's first words are longer than the room.
            QVERIFY(cut >= 1);
        }
        render(*popover, QStringLiteral("reader-area-bookmarks-from-another-device-light"));
        // In the dark appearance the list is as dark as the popover around it.
        QWidget *rows = popover->bookmarkList()->list()->viewport();
        QVERIFY(lightness(rows) > 0.7);
        setDark(true);
        FOLIVO_TRY_VERIFY(lightness(rows) < 0.3);
        render(*popover, QStringLiteral("reader-area-bookmarks-from-another-device-dark"));
        setDark(false);
        popover->hide();
    }

    // As a new user would: open the book, turn pages, add a bookmark through
    // the toolbar, find it in the contents popover, go back, reopen at the
    // same place.
    void epubOpenTurnBookmarkCloseReopen()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(view->cover()->isVisible());
        QVERIFY(ready(*view));
        render(*view, QStringLiteral("reader-area-cover"));
        dismissCover(*view);
        ReflowReaderView *reader = view->reflowReader();
        QVERIFY(reader);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!view->controller().visibleTracker()->ids.isEmpty(),
                                       loadTimeoutMs);
        FOLIVO_TRY_VERIFY(view->controller().isPositionKnown());
        const QString first = *view->controller().currentReflowPosition();

        QTest::keyClick(view.get(), Qt::Key_Right);
        QTest::keyClick(view.get(), Qt::Key_Right);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->controller().currentReflowPosition() != first,
                                       loadTimeoutMs);
        const QString there = *view->controller().currentReflowPosition();
        const int page = reader->model()->currentPage();
        QVERIFY(page > 1);

        QVERIFY(view->bookmarkButton()->isEnabled());
        QTest::mouseClick(view->bookmarkButton(), Qt::LeftButton);
        QVERIFY(view->controller().isCurrentBookmarked());
        QCOMPARE(view->controller().bookmarks().size(), 1);
        QCOMPARE(view->bookmarkButton()->toolTip(), QStringLiteral("Remove Bookmark"));

        QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
        ReaderContentsPopover *popover = view->contentsPopover();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        QTest::mouseClick(popover->bookmarksSegment(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(popover->bookmarkList()->list()->isVisible());
        QCOMPARE(popover->bookmarkList()->list()->count(), 1);
        // Beside its chapter the bookmark shows the first words where it points.
        {
            QString unitText;
            for (const Unit &unit : view->controller().content()->units) {
                if (unit.uid == there)
                    unitText = unit.text.simplified();
            }
            QVERIFY(!unitText.isEmpty());
            QListWidget *list = popover->bookmarkList()->list();
            QStringList shown;
            for (QLabel *label : list->itemWidget(list->item(0))->findChildren<QLabel *>())
                shown << label->text();
            const QString start = unitText.left(20);
            QVERIFY2(std::any_of(shown.cbegin(), shown.cend(),
                                 [&start](const QString &t) { return t.startsWith(start); }),
                     qPrintable(shown.join(u'|')));
        }
        render(*popover, QStringLiteral("reader-area-bookmarks-popover"));
        popover->hide();

        // The page follows the application into dark and back.
        QWidget *column = view->findChild<QWidget *>(QStringLiteral("readerColumn"));
        QVERIFY(column);
        FOLIVO_TRY_VERIFY(lightness(column) > 0.7);
        render(*view, QStringLiteral("reader-area-epub-light"));
        setDark(true);
        QCOMPARE(view->readerBackgroundColor(), QColor(Qt::black));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(lightness(column) < 0.3, loadTimeoutMs);
        render(*view, QStringLiteral("reader-area-epub-dark"));
        QVERIFY(view->discussButton()->isActive());
        QCOMPARE(view->discussButton()->accessibleName(), QStringLiteral("Hide AI Panel"));
        QTest::keyClick(view.get(), Qt::Key_Tab);
        FOLIVO_TRY_VERIFY(!view->discussColumn()->isVisible());
        // The page takes the whole width: text is drawn where the column was.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hasInk(*view, QRect(900, 80, 250, 600)), loadTimeoutMs);
        QVERIFY(!view->discussButton()->isActive());
        QCOMPARE(view->discussButton()->accessibleName(), QStringLiteral("Show AI Panel"));
        render(*view, QStringLiteral("reader-area-epub-dark-no-discussion"));
        setDark(false);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(lightness(column) > 0.7, loadTimeoutMs);
        render(*view, QStringLiteral("reader-area-epub-light-no-discussion"));
        QTest::keyClick(view.get(), Qt::Key_Tab);
        FOLIVO_TRY_VERIFY(view->discussColumn()->isVisible());
        // The reader kept its place through the changes of width.
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(view->controller().currentReflowPosition(),
                                        std::optional<QString>(there), loadTimeoutMs);

        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QVERIFY(backCalled);
        QCOMPARE(storedPosition(epubId), there);
        view.reset();

        auto again = screen(epubId);
        QVERIFY(ready(*again));
        dismissCover(*again);
        // The saved unit is on screen again (a unit that began on the page
        // before brings that page back: the reader shows where it starts).
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(again->controller().visibleTracker()->ids.contains(there),
                                       loadTimeoutMs);
        FOLIVO_TRY_VERIFY(again->reflowReader()->model()->currentPage() >= page - 1);
        QVERIFY(again->controller().currentReflowPosition() != first);
        QCOMPARE(again->controller().bookmarks().size(), 1);
        QCOMPARE(again->controller().bookmarks().first().position, there);
    }

    // A person turns to a page that a long paragraph runs into from the page
    // before, leaves the book and opens it again: the same page comes back,
    // with the same words at its top, and one more page turn moves the saved
    // position on, never back. A page that begins with a new paragraph stays
    // right too. In scroll mode the view comes back at the paragraph that
    // was at its top, from that paragraph's first line, with nothing of the
    // one before it showing.
    void reopenedBookShowsThePageLeft_data() { pageKindRows(); }

    void reopenedBookShowsThePageLeft()
    {
        PageKind kind;
        std::unique_ptr<ReaderAreaView> view;
        PageTop top;
        openAtPageOfKind(&kind, &view, &top);
        if (QTest::currentTestFailed())
            return;
        ReflowReaderView *reader = view->reflowReader();
        const PageTop left = top;
        const int leftPage = reader->model()->currentPage();
        this->render(*view, QStringLiteral("reader-area-position-left-") + kind.render);

        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QVERIFY(backCalled);
        QCOMPARE(storedPosition(crossingId), left.uid);
        view.reset();

        auto again = screen(crossingId, kind.size);
        QVERIFY(ready(*again));
        dismissCover(*again);
        expectShown(*again, kind.scroll, left, leftPage);
        if (QTest::currentTestFailed())
            return;
        this->render(*again, QStringLiteral("reader-area-position-reopened-") + kind.render);
        QCOMPARE(storedPosition(crossingId), left.uid);

        // Reading on: one page turn, then leaving.
        turnPage(*again, kind.scroll, &top);
        if (QTest::currentTestFailed())
            return;
        const qsizetype leftIndex = unitIndex(again->controller(), left.uid);
        const qsizetype onIndex = unitIndex(again->controller(), top.uid);
        QVERIFY2(onIndex >= leftIndex, qPrintable(top.uid + QStringLiteral(" before ") + left.uid));
        QTest::mouseClick(again->backButton(), Qt::LeftButton);
        QCOMPARE(storedPosition(crossingId), top.uid);
    }

    // A paragraph long enough to run over several pages of a short window:
    // the person turns to its second page or later, leaves and opens the
    // book again: that page comes back, not the first page the paragraph
    // heads.
    void aPageDeepInAParagraphReopensOnThatPage()
    {
        const QSize size(1000, 430);
        QVERIFY(storeCrossing());
        auto view = screen(crossingId, size);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        ReflowReaderView *reader = view->reflowReader();
        QVERIFY(reader);
        const std::shared_ptr<VisibleTracker> tracker = view->controller().visibleTracker();
        PageTop top;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(*view, &top), loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader->model()->totalPages() > 1, loadTimeoutMs);
        // Turned until the page is the second (or later) one its first unit
        // heads.
        PageTop before = top;
        qint64 offsetBefore = tracker->anchorOffset;
        for (int turn = 0; turn < 80 && !(top.continued && top.uid == before.uid); ++turn) {
            before = top;
            offsetBefore = tracker->anchorOffset;
            turnPage(*view, false, &top);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(top.continued && top.uid == before.uid,
                 "no paragraph runs over more than two pages");
        // The same unit heads the page: the page tells where inside it the
        // page now begins a moment after the turn.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            tracker->anchorUid == top.uid && tracker->anchorOffset > offsetBefore, loadTimeoutMs);
        const PageTop left = top;
        const int leftPage = reader->model()->currentPage();
        this->render(*view, QStringLiteral("reader-area-position-left-deep"));

        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QVERIFY(backCalled);
        QCOMPARE(storedPosition(crossingId), left.uid);
        view.reset();

        auto again = screen(crossingId, size);
        QVERIFY(ready(*again));
        dismissCover(*again);
        expectShown(*again, false, left, leftPage);
        if (QTest::currentTestFailed())
            return;
        this->render(*again, QStringLiteral("reader-area-position-reopened-deep"));
    }

    // A person bookmarks a page that a long paragraph runs into from the page
    // before (or one that begins with a new paragraph), reads on a few
    // pages, and opens the bookmark from the contents popover's list, by a
    // click or by the keys: the page bookmarked comes back, with the same
    // words at its top, and the toolbar shows it bookmarked. In scroll mode
    // the paragraph at the top comes back from its first line.
    void bookmarkOpensOnThePageItWasMadeOn_data() { pageKindRows(); }

    void bookmarkOpensOnThePageItWasMadeOn()
    {
        PageKind kind;
        std::unique_ptr<ReaderAreaView> view;
        PageTop top;
        openAtPageOfKind(&kind, &view, &top);
        if (QTest::currentTestFailed())
            return;
        const PageTop marked = top;
        const int markedPage = view->reflowReader()->model()->currentPage();
        QTest::mouseClick(view->bookmarkButton(), Qt::LeftButton);
        QVERIFY(view->controller().isCurrentBookmarked());
        QCOMPARE(Bookmarks::load(crossingId).size(), 1);
        QCOMPARE(Bookmarks::load(crossingId).first().position, marked.uid);

        // Reading on, until the page is no longer the bookmarked one.
        for (int turn = 0; turn < 3 || view->controller().isCurrentBookmarked(); ++turn) {
            QVERIFY(turn < 20);
            turnPage(*view, kind.scroll, &top);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(view->bookmarkButton()->toolTip(), QStringLiteral("Add Bookmark"));

        QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
        ReaderContentsPopover *popover = view->contentsPopover();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        QTest::mouseClick(popover->bookmarksSegment(), Qt::LeftButton);
        QListWidget *list = popover->bookmarkList()->list();
        FOLIVO_TRY_VERIFY(list->isVisible());
        QCOMPARE(list->count(), 1);
        if (kind.byKeys) {
            // From the segment just chosen, Tab reaches the list; the arrow
            // picks the bookmark and Return opens it.
            QTest::keyClick(popover->bookmarksSegment(), Qt::Key_Tab);
            FOLIVO_TRY_VERIFY(list->hasFocus());
            QTest::keyClick(list, Qt::Key_Down);
            FOLIVO_TRY_COMPARE(list->currentRow(), 0);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->visualItemRect(list->item(0)).center());
        }
        FOLIVO_TRY_VERIFY(!popover->isVisible());

        expectShown(*view, kind.scroll, marked, markedPage);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(view->controller().isCurrentBookmarked());
        QCOMPARE(view->bookmarkButton()->toolTip(), QStringLiteral("Remove Bookmark"));
        this->render(*view, QStringLiteral("reader-area-bookmark-opened-") + kind.render);
    }

    // Books imported from plain text, Markdown and Word open and read like
    // any other: the first page shows the book's first words.
    void textBooksOpenAndRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("firstWords");
        QTest::newRow("markdown") << "garden.md"
                                  << "Opening words before any heading.";
        QTest::newRow("word") << "garden.docx"
                              << "Opening words before any heading.";
        QTest::newRow("text") << "novel-gb18030.txt" << QStringLiteral("清晨的雾气还没有散去");
    }
    void textBooksOpenAndRead()
    {
        QFETCH(QString, file);
        QFETCH(QString, firstWords);
        const Expected<QString> id = LocalReadingImporter::importFile(textFixtures + file, file);
        QVERIFY(id);
        auto view = screen(*id);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        QVERIFY(view->reflowReader());
        ReaderAreaController &c = view->controller();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!c.visibleTracker()->ids.isEmpty(), loadTimeoutMs);
        QString shown;
        for (const Unit &unit : c.content()->units) {
            if (c.visibleTracker()->ids.contains(unit.uid))
                shown += unit.text + u'\n';
        }
        QVERIFY2(shown.contains(firstWords), qPrintable(shown));
        QWidget *column = view->findChild<QWidget *>(QStringLiteral("readerColumn"));
        QVERIFY(hasInk(*column, QRect(40, 40, 600, 400)));
        if (file.endsWith(QLatin1String(".md"))) {
            renderBoth(*view, QStringLiteral("reader-area-markdown"), [&](bool dark) {
                return dark ? lightness(column) < 0.3 : lightness(column) > 0.7;
            });
        }
        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QVERIFY(backCalled);
    }

    // A book whose page cannot be prepared (an EPUB book whose files are
    // gone) shows why in place of the cover's spinner, with the way back.
    void aPageThatCannotBePreparedShowsWhy()
    {
        QVERIFY(QFile::remove(LocalBookStore::readerDocumentPath(epubId)));
        QVERIFY(QFile::remove(LocalBookStore::epubPath(epubId)));
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(view->controller().opening(),
                                        ReaderAreaController::Opening::failed, loadTimeoutMs);
        FOLIVO_TRY_VERIFY(!view->cover()->isVisible());
        QPushButton *back = nullptr;
        for (QPushButton *button : view->findChildren<QPushButton *>())
            if (button->isVisible() && button->text() == "Back to Library")
                back = button;
        QVERIFY(back);
        bool told = false;
        for (QLabel *label : view->findChildren<QLabel *>())
            told = told || (label->isVisible() && label->text() == "Cannot open this book");
        QVERIFY(told);
        renderBoth(*view, QStringLiteral("reader-area-cannot-prepare"));
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(backCalled);
    }

    // "Contents & Navigation": the chapter list of a reflowable book, the
    // current chapter marked, a chapter chosen moves the reader; the sheet
    // of all pages of a PDF.
    void contentsAndNavigation()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        ReaderAreaController &c = view->controller();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.isPositionKnown(), loadTimeoutMs);
        QVERIFY(c.isNavigationEnabled());
        view->showNavigation();
        ReaderContentsPopover *popover = view->contentsPopover();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        ReflowTOCView *chapters = popover->chapterContents();
        QVERIFY(chapters);
        QVERIFY(chapters->isVisible());
        QCOMPARE(chapters->rows().size(), c.content()->chapters.size());
        QVERIFY(c.currentChapterId());
        QCOMPARE(chapters->model()->currentChapterId(), c.currentChapterId());
        renderBoth(*popover, QStringLiteral("reader-area-contents-popover"));
        const Chapter target = chapters->model()->rows().last();
        QSignalSpy scrolls(&c, &ReaderAreaController::scrollRequested);
        QTest::mouseClick(chapters->rows().last(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!popover->isVisible());
        QCOMPARE(scrolls.size(), 1);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(c.currentChapterId(), std::optional<QString>(target.id),
                                        loadTimeoutMs);
        // Opened again, the list shows the chapter being read.
        view->showNavigation();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        {
            QWidget *row = chapters->rows().last();
            QScrollArea *area = chapters->scrollArea();
            const QRect inViewport(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
            QVERIFY(area->viewport()->rect().intersects(inViewport));
        }
        popover->hide();
        view.reset();

        auto pdf = screen(pdfId);
        QVERIFY(QTest::qWaitForWindowExposed(pdf.get()));
        QVERIFY(ready(*pdf));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdf->controller().isNavigationEnabled(), loadTimeoutMs);
        // Asked while the document opens again (as in another look), the
        // sheet opens once it is ready.
        pdf->pdfReader()->document()->open();
        QVERIFY(!pdf->pdfReader()->document()->isReady());
        QVERIFY(pdf->controller().isNavigationEnabled());
        pdf->showNavigation();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdf->pagesSheet() && pdf->pagesSheet()->isVisible(),
                                       loadTimeoutMs);
        // A sheet that was only hidden does not stand in the way of the next ask.
        pdf->pagesSheet()->hide();
        pdf->showNavigation();
        FOLIVO_TRY_VERIFY(pdf->pagesSheet() && pdf->pagesSheet()->isVisible());
    }

    void pdfOpensAtItsSavedPage()
    {
        root->defaults().setValue(
            root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + pdfId
                                              + QStringLiteral(".unitUid")),
            QStringLiteral("page-2"));
        auto view = screen(pdfId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        QVERIFY(view->pdfReader());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->controller().pdfPageCount() > 2, loadTimeoutMs);
        QCOMPARE(view->controller().selectedPage(), 2);
        dismissCover(*view);
        FOLIVO_TRY_COMPARE(view->pdfReader()->state().currentPage(), 2);

        view->controller().handleInAppLink(QStringLiteral("folivo://page/3"));
        FOLIVO_TRY_COMPARE(view->pdfReader()->state().currentPage(), 3);
        // The cited page is tinted a moment.
        QCOMPARE(view->pdfReader()->pdfView()->flashedPage(), std::optional<int>(2));
        // The page's tiles are drawn off the GUI thread: wait for its text.
        const QRect page(40, 60, 760, 640);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hasInk(*view, page), loadTimeoutMs);
        render(*view, QStringLiteral("reader-area-pdf-light"));
        setDark(true);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hasInk(*view, page), loadTimeoutMs);
        render(*view, QStringLiteral("reader-area-pdf-dark"));
        setDark(false);

        // A cited page looked at is not reading: the book keeps its place.
        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QCOMPARE(storedPosition(pdfId), QStringLiteral("page-2"));
    }

    // A PDF's file opens while its content is read. Whether the file is open
    // before the reader is made (the content held back) or not, the reader
    // takes that document over and the book stands at its saved page, with
    // its page count and outline.
    void pdfFileOpensWhileItsContentIsRead_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("contentHeld");
        QTest::addColumn<int>("page");
        QTest::newRow("first page, file open before the content") << QString() << true << 1;
        QTest::newRow("saved page, file open before the content")
            << QStringLiteral("page-3") << true << 3;
        QTest::newRow("saved page, content as it comes") << QStringLiteral("page-3") << false << 3;
    }
    void pdfFileOpensWhileItsContentIsRead()
    {
        QFETCH(QString, saved);
        QFETCH(bool, contentHeld);
        QFETCH(int, page);
        if (!saved.isEmpty())
            root->defaults().setValue(
                root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + pdfId
                                                  + QStringLiteral(".unitUid")),
                saved);
        auto view = screen(pdfId);
        QPointer<DarkReadingPDFDocument> early = view->findChild<DarkReadingPDFDocument *>();
        QVERIFY(early);
        QCOMPARE(early->openingPage(), page - 1);
        if (contentHeld) {
            // Only the document's own events are delivered, so the content
            // read (whose end is an event too) reaches the screen after it.
            QElapsedTimer waited;
            waited.start();
            while (early->status() == DarkReadingPDFDocument::Status::loading
                   && waited.elapsed() < loadTimeoutMs) {
                QCoreApplication::sendPostedEvents(early, QEvent::MetaCall);
                QThread::yieldCurrentThread();
            }
            QVERIFY(early->isReady());
            QVERIFY(!view->pdfReader());
        }
        QVERIFY(ready(*view));
        QVERIFY(view->pdfReader());
        QCOMPARE(view->pdfReader()->document(), early.data());
        QCOMPARE(view->findChildren<DarkReadingPDFDocument *>().size(), 1);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->controller().pdfPageCount() > 3, loadTimeoutMs);
        QCOMPARE(view->controller().selectedPage(), page);
        dismissCover(*view);
        FOLIVO_TRY_COMPARE(view->pdfReader()->state().currentPage(), page);
        FOLIVO_TRY_VERIFY(view->pdfReader()->pdfView()->isPageDrawn(page - 1));
        QCOMPARE(view->controller().selectedPage(), page);

        // The outline, read once no page waits to be drawn.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(early->isFullyRead(), loadTimeoutMs);
        QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
        ReaderContentsPopover *popover = view->contentsPopover();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        QTest::mouseClick(popover->chaptersSegment(), Qt::LeftButton);
        QVERIFY(popover->pdfContents());
        FOLIVO_TRY_VERIFY(popover->pdfContents()->items().size() > 1);
    }

    // A book whose metadata says PDF but whose file is gone: the early
    // opening is dropped and the screen says the file is missing.
    void pdfFileMissingDropsTheEarlyOpening()
    {
        QVERIFY(QFile::remove(LocalBookStore::pdfPath(pdfId)));
        auto view = screen(pdfId);
        QVERIFY(view->findChild<DarkReadingPDFDocument *>());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->controller().isPdfFileMissing(), loadTimeoutMs);
        FOLIVO_TRY_VERIFY(!view->findChild<DarkReadingPDFDocument *>());
        QVERIFY(!view->pdfReader());
        bool said = false;
        for (const QLabel *label : view->findChildren<QLabel *>())
            said = said || label->text() == QStringLiteral("Cannot find local PDF file");
        QVERIFY(said);
    }

    // The toolbar's search button (reflowable books only), the column's
    // splitter, its reset, full screen and Escape.
    // The discussion column slides: closing, the reader takes the full width
    // at once, moved left by half the column, and slides back as the column
    // leaves; opening, the column slides in over the reader, which gives up
    // the room only once it is in.
    void discussionColumnSlides()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        QWidget *reader = view->findChild<QWidget *>(QStringLiteral("readerColumn"));
        QVERIFY(reader);
        const int column = int(view->controller().discussWidth());
        const int full = view->width();
        FOLIVO_TRY_COMPARE(reader->width(), full - column);

        QTest::keyClick(view.get(), Qt::Key_Tab);
        QCOMPARE(reader->width(), full);
        QVERIFY(reader->x() < 0 && reader->x() >= -column / 2);
        QVERIFY(view->discussColumn()->isVisible());
        FOLIVO_TRY_VERIFY(!view->discussColumn()->isVisible());
        QCOMPARE(reader->x(), 0);
        QCOMPARE(reader->width(), full);

        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(view->discussColumn()->isVisible());
        QCOMPARE(reader->width(), full);
        QVERIFY(view->discussColumn()->x() > full - column);
        FOLIVO_TRY_COMPARE(reader->width(), full - column);
        QCOMPARE(reader->x(), 0);
        QCOMPARE(view->discussColumn()->x(), full - column);
    }

    // Choosing the black page in the text size popover darkens the toolbar
    // and the discussion column with it, their icons drawn light, while the
    // application stays light; the white page gives the light chrome back.
    void blackPageDarkensTheChrome()
    {
        setDark(false);
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        QVERIFY(view->discussColumn()->isVisible());
        QVERIFY(lightness(view->toolbar()) > 0.7);

        const auto choose = [&](const QString &name) {
            QTest::mouseClick(view->textSizeButton(), Qt::LeftButton);
            ReaderTextSizePopover *popover = view->textSizePopover();
            FOLIVO_TRY_VERIFY(popover->isVisible());
            ReaderAppearanceSwatch *swatch = nullptr;
            for (ReaderAppearanceSwatch *s : popover->layoutView()->swatches())
                if (s->accessibleName() == QStringLiteral("Theme: ") + name)
                    swatch = s;
            QVERIFY(swatch);
            QTest::mouseClick(swatch, Qt::LeftButton);
            QTest::keyClick(popover, Qt::Key_Escape);
            FOLIVO_TRY_VERIFY(!popover->isVisible());
        };
        choose(QStringLiteral("Black"));
        QVERIFY(!world->appearance.isDark());
        FOLIVO_TRY_VERIFY(lightness(view->toolbar()) < 0.3);
        FOLIVO_TRY_VERIFY(lightness(view->discussColumn()) < 0.3);
        // The buttons stand out of the dark bar: light icons, not dark ones.
        QVERIFY(hasInk(*view->toolbar(), view->toolbar()->rect()));
        QWidget *column = view->findChild<QWidget *>(QStringLiteral("readerColumn"));
        QVERIFY(column);
        renderBoth(*view, QStringLiteral("reader-area-black-page"), [&](bool) {
            return lightness(view->toolbar()) < 0.3 && lightness(column) < 0.3;
        });

        choose(QStringLiteral("Pure White"));
        FOLIVO_TRY_VERIFY(lightness(view->toolbar()) > 0.7);
        FOLIVO_TRY_VERIFY(lightness(view->discussColumn()) > 0.7);
    }

    // With a popover open, a click on another control of the screen closes
    // the popover and does what the control does, as a person expects: the
    // back arrow leaves at the first click. A click on the popover's own
    // button only closes it.
    void clickBesideAPopoverReachesTheControl_data()
    {
        QTest::addColumn<bool>("textSize");
        QTest::newRow("text size popover") << true;
        QTest::newRow("contents popover") << false;
    }
    void clickBesideAPopoverReachesTheControl()
    {
        QFETCH(bool, textSize);
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        QAbstractButton *toggle = textSize ? static_cast<QAbstractButton *>(view->textSizeButton())
                                           : view->contentsButton();
        auto popover = [&]() -> QWidget * {
            if (textSize)
                return view->textSizePopover();
            return view->contentsPopover();
        };
        // Clicks through the window system, as the pointer gives them: the
        // press goes to the popup that is open wherever it lands.
        QWindow *window = view->window()->windowHandle();
        QVERIFY(window);
        auto click = [&](QWidget *target) {
            const QPoint at = target->mapTo(view->window(), target->rect().center());
            QTest::mouseClick(window, Qt::LeftButton, {}, at);
        };
        click(toggle);
        FOLIVO_TRY_VERIFY(popover() && popover()->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), popover());
        // Its own button closes it, and it stays closed.
        click(toggle);
        FOLIVO_TRY_VERIFY(!popover()->isVisible());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!popover()->isVisible());

        click(toggle);
        FOLIVO_TRY_VERIFY(popover()->isVisible());
        click(view->backButton());
        FOLIVO_TRY_VERIFY(backCalled);
        QVERIFY(!popover()->isVisible());
    }

    void searchButtonAndDiscussionColumn()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        QVERIFY(view->searchButton()->isVisible());
        QTest::mouseClick(view->searchButton(), Qt::LeftButton);
        QVERIFY(view->controller().isSearchBarOpen());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QVERIFY(!view->controller().isSearchBarOpen());

        // Text size: a step up through the popover is stored at once.
        const qint64 size = root->defaults().get(ReaderKeys::fontSizeIndex);
        QTest::mouseClick(view->textSizeButton(), Qt::LeftButton);
        ReaderTextSizePopover *textSize = view->textSizePopover();
        FOLIVO_TRY_VERIFY(textSize->isVisible());
        QVERIFY(textSize->largerButton()->isVisible());
        QVERIFY(!textSize->fitPageButton()->isVisible());
        QTest::mouseClick(textSize->largerButton(), Qt::LeftButton);
        QCOMPARE(root->defaults().get(ReaderKeys::fontSizeIndex), size + 1);
        render(*textSize, QStringLiteral("reader-area-text-size-popover"));
        textSize->hide();

        // Dragging the strip to the left widens the column and stores the
        // width where the drag ends.
        DiscussSplitterStrip *strip = view->splitter();
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->geometry().left(), view->discussColumn()->geometry().left());
        drag(strip, -100);
        QCOMPARE(view->controller().discussWidth(), 460.0);
        QCOMPARE(root->defaults().get(ReaderKeys::discussWidth), 460.0);
        FOLIVO_TRY_COMPARE(view->discussColumn()->width(), 460);
        FOLIVO_TRY_COMPARE(strip->geometry().left(), view->discussColumn()->geometry().left());
        render(*view, QStringLiteral("reader-area-epub-wide-discussion"));
        // A double click brings back the default width, and stores it.
        QTest::mouseDClick(strip, Qt::LeftButton);
        FOLIVO_TRY_COMPARE(root->defaults().get(ReaderKeys::discussWidth), 360.0);
        FOLIVO_TRY_COMPARE(view->discussColumn()->width(), 360);

        // Full screen hides the reader, the strip and the line; Escape leaves it.
        QToolButton *full = nullptr;
        for (QToolButton *button : view->discussColumn()->findChildren<QToolButton *>())
            if (button->accessibleName() == QStringLiteral("Full Screen"))
                full = button;
        QVERIFY(full);
        QTest::mouseClick(full, Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!view->findChild<QWidget *>(QStringLiteral("readerColumn"))->isVisible());
        QVERIFY(!strip->isVisible());
        QVERIFY(!view->columnDivider()->isVisible());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QVERIFY(!view->controller().isDiscussFullScreen());
        FOLIVO_TRY_VERIFY(view->findChild<QWidget *>(QStringLiteral("readerColumn"))->isVisible());
        QVERIFY(view->discussColumn()->isVisible());
        QVERIFY(strip->isVisible());
        QVERIFY(!backCalled);

        // With nothing left to close, Escape leaves for the library, also
        // when a toolbar control has the focus; a field keeps its Escape.
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QLineEdit field(view->discussColumn());
        field.show();
        field.setFocus();
        FOLIVO_TRY_VERIFY(field.hasFocus());
        QTest::keyClick(&field, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(!backCalled);
        view->searchButton()->setFocus();
        FOLIVO_TRY_VERIFY(view->searchButton()->hasFocus());
        QTest::keyClick(view->searchButton(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(backCalled);
        // From the page, and with the focus nowhere.
        backCalled = false;
        QWidget *page = view->reflowReader()->webView();
        page->setFocus();
        FOLIVO_TRY_VERIFY(QApplication::focusWidget()
                          && page->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(backCalled);
        // In a window of its own, with the focus nowhere, the press goes to
        // the window past the screen; the screen still takes it.
        backCalled = false;
        QWidget holder;
        holder.resize(view->size());
        view->setParent(&holder);
        view->show();
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        QVERIFY(!QApplication::focusWidget());
        QTest::keyClick(&holder, Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(backCalled);
        view->setParent(nullptr);
    }

    // A PDF: the edge arrows turn pages outside width fit, the page button
    // opens the sheet of all pages, the contents popover lists the outline.
    void pdfPagesOutlineAndEdgeArrows()
    {
        auto view = screen(pdfId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->controller().pdfPageCount() > 4, loadTimeoutMs);
        dismissCover(*view);
        // Past the PDF view's hold on the page it opened at, which sends
        // any other page back for a moment.
        world->clock.advance(std::chrono::seconds(3));
        QVERIFY(view->searchButton()->isVisible());
        // Find waits for the search's own read of the file, after the first page.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->searchButton()->isEnabled(), loadTimeoutMs);
        QVERIFY(view->pageButton()->isVisible());
        QCOMPARE(view->pageButton()->text(),
                 QStringLiteral("1 / %1").arg(view->controller().pdfPageCount()));

        // Width fit scrolls: no arrows. A page at a time (chosen in the text
        // size popover): an arrow per way there is to go, which turns the page.
        QVERIFY(!view->nextPageChevron()->isVisible());
        QVERIFY(!view->previousPageChevron()->isVisible());
        QTest::mouseClick(view->textSizeButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(view->textSizePopover()->isVisible());
        QVERIFY(view->textSizePopover()->fitPageButton()->isVisible());
        QTest::mouseClick(view->textSizePopover()->fitPageButton(), Qt::LeftButton);
        QCOMPARE(view->controller().pdfFitMode(), PdfFitMode::page);
        view->textSizePopover()->hide();
        FOLIVO_TRY_VERIFY(view->nextPageChevron()->isVisible());
        QVERIFY(!view->previousPageChevron()->isVisible());
        // The view takes the new fit, and holds the page it shows for a
        // moment after it.
        FOLIVO_TRY_COMPARE(view->pdfReader()->pdfView()->fitMode(), PdfFitMode::page);
        world->clock.advance(std::chrono::seconds(3));
        view->pdfReader()->state().setHoverEdge(PdfHoverEdge::right);
        FOLIVO_TRY_COMPARE(view->nextPageChevron()->currentOpacity(), 1.0);
        QTest::mouseClick(view->nextPageChevron(), Qt::LeftButton);
        FOLIVO_TRY_COMPARE(view->controller().selectedPage(), 2);
        FOLIVO_TRY_VERIFY(view->previousPageChevron()->isVisible());
        render(*view, QStringLiteral("reader-area-pdf-page-fit"));
        world->clock.advance(std::chrono::seconds(3));
        view->pdfReader()->state().setHoverEdge(PdfHoverEdge::left);
        FOLIVO_TRY_COMPARE(view->previousPageChevron()->currentOpacity(), 1.0);
        QTest::mouseClick(view->previousPageChevron(), Qt::LeftButton);
        FOLIVO_TRY_COMPARE(view->controller().selectedPage(), 1);
        view->controller().setPdfFitMode(PdfFitMode::width);
        FOLIVO_TRY_VERIFY(!view->nextPageChevron()->isVisible());
        QVERIFY(!view->previousPageChevron()->isVisible());

        QTest::mouseClick(view->pageButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(view->pagesSheet() && view->pagesSheet()->isVisible());
        PdfAllPagesGridCell *cell = view->pagesSheet()->grid()->cell(3);
        QVERIFY(cell);
        QTest::mouseClick(cell, Qt::LeftButton);
        FOLIVO_TRY_COMPARE(view->controller().selectedPage(), 4);
        FOLIVO_TRY_VERIFY(!view->pagesSheet());

        // The outline: its chapters segment lists the entries; one moves the reader.
        QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
        ReaderContentsPopover *popover = view->contentsPopover();
        FOLIVO_TRY_VERIFY(popover->isVisible());
        QVERIFY(popover->chaptersSegment()->isVisible());
        QTest::mouseClick(popover->chaptersSegment(), Qt::LeftButton);
        QVERIFY(popover->pdfContents());
        FOLIVO_TRY_VERIFY(popover->pdfContents()->isVisible());
        const QList<PDFOutlineItem> items = popover->pdfContents()->items();
        QVERIFY(items.size() > 1);
        render(*popover, QStringLiteral("reader-area-pdf-outline-popover"));
        const QList<PdfTOCRow *> rows = popover->pdfContents()->findChildren<PdfTOCRow *>();
        QCOMPARE(rows.size(), items.size());
        QTest::mouseClick(rows.at(1), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!popover->isVisible());
        FOLIVO_TRY_COMPARE(view->controller().selectedPage(), items.at(1).pageNumber);
    }

    // A reflowable book never read here opens at its start. The page laying
    // itself out again (a narrower window) and switching to another
    // application save nothing; a page the person turns to with the wheel or
    // a page arrow is saved when the application is switched away: the unit
    // at the top of the page they see.
    void aBookOpenedHereFirstSavesOnlyWhatThePersonTurnedTo_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("wheel") << "wheel";
        QTest::newRow("page arrow") << "arrow";
    }
    void aBookOpenedHereFirstSavesOnlyWhatThePersonTurnedTo()
    {
        QFETCH(QString, how);
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        dismissCover(*view);
        ReflowReaderView *reader = view->reflowReader();
        QVERIFY(reader);
        PageTop top;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(*view, &top), loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader->model()->totalPages() > 1, loadTimeoutMs);

        const int wide = reader->width();
        view->resize(1000, 700);
        FOLIVO_TRY_VERIFY(reader->width() < wide);
        world->clock.advance(std::chrono::seconds(3));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(*view, &top), loadTimeoutMs);
        world->clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        switchAway();
        QCOMPARE(storedPosition(epubId), QString());

        const int before = reader->model()->currentPage();
        if (how == QLatin1String("wheel")) {
            QWidget *target = reader->webView()->webView()->focusProxy();
            if (!target)
                target = reader->webView()->webView();
            const QPointF at(200, 200);
            QWheelEvent notch(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &notch);
        } else {
            reader->model()->setHovered(true); // the chrome shows, as with the pointer at an edge
            FOLIVO_TRY_COMPARE(reader->nextChevron()->currentOpacity(), 1.0);
            QTest::mouseClick(reader->nextChevron(), Qt::LeftButton);
        }
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader->model()->currentPage() > before, loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(*view, &top), loadTimeoutMs);
        render(*view, QStringLiteral("reader-area-epub-turned-by-hand-") + how);
        switchAway();
        QCOMPARE(storedPosition(epubId), top.uid);
    }

    // A PDF never read here opens at its first page. The page laying
    // itself out (a narrower window) and switching to another application
    // save nothing: the person read nothing yet. A page the person turns to
    // by their own hand (a page arrow, the all-pages sheet, the outline, a
    // key over the page) is saved when the application is switched away,
    // the page the toolbar names.
    void aPdfOpenedHereFirstSavesOnlyWhatThePersonTurnedTo_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("page arrow") << "arrow";
        QTest::newRow("all pages") << "sheet";
        QTest::newRow("outline") << "outline";
        QTest::newRow("End key") << "key";
    }
    void aPdfOpenedHereFirstSavesOnlyWhatThePersonTurnedTo()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("arrow"))
            root->defaults().set(ReaderKeys::pdfFitMode, PdfFitModes::rawValue(PdfFitMode::page));
        auto view = screen(pdfId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->controller().pdfPageCount() > 4, loadTimeoutMs);
        dismissCover(*view);
        world->clock.advance(std::chrono::seconds(3)); // past the view's hold on its page

        view->resize(900, 700);
        FOLIVO_TRY_COMPARE(view->width(), 900);
        world->clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        switchAway();
        QCOMPARE(storedPosition(pdfId), QString());

        if (how == QLatin1String("arrow")) {
            FOLIVO_TRY_COMPARE(view->pdfReader()->pdfView()->fitMode(), PdfFitMode::page);
            view->pdfReader()->state().setHoverEdge(PdfHoverEdge::right);
            FOLIVO_TRY_COMPARE(view->nextPageChevron()->currentOpacity(), 1.0);
            QTest::mouseClick(view->nextPageChevron(), Qt::LeftButton);
        } else if (how == QLatin1String("sheet")) {
            QTest::mouseClick(view->pageButton(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(view->pagesSheet() && view->pagesSheet()->isVisible());
            PdfAllPagesGridCell *cell = view->pagesSheet()->grid()->cell(3);
            QVERIFY(cell);
            QTest::mouseClick(cell, Qt::LeftButton);
            FOLIVO_TRY_VERIFY(!view->pagesSheet());
        } else if (how == QLatin1String("outline")) {
            // The outline is read after the first page is drawn.
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->contentsPopover()->pdfContents(), loadTimeoutMs);
            QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
            ReaderContentsPopover *popover = view->contentsPopover();
            FOLIVO_TRY_VERIFY(popover->isVisible());
            QTest::mouseClick(popover->chaptersSegment(), Qt::LeftButton);
            QVERIFY(popover->pdfContents());
            const QList<PdfTOCRow *> rows = popover->pdfContents()->findChildren<PdfTOCRow *>();
            QVERIFY(rows.size() > 1);
            QTest::mouseClick(rows.at(1), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(!popover->isVisible());
        } else {
            view->pdfReader()->pdfView()->setFocus();
            QTest::keyClick(view->pdfReader()->pdfView(), Qt::Key_End);
        }
        FOLIVO_TRY_VERIFY(view->controller().selectedPage() > 1);
        // The page the toolbar names, as the person reads it ("4 / 12").
        const QString shown = view->pageButton()->text().section(QLatin1Char(' '), 0, 0);
        QCOMPARE(shown, QString::number(view->controller().selectedPage()));
        // All of it, three digits a side included, once the toolbar has laid
        // itself out again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPushButton *pageButton = view->pageButton();
        QVERIFY(pageButton->fontMetrics().horizontalAdvance(pageButton->text())
                < pageButton->width());
        render(*view, QStringLiteral("reader-area-pdf-turned-by-hand-") + how);
        switchAway();
        // Where the book reopens on this computer, whichever way it came.
        const std::optional<ReadingPlace> here = root->services().readingProgress.placeHere(pdfId);
        QVERIFY(here);
        QCOMPARE(here->unitUid, QStringLiteral("page-") + shown);
        if (how == QLatin1String("outline")) {
            // A page from the contents is a jump: not the account's
            // position until read on from.
            QCOMPARE(storedPosition(pdfId), QString());
            // Read on from it (to the end): that is the account's.
            const int last = view->controller().pdfPageCount();
            view->pdfReader()->pdfView()->setFocus();
            QTest::keyClick(view->pdfReader()->pdfView(), Qt::Key_End);
            FOLIVO_TRY_COMPARE(view->controller().selectedPage(), last);
            switchAway();
            QCOMPARE(storedPosition(pdfId), QStringLiteral("page-%1").arg(last));
            return;
        }
        QCOMPARE(storedPosition(pdfId), QStringLiteral("page-") + shown);
    }

    void missingPdfAndMissingContentShowWhy()
    {
        QVERIFY(QFile::remove(LocalBookStore::pdfPath(pdfId)));
        auto view = screen(pdfId);
        QVERIFY(ready(*view));
        dismissCover(*view);
        QVERIFY(!view->pdfReader());
        QVERIFY(view->findChild<QLabel *>() != nullptr);
        bool found = false;
        for (QLabel *label : view->findChildren<QLabel *>())
            found = found || (label->isVisible() && label->text() == "Cannot find local PDF file");
        QVERIFY(found);
        render(*view, QStringLiteral("reader-area-pdf-missing"));

        QVERIFY(QFile::remove(LocalBookStore::contentPath(epubId)));
        auto broken = screen(epubId);
        FOLIVO_TRY_COMPARE(broken->controller().opening(), ReaderAreaController::Opening::failed);
        FOLIVO_TRY_VERIFY(!broken->cover()->isVisible());
        QPushButton *back = nullptr;
        for (QPushButton *button : broken->findChildren<QPushButton *>())
            if (button->isVisible() && button->text() == "Back to Library")
                back = button;
        QVERIFY(back);
        render(*broken, QStringLiteral("reader-area-cannot-open"));
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(backCalled);
    }
};

QTEST_MAIN(tst_ReaderAreaView)
#include "tst_ReaderAreaView.moc"
