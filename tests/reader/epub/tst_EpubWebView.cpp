// Loads a built reader document through the "folivo-epub" scheme into a real
// QWebEngineView and checks that the page lays out the book's text with the
// served style sheets, fonts and images, that the document's policy refuses
// page scripts, and that the reader's own user scripts and runJavaScript
// still work under it.
#include "EpubTestArchive.h"
#include "EventLoopWait.h"
#include "TestHome.h"

#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubSchemeHandler.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtTest>

using namespace folivo;

namespace {

const QString fixture = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/lighthouse-pandoc.epub");

// Stands in for the reader's runtime: inflates the spine templates and loads
// a reader font, recording the outcome on the window. Font work waits for the
// window's load event: the linked sheets arrive after the inline ones are
// already in force, and when one of them carries @font-face rules (as
// ReadiumCSS-before.css does) the engine rebuilds every face declared in CSS,
// so a face loaded at DOMContentLoaded is dropped for a fresh, unloaded one.
const QString inflateScript = QStringLiteral(R"JS(
(function () {
  window.__folivoEmbedder = 'ready';
  document.querySelectorAll('template.folivo-spine').forEach(function (t) {
    document.body.appendChild(t.content.cloneNode(true));
  });
  window.__fontState = 'loading';
  function loadFont() {
    void document.body.offsetHeight; // a layout first, so the faces in use are found
    document.fonts.load('16px "Literata"').then(function (faces) {
      return document.fonts.ready.then(function () {
        window.__fontState = faces.length > 0 ? 'loaded' : 'none';
      });
    }, function () { window.__fontState = 'failed'; });
  }
  if (document.readyState === 'complete')
    loadFont();
  else
    window.addEventListener('load', loadFont, { once: true });
})();
)JS");

} // namespace

class tst_EpubWebView : public QObject
{
    Q_OBJECT

    QString m_storage;
    QWebEngineProfile *m_profile = nullptr;
    EpubSchemeHandler *m_handler = nullptr;
    QWebEngineView *m_view = nullptr;
    QWebEnginePage *m_page = nullptr;
    EpubReaderBuilder::Output m_built;

    QVariant js(const QString &script)
    {
        QVariant result;
        bool done = false;
        m_view->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        if (!waitInEventLoop([&] { return done; }, 10000))
            return QVariant(u"<timeout>"_qs);
        return result;
    }

public:
    explicit tst_EpubWebView(const QString &storage)
        : m_storage(storage)
    {
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pageLaysOutTheBook();
    void styleSheetsAreServed();
    void fontAndImageLoadAcrossHosts();
    void pageScriptsAreRefused();
    void unknownResourcesFail();
    void loadedAgainServesTheLatestDocument();
};

void tst_EpubWebView::initTestCase()
{
    const auto spine = EpubTestArchive::readSpine(fixture);
    QVERIFY(!spine.isEmpty());
    m_built = EpubReaderBuilder::buildReaderDocument(u"user-00000000000000aa"_qs, spine,
                                                     EpubReaderBuilder::UnitMode::Current);

    // A named profile owned by the reader: persistent local storage on the scheme.
    m_profile = new QWebEngineProfile(u"folivo-reader-test"_qs, this);
    m_profile->setPersistentStoragePath(m_storage + u"/webengine"_qs);
    m_profile->setCachePath(m_storage + u"/webengine-cache"_qs);
    m_handler = new EpubSchemeHandler(
        u"user-00000000000000aa"_qs, m_built.document, [](const QString &) { return fixture; },
        EpubResourceResolver::defaultReaderFileDirs(), this);
    m_profile->installUrlSchemeHandler(EpubSchemeHandler::schemeName, m_handler);

    auto *page = m_page = new QWebEnginePage(m_profile);
    QWebEngineScript creation;
    creation.setName(u"folivo-creation"_qs);
    creation.setInjectionPoint(QWebEngineScript::DocumentCreation);
    creation.setWorldId(QWebEngineScript::MainWorld);
    creation.setSourceCode(u"window.__folivoCreation = typeof document;"_qs);
    page->scripts().insert(creation);
    QWebEngineScript ready;
    ready.setName(u"folivo-ready"_qs);
    ready.setInjectionPoint(QWebEngineScript::DocumentReady);
    ready.setWorldId(QWebEngineScript::MainWorld);
    ready.setSourceCode(inflateScript);
    page->scripts().insert(ready);

    m_view = new QWebEngineView();
    m_view->setPage(page);
    m_view->resize(900, 700);
    m_view->show();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->load(QUrl(u"folivo-epub://book/__reader__"_qs));
    QVERIFY(loaded.wait(30000));
    QCOMPARE(loaded.first().first().toBool(), true);
}

void tst_EpubWebView::cleanupTestCase()
{
    // The page goes before its profile.
    delete m_view;
    delete m_page;
    delete m_profile;
}

void tst_EpubWebView::pageLaysOutTheBook()
{
    QCOMPARE(js(u"window.__folivoCreation"_qs).toString(), u"object"_qs);
    FOLIVO_TRY_COMPARE(js(u"window.__folivoEmbedder"_qs).toString(), u"ready"_qs);
    QCOMPARE(js(u"document.querySelectorAll('body > section.folivo-chapter').length"_qs).toInt(),
             m_built.chapters.size());
    QCOMPARE(js(u"document.querySelectorAll('body > section [data-uid]').length"_qs).toInt(),
             m_built.units.size());
    const QString text = js(u"document.body.innerText"_qs).toString();
    QVERIFY(text.contains(u"The boat came in at dusk"_qs));
    QVERIFY(text.contains(u"灯塔守护者"_qs));
    // The first paragraph is laid out on the page, with a real box.
    QVERIFY(
        js(u"document.querySelector('[data-uid] + p, p[data-uid]').getBoundingClientRect().height"_qs)
            .toDouble()
        > 0);
    // Paged mode of the runtime sheet: the top reserve on the root.
    QCOMPARE(js(u"getComputedStyle(document.documentElement).paddingTop"_qs).toString(),
             u"36px"_qs);
    // The head served has the policy first.
    QCOMPARE(js(u"document.head.firstElementChild.getAttribute('http-equiv')"_qs).toString(),
             u"Content-Security-Policy"_qs);
}

void tst_EpubWebView::styleSheetsAreServed()
{
    // ReadiumCSS-before defines the RS variables, ReadiumCSS-after paginates.
    QVERIFY(
        !js(u"getComputedStyle(document.documentElement).getPropertyValue('--RS__monospaceTf')"_qs)
             .toString()
             .trimmed()
             .isEmpty());
    QCOMPARE(js(u"getComputedStyle(document.documentElement).columnFill"_qs).toString(),
             u"auto"_qs);
    // The book's own sheet, from the archive, on the page's origin.
    QCOMPARE(js(u"Array.from(document.styleSheets).some(function (s) { return s.href && "
                "s.href.endsWith('stylesheet1.css') && s.cssRules.length > 0; })"_qs)
                 .toBool(),
             true);
}

void tst_EpubWebView::fontAndImageLoadAcrossHosts()
{
    FOLIVO_TRY_COMPARE_WITH_TIMEOUT(js(u"window.__fontState"_qs).toString(), u"loaded"_qs, 15000);
    // The one Literata face of the runtime sheet, fetched from the "readium"
    // host by a page on "book", is in force.
    QVERIFY(js(u"document.fonts.check('16px \"Literata\"')"_qs).toBool());
    QCOMPARE(js(u"Array.from(document.fonts).filter(function (f) { return f.family === 'Literata' "
                "&& f.status === 'loaded'; }).length"_qs)
                 .toInt(),
             1);
    FOLIVO_TRY_COMPARE_WITH_TIMEOUT(
        js(u"(function () { var i = document.querySelector('img[src$=\"file0.png\"]'); "
           "return i && i.complete ? i.naturalWidth : -1; })()"_qs)
            .toInt(),
        2, 15000);
}

void tst_EpubWebView::pageScriptsAreRefused()
{
    QCOMPARE(
        js(u"(function () { try { eval('1'); return 'allowed'; } catch (e) { return 'blocked'; } })()"_qs)
            .toString(),
        u"blocked"_qs);
    js(u"var s = document.createElement('script'); s.textContent = 'window.__inline = 1;'; "
       "document.head.appendChild(s); 0"_qs);
    // An allowed inline script runs as it is inserted, so the next call, queued
    // behind the insertion in the same page, would see what it did.
    QCOMPARE(js(u"typeof window.__inline"_qs).toString(), u"undefined"_qs);
}

void tst_EpubWebView::unknownResourcesFail()
{
    js(u"window.__probe = {}; ['folivo-epub://book/EPUB/text/ch001.xhtml', "
       "'folivo-epub://readium/Missing.css', "
       "'folivo-epub://readium/ReadiumCSS-default.css'].forEach(function (u) {"
       " var l = document.createElement('link'); l.rel = 'stylesheet'; l.href = u;"
       " l.onload = function () { window.__probe[u] = 'load'; };"
       " l.onerror = function () { window.__probe[u] = 'error'; };"
       " document.head.appendChild(l); }); 0"_qs);
    FOLIVO_TRY_COMPARE(js(u"Object.keys(window.__probe).length"_qs).toInt(), 3);
    QCOMPARE(js(u"window.__probe['folivo-epub://readium/ReadiumCSS-default.css']"_qs).toString(),
             u"load"_qs);
    QCOMPARE(js(u"window.__probe['folivo-epub://book/EPUB/text/ch001.xhtml']"_qs).toString(),
             u"error"_qs);
    QCOMPARE(js(u"window.__probe['folivo-epub://readium/Missing.css']"_qs).toString(), u"error"_qs);
    FOLIVO_TRY_COMPARE(m_handler->inFlightCount(), 0);
}

void tst_EpubWebView::loadedAgainServesTheLatestDocument()
{
    const auto loadReader = [this] {
        QSignalSpy loaded(m_page, &QWebEnginePage::loadFinished);
        m_page->load(QUrl(u"folivo-epub://book/__reader__"_qs));
        return loaded.wait(30000) && loaded.first().first().toBool();
    };
    // The page kept from the first answer, policy and all.
    QVERIFY(loadReader());
    QVERIFY(js(u"document.body.innerText"_qs).toString().contains(u"The boat came in at dusk"_qs));
    QCOMPARE(js(u"document.head.firstElementChild.getAttribute('http-equiv')"_qs).toString(),
             u"Content-Security-Policy"_qs);
    // A new document replaces what was kept, for this load and the next.
    m_handler->setReaderHtml(
        u"<html><head></head><body><p>Another book entirely</p></body></html>"_qs);
    for (int load = 0; load < 2; ++load) {
        QVERIFY(loadReader());
        const QString text = js(u"document.body.innerText"_qs).toString();
        QVERIFY2(text.contains(u"Another book entirely"_qs), qPrintable(text.left(200)));
        QVERIFY(!text.contains(u"The boat came in at dusk"_qs));
        QCOMPARE(js(u"document.head.firstElementChild.getAttribute('http-equiv')"_qs).toString(),
                 u"Content-Security-Policy"_qs);
    }
    FOLIVO_TRY_COMPARE(m_handler->inFlightCount(), 0);
}

int main(int argc, char **argv)
{
    TestHome home;
    // The scheme must be known before the application object exists.
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    tst_EpubWebView test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EpubWebView.moc"
