#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PDFOutlineItem.h"
#include "reader/pdf/PdfPageRendering.h"
#include "reader/pdf/PdfTextCleanup.h"

#include "PdfTestFiles.h"
#include "PdfTextOracle.h"
#include "TestHome.h"

#include <QPdfDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace folivo;

namespace {

const QString bookPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString lockedPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern-locked.pdf");

bool waitForStatus(DarkReadingPDFDocument &document)
{
    return QTest::qWaitFor(
        [&] { return document.status() != DarkReadingPDFDocument::Status::loading; }, 10000);
}

PdfOutlineNode node(std::optional<QString> label, std::optional<int> page,
                    QList<PdfOutlineNode> children = {})
{
    return PdfOutlineNode { std::move(label), page, std::move(children) };
}

} // namespace

// The reader's document: opening on its own thread with every outcome a
// file can have, pages drawn off the GUI thread, the outline of a real
// office suite's PDF, selected text turned into quote text, and selections
// on pages turned by their rotation placed where pdftotext sees the words.
class TestPdfDocument : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensARealBook();
    void lockedFileAsksForThePassword();
    void unreadableFiles_data();
    void unreadableFiles();
    void damagedPageRendersEmpty();
    void pagesLieOnWhite_data();
    void pagesLieOnWhite();
    void otherPageSizesFollowTheFirstPage();
    void everyAlphaLiesOnWhite();
    void rendersOnlyWhatIsStillWanted();
    void firstPageDrawnAheadOnce_data();
    void firstPageDrawnAheadOnce();
    void flattenOutlineTree();
    void outlineOfARealPdf();
    void selectionOverTwoLinesBecomesOneQuote();
    void selectionsLieOnThePageAsShown_data();
    void selectionsLieOnThePageAsShown();

private:
    TestHome m_home;
};

void TestPdfDocument::opensARealBook()
{
    DarkReadingPDFDocument document(bookPath);
    QSignalSpy status(&document, &DarkReadingPDFDocument::statusChanged);
    document.open();
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::ready);
    QCOMPARE(document.pageCount(), 180);
    QCOMPARE(document.title(), u"The Lantern Ledger"_qs);
    // A5 in points.
    QVERIFY(qAbs(document.pagePointSize(0).width() - 419.5) < 1);
    QVERIFY(qAbs(document.pagePointSize(179).height() - 595.3) < 1);
    QVERIFY(document.pagePointSize(180).isEmpty());
    QCOMPARE(status.count(), 1);
}

void TestPdfDocument::lockedFileAsksForThePassword()
{
    DarkReadingPDFDocument document(lockedPath);
    document.open();
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::needsPassword);
    QVERIFY(!document.wrongPassword());
    document.open(QStringLiteral("guess"));
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::needsPassword);
    QVERIFY(document.wrongPassword());
    document.open(QStringLiteral("secret"));
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::ready);
    QVERIFY(document.pageCount() > 0);
}

void TestPdfDocument::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DarkReadingPDFDocument::Status>("status");
    QTest::newRow("no pages") << PdfTestFiles::noPages() << DarkReadingPDFDocument::Status::empty;
    QTest::newRow("not a PDF") << QByteArray("plain text, not a PDF")
                               << DarkReadingPDFDocument::Status::failed;
    QTest::newRow("empty file") << QByteArray() << DarkReadingPDFDocument::Status::failed;
    QTest::newRow("missing file") << QByteArray("<missing>")
                                  << DarkReadingPDFDocument::Status::failed;
}

void TestPdfDocument::unreadableFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DarkReadingPDFDocument::Status, status);
    QString path = m_home.path() + u"/case.pdf"_qs;
    if (bytes == "<missing>")
        path = m_home.path() + u"/nothing-here.pdf"_qs;
    else
        QVERIFY(PdfTestFiles::write(path, bytes));
    DarkReadingPDFDocument document(path);
    document.open();
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), status);
    QCOMPARE(document.pageCount(), 0);
}

void TestPdfDocument::damagedPageRendersEmpty()
{
    const QString path = m_home.path() + u"/broken.pdf"_qs;
    QVERIFY(PdfTestFiles::write(path, PdfTestFiles::brokenSecondPage()));
    DarkReadingPDFDocument document(path);
    document.open();
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::ready);
    QCOMPARE(document.pageCount(), 2);
    QSignalSpy rendered(&document, &DarkReadingPDFDocument::pageRendered);
    document.setWantedRenders({ { 1, QSize(200, 300) }, { 0, QSize(200, 300) } });
    QTRY_COMPARE_WITH_TIMEOUT(rendered.count(), 2, 10000);
    QHash<int, QImage> images;
    for (const QList<QVariant> &args : rendered)
        images.insert(args.at(0).value<PdfRenderRequest>().pageIndex, args.at(1).value<QImage>());
    // The broken page comes back as a white page; the good one shows its square.
    const QImage broken = images.value(1);
    QCOMPARE(broken.size(), QSize(200, 300));
    QCOMPARE(broken.pixelColor(100, 150), QColor(Qt::white));
    const QImage good = images.value(0);
    QCOMPARE(good.pixelColor(100, 150), QColor(Qt::black));
    QCOMPARE(good.pixelColor(10, 10), QColor(Qt::white));
}

// Pages of several sizes, more of them than one background piece reads: the
// document is ready with the first page's and the shown page's own sizes, the
// others taken to be the first's, and the real sizes follow once read.
void TestPdfDocument::otherPageSizesFollowTheFirstPage()
{
    const QString path = m_home.path() + u"/mixed.pdf"_qs;
    QVERIFY(PdfTestFiles::writeMixedSizes(path, 150));
    // What QtPdf reads of each page, on this thread.
    QPdfDocument truth;
    QCOMPARE(truth.load(path), QPdfDocument::Error::None);
    QCOMPARE(truth.pageCount(), 150);
    QVERIFY(truth.pagePointSize(98) != truth.pagePointSize(0));
    QVERIFY(truth.pagePointSize(99) != truth.pagePointSize(0));
    DarkReadingPDFDocument document(path);
    QSignalSpy read(&document, &DarkReadingPDFDocument::fullyRead);
    bool placeholders = false;
    connect(&document, &DarkReadingPDFDocument::statusChanged, this, [&] {
        if (!document.isReady())
            return;
        placeholders = !document.isFullyRead() && document.pageCount() == 150
            && document.pagePointSize(0) == truth.pagePointSize(0)
            && document.pagePointSize(99) == truth.pagePointSize(99)
            && document.pagePointSize(98) == truth.pagePointSize(0)
            && document.tableOfContents().isEmpty();
    });
    document.open(QString(), 99);
    QVERIFY(waitForStatus(document));
    QVERIFY(placeholders);
    QTRY_VERIFY(document.isFullyRead());
    QCOMPARE(read.count(), 1);
    for (int page = 0; page < 150; ++page)
        QCOMPARE(document.pagePointSize(page), truth.pagePointSize(page));
    // Opened again (the password road): the earlier reading delivers nothing.
    read.clear();
    document.open(QString(), 0);
    QVERIFY(waitForStatus(document));
    QTRY_VERIFY(document.isFullyRead());
    QCOMPARE(read.count(), 1);
}

void TestPdfDocument::pagesLieOnWhite_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QColor>("pixel");
    QTest::addColumn<QColor>("expected");
    const int pre = QImage::Format_ARGB32_Premultiplied;
    const int straight = QImage::Format_ARGB32;
    for (int format : { pre, straight }) {
        const char *name = format == pre ? "premultiplied" : "straight";
        QTest::addRow("%s: transparent becomes white", name)
            << format << QColor(0, 0, 0, 0) << QColor(Qt::white);
        QTest::addRow("%s: opaque ink stays", name)
            << format << QColor(20, 40, 60) << QColor(20, 40, 60);
        QTest::addRow("%s: half red is pink", name)
            << format << QColor(255, 0, 0, 128) << QColor(255, 127, 127);
    }
}

void TestPdfDocument::pagesLieOnWhite()
{
    QFETCH(int, format);
    QFETCH(QColor, pixel);
    QFETCH(QColor, expected);
    QImage image(3, 2, QImage::Format(format));
    image.fill(pixel);
    const QImage opaque = PdfPageRendering::overWhite(image);
    QCOMPARE(opaque.format(), QImage::Format_RGB32);
    QCOMPARE(opaque.size(), QSize(3, 2));
    const QColor got = opaque.pixelColor(2, 1);
    // One step of rounding between the two forms.
    QVERIFY2(qAbs(got.red() - expected.red()) <= 1 && qAbs(got.green() - expected.green()) <= 1
                 && qAbs(got.blue() - expected.blue()) <= 1,
             qPrintable(got.name()));
}

// A page as QtPdf hands it over (straight alpha), with every alpha beside
// runs of empty paper and of solid ink, at widths whose lines end part way
// through a group of four pixels.
void TestPdfDocument::everyAlphaLiesOnWhite()
{
    for (const int width : { 256 + 3, 64 + 1 }) {
        QImage image(width, 8, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int alpha = y < 4 ? (x * 7 + y * 61) % 256 : (y == 4 ? 0 : 255);
                line[x] = qRgba((x * 13 + y) % 256, (x * 29 + 3 * y) % 256, (x * 5 + 7 * y) % 256,
                                (y == 7 && x % 9 == 4) ? 0 : alpha);
            }
        }
        const QImage opaque = PdfPageRendering::overWhite(image);
        QCOMPARE(opaque.format(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb in = image.pixel(x, y);
                const QRgb out = opaque.pixel(x, y);
                const auto over = [&](int c) {
                    const double a = qAlpha(in) / 255.0;
                    return int(std::lround(c * a + 255 * (1 - a)));
                };
                QVERIFY2(qAbs(qRed(out) - over(qRed(in))) <= 1
                             && qAbs(qGreen(out) - over(qGreen(in))) <= 1
                             && qAbs(qBlue(out) - over(qBlue(in))) <= 1 && qAlpha(out) == 255,
                         qPrintable(QStringLiteral("width %1 at %2,%3: %4 from %5")
                                        .arg(width)
                                        .arg(x)
                                        .arg(y)
                                        .arg(out, 8, 16)
                                        .arg(in, 8, 16)));
            }
        }
    }
}

void TestPdfDocument::rendersOnlyWhatIsStillWanted()
{
    DarkReadingPDFDocument document(bookPath);
    document.open();
    QVERIFY(waitForStatus(document));
    QSignalSpy rendered(&document, &DarkReadingPDFDocument::pageRendered);
    // Scrolling fast: twenty pages asked for, then only page 100 is wanted.
    QList<PdfRenderRequest> many;
    for (int i = 0; i < 20; ++i)
        many.append({ i, QSize(840, 1192) });
    document.setWantedRenders(many);
    document.setWantedRenders({ { 100, QSize(840, 1192), true } });
    QTRY_VERIFY_WITH_TIMEOUT(
        !rendered.isEmpty() && rendered.last().at(0).value<PdfRenderRequest>().pageIndex == 100,
        10000);
    QCOMPARE(document.pendingRenders(), 0);
    // At most the one render that had started before the change came back besides page 100.
    QVERIFY2(rendered.count() <= 2, qPrintable(QString::number(rendered.count())));
    const QImage page = rendered.last().at(1).value<QImage>();
    QCOMPARE(page.pixelColor(3, 3), QColor(Qt::black)); // inverted: dark paper
}

void TestPdfDocument::firstPageDrawnAheadOnce_data()
{
    QTest::addColumn<int>("firstPage");
    QTest::addColumn<bool>("offered");
    // The size the view asks page 1 and 2 at once it hears of the opening;
    // empty: it asks for nothing.
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<bool>("drawnAhead");
    const QSize offered(420, 596);
    QTest::newRow("asked at the size offered") << 0 << true << offered << true;
    QTest::newRow("asked at another size") << 0 << true << QSize(300, 426) << true;
    QTest::newRow("nothing asked") << 0 << true << QSize() << true;
    QTest::newRow("opened at another page") << 5 << true << QSize() << false;
    QTest::newRow("no size offered") << 0 << false << QSize() << false;
}

// The first page is drawn as soon as the file is open, at the size the view
// said it would ask for, and never a second time at that size.
void TestPdfDocument::firstPageDrawnAheadOnce()
{
    QFETCH(int, firstPage);
    QFETCH(bool, offered);
    QFETCH(QSize, asked);
    QFETCH(bool, drawnAhead);
    const PdfRenderRequest ahead { 0, QSize(420, 596) };
    DarkReadingPDFDocument document(bookPath);
    std::atomic<int> sizeSeen { 0 };
    if (offered) {
        document.setFirstPageRequest([&](QSizeF points) -> std::optional<PdfRenderRequest> {
            // The first page's own size (A5), read with the file.
            if (qAbs(points.width() - 419.5) < 1)
                ++sizeSeen;
            return ahead;
        });
    }
    QSignalSpy rendered(&document, &DarkReadingPDFDocument::pageRendered);
    // Asked as the view asks: while it hears of the opening, before anything
    // drawn ahead has come back.
    connect(&document, &DarkReadingPDFDocument::statusChanged, this, [&] {
        if (document.isReady() && asked.isValid())
            document.setWantedRenders({ { 0, asked }, { 1, asked } });
    });
    document.open(QString(), firstPage);
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::ready);
    const auto count = [&](const PdfRenderRequest &request) {
        return std::count_if(rendered.cbegin(), rendered.cend(), [&](const QList<QVariant> &args) {
            return args.at(0).value<PdfRenderRequest>() == request;
        });
    };
    if (asked.isValid())
        QTRY_COMPARE_WITH_TIMEOUT(count({ 1, asked }), 1, 10000);
    // Whatever the worker drew ahead came back before the answer to a later job.
    QSignalSpy selected(&document, &DarkReadingPDFDocument::selectionReady);
    document.requestSelectionAtIndex(0, 0, 1);
    QVERIFY(selected.wait(10000));
    QCOMPARE(count(ahead), (drawnAhead || asked == ahead.pixelSize) ? 1 : 0);
    if (asked.isValid() && asked != ahead.pixelSize)
        QCOMPARE(count({ 0, asked }), 1);
    // Besides: page 2, and page 1 again only at another size.
    const qsizetype others = !asked.isValid() ? 0 : asked == ahead.pixelSize ? 1 : 2;
    QCOMPARE(rendered.count(), count(ahead) + others);
    QCOMPARE(sizeSeen.load(), drawnAhead ? 1 : 0);
}

void TestPdfDocument::flattenOutlineTree()
{
    // Root (no label) > "Part I" (> "Ch 1", "Ch 2"), "Part II".
    const PdfOutlineNode root
        = node(std::nullopt, std::nullopt,
               { node(u"Part I"_qs, 0, { node(u"Ch 1"_qs, 2), node(u"Ch 2"_qs, 9) }),
                 node(u"Part II"_qs, 20) });
    const QList<PDFOutlineItem> items = PDFOutlineItem::flattenOutline(root, 0);
    QCOMPARE(items.size(), 4);
    const QList<QPair<QString, int>> expected {
        { u"Part I"_qs, 0 }, { u"Ch 1"_qs, 1 }, { u"Ch 2"_qs, 1 }, { u"Part II"_qs, 0 }
    };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(items[i].label, expected[i].first);
        QCOMPARE(items[i].depth, expected[i].second);
    }
    QCOMPARE(items[1].pageNumber, 3);
    QCOMPARE(items[3].pageNumber, 21);

    // Without a destination page the entry leads to page 1; an empty label is
    // an entry whose children are one level deeper; the reader drops it.
    const PdfOutlineNode odd = node(std::nullopt, std::nullopt,
                                    { node(u""_qs, 4, { node(u"Inner"_qs, std::nullopt) }),
                                      node(u"Same"_qs, 1), node(u"Same"_qs, 1) });
    const QList<PDFOutlineItem> flat = PDFOutlineItem::flattenOutline(odd, 0);
    QCOMPARE(flat.size(), 4);
    QCOMPARE(flat[0].label, QString());
    QCOMPARE(flat[1].label, u"Inner"_qs);
    QCOMPARE(flat[1].depth, 1);
    QCOMPARE(flat[1].pageNumber, 1);
    QVERIFY(flat[2].id != flat[3].id);
    const QList<PDFOutlineItem> toc = PDFOutlineItem::tableOfContents(odd);
    QCOMPARE(toc.size(), 3);
    QCOMPARE(toc[0].label, u"Inner"_qs);
    QVERIFY(PDFOutlineItem::flattenOutline(node(std::nullopt, std::nullopt), 0).isEmpty());
}

void TestPdfDocument::outlineOfARealPdf()
{
    DarkReadingPDFDocument document(bookPath);
    document.open();
    QVERIFY(waitForStatus(document));
    // Read after the first page can be drawn.
    QTRY_VERIFY(document.isFullyRead());
    const QList<PDFOutlineItem> toc = document.tableOfContents();
    // Six parts of three chapters each, exported from the document's headings.
    QCOMPARE(toc.size(), 24);
    QCOMPARE(toc[0].label, u"Part 1"_qs);
    QCOMPARE(toc[0].depth, 0);
    QCOMPARE(toc[0].pageNumber, 2);
    QCOMPARE(toc[1].label, u"Chapter 1: River"_qs);
    QCOMPARE(toc[1].depth, 1);
    QCOMPARE(toc[1].pageNumber, 2);
    QCOMPARE(toc[2].label, u"Chapter 2: Lantern"_qs);
    QCOMPARE(toc[2].pageNumber, 12);
    QCOMPARE(toc[4].label, u"Part 2"_qs);
    QCOMPARE(toc[4].pageNumber, 32);
    QCOMPARE(toc.last().label, u"Chapter 18: Anchor"_qs);
    QCOMPARE(toc.last().pageNumber, 172);
    QCOMPARE(toc.last().depth, 1);
    // A file without an outline: no entries.
    const QString path = m_home.path() + u"/no-outline.pdf"_qs;
    QVERIFY(PdfTestFiles::write(path, PdfTestFiles::brokenSecondPage()));
    DarkReadingPDFDocument plain(path);
    plain.open();
    QVERIFY(waitForStatus(plain));
    QCOMPARE(plain.status(), DarkReadingPDFDocument::Status::ready);
    QTRY_VERIFY(plain.isFullyRead());
    QVERIFY(plain.tableOfContents().isEmpty());
}

void TestPdfDocument::selectionOverTwoLinesBecomesOneQuote()
{
    DarkReadingPDFDocument document(bookPath);
    document.open();
    QVERIFY(waitForStatus(document));
    QSignalSpy ready(&document, &DarkReadingPDFDocument::selectionReady);

    // Page 3 opens with a Latin paragraph broken over lines of about 55 characters.
    const quint64 first = document.requestSelectionAtIndex(2, 0, 90);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    QCOMPARE(ready.at(0).at(0).toULongLong(), first);
    const PdfTextSelection byIndex = ready.at(0).at(1).value<PdfTextSelection>();
    QCOMPARE(byIndex.pageIndex, 2);
    QVERIFY2(byIndex.text.contains(QLatin1Char('\n')), qPrintable(byIndex.text));
    QVERIFY(byIndex.bounds.size() >= 2);
    const QString quote = normalizePdfTextWhitespace(byIndex.text);
    QVERIFY(!quote.contains(QLatin1Char('\n')) && !quote.contains(u"  "_qs));
    QVERIFY2(
        quote.startsWith(u"Paper harbour garden silver anchor stone quiet letter thread valley"_qs),
        qPrintable(quote));

    // The same two lines chosen by dragging from the first line's start to
    // the second line's end give the same quote.
    const QRectF firstLine = byIndex.bounds.first().boundingRect();
    const QRectF secondLine = byIndex.bounds.at(1).boundingRect();
    document.requestSelection(2, firstLine.topLeft() + QPointF(0.5, firstLine.height() / 2),
                              QPointF(secondLine.right() - 0.5, secondLine.center().y()));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 10000);
    const PdfTextSelection dragged = ready.at(1).at(1).value<PdfTextSelection>();
    const QString draggedQuote = normalizePdfTextWhitespace(dragged.text);
    QVERIFY2(draggedQuote.startsWith(u"Paper harbour"_qs), qPrintable(draggedQuote));
    QVERIFY(!draggedQuote.contains(QLatin1Char('\n')));
    QVERIFY(draggedQuote.size() > 60);

    // The Chinese paragraph below it: its lines join without a space.
    document.requestSelectionAtIndex(2, byIndex.endIndex, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 10000);
    const QString cjkQuote
        = normalizePdfTextWhitespace(ready.at(2).at(1).value<PdfTextSelection>().text);
    QVERIFY2(cjkQuote.contains(u"渔船一只接一只地回到港口"_qs), qPrintable(cjkQuote));
}

void TestPdfDocument::selectionsLieOnThePageAsShown_data()
{
    QTest::addColumn<QString>("pdf");
    QTest::addColumn<int>("pageIndex");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("backwards");
    const QString turned = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/turned-gs.pdf");
    // Ghostscript turns each page by the /Rotate that shows its text upright.
    QTest::newRow("upright") << turned << 0 << u"harbour lights"_qs << false;
    QTest::newRow("quarter turn") << turned << 1 << u"harbour lights"_qs << false;
    QTest::newRow("half turn") << turned << 2 << u"harbour lights"_qs << false;
    QTest::newRow("three quarters") << turned << 3 << u"turned threequarter"_qs << false;
    QTest::newRow("groff's page upside down")
        << QStringLiteral(FOLIVO_FIXTURES_DIR "/books/psalms-gs.pdf") << 1 << u"searched me"_qs
        << false;
    // qpdf turned an upright page: its lines run down the page as shown.
    QTest::newRow("lines running down") << QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/rotated.pdf")
                                        << 0 << u"Lantern Keeper"_qs << false;
    // From the phrase's end back to its start.
    QTest::newRow("half turn, dragged backwards") << turned << 2 << u"harbour lights"_qs << true;
    QTest::newRow("lines running down, dragged backwards")
        << QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/rotated.pdf") << 0 << u"Lantern Keeper"_qs
        << true;
}

// A range of characters (a search hit) and a drag between two points (the
// pointer's selection) on a turned page: the boxes lie over the words as
// the page is shown, and the drag takes the words under the pointer.
void TestPdfDocument::selectionsLieOnThePageAsShown()
{
    QFETCH(QString, pdf);
    QFETCH(int, pageIndex);
    QFETCH(QString, phrase);
    QFETCH(bool, backwards);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) places the words this test checks against");
    const QList<PdfTextOracle::Word> words = PdfTextOracle::words(pdf, pageIndex);
    const QList<int> hit = PdfTextOracle::match(words, phrase);
    QVERIFY(!hit.isEmpty());
    const int at = PdfTestFiles::qtPdfTextIndex(pdf, pageIndex, phrase);
    QVERIFY(at >= 0);

    DarkReadingPDFDocument document(pdf);
    document.open();
    QVERIFY(waitForStatus(document));
    QCOMPARE(document.status(), DarkReadingPDFDocument::Status::ready);
    QSignalSpy ready(&document, &DarkReadingPDFDocument::selectionReady);
    document.requestSelectionAtIndex(pageIndex, at, int(phrase.size()));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    const PdfTextSelection byIndex = ready.at(0).at(1).value<PdfTextSelection>();
    QCOMPARE(PdfTextOracle::bare(byIndex.text), PdfTextOracle::bare(phrase));
    QString misplaced = PdfTextOracle::misplacedMark(byIndex.bounds, words, hit);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    for (const int w : hit)
        QVERIFY(byIndex.boundingRect.contains(words.at(w).box.center()));

    const auto [from, to] = PdfTextOracle::dragOver(words, hit);
    if (backwards)
        document.requestSelection(pageIndex, to, from);
    else
        document.requestSelection(pageIndex, from, to);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 10000);
    const PdfTextSelection dragged = ready.at(1).at(1).value<PdfTextSelection>();
    QCOMPARE(PdfTextOracle::bare(dragged.text), PdfTextOracle::bare(phrase));
    misplaced = PdfTextOracle::misplacedMark(dragged.bounds, words, hit);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
}

QTEST_GUILESS_MAIN(TestPdfDocument)
#include "tst_PdfDocument.moc"
