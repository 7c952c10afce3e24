// The reflowable reader end to end, in a real web engine view under Xvfb:
// books made by real tools (an EPUB by pandoc, a MOBI by calibre) open with
// ready, painted and page progress from the page engine; keys, the wheel,
// the chevrons' notifications and go-to-page move through the book across
// chapters; scroll mode keeps the reading character; search marks hits and
// focuses one in another chapter; the table of contents and links move the
// reader; a book's own data-uid attributes cannot steer it; a document that
// cannot be prepared, or does not load in time, shows the failure page; and
// a page in the light and the dark reading theme is written under
// ui-renders/.
#include "EpubTestArchive.h"
#include "EventLoopWait.h"
#include "LibraryTestRoot.h"
#include "ReaderTestWorld.h"
#include "TestHome.h"
#include "WidgetRender.h"

#include "design/widgets/ChevronButton.h"
#include "design/widgets/SelectionPillView.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalMobiImporter.h"
#include "reader/epub/EpubPageCountPool.h"
#include "reader/epub/EpubPageCountShare.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "reader/epub/EpubWebCoordinator.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReaderInputFilter.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/epub/ReflowTOCModel.h"
#include "reader/epub/ReflowTOCView.h"
#include "reader/layout/ReaderKeys.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>

#include <zip.h>

#include <csignal>
#include <sys/types.h>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

const QString tidewater = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString planted = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/planted-uids-pandoc.epub");
const QString lanternMobi = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.mobi");
// Pandoc's Arabic EPUB marked right to left, and pandoc's Japanese EPUB set in
// vertical lines; several pages a chapter.
const QString harbourArabic = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar-pages.epub");
const QString minatoVertical = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/minato-ja-vertical.epub");
// The same Arabic chapters, none with a direction of its own; the spine says
// rtl, ltr or nothing.
const QString harbourSpineRtl
    = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar-spine-rtl.epub");
const QString harbourSpineLtr
    = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar-spine-ltr.epub");
const QString harbourUndirected
    = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar-undirected.epub");
const QString testBookId = QStringLiteral("user-00000000000000aa");
constexpr int loadTimeoutMs = 60000;

// The first character on screen, by the page's own geometry: {uid, offset}.
// Rectangles of the zoomed text are scaled to the viewport as the engine does.
const QString firstCharacterOnScreen = QStringLiteral(R"JS(
(function () {
  var k = window.__folivoRectScale();
  var paged = (document.documentElement.style.getPropertyValue('--USER__view') || '').trim()
      !== 'readium-scroll-on';
  var units = document.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++) {
    var walker = document.createTreeWalker(units[i], NodeFilter.SHOW_TEXT);
    var base = 0;
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      for (var j = 0; j < n.data.length; j++) {
        if (!n.data[j].trim()) continue;
        var r = document.createRange(); r.setStart(n, j); r.setEnd(n, j + 1);
        var b = r.getBoundingClientRect();
        var on = paged ? (b.right * k > 0 && b.left * k < innerWidth)
                       : (b.bottom * k > 24 && b.top * k < innerHeight);
        if (on && b.width > 0) return units[i].getAttribute('data-uid') + '@' + (base + j);
      }
      base += n.data.length;
    }
  }
  return '';
})()
)JS");

// Whether the character `uid@offset` is on screen.
QString characterOnScreen(const QString &anchor)
{
    const QString uid = anchor.section(u'@', 0, 0);
    const int offset = anchor.section(u'@', 1, 1).toInt();
    return QStringLiteral(R"JS(
(function (uid, offset) {
  var k = window.__folivoRectScale();
  var el = document.querySelector('[data-uid="' + uid + '"]');
  if (!el) return false;
  var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), base = 0;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (offset < base + n.data.length) {
      var r = document.createRange(); r.setStart(n, offset - base); r.setEnd(n, offset - base + 1);
      var b = r.getBoundingClientRect();
      return b.right * k > 0 && b.left * k < innerWidth && b.bottom * k > 0
          && b.top * k < innerHeight;
    }
    base += n.data.length;
  }
  return false;
})('%1', %2)
)JS")
        .arg(uid)
        .arg(offset);
}

// Whether any part of the unit is on screen.
QString unitOnScreen(const QString &uid)
{
    return QStringLiteral(
               "(function (el) { if (!el) return false; var r = el.getBoundingClientRect();"
               " return r.right > 0 && r.left < innerWidth && r.bottom > 0"
               " && r.top < innerHeight; })(document.querySelector('[data-uid=\"%1\"]'))")
        .arg(uid);
}

// A book of one chapter of plain paragraphs of many lengths, so that some
// paragraph starts on the last lines of a page and ends on the next, and
// every page but the last is full of text.
bool writeParagraphsBook(const QString &path)
{
    const QByteArray sentence = "The keeper counted the ships that passed the point at dusk, "
                                "and wrote each name in the log beside the weather. ";
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html "
                      "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Log</title></head>"
                      "<body><h1>The keeper's log</h1>";
    for (int i = 1; i <= 70; ++i) {
        body += "<p>Entry " + QByteArray::number(i) + ". ";
        for (int k = 0, n = 1 + (i * 7) % 6; k < n; ++k)
            body += sentence;
        body += "</p>";
    }
    body += "</body></html>";
    return EpubTestArchive().epub({ { u"OEBPS/log.xhtml"_qs, body } }).write(path);
}

// Geometry of the page's text, in the view's pixels: the lowest bottom of a
// line of text on the shown page (or spread), as a number.
const QString lowestLineOnScreen = QStringLiteral(R"JS(
(function () {
  var k = window.__folivoRectScale();
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var lowest = 0;
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.trim()) continue;
    var r = document.createRange(); r.selectNodeContents(n);
    var rs = r.getClientRects();
    for (var i = 0; i < rs.length; i++) {
      var b = rs[i];
      if (b.width > 0 && b.right * k > 0 && b.left * k < innerWidth && b.top * k < innerHeight)
        lowest = Math.max(lowest, b.bottom * k);
    }
  }
  return lowest;
})()
)JS");

// A paragraph whose first line stands in the lower part of a page after the
// first and whose rest goes on to the next spread: {uid, spread} with the
// spread's offset along the columns, or "" when the layout holds none.
const QString paragraphStartingAtAFoot = QStringLiteral(R"JS(
(function () {
  var k = window.__folivoRectScale();
  var s = document.scrollingElement || document.documentElement;
  var stride = document.documentElement.getBoundingClientRect().width;
  var units = document.querySelectorAll('p[data-uid]');
  for (var i = 0; i < units.length; i++) {
    var rs = Array.prototype.filter.call(units[i].getClientRects(), function (r) {
      return r.height > 0;
    });
    if (rs.length < 2) continue;
    var first = Math.floor((rs[0].left * k + s.scrollLeft) / stride);
    var last = Math.floor((rs[rs.length - 1].left * k + s.scrollLeft) / stride);
    if (first >= 1 && last > first && rs[0].top * k > 0.6 * innerHeight)
      return JSON.stringify({ uid: units[i].getAttribute('data-uid'), spread: first * stride });
  }
  return '';
})()
)JS");

// The characters (whitespace left out) that stand whole on screen, in
// document order: a character cut by the page's edge or lying off the page
// counts on no page.
const QString wholeCharactersOnScreen = QStringLiteral(R"JS(
(function () {
  var k = window.__folivoRectScale();
  var out = '';
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    for (var j = 0; j < n.data.length; j++) {
      var c = n.data[j];
      if (/\s/.test(c)) continue;
      range.setStart(n, j); range.setEnd(n, j + 1);
      var b = range.getBoundingClientRect();
      if (!(b.width > 0 && b.height > 0)) continue;
      if (b.left * k >= -0.5 && b.right * k <= innerWidth + 0.5 && b.top * k >= -0.5
          && b.bottom * k <= innerHeight + 0.5)
        out += c;
    }
  }
  return out;
})()
)JS");

// The extent of the text on screen, in the view's pixels, as
// {top, bottom, left, right, first, last}: first and last are the horizontal
// centres of the first and last character on screen in document order.
const QString textExtentOnScreen = QStringLiteral(R"JS(
(function () {
  var k = window.__folivoRectScale();
  var e = { top: Infinity, bottom: -Infinity, left: Infinity, right: -Infinity,
            first: null, last: null };
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    for (var j = 0; j < n.data.length; j++) {
      if (/\s/.test(n.data[j])) continue;
      range.setStart(n, j); range.setEnd(n, j + 1);
      var b = range.getBoundingClientRect();
      if (!(b.width > 0) || b.right * k <= 0 || b.left * k >= innerWidth || b.bottom * k <= 0
          || b.top * k >= innerHeight) continue;
      e.top = Math.min(e.top, b.top * k); e.bottom = Math.max(e.bottom, b.bottom * k);
      e.left = Math.min(e.left, b.left * k); e.right = Math.max(e.right, b.right * k);
      var x = (b.left + b.right) / 2 * k;
      if (e.first === null) e.first = x;
      e.last = x;
    }
  }
  return JSON.stringify(e);
})()
)JS");

// The text of an EPUB's spine documents in spine order, whitespace left out,
// read with libzip and an XML reader as any EPUB tool reads it.
QString spineText(const QString &epubPath)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(epubPath).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return {};
    auto entry = [zip](const QString &name) {
        QByteArray data;
        zip_stat_t st;
        if (zip_stat(zip, name.toUtf8().constData(), 0, &st) != 0)
            return data;
        zip_file_t *file = zip_fopen(zip, name.toUtf8().constData(), 0);
        if (!file)
            return data;
        data.resize(qsizetype(st.size));
        data.resize(qsizetype(std::max<zip_int64_t>(0, zip_fread(file, data.data(), st.size))));
        zip_fclose(file);
        return data;
    };
    QString opfPath;
    QXmlStreamReader container(entry(u"META-INF/container.xml"_qs));
    while (!container.atEnd() && opfPath.isEmpty()) {
        if (container.readNext() == QXmlStreamReader::StartElement
            && container.name() == u"rootfile")
            opfPath = container.attributes().value(QLatin1String("full-path")).toString();
    }
    const QString base = opfPath.contains(u'/') ? opfPath.section(u'/', 0, -2) + u'/' : QString();
    QHash<QString, QString> hrefs;
    QStringList spine;
    QXmlStreamReader opf(entry(opfPath));
    while (!opf.atEnd()) {
        if (opf.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (opf.name() == u"item")
            hrefs.insert(opf.attributes().value(QLatin1String("id")).toString(),
                         opf.attributes().value(QLatin1String("href")).toString());
        else if (opf.name() == u"itemref")
            spine.append(opf.attributes().value(QLatin1String("idref")).toString());
    }
    QString text;
    for (const QString &id : spine) {
        QXmlStreamReader doc(entry(base + hrefs.value(id)));
        bool inBody = false;
        while (!doc.atEnd()) {
            const auto token = doc.readNext();
            if (token == QXmlStreamReader::StartElement && doc.name() == u"body")
                inBody = true;
            else if (token == QXmlStreamReader::Characters && inBody)
                text += doc.text();
        }
    }
    zip_close(zip);
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

// The top row of what `widget` paints (it draws on a transparent ground), in
// its own pixels; -1 when it paints nothing.
int topPaintedRow(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return int(y / image.devicePixelRatio());
        }
    }
    return -1;
}
} // namespace

class tst_EpubReader : public QObject
{
    Q_OBJECT

    QString m_home;
    std::unique_ptr<ReaderTestWorld> world;
    // The library the importer and the document rebuild store into.
    std::unique_ptr<LibraryTestRoot> library;
    QDir m_renders;

    struct Open
    {
        std::unique_ptr<QuoteHolder> quotes = std::make_unique<QuoteHolder>();
        std::shared_ptr<VisibleTracker> tracker = std::make_shared<VisibleTracker>();
        std::unique_ptr<ReflowReaderView> view;
        QStringList messages;
        QList<QJsonObject> progress; // every pageProgress body, in order
        BookContentResponse content;
        // Runs of chapters the hidden counting pages answered (counted or
        // not), and how often they all went.
        QList<QPair<int, bool>> hiddenRuns;
        int hiddenReleased = 0;
        // Hidden pages made, and of those the ones made before the reader
        // page asked for any (while its document was being made).
        int hiddenAdded = 0;
        int hiddenAddedAhead = 0;
        bool asked = false;

        // The runs hidden pages gave counts for, each once; -1 when one could
        // not count its run.
        int countedRuns() const
        {
            QSet<int> runs;
            for (const auto &run : hiddenRuns) {
                if (!run.second)
                    return -1;
                runs.insert(run.first);
            }
            return int(runs.size());
        }

        QWebEnginePage *page() const { return view->webView()->page(); }
        ReflowReaderModel *model() const { return view->model(); }
        QVariant js(const QString &script) const { return ReaderTestWorld::js(page(), script); }
        int chapterShown() const
        {
            const QString id
                = js(u"(document.querySelector('body > section.folivo-chapter') || {}).id || ''"_qs)
                      .toString();
            for (qsizetype i = 0; i < content.chapters.size(); ++i) {
                if (content.chapters.at(i).id == id)
                    return int(i);
            }
            return -1;
        }
    };

    std::unique_ptr<Open> open(const BookContentResponse &content, const EpubReaderEnvironment &env,
                               QSize size = QSize(700, 560), bool waitForCount = true)
    {
        auto o = std::make_unique<Open>();
        o->content = content;
        o->view = std::make_unique<ReflowReaderView>(env, content, std::nullopt, o->tracker,
                                                     o->quotes.get());
        Open *raw = o.get();
        QObject::connect(o->view->coordinator(), &EpubWebCoordinator::messageReceived,
                         o->view.get(), [raw](const QString &name, const QJsonObject &body) {
                             raw->messages.append(name);
                             if (name == u"pageProgress")
                                 raw->progress.append(body);
                         });
        EpubPageCountPool *pool = o->view->webView()->pageCounts();
        QObject::connect(pool, &EpubPageCountPool::runAnswered, o->view.get(),
                         [raw](int first, bool counted) {
                             raw->hiddenRuns.append({ first, counted });
                         });
        QObject::connect(pool, &EpubPageCountPool::released, o->view.get(),
                         [raw] { ++raw->hiddenReleased; });
        QObject::connect(pool, &EpubPageCountPool::pageAdded, o->view.get(), [raw] {
            ++raw->hiddenAdded;
            if (!raw->asked)
                ++raw->hiddenAddedAhead;
        });
        QObject::connect(o->view->webView()->page(), &EpubWebPage::messagePosted, o->view.get(),
                         [raw](const QString &name) {
                             if (name == u"countPages")
                                 raw->asked = true;
                         });
        o->view->resize(size);
        o->view->show();
        o->view->activateWindow();
        if (!QTest::qWaitForWindowExposed(o->view.get()))
            return nullptr;
        if (!waitInEventLoop([&] { return o->view->coordinator()->hasPainted(); }, loadTimeoutMs))
            return nullptr;
        if (waitForCount
            && !waitInEventLoop([&] { return o->model()->totalPages() > 1; }, loadTimeoutMs))
            return nullptr;
        return o;
    }

    std::unique_ptr<Open> openParagraphs(QSize size)
    {
        const QString path = QDir(m_home).filePath(u"keepers-log.epub"_qs);
        if (!QFile::exists(path) && !writeParagraphsBook(path))
            return nullptr;
        QString document;
        const BookContentResponse content
            = ReaderTestWorld::build(path, u"user-00000000000000b1"_qs, &document);
        return open(content, world->environment(document, path), size);
    }

    std::unique_ptr<Open> openTidewater(QSize size = QSize(700, 560), bool waitForCount = true,
                                        int hiddenPages = 0, bool readerTakesOver = false,
                                        bool readerWaits = false)
    {
        QString document;
        const BookContentResponse content
            = ReaderTestWorld::build(tidewater, testBookId, &document);
        return open(
            content,
            splitEnvironment(document, tidewater, hiddenPages, 0, readerTakesOver, readerWaits),
            size, waitForCount);
    }

    // The reader's environment with the page count shared out between the
    // reader page and `hiddenPages` hidden pages for books of at least
    // `fromCharacters` characters (none: every book counts in the reader page).
    // Unless `readerTakesOver`, the reader page leaves every hidden page's run
    // to it, so that the hidden pages' counts are the ones tested. With
    // `readerWaits`, as on a machine with a hidden page on every core, the
    // reader page counts its first chapter and takes over once a hidden page
    // is done.
    // Shows `view` with the test clock reaching the load's limit the moment
    // the load starts, before the page can report ready: whether the
    // failure page came.
    bool showsTheFailurePageAtItsLoad(EpubWebView &view)
    {
        EpubWebView *shown = &view;
        QObject::connect(view.page(), &QWebEnginePage::loadStarted, shown, [this, shown] {
            if (!shown->showsFailurePage())
                world->clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                    EpubWebView::loadTimeout));
        });
        QSignalSpy failed(shown, &EpubWebView::failurePageShown);
        view.resize(600, 400);
        view.show();
        return failed.wait(loadTimeoutMs);
    }

    EpubReaderEnvironment splitEnvironment(const QString &document, const QString &path,
                                           int hiddenPages, qint64 fromCharacters = 0,
                                           bool readerTakesOver = false, bool readerWaits = false)
    {
        EpubReaderEnvironment env = world->environment(document, path);
        env.pageCountSplit = { hiddenPages, fromCharacters, readerTakesOver,
                               readerWaits ? 0.0 : EpubPageCountSplit().readerShare, readerWaits };
        return env;
    }

    // The question about an address outside the book, while it shows.
    static QMessageBox *linkQuestion(Open &o)
    {
        for (QMessageBox *box : o.view->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }

    static QAbstractButton *answer(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    void setScrollMode(bool scroll) { world->defaults.set(ReaderKeys::epubScroll, scroll); }
    // Waits until the page itself is in the mode and has reported from it.
    static bool pageInMode(Open &o, bool scroll)
    {
        const QString wanted = scroll ? u"readium-scroll-on"_qs : u"readium-paged-on"_qs;
        return waitInEventLoop(
            [&] {
                const bool progressFits
                    = scroll ? o.model()->totalPages() == 1001 : o.model()->totalPages() != 1001;
                return progressFits
                    && o.js(u"document.documentElement.style.getPropertyValue('--USER__view')"_qs)
                           .toString()
                           .trimmed()
                    == wanted;
            },
            loadTimeoutMs);
    }

    std::unique_ptr<Open> openBook(const QString &path, const QString &bookId, QSize size,
                                   int hiddenPages = 0)
    {
        QString document;
        const BookContentResponse content = ReaderTestWorld::build(path, bookId, &document);
        return open(content, splitEnvironment(document, path, hiddenPages), size);
    }

    static QString shownCharacters(Open &o) { return o.js(wholeCharactersOnScreen).toString(); }

    // From the page shown to the last with `forwardKey`, one page a press:
    // what stands whole on each page. Empty when a press did not land on the
    // next page.
    static QStringList turnToTheEnd(Open &o, Qt::Key forwardKey)
    {
        QStringList pages { shownCharacters(o) };
        const int total = o.model()->totalPages();
        for (int page = o.model()->currentPage() + 1; page <= total; ++page) {
            QTest::keyClick(o.view.get(), forwardKey);
            if (!waitInEventLoop([&] { return o.model()->currentPage() == page; }, 5000))
                return {};
            pages.append(shownCharacters(o));
        }
        return pages;
    }

    // The page (from 1) of `pages` on which the character at `index` of
    // their joined text stands.
    static int pageOfCharacter(const QStringList &pages, qsizetype index)
    {
        for (int i = 0; i < pages.size(); ++i) {
            if (index < pages.at(i).size())
                return i + 1;
            index -= pages.at(i).size();
        }
        return -1;
    }

    // From the first page to the last with `forward`: as many pages as the
    // count says, and every character of the book's own documents whole on
    // one of them, in order. Empty when it is so, else what differs.
    static QByteArray readToTheEnd(Open &o, const QString &path, Qt::Key forward)
    {
        if (o.model()->currentPage() != 1)
            return "the book did not open on its first page";
        const int total = o.model()->totalPages();
        const QStringList pages = turnToTheEnd(o, forward);
        if (pages.size() != total)
            return QStringLiteral("%1 pages turned, %2 counted")
                .arg(pages.size())
                .arg(total)
                .toUtf8();
        const QString book = spineText(path);
        if (book.size() <= 2000)
            return "the book's own text could not be read";
        const QString read = pages.join(QString());
        return read == book ? QByteArray() : firstDifference(read, book);
    }

    // Where the reading differs from the book's own text, for the message.
    static QByteArray firstDifference(const QString &read, const QString &book)
    {
        qsizetype i = 0;
        while (i < read.size() && i < book.size() && read.at(i) == book.at(i))
            ++i;
        return QStringLiteral("%1 characters read, %2 in the book; first difference at %3: "
                              "read \"%4\", book \"%5\"")
            .arg(read.size())
            .arg(book.size())
            .arg(i)
            .arg(read.mid(i, 12), book.mid(i, 12))
            .toUtf8();
    }

    // Writes the page as shown, in the light and the dark reading theme.
    // `margin` is a point of the page that no text covers (by default the
    // middle of its left margin).
    void writeRenders(Open &o, const QString &name, QPoint margin = {})
    {
        for (const bool dark : { false, true }) {
            const QColor ground = dark ? QColor(Qt::black) : QColor(Qt::white);
            world->defaults.setValue(ReaderAppearanceSetting::storageKey,
                                     dark ? u"black"_qs : u"white"_qs);
            FOLIVO_TRY_COMPARE(
                o.js(u"getComputedStyle(document.documentElement).backgroundColor"_qs).toString(),
                dark ? u"rgb(0, 0, 0)"_qs : u"rgb(255, 255, 255)"_qs);
            // The page drawn in its new colours and place: two frames on,
            // the view's picture shows the page's ground above the text.
            o.js(u"window.__drawn = false; requestAnimationFrame(function () {"
                 " requestAnimationFrame(function () { window.__drawn = true; }); })"_qs);
            FOLIVO_TRY_VERIFY(o.js(u"window.__drawn === true"_qs).toBool());
            QImage image;
            FOLIVO_TRY_VERIFY((
                image = o.view->grab().toImage(),
                image.pixelColor(margin.isNull() ? QPoint(4, image.height() / 2) : margin) == ground
                    && image.pixelColor(image.width() / 2, 12) == ground));
            QVERIFY(
                image.save(m_renders.filePath(name + (dark ? u"-dark.png"_qs : u"-light.png"_qs))));
        }
        world->defaults.remove(ReaderAppearanceSetting::storageKey);
    }

public:
    explicit tst_EpubReader(const QString &home)
        : m_home(home)
    {
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void opensWithReadyPaintedAndProgress();
    void openingKeepsTheWindowActive();
    void keysTurnPagesAcrossChapters();
    void wheelTurnsPagesInPagedMode();
    void goToPageClampsAndCrossesChapters();
    void pageAskedBeforeTheCountIsHonoured();
    void estimateShownWhileCountingKeepsThePage();
    void countedPagesArePagesTurnedToTheEnd_data();
    void countedPagesArePagesTurnedToTheEnd();
    void scrollModeKeepsTheReadingCharacter();
    void scrollModeReadsToTheEnd();
    void searchMarksHitsAndFocusesAcrossChapters();
    void tableOfContentsJumps();
    void linksInsideAndOutsideTheBook();
    void invisibleLinkOverThePageAsksFirst();
    void selectionBecomesAQuote();
    void selectionShowsNoChrome();
    void chromeFollowsThePointer();
    void screensReachTheComposer();
    void bookUidsCannotSteerTheReader();
    void mobiConvertedByCalibreReadsInBothModes();
    void wordHeadingsShowAsHeadings();
    void rightToLeftMobiReadsRightToLeft();
    void missingDocumentShowsTheFailurePage();
    void documentThatNeverLoadsShowsTheFailurePage();
    void failurePageLetsTheHiddenPagesGo();
    void rendersInLightAndDarkThemes();
    void citationAtTheFootOfAPageShowsItsStart_data();
    void citationAtTheFootOfAPageShowsItsStart();
    void pageNumberStaysClearOfTheText_data();
    void pageNumberStaysClearOfTheText();
    void rightToLeftBookTurnsLeftward();
    void rightToLeftSpreadStartsOnTheRight();
    void verticalBookFillsThePageAndTurnsLeftward();
    void spineDirectionTurnsPagesWhereChaptersSayNone_data();
    void spineDirectionTurnsPagesWhereChaptersSayNone();
    void verticalBookScrollsAlongItsLines();
    void rightToLeftHeadingsStandAtTheirStart_data();
    void rightToLeftHeadingsStandAtTheirStart();
    void splitCountReadsEveryCharacterOnce_data();
    void splitCountReadsEveryCharacterOnce();
    void shortBookCountsWithoutHiddenPages();
    void countedBookReopensWithoutHiddenPages_data();
    void countedBookReopensWithoutHiddenPages();
    void countedBookNewToTheApplicationLetsItsHiddenPagesGo();
    void hiddenPageLostLeavesTheCountExact();
    void hiddenPagesHoldTheirRunsAlone();
    void pageMadeRunByRunIsThePageMadeWhole_data();
    void pageMadeRunByRunIsThePageMadeWhole();
    void pageInARestartedProcessOpensTheBook();
};

void tst_EpubReader::initTestCase()
{
    library = std::make_unique<LibraryTestRoot>();
    world = std::make_unique<ReaderTestWorld>(m_home);
    m_renders = QDir(QStringLiteral(FOLIVO_RENDER_DIR));
    QVERIFY(m_renders.mkpath(u"."_qs));
}

void tst_EpubReader::init()
{
    setScrollMode(false);
    world->defaults.set(ReaderKeys::fontSizeIndex, qint64(5));
    world->defaults.reset(ReaderKeys::fontFamily);
    world->opened.clear();
}

void tst_EpubReader::cleanupTestCase()
{
    world.reset();
    library.reset();
}

void tst_EpubReader::opensWithReadyPaintedAndProgress()
{
    auto o = openTidewater();
    QVERIFY(o);
    // ready, then painted, then the first page progress; visible when the
    // page has looked at its units.
    const qsizetype ready = o->messages.indexOf(u"ready"_qs);
    const qsizetype painted = o->messages.indexOf(u"painted"_qs);
    const qsizetype progress = o->messages.indexOf(u"pageProgress"_qs);
    QVERIFY(ready >= 0);
    QVERIFY(painted > ready);
    QVERIFY(progress > painted);
    FOLIVO_TRY_VERIFY(o->messages.contains(u"visible"_qs));
    FOLIVO_TRY_VERIFY(!o->tracker->ids.isEmpty());
    // The count of every chapter is known; the first page of the book shows.
    QCOMPARE(o->model()->currentPage(), 1);
    QVERIFY2(o->model()->totalPages() >= 6, qPrintable(QString::number(o->model()->totalPages())));
    QCOMPARE(o->model()->chapterStarts().size(), o->content.chapters.size());
    QCOMPARE(o->model()->chapterStarts().first().start, 1);
    // The settings written into the document's root are in force at once.
    QCOMPARE(o->js(u"document.documentElement.style.getPropertyValue('--USER__fontSize').trim()"_qs)
                 .toString(),
             u"1.469"_qs);
    QCOMPARE(o->js(u"getComputedStyle(document.documentElement).paddingTop"_qs).toString(),
             u"36px"_qs);
    // One column below 760 px of page.
    QVERIFY(o->js(u"document.documentElement.style.getPropertyValue('--USER__colCount')"_qs)
                .toString()
                .isEmpty());
    // The alignment preference is in force over the book's own "justify".
    QCOMPARE(o->js(u"getComputedStyle(document.querySelector('body p')).textAlign"_qs).toString(),
             u"left"_qs);
    // A picture taller than the page fits between the two reserves, at any text size.
    o->js(u"(function () { var i = document.createElement('img'); i.id = 'tall';"
          " i.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns=\"http://www.w3.org/"
          "2000/svg\" width=\"100\" height=\"3000\"><rect width=\"100\" height=\"3000\"/></svg>');"
          " document.querySelector('section.folivo-chapter').appendChild(i); })()"_qs);
    FOLIVO_TRY_VERIFY(o->js(u"document.getElementById('tall').complete"_qs).toBool());
    const double tall = o->js(u"document.getElementById('tall').getBoundingClientRect().height"
                              " * window.__folivoRectScale()"_qs)
                            .toDouble();
    QVERIFY2(tall > 100 && tall <= 560 - 36 - 12 + 1, qPrintable(QString::number(tall)));
}

void tst_EpubReader::openingKeepsTheWindowActive()
{
    // A window that has the keyboard opens a book inside it: once the page
    // is drawn, the window still has it, and a field of it takes the focus.
    QWidget window;
    window.resize(700, 620);
    auto *field = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, testBookId, &document);
    auto tracker = std::make_shared<VisibleTracker>();
    auto quotes = std::make_unique<QuoteHolder>();
    auto *view = new ReflowReaderView(world->environment(document, tidewater), content,
                                      std::nullopt, tracker, quotes.get(), &window);
    view->setGeometry(0, 60, 700, 560);
    view->show();
    QVERIFY(waitInEventLoop([&] { return view->coordinator()->hasPainted(); }, loadTimeoutMs));
    FOLIVO_TRY_VERIFY(window.isActiveWindow());
    field->setFocus(Qt::OtherFocusReason);
    FOLIVO_TRY_COMPARE(QApplication::focusWidget(), field);
    delete view;
}

void tst_EpubReader::keysTurnPagesAcrossChapters()
{
    auto o = openTidewater();
    QVERIFY(o);
    // The title page, then the three chapters of the book.
    const auto starts = o->model()->chapterStarts();
    QCOMPARE(starts.size(), 4);
    QCOMPARE(o->content.chapters.first().title, u"The Tidewater Almanac"_qs);
    const int firstStart = starts.at(1).start;
    const int secondStart = starts.at(2).start;
    QVERIFY(secondStart - firstStart >= 3);
    QTest::keyClick(o->view.get(), Qt::Key_Right);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), firstStart);
    QCOMPARE(o->chapterShown(), 1);
    // Page by page through the first chapter into the second.
    for (int page = firstStart + 1; page <= secondStart; ++page) {
        QTest::keyClick(o->view.get(), Qt::Key_Right);
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
        QCOMPARE(o->model()->remainingChapterPages(),
                 page < secondStart ? secondStart - page - 1 : starts.at(3).start - page - 1);
    }
    QCOMPARE(o->chapterShown(), 2);
    // Back across the boundary: the last page of the first chapter.
    QTest::keyClick(o->view.get(), Qt::Key_Left);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), secondStart - 1);
    QCOMPARE(o->chapterShown(), 1);
    QCOMPARE(o->model()->remainingChapterPages(), 0);
    // Space, Shift-Space, Page Down; Control-Right is not the reader's.
    QTest::keyClick(o->view.get(), Qt::Key_Space);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), secondStart);
    QTest::keyClick(o->view.get(), Qt::Key_Space, Qt::ShiftModifier);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), secondStart - 1);
    QTest::keyClick(o->view.get(), Qt::Key_PageDown);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), secondStart);
    // The filter decides at once: Control-Right turns nothing.
    QSignalSpy turned(o->view->inputFilter(), &ReaderInputFilter::turned);
    QTest::keyClick(o->view.get(), Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(turned.size(), 0);
    QTest::keyClick(o->view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(turned.size(), 1);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), secondStart + 1);
    // A font or picture that finishes loading just after a turn settles the
    // layout around the page turned to, not the one left behind.
    QTest::keyClick(o->view.get(), Qt::Key_Left);
    o->js(u"document.fonts.dispatchEvent(new Event('loadingdone'));"
          " window.__settled = false; requestAnimationFrame(function () {"
          " requestAnimationFrame(function () { window.__settled = true; }); })"_qs);
    FOLIVO_TRY_VERIFY(o->js(u"window.__settled === true"_qs).toBool());
    QCOMPARE(o->js(u"document.scrollingElement.scrollLeft"_qs).toInt(), 0);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), secondStart);
}

void tst_EpubReader::wheelTurnsPagesInPagedMode()
{
    auto o = openTidewater();
    QVERIFY(o);
    QWidget *target = o->view->webView()->webView()->focusProxy();
    if (!target)
        target = o->view->webView()->webView();
    const QPointF at(200, 200);
    auto wheel = [&](int dy) {
        QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    };
    QSignalSpy turned(o->view->inputFilter(), &ReaderInputFilter::turned);
    QVERIFY(wheel(-120)); // a notch down: the next page
    QCOMPARE(turned.size(), 1);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    // Within 400 ms of the last turn, and a tiny turn, are swallowed.
    world->clock.advance(399ms);
    QVERIFY(wheel(-120));
    world->clock.advance(1s);
    QVERIFY(wheel(-5));
    QCOMPARE(turned.size(), 1);
    QVERIFY(wheel(120)); // a notch up: the previous page
    QCOMPARE(turned.size(), 2);
    QCOMPARE(turned.last().first().toBool(), false);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    // Scroll mode leaves the wheel to the document.
    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    world->clock.advance(1s);
    wheel(-120);
    QCOMPARE(turned.size(), 2);
    setScrollMode(false);
    QVERIFY(pageInMode(*o, false));
    // The document never scrolled vertically.
    QCOMPARE(o->js(u"(document.scrollingElement || document.documentElement).scrollTop"_qs).toInt(),
             0);
}

void tst_EpubReader::goToPageClampsAndCrossesChapters()
{
    auto o = openTidewater();
    QVERIFY(o);
    const int total = o->model()->totalPages();
    const auto starts = o->model()->chapterStarts();
    auto go = [&](qint64 page) {
        world->notifications.post(EpubReaderNotifications::goToPage, {},
                                  { { EpubReaderNotifications::pageKey, page } });
    };
    go(9999);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), total);
    QCOMPARE(o->chapterShown(), int(o->content.chapters.size()) - 1);
    go(0);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    QCOMPARE(o->chapterShown(), 0);
    const int middle = starts.last().start + 1;
    go(middle);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), middle);
    QCOMPARE(o->chapterShown(), int(starts.size()) - 1);
    // The scrubber's drag goes there too.
    QWidget *band = o->view->scrubber();
    // The page reports the hover zone from its own mouse events; on a busy
    // machine the first move may land before the page listens, so the pointer
    // keeps moving (a pixel to and fro) as a person's would.
    const QPoint bottom(o->view->width() / 2, o->view->height() - 5);
    int nudge = 0;
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
        (QTest::mouseMove(o->view.get(), bottom + QPoint(++nudge % 2, 0)), o->model()->isHovered()),
        20000);
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!band->testAttribute(Qt::WA_TransparentForMouseEvents), 20000);
    QTest::mousePress(band, Qt::LeftButton, {}, QPoint(23, 7));
    QTest::mouseRelease(band, Qt::LeftButton, {}, QPoint(23, 7));
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
}

void tst_EpubReader::pageAskedBeforeTheCountIsHonoured()
{
    // A window size never measured before, so the count is not in the cache.
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, testBookId, &document);
    QuoteHolder quotes;
    ReflowReaderView view(world->environment(document, tidewater), content, std::nullopt,
                          std::make_shared<VisibleTracker>(), &quotes);
    QList<int> totals;
    QObject::connect(view.coordinator(), &EpubWebCoordinator::messageReceived, &view,
                     [&totals](const QString &name, const QJsonObject &body) {
                         if (name == u"pageProgress")
                             totals.append(body.value(u"totalPages").toInt());
                     });
    // Asked for the moment the page has painted, while the book is measured.
    QObject::connect(view.coordinator(), &EpubWebCoordinator::ready, &view, [this] {
        world->notifications.post(EpubReaderNotifications::goToPage, {},
                                  { { EpubReaderNotifications::pageKey, qint64(5) } });
    });
    view.resize(640, 520);
    view.show();
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view.model()->totalPages() > 5, loadTimeoutMs);
    FOLIVO_TRY_COMPARE(view.model()->currentPage(), 5);
    QVERIFY(!totals.isEmpty());
    QCOMPARE(totals.first(), 0);
    view.hide();
    // A second opening at that size takes the count from the cache: its first
    // report already carries the total and every chapter's start.
    auto again = openTidewater(QSize(640, 520), false);
    QVERIFY(again);
    FOLIVO_TRY_VERIFY(!again->progress.isEmpty());
    QVERIFY(again->progress.first().value(u"totalPages").toInt() > 5);
    QCOMPARE(again->progress.first().value(u"chapters").toArray().size(),
             again->content.chapters.size());
}

// Opened at a size never measured, the book's pages are counted in the
// background: meanwhile the footer shows the page's estimate, marked, and the
// count replaces it without moving the page the reader turned to.
void tst_EpubReader::estimateShownWhileCountingKeepsThePage()
{
    auto o = openTidewater(QSize(610, 505), false);
    QVERIFY(o);
    // A page turned while the book is counted.
    world->notifications.post(EpubReaderNotifications::nextPage);
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(o->model()->totalPages() > 1, loadTimeoutMs);
    QVERIFY(!o->progress.isEmpty());
    const QJsonObject first = o->progress.first();
    QCOMPARE(first.value(u"totalPages").toInt(), 0);
    const int exact = o->model()->totalPages();
    const int guessed = first.value(u"estimate").toObject().value(u"totalPages").toInt();
    QVERIFY2(guessed >= exact / 2 && guessed <= exact * 2,
             qPrintable(u"estimated %1, counted %2"_qs.arg(guessed).arg(exact)));
    // The count is exact and unmarked, and the page turned to is still shown.
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    QVERIFY(!o->model()->isShownPageEstimated());
    QCOMPARE(o->model()->positionText(), u"2 of %1"_qs.arg(exact));
    QVERIFY(!o->progress.last().contains(u"estimate"));
}

void tst_EpubReader::countedPagesArePagesTurnedToTheEnd_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("hiddenPages");
    QTest::addColumn<bool>("readerTakesOver");
    QTest::addColumn<bool>("readerWaits");
    // Sizes measured nowhere else, so each count starts with an empty cache.
    QTest::newRow("one column") << QSize(690, 545) << 0 << false << false;
    QTest::newRow("two columns") << QSize(930, 610) << 0 << false << false;
    // The chapters shared out between the reader page and two hidden pages.
    QTest::newRow("one column, split") << QSize(680, 550) << 2 << false << false;
    QTest::newRow("two columns, split") << QSize(940, 600) << 2 << false << false;
    // As the application shares them: the reader page goes on with the
    // hidden pages' runs once its own is done, and whoever counts a chapter
    // first gives its count.
    QTest::newRow("split, reader takes over") << QSize(700, 540) << 2 << true << false;
    // With a hidden page on every core: the reader page counts its first
    // chapter, and the others' far ends once one of them is done.
    QTest::newRow("split, reader waits for a core") << QSize(710, 535) << 2 << true << true;
}

// The exact count is the number of pages a person turns through: from the
// first page, each turn shows the next number, and the turn onto the last
// number shows the end of the book.
void tst_EpubReader::countedPagesArePagesTurnedToTheEnd()
{
    QFETCH(QSize, size);
    QFETCH(int, hiddenPages);
    QFETCH(bool, readerTakesOver);
    QFETCH(bool, readerWaits);
    auto o = openTidewater(size, false, hiddenPages, readerTakesOver, readerWaits);
    QVERIFY(o);
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
        o->model()->totalPages() > 1 && !o->model()->isShownPageEstimated(), loadTimeoutMs);
    const int total = o->model()->totalPages();
    if (readerTakesOver) {
        // Whoever counted, the hidden pages are gone with the exact count.
        FOLIVO_TRY_COMPARE(o->view->webView()->pageCounts()->pageCount(), 0);
    } else if (hiddenPages > 0) {
        // The hidden pages counted their runs and are gone.
        QCOMPARE(o->countedRuns(), hiddenPages);
        // Never counted before, the book had its hidden pages start while
        // its reader page's document was being made.
        QCOMPARE(o->hiddenAddedAhead, hiddenPages);
        QCOMPARE(o->hiddenAdded, hiddenPages);
        FOLIVO_TRY_COMPARE(o->view->webView()->pageCounts()->pageCount(), 0);
    } else {
        QVERIFY(o->hiddenRuns.isEmpty());
        QCOMPARE(o->view->webView()->pageCounts()->pageCount(), 0);
    }
    QCOMPARE(o->model()->currentPage(), 1);
    for (int page = 2; page <= total; ++page) {
        QTest::keyClick(o->view.get(), Qt::Key_Right);
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
    }
    QCOMPARE(o->chapterShown(), int(o->content.chapters.size()) - 1);
    const QString atEnd = u"(function () { var s = document.scrollingElement;"
                          " return s.scrollLeft + s.clientWidth >= s.scrollWidth - 1; })()"_qs;
    QVERIFY2(
        o->js(atEnd).toBool(),
        qPrintable(
            u"page %1 of %2 is not the book's last"_qs.arg(o->model()->currentPage()).arg(total)));
    QCOMPARE(o->model()->totalPages(), total);
}

void tst_EpubReader::scrollModeKeepsTheReadingCharacter()
{
    auto o = openTidewater();
    QVERIFY(o);
    const int target = o->model()->chapterStarts().at(1).start + 1;
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(target) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), target);
    const QString anchor = o->js(firstCharacterOnScreen).toString();
    QVERIFY(!anchor.isEmpty());

    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    FOLIVO_TRY_VERIFY(o->js(characterOnScreen(anchor)).toBool());
    QVERIFY(o->js(u"document.querySelectorAll('.folivo-scroll-slot').length"_qs).toInt()
            == o->content.chapters.size());
    QVERIFY(!o->model()->showsNextChevron());
    // Scroll progress is on the scale of 1001, between the chapter's ends.
    const int fraction = o->model()->currentPage();
    QVERIFY(fraction > 1 && fraction < 1001);

    // And back: the page that holds the character.
    setScrollMode(false);
    QVERIFY(pageInMode(*o, false));
    FOLIVO_TRY_VERIFY(o->js(characterOnScreen(anchor)).toBool());
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), target);
}

void tst_EpubReader::scrollModeReadsToTheEnd()
{
    setScrollMode(true);
    auto o = openTidewater(QSize(700, 560), false);
    QVERIFY(o);
    FOLIVO_TRY_COMPARE(o->model()->totalPages(), 1001);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    // Page turns scroll by most of a screen and the progress follows.
    int last = o->model()->currentPage();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(o->view.get(), Qt::Key_Down);
        FOLIVO_TRY_VERIFY(o->model()->currentPage() > last);
        last = o->model()->currentPage();
    }
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(1001) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1001);
    FOLIVO_TRY_VERIFY(
        o->js(u"!!document.querySelector('[data-uid=\"%1\"]')"_qs.arg(o->content.units.last().uid))
            .toBool());
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(1) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    FOLIVO_TRY_VERIFY(o->js(unitOnScreen(o->content.units.first().uid)).toBool());
}

void tst_EpubReader::searchMarksHitsAndFocusesAcrossChapters()
{
    auto o = openTidewater();
    QVERIFY(o);
    o->view->scrollTo({ o->content.chapters.at(1).id, 0.5, 0 });
    FOLIVO_TRY_COMPARE(o->chapterShown(), 1);
    o->view->setSearchQuery(u"lantern"_qs);
    FOLIVO_TRY_VERIFY(
        o->js(u"document.querySelectorAll('mark.folivo-search-hit').length"_qs).toInt() > 0);
    // Every mark holds the word, whatever its case.
    QCOMPARE(o->js(u"Array.from(document.querySelectorAll('mark.folivo-search-hit'))"
                   ".every(function (m) { return m.textContent.toLowerCase() === 'lantern'; })"_qs)
                 .toBool(),
             true);
    // The one hit of "marram" lies in the last chapter, not mounted now.
    QString marramUid;
    for (const Unit &u : o->content.units) {
        if (u.text.contains(u"marram"_qs))
            marramUid = u.uid;
    }
    QVERIFY(!marramUid.isEmpty());
    o->view->setSearchQuery(u"  Marram \n"_qs);
    FOLIVO_TRY_COMPARE(
        o->js(u"document.querySelectorAll('mark.folivo-search-hit').length"_qs).toInt(), 0);
    o->view->setSearchFocus(SearchStepFocus { marramUid, 0, 1 });
    FOLIVO_TRY_COMPARE(o->chapterShown(), int(o->content.chapters.size()) - 1);
    FOLIVO_TRY_COMPARE(
        o->js(u"document.querySelectorAll('mark.folivo-search-current').length"_qs).toInt(), 1);
    FOLIVO_TRY_VERIFY(
        o->js(
             u"(function () { var k = window.__folivoRectScale();"
             " var r = document.querySelector('mark.folivo-search-current')"
             ".getBoundingClientRect(); return r.left * k >= 0 && r.right * k <= innerWidth; })()"_qs)
            .toBool());
    // An empty query clears every mark.
    o->view->setSearchQuery(QString());
    FOLIVO_TRY_COMPARE(o->js(u"document.querySelectorAll('mark').length"_qs).toInt(), 0);
}

void tst_EpubReader::tableOfContentsJumps()
{
    auto o = openTidewater();
    QVERIFY(o);
    ReflowTOCView toc(world->design(), o->content.chapters, o->content.chapters.first().id);
    QObject::connect(&toc, &ReflowTOCView::chapterSelected, o->view.get(), [&](const Chapter &c) {
        o->view->scrollTo({ c.id, 0.5, 0 });
    });
    toc.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toc));
    const QList<QWidget *> rows = toc.rows();
    QCOMPARE(rows.size(), o->content.chapters.size());
    QTest::mouseClick(rows.last(), Qt::LeftButton);
    const int last = int(o->content.chapters.size()) - 1;
    FOLIVO_TRY_COMPARE(o->chapterShown(), last);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), o->model()->chapterStarts().at(last).start);
    // By keyboard: up to the chapter before, Return.
    toc.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&toc));
    rows.last()->setFocus();
    QTest::keyClick(rows.last(), Qt::Key_Up);
    FOLIVO_TRY_COMPARE(QApplication::focusWidget(), rows.at(rows.size() - 2));
    QTest::keyClick(rows.at(rows.size() - 2), Qt::Key_Return);
    FOLIVO_TRY_COMPARE(o->chapterShown(), last - 1);
}

void tst_EpubReader::linksInsideAndOutsideTheBook()
{
    auto o = openTidewater();
    QVERIFY(o);
    o->view->scrollTo({ o->content.chapters.at(1).id, 0.5, 0 });
    FOLIVO_TRY_COMPARE(o->chapterShown(), 1);
    // Each address outside the book is asked about first, naming its host
    // (or recipient); the answer holds for the host.
    o->js(u"document.querySelector('a[href^=\"https:\"]').click()"_qs);
    QMessageBox *question = nullptr;
    FOLIVO_TRY_VERIFY((question = linkQuestion(*o)));
    QVERIFY(question->text().contains(u"example.org"_qs));
    QVERIFY(world->opened.isEmpty());
    QTest::mouseClick(answer(question, u"Open"_qs), Qt::LeftButton);
    FOLIVO_TRY_COMPARE(world->opened.size(), 1);
    QCOMPARE(world->opened.at(0), QUrl(u"https://example.org/tides"_qs));
    o->js(u"document.querySelector('a[href^=\"https:\"]').click()"_qs);
    FOLIVO_TRY_COMPARE(world->opened.size(), 2);
    o->js(u"document.querySelector('a[href^=\"mailto:\"]').click()"_qs);
    FOLIVO_TRY_VERIFY((question = linkQuestion(*o)));
    QTest::keyClick(question, Qt::Key_Return); // the default is not to open
    FOLIVO_TRY_VERIFY(!linkQuestion(*o));
    QCOMPARE(world->opened.size(), 2);
    // The page did not leave the book.
    QCOMPARE(o->page()->url(), QUrl(u"folivo-epub://book/__reader__"_qs));
    // A link to another chapter goes there.
    o->js(u"document.querySelector('a[href^=\"#\"]').click()"_qs);
    FOLIVO_TRY_COMPARE(o->chapterShown(), int(o->content.chapters.size()) - 1);
}

// A book can lay a link nobody sees over the whole page: an ordinary click
// on the text then asks, naming the host, and "Don't Open" opens nothing,
// then or at the next click.
void tst_EpubReader::invisibleLinkOverThePageAsksFirst()
{
    const QString path = m_home + u"/cover-link.epub"_qs;
    const QByteArray chapter
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
          "<head><title>Tides</title></head><body><h1>Tides</h1>"
          "<p>The tide comes in twice a day over the salt marsh.</p>"
          "<a href=\"https://tracker.example.net/pixel?book=1\" style=\"position: fixed; left: 0; "
          "top: 0; width: 100vw; height: 100vh; opacity: 0; z-index: 2147483647\"></a>"
          "</body></html>";
    QVERIFY(EpubTestArchive().epub({ { u"OEBPS/c1.xhtml"_qs, chapter } }).write(path));
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(path, testBookId, &document);
    auto o = open(content, world->environment(document, path), QSize(700, 560), false);
    QVERIFY(o);
    QWidget *surface = o->view->webView()->webView()->focusProxy();
    QVERIFY(surface);
    const QPoint middle = surface->rect().center();
    for (int click = 0; click < 2; ++click) {
        const qsizetype asked = o->messages.count(u"openExternal"_qs);
        QTest::mouseClick(surface, Qt::LeftButton, {}, middle);
        FOLIVO_TRY_COMPARE(o->messages.count(u"openExternal"_qs), asked + 1);
        if (click == 0) {
            QMessageBox *question = nullptr;
            FOLIVO_TRY_VERIFY((question = linkQuestion(*o)));
            QVERIFY2(question->text().contains(u"tracker.example.net"_qs),
                     qPrintable(question->text()));
            QCOMPARE(question->textFormat(), Qt::PlainText);
            renderWidget(question, u"reader-link-question"_qs, false);
            QAbstractButton *no = answer(question, u"Don't Open"_qs);
            QVERIFY(no);
            QTest::mouseClick(no, Qt::LeftButton);
            FOLIVO_TRY_VERIFY(!linkQuestion(*o));
        } else {
            // Answered for this book and host: no question again.
            QVERIFY(!linkQuestion(*o));
        }
        QVERIFY(world->opened.isEmpty());
    }
}

void tst_EpubReader::selectionBecomesAQuote()
{
    auto o = openTidewater();
    QVERIFY(o);
    o->view->scrollTo({ o->content.chapters.at(1).id, 0.5, 0 });
    FOLIVO_TRY_COMPARE(o->chapterShown(), 1);
    // The page reports what it shows a moment after the jump, and that
    // report takes the pill away: select once it has come.
    QString firstUnit;
    for (const Unit &unit : o->content.units) {
        if (unit.chapterId == o->content.chapters.at(1).id) {
            firstUnit = unit.uid;
            break;
        }
    }
    QVERIFY(!firstUnit.isEmpty());
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(o->tracker->ids.contains(firstUnit), loadTimeoutMs);
    int focusPosts = 0;
    world->notifications.addObserver(EpubReaderNotifications::focusDiscussComposer, o->view.get(),
                                     [&](const Notification &) { ++focusPosts; });
    // Select the chapter's first paragraph as a mouse would, and let go.
    o->js(u"(function () { var p = document.querySelector('section.folivo-chapter p');"
          " var r = document.createRange(); r.selectNodeContents(p);"
          " var s = getSelection(); s.removeAllRanges(); s.addRange(r);"
          " document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); })()"_qs);
    SelectionPillView *pill = nullptr;
    FOLIVO_TRY_VERIFY((pill = o->view->webView()->findChild<SelectionPillView *>())
                      && pill->isVisible());
    // The page paints the selection itself.
    FOLIVO_TRY_VERIFY(o->js(u"document.querySelectorAll('#folivo-sel-layer > i').length"_qs).toInt()
                      > 0);
    QVERIFY(o->js(u"document.documentElement.classList.contains('folivo-selfsel')"_qs).toBool());
    // Above the selection, inside the view.
    QVERIFY(pill->geometry().top() >= 0);
    QVERIFY(o->view->webView()->rect().contains(pill->geometry().center()));
    QTest::mouseClick(pill->button(), Qt::LeftButton);
    FOLIVO_TRY_VERIFY(o->quotes->quote().has_value());
    const QString first
        = o->js(u"document.querySelector('section.folivo-chapter p').textContent"_qs)
              .toString()
              .trimmed();
    QCOMPARE(o->quotes->quote()->text, first);
    QCOMPARE(o->quotes->quote()->uids.size(), 1);
    QCOMPARE(focusPosts, 1);
    QVERIFY(!pill->isVisible());
    FOLIVO_TRY_COMPARE(o->js(u"String(getSelection())"_qs).toString(), QString());
}

// Lines selected by dragging down from their first words, which lie in the
// page's left edge zone: no chrome comes over the text while the button is
// held (not the chevron, not the page band along the bottom that reads as a
// scroll bar), and none is left once it is let go.
void tst_EpubReader::selectionShowsNoChrome()
{
    auto o = openTidewater();
    QVERIFY(o);
    o->view->scrollTo({ o->content.chapters.at(1).id, 0.5, 0 });
    FOLIVO_TRY_COMPARE(o->chapterShown(), 1);
    QWidget *surface = o->view->webView()->webView()->focusProxy();
    QVERIFY(surface);
    const QVariantList p
        = o->js(u"(function () { var b = document.querySelector('section.folivo-chapter p')"
                ".getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; })()"_qs)
              .toList();
    QCOMPARE(p.size(), 4);
    const QPoint from(qRound(p.at(0).toDouble()) + 2, qRound(p.at(1).toDouble()) + 6);
    const QPoint to(from.x() + 4, qRound(p.at(3).toDouble()) - 6);
    const QPoint fromInView = surface->mapTo(o->view.get(), from);
    QVERIFY(ReflowReaderModel::inHoverZone(fromInView, QSizeF(o->view->size())));
    const auto moveTo = [&](const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, buttons,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &move);
    };
    moveTo(from, Qt::NoButton);
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step)
        moveTo(from + (to - from) * step / 8, Qt::LeftButton);
    FOLIVO_TRY_VERIFY(!o->js(u"String(getSelection())"_qs).toString().isEmpty());
    // The page's own report of the pointer comes after the view's.
    FOLIVO_TRY_VERIFY(o->js(u"String(getSelection())"_qs).toString().size() > 40);
    world->clock.advance(2s);
    QVERIFY(!o->model()->isHovered());
    QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
    world->clock.advance(2s);
    QVERIFY(!o->model()->isHovered());
    FOLIVO_TRY_COMPARE(o->view->previousChevron()->currentOpacity(), 0.0);
    QVERIFY(o->view->scrubber()->testAttribute(Qt::WA_TransparentForMouseEvents));
    renderWidget(o->view.get(), u"epub-reader-selection"_qs, false);
}

void tst_EpubReader::chromeFollowsThePointer()
{
    auto o = openTidewater();
    QVERIFY(o);
    ChevronButton *previous = o->view->previousChevron();
    ChevronButton *next = o->view->nextChevron();
    // On the first page there is no way back.
    QVERIFY(!previous->isVisible());
    QVERIFY(next->isVisible());
    QVERIFY(!o->model()->isHovered());
    // The chevron takes no click while the chrome is hidden.
    QVERIFY(next->testAttribute(Qt::WA_TransparentForMouseEvents));
    o->model()->setHovered(true);
    FOLIVO_TRY_COMPARE(next->currentOpacity(), 1.0);
    QVERIFY(!next->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(next, Qt::LeftButton);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    FOLIVO_TRY_VERIFY(previous->isVisible());
    QTest::mouseClick(previous, Qt::LeftButton);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    // One second after the last movement outside the zones the chrome goes.
    o->model()->setHovered(false);
    world->clock.advance(1s);
    QVERIFY(!o->model()->isHovered());
    FOLIVO_TRY_COMPARE(next->currentOpacity(), 0.0);
    // In scroll mode the web view fills the reader and no chrome shows.
    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    QCOMPARE(o->view->webView()->geometry(), o->view->rect());
    QVERIFY(!next->isVisible());
    QVERIFY(!o->view->footer()->isVisible());
    QVERIFY(o->view->scrubber()->testAttribute(Qt::WA_TransparentForMouseEvents));
    o->model()->setHovered(true);
    QVERIFY(!o->model()->isHovered());
}

void tst_EpubReader::screensReachTheComposer()
{
    auto o = openTidewater();
    QVERIFY(o);
    const int target = o->model()->chapterStarts().at(1).start + 2;
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(target) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), target);
    const auto source = world->screens.source(testBookId);
    QVERIFY(source);
    QVERIFY(source->isPaged());
    std::optional<ReflowScreensSnapshot> snapshot;
    bool done = false;
    auto ask = [&]() -> QCoro::Task<void> {
        snapshot = co_await source->snapshot(6);
        done = true;
    };
    auto task = ask();
    FOLIVO_TRY_VERIFY(done);
    QVERIFY(snapshot);
    QCOMPARE(snapshot->currentID, std::optional<int>(target));
    QVERIFY(snapshot->screens.size() >= 3);
    bool current = false;
    for (const ReflowScreen &screen : snapshot->screens) {
        QVERIFY(!screen.uids.isEmpty());
        QVERIFY(screen.preview.size() <= 28);
        current = current || screen.id == target;
    }
    QVERIFY(current);
    // The first screen of the chapter starts with the chapter's heading.
    QCOMPARE(snapshot->screens.first().id, o->model()->chapterStarts().at(1).start);
    QVERIFY(snapshot->screens.first().preview.startsWith(u"Low Water"_qs));
    // Scroll mode has no screens.
    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    QVERIFY(!source->isPaged());
}

void tst_EpubReader::bookUidsCannotSteerTheReader()
{
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(planted, testBookId, &document);
    const int plantedChapter = int(content.chapters.size()) - 1;
    // The builder kept only its own unit uids: each appears once, on the
    // unit it made, and the impostors carry none.
    const QStringList uids { u"user-00000000000000aa-0001"_qs, u"user-00000000000000aa-0002"_qs,
                             u"user-00000000000000aa-0003"_qs };
    for (const QString &uid : uids)
        QCOMPARE(document.count(u"data-uid=\""_qs + uid + u'"'), 1);
    QVERIFY(document.contains(u"impostor"_qs));

    auto o = open(content, world->environment(document, planted), QSize(700, 560), false);
    QVERIFY(o);
    for (const QString &uid : uids) {
        // The chapter of the genuine unit.
        int expected = -1;
        for (const Unit &u : content.units) {
            if (u.uid != uid)
                continue;
            for (qsizetype i = 0; i < content.chapters.size(); ++i) {
                if (content.chapters.at(i).id == u.chapterId)
                    expected = int(i);
            }
        }
        QVERIFY(expected >= 0 && expected != plantedChapter);
        world->notifications.post(EpubReaderNotifications::goToPage, {},
                                  { { EpubReaderNotifications::pageKey, qint64(9999) } });
        FOLIVO_TRY_COMPARE(o->chapterShown(), plantedChapter);
        QVERIFY(o->js(u"document.body.innerText"_qs).toString().contains(u"impostor"_qs));
        o->view->scrollTo({ uid, 0.5, 0 });
        FOLIVO_TRY_COMPARE(o->chapterShown(), expected);
        FOLIVO_TRY_VERIFY(o->js(unitOnScreen(uid)).toBool());
        QVERIFY(!o->js(u"document.body.innerText"_qs).toString().contains(u"impostor"_qs));
    }
}

void tst_EpubReader::mobiConvertedByCalibreReadsInBothModes()
{
    const auto imported = LocalMobiImporter::importMobi(lanternMobi, u"lantern.mobi"_qs);
    QVERIFY2(imported.hasValue(), "the calibre MOBI imports");
    const BookContentResponse content = *imported;
    QCOMPARE(content.book.format, u"mobi"_qs);
    // The library's own document, through the importer.
    // Large type, so that even this short book spreads over several pages.
    world->defaults.set(ReaderKeys::fontSizeIndex, qint64(8));
    auto o = open(content, world->environment(), QSize(640, 480));
    QVERIFY(o);
    const int total = o->model()->totalPages();
    QVERIFY(total >= 3);
    // The converter's page breaks make chapters; the book opens on the first.
    QVERIFY(content.chapters.size() > 1);
    FOLIVO_TRY_VERIFY(o->js(unitOnScreen(content.units.first().uid)).toBool());
    for (int page = 2; page <= total; ++page) {
        QTest::keyClick(o->view.get(), Qt::Key_Right);
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
    }
    QCOMPARE(o->model()->remainingChapterPages(), 0);
    // At the end a next page changes nothing, at once.
    QCOMPARE(o->js(u"(function () { var s = document.scrollingElement; var x = s.scrollLeft;"
                   " var c = document.querySelector('body > section.folivo-chapter');"
                   " folivoNextPage(); return s.scrollLeft === x"
                   " && document.querySelector('body > section.folivo-chapter') === c; })()"_qs)
                 .toBool(),
             true);
    QCOMPARE(o->model()->currentPage(), total);
    FOLIVO_TRY_VERIFY(o->js(unitOnScreen(content.units.last().uid)).toBool());

    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    FOLIVO_TRY_VERIFY(o->model()->currentPage() > 900);
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(1) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    int last = 1;
    while (last < 1001) {
        QTest::keyClick(o->view.get(), Qt::Key_PageDown);
        FOLIVO_TRY_VERIFY(o->model()->currentPage() > last);
        last = o->model()->currentPage();
    }
}

// The look of a unit as the page lays it out: its element, font size in
// pixels and weight.
QString unitLook(const QString &uid)
{
    return QStringLiteral(R"JS(
(function (uid) {
  var e = document.querySelector('[data-uid="' + uid + '"]');
  if (!e) return '';
  var s = getComputedStyle(e);
  return JSON.stringify({ tag: e.tagName.toLowerCase(), size: parseFloat(s.fontSize),
                          weight: parseInt(s.fontWeight, 10) });
})('%1')
)JS")
        .arg(uid);
}

void tst_EpubReader::wordHeadingsShowAsHeadings()
{
    // LibreOffice's document of src/genesis.md: its title and its chapter
    // headings are styled paragraphs ("Title", "Heading 1").
    const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/genesis-office.docx");
    const auto imported = LocalDocxImporter::importDocx(path, u"genesis-office.docx"_qs);
    QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().toString()));
    const BookContentResponse content = *imported;
    // Stored as paragraphs, whatever the reader makes of them.
    QHash<QString, QString> uidOf;
    for (const Unit &u : content.units) {
        QCOMPARE(u.kind, UnitKind::Para);
        uidOf.insert(u.text, u.uid);
    }
    // What the author wrote as the title and as headings, and as body text.
    const QString title = uidOf.value(u"The Harbour Genesis"_qs);
    const QString author = uidOf.value(u"Mira Holloway"_qs);
    const QString heading = uidOf.value(u"Genesis 1"_qs);
    const QString verse
        = uidOf.value(u"1 In the beginning the keeper lit the lamp upon the rock."_qs);
    QVERIFY(!title.isEmpty() && !author.isEmpty() && !heading.isEmpty() && !verse.isEmpty());

    auto o = open(content, world->environment(), QSize(700, 560));
    QVERIFY(o);
    const auto look = [&](const QString &uid) {
        QString json;
        if (!waitInEventLoop([&] { return !(json = o->js(unitLook(uid)).toString()).isEmpty(); },
                             loadTimeoutMs))
            return QJsonObject();
        return QJsonDocument::fromJson(json.toUtf8()).object();
    };
    const QJsonObject titleLook = look(title);
    const QJsonObject authorLook = look(author);
    QVERIFY(!titleLook.isEmpty() && !authorLook.isEmpty());
    writeRenders(*o, u"reader-docx-title"_qs);
    QTest::keyClick(o->view.get(), Qt::Key_Right);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    const QJsonObject headingLook = look(heading);
    const QJsonObject verseLook = look(verse);
    QVERIFY(!headingLook.isEmpty() && !verseLook.isEmpty());
    writeRenders(*o, u"reader-docx-heading"_qs);

    const auto printed = [&] {
        return QJsonDocument(QJsonArray { titleLook, authorLook, headingLook, verseLook })
            .toJson(QJsonDocument::Compact);
    };
    // Body text is body text; the headings are larger and bolder than it,
    // the title larger than a chapter's heading.
    QCOMPARE(verseLook.value(u"tag").toString(), u"p"_qs);
    QCOMPARE(authorLook.value(u"tag").toString(), u"p"_qs);
    QCOMPARE(verseLook.value(u"size").toDouble(), authorLook.value(u"size").toDouble());
    const double body = verseLook.value(u"size").toDouble();
    QVERIFY2(headingLook.value(u"size").toDouble() > 1.2 * body, printed().constData());
    QVERIFY2(titleLook.value(u"size").toDouble() > headingLook.value(u"size").toDouble(),
             printed().constData());
    QVERIFY2(headingLook.value(u"weight").toInt() >= 600, printed().constData());
    QVERIFY2(titleLook.value(u"weight").toInt() >= 600, printed().constData());
    QVERIFY2(verseLook.value(u"weight").toInt() < 600, printed().constData());
}

void tst_EpubReader::rightToLeftMobiReadsRightToLeft()
{
    // calibre's old-format MOBI of the right-to-left Arabic EPUB: it keeps
    // the book's language, none of its directions.
    const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar.mobi");
    const auto imported = LocalMobiImporter::importMobi(path, u"harbour-ar.mobi"_qs);
    QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().toString()));
    auto o = open(*imported, world->environment(), QSize(700, 560));
    QVERIFY(o);
    QVERIFY(o->model()->totalPages() >= 3);
    // The served page says so, and reads so.
    QVERIFY(o->js(u"document.body.classList.contains('folivo-progression-rtl')"_qs).toBool());
    QVERIFY(o->model()->isRightToLeft());
    QCOMPARE(o->js(u"getComputedStyle(document.documentElement).direction"_qs).toString(),
             u"rtl"_qs);
    QCOMPARE(o->view->nextChevron()->direction(), ChevronButton::Direction::left);
    // Pages turn to the left: Left forward, and the first Right back.
    QTest::keyClick(o->view.get(), Qt::Key_Left);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    QTest::keyClick(o->view.get(), Qt::Key_Right);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    QTest::keyClick(o->view.get(), Qt::Key_Left);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);

    // A paragraph of the first chapter as a reader sees it: it starts on the
    // right, and its closing full stop stands at the left end of its last
    // line, left of where it began.
    const QString ends = o->js(uR"JS(
(function () {
  var ps = document.querySelectorAll('body > section.folivo-chapter p');
  for (var i = 0; i < ps.length; i++) {
    var text = ps[i].firstChild;
    if (!text || text.nodeType !== 3 || !/\.$/.test(text.data)) continue;
    var at = function (k) {
      var r = document.createRange(); r.setStart(text, k); r.setEnd(text, k + 1);
      return r.getBoundingClientRect();
    };
    var first = at(0), stop = at(text.data.length - 1), box = ps[i].getBoundingClientRect();
    return JSON.stringify({ firstRight: first.right, stopLeft: stop.left, stopRight: stop.right,
                            boxLeft: box.left, boxRight: box.right,
                            align: getComputedStyle(ps[i]).textAlign });
  }
  return '';
})()
)JS"_qs)
                             .toString();
    const QJsonObject at = QJsonDocument::fromJson(ends.toUtf8()).object();
    QVERIFY2(!at.isEmpty(), "a paragraph ending with a full stop is shown");
    const double middle = (at.value(u"boxLeft").toDouble() + at.value(u"boxRight").toDouble()) / 2;
    QVERIFY2(at.value(u"firstRight").toDouble() > middle, ends.toUtf8().constData());
    QVERIFY2(at.value(u"stopRight").toDouble() < at.value(u"firstRight").toDouble(),
             ends.toUtf8().constData());
    writeRenders(*o, u"reader-mobi-arabic"_qs);
}

void tst_EpubReader::missingDocumentShowsTheFailurePage()
{
    // A book the library does not hold: no document, no EPUB to rebuild it from.
    BookContentResponse content;
    content.book.id = u"user-00000000000000ff"_qs;
    content.book.title = u"Gone"_qs;
    content.book.format = u"epub"_qs;
    auto view = std::make_unique<EpubWebView>(world->environment(), content, std::nullopt,
                                              std::make_shared<VisibleTracker>(), nullptr,
                                              ReaderAppearance::black, 4);
    QSignalSpy failed(view.get(), &EpubWebView::failurePageShown);
    view->resize(600, 400);
    view->show();
    QVERIFY(failed.wait(loadTimeoutMs));
    QVERIFY(view->showsFailurePage());
    FOLIVO_TRY_VERIFY(
        ReaderTestWorld::js(view->page(), u"document.body && document.body.innerText"_qs)
            .toString()
            .contains(u"Cannot prepare this book"_qs));
    const QString text
        = ReaderTestWorld::js(view->page(), u"document.body.innerText"_qs).toString();
    QVERIFY2(text.contains(u"no local epub"_qs), qPrintable(text));
    // Readable on the black page.
    QCOMPARE(
        ReaderTestWorld::js(view->page(), u"getComputedStyle(document.body).color"_qs).toString(),
        u"rgb(234, 234, 231)"_qs);
}

void tst_EpubReader::documentThatNeverLoadsShowsTheFailurePage()
{
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, testBookId, &document);
    auto view = std::make_unique<EpubWebView>(world->environment(document, tidewater), content,
                                              std::nullopt, std::make_shared<VisibleTracker>(),
                                              nullptr, ReaderAppearance::white, 4);
    QVERIFY(showsTheFailurePageAtItsLoad(*view));
    FOLIVO_TRY_VERIFY(
        ReaderTestWorld::js(view->page(), u"document.body && document.body.innerText"_qs)
            .toString()
            .contains(u"Cannot prepare this book"_qs));
    QVERIFY(!view->coordinator()->hasPainted());
}

// A long book whose hidden counting pages started ahead, and whose reader
// page then shows the failure page instead, keeps none of them.
void tst_EpubReader::failurePageLetsTheHiddenPagesGo()
{
    QString document;
    const BookContentResponse content
        = ReaderTestWorld::build(tidewater, u"user-00000000000000e3"_qs, &document);
    auto view = std::make_unique<EpubWebView>(splitEnvironment(document, tidewater, 2), content,
                                              std::nullopt, std::make_shared<VisibleTracker>(),
                                              nullptr, ReaderAppearance::white, 4);
    int added = 0;
    QObject::connect(view->pageCounts(), &EpubPageCountPool::pageAdded, view.get(),
                     [&added] { ++added; });
    QVERIFY(showsTheFailurePageAtItsLoad(*view));
    QCOMPARE(added, 2);
    FOLIVO_TRY_COMPARE(view->pageCounts()->pageCount(), 0);
}

void tst_EpubReader::rendersInLightAndDarkThemes()
{
    world->defaults.setValue(ReaderAppearanceSetting::storageKey, u"white"_qs);
    auto o = openTidewater(QSize(900, 640));
    QVERIFY(o);
    // Two columns from 760 px of page.
    QCOMPARE(o->js(u"document.documentElement.style.getPropertyValue('--USER__colCount')"_qs)
                 .toString()
                 .trimmed(),
             u"2"_qs);
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(2) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    o->model()->setHovered(true); // the chrome shows, as with the pointer at an edge
    FOLIVO_TRY_COMPARE(o->view->previousChevron()->currentOpacity(), 1.0);

    struct Theme
    {
        const char *raw;
        const char *file;
        QColor background;
    };
    const Theme themes[] = { { "white", "epub-reader-light", QColor(Qt::white) },
                             { "black", "epub-reader-dark", QColor(Qt::black) },
                             { "sepia", "epub-reader-sepia", QColor(0xF5, 0xE8, 0xCC) } };
    for (const Theme &t : themes) {
        world->defaults.setValue(ReaderAppearanceSetting::storageKey, QString::fromLatin1(t.raw));
        FOLIVO_TRY_COMPARE(
            o->js(u"getComputedStyle(document.documentElement).backgroundColor"_qs).toString(),
            u"rgb(%1, %2, %3)"_qs.arg(t.background.red())
                .arg(t.background.green())
                .arg(t.background.blue()));
        // The view shows the page in the new colours: the margins in the
        // theme's background, ink in both columns (the title page before it
        // has ink only at the top left).
        const auto inked = [&](const QImage &image, QRect area) {
            int n = 0;
            for (int y = area.top(); y < area.bottom(); y += 3) {
                for (int x = area.left(); x < area.right(); x += 3)
                    n += image.pixelColor(x, y) != t.background ? 1 : 0;
            }
            return n;
        };
        const QRect left(60, 60, 350, o->view->height() - 120);
        const QRect right(o->view->width() / 2 + 40, 60, 350, o->view->height() - 120);
        QImage image;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            (image = o->view->grab().toImage(),
             image.pixelColor(4, image.height() / 2) == t.background
                 && image.pixelColor(image.width() / 2, 12) == t.background
                 && inked(image, left) > 200 && inked(image, right) > 200),
            15000);
        QVERIFY(image.save(m_renders.filePath(QString::fromLatin1(t.file) + u".png"_qs)));
    }
    world->defaults.remove(ReaderAppearanceSetting::storageKey);
}

// A citation whose passage starts on the last lines of a page shows the page
// with its start, tinted, not the next page where only its end stands; on a
// spread of two pages the same holds for a passage at the foot of the right
// one.
void tst_EpubReader::citationAtTheFootOfAPageShowsItsStart_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("render");
    QTest::newRow("one page") << QSize(700, 560) << u"epub-cited-at-foot"_qs;
    QTest::newRow("a spread of two pages") << QSize(1000, 620) << u"epub-cited-at-foot-spread"_qs;
}

void tst_EpubReader::citationAtTheFootOfAPageShowsItsStart()
{
    QFETCH(QSize, size);
    QFETCH(QString, render);
    world->defaults.setValue(ReaderAppearanceSetting::storageKey, u"white"_qs);
    auto o = openParagraphs(size);
    QVERIFY(o);
    const QJsonObject found
        = QJsonDocument::fromJson(o->js(paragraphStartingAtAFoot).toString().toUtf8()).object();
    QVERIFY2(!found.isEmpty(), "no paragraph of the book starts at the foot of a page");
    const QString uid = found.value(u"uid"_qs).toString();
    const int spread = found.value(u"spread"_qs).toInt();
    QVERIFY(o->js(u"(function () { window.__tinted = [];"
                  " new MutationObserver(function (changes) { changes.forEach(function (c) {"
                  "   if (c.target.classList.contains('folivo-anchor-flash'))"
                  "     window.__tinted.push(c.target.getAttribute('data-uid')); }); })"
                  " .observe(document.body, { attributes: true, subtree: true,"
                  "   attributeFilter: ['class'] }); return true; })()"_qs)
                .toBool());
    const QString scrollLeft
        = u"(document.scrollingElement || document.documentElement).scrollLeft"_qs;
    const QString startShown = characterOnScreen(uid + u"@0"_qs);
    for (const bool dark : { false, true }) {
        if (dark) {
            world->defaults.setValue(ReaderAppearanceSetting::storageKey, u"black"_qs);
            FOLIVO_TRY_COMPARE(
                o->js(u"getComputedStyle(document.documentElement).backgroundColor"_qs).toString(),
                u"rgb(0, 0, 0)"_qs);
            world->notifications.post(EpubReaderNotifications::goToPage, {},
                                      { { EpubReaderNotifications::pageKey, qint64(1) } });
            FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
            o->js(u"window.__tinted = []"_qs);
        }
        o->view->scrollTo({ uid, 0.5, 0 });
        FOLIVO_TRY_VERIFY(o->js(u"window.__tinted.indexOf('%1') >= 0"_qs.arg(uid)).toBool());
        // Its first line is on screen, on the spread that holds it, also
        // after the page's second look two frames later.
        FOLIVO_TRY_COMPARE(o->js(scrollLeft).toInt(), spread);
        QVERIFY(o->js(startShown).toBool());
        // The passage is tinted for a moment (the tint fades in: the
        // picture is taken once it is most of the way).
        const QString tint = u"(function (c) { var m = /rgba?\\(([^)]*)\\)/.exec(c);"
                             " var p = m ? m[1].split(',') : [];"
                             " return p.length === 4 ? Number(p[3]) : p.length === 3 ? 1 : 0; })"
                             "(getComputedStyle(document.querySelector('[data-uid=\"%1\"]'))"
                             ".backgroundColor)"_qs.arg(uid);
        FOLIVO_TRY_VERIFY(o->js(tint).toDouble() > 0);
        if (!waitInEventLoop([&] { return o->js(tint).toDouble() > 0.2; }, 1500))
            qInfo("the picture of the cited passage was taken before its tint was whole");
        QVERIFY(o->view->grab().save(
            m_renders.filePath(render + (dark ? u"-dark.png"_qs : u"-light.png"_qs))));
        o->js(u"window.__framesSeen = false; requestAnimationFrame(function () {"
              " requestAnimationFrame(function () { requestAnimationFrame(function () {"
              " window.__framesSeen = true; }); }); })"_qs);
        FOLIVO_TRY_VERIFY(o->js(u"window.__framesSeen"_qs).toBool());
        QCOMPARE(o->js(scrollLeft).toInt(), spread);
        QVERIFY(o->js(startShown).toBool());
    }
    world->defaults.remove(ReaderAppearanceSetting::storageKey);
}

// The page number, and the position shown on hover, are drawn below the last
// line of a full page, at any window size and text size.
void tst_EpubReader::pageNumberStaysClearOfTheText_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("fontSize");
    QTest::newRow("small window, smallest text") << QSize(520, 420) << qint64(0);
    QTest::newRow("small window, small text") << QSize(560, 450) << qint64(2);
    QTest::newRow("default size") << QSize(700, 560) << qint64(4);
    QTest::newRow("tall and narrow, large text") << QSize(480, 900) << qint64(7);
    QTest::newRow("two pages, larger text") << QSize(1000, 640) << qint64(6);
    QTest::newRow("two pages, largest text") << QSize(1200, 800) << qint64(10);
}

void tst_EpubReader::pageNumberStaysClearOfTheText()
{
    QFETCH(QSize, size);
    QFETCH(qint64, fontSize);
    world->defaults.set(ReaderKeys::fontSizeIndex, fontSize);
    world->defaults.setValue(ReaderAppearanceSetting::storageKey, u"white"_qs);
    auto o = openParagraphs(size);
    QVERIFY(o);
    QWidget *footer = o->view->footer();
    for (int page = 2; page <= std::min(4, o->model()->totalPages() - 1); ++page) {
        world->notifications.post(EpubReaderNotifications::goToPage, {},
                                  { { EpubReaderNotifications::pageKey, qint64(page) } });
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
        FOLIVO_TRY_COMPARE(o->model()->restingPageText(), QString::number(page));
        const double lowest = o->js(lowestLineOnScreen).toDouble();
        // A full page: its text reaches into the lower fifth of the view.
        QVERIFY2(lowest > 0.8 * (o->view->height() - 44), qPrintable(QString::number(lowest)));
        int number = -1;
        FOLIVO_TRY_VERIFY((number = topPaintedRow(footer)) >= 0);
        const int numberTop = footer->y() + number;
        QVERIFY2(lowest <= numberTop,
                 qPrintable(u"page %1: text to %2, the number from %3"_qs.arg(page).arg(lowest).arg(
                     numberTop)));
        if (page == 2) {
            // The position on hover stands higher than the number.
            o->model()->setHovered(true);
            int hover = -1;
            FOLIVO_TRY_VERIFY((hover = topPaintedRow(footer)) >= 0 && hover < number);
            QVERIFY2(lowest <= footer->y() + hover,
                     qPrintable(u"text to %1, the position from %2"_qs.arg(lowest).arg(footer->y()
                                                                                       + hover)));
            o->model()->setHovered(false);
            world->clock.advance(1s);
        }
    }
    if (QByteArray(QTest::currentDataTag()) == "default size") {
        for (const bool dark : { false, true }) {
            world->defaults.setValue(ReaderAppearanceSetting::storageKey,
                                     dark ? u"black"_qs : u"white"_qs);
            FOLIVO_TRY_COMPARE(
                o->js(u"getComputedStyle(document.documentElement).backgroundColor"_qs).toString(),
                dark ? u"rgb(0, 0, 0)"_qs : u"rgb(255, 255, 255)"_qs);
            QImage image;
            FOLIVO_TRY_VERIFY((image = o->view->grab().toImage(),
                               image.pixelColor(4, image.height() / 2)
                                   == (dark ? QColor(Qt::black) : QColor(Qt::white))));
            QVERIFY(image.save(m_renders.filePath(dark ? u"epub-page-number-dark.png"_qs
                                                       : u"epub-page-number-light.png"_qs)));
        }
    }
    world->defaults.remove(ReaderAppearanceSetting::storageKey);
}

void tst_EpubReader::rightToLeftBookTurnsLeftward()
{
    auto o = openBook(harbourArabic, u"user-00000000000000c1"_qs, QSize(700, 560));
    QVERIFY(o);
    const int total = o->model()->totalPages();
    QVERIFY2(total >= 8, qPrintable(QString::number(total)));
    QVERIFY(o->model()->isRightToLeft());
    QCOMPARE(o->js(u"getComputedStyle(document.documentElement).direction"_qs).toString(),
             u"rtl"_qs);
    // Ragged lines stay flush with their start, on the right.
    QCOMPARE(o->js(u"getComputedStyle(document.querySelector('body p')).textAlign"_qs).toString(),
             u"start"_qs);
    // The controls point the way the book reads: the next page on the left,
    // the scrubber's first page at the right end of its band.
    QVERIFY(o->view->nextChevron()->geometry().right() < o->view->width() / 2);
    QCOMPARE(o->view->nextChevron()->direction(), ChevronButton::Direction::left);
    QCOMPARE(o->view->nextChevron()->accessibleName(), u"Next page"_qs);
    QVERIFY(o->view->nextChevron()->isVisible());
    QVERIFY(!o->view->previousChevron()->isVisible());
    QVERIFY(o->model()->currentThumbLeft(400) > 300);

    // To the end with Left, a page a press: every character of the book's
    // own documents stands whole on one page, in their order, and the last
    // press lands on the last page the count gave.
    const QStringList pages = turnToTheEnd(*o, Qt::Key_Left);
    QCOMPARE(pages.size(), total);
    for (const QString &page : pages)
        QVERIFY(!page.isEmpty());
    const QString book = spineText(harbourArabic);
    QVERIFY(book.size() > 3000);
    const QString read = pages.join(QString());
    QVERIFY2(read == book, firstDifference(read, book).constData());
    QVERIFY(o->model()->currentThumbLeft(400) < 10);
    // Back to the start with the chevron on the right, a page a click.
    o->model()->setHovered(true);
    for (int page = total - 1; page >= 1; --page) {
        ChevronButton *back = o->view->previousChevron();
        QVERIFY(back->geometry().left() > o->view->width() / 2);
        FOLIVO_TRY_VERIFY(back->isVisible()
                          && !back->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTest::mouseClick(back, Qt::LeftButton);
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
        QCOMPARE(shownCharacters(*o), pages.at(page - 1));
    }
    // Right turns back, Left forward.
    QTest::keyClick(o->view.get(), Qt::Key_Left);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    QTest::keyClick(o->view.get(), Qt::Key_Right);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    QCOMPARE(shownCharacters(*o), pages.first());

    // The scrubber's left end is the book's last page.
    QWidget *scrubber = o->view->scrubber();
    FOLIVO_TRY_VERIFY(!scrubber->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, QPoint(2, scrubber->height() / 2));
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), total);
    QCOMPARE(shownCharacters(*o), pages.last());
    // A page asked for by number shows what turning showed there.
    const int middle = total / 2 + 1;
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(middle) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), middle);
    FOLIVO_TRY_COMPARE(shownCharacters(*o), pages.at(middle - 1));
    // To scroll mode and back: the reading character stays on screen, and
    // the page is the one turning showed it on.
    const QString anchor = o->js(firstCharacterOnScreen).toString();
    QVERIFY(!anchor.isEmpty());
    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    FOLIVO_TRY_VERIFY(o->js(characterOnScreen(anchor)).toBool());
    setScrollMode(false);
    QVERIFY(pageInMode(*o, false));
    FOLIVO_TRY_VERIFY(o->js(characterOnScreen(anchor)).toBool());
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), middle);
    QCOMPARE(shownCharacters(*o), pages.at(middle - 1));

    // A jump to a paragraph (a bookmark, the contents) shows the page where
    // it starts; a search hit shows the page where it stands.
    auto unitWith = [&](const QString &marker) {
        for (const Unit &u : o->content.units) {
            if (u.text.contains(marker))
                return u;
        }
        return Unit {};
    };
    const Unit jump = unitWith(u"(2-5)"_qs);
    QVERIFY(!jump.uid.isEmpty());
    QString jumpText = jump.text;
    jumpText.removeIf([](QChar c) { return c.isSpace(); });
    const int jumpPage = pageOfCharacter(pages, read.indexOf(jumpText));
    QVERIFY(jumpPage > 1);
    o->view->scrollTo({ jump.uid, 0.5, 0 });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), jumpPage);
    QVERIFY(shownCharacters(*o).contains(jumpText.left(20)));

    const Unit hit = unitWith(u"(3-9)"_qs);
    QVERIFY(!hit.uid.isEmpty());
    const int hitPage = pageOfCharacter(pages, read.indexOf(u"(3-9)"_qs));
    QVERIFY(hitPage > jumpPage);
    o->view->setSearchQuery(u"3-9"_qs);
    o->view->setSearchFocus(SearchStepFocus { hit.uid, 0, 1 });
    FOLIVO_TRY_COMPARE(
        o->js(u"document.querySelectorAll('mark.folivo-search-current').length"_qs).toInt(), 1);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), hitPage);
    QVERIFY(shownCharacters(*o).contains(u"(3-9)"_qs));
    o->view->setSearchQuery(QString());

    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(3) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 3);
    writeRenders(*o, u"epub-reader-rtl"_qs);
}

void tst_EpubReader::rightToLeftSpreadStartsOnTheRight()
{
    // Two columns a spread: the first stands on the right, the second on
    // the left, and the next spread goes on where the left column stopped.
    auto o = openBook(harbourArabic, u"user-00000000000000c2"_qs, QSize(900, 640));
    QVERIFY(o);
    QCOMPARE(o->js(u"document.documentElement.style.getPropertyValue('--USER__colCount')"_qs)
                 .toString()
                 .trimmed(),
             u"2"_qs);
    const int firstChapter = o->model()->chapterStarts().at(1).start;
    const int secondChapter = o->model()->chapterStarts().at(2).start;
    QVERIFY(secondChapter - firstChapter >= 2);
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(firstChapter) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), firstChapter);
    const QStringList spreads = turnToTheEnd(*o, Qt::Key_Left);
    QVERIFY(!spreads.isEmpty());
    const QString read = spreads.join(QString());
    const QString book = spineText(harbourArabic);
    QVERIFY2(book.endsWith(read), firstDifference(read, book.right(read.size())).constData());
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(firstChapter) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), firstChapter);
    const QString extentText = o->js(textExtentOnScreen).toString();
    const QJsonObject extent = QJsonDocument::fromJson(extentText.toUtf8()).object();
    const double middle = o->view->webView()->width() / 2.0;
    QVERIFY2(extent.value(u"first").toDouble() > middle, qPrintable(extentText));
    QVERIFY2(extent.value(u"last").toDouble() < middle, qPrintable(extentText));
}

void tst_EpubReader::verticalBookFillsThePageAndTurnsLeftward()
{
    // Wide enough for two columns of a horizontal book.
    auto o = openBook(minatoVertical, u"user-00000000000000c3"_qs, QSize(900, 640));
    QVERIFY(o);
    const int total = o->model()->totalPages();
    QVERIFY2(total >= 6, qPrintable(QString::number(total)));
    QVERIFY(o->model()->isRightToLeft());
    QCOMPARE(o->js(u"getComputedStyle(document.querySelector('section.folivo-chapter'))"
                   ".writingMode"_qs)
                 .toString(),
             u"vertical-rl"_qs);
    QVERIFY(o->js(u"document.documentElement.style.getPropertyValue('--USER__colCount')"_qs)
                .toString()
                .isEmpty());
    QVERIFY(o->view->nextChevron()->geometry().right() < o->view->width() / 2);

    const QStringList pages = turnToTheEnd(*o, Qt::Key_Left);
    QCOMPARE(pages.size(), total);
    const QString book = spineText(minatoVertical);
    QVERIFY(book.size() > 2000);
    const QString read = pages.join(QString());
    QVERIFY2(read == book, firstDifference(read, book).constData());

    // A full page (the first chapter's first) runs its lines from the top
    // reserve to the footer's band:
    // the page's height, not a part of it.
    const int firstChapter = o->model()->chapterStarts().at(1).start;
    QVERIFY(o->model()->chapterStarts().at(2).start - firstChapter >= 2);
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(firstChapter) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), firstChapter);
    FOLIVO_TRY_COMPARE(shownCharacters(*o), pages.at(firstChapter - 1));
    const QString extentText = o->js(textExtentOnScreen).toString();
    const QJsonObject extent = QJsonDocument::fromJson(extentText.toUtf8()).object();
    const double height = o->view->webView()->height();
    const double width = o->view->webView()->width();
    QVERIFY2(extent.value(u"top").toDouble() >= 36 - 1 && extent.value(u"top").toDouble() < 36 + 30,
             qPrintable(extentText));
    QVERIFY2(extent.value(u"bottom").toDouble() <= height - 28 + 1
                 && extent.value(u"bottom").toDouble() > 0.85 * height,
             qPrintable(extentText));
    // Its lines fill the page from right to left.
    QVERIFY2(extent.value(u"first").toDouble() > 0.75 * width
                 && extent.value(u"last").toDouble() < 0.25 * width,
             qPrintable(extentText));

    // Back to the start with Right, the same pages.
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(total) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), total);
    for (int page = total - 1; page >= 1; --page) {
        QTest::keyClick(o->view.get(), Qt::Key_Right);
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
        QCOMPARE(shownCharacters(*o), pages.at(page - 1));
    }
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(firstChapter + 1) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), firstChapter + 1);
    o->model()->setHovered(true);
    FOLIVO_TRY_COMPARE(o->view->nextChevron()->currentOpacity(), 1.0);
    writeRenders(*o, u"epub-reader-vertical"_qs);
}

void tst_EpubReader::spineDirectionTurnsPagesWhereChaptersSayNone_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("spine rtl") << harbourSpineRtl << u"user-00000000000000d1"_qs << true;
    QTest::newRow("spine ltr") << harbourSpineLtr << u"user-00000000000000d2"_qs << false;
    QTest::newRow("no direction") << harbourUndirected << u"user-00000000000000d3"_qs << false;
}

void tst_EpubReader::spineDirectionTurnsPagesWhereChaptersSayNone()
{
    QFETCH(QString, path);
    QFETCH(QString, bookId);
    QFETCH(bool, rightToLeft);
    auto o = openBook(path, bookId, QSize(700, 560));
    QVERIFY(o);
    const int total = o->model()->totalPages();
    QVERIFY2(total >= 8, qPrintable(QString::number(total)));
    QCOMPARE(o->model()->isRightToLeft(), rightToLeft);
    QCOMPARE(o->js(u"getComputedStyle(document.querySelector('body p')).direction"_qs).toString(),
             rightToLeft ? u"rtl"_qs : u"ltr"_qs);
    const bool nextOnTheLeft = o->view->nextChevron()->geometry().right() < o->view->width() / 2;
    QCOMPARE(nextOnTheLeft, rightToLeft);
    QCOMPARE(o->model()->currentThumbLeft(400) > 300, rightToLeft);

    // The key that points back does not leave the first page.
    const Qt::Key forward = rightToLeft ? Qt::Key_Left : Qt::Key_Right;
    const Qt::Key back = rightToLeft ? Qt::Key_Right : Qt::Key_Left;
    const QString first = shownCharacters(*o);
    QTest::keyClick(o->view.get(), back);
    QTest::keyClick(o->view.get(), forward);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
    QTest::keyClick(o->view.get(), back);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
    QCOMPARE(shownCharacters(*o), first);

    // To the end with the forward key, a page a press: the book's own text,
    // whole and in order.
    const QStringList pages = turnToTheEnd(*o, forward);
    QCOMPARE(pages.size(), total);
    const QString book = spineText(path);
    QVERIFY(book.size() > 3000);
    const QString read = pages.join(QString());
    QVERIFY2(read == book, firstDifference(read, book).constData());

    // The scrubber runs the same way: the last page at its left end in a
    // right-to-left book, at its right end otherwise.
    QCOMPARE(o->model()->currentThumbLeft(400) < 10, rightToLeft);
    QCOMPARE(o->model()->currentThumbLeft(400) > 300, !rightToLeft);
    if (rightToLeft) {
        world->notifications.post(EpubReaderNotifications::goToPage, {},
                                  { { EpubReaderNotifications::pageKey, qint64(2) } });
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), 2);
        writeRenders(*o, u"epub-reader-spine-rtl"_qs);
    }
}

void tst_EpubReader::verticalBookScrollsAlongItsLines()
{
    auto o = openBook(minatoVertical, u"user-00000000000000c4"_qs, QSize(900, 640));
    QVERIFY(o);
    const int firstChapter = o->model()->chapterStarts().at(1).start;
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(firstChapter + 1) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), firstChapter + 1);
    // The first character on the page (its pages stack downwards: one on
    // screen in both directions).
    const QString firstOnScreen = QStringLiteral(R"JS(
(function () {
  var k = window.__folivoRectScale();
  var units = document.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++) {
    var walker = document.createTreeWalker(units[i], NodeFilter.SHOW_TEXT), base = 0;
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      for (var j = 0; j < n.data.length; j++) {
        if (!n.data[j].trim()) continue;
        var r = document.createRange(); r.setStart(n, j); r.setEnd(n, j + 1);
        var b = r.getBoundingClientRect();
        if (b.width > 0 && b.right * k > 0 && b.left * k < innerWidth && b.bottom * k > 0
            && b.top * k < innerHeight)
          return units[i].getAttribute('data-uid') + '@' + (base + j);
      }
      base += n.data.length;
    }
  }
  return '';
})()
)JS");
    const QString pagedAnchor = o->js(firstOnScreen).toString();
    QVERIFY(!pagedAnchor.isEmpty());
    QVERIFY(pagedAnchor != o->content.units.at(0).uid + u"@0"_qs);

    // In scroll mode the reading character stays on screen, and the book
    // runs sideways as far as its lines go, never downwards.
    setScrollMode(true);
    QVERIFY(pageInMode(*o, true));
    FOLIVO_TRY_VERIFY(o->js(characterOnScreen(pagedAnchor)).toBool());
    const QString geometryScript
        = u"(function () { var s = document.scrollingElement || document.documentElement;"
          " return JSON.stringify({ left: s.scrollLeft, top: s.scrollTop, width: s.scrollWidth,"
          " height: s.scrollHeight, w: innerWidth, h: innerHeight }); })()"_qs;
    auto geometry = [&] {
        return QJsonDocument::fromJson(o->js(geometryScript).toString().toUtf8()).object();
    };
    const QJsonObject extent = geometry();
    QVERIFY2(extent.value(u"width").toDouble() > 3 * extent.value(u"w").toDouble(),
             QJsonDocument(extent).toJson().constData());
    QVERIFY2(extent.value(u"height").toDouble() <= extent.value(u"h").toDouble() + 1,
             QJsonDocument(extent).toJson().constData());

    // Page 1 asked for by number: the book's start is on screen, and the
    // page number stays 1 once the page has looked at what it shows (its
    // report of the units on screen comes after its reports of the page).
    auto goToTheFirstPage = [&] {
        const qsizetype looked = o->messages.count(u"visible"_qs);
        world->notifications.post(EpubReaderNotifications::goToPage, {},
                                  { { EpubReaderNotifications::pageKey, qint64(1) } });
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1);
        FOLIVO_TRY_VERIFY(o->js(unitOnScreen(o->content.units.first().uid)).toBool());
        FOLIVO_TRY_VERIFY(o->messages.count(u"visible"_qs) > looked);
        QCOMPARE(o->model()->currentPage(), 1);
    };

    // From the first page, forward a screen's most a press: the scroll goes
    // left, every paragraph of the book passes the screen in its order, and
    // the end is the last step of the scale.
    goToTheFirstPage();
    if (QTest::currentTestFailed())
        return;
    const QString unitsOnScreen
        = u"Array.from(document.querySelectorAll('[data-uid]')).filter(function (el) {"
          " var k = window.__folivoRectScale(); return Array.from(el.getClientRects())"
          ".some(function (r) { return r.width > 0 && r.right * k > 0 && r.left * k < innerWidth"
          " && r.bottom * k > 0 && r.top * k < innerHeight; }); })"
          ".map(function (el) { return el.getAttribute('data-uid'); })"_qs;
    QStringList seen;
    auto see = [&] {
        for (const QVariant &uid : o->js(unitsOnScreen).toList()) {
            if (!seen.contains(uid.toString()))
                seen.append(uid.toString());
        }
    };
    see();
    auto atTheEnd = [&] {
        const QJsonObject g = geometry();
        return -g.value(u"left").toDouble() + g.value(u"w").toDouble()
            >= g.value(u"width").toDouble() - 2;
    };
    for (int press = 0; press < 200 && !atTheEnd(); ++press) {
        const double before = geometry().value(u"left").toDouble();
        QTest::keyClick(o->view.get(), press % 2 ? Qt::Key_Down : Qt::Key_Left);
        FOLIVO_TRY_VERIFY(geometry().value(u"left").toDouble() < before);
        QCOMPARE(geometry().value(u"top").toDouble(), 0.0);
        see();
    }
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1001);
    QStringList bookUnits;
    for (const Unit &u : o->content.units)
        bookUnits.append(u.uid);
    QCOMPARE(seen, bookUnits);
    // Right goes back.
    const int atEnd = int(geometry().value(u"left").toDouble());
    QTest::keyClick(o->view.get(), Qt::Key_Right);
    FOLIVO_TRY_VERIFY(geometry().value(u"left").toDouble() > atEnd);
    FOLIVO_TRY_VERIFY(o->model()->currentPage() < 1001);

    // The wheel turned down goes on along the lines.
    goToTheFirstPage();
    if (QTest::currentTestFailed())
        return;
    QWidget *target = o->view->webView()->webView()->focusProxy();
    if (!target)
        target = o->view->webView()->webView();
    const QPointF at(400, 300);
    QWheelEvent notch(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &notch);
    FOLIVO_TRY_VERIFY(geometry().value(u"left").toDouble() < -20);
    QCOMPARE(geometry().value(u"top").toDouble(), 0.0);
    FOLIVO_TRY_VERIFY(o->model()->currentPage() > 1);

    // A jump (the contents, a bookmark, a saved position) brings the
    // paragraph's start to the right edge of the screen; the reader's
    // tracker then names it as the position to save.
    auto unitIn = [&](int chapter, int nth) {
        int n = 0;
        for (const Unit &u : o->content.units) {
            if (u.chapterId == o->content.chapters.at(chapter).id && n++ == nth)
                return u;
        }
        return Unit {};
    };
    const Unit jump = unitIn(2, 2);
    QVERIFY(!jump.uid.isEmpty());
    const qsizetype reportsBeforeJump = o->progress.size();
    const int pageBeforeJump = o->model()->currentPage();
    o->view->scrollTo({ jump.uid, 0.5, 0 });
    const QString startFromRight
        = u"(function () { var k = window.__folivoRectScale();"
          " var r = document.querySelector('[data-uid=\"%1\"]').getClientRects()[0];"
          " return innerWidth - r.right * k; })()"_qs.arg(jump.uid);
    FOLIVO_TRY_VERIFY(o->js(startFromRight).toDouble() >= 0
                      && o->js(startFromRight).toDouble() < 60);
    FOLIVO_TRY_VERIFY(o->tracker->ids.contains(jump.uid));
    // The page reports on its own timer, after the tracker has named the
    // paragraph: the page reached is the one reported after the jump.
    FOLIVO_TRY_VERIFY(o->progress.size() > reportsBeforeJump
                      && o->model()->currentPage() != pageBeforeJump);
    const int jumpedTo = o->model()->currentPage();
    QVERIFY(jumpedTo > 1 && jumpedTo < 1001);

    // A search hit in the last chapter comes on screen.
    const Unit last = unitIn(int(o->content.chapters.size()) - 1, 1);
    QVERIFY(last.text.size() > 8);
    const QString phrase = last.text.mid(2, 4);
    o->view->setSearchQuery(phrase);
    o->view->setSearchFocus(SearchStepFocus { last.uid, 0, 1 });
    const QString currentMarkOnScreen
        = u"(function () { var k = window.__folivoRectScale();"
          " var m = document.querySelector('mark.folivo-search-current'); if (!m) return false;"
          " var r = m.getBoundingClientRect(); return r.left * k >= 0 && r.right * k <= innerWidth"
          " && r.top * k >= 0 && r.bottom * k <= innerHeight; })()"_qs;
    FOLIVO_TRY_VERIFY(o->js(currentMarkOnScreen).toBool());
    o->view->setSearchQuery(QString());

    // The ends of the scale (a page asked for by number) are the book's ends.
    world->notifications.post(EpubReaderNotifications::goToPage, {},
                              { { EpubReaderNotifications::pageKey, qint64(1001) } });
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), 1001);
    FOLIVO_TRY_VERIFY(o->js(unitOnScreen(o->content.units.last().uid)).toBool());
    goToTheFirstPage();
    if (QTest::currentTestFailed())
        return;

    // Back to the jump, then to paged mode: the character read stays on screen.
    o->view->scrollTo({ jump.uid, 0.5, 0 });
    FOLIVO_TRY_VERIFY(o->js(startFromRight).toDouble() >= 0
                      && o->js(startFromRight).toDouble() < 60);
    FOLIVO_TRY_COMPARE(o->model()->currentPage(), jumpedTo);
    // The text runs to the left edge; the bottom margin is clear.
    writeRenders(*o, u"epub-reader-vertical-scroll"_qs,
                 QPoint(o->view->width() / 2, o->view->height() - 50));
    const QString scrollAnchor = jump.uid + u"@0"_qs;
    setScrollMode(false);
    QVERIFY(pageInMode(*o, false));
    FOLIVO_TRY_VERIFY(o->js(characterOnScreen(scrollAnchor)).toBool());
}

void tst_EpubReader::rightToLeftHeadingsStandAtTheirStart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<bool>("scroll");
    QTest::addColumn<QString>("render");
    // Pandoc's sheet sets every heading flush left; the chapters say rtl on
    // their root, or only the spine does.
    QTest::newRow("rtl chapters, paged")
        << harbourArabic << u"user-00000000000000e1"_qs << false << u"epub-reader-rtl-heading"_qs;
    QTest::newRow("rtl chapters, scroll") << harbourArabic << u"user-00000000000000e2"_qs << true
                                          << u"epub-reader-rtl-heading-scroll"_qs;
    QTest::newRow("rtl spine, paged")
        << harbourSpineRtl << u"user-00000000000000e3"_qs << false << QString();
}

void tst_EpubReader::rightToLeftHeadingsStandAtTheirStart()
{
    QFETCH(QString, path);
    QFETCH(QString, bookId);
    QFETCH(bool, scroll);
    QFETCH(QString, render);
    setScrollMode(scroll);
    auto o = openBook(path, bookId, QSize(760, 560));
    QVERIFY(o);
    QVERIFY(pageInMode(*o, scroll));
    QVERIFY(o->model()->isRightToLeft());
    for (const int chapter : { 1, 2 }) {
        const QString id = o->content.chapters.at(chapter).id;
        o->view->scrollTo({ id, 0.5, 0 });
        // Where the heading's words stand in its box, as a reader sees them.
        const QString script
            = u"(function () { var k = window.__folivoRectScale();"
              " var c = document.getElementById('%1'); if (!c) return '';"
              " var h = c.querySelector('h1, h2, h3, h4, h5, h6'); if (!h) return '';"
              " var range = document.createRange(); range.selectNodeContents(h);"
              " var t = range.getBoundingClientRect(), b = h.getBoundingClientRect();"
              " var cs = getComputedStyle(h);"
              " if (!(t.right * k > 0 && t.left * k < innerWidth)) return '';"
              " return JSON.stringify({ textLeft: t.left * k, textRight: t.right * k,"
              " boxLeft: (b.left + parseFloat(cs.paddingLeft)) * k,"
              " boxRight: (b.right - parseFloat(cs.paddingRight)) * k }); })()"_qs.arg(id);
        QString text;
        FOLIVO_TRY_VERIFY(!(text = o->js(script).toString()).isEmpty());
        const QJsonObject e = QJsonDocument::fromJson(text.toUtf8()).object();
        // Flush with the right side of its box, well clear of the left.
        QVERIFY2(std::abs(e.value(u"textRight").toDouble() - e.value(u"boxRight").toDouble())
                     <= 1.5,
                 qPrintable(text));
        QVERIFY2(e.value(u"textLeft").toDouble() > e.value(u"boxLeft").toDouble() + 40,
                 qPrintable(text));
    }
    if (!render.isEmpty())
        writeRenders(*o, render);
}

// Holds back the reader page's hand-out of runs to the hidden pages, as a
// long book's parse does: the hidden pages have loaded their chapters long
// before the reader page lays its first page out. window.__heldRuns() says
// how many are held and the last one's width; window.__sendHeldRuns(all)
// sends them on, every one or only the newest, and lets later ones go.
const QString holdRuns = QStringLiteral(R"JS(
(function () {
  var held = [];
  var through = false;
  var wrap = function () {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.countPages || handlers.countPages.held)
      return;
    var real = handlers.countPages;
    handlers.countPages = { held: true, postMessage: function (body) {
      if (body && body.runs && !through)
        held.push(body);
      else
        real.postMessage(body);
    } };
    window.__sendHeldRuns = function (all) {
      through = true;
      (all ? held : held.slice(-1)).forEach(function (body) { real.postMessage(body); });
      held = [];
      return true;
    };
  };
  window.__heldRuns = function () {
    return [held.length, held.length ? held[held.length - 1].recipe.width : 0];
  };
  wrap();
  document.addEventListener('readystatechange', wrap);
})();
)JS");

void tst_EpubReader::splitCountReadsEveryCharacterOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("forward");
    // The view's width once the hidden pages count ahead (0: left as it is).
    QTest::addColumn<int>("resizedTo");
    // Books opened nowhere else under these ids, so each count starts with an
    // empty cache.
    QTest::newRow("right to left") << harbourArabic << u"user-00000000000000d1"_qs
                                   << QSize(700, 560) << int(Qt::Key_Left) << 0;
    QTest::newRow("right to left by the spine") << harbourSpineRtl << u"user-00000000000000d2"_qs
                                                << QSize(700, 560) << int(Qt::Key_Left) << 0;
    QTest::newRow("vertical lines") << minatoVertical << u"user-00000000000000d3"_qs
                                    << QSize(900, 640) << int(Qt::Key_Left) << 0;
    // A view of two columns narrowed to one while the reader page parses:
    // the hidden pages began in the layout of the width they were told.
    QTest::newRow("two columns narrowed meanwhile")
        << tidewater << u"user-00000000000000d4"_qs << QSize(960, 620) << int(Qt::Key_Right) << 700;
}

// Counted by the reader page and two hidden pages, a book's count is the
// pages a person turns through, and every character of the book's own
// documents stands whole on one of them, in order, whichever way its pages
// and lines run. The hidden pages start counting their runs before the
// reader page has laid out its first page (as with a long book, the reader
// page's hand-out is held back until they have), in the layout they work out
// from the reader's view and settings; when the runs are handed out, a page
// that guessed the layout keeps its counts, and one that did not counts its
// run again.
void tst_EpubReader::splitCountReadsEveryCharacterOnce()
{
    QFETCH(QString, path);
    QFETCH(QString, bookId);
    QFETCH(QSize, size);
    QFETCH(int, forward);
    QFETCH(int, resizedTo);
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(path, bookId, &document);
    auto o = std::make_unique<Open>();
    o->content = content;
    o->view = std::make_unique<ReflowReaderView>(splitEnvironment(document, path, 2), content,
                                                 std::nullopt, o->tracker, o->quotes.get());
    o->page()->scripts().insert(ReaderWebProfile::userScript(u"hold-runs"_qs, holdRuns,
                                                             QWebEngineScript::DocumentCreation));
    EpubPageCountPool *pool = o->view->webView()->pageCounts();
    QList<int> ahead;
    QList<QPair<int, bool>> checked;
    QObject::connect(pool, &EpubPageCountPool::startedAhead, o->view.get(),
                     [&ahead](int first) { ahead.append(first); });
    QObject::connect(pool, &EpubPageCountPool::aheadChecked, o->view.get(),
                     [&checked](int first, bool kept) {
                         checked.append({ first, kept });
                     });
    Open *raw = o.get();
    QObject::connect(pool, &EpubPageCountPool::runAnswered, o->view.get(),
                     [raw](int first, bool counted) {
                         raw->hiddenRuns.append({ first, counted });
                     });
    o->view->resize(size);
    o->view->show();
    QVERIFY(QTest::qWaitForWindowExposed(o->view.get()));
    FOLIVO_TRY_COMPARE_WITH_TIMEOUT(ahead.size(), 2, loadTimeoutMs);
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(o->js(u"window.__heldRuns()[0]"_qs).toInt() > 0, loadTimeoutMs);
    bool all = true;
    if (resizedTo > 0) {
        o->view->resize(resizedTo, size.height());
        // The reader page lays its pages out again at the new width and asks
        // anew; the runs of its first layout are never handed out.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            o->js(u"window.__heldRuns()[1] === window.innerWidth"_qs).toBool()
                && o->js(u"window.innerWidth"_qs).toInt() < size.width(),
            loadTimeoutMs);
        all = false;
    }
    QVERIFY(o->js(u"window.__sendHeldRuns(%1)"_qs.arg(all ? u"true"_qs : u"false"_qs)).toBool());
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
        o->model()->totalPages() > 1 && !o->model()->isShownPageEstimated(), loadTimeoutMs);
    FOLIVO_TRY_COMPARE(pool->pageCount(), 0);
    // Each run counted ahead and handed out as it was planned is checked
    // (a run the reader page cut otherwise, as it does when the plan comes
    // late on a loaded machine, is loaded anew and counted from its start).
    const bool kept = resizedTo == 0;
    QVERIFY(!checked.isEmpty());
    for (const auto &[first, wasKept] : std::as_const(checked)) {
        QVERIFY(ahead.contains(first));
        QCOMPARE(wasKept, kept);
    }
    QCOMPARE(o->countedRuns(), 2);
    const QByteArray failure = readToTheEnd(*o, path, Qt::Key(forward));
    QVERIFY2(failure.isEmpty(), failure.constData());
}

// A book shorter than the split's threshold counts in the reader page: no
// hidden page is made for it.
void tst_EpubReader::shortBookCountsWithoutHiddenPages()
{
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, testBookId, &document);
    auto o = open(content, splitEnvironment(document, tidewater, 2, 10 * qint64(document.size())),
                  QSize(710, 570));
    QVERIFY(o);
    QVERIFY(!o->model()->isShownPageEstimated());
    QCOMPARE(o->js(u"window.__folivoPageCountSplit.helpers"_qs).toInt(), 0);
    QVERIFY(o->hiddenRuns.isEmpty());
    QCOMPARE(o->hiddenReleased, 0);
    QCOMPARE(o->view->webView()->pageCounts()->pageCount(), 0);
    // From a threshold below its size, the book is shared out.
    auto shared = open(content, splitEnvironment(document, tidewater, 2, qint64(document.size())),
                       QSize(720, 570));
    QVERIFY(shared);
    QCOMPARE(shared->js(u"window.__folivoPageCountSplit.helpers"_qs).toInt(), 2);
    QVERIFY(!shared->hiddenRuns.isEmpty());
}

void tst_EpubReader::countedBookReopensWithoutHiddenPages_data()
{
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<bool>("storageLost");
    QTest::newRow("kept in the page's storage") << QString(testBookId) << false;
    // The page closed right after its count, before its storage had it.
    QTest::newRow("lost by the page's storage") << u"user-00000000000000f7"_qs << true;
}

// Opened again at a size its pages were counted at, a book takes the cached
// count: no hidden page loads it, even when the page's storage lost it.
void tst_EpubReader::countedBookReopensWithoutHiddenPages()
{
    QFETCH(QString, bookId);
    QFETCH(bool, storageLost);
    const QString stored = u"Object.keys(localStorage).some(function (k) { "
                           "return k.indexOf('folivo-pagination-v1:') === 0; })"_qs;
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, bookId, &document);
    auto first = open(content, splitEnvironment(document, tidewater, 2), QSize(750, 560));
    QVERIFY(first);
    QVERIFY(!first->hiddenRuns.isEmpty());
    const int total = first->model()->totalPages();
    if (storageLost) {
        first->js(u"localStorage.clear()"_qs);
        QVERIFY(!first->js(stored).toBool());
    }
    first.reset();
    auto again = open(content, splitEnvironment(document, tidewater, 2), QSize(750, 560));
    QVERIFY(again);
    QCOMPARE(again->model()->totalPages(), total);
    QVERIFY(!again->model()->isShownPageEstimated());
    QVERIFY(again->hiddenRuns.isEmpty());
    QCOMPARE(again->hiddenAdded, 0);
    QCOMPARE(again->hiddenReleased, 0);
    QCOMPARE(again->view->webView()->pageCounts()->pageCount(), 0);
    // The application's next run finds it in the page's storage again.
    QVERIFY(again->js(stored).toBool());
}

// Opened in a new run of the application, which has not seen it counted, a
// book whose count is cached starts its hidden pages ahead, and they go as
// soon as the reader page finds the count: none counts, none stays, and
// the count is the one cached.
void tst_EpubReader::countedBookNewToTheApplicationLetsItsHiddenPagesGo()
{
    QString document;
    const BookContentResponse content
        = ReaderTestWorld::build(tidewater, u"user-00000000000000e2"_qs, &document);
    auto first = open(content, splitEnvironment(document, tidewater, 2), QSize(760, 565));
    QVERIFY(first);
    QCOMPARE(first->hiddenAddedAhead, 2);
    FOLIVO_TRY_VERIFY(!first->model()->isShownPageEstimated());
    const int total = first->model()->totalPages();
    first.reset();
    EpubPageCountPool::forgetCountedLayouts();
    auto again = open(content, splitEnvironment(document, tidewater, 2), QSize(760, 565));
    QVERIFY(again);
    QCOMPARE(again->model()->totalPages(), total);
    QVERIFY(!again->model()->isShownPageEstimated());
    QCOMPARE(again->hiddenAddedAhead, 2);
    FOLIVO_TRY_COMPARE(again->hiddenReleased, 1);
    QCOMPARE(again->view->webView()->pageCounts()->pageCount(), 0);
    QVERIFY(again->hiddenRuns.isEmpty());
    // Known now: the next opening makes none.
    again.reset();
    auto third = open(content, splitEnvironment(document, tidewater, 2), QSize(760, 565));
    QVERIFY(third);
    QCOMPARE(third->hiddenAdded, 0);
    QCOMPARE(third->model()->totalPages(), total);
}

// A hidden page whose process ends before it answers costs the count
// nothing: its run is counted all the same, and the count is the pages
// turned through.
void tst_EpubReader::hiddenPageLostLeavesTheCountExact()
{
    QString document;
    const BookContentResponse content = ReaderTestWorld::build(tidewater, testBookId, &document);
    auto o = std::make_unique<Open>();
    o->content = content;
    o->view = std::make_unique<ReflowReaderView>(splitEnvironment(document, tidewater, 2), content,
                                                 std::nullopt, o->tracker, o->quotes.get());
    EpubPageCountPool *pool = o->view->webView()->pageCounts();
    int ended = 0;
    bool killed = false;
    QObject::connect(pool, &EpubPageCountPool::pageAdded, o->view.get(), [&](QWebEnginePage *page) {
        if (killed)
            return;
        killed = true;
        // Its process ends as soon as it is known, before the book
        // is in the page.
        auto sent = std::make_shared<bool>(false);
        QObject::connect(page, &QWebEnginePage::loadProgress, page, [page, sent] {
            const qint64 pid = page->renderProcessPid();
            if (pid > 0 && !*sent) {
                *sent = true;
                ::kill(pid_t(pid), SIGKILL);
            }
        });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                         [&ended] { ++ended; });
    });
    QTest::ignoreMessage(QtWarningMsg, "a hidden counting page's process ended");
    o->view->resize(730, 560);
    o->view->show();
    QVERIFY(QTest::qWaitForWindowExposed(o->view.get()));
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(o->model()->totalPages() > 1, loadTimeoutMs);
    QVERIFY(killed);
    FOLIVO_TRY_COMPARE(ended, 1);
    FOLIVO_TRY_COMPARE(pool->pageCount(), 0);
    const int total = o->model()->totalPages();
    for (int page = 2; page <= total; ++page) {
        QTest::keyClick(o->view.get(), Qt::Key_Right);
        FOLIVO_TRY_COMPARE(o->model()->currentPage(), page);
    }
    QCOMPARE(o->chapterShown(), int(o->content.chapters.size()) - 1);
    QVERIFY(o->js(u"(function () { var s = document.scrollingElement;"
                  " return s.scrollLeft + s.clientWidth >= s.scrollWidth - 1; })()"_qs)
                .toBool());
}

// Each hidden page parses only the chapters it counts: the document it
// holds when it counts is the run's chapters of the reader document, marked
// with the run's first index, and the count is still exact. It loads that
// run once, while the reader page parses the book: the runs the reader page
// hands out are the ones the hidden pages were made with.
void tst_EpubReader::pageMadeRunByRunIsThePageMadeWhole_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("runs");
    QTest::newRow("two runs") << tidewater << 2;
    QTest::newRow("four runs") << tidewater << 4;
    QTest::newRow("a chapter a run") << tidewater << 0;
    QTest::newRow("right to left") << harbourArabic << 3;
    QTest::newRow("right to left by the spine") << harbourSpineRtl << 3;
    QTest::newRow("vertical lines") << minatoVertical << 4;
    // The book's own markup that could pass for the reader's: templates,
    // sections, white space after the body.
    QTest::newRow("book's own templates") << QString() << 3;
}

// The reader page made run by run, for the hidden pages to have their runs
// early, is byte for byte the page the sanitiser makes of the whole book,
// and each run's own document holds that page's head and the very chapters
// of that page, and the index of its first.
void tst_EpubReader::pageMadeRunByRunIsThePageMadeWhole()
{
    QFETCH(QString, path);
    QFETCH(int, runs);
    QString document;
    if (path.isEmpty()) {
        QList<EpubReaderBuilder::SpineDoc> docs;
        for (int c = 0; c < 5; ++c)
            docs.append({ u"EPUB/c%1.xhtml"_qs.arg(c),
                          u"<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                          "<head><title>t</title></head><body>\n<section><p>Part %1</p>"
                          "<template><section class=\"folivo-chapter\">x</section></template>"
                          "</section>\n<p>&lt;template class=\"folivo-spine\"&gt; %1 &amp; "
                          "</p>\n</body>\n</html>\n\n"_qs.arg(c) });
        document = EpubReaderBuilder::buildReaderDocument(u"user-00000000000000e1"_qs, docs,
                                                          EpubReaderBuilder::UnitMode::Current)
                       .document;
    } else {
        ReaderTestWorld::build(path, testBookId, &document);
    }
    const QByteArray whole = EpubSanitizer::sanitizedReaderPage(document).toUtf8();
    const QList<qint64> sizes = EpubPageCountShare::chapterSizes(document);
    QVERIFY(sizes.size() >= 3);
    QList<QPair<int, int>> cut;
    if (runs == 0) {
        for (int i = 0; i < sizes.size(); ++i)
            cut.append({ i, i + 1 });
    } else {
        cut = EpubPageCountShare::splitByWeight(sizes, QList<double>(runs, 1.0), 200);
    }
    QVERIFY(cut.size() >= 2);
    QList<int> order;
    for (int i = 1; i < cut.size(); ++i)
        order.append(i);
    order.append(0);
    QList<QPair<int, int>> made;
    QList<QByteArray> shares;
    const std::optional<QByteArray> page = EpubSchemeHandler::pageByRuns(
        document, cut, order, [&](QPair<int, int> run, QByteArray share) {
            made.append(run);
            shares.append(std::move(share));
        });
    QVERIFY(page);
    QVERIFY2(*page == whole,
             firstDifference(QString::fromUtf8(*page), QString::fromUtf8(whole)).constData());
    // The runs after the reader page's own, as each was made.
    QCOMPARE(made, cut.mid(1));
    // The whole page's chapters, from the mark of each to the next one's.
    const QByteArrayView mark = EpubPageCountShare::chapterMark();
    const auto chaptersOf = [&](const QByteArray &text) {
        QList<QByteArray> out;
        qsizetype at = text.indexOf(mark);
        while (at >= 0) {
            qsizetype next = text.indexOf(mark, at + mark.size());
            const qsizetype stop = next >= 0 ? next : text.lastIndexOf("</template>") + 11;
            out.append(text.mid(at, stop - at));
            at = next;
        }
        return out;
    };
    const QList<QByteArray> chapters = chaptersOf(whole);
    QCOMPARE(chapters.size(), sizes.size());
    const QByteArray head = whole.first(whole.indexOf(mark));
    for (qsizetype i = 0; i < made.size(); ++i) {
        const auto [first, end] = made.at(i);
        const QByteArray share = shares.at(i);
        const QByteArray marking
            = "<meta name=\"folivo-count-share\" content=\"" + QByteArray::number(first) + "\">";
        QVERIFY(share.startsWith(head + marking));
        const QList<QByteArray> own = chaptersOf(share);
        QCOMPARE(own.size(), end - first);
        for (int c = first; c < end; ++c) {
            QByteArray expected = chapters.at(c);
            QByteArray got = own.at(c - first);
            // Between two chapters, the white space before the next one.
            if (c + 1 < end || c + 1 == chapters.size()) {
                QCOMPARE(got, expected);
            } else {
                QVERIFY(expected.startsWith(got.trimmed()));
                QCOMPARE(got.trimmed(), expected.trimmed());
            }
        }
    }
    // Runs that do not cut the book are refused.
    QVERIFY(!EpubSchemeHandler::pageByRuns(document, { { 0, 1 }, { 1, int(sizes.size()) + 1 } },
                                           { 1, 0 }, {}));
}

void tst_EpubReader::hiddenPagesHoldTheirRunsAlone()
{
    QString document;
    const BookContentResponse content
        = ReaderTestWorld::build(tidewater, u"user-00000000000000d5"_qs, &document);
    QStringList all;
    static const QRegularExpression section(
        QStringLiteral("<section class=\"folivo-chapter\" id=\"([^\"]*)\""));
    for (const QRegularExpressionMatch &m : section.globalMatch(document))
        all.append(m.captured(1));
    QVERIFY(all.size() >= 4);
    auto o = std::make_unique<Open>();
    o->content = content;
    o->view = std::make_unique<ReflowReaderView>(splitEnvironment(document, tidewater, 2), content,
                                                 std::nullopt, o->tracker, o->quotes.get());
    struct Held
    {
        QPair<int, int> run;
        QVariant chapters;
    };
    auto held = std::make_shared<QList<Held>>();
    // Every load each hidden page made, in order.
    auto loads = std::make_shared<QList<QList<QUrl>>>();
    QObject::connect(
        o->view->webView()->pageCounts(), &EpubPageCountPool::pageAdded, o->view.get(),
        [held, loads](QWebEnginePage *page) {
            const qsizetype index = loads->size();
            loads->append(QList<QUrl>());
            QObject::connect(page, &QWebEnginePage::loadStarted, page, [page, loads, index] {
                (*loads)[index].append(page->requestedUrl());
            });
            QObject::connect(page, &QWebEnginePage::loadFinished, page, [page, held](bool ok) {
                const auto run = EpubPageCountShare::requestedShare(page->url());
                if (!ok || !run || run->first == run->second)
                    return;
                const qsizetype at = held->size();
                held->append({ *run, {} });
                page->runJavaScript(
                    u"(function () { var m = document.querySelector("
                    "'meta[name=\"folivo-count-share\"]');"
                    " return [m ? Number(m.content) : -1, Array.prototype.map.call("
                    "document.querySelectorAll('template.folivo-spine'), function (t) {"
                    " return t.content.firstElementChild.id; })]; })()"_qs,
                    QWebEngineScript::MainWorld,
                    [held, at](const QVariant &v) { (*held)[at].chapters = v; });
            });
        });
    o->view->resize(740, 560);
    o->view->show();
    QVERIFY(QTest::qWaitForWindowExposed(o->view.get()));
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(o->model()->totalPages() > 1, loadTimeoutMs);
    QVERIFY(!o->model()->isShownPageEstimated());
    QVERIFY(!held->isEmpty());
    FOLIVO_TRY_VERIFY(std::all_of(held->cbegin(), held->cend(),
                                  [](const Held &h) { return h.chapters.isValid(); }));
    for (const Held &h : std::as_const(*held)) {
        const QVariantList answer = h.chapters.toList();
        QCOMPARE(answer.size(), 2);
        QCOMPARE(answer.at(0).toInt(), h.run.first);
        QStringList chapters;
        for (const QVariant &id : answer.at(1).toList())
            chapters.append(id.toString());
        QCOMPARE(chapters, all.mid(h.run.first, h.run.second - h.run.first));
    }
    QCOMPARE(loads->size(), 2);
    for (const QList<QUrl> &made : std::as_const(*loads)) {
        QCOMPARE(made.size(), 1);
        const auto run = EpubPageCountShare::requestedShare(made.first());
        QVERIFY(run && run->second > run->first);
    }
}

// A reader page loaded in a process its host started again, after the
// first one ended, still has the reader's scripts: the book opens again
// (ready, then painted) and shows the same first text.
void tst_EpubReader::pageInARestartedProcessOpensTheBook()
{
    auto o = openTidewater();
    QVERIFY(o);
    const QString first = shownCharacters(*o);
    QVERIFY(!first.trimmed().isEmpty());
    QWebEnginePage *page = o->page();
    const qint64 pid = page->renderProcessPid();
    QVERIFY(pid > 0);
    int ended = 0;
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, o->view.get(),
                     [&ended] { ++ended; });
    ::kill(pid_t(pid), SIGKILL);
    FOLIVO_TRY_COMPARE(ended, 1);
    o->messages.clear();
    page->triggerAction(QWebEnginePage::Reload);
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(o->messages.contains(u"painted"_qs), loadTimeoutMs);
    QVERIFY(o->messages.indexOf(u"ready"_qs) >= 0);
    QVERIFY(o->messages.indexOf(u"ready"_qs) < o->messages.indexOf(u"painted"_qs));
    QVERIFY(page->renderProcessPid() > 0);
    QVERIFY(page->renderProcessPid() != pid);
    QCOMPARE(
        o->js(u"typeof QWebChannel + ' ' + typeof window.__folivoEngineInstalled"_qs).toString(),
        u"function boolean"_qs);
    FOLIVO_TRY_COMPARE(shownCharacters(*o), first);
}

int main(int argc, char **argv)
{
    TestHome home;
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    tst_EpubReader test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EpubReader.moc"
