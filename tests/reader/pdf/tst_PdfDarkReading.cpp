/*
 * Checks the colour arithmetic of dark reading and of the tinted appearances, first on bare
 * numbers, then on small images, and last on pages drawn from real PDF files. The filter tests
 * work in linear light with values from 0 to 1, while the image tests compare 8-bit encoded
 * colours, and `linear` converts between the two. Cover sizes are checked as plain arithmetic
 * before any page is drawn, so a wrong size can be told from a wrong drawing. The tests share no
 * state and can run in any order.
 */
#include "reader/pdf/PdfAppearanceFilters.h"
#include "reader/pdf/PdfDarkSwapImages.h"
#include "reader/pdf/PdfPageRendering.h"

#include <QPdfDocument>
#include <QtTest>

#include <cmath>

using namespace folivo;

namespace {

const QString bookPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString rotatedPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/rotated.pdf");

// The tolerance is absolute, not relative. The default suits colour values between 0 and 1; exact
// formulas pass a tighter one.
bool near(double a, double b, double tolerance = 1e-3) { return std::abs(a - b) <= tolerance; }

// Decodes an 8-bit sRGB channel to linear light. Values up to 10 take the straight segment (10 /
// 255 is about 0.039), larger ones the power curve: 204 is 0.8 encoded and about 0.604 linear.
double linear(int encoded)
{
    const double c = encoded / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

// Dark reading's inversion, the filter values of the reading appearances,
// and the cover images drawn for a dark swap.
class TestPdfDarkReading : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void inversion_data();
    void inversion();
    void filterLists();
    void blackFilterValues_data();
    void blackFilterValues();
    void tintedWhitePoints();
    void filtersOnAnImage();
    void coverPixelSizes_data();
    void coverPixelSizes();
    void coverImagesOfRealPages();
    void coverOfARotatedPage();
    void coverOfAFileThatDoesNotOpen();
};

// Each channel becomes 255 minus itself, so 64, 128, 200 gives 191, 127, 55.
void TestPdfDarkReading::inversion_data()
{
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("out");
    QTest::newRow("white paper turns black") << QColor(255, 255, 255) << QColor(0, 0, 0);
    QTest::newRow("black ink turns white") << QColor(0, 0, 0) << QColor(255, 255, 255);
    QTest::newRow("red turns cyan") << QColor(255, 0, 0) << QColor(0, 255, 255);
    QTest::newRow("grey mirrors") << QColor(64, 128, 200) << QColor(191, 127, 55);
}

void TestPdfDarkReading::inversion()
{
    QFETCH(QColor, in);
    QFETCH(QColor, out);
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(in);
    PdfAppearanceFilters::invertForDarkReading(image);
    // The last pixel of the last row, so an inversion that stops early is noticed.
    QCOMPARE(image.pixelColor(1, 1), out);
}

// Fixes the order and numbers of the filters. White needs none. Black is a colour matrix between
// two gamma steps whose powers cancel, as 0.625 * 1.6 = 1, so the matrix alone makes the lasting
// change.
void TestPdfDarkReading::filterLists()
{
    using Kind = PdfColorFilter::Kind;
    QVERIFY(PdfAppearanceFilters::appearanceFilters(ReaderAppearance::white, false).isEmpty());
    const auto black = PdfAppearanceFilters::appearanceFilters(ReaderAppearance::black, false);
    QCOMPARE(black.size(), 3);
    QCOMPARE(black[0].kind, Kind::gammaAdjust);
    QCOMPARE(black[0].power, 0.625);
    QCOMPARE(black[1].kind, Kind::colorMatrix);
    QCOMPARE(black[2].kind, Kind::gammaAdjust);
    QCOMPARE(black[2].power, 1.6);
    // The matrix rows for k = 1.8972 and the bias vector.
    const double k = 1.8972;
    // Each tested entry is the identity matrix minus k times a luminance weight. The weights
    // 0.2126, 0.7152 and 0.0722 add up to 1, so white comes out of a row as 1 - k, and the bias of
    // 1 lifts it to 2 - k.
    QVERIFY(near(black[1].rows[0][0], 1 - 0.2126 * k, 1e-12));
    QVERIFY(near(black[1].rows[0][1], -0.7152 * k, 1e-12));
    QVERIFY(near(black[1].rows[1][1], 1 - 0.7152 * k, 1e-12));
    QVERIFY(near(black[1].rows[2][2], 1 - 0.0722 * k, 1e-12));
    // Alpha passes through unchanged: its row copies it and its bias is 0.
    QCOMPARE(black[1].rows[3], (std::array<double, 4> { 0, 0, 0, 1 }));
    QCOMPARE(black[1].bias, (std::array<double, 4> { 1, 1, 1, 0 }));
    QCOMPARE(PdfAppearanceFilters::darkMatrixFactor(true), 1.9338);
    QCOMPARE(PdfAppearanceFilters::darkMatrixFactor(false), 1.8972);
}

// White leaves the matrix as 2 - k and is then raised to 1.6. Standard contrast gives 0.1028 and
// so about 0.026; increased contrast gives 0.0662 and so about 0.013, a darker paper.
void TestPdfDarkReading::blackFilterValues_data()
{
    QTest::addColumn<bool>("increaseContrast");
    QTest::addColumn<double>("whiteBecomes");
    QTest::newRow("standard contrast") << false << std::pow(2 - 1.8972, 1.6);
    QTest::newRow("increased contrast") << true << std::pow(2 - 1.9338, 1.6);
}

void TestPdfDarkReading::blackFilterValues()
{
    QFETCH(bool, increaseContrast);
    QFETCH(double, whiteBecomes);
    const auto filters
        = PdfAppearanceFilters::appearanceFilters(ReaderAppearance::black, increaseContrast);
    const auto white = PdfAppearanceFilters::applyAll(filters, { 1, 1, 1, 1 });
    for (int c = 0; c < 3; ++c)
        QVERIFY(near(white[c], whiteBecomes, 1e-9));
    // Written as plain numbers, so the row's formula is checked against a second source.
    QVERIFY(near(white[0], increaseContrast ? 0.013 : 0.026, 0.0015));
    // Black is 0 before the matrix, so only the bias of 1 is left, and 1 to any power stays 1.
    const auto black = PdfAppearanceFilters::applyAll(filters, { 0, 0, 0, 1 });
    for (int c = 0; c < 3; ++c)
        QVERIFY(near(black[c], 1, 1e-9));
    // Colour differences stay: a pure red stays redder than its neighbours.
    const auto red = PdfAppearanceFilters::applyAll(filters, { 1, 0, 0, 1 });
    QVERIFY(red[0] > red[1] && red[0] > red[2]);
}

// White paper must take the tint's own colour. The tints are known as 8-bit values but applyAll
// gives linear light, so the expected channels are decoded first.
void TestPdfDarkReading::tintedWhitePoints()
{
    const auto sepia = PdfAppearanceFilters::applyAll(
        PdfAppearanceFilters::appearanceFilters(ReaderAppearance::sepia, false), { 1, 1, 1, 1 });
    QVERIFY(near(sepia[0], linear(245)) && near(sepia[1], linear(232))
            && near(sepia[2], linear(204)));
    const auto green = PdfAppearanceFilters::applyAll(
        PdfAppearanceFilters::appearanceFilters(ReaderAppearance::green, false), { 1, 1, 1, 1 });
    QVERIFY(near(green[0], linear(219)) && near(green[1], linear(242))
            && near(green[2], linear(219)));
}

// Runs the same filters over encoded pixels. White at 0.026 in linear light encodes to about 45 of
// 255, which is why the limit for nearly black is 50.
void TestPdfDarkReading::filtersOnAnImage()
{
    QImage image(4, 1, QImage::Format_RGB32);
    image.setPixelColor(0, 0, Qt::white);
    image.setPixelColor(1, 0, Qt::black);
    image.setPixelColor(2, 0, QColor(255, 0, 0));
    image.setPixelColor(3, 0, Qt::white);
    // QImage shares its pixels until one copy is written to, so `image` keeps the original colours
    // for the sepia pass.
    QImage black = image;
    PdfAppearanceFilters::applyToImage(
        black, PdfAppearanceFilters::appearanceFilters(ReaderAppearance::black, false));
    // White paper goes nearly black (0.026 in linear light), black ink white.
    QVERIFY(qGray(black.pixel(0, 0)) < 50);
    // The first and last pixels are both white with other colours between them; equal results show
    // that neighbours and position have no influence.
    QCOMPARE(black.pixelColor(3, 0), black.pixelColor(0, 0));
    QCOMPARE(black.pixelColor(1, 0), QColor(Qt::white));
    QImage sepia = image;
    PdfAppearanceFilters::applyToImage(
        sepia, PdfAppearanceFilters::appearanceFilters(ReaderAppearance::sepia, false));
    QCOMPARE(sepia.pixelColor(0, 0), QColor(245, 232, 204));
    // Sepia tints the paper and leaves the ink black, unlike the black appearance, which turns ink
    // white.
    QCOMPARE(sepia.pixelColor(1, 0), QColor(Qt::black));
}

// The height follows the page's proportions: 840 / 419.556 * 595.304 is about 1191.9, so 1192. At
// 4000 wide the 600x800 page would need 4000x5333 pixels and is brought down to 3000x4000. The
// last row's height is 50.5 and becomes 51.
void TestPdfDarkReading::coverPixelSizes_data()
{
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<double>("target");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("600x800 at 3000 wide") << QSizeF(600, 800) << 3000.0 << QSize(3000, 4000);
    QTest::newRow("600x800 at 4000 wide is capped")
        << QSizeF(600, 800) << 4000.0 << QSize(3000, 4000);
    QTest::newRow("A5 at 840") << QSizeF(419.556, 595.304) << 840.0 << QSize(840, 1192);
    QTest::newRow("rounded half away from zero") << QSizeF(100, 101) << 50.0 << QSize(50, 51);
}

void TestPdfDarkReading::coverPixelSizes()
{
    QFETCH(QSizeF, page);
    QFETCH(double, target);
    QFETCH(QSize, pixels);
    const auto size = PdfPageRendering::coverPixelSize(page, target);
    QVERIFY(size);
    QCOMPARE(*size, pixels);
    // Rounding both sides up by as much as half a pixel can pass the limit a little: near
    // 3000x4000 by about 3500 pixels, hence the allowance of 4000.
    QVERIFY(double(size->width()) * size->height() <= PdfPageRendering::coverPixelLimit + 4000);
    // A page without width has no size, and neither has a target that rounds to no pixels.
    QVERIFY(!PdfPageRendering::coverPixelSize(QSizeF(0, 800), 100));
    QVERIFY(!PdfPageRendering::coverPixelSize(QSizeF(600, 800), 0.4));
}

void TestPdfDarkReading::coverImagesOfRealPages()
{
    // Each request is a page index counted from 0 and a width in pixels. The book has 180 pages,
    // so 179 is the last and 180 lies past the end.
    const PdfDarkSwapImages::Result dark
        = PdfDarkSwapImages::render(bookPath, { { 6, 300 }, { 179, 300 }, { 180, 300 } }, true);
    QVERIFY(dark.opened);
    // The page past the end is left out.
    QCOMPARE(dark.images.size(), 2);
    QCOMPARE(dark.images[0].pageIndex, 6);
    QCOMPARE(dark.images[0].image.width(), 300);
    // Inverted: the margin is black, page 7's red mark shows cyan somewhere.
    const QImage &page7 = dark.images[0].image;
    QCOMPARE(page7.pixelColor(3, 3), QColor(Qt::black));
    bool cyan = false;
    for (int y = 0; y < page7.height() && !cyan; ++y) {
        for (int x = 0; x < page7.width() && !cyan; ++x) {
            const QColor c = page7.pixelColor(x, y);
            // Drawing smooths edges and may shift the mark's colour a little, so near cyan is
            // enough. Both loops stop at the first such pixel.
            cyan = c.red() < 40 && c.green() > 215 && c.blue() > 215;
        }
    }
    QVERIFY(cyan);
    // The same page without inversion keeps its white margin, which shows that the black above
    // came from the dark setting.
    const PdfDarkSwapImages::Result light
        = PdfDarkSwapImages::render(bookPath, { { 6, 300 } }, false);
    QCOMPARE(light.images[0].image.pixelColor(3, 3), QColor(Qt::white));
}

void TestPdfDarkReading::coverOfARotatedPage()
{
    // A letter page (612 x 792) turned by 90 degrees is drawn landscape.
    const PdfDarkSwapImages::Result result
        = PdfDarkSwapImages::render(rotatedPath, { { 0, 792 } }, false);
    // At 792 wide the turned page is drawn at scale 1. Had the rotation been ignored, the height
    // would be about 1025 instead of 612.
    QCOMPARE(result.images.size(), 1);
    QCOMPARE(result.images[0].image.size(), QSize(792, 612));
}

void TestPdfDarkReading::coverOfAFileThatDoesNotOpen()
{
    const PdfDarkSwapImages::Result result
        = PdfDarkSwapImages::render(QStringLiteral("/nonexistent.pdf"), { { 0, 100 } }, true);
    // `opened` tells a file that could not be read from one whose requested pages were merely left
    // out.
    QVERIFY(!result.opened);
    QVERIFY(result.images.isEmpty());
}

// Runs with a QCoreApplication, which is enough for QImage and needs no display. A test that uses
// widgets or QPixmap would need another main.
QTEST_GUILESS_MAIN(TestPdfDarkReading)
#include "tst_PdfDarkReading.moc"
