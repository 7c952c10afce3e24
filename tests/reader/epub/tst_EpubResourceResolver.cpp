/*
 * Drives EpubResourceResolver by handing resolve() a host, a path and the reader's HTML, then
 * checks whether an answer comes back, its MIME type and its bytes. A small book archive written
 * once at the start serves most tests, which build their own resolvers so that spent budget and
 * remembered failures do not carry over. Further tests ask a font probe about the same archive,
 * and cut counting shares out of a page the resolver has served. QtTest fills the data tables
 * first and runs the matching test once per row.
 */
#include "EpubTestArchive.h"
#include "LibraryTestRoot.h"

#include "library/store/LocalBookStore.h"
#include "reader/epub/EpubFontProbe.h"
#include "reader/epub/EpubPageCountShare.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubResourceResolver.h"
#include "reader/layout/FontDownloader.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

class tst_EpubResourceResolver : public QObject
{
    Q_OBJECT
    // The library the resolver's own locator reads.
    std::unique_ptr<LibraryTestRoot> m_library;
    // Holds the archives the tests write and is deleted with the test object, so file names must
    // stay distinct between tests: QFile::copy refuses an existing target.
    QTemporaryDir m_dir;
    // Path of the shared archive, set in initTestCase. Tests needing a file that appears late copy
    // this one and leave the original unchanged.
    QString m_epub;

    // Makes a fresh resolver each time, with its own budget and its own memory of a missing
    // archive. The locator ignores the book id and captures the path by value, so it stays valid
    // after this call returns.
    EpubResourceResolver resolver(const QString &epubPath) const
    {
        return EpubResourceResolver(u"book-1"_qs, [epubPath](const QString &) { return epubPath; });
    }

private Q_SLOTS:
    // QtTest runs this once before the tests. If a check in it fails, the remaining test functions
    // are not run.
    void initTestCase();
    void bookEntries_data();
    void bookEntries();
    void readerDocumentIsSanitisedOnEachLoad();
    void svgIsSanitised();
    void budgetChargesDistinctEntriesOnce();
    void missingArchiveStaysMissing();
    void readerFiles_data();
    void readerFiles();
    void downloadedFontsAreServed();
    void libraryArchiveIsFound();
    void fontProbe();
    void countingShareHoldsItsChaptersAlone_data();
    void countingShareHoldsItsChaptersAlone();
    void countingShareIsReadFromTheUrl_data();
    void countingShareIsReadFromTheUrl();
};

void tst_EpubResourceResolver::initTestCase()
{
    m_library = std::make_unique<LibraryTestRoot>();
    m_epub = m_dir.filePath(u"book.epub"_qs);
    EpubTestArchive a;
    // The entries are picked for their edge cases: a space in a name, an upper-case extension, a
    // script, an SVG holding a script, and an SVG file whose root element is not svg. Changing a
    // name or content here breaks the expectations in several tests.
    a.file(u"OEBPS/Images/a b.png"_qs, "PNGDATA")
        .file(u"OEBPS/Styles/book.css"_qs, "p { margin: 0 }")
        .file(u"OEBPS/Audio/clip.mp3"_qs, "ID3")
        .file(u"OEBPS/Fonts/Serif.OTF"_qs, "OTTO")
        .file(u"OEBPS/script.js"_qs, "alert(1)")
        .file(u"OEBPS/pic.svg"_qs,
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script><rect "
              "width=\"1\"/></svg>")
        .file(u"OEBPS/bad.svg"_qs, "<?xml version=\"1.0\"?><nosvg/>")
        .epub({ { u"OEBPS/Text/ch01.xhtml"_qs,
                  "<?xml version=\"1.0\"?><html><body><p>x</p></body></html>" } });
    QVERIFY(a.write(m_epub));
}

void tst_EpubResourceResolver::bookEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QByteArray>("mimeType");
    QTest::newRow("decoded path with a space")
        << u"OEBPS/Images/a b.png"_qs << true << QByteArray("image/png");
    // The archive has only the name with a real space, so this row passes only if "%20" is decoded
    // before the entry is looked up.
    QTest::newRow("still encoded path")
        << u"OEBPS/Images/a%20b.png"_qs << true << QByteArray("image/png");
    QTest::newRow("leading slash")
        << u"/OEBPS/Styles/book.css"_qs << true << QByteArray("text/css");
    QTest::newRow("mp3 as octet stream")
        << u"OEBPS/Audio/clip.mp3"_qs << true << QByteArray("application/octet-stream");
    QTest::newRow("font with upper-case extension")
        << u"OEBPS/Fonts/Serif.OTF"_qs << true << QByteArray("font/otf");
    // This entry and the script do exist in the archive, so their refusal comes from their type.
    // The last row covers an entry that is really absent.
    QTest::newRow("xhtml never served") << u"OEBPS/Text/ch01.xhtml"_qs << false << QByteArray();
    QTest::newRow("script never served") << u"OEBPS/script.js"_qs << false << QByteArray();
    QTest::newRow("absent entry") << u"OEBPS/Images/none.png"_qs << false << QByteArray();
}

void tst_EpubResourceResolver::bookEntries()
{
    QFETCH(QString, path);
    QFETCH(bool, served);
    EpubResourceResolver r = resolver(m_epub);
    // The third argument is the text behind the "__reader__" path; an archive entry is served
    // without it.
    const auto answer = r.resolve(u"book"_qs, path, {});
    QCOMPARE(answer.has_value(), served);
    // Refused rows carry an empty type that is not compared, since there is no answer to read it
    // from.
    if (answer)
        QTEST(answer->mimeType, "mimeType");
    // The host is checked as well as the path: even a row served under "book" gets nothing under
    // an unknown host.
    QVERIFY(!r.resolve(u"elsewhere"_qs, path, {}));
}

void tst_EpubResourceResolver::readerDocumentIsSanitisedOnEachLoad()
{
    EpubResourceResolver r = resolver(m_epub);
    const QString html
        = u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"/></head><body><p>hi</p>"
          "<script>x()</script></body></html>"_qs;
    const auto answer = r.resolve(u"book"_qs, u"__reader__"_qs, html);
    QVERIFY(answer);
    QCOMPARE(answer->mimeType, QByteArray("text/html"));
    const QString body = QString::fromUtf8(answer->body);
    // The input holds no policy, so finding one shows that resolve() put it there.
    QVERIFY(body.contains(u"Content-Security-Policy"_qs));
    // The call appears only inside the script element, so its absence shows that the script's text
    // went along with its tags.
    QVERIFY(!body.contains(u"x()"_qs));
    QVERIFY(body.contains(u"<p>hi</p>"_qs));
    // A text that cannot be worked on is still served, empty.
    const auto empty = r.resolve(u"book"_qs, u"__reader__"_qs, u"<?xml version=\"1.0\"?>"_qs);
    // An answer with an empty body differs from no answer: the request was accepted, but nothing
    // of the text was kept. The same resolver served a full document just before, so that earlier
    // body is not reused.
    QVERIFY(empty);
    QVERIFY(empty->body.isEmpty());
}

void tst_EpubResourceResolver::svgIsSanitised()
{
    EpubResourceResolver r = resolver(m_epub);
    const auto svg = r.resolve(u"book"_qs, u"OEBPS/pic.svg"_qs, {});
    QVERIFY(svg);
    QCOMPARE(svg->mimeType, QByteArray("image/svg+xml"));
    // The whole body is compared, so the rest of the markup must come through byte for byte,
    // including the namespace and the self-closed rect.
    QCOMPARE(svg->body,
             QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"1\"/></svg>"));
    const auto bad = r.resolve(u"book"_qs, u"OEBPS/bad.svg"_qs, {});
    // A file that is not really an SVG is still answered, with nothing in it, unlike a refused
    // type, which gives no answer.
    QVERIFY(bad);
    QVERIFY(bad->body.isEmpty());
}

void tst_EpubResourceResolver::budgetChargesDistinctEntriesOnce()
{
    QCOMPARE(resolver(m_epub).budget().limit, EpubResourceResolver::resourceBudgetBytes);
    // Seventeen distinct entries against a budget of sixteen: a smaller scale
    // of the 32 MiB entries and 512 MiB budget, charged the same way.
    constexpr qint64 entry = 64 * 1024;
    const QString big = m_dir.filePath(u"big.epub"_qs);
    EpubTestArchive a;
    // Each entry is filled with its own letter, 'a' for 0 up to 'q' for 16, so a body shows which
    // entry it came from.
    for (int i = 0; i < 17; ++i)
        a.file(u"img/"_qs + QString::number(i) + u".png"_qs, QByteArray(entry, char('a' + i)));
    a.file(u"img/huge.png"_qs, QByteArray(EpubResourceResolver::maxResourceBytes + 1, '\0'));
    QVERIFY(a.write(big));
    // The last argument replaces the default budget with 16 * 65536 = 1048576 bytes, so the limit
    // is reached with little data.
    EpubResourceResolver r(
        u"book-1"_qs, [big](const QString &) { return big; },
        EpubResourceResolver::defaultReaderFileDirs(), 16 * entry);
    // One entry over 32 MiB is refused before it costs anything.
    QVERIFY(!r.resolve(u"book"_qs, u"img/huge.png"_qs, {}));
    QCOMPARE(r.budget().used, 0);
    QVERIFY(r.resolve(u"book"_qs, u"img/0.png"_qs, {}));
    QVERIFY(r.resolve(u"book"_qs, u"img/0.png"_qs, {}));
    // Two requests for the same entry cost 65536 bytes, not 131072.
    QCOMPARE(r.budget().used, entry);
    // Entry 0 is already charged, so entries 1 to 15 bring the total to exactly sixteen. The last
    // of them must still be served: reaching the limit is allowed, passing it is not.
    for (int i = 1; i < 16; ++i)
        QVERIFY(r.resolve(u"book"_qs, u"img/"_qs + QString::number(i) + u".png"_qs, {}));
    QCOMPARE(r.budget().used, 16 * entry);
    // A seventeenth entry would bring the total to 1114112 bytes, over the limit of 1048576.
    QVERIFY(!r.resolve(u"book"_qs, u"img/16.png"_qs, {}));
    // An entry already charged is served again once the budget is spent.
    const auto again = r.resolve(u"book"_qs, u"img/3.png"_qs, {});
    QVERIFY(again);
    // Index 3 was filled with 'a' + 3, which is 'd', so the right entry is returned at full
    // length.
    QCOMPARE(again->body, QByteArray(entry, 'd'));
}

void tst_EpubResourceResolver::missingArchiveStaysMissing()
{
    const QString later = m_dir.filePath(u"later.epub"_qs);
    EpubResourceResolver r = resolver(later);
    QVERIFY(!r.resolve(u"book"_qs, u"OEBPS/Images/a b.png"_qs, {}));
    QVERIFY(QFile::copy(m_epub, later));
    // The file exists by now, but this resolver keeps the result of its first failed look. Without
    // the request before the copy, this check would fail.
    QVERIFY(!r.resolve(u"book"_qs, u"OEBPS/Images/a b.png"_qs, {}));
    // The reader document comes from the text passed in, so it is served even when the archive was
    // not found.
    QVERIFY(r.resolve(u"book"_qs, u"__reader__"_qs, u"<html><head></head><body></body></html>"_qs));
    // A new resolver finds the entry, which shows that the copy was good and that the miss
    // belonged to the earlier object.
    QVERIFY(resolver(later).resolve(u"book"_qs, u"OEBPS/Images/a b.png"_qs, {}));
}

void tst_EpubResourceResolver::readerFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QByteArray>("mimeType");
    QTest::newRow("style sheet") << u"ReadiumCSS-before.css"_qs << true << QByteArray("text/css");
    // The folders named here do not have to exist; they are dropped and the file name alone is
    // looked up.
    QTest::newRow("only the last component counts")
        << u"any/folder/ReadiumCSS-after.css"_qs << true << QByteArray("text/css");
    QTest::newRow("bundled font") << u"Literata.ttf"_qs << true << QByteArray("font/ttf");
    QTest::newRow("unknown file") << u"Missing.ttf"_qs << false << QByteArray();
    QTest::newRow("not a served extension") << u"LICENSE"_qs << false << QByteArray();
    QTest::newRow("parent folder") << u".."_qs << false << QByteArray();
}

void tst_EpubResourceResolver::readerFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, served);
    EpubResourceResolver r = resolver(m_epub);
    const auto answer = r.resolve(u"readium"_qs, path, {});
    QCOMPARE(answer.has_value(), served);
    if (answer) {
        QTEST(answer->mimeType, "mimeType");
        // The type could be told from the name alone, so a body with content shows that the file
        // was really read.
        QVERIFY(!answer->body.isEmpty());
    }
}

void tst_EpubResourceResolver::downloadedFontsAreServed()
{
    EpubResourceResolver r = resolver(m_epub);
    // This relies on no such font being present yet. The same resolver serves it further down, so
    // a missing font is looked for again, unlike a missing archive.
    QVERIFY(!r.resolve(u"readium"_qs, u"Lora.ttf"_qs, {}));
    QFile f(QDir(FontDownloader::fontsDirectory()).filePath(u"Lora.ttf"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\x00\x01\x00\x00font", 8));
    // Closing flushes QFile's buffer; before that, the resolver might read a file that is still
    // short.
    f.close();
    const auto answer = r.resolve(u"readium"_qs, u"Lora.ttf"_qs, {});
    QVERIFY(answer);
    QCOMPARE(answer->body.size(), 8);
    // Over 32 MiB is refused.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Opening for writing has emptied the file, and resize() then stretches it to one byte over
    // the limit without building that much data in memory.
    f.resize(EpubResourceResolver::maxResourceBytes + 1);
    f.close();
    QVERIFY(!r.resolve(u"readium"_qs, u"Lora.ttf"_qs, {}));
    // Removes the font again, so that the first check of this test also holds on a later run in
    // the same folder.
    QFile::remove(f.fileName());
}

void tst_EpubResourceResolver::libraryArchiveIsFound()
{
    // Without a locator of its own, the resolver (and the font probe) read the
    // archive the import stored in the library folder.
    const QString id = u"user-00000000000000ab"_qs;
    const QString stored = LocalBookStore::epubPath(id);
    // Checked before the copy, so that the test writes only below its own temporary home.
    QVERIFY(stored.startsWith(m_library->homePath()));
    QVERIFY(stored.endsWith(u"/epub/user-00000000000000ab.epub"_qs));
    QVERIFY(QFile::copy(m_epub, stored));
    EpubResourceResolver r(id);
    const auto answer = r.resolve(u"book"_qs, u"OEBPS/Styles/book.css"_qs, {});
    QVERIFY(answer);
    QCOMPARE(answer->body, QByteArray("p { margin: 0 }"));
    QVERIFY(EpubFontProbe().hasEmbeddedFonts(id));

    // Another book of the library has no archive yet; an id that cannot name
    // a file finds nothing, wherever it points.
    QVERIFY(!EpubResourceResolver(u"user-00000000000000ac"_qs)
                 .resolve(u"book"_qs, u"OEBPS/Styles/book.css"_qs, {}));
    // Archives wait where "epub/<id>.epub" would lead for the ids below.
    const QDir library(LocalBookStore::libraryDirectory());
    // With the dots worked out, "epub/../escape.epub" and "epub/epub/../../escape.epub" both name
    // this copy, and "epub/../../escape.epub" names the one above the library. Because the files
    // exist, a refusal below must come from the id and not from a missing file.
    QVERIFY(QFile::copy(m_epub, library.filePath(u"escape.epub"_qs)));
    QVERIFY(QFile::copy(m_epub, library.filePath(u"../escape.epub"_qs)));
    for (const QString &bad : { u"../escape"_qs, u"../../escape"_qs, u"epub/../../escape"_qs })
        QVERIFY2(!EpubResourceResolver(bad).resolve(u"book"_qs, u"OEBPS/Styles/book.css"_qs, {}),
                 qPrintable(bad));
}

void tst_EpubResourceResolver::fontProbe()
{
    // This book has a "fonts" folder with only a text file in it, so a folder name alone must not
    // count as an embedded font.
    const QString noFonts = m_dir.filePath(u"plain.epub"_qs);
    EpubTestArchive plain;
    plain.file(u"fonts/readme.txt"_qs, "none here").epub({ { u"OEBPS/a.xhtml"_qs, "<p>a</p>" } });
    QVERIFY(plain.write(noFonts));
    const QString laterFile = m_dir.filePath(u"added-later.epub"_qs);
    // The probe asks this locator for the path of each id. It captures by reference, which works
    // because the paths are declared before the probe and outlive it.
    EpubFontProbe probe([&](const QString &id) {
        if (id == u"with-fonts")
            return m_epub;
        if (id == u"plain")
            return noFonts;
        return laterFile;
    });
    QVERIFY(probe.hasEmbeddedFonts(u"with-fonts"_qs));
    QVERIFY(probe.hasEmbeddedFonts(u"with-fonts"_qs));
    // The second question about the same book was answered from memory, without opening the
    // archive again.
    QCOMPARE(probe.archiveOpenCount(), 1);
    QVERIFY(!probe.hasEmbeddedFonts(u"plain"_qs));
    QVERIFY(!probe.hasEmbeddedFonts(u"later"_qs));
    QVERIFY(QFile::copy(m_epub, laterFile));
    // The answer is kept even though the file has appeared since.
    QVERIFY(!probe.hasEmbeddedFonts(u"later"_qs));
    // Three books were asked about, but only two archives were opened: the missing file did not
    // count, and it was not opened after it appeared.
    QCOMPARE(probe.archiveOpenCount(), 2);
    // A probe of its own looks again.
    QVERIFY(
        EpubFontProbe([&](const QString &) { return laterFile; }).hasEmbeddedFonts(u"later"_qs));
}

namespace {

// The ids of the chapters in a served document, in order.
QStringList chapterIds(const QByteArray &page)
{
    // The pattern needs the class before the id, in exactly this spelling. If the builder's markup
    // changes, the list comes out empty and the chapter count check below fails.
    static const QRegularExpression section(
        QStringLiteral("<section class=\"folivo-chapter\" id=\"([^\"]*)\""));
    QStringList ids;
    for (const QRegularExpressionMatch &m : section.globalMatch(QString::fromUtf8(page)))
        ids.append(m.captured(1));
    return ids;
}

} // namespace

void tst_EpubResourceResolver::countingShareHoldsItsChaptersAlone_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("end");
    // -1: the book's chapter count.
    QTest::newRow("first chapter") << 0 << 1;
    QTest::newRow("a middle run") << 1 << 3;
    QTest::newRow("up to the last chapter") << 2 << -1;
    QTest::newRow("the whole book") << 0 << -1;
    QTest::newRow("no chapters") << 0 << 0;
    // Both values become the chapter count, giving an empty run that starts just past the last
    // chapter. That is still a valid share.
    QTest::newRow("no chapters after the last") << -1 << -1;
}

// A hidden counting page is served the reader document with its run of
// chapters alone: the same head (its policy and sheets), the same chapters
// byte for byte, and a mark of the run's first index.
void tst_EpubResourceResolver::countingShareHoldsItsChaptersAlone()
{
    QFETCH(int, first);
    QFETCH(int, end);
    const QString tidewater = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
    const auto built = EpubReaderBuilder::buildReaderDocument(
        u"book-1"_qs, EpubTestArchive::readSpine(tidewater), EpubReaderBuilder::UnitMode::Current,
        EpubReaderBuilder::DocumentForm::Text, EpubReaderBuilder::PageProgression::Unstated);
    // The shared archive is not the book built above, which does not matter: the page is made from
    // the text passed to resolve(). Shares are then cut from the served page, not from the
    // builder's output.
    EpubResourceResolver r = resolver(m_epub);
    const auto answer = r.resolve(u"book"_qs, u"__reader__"_qs, built.document);
    QVERIFY(answer);
    const QByteArray page = answer->body;
    const QStringList all = chapterIds(page);
    // With at least four chapters, the runs 1 to 3 and 2 to the end both leave some out, so they
    // test a real cut.
    QVERIFY2(all.size() >= 4, qPrintable(all.join(u',')));
    if (first < 0)
        first = int(all.size());
    if (end < 0)
        end = int(all.size());

    const std::optional<QByteArray> share = EpubPageCountShare::shareOfReaderPage(page, first, end);
    QVERIFY(share);
    // The end is exclusive: a run from 1 to 3 gives mid(1, 2), which is the chapters at indexes 1
    // and 2.
    QCOMPARE(chapterIds(*share), all.mid(first, end - first));
    const qsizetype head = page.indexOf("</head>");
    QVERIFY(head > 0);
    // Everything before "</head>" must match the served page, so the share's own mark can only
    // come after the existing head content.
    QVERIFY(share->startsWith(page.left(head)));
    QVERIFY(share->contains("Content-Security-Policy"));
    QVERIFY(share->endsWith(page.mid(page.lastIndexOf("</body>"))));
    QVERIFY(share->contains(QByteArray("<meta name=\"folivo-count-share\" content=\"")
                            + QByteArray::number(first) + "\">"));
    // Each chapter's markup is the served page's own.
    for (int i = first; i < end; ++i) {
        const QByteArray open = "<section class=\"folivo-chapter\" id=\"" + all.at(i).toUtf8();
        const qsizetype from = page.indexOf(open);
        // Looking for both closing tags together finds the end of the chapter rather than that of
        // a section nested inside it.
        const qsizetype to = page.indexOf("</section></template>", from);
        QVERIFY(from > 0 && to > from);
        QVERIFY(share->contains(page.mid(from, to - from)));
    }
    // The whole-book share is left out here because it drops no chapter and carries the added
    // mark.
    if (end - first < all.size())
        QVERIFY(share->size() < page.size());

    // The chapters' sizes the hidden pages' runs are cut by are the bytes a
    // share of those chapters holds beyond an empty one.
    const QList<qint64> sizes = EpubPageCountShare::chapterSizes(page);
    QCOMPARE(sizes.size(), all.size());
    // The empty share starts at the same index, so its mark has the same length and cancels out in
    // the subtraction. For a run from 1 to 3, the difference must be sizes[1] + sizes[2].
    const std::optional<QByteArray> none
        = EpubPageCountShare::shareOfReaderPage(page, first, first);
    QVERIFY(none);
    qint64 held = 0;
    for (int i = first; i < end; ++i)
        held += sizes.at(i);
    QCOMPARE(qint64(share->size() - none->size()), held);

    // A run past the book's end has no share.
    QVERIFY(!EpubPageCountShare::shareOfReaderPage(page, first, int(all.size()) + 1));
    // The end lies below the start in every row, for example (3, 0) for the run 1 to 3, and is -1
    // when the run starts at 0.
    QVERIFY(!EpubPageCountShare::shareOfReaderPage(page, end, first - 1));
}

void tst_EpubResourceResolver::countingShareIsReadFromTheUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("end");
    // first -1: the whole document.
    QTest::newRow("made by the pool") << EpubPageCountShare::shareUrl(3, 9) << 3 << 9;
    // An empty run is still a request for a share and must not be taken for the whole document.
    QTest::newRow("no chapters") << EpubPageCountShare::shareUrl(0, 0) << 0 << 0;
    QTest::newRow("the reader's own") << QUrl(u"folivo-epub://book/__reader__"_qs) << -1 << -1;
    QTest::newRow("backwards") << QUrl(u"folivo-epub://book/__reader__?chapters=9-3"_qs) << -1
                               << -1;
    QTest::newRow("negative") << QUrl(u"folivo-epub://book/__reader__?chapters=-1-3"_qs) << -1
                              << -1;
    QTest::newRow("not numbers") << QUrl(u"folivo-epub://book/__reader__?chapters=a-b"_qs) << -1
                                 << -1;
    // The second number is above 2147483647, the largest 32-bit int, so the request must be turned
    // down rather than wrapped or cut to fit.
    QTest::newRow("past an int") << QUrl(u"folivo-epub://book/__reader__?chapters=0-99999999999"_qs)
                                 << -1 << -1;
}

void tst_EpubResourceResolver::countingShareIsReadFromTheUrl()
{
    QFETCH(QUrl, url);
    QFETCH(int, first);
    QFETCH(int, end);
    const std::optional<QPair<int, int>> share = EpubPageCountShare::requestedShare(url);
    // A row expecting no share ends here, since there is no pair to read.
    if (first < 0) {
        QVERIFY(!share);
        return;
    }
    QVERIFY(share);
    QCOMPARE(share->first, first);
    QCOMPARE(share->second, end);
}

// Runs the tests under a QCoreApplication, without a display. The moc include below is needed
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_EpubResourceResolver)
#include "tst_EpubResourceResolver.moc"
