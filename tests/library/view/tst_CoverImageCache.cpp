// The cover cache over real image files: decoded off the GUI thread to the
// tier's size, one decode per key, tiers kept apart, a rewritten cover
// forgotten, an undecodable file never stored.
#include "library/view/CoverImageCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace folivo;

namespace {

// A JPEG as a camera stores a photo taken sideways: the pixels as the sensor
// saw them and an EXIF orientation of 6 (turn 90 degrees clockwise to view).
QByteArray withOrientation6(const QByteArray &jpeg)
{
    // The explicit lengths matter: without them QByteArray would stop at the first zero byte. The
    // four pieces add up to 8 + 2 + 12 + 4 = 26 bytes.
    const QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8) // big-endian header
        + QByteArray("\x00\x01", 2) // one entry
        + QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00", 12) // orientation 6
        + QByteArray("\x00\x00\x00\x00", 4); // no next directory
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker before it. Here that is
    // 6 + 26 + 2 = 34, written high byte first as 0x00 0x22.
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1.append(char(length >> 8));
    app1.append(char(length & 0xff));
    app1.append(payload);
    // The first two bytes are the start-of-image marker, which must stay in front; the new segment
    // goes right after it and the rest of the file follows unchanged.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// Writes a test image into `dir` and returns its path, or an empty string on failure. An existing
// file of that name is overwritten, which the rewriting tests rely on. Only TransformationRotate90
// has an effect, and it writes JPEG data whatever the name's suffix; other values are ignored.
QString writeImage(const QTemporaryDir &dir, const QString &name, const QSize &size,
                   const QColor &color,
                   QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // A mark in the stored top-left corner shows which way the image was turned.
    for (int y = 0; y < size.height() / 4; ++y)
        for (int x = 0; x < size.width() / 4; ++x)
            image.setPixelColor(x, y, Qt::black);
    const QString path = dir.filePath(name);
    if (transform == QImageIOHandler::TransformationRotate90) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 95))
            return {};
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(withOrientation6(jpeg)) < 0)
            return {};
        return path;
    }
    // The format follows the suffix of the name. The tests use .png here, which is lossless, so
    // they can compare colours exactly.
    QImageWriter writer(path);
    return writer.write(image) ? path : QString();
}

} // namespace

// The tests share one temporary directory, so each writes under file names of its own. Tests that
// need a cache build a fresh one, so no held image carries over from one to the next.
class tst_CoverImageCache : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    // The expected sizes cover the tier's box and keep the image's proportions, so one side may
    // exceed the box. An image is never enlarged to reach it.
    void decodeSize_data()
    {
        QTest::addColumn<int>("tier");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSize>("decoded");
        const int standard = int(CoverTier::standard);
        const int large = int(CoverTier::large);
        QTest::newRow("smaller than needed is kept whole")
            << standard << QSize(100, 150) << QSize(100, 150);
        QTest::newRow("exactly the box") << standard << QSize(425, 638) << QSize(425, 638);
        QTest::newRow("a large portrait covers 425 x 638")
            << standard << QSize(1000, 1500) << QSize(425, 638);
        // The height decides: 637.5 / 1000 = 0.6375, and 2000 x 0.6375 = 1275. The unrounded 637.5
        // (2.5 times the tier's 255) matters, as scaling by the rounded 638 would give 1276.
        QTest::newRow("a wide image covers the height")
            << standard << QSize(2000, 1000) << QSize(1275, 638);
        QTest::newRow("the large tier covers 1200 x 1800")
            << large << QSize(4000, 6000) << QSize(1200, 1800);
    }
    void decodeSize()
    {
        QFETCH(int, tier);
        QFETCH(QSize, pixels);
        QFETCH(QSize, decoded);
        QCOMPARE(CoverImageCache::decodeSize(pixels, CoverTier(tier)), decoded);
    }

    void tierRawValues()
    {
        QCOMPARE(CoverTiers::fromRawValue(QStringLiteral("standard")), CoverTier::standard);
        QCOMPARE(CoverTiers::fromRawValue(QStringLiteral("large")), CoverTier::large);
        // Raw values are case sensitive, and an unknown one gives no tier.
        QVERIFY(!CoverTiers::fromRawValue(QStringLiteral("Large")));
        QCOMPARE(CoverTiers::targetSize(CoverTier::standard), QSizeF(170, 255));
    }

    void decodesOffTheGuiThreadOncePerKey()
    {
        const QString path = writeImage(dir, QStringLiteral("big.png"), QSize(1000, 1500), Qt::red);
        QVERIFY(!path.isEmpty());
        CoverImageCache cache;
        QSignalSpy ready(&cache, &CoverImageCache::imageReady);
        QVERIFY(!cache.cachedImage(path, CoverTier::standard));
        cache.request(path, CoverTier::standard);
        QVERIFY(cache.isDecoding(path, CoverTier::standard));
        // Asking again while it decodes starts nothing more.
        cache.request(path, CoverTier::standard);
        // wait() sees only a signal emitted after it starts, so this relies on imageReady arriving
        // through the event loop and not from inside request().
        QVERIFY(ready.wait(10000));
        // One decode ran: none is left under way.
        QVERIFY(!cache.isDecoding(path, CoverTier::standard));
        QCOMPARE(ready.count(), 1);
        const std::optional<QImage> image = cache.cachedImage(path, CoverTier::standard);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(425, 638));
        // Held: a new request decodes nothing.
        cache.request(path, CoverTier::standard);
        QVERIFY(!cache.isDecoding(path, CoverTier::standard));

        // The other tier is its own entry.
        QVERIFY(!cache.cachedImage(path, CoverTier::large));
        cache.request(path, CoverTier::large);
        QVERIFY(ready.wait(10000));
        // 1000 x 1500 is below the large tier's 1200 x 1800, so the image keeps its full size.
        QCOMPARE(cache.cachedImage(path, CoverTier::large)->size(), QSize(1000, 1500));
        // One path held in two tiers counts as two entries.
        QCOMPARE(cache.heldCount(), 2);
    }

    void forgottenPathDecodesAgain()
    {
        const QString path = writeImage(dir, QStringLiteral("cover.png"), QSize(200, 300), Qt::red);
        CoverImageCache cache;
        QSignalSpy ready(&cache, &CoverImageCache::imageReady);
        // image() decodes before it returns and stores the result, so the next line finds it
        // without waiting for a signal.
        QVERIFY(cache.image(path, CoverTier::standard));
        // The sample must miss the black mark, which covers x < 50 and y < 75 of this 200 x 300
        // image. The image is small enough to be kept whole, so file and decoded coordinates
        // agree.
        QCOMPARE(cache.cachedImage(path, CoverTier::standard)->pixelColor(150, 250),
                 QColor(Qt::red));

        // The file is rewritten (a saved cover) and the path forgotten.
        QVERIFY(!writeImage(dir, QStringLiteral("cover.png"), QSize(200, 300), Qt::blue).isEmpty());
        cache.forget(path);
        QVERIFY(!cache.cachedImage(path, CoverTier::standard));
        cache.request(path, CoverTier::standard);
        QVERIFY(ready.wait(10000));
        QCOMPARE(cache.cachedImage(path, CoverTier::standard)->pixelColor(150, 250),
                 QColor(Qt::blue));
    }

    void decodeStartedBeforeForgetIsDropped()
    {
        const QString path
            = writeImage(dir, QStringLiteral("race.png"), QSize(2000, 3000), Qt::green);
        CoverImageCache cache;
        QSignalSpy ready(&cache, &CoverImageCache::imageReady);
        cache.request(path, CoverTier::standard);
        cache.forget(path);
        // A dropped decode emits no imageReady, so the test polls isDecoding() instead of waiting
        // for the signal.
        QTRY_VERIFY_WITH_TIMEOUT(!cache.isDecoding(path, CoverTier::standard), 10000);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!cache.cachedImage(path, CoverTier::standard));
    }

    // A cover saved while its old file still decodes: asking again after
    // forget() decodes the new file, whatever the old decode brings back.
    void requestAfterForgetWhileDecodingIsServed()
    {
        const QString path
            = writeImage(dir, QStringLiteral("saved.png"), QSize(2000, 3000), Qt::red);
        CoverImageCache cache;
        QSignalSpy ready(&cache, &CoverImageCache::imageReady);
        cache.request(path, CoverTier::standard);
        QVERIFY(!writeImage(dir, QStringLiteral("saved.png"), QSize(200, 300), Qt::blue).isEmpty());
        cache.forget(path);
        cache.request(path, CoverTier::standard);
        QTRY_VERIFY_WITH_TIMEOUT(cache.cachedImage(path, CoverTier::standard), 10000);
        // The new image may arrive while the old decode still runs. Waiting for that to end as
        // well means a late result could no longer slip in after the checks below.
        QTRY_VERIFY_WITH_TIMEOUT(!cache.isDecoding(path, CoverTier::standard), 10000);
        QCOMPARE(cache.cachedImage(path, CoverTier::standard)->pixelColor(150, 250),
                 QColor(Qt::blue));
        // Only the decode of the new file is announced; the one overtaken by forget() stays
        // silent.
        QCOMPARE(ready.count(), 1);
    }

    void undecodableFileIsNeverStored_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not an image") << QByteArray("this is not a picture");
        // The length of 16 keeps the zero bytes. The data holds the PNG signature and the start of
        // the header chunk, then ends before the image's dimensions.
        QTest::newRow("a cut PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QTest::newRow("empty") << QByteArray();
    }
    void undecodableFileIsNeverStored()
    {
        QFETCH(QByteArray, bytes);
        const QString path
            = dir.filePath(QStringLiteral("broken-%1.png").arg(QTest::currentDataTag()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        CoverImageCache cache;
        QSignalSpy ready(&cache, &CoverImageCache::imageReady);
        cache.request(path, CoverTier::standard);
        // A failed decode emits nothing either, so its end shows only in isDecoding().
        QTRY_VERIFY_WITH_TIMEOUT(!cache.isDecoding(path, CoverTier::standard), 10000);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!cache.cachedImage(path, CoverTier::standard));
        // The blocking call fails the same way, with an empty result, for a broken file and for
        // one that does not exist.
        QVERIFY(!cache.image(path, CoverTier::standard));
        QVERIFY(!cache.image(dir.filePath(QStringLiteral("missing.png")), CoverTier::standard));
    }

    // A photo stored turned (EXIF orientation) is measured and drawn upright.
    void rotatedPhotoIsUpright()
    {
        const QString path = writeImage(dir, QStringLiteral("turned.jpg"), QSize(1500, 1000),
                                        Qt::white, QImageIOHandler::TransformationRotate90);
        QVERIFY(!path.isEmpty());
        // Checks the handmade EXIF segment first: if Qt did not read the orientation, the checks
        // below would say nothing about the decoder.
        QCOMPARE(QImageReader(path).transformation(), QImageIOHandler::TransformationRotate90);
        const std::optional<QImage> image = CoverImageCache::decodeImage(path, CoverTier::standard);
        QVERIFY(image);
        // Stored 1500 x 1000, upright 1000 x 1500: decoded to cover 425 x 638.
        QCOMPARE(image->size(), QSize(425, 638));
        // The stored top-left mark is now at the top right.
        QVERIFY(image->pixelColor(image->width() - 5, 5).lightness() < 60);
        // The 375 x 250 mark, once turned, covers x from 750 and y below 375 of the upright 1000 x
        // 1500, or about x from 319 and y below 159 after scaling. Lightness limits are used
        // because JPEG and scaling shift the exact colours.
        QVERIFY(image->pixelColor(5, 5).lightness() > 200);
    }

    void storeIsBoundedByCount()
    {
        // Small images cost at least a 200th of the limit each.
        QImage tiny(4, 6, QImage::Format_ARGB32_Premultiplied);
        // The pixels take only 4 x 6 x 4 = 96 bytes, so the minimum cost applies. That minimum is
        // what turns the cost limit into a limit on the number of images.
        QCOMPARE(CoverImageCache::imageCost(tiny),
                 CoverImageCache::costLimit / CoverImageCache::countLimit);
        const QString path = writeImage(dir, QStringLiteral("tiny.png"), QSize(4, 6), Qt::red);
        CoverImageCache cache;
        // Each copy has its own path and so its own entry. image() blocks, so entries are stored
        // in loop order and the 20 beyond the limit push out the first ones.
        for (int i = 0; i < CoverImageCache::countLimit + 20; ++i) {
            const QString copy = dir.filePath(QStringLiteral("tiny-%1.png").arg(i));
            QFile::copy(path, copy);
            QVERIFY(cache.image(copy, CoverTier::standard));
        }
        QCOMPARE(cache.heldCount(), CoverImageCache::countLimit);
        // The oldest went first.
        QVERIFY(
            !cache.cachedImage(dir.filePath(QStringLiteral("tiny-0.png")), CoverTier::standard));
        // 219 is the last index, countLimit + 20 - 1 with a limit of 200. The literal must change
        // along with countLimit.
        QVERIFY(
            cache.cachedImage(dir.filePath(QStringLiteral("tiny-219.png")), CoverTier::standard));
    }
};

// The generated main() creates the application object, which the event loops behind wait() and the
// QTRY macros need.
QTEST_MAIN(tst_CoverImageCache)
#include "tst_CoverImageCache.moc"
