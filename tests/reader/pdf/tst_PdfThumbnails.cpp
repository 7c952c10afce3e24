/*
 * Tests how page thumbnails are named, weighed, kept and drawn. A key joins the document's
 * identity, an inversion mark and the page index; the cache evicts by two bounds, the number of
 * images and their total cost. The renderer tests hand a source document, a page and a size in
 * points to a coroutine and block on its result, then look at the image or at the renderer's
 * counters. Caches and renderers are built inside the tests that use them, so none of their state
 * passes from one test to the next.
 */
#include "platform/CancellationToken.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfThumbCache.h"
#include "reader/pdf/PdfThumbRenderer.h"

#include <QCoroTask>
#include <QtTest>

using namespace folivo;

namespace {

const QString bookPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");

// Blocks the test until the coroutine ends, running an event loop meanwhile, and hands back its
// result. The task is taken by value, so a stored one has to be moved in and cannot be waited for
// twice.
template <typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

QImage imageOf(QSize size)
{
    // A new QImage has undefined pixels, so it is filled before use.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

// Thumbnail keys and costs, the bounded cache, and the renderer that draws
// from documents of its own off the GUI thread.
class TestPdfThumbnails : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void documentKey();
    void costs_data();
    void costs();
    void cacheEvictsByCount();
    void cacheEvictsByCost();
    void renderOpensEachFileOncePerInversion();
    void renderedThumbnailsShowThePage();
    void renderOfMissingPageOrFile();
    void cancelledBeforeStart();
};

void TestPdfThumbnails::keys_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("key");
    QTest::newRow("page 0") << u"/books/a.pdf"_qs << false << 0 << u"/books/a.pdf#0"_qs;
    // Inversion shows only as "inv" before the page index, so plain and inverted thumbnails of one
    // page can be held side by side.
    QTest::newRow("page 0 inverted") << u"/books/a.pdf"_qs << true << 0 << u"/books/a.pdf#inv0"_qs;
    QTest::newRow("page 12 unpadded") << u"/books/a.pdf"_qs << false << 12 << u"/books/a.pdf#12"_qs;
    QTest::newRow("page 1") << u"/books/a.pdf"_qs << false << 1 << u"/books/a.pdf#1"_qs;
    QTest::newRow("identity hash") << u"140234"_qs << false << 3 << u"140234#3"_qs;
}

void TestPdfThumbnails::keys()
{
    QFETCH(QString, identity);
    QFETCH(bool, inverted);
    QFETCH(int, page);
    QFETCH(QString, key);
    QCOMPARE(PdfThumbCache::key(identity, inverted, page), key);
}

void TestPdfThumbnails::documentKey()
{
    DarkReadingPDFDocument document(QStringLiteral("/books/a.pdf"));
    QCOMPARE(PdfThumbCache::key(document, 0), u"/books/a.pdf#0"_qs);
    document.setInverted(true);
    // The key follows the document's inversion at the time of the call, so the same object now
    // gives another key.
    QCOMPARE(PdfThumbCache::key(document, 0), u"/books/a.pdf#inv0"_qs);
    // Without a file the document's own identity stands in: decimal, then "#".
    DarkReadingPDFDocument unnamed(QString {});
    const QString key = PdfThumbCache::key(unnamed, 5);
    QVERIFY(key.endsWith(u"#5"_qs));
    bool decimal = false;
    // Dropping the two characters of "#5" leaves the identity; the flag turns true only if all of
    // it reads as a number.
    key.chopped(2).toULongLong(&decimal);
    QVERIFY(decimal);
    // Both pathless documents are alive at once, and the same page of each must still get its own
    // key, or one would show the other's thumbnails.
    DarkReadingPDFDocument other(QString {});
    QVERIFY(PdfThumbCache::key(other, 5) != key);
}

void TestPdfThumbnails::costs_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<qint64>("cost");
    QTest::newRow("180 x 250 points") << QSize(180, 250) << 1.0 << qint64(180000);
    // 360 x 500 pixels at ratio 2 are 180 x 250 points, and 180 x 250 x 4 = 180,000, the same as
    // the row above.
    QTest::newRow("counted in points, not pixels") << QSize(360, 500) << 2.0 << qint64(180000);
    QTest::newRow("empty image costs 1") << QSize(0, 0) << 1.0 << qint64(1);
}

void TestPdfThumbnails::costs()
{
    QFETCH(QSize, pixels);
    QFETCH(double, ratio);
    QFETCH(qint64, cost);
    QImage image = pixels.isEmpty() ? QImage() : imageOf(pixels);
    image.setDevicePixelRatio(ratio);
    QCOMPARE(PdfThumbCache::cost(image), cost);
}

void TestPdfThumbnails::cacheEvictsByCount()
{
    PdfThumbCache cache;
    for (int i = 0; i < 301; ++i)
        cache.store(imageOf(QSize(4, 4)), PdfThumbCache::key(u"/b.pdf"_qs, false, i));
    QCOMPARE(cache.count(), 300);
    // The least recently used went first; a look-up refreshes an entry.
    QVERIFY(!cache.object(u"/b.pdf#0"_qs));
    // This look-up does more than check: it makes page 1 the most recently used, so storing page
    // 301 drops page 2 instead.
    QVERIFY(cache.object(u"/b.pdf#1"_qs));
    cache.store(imageOf(QSize(4, 4)), u"/b.pdf#301"_qs);
    QVERIFY(cache.object(u"/b.pdf#1"_qs));
    QVERIFY(!cache.object(u"/b.pdf#2"_qs));
}

void TestPdfThumbnails::cacheEvictsByCost()
{
    PdfThumbCache cache;
    // 180 x 250 costs 180,000: 139 of them stay within 24 MiB.
    for (int i = 0; i < 200; ++i)
        cache.store(imageOf(QSize(180, 250)), PdfThumbCache::key(u"/b.pdf"_qs, true, i));
    // 25,165,824 / 180,000 is 139.8, cut to 139; a 140th image would bring the total to
    // 25,200,000.
    QCOMPARE(cache.count(), 25'165'824 / 180'000);
    QVERIFY(cache.totalCost() <= PdfThumbCache::totalCostLimit);
    QVERIFY(!cache.object(u"/b.pdf#inv0"_qs));
    QVERIFY(cache.object(u"/b.pdf#inv199"_qs));
}

void TestPdfThumbnails::renderOpensEachFileOncePerInversion()
{
    PdfThumbRenderer renderer;
    DarkReadingPDFDocument source(bookPath);
    QVERIFY(wait(renderer.render(source, 0, QSizeF(180, 250))));
    QVERIFY(wait(renderer.render(source, 7, QSizeF(180, 250))));
    QCOMPARE(renderer.openedDocumentCount(), 1);
    // The renderer takes the inversion from the source at each call. The document opened for the
    // plain look stays counted, so one file now counts twice.
    source.setInverted(true);
    QVERIFY(wait(renderer.render(source, 7, QSizeF(180, 250))));
    QCOMPARE(renderer.openedDocumentCount(), 2);
}

void TestPdfThumbnails::renderedThumbnailsShowThePage()
{
    PdfThumbRenderer renderer;
    DarkReadingPDFDocument source(bookPath);
    // The A5 page fits 180 x 250 at 176 x 250 (rounded), drawn at twice the pixels.
    const std::optional<QImage> plain = wait(renderer.render(source, 2, QSizeF(180, 250), 2));
    QVERIFY(plain);
    QCOMPARE(plain->deviceIndependentSize().height(), 250.0);
    // The height is the tighter side: 210 mm become 250 points, so 148 mm become 176.2. One point
    // of slack covers the rounding.
    QVERIFY(qAbs(plain->deviceIndependentSize().width() - 176) <= 1);
    // Coordinates are device pixels, so at ratio 2 this is one point in from the corner, in the
    // page's bare margin.
    QCOMPARE(plain->pixelColor(2, 2), QColor(Qt::white));
    source.setInverted(true);
    const std::optional<QImage> inverted = wait(renderer.render(source, 2, QSizeF(180, 250), 2));
    QVERIFY(inverted);
    QCOMPARE(inverted->pixelColor(2, 2), QColor(Qt::black));
    // Ink: the page is not blank.
    int dark = 0;
    for (int y = 0; y < plain->height(); y += 3) {
        for (int x = 0; x < plain->width(); x += 3)
            dark += qGray(plain->pixel(x, y)) < 128;
    }
    QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
}

void TestPdfThumbnails::renderOfMissingPageOrFile()
{
    PdfThumbRenderer renderer;
    DarkReadingPDFDocument source(bookPath);
    // An index beyond the book and a negative one both give an empty optional, yet the book itself
    // was opened, which is the 1 counted below.
    QVERIFY(!wait(renderer.render(source, 180, QSizeF(180, 250))));
    QVERIFY(!wait(renderer.render(source, -1, QSizeF(180, 250))));
    DarkReadingPDFDocument missing(QStringLiteral("/nonexistent/book.pdf"));
    QVERIFY(!wait(renderer.render(missing, 0, QSizeF(180, 250))));
    // A file that did not open is not remembered.
    QCOMPARE(renderer.openedDocumentCount(), 1);
    DarkReadingPDFDocument unnamed(QString {});
    QVERIFY(!wait(renderer.render(unnamed, 0, QSizeF(180, 250))));
}

void TestPdfThumbnails::cancelledBeforeStart()
{
    PdfThumbRenderer renderer;
    DarkReadingPDFDocument source(bookPath);
    CancellationToken token;
    token.cancel();
    QVERIFY(!wait(renderer.render(source, 0, QSizeF(180, 250), 1, token)));
    QCOMPARE(renderer.drawnPageCount(), 0);

    // Cancelled while queued behind other renders, or while drawn: no image.
    std::vector<QCoro::Task<std::optional<QImage>>> busy;
    // A QCoro::Task starts when it is called, not when it is awaited, so these six renders are
    // asked for before the one to be cancelled.
    for (int i = 0; i < 6; ++i)
        busy.push_back(renderer.render(source, i, QSizeF(600, 800)));
    CancellationToken late;
    QCoro::Task<std::optional<QImage>> queued
        = renderer.render(source, 10, QSizeF(600, 800), 1, late);
    // The token was handed over earlier, so cancelling it must reach a render that was already
    // asked for.
    late.cancel();
    QVERIFY(!wait(std::move(queued)));
    // Cancelling one render leaves the others alone: all six still deliver an image.
    for (auto &task : busy)
        QVERIFY(wait(std::move(task)));
}

QTEST_GUILESS_MAIN(TestPdfThumbnails)
#include "tst_PdfThumbnails.moc"
