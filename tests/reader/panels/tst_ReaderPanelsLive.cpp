// The panels change the open book: a real EPUB (made by pandoc) in the real
// web engine under Xvfb, laid out again when the text size control or a
// layout slider of the panel is used: the page count moves and the
// character the reader was on stays on screen.
#include "EventLoopWait.h"
#include "ReaderTestWorld.h"
#include "TestHome.h"

#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/epub/VisibleTracker.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"
#include "reader/panels/CustomThemePanel.h"
#include "reader/panels/LayoutView.h"
#include "reader/panels/ReaderFontSizeControl.h"
#include "reader/panels/ReaderPanelNavigationRow.h"
#include "reader/panels/ReaderStepSlider.h"

#include <QApplication>
#include <QWebEngineView>
#include <QtTest>

using namespace folivo;

namespace {

const QString tidewater = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString bookId = QStringLiteral("user-00000000000000d1");
// Upper bound for each wait on the web engine. The macros poll, so a quick layout does not spend
// the whole minute.
constexpr int loadTimeoutMs = 60000;

// "uid@offset" of the first visible non-blank character, measured by the
// page's own geometry scaled as the engine scales the text.
const QString readingCharacter = QStringLiteral(R"JS(
(function () {
  var scale = window.__folivoRectScale();
  var units = document.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++) {
    var walker = document.createTreeWalker(units[i], NodeFilter.SHOW_TEXT), base = 0;
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      for (var c = 0; c < n.data.length; c++) {
        if (!n.data[c].trim()) continue;
        var r = document.createRange(); r.setStart(n, c); r.setEnd(n, c + 1);
        var b = r.getBoundingClientRect();
        if (b.width > 0 && b.right * scale > 0 && b.left * scale < innerWidth)
          return units[i].getAttribute('data-uid') + '@' + (base + c);
      }
      base += n.data.length;
    }
  }
  return '';
})()
)JS");

// Builds the script that asks whether the character named by an "uid@offset" anchor lies within
// the window's width. The offset counts over the whole unit, so the script walks the text nodes
// and subtracts the length already passed: with nodes of 10 and 20 characters, offset 14 becomes
// character 4 of the second node. A missing unit or an offset past its text gives false. The
// counting must stay the same as in readingCharacter, or the anchor would name another character.
QString isOnScreen(const QString &anchor)
{
    return QStringLiteral(R"JS(
(function (uid, offset) {
  var scale = window.__folivoRectScale();
  var el = document.querySelector('[data-uid="' + uid + '"]');
  if (!el) return false;
  var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), base = 0;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (offset < base + n.data.length) {
      var r = document.createRange(); r.setStart(n, offset - base); r.setEnd(n, offset - base + 1);
      var b = r.getBoundingClientRect();
      return b.right * scale > 0 && b.left * scale < innerWidth;
    }
    base += n.data.length;
  }
  return false;
})('%1', %2)
)JS")
        .arg(anchor.section(u'@', 0, 0))
        .arg(anchor.section(u'@', 1, 1).toInt());
}

} // namespace

class tst_ReaderPanelsLive : public QObject
{
    Q_OBJECT
    QString m_home;
    // Shared by all rows, so defaults written by one row are still there when the next one starts.
    std::unique_ptr<ReaderTestWorld> world;

public:
    explicit tst_ReaderPanelsLive(QString home)
        : m_home(std::move(home))
    {
    }

private Q_SLOTS:
    void initTestCase();
    void panelRelaysTheBookKeepingItsPlace_data();
    void panelRelaysTheBookKeepingItsPlace();
};

// QtTest runs this once before the first row; the test dereferences `world` without a check and
// relies on it.
void tst_ReaderPanelsLive::initTestCase()
{
    world = std::make_unique<ReaderTestWorld>(m_home);
    // As at launch: what older versions stored is converted once, before
    // the values below are set.
    ReaderPrefs::bootstrap(world->defaults);
}

// Each row names the control to use and which way the page count must go. Larger text or wider
// margins leave less room for text on a page, so pages are added; smaller text needs fewer.
void tst_ReaderPanelsLive::panelRelaysTheBookKeepingItsPlace_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("morePages");
    QTest::newRow("larger text") << u"A+"_qs << true;
    QTest::newRow("smaller text") << u"A-"_qs << false;
    QTest::newRow("widest margins") << u"margins"_qs << true;
}

// Opens the book, moves into its second chapter, notes the first visible character, then works the
// panel. The reader and the panel are never handed to each other here; the test changes settings
// through the panel and watches the reader's model and page for the effect.
void tst_ReaderPanelsLive::panelRelaysTheBookKeepingItsPlace()
{
    QFETCH(QString, control);
    QFETCH(bool, morePages);
    Defaults &defaults = world->defaults;
    // Every row starts from the same values, since the row before may have left a font size index
    // of 7 or margins of 40. Scrolling is off because the test is about pages, and both scripts
    // compare only left and right edges.
    defaults.set(ReaderKeys::epubScroll, false);
    defaults.set(ReaderKeys::fontSizeIndex, qint64(5));
    defaults.set(ReaderKeys::perScript(ReaderKeys::pageMargins, false), 24.0);

    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, bookId, &document);
    // Declared before the reader, which gets a raw pointer to it, so that it is destroyed after
    // the reader.
    auto quotes = std::make_unique<QuoteHolder>();
    ReflowReaderView reader(world->environment(document, tidewater), content, std::nullopt,
                            std::make_shared<VisibleTracker>(), quotes.get());
    reader.resize(700, 560);
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    // Layout finishes in the event loop, so page numbers and chapter starts are used only after
    // this wait.
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader.model()->totalPages() > 3, loadTimeoutMs);

    // Somewhere inside the book, not on its first page.
    const int target = reader.model()->chapterStarts().at(1).start + 1;
    // The target is one page past the start of the second chapter: a chapter starting at 5 gives
    // 6. The page is sent as qint64, the type put into the notification's values.
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(target) } });
    // The anchor must be measured on the target page, so the move has to be finished first.
    FOLIVO_TRY_COMPARE_WITH_TIMEOUT(reader.model()->currentPage(), target, loadTimeoutMs);
    QWebEnginePage *page = reader.webView()->page();
    // Taken before the panel exists, together with the page count below; both are what the new
    // layout is compared with. An empty string means no visible character was found, and the later
    // check would have nothing to look for.
    const QString anchor = ReaderTestWorld::js(page, readingCharacter).toString();
    QVERIFY(!anchor.isEmpty());
    const int pagesBefore = reader.model()->totalPages();

    // Bound to the same Defaults object that was filled above, so a click in the panel can be read
    // back from it directly.
    auto model = std::make_unique<LayoutModel>(
        defaults, content.book, PanelBinding<qint64>::of(defaults, ReaderKeys::fontSizeIndex));
    LayoutView panel(world->design(), std::move(model), {});
    panel.resize(260, panel.height());
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Two clicks move the index from 5 to 7 here, and from 5 to 3 in the branch below. Reading the
    // stored value first separates a control that does not write from a book that does not lay
    // itself out again.
    if (control == u"A+") {
        QTest::mouseClick(panel.fontSizeControl()->increaseButton(), Qt::LeftButton);
        QTest::mouseClick(panel.fontSizeControl()->increaseButton(), Qt::LeftButton);
        QCOMPARE(defaults.get(ReaderKeys::fontSizeIndex), qint64(7));
    } else if (control == u"A-") {
        QTest::mouseClick(panel.fontSizeControl()->decreaseButton(), Qt::LeftButton);
        QTest::mouseClick(panel.fontSizeControl()->decreaseButton(), Qt::LeftButton);
        QCOMPARE(defaults.get(ReaderKeys::fontSizeIndex), qint64(3));
    } else {
        // The margins slider is in the custom panel, which is reached through this row. The
        // pointer is tested before visibility because the panel may not exist yet.
        QTest::mouseClick(panel.moreRow(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(panel.customPanel() && panel.customPanel()->isVisible());
        // Picked by position, so the title check that follows fails clearly if the order of the
        // sliders changes.
        ReaderStepSlider *margins = panel.customPanel()->sliders().last();
        QCOMPARE(margins->model().title(), u"Margins"_qs);
        margins->track()->setFocus();
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(margins->track(), Qt::Key_Right);
        // Five key presses must bring the margins from 24 to 40.
        QCOMPARE(defaults.get(ReaderKeys::perScript(ReaderKeys::pageMargins, false)), 40.0);
    }

    // The book is laid out again with the new values: the count moves ...
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(morePages ? reader.model()->totalPages() > pagesBefore
                                             : reader.model()->totalPages() < pagesBefore,
                                   loadTimeoutMs);
    // ... and the reader is still on the same character.
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(ReaderTestWorld::js(page, isOnScreen(anchor)).toBool(),
                                   loadTimeoutMs);
}

// Written by hand because the test object takes the home path in its constructor. The order
// matters: QtWebEngine accepts custom URL schemes only before the application object is created,
// and `home` is declared first so that it outlives the application and the test.
int main(int argc, char **argv)
{
    TestHome home;
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    tst_ReaderPanelsLive test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ReaderPanelsLive.moc"
