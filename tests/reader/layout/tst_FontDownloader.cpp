/*
 * Downloads fonts from a local service double and checks three things together: the file left in
 * the fonts directory, the families in Qt's font database, and the progress, downloading and
 * failure state the downloader publishes. A test scripts a reply for a path, builds a matching
 * font option, and blocks on the download coroutine while the event loop runs. The service and the
 * fonts directory are shared by the whole class, so both are emptied before each test. A real font
 * from the source tree serves as the good body, and broken variants are made from it.
 */
#include "ServiceDouble.h"
#include "TestHome.h"

#include "reader/layout/FontDownloader.h"
#include "reader/layout/ReaderPrefs.h"

#include <QDir>
#include <QFontDatabase>
#include <QNetworkAccessManager>
#include <QtTest>

#include <QCoroTask>

using namespace folivo;

// Lets a reply be stored in a QVariant, which the data table's "reply" column and its QFETCH need.
Q_DECLARE_METATYPE(ServiceReply)

class tst_FontDownloader : public QObject
{
    Q_OBJECT
    TestHome m_home;
    ServiceDouble m_service;

    // Builds an option whose URL points at the service, so the service must have been started
    // first. The id doubles as display name: "lora" gives the CSS value "lora" in quotes, followed
    // by serif. The group and the file size keep their defaults; a test that checks the size sets
    // it itself.
    ReaderFontOption font(const QString &id, const QString &fileName) const
    {
        ReaderFontOption o;
        o.id = id;
        o.displayName = id;
        o.cssValue = u"\""_qs + id + u"\", serif"_qs;
        o.fileName = fileName;
        o.downloadURL = m_service.url(u"/fonts/"_qs + fileName).toString();
        return o;
    }

    static QString fontPath(const QString &fileName)
    {
        return QDir(FontDownloader::fontsDirectory()).filePath(fileName);
    }

    // Gives an empty array if the file can't be opened. initTestCase() rejects that once, so the
    // other tests can rely on real bytes.
    static QByteArray realFont()
    {
        QFile f(QStringLiteral(FOLIVO_SOURCE_DIR "/resources/reader-fonts/Literata.ttf"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void nothingToDownload();
    void alreadyDownloadedMakesNoRequest();
    void successReplacesTheFileAndRegistersIt();
    void progressFollowsTheTransfer();
    void unknownLengthLeavesTheFraction();
    void failedTransferThenRetry();
    void errorStatusIsNotKept_data();
    void errorStatusIsNotKept();
    void secondCallWaitsForTheFirst();
    void onlyAWholeUsableFontIsKept_data();
    void onlyAWholeUsableFontIsKept();
};

void tst_FontDownloader::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(!realFont().isEmpty());
}

void tst_FontDownloader::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    // A font kept by an earlier test would count as already downloaded and the next test would
    // send no request; leftovers would also upset the checks for an empty directory.
    QDir(FontDownloader::fontsDirectory()).removeRecursively();
}

void tst_FontDownloader::nothingToDownload()
{
    FontDownloader d;
    QSignalSpy changes(&d, &FontDownloader::downloadingIdsChanged);
    // Only the system and original groups and the two named fonts get past this filter; for these
    // the call must succeed without a transfer.
    for (const ReaderFontOption &o : ReaderPrefs::englishFonts()) {
        if (o.group != ReaderFontOption::Group::System
            && o.group != ReaderFontOption::Group::Original && o.id != u"literata"
            && o.id != u"eb_garamond")
            continue;
        QVERIFY(QCoro::waitFor(d.downloadFont(o)).ok);
    }
    // An address that can't be used also ends as a success with nothing fetched, not as a failure.
    ReaderFontOption bad = font(u"bad"_qs, u"x.ttf"_qs);
    bad.downloadURL = u"not a url at all"_qs;
    QVERIFY(QCoro::waitFor(d.downloadFont(bad)).ok);
    // Not even a brief entry in the downloading set is allowed, so the call has to return before
    // it marks the font as in progress.
    QCOMPARE(changes.count(), 0);
    QCOMPARE(m_service.requests().size(), 0);
}

void tst_FontDownloader::alreadyDownloadedMakesNoRequest()
{
    // init() removed the directory and QFile creates no parent folders, so this open also depends
    // on fontsDirectory() making the folder again.
    QFile f(fontPath(u"Lora.ttf"_qs));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // These bytes are no font, yet the call below succeeds without a request: a file's presence
    // under that name is enough.
    f.write("old");
    f.close();
    QVERIFY(FontDownloader::isDownloaded(u"Lora.ttf"_qs));
    QVERIFY(!FontDownloader::isDownloaded(std::nullopt));
    QVERIFY(!FontDownloader::isDownloaded(QString()));
    FontDownloader d;
    QSignalSpy progress(&d, &FontDownloader::progressesChanged);
    QVERIFY(QCoro::waitFor(d.downloadFont(font(u"lora"_qs, u"Lora.ttf"_qs))).ok);
    QCOMPARE(progress.count(), 0);
    QVERIFY(d.progresses().isEmpty());
    QCOMPARE(m_service.requests().size(), 0);
}

void tst_FontDownloader::successReplacesTheFileAndRegistersIt()
{
    const QByteArray body = realFont();
    m_service.reply("GET", u"/fonts/Literata-copy.ttf"_qs,
                    ServiceReply::raw(200, body, "font/ttf"));
    const auto families = QFontDatabase::families();
    {
        // The inner scope destroys the downloader before the last comparison, which expects the
        // family list to be back to what it was before the download.
        FontDownloader d;
        const auto result
            = QCoro::waitFor(d.downloadFont(font(u"lit"_qs, u"Literata-copy.ttf"_qs)));
        QVERIFY2(result.ok, qPrintable(result.error));
        QFile f(fontPath(u"Literata-copy.ttf"_qs));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
        QCOMPARE(d.progresses().value(u"lit"_qs), 1.0);
        QVERIFY(d.downloadingIds().isEmpty());
        const auto now = QFontDatabase::families();
        QVERIFY(std::any_of(now.begin(), now.end(),
                            [](const QString &f) { return f.startsWith(u"Literata"); }));
        // The list must grow, since a Literata family that was there beforehand would satisfy the
        // name check alone.
        QVERIFY(now.size() > families.size());
    }
    // What the downloader registered goes with it.
    QCOMPARE(QFontDatabase::families(), families);
}

void tst_FontDownloader::progressFollowsTheTransfer()
{
    const QByteArray body = realFont();
    // Throttling spreads the body over time, so that progress is reported while the transfer is
    // still running.
    m_service.reply("GET", u"/fonts/Slow.ttf"_qs,
                    ServiceReply::raw(200, body, "font/ttf").throttled(200000));
    FontDownloader d;
    QList<double> seen;
    bool sawDownloading = false;
    connect(&d, &FontDownloader::progressesChanged, this, [&] {
        if (d.progresses().contains(u"slow"_qs))
            seen << d.progresses().value(u"slow"_qs);
        // Sampled inside the signal because the id is in the set only during the transfer; after
        // the wait it would be too late to see it.
        sawDownloading = sawDownloading || d.downloadingIds().contains(u"slow"_qs);
    });
    QVERIFY(QCoro::waitFor(d.downloadFont(font(u"slow"_qs, u"Slow.ttf"_qs))).ok);
    QVERIFY(sawDownloading);
    // Three is the least that can hold the 0 at the start, one value in between and the 1 at the
    // end.
    QVERIFY(seen.size() >= 3);
    QCOMPARE(seen.first(), 0.0);
    QCOMPARE(seen.last(), 1.0);
    bool between = false;
    for (double v : seen)
        between = between || (v > 0 && v < 1);
    QVERIFY(between);
    // Equal neighbours pass; only a fraction that goes backwards fails.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
}

void tst_FontDownloader::unknownLengthLeavesTheFraction()
{
    const QByteArray body = realFont();
    QList<ServiceReply::Step> steps;
    steps.append(ServiceReply::Step { 0, body.left(50000) });
    steps.append(ServiceReply::Step { 100, body.mid(50000) });
    m_service.reply("GET", u"/fonts/Chunked.ttf"_qs, ServiceReply::stream(200, "font/ttf", steps));
    FontDownloader d;
    QList<double> seen;
    // The default of -1 records a signal sent while the font has no entry, and the loop below
    // would reject that value.
    connect(&d, &FontDownloader::progressesChanged, this,
            [&] { seen << d.progresses().value(u"c"_qs, -1); });
    QVERIFY(QCoro::waitFor(d.downloadFont(font(u"c"_qs, u"Chunked.ttf"_qs))).ok);
    QCOMPARE(seen.first(), 0.0);
    QCOMPARE(seen.last(), 1.0);
    // No fraction in between: the length is only known once the body is whole.
    for (double v : seen)
        QVERIFY(v == 0.0 || v == 1.0);
    QCOMPARE(QFileInfo(fontPath(u"Chunked.ttf"_qs)).size(), body.size());
}

void tst_FontDownloader::failedTransferThenRetry()
{
    const QByteArray body = realFont();
    // The newest route answers first: the cut reply, then the whole one.
    m_service.reply("GET", u"/fonts/Cut.ttf"_qs, ServiceReply::raw(200, body, "font/ttf"));
    m_service.enqueue("GET", u"/fonts/Cut.ttf"_qs,
                      { ServiceReply::raw(200, body, "font/ttf").cutAfter(30000) });
    FontDownloader d;
    // An older good file must not be touched by a failed download.
    const auto failed = QCoro::waitFor(d.downloadFont(font(u"cut"_qs, u"Cut.ttf"_qs)));
    QVERIFY(!failed.ok);
    QVERIFY(!failed.error.isEmpty());
    QVERIFY(!QFileInfo::exists(fontPath(u"Cut.ttf"_qs)));
    QVERIFY(!d.progresses().contains(u"cut"_qs));
    QVERIFY(!d.downloadingIds().contains(u"cut"_qs));
    // Hidden files are listed too, so a partial file left under a temporary name would be caught.
    QVERIFY(QDir(FontDownloader::fontsDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    QList<double> seen;
    // Connected only after the failed attempt, so the list holds the retry alone and its first
    // value shows that progress starts again from 0.
    connect(&d, &FontDownloader::progressesChanged, this,
            [&] { seen << d.progresses().value(u"cut"_qs, -1); });
    QVERIFY(QCoro::waitFor(d.downloadFont(font(u"cut"_qs, u"Cut.ttf"_qs))).ok);
    QCOMPARE(seen.first(), 0.0);
    QCOMPARE(QFileInfo(fontPath(u"Cut.ttf"_qs)).size(), body.size());
}

void tst_FontDownloader::errorStatusIsNotKept_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not found page") << 404 << QByteArray("<html>Not Found</html>");
    QTest::newRow("server error") << 500 << QByteArray("oops");
    // A success status with no bytes must fail just like an error status.
    QTest::newRow("empty success") << 200 << QByteArray();
}

void tst_FontDownloader::errorStatusIsNotKept()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_service.reply("GET", u"/fonts/Missing.ttf"_qs, ServiceReply::raw(status, body, "text/html"));
    FontDownloader d;
    const auto result = QCoro::waitFor(d.downloadFont(font(u"m"_qs, u"Missing.ttf"_qs)));
    QVERIFY(!result.ok);
    QVERIFY(!FontDownloader::isDownloaded(u"Missing.ttf"_qs));
    QVERIFY(!d.progresses().contains(u"m"_qs));
    QVERIFY(d.downloadingIds().isEmpty());
}

void tst_FontDownloader::secondCallWaitsForTheFirst()
{
    // The delay keeps the first request open while the second call is made.
    m_service.reply("GET", u"/fonts/Twice.ttf"_qs,
                    ServiceReply::raw(200, realFont(), "font/ttf").delayed(200));
    FontDownloader d;
    const ReaderFontOption o = font(u"twice"_qs, u"Twice.ttf"_qs);
    // A QCoro task starts running when it is called, so both downloads are under way before the
    // event loop is entered. The second is awaited first to show that it completes by itself.
    QCoro::Task<FontDownloader::Result> first = d.downloadFont(o);
    QCoro::Task<FontDownloader::Result> second = d.downloadFont(o);
    QVERIFY(QCoro::waitFor(std::move(second)).ok);
    QVERIFY(QCoro::waitFor(std::move(first)).ok);
    // Two successes from one request: the second call shared the first transfer.
    QCOMPARE(m_service.requestCount("GET", u"/fonts/Twice.ttf"_qs), 1);
}

void tst_FontDownloader::onlyAWholeUsableFontIsKept_data()
{
    const QByteArray body = realFont();
    QTest::addColumn<ServiceReply>("reply");
    QTest::addColumn<qint64>("catalogueSize"); // 0: the catalogue gives none
    QTest::newRow("a page that is no font")
        << ServiceReply::raw(200, "<html>Welcome to the hotel network</html>", "text/html")
        << qint64(0);
    // One byte short but complete as an HTTP reply, so the transfer itself reports no error and
    // only the size comparison can reject it.
    QTest::newRow("fewer bytes than the catalogue")
        << ServiceReply::raw(200, body.left(body.size() - 1), "font/ttf") << qint64(body.size());
    QTest::newRow("more bytes than the catalogue")
        << ServiceReply::raw(200, body + "x", "font/ttf") << qint64(body.size());
    // Ended by closing the connection: nothing but the catalogue's size tells it is short.
    const QList<ServiceReply::Step> half { { 0, body.left(body.size() / 2) } };
    QTest::newRow("length-less body cut short")
        << ServiceReply::stream(200, "font/ttf", half, ServiceReply::Framing::Close)
        << qint64(body.size());
    QTest::newRow("status line only")
        << ServiceReply::raw(200, body, "font/ttf").cutAfter(0) << qint64(body.size());
    // The body is a whole font of the expected size; the status alone has to rule it out.
    QTest::newRow("not found") << ServiceReply::raw(404, body, "font/ttf") << qint64(body.size());
}

void tst_FontDownloader::onlyAWholeUsableFontIsKept()
{
    QFETCH(ServiceReply, reply);
    QFETCH(qint64, catalogueSize);
    const QByteArray body = realFont();
    m_service.reply("GET", u"/fonts/Odd.ttf"_qs, reply);
    ReaderFontOption option = font(u"odd"_qs, u"Odd.ttf"_qs);
    // Differs from the id, so the message check below proves that the display name is used.
    option.displayName = u"Odd Serif"_qs;
    // For a 0 row the size stays unset, and the content has to give the bad reply away.
    if (catalogueSize > 0)
        option.fileSize = catalogueSize;
    const auto families = QFontDatabase::families();

    FontDownloader d;
    QSignalSpy failed(&d, &FontDownloader::downloadFailed);
    const auto result = QCoro::waitFor(d.downloadFont(option));
    QVERIFY(!result.ok);
    QVERIFY(!FontDownloader::isDownloaded(option.fileName));
    QVERIFY(QDir(FontDownloader::fontsDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QCOMPARE(QFontDatabase::families(), families);
    QVERIFY(!d.progresses().contains(u"odd"_qs));
    // The user is told which font failed.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), u"odd"_qs);
    const QString message = failed.at(0).at(1).toString();
    QVERIFY2(message.contains(u"Odd Serif"_qs), qPrintable(message));
    // The signal's text wraps the error returned to the caller, and failures() keeps that same
    // text under the font's id.
    QVERIFY(message.contains(result.error));
    QCOMPARE(d.failures().value(u"odd"_qs), message);

    // Asked for again, the failure goes and a whole font of the right size is kept.
    m_service.reply("GET", u"/fonts/Odd.ttf"_qs, ServiceReply::raw(200, body, "font/ttf"));
    // Set for the row without a catalogue size as well, so each retry is checked against the true
    // length.
    option.fileSize = body.size();
    QSignalSpy failuresChanged(&d, &FontDownloader::failuresChanged);
    const auto retry = QCoro::waitFor(d.downloadFont(option));
    QVERIFY2(retry.ok, qPrintable(retry.error));
    QVERIFY(d.failures().isEmpty());
    QVERIFY(failuresChanged.count() >= 1);
    // Still the one failure from the first attempt; the retry must not add another.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(QFileInfo(fontPath(u"Odd.ttf"_qs)).size(), body.size());
}

// QFontDatabase needs a GUI application object, which a guiless main would not create.
QTEST_MAIN(tst_FontDownloader)
#include "tst_FontDownloader.moc"
