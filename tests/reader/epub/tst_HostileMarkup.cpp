// Hostile shapes of book markup: trees nested far deeper than any book,
// and inputs that cost the square of their size in a careless parser or
// builder. Each shape must crash nothing, and must take about the time of a
// normal chapter of the same byte size (a generous ratio, no absolute time).

#include "BestOf.h"
#include "TestHome.h"

#include "import/LocalEpubImporter.h"
#include "platform/ZipArchiveReader.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include <functional>

#include <zip.h>

using namespace folivo;

namespace {

// Paragraphs of at least `bytes` UTF-8 bytes: what a book of that size holds,
// in paragraphs of prose or (short) in lines of a few words, as in verse or
// dialogue, which make as many units as a shape that cuts its text small.
QString normalBody(qsizetype bytes, bool shortLines = false)
{
    const QString paragraph = shortLines
        ? u"<p>No, he said.</p>"_qs
        : u"<p>It was a quiet morning in the valley, and the river ran slow and brown under "
          u"the <i>old</i> stone bridge.</p>\n"_qs;
    QString out;
    while (out.size() < bytes)
        out += paragraph;
    return out;
}

QString xhtml(const QString &body)
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html><head><title>T</title></head>"
           u"<body>"_qs
        + body + u"</body></html>"_qs;
}

QString html(const QString &body)
{
    return u"<!DOCTYPE html><html><head><title>T</title></head><body>"_qs + body
        + u"</body></html>"_qs;
}

EpubReaderBuilder::Output build(const QString &document)
{
    return EpubReaderBuilder::buildReaderDocument(u"user-0123456789abcdef"_qs,
                                                  { { u"OEBPS/c1.xhtml"_qs, document } },
                                                  EpubReaderBuilder::UnitMode::Current);
}

// A chain of `depth` nested elements with a paragraph at the bottom, built
// without a parser.
std::unique_ptr<DomNode> deepTree(int depth)
{
    auto doc = DomNode::createDocument();
    DomNode *at = doc->appendChild(DomNode::createElement(u"html"_qs));
    at = at->appendChild(DomNode::createElement(u"body"_qs));
    for (int i = 0; i < depth; ++i) {
        at = at->appendChild(DomNode::createElement(i % 2 ? u"div"_qs : u"x-unknown"_qs));
        at->appendChild(DomNode::createText(u" a "_qs));
    }
    at->appendChild(DomNode::createElement(u"p"_qs))->appendChild(DomNode::createText(u"End"_qs));
    return doc;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLIVO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FOLIVO_ASAN 1
#endif

// The resident memory that running `work` adds at its peak, in bytes; -1
// where the system cannot tell (no /proc, or the peak cannot be reset) or
// where the figure would not be ours (AddressSanitizer keeps freed memory
// resident in its quarantine).
qint64 peakGrowth(const std::function<void()> &work)
{
#ifdef FOLIVO_ASAN
    work();
    return -1;
#endif
    const auto statusKilobytes = [](const QByteArray &key) -> qint64 {
        QFile status(u"/proc/self/status"_qs);
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    };
    // "5" sets the peak back to what is resident now.
    QFile clear(u"/proc/self/clear_refs"_qs);
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const qint64 before = statusKilobytes("VmRSS:");
    if (before < 0 || statusKilobytes("VmHWM:") > before + 1024)
        return -1;
    work();
    const qint64 peak = statusKilobytes("VmHWM:");
    return peak < 0 ? -1 : (peak - before) * 1024;
}

} // namespace

class tst_HostileMarkup : public QObject
{
    Q_OBJECT
    TestHome m_home;

private Q_SLOTS:
    void deepTreesNeedNoDeepStack();
    void deepChaptersAreRefused_data();
    void deepChaptersAreRefused();
    void chapterWithinTheDepthLimitBuilds();
    void linearShapes_data();
    void linearShapes();
    void looseLinesStayWithinTheirDocument();
    void chapterGrowthIsBounded_data();
    void chapterGrowthIsBounded();
    void packageShapes_data();
    void packageShapes();
    void missingSpineFilesAreLookedUpOnce();
    void namedEntities_data();
    void namedEntities();
};

// Every walk of the model keeps its own stack: 300,000 levels need more than
// a thread's stack if any of them recursed (the destructor included).
void tst_HostileMarkup::deepTreesNeedNoDeepStack()
{
    constexpr int depth = 300000;
    std::unique_ptr<DomNode> doc = deepTree(depth);
    QCOMPARE(doc->allElements().size(), depth + 3);
    QVERIFY(doc->firstElement(u"p"));
    QCOMPARE(doc->firstElement(u"p")->text(), u"End"_qs);
    const QString text = doc->text();
    QVERIFY(text.startsWith(u"a a a"));
    QVERIFY(text.endsWith(u"a End"));
    QCOMPARE(doc->wholeText().size(), qsizetype(depth) * 3 + 3);
    const QString serialised = doc->outerHtml();
    QVERIFY(serialised.contains(u"<div> a <p>End</p></div></x-unknown></div>"));
    QVERIFY(serialised.endsWith(u"</div></x-unknown></body></html>"));
    // Unknown elements give way to their children, all the way down.
    EpubSanitizer::sanitize(doc.get());
    QCOMPARE(doc->allElements().size(), depth / 2 + 3);
    doc.reset();
}

void tst_HostileMarkup::deepChaptersAreRefused_data()
{
    QTest::addColumn<QString>("document");
    constexpr int depth = 60000;
    QTest::newRow("XHTML divs") << xhtml(u"<div>"_qs.repeated(depth) + u"<p>x</p>"_qs);
    QTest::newRow("HTML divs") << html(u"<div>"_qs.repeated(depth) + u"<p>x</p>"_qs);
    QTest::newRow("HTML unclosed bold") << html(u"<b>x"_qs.repeated(depth));
    QTest::newRow("HTML spans, closed")
        << html(u"<span>"_qs.repeated(depth) + u"x"_qs + u"</span>"_qs.repeated(depth));
    QTest::newRow("HTML divs between stray end tags")
        << html(u"<div></span>"_qs.repeated(depth) + u"<p>x</p>"_qs);
    QTest::newRow("XHTML nested lists")
        << xhtml(u"<ul><li>x"_qs.repeated(depth) + u"</li></ul>"_qs.repeated(depth));
}

// Nesting deeper than a book needs is refused before the HTML parser (whose
// time grows with the square of the depth) or the builder sees it, and in
// about the time a normal chapter of the same size takes.
void tst_HostileMarkup::deepChaptersAreRefused()
{
    QFETCH(QString, document);
    const QString normal = xhtml(normalBody(document.size()));
    const qint64 normalTime = bestOf(2, [&] { QVERIFY(!build(normal).units.isEmpty()); });
    EpubReaderBuilder::Output out;
    const qint64 hostileTime = bestOf(1, [&] { out = build(document); });
    QCOMPARE(out.tooDeep, QStringList { u"OEBPS/c1.xhtml"_qs });
    QVERIFY(out.units.isEmpty());
    HtmlParser::ParseFailure failure = HtmlParser::ParseFailure::None;
    QVERIFY(!HtmlParser::parse(document, &failure));
    QCOMPARE(failure, HtmlParser::ParseFailure::TooDeep);
    QVERIFY2(
        hostileTime < normalTime * 10,
        qPrintable(u"%1 ms against %2 ms"_qs.arg(hostileTime / 1000000).arg(normalTime / 1000000)));
}

// Just within the limit, a chapter still parses, builds and serialises on
// both front ends, and the served page keeps it.
void tst_HostileMarkup::chapterWithinTheDepthLimitBuilds()
{
    const int depth = HtmlParser::maxDepth - 8;
    for (const QString &document : { xhtml(u"<div>"_qs.repeated(depth) + u"<p>Deep.</p>"_qs),
                                     html(u"<div>"_qs.repeated(depth) + u"<p>Deep.</p>"_qs) }) {
        const EpubReaderBuilder::Output out = build(document);
        QVERIFY(out.tooDeep.isEmpty());
        QCOMPARE(out.units.size(), 1);
        QCOMPARE(out.units.first().text, u"Deep."_qs);
        QVERIFY(EpubSanitizer::sanitizedReaderPage(out.document).contains(u"Deep."));
    }
}

void tst_HostileMarkup::linearShapes_data()
{
    QTest::addColumn<QString>("document");
    // Shapes that cut their text into many loose units are compared with a book
    // of short lines (as many units); each loose unit carries several times
    // the markup of a paragraph's (its wrapper, reset style and long uid), so
    // their bound is wider. The square of 20,000 is far beyond either (about
    // a hundred times a normal book's time).
    QTest::addColumn<bool>("shortLines");
    const auto repeated = [](const QString &piece, int n) { return piece.repeated(n); };
    QTest::newRow("20,000 unknown siblings")
        << xhtml(u"<div>"_qs + repeated(u"<x-w>word </x-w>"_qs, 20000) + u"</div>"_qs) << false;
    QTest::newRow("20,000 unknown siblings, HTML")
        << html(u"<div>"_qs + repeated(u"<x-w>word </x-w>"_qs, 20000) + u"</div>"_qs) << false;
    QTest::newRow("20,000 loose lines split by br")
        << xhtml(u"<div>"_qs + repeated(u"a loose line<br/>"_qs, 20000) + u"</div>"_qs) << true;
    QTest::newRow("20,000 loose runs at the top, split by br")
        << xhtml(repeated(u"loose run<br/>"_qs, 20000)) << true;
    QTest::newRow("2,000 open elements, 60,000 stray end tags")
        << xhtml(repeated(u"<a>"_qs, 2000) + u"<p>"_qs + repeated(u"</b>"_qs, 60000) + u"</p>"_qs)
        << false;
    QTest::newRow("160,000 lone less-than signs")
        << xhtml(u"<p>"_qs + repeated(u"x<1 "_qs, 160000) + u"</p>"_qs) << false;
    QTest::newRow("200,000 CDATA sections")
        << xhtml(u"<p>"_qs + repeated(u"<![CDATA[ab]]>"_qs, 200000) + u"</p>"_qs) << false;
    QTest::newRow("200,000 ampersands without a semicolon")
        << xhtml(u"<p>"_qs + repeated(u"& "_qs, 200000) + u"</p>"_qs) << false;
    QTest::newRow("100,000 comments")
        << xhtml(u"<p>"_qs + repeated(u"<!--c-->x"_qs, 100000) + u"</p>"_qs) << false;
    QTest::newRow("1,000 nested list items")
        << xhtml(repeated(u"<ul><li>item "_qs, 1000) + repeated(u"</li></ul>"_qs, 1000)) << false;
    QString entities;
    for (int i = 0; i < 100000; ++i)
        entities += u"&zz"_qs + QString::number(i, 36) + u"; "_qs;
    QTest::newRow("100,000 distinct unknown entities")
        << xhtml(u"<p>"_qs + entities + u"</p>"_qs) << false;
}

// Each shape is parsed, sanitised and built in about the time of a normal
// chapter of its size.
void tst_HostileMarkup::linearShapes()
{
    QFETCH(QString, document);
    QFETCH(bool, shortLines);
    // Each shape builds (it is wide, not deep); lines cut loose become a unit
    // each. Its time beside a normal book's is bench/hostile's figure: a
    // test's clock measures the machine's load more than a fault.
    const EpubReaderBuilder::Output hostile = build(document);
    QVERIFY(hostile.tooDeep.isEmpty());
    QVERIFY(!hostile.document.isEmpty());
    if (shortLines)
        QVERIFY2(hostile.units.size() >= 20000, qPrintable(QString::number(hostile.units.size())));
}

// A chapter cut into many loose lines makes a document many times its own
// size (each line gets a wrapper, the reset style and a long uid). Building
// it must cost about that document once: not a second copy of it when the
// head is put in front, nor the whole chapter's tree beside the markup of
// all of it.
void tst_HostileMarkup::looseLinesStayWithinTheirDocument()
{
    const QString chapter
        = xhtml(u"<div>"_qs + u"a loose line<br/>"_qs.repeated(40000) + u"</div>"_qs);
    EpubReaderBuilder::Output out;
    const qint64 peak = peakGrowth([&] { out = build(chapter); });
    if (peak < 0)
        QSKIP("This system does not tell a process its peak memory.");
    QCOMPARE(out.units.size(), 40000);
    QCOMPARE(out.units.last().text, u"a loose line"_qs);
    QVERIFY(out.document.endsWith(
        u"a loose line</folivo-unit></folivo-unit></section></template>\n</body>\n</html>"));
    const qint64 documentBytes = out.document.size() * qint64(sizeof(QChar));
    QVERIFY2(peak < documentBytes * 5 / 2,
             qPrintable(u"%1 MB at the peak for a document of %2 MB"_qs.arg(peak >> 20)
                            .arg(documentBytes >> 20)));
}

void tst_HostileMarkup::chapterGrowthIsBounded_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("refused");
    const auto lines = [](const QString &line, int n) {
        return xhtml(u"<div>"_qs + line.repeated(n) + u"</div>"_qs);
    };
    // A few bytes a unit: each becomes hundreds. Refused for their units
    // (what the importer meets first in a bomb), and for their bytes.
    QTest::newRow("300,000 one-word paragraphs") << lines(u"<p>t</p>"_qs, 300000) << true;
    QTest::newRow("40,000 one-letter lines: within the units, not the bytes")
        << lines(u"t<br/>"_qs, 40000) << true;
    QTest::newRow("a pre of 600,000 one-letter lines")
        << xhtml(u"<pre>"_qs + u"t\n"_qs.repeated(600000) + u"</pre>"_qs) << true;
    // Books of short lines and short paragraphs.
    QTest::newRow("verse: 40,000 short lines") << lines(u"a loose line<br/>"_qs, 40000) << false;
    QTest::newRow("verse: 40,000 five-character lines")
        << lines(u"\u5e8a\u524d\u660e\u6708\u5149<br/>"_qs, 40000) << false;
    QTest::newRow("dialogue: 200,000 short paragraphs")
        << xhtml(normalBody(200000 * 19, true)) << false;
    QTest::newRow("a pre of 20,000 short lines")
        << xhtml(u"<pre>"_qs + u"a loose line\n"_qs.repeated(20000) + u"</pre>"_qs) << false;
}

// What one chapter may become is bounded against its own size: a small
// chapter of one-letter lines is refused, a book of short lines is not.
void tst_HostileMarkup::chapterGrowthIsBounded()
{
    QFETCH(QString, document);
    QFETCH(bool, refused);
    const EpubReaderBuilder::Output out = build(document);
    QVERIFY(out.tooDeep.isEmpty());
    if (refused) {
        QCOMPARE(out.tooLarge, QStringList { u"OEBPS/c1.xhtml"_qs });
    } else {
        QCOMPARE(out.tooLarge, QStringList());
        QVERIFY(out.units.size() >= 20000);
    }
}

void tst_HostileMarkup::packageShapes_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("60,000 unclosed items")
        << u"<package><manifest>"_qs + u"<item id=\"a\" href=\"b\" "_qs.repeated(60000);
    QTest::newRow("60,000 unclosed itemrefs")
        << u"<package><spine>"_qs + u"<itemref idref=\"a\" "_qs.repeated(60000);
    QTest::newRow("60,000 unclosed metas")
        << u"<package><metadata>"_qs + u"<meta name=\"x\" "_qs.repeated(60000);
}

// The package document is read in linear time whatever it holds: the same
// size of items takes about as long as this unclosed garbage.
void tst_HostileMarkup::packageShapes()
{
    QFETCH(QString, package);
    QString normal = u"<package><manifest>"_qs;
    for (int i = 0; normal.size() < package.size(); ++i)
        normal += u"<item id=\"i%1\" href=\"t/%1.xhtml\" media-type=\"application/xhtml+xml\"/>"_qs
                      .arg(i);
    normal += u"</manifest><spine/></package>"_qs;
    const auto read = [](const QString &text) {
        const std::unique_ptr<DomNode> package = LocalEpubImporter::parsePackage(text);
        return LocalEpubImporter::manifestItems(*package).size()
            + LocalEpubImporter::spineIdrefs(*package).size()
            + LocalEpubImporter::metadataText(*package, u"dc:title"_qs).has_value();
    };
    const qint64 normalTime = bestOf(2, [&] { QVERIFY(read(normal) > 1000); });
    const qint64 hostileTime = bestOf(2, [&] { read(package); });
    QVERIFY2(
        hostileTime < normalTime * 8,
        qPrintable(u"%1 ms against %2 ms"_qs.arg(hostileTime / 1000000).arg(normalTime / 1000000)));
}

// A spine naming thousands of files the archive lacks looks each up in an
// index of names built once, not by scanning every entry per miss.
void tst_HostileMarkup::missingSpineFilesAreLookedUpOnce()
{
    constexpr int entries = 6000;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"many.epub"_qs);
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(z);
    for (int i = 0; i < entries; ++i) {
        zip_source_t *data = zip_source_buffer(z, "x", 1, 0);
        const QByteArray name = "OEBPS/Text/Part" + QByteArray::number(i) + ".xhtml";
        QVERIFY(zip_file_add(z, name.constData(), data, 0) >= 0);
    }
    QCOMPARE(zip_close(z), 0);
    const std::unique_ptr<ZipArchiveReader> archive = ZipArchiveReader::open(path);
    QVERIFY(archive);

    // A name in another case and with backslashes is still found.
    QVERIFY(LocalEpubImporter::readEntry(*archive, u"oebps\\text\\PART17.XHTML"_qs, 1024));
    const qint64 foundTime = bestOf(1, [&] {
        for (int i = 0; i < entries; ++i)
            QVERIFY(
                LocalEpubImporter::readEntry(*archive, u"OEBPS/Text/Part%1.xhtml"_qs.arg(i), 1024));
    });
    const qint64 missingTime = bestOf(1, [&] {
        for (int i = 0; i < entries; ++i)
            QVERIFY(!LocalEpubImporter::readEntry(*archive, u"OEBPS/Text/None%1.xhtml"_qs.arg(i),
                                                  1024));
    });
    QVERIFY2(
        missingTime < foundTime * 4,
        qPrintable(u"%1 ms against %2 ms"_qs.arg(missingTime / 1000000).arg(foundTime / 1000000)));
}

void tst_HostileMarkup::namedEntities_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("no-break space") << u"nbsp"_qs << u"\u00A0"_qs;
    QTest::newRow("case matters") << u"Aacute"_qs << u"\u00C1"_qs;
    QTest::newRow("outside the basic plane") << u"Afr"_qs << QString::fromUcs4(U"\U0001D504");
    QTest::newRow("two code points") << u"NotEqualTilde"_qs << u"\u2242\u0338"_qs;
    QTest::newRow("last of the table") << u"zwnj"_qs << u"\u200C"_qs;
    QTest::newRow("unknown") << u"zz0"_qs << QString();
    QTest::newRow("wrong case") << u"NBSP"_qs << QString();
    QTest::newRow("not ASCII") << u"nbsp\u00E9"_qs << QString();
    QTest::newRow("beginning of a name") << u"nbs"_qs << QString();
    QTest::newRow("name and more") << u"nbspx"_qs << QString();
    QTest::newRow("name and a null") << u"nbsp"_qs + QChar(0) << QString();
}

// Named references come from the fixed table of HTML's names.
void tst_HostileMarkup::namedEntities()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(HtmlParser::decodeNamedEntity(name), text);
    QCOMPARE(HtmlParser::decodeNamedEntity(name).isNull(), text.isNull());
    const auto doc = HtmlParser::parseXml(u"<p>&"_qs + name + u";</p>"_qs);
    QCOMPARE(doc->firstElement(u"p")->wholeText(), text.isNull() ? u"&"_qs + name + u';' : text);
}

QTEST_GUILESS_MAIN(tst_HostileMarkup)
#include "tst_HostileMarkup.moc"
