/*
 * Checks the digest card at two levels. The earlier tests hand made-up Facts and Live values to
 * the static render() and compare the View it returns, which covers the choice of face and texts
 * without reading a book. The later ones write a book's files into the library folder, build a
 * card on the world's services, call load() and wait for `loaded`, then read facts() and view().
 * The Stop and Retry tests also act on the shared cloud import and count dismissRequested, the
 * signal by which the card asks to be closed.
 */
#include "../../import/ImportFlowWorld.h"
#include "DigestCardFixture.h"

#include "cloud/processing/TongduDetailCard.h"
#include "design/LivoDialogCenter.h"
#include "library/store/LocalBookStore.h"

#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace folivo;
using namespace folivo::DigestCardFixture;

namespace {

const QString cardBookId = QStringLiteral("user-0123456789abcdef");

// One failure serves both the pure rendering tests and the Retry test. faceAndTexts() compares its
// message and suggestion literally, so changing either text here means changing the expectation
// there.
CloudImportFailure bookFailure()
{
    return DigestCardFixture::failure(cardBookId,
                                      QStringLiteral("The file could not be processed."),
                                      QStringLiteral("Try again later."));
}

} // namespace

// The Digest card of a book: which face it shows and its texts, the facts
// it reads from the book's files, and its Retry and Stop.
class TestTongduDetailCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;

    // Like the world they come from, these services last for one test only, so the card must be
    // destroyed before cleanup(). The files a test needs are written before load() is called.
    std::unique_ptr<TongduDetailCard> card()
    {
        TongduDetailCard::Services services;
        services.cloudImport = m_world->cloud;
        services.defaults = &m_world->root->defaults();
        services.dialogs = &m_world->root->dialogs();
        services.library = m_world->library;
        return std::make_unique<TongduDetailCard>(cardBookId, services);
    }

    // Listens before calling load(), so both an immediate and a later `loaded` are caught. False
    // means that nothing came within five seconds.
    static bool loadCard(TongduDetailCard &c)
    {
        QSignalSpy loaded(&c, &TongduDetailCard::loaded);
        c.load();
        return !loaded.isEmpty() || loaded.wait(5000);
    }

    // A member and not a local of initTestCase(), because a translator is uninstalled when it is
    // destroyed and the texts below are compared in English throughout.
    QTranslator m_english;

private Q_SLOTS:
    void initTestCase()
    {
        // The English plural forms come from the application's translation.
        QVERIFY(m_english.load(QStringLiteral(":/i18n/folivo_en.qm")));
        QCoreApplication::installTranslator(&m_english);
    }

    // Each row gives the inputs first and then the expected view. A column that has no meaning for
    // the row's face stays empty, and for title, trailing label and hint that emptiness is itself
    // checked.
    void faceAndTexts_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<QString>("progress"); // "", "percent", "stage"
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("pages"); // -1: no count
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<int>("face");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("text"); // description or failure message
        QTest::addColumn<QString>("firstRow");
        QTest::addColumn<QString>("lastRow");

        // Faces travel as plain ints, so the enum needs no metatype declaration of its own.
        const int ready = int(TongduDetailCard::Face::ready);
        const int progress = int(TongduDetailCard::Face::progress);
        const int failed = int(TongduDetailCard::Face::failed);
        const QString cloudLock
            = QStringLiteral("Processed in the cloud — original file deleted after processing");
        const QString localLock
            = QStringLiteral("Done entirely on this computer — your file never left your device");

        // First and last row expect the same text: with no completion date and no scan mark, the
        // lock row stands at both ends. The model id decides between the cloud and the local
        // wording.
        QTest::newRow("ready, 412 pages, cloud")
            << true << false << false << "" << 0.0 << 412 << "gemini-embedding-001" << false
            << ready << ""
            << ""
            << ""
            << "AI has finished reading all 412 pages of this file. Discussions are no longer "
               "limited to the current page and any chapter can be referenced."
            << cloudLock << cloudLock;
        // One page has its own sentence, "the one page", where the plural form would put the
        // number.
        QTest::newRow("ready, one page, cloud")
            << true << false << false << "" << 0.0 << 1 << "gemini-embedding-001" << false << ready
            << ""
            << ""
            << ""
            << "AI has finished reading the one page of this file. Discussions are no longer "
               "limited to the current page and any chapter can be referenced."
            << cloudLock << cloudLock;
        // A missing page count drops the number and switches to a sentence about the whole file;
        // it is never shown as zero pages.
        QTest::newRow("ready, no pages, cloud")
            << true << false << false << "" << 0.0 << -1 << "cloud-multilingual-e5-small" << false
            << ready << ""
            << ""
            << ""
            << "AI has read this whole file. Discussions are no longer limited to the current "
               "page — any chapter can be brought in."
            << cloudLock << cloudLock;
        // The recognition notice comes before the lock row, so first and last differ here.
        // "bge-en" is not one of the cloud models, which gives the "locally" wording and the local
        // lock text.
        QTest::newRow("ready, local model, scanned row first")
            << true << false << false << "" << 0.0 << 12 << "bge-en" << true << ready << ""
            << ""
            << ""
            << "AI has finished reading all 12 pages of this file locally. Discussions are no "
               "longer limited to the current page and any chapter can be referenced."
            << "Text recognized on-device; minor errors possible" << localLock;
        // All three states are set at once. Usable vectors outrank both the run and the failure,
        // so the half-done progress leaves no title, trailing label or hint behind.
        QTest::newRow("ready wins over a failure and a run")
            << true << true << true << "percent" << 0.5 << -1 << "bge-en" << false << ready << ""
            << ""
            << ""
            << "AI has read this whole file locally. Discussions are no longer limited to the "
               "current page — any chapter can be brought in."
            << localLock << localLock;
        // With no vectors, no run, no failure and no progress, the card still shows the progress
        // face, as a queued book.
        QTest::newRow("nothing yet: queued")
            << false << false << false << "" << 0.0 << -1 << "" << false << progress << "Digesting…"
            << "Queued"
            << "Discuss the whole file once it's done"
            << ""
            << ""
            << "";
        // The percentage is cut, not rounded: 0.999 is 99.9 percent and shows as 99%, where
        // rounding would claim 100% before the work is done.
        QTest::newRow("percent 0.999 shows 99") << false << false << true << "percent" << 0.999
                                                << -1 << "" << false << progress << "Digesting…"
                                                << "99%"
                                                << "Digesting"
                                                << ""
                                                << ""
                                                << "";
        // A fraction of 3.0 would read 300%. It is limited to 1, which gives 100% and keeps the
        // bar's fill in range.
        QTest::newRow("percent past the end") << false << false << true << "percent" << 3.0 << -1
                                              << "" << false << progress << "Digesting…"
                                              << "100%"
                                              << "Digesting"
                                              << ""
                                              << ""
                                              << "";
        // NaN compares false with everything, so limiting the value by comparison alone can let it
        // through. It has to end as 0% with a fill that is a real number.
        QTest::newRow("percent not a number") << false << false << true << "percent" << qQNaN()
                                              << -1 << "" << false << progress << "Digesting…"
                                              << "0%"
                                              << "Digesting"
                                              << ""
                                              << ""
                                              << "";
        // A fraction of 0.2 is present but showsPercent is false, so no 20% appears. The stage
        // text takes the place of "Digesting…" as title and is repeated as the hint.
        QTest::newRow("stage only: title and hint") << false << false << true << "stage" << 0.2
                                                    << -1 << "" << false << progress << "Uploading"
                                                    << ""
                                                    << "Uploading"
                                                    << ""
                                                    << ""
                                                    << "";
        // A failure left from an earlier attempt must not hide the new run, so isProcessing is
        // judged before the failure. The queue of precedence is ready, running, failed, then
        // queued.
        QTest::newRow("stale failure under a run") << false << true << true << "stage" << 0.0 << -1
                                                   << "" << false << progress << "Uploading"
                                                   << ""
                                                   << "Uploading"
                                                   << ""
                                                   << ""
                                                   << "";
        // The failure shows once neither vectors nor a run stand above it. The known page count of
        // 30 has no part in the texts expected here.
        QTest::newRow("failed") << false << true << false << "" << 0.0 << 30 << "" << false
                                << failed << ""
                                << ""
                                << ""
                                << "The file could not be processed."
                                << ""
                                << "";
    }

    void faceAndTexts()
    {
        QFETCH(bool, ready);
        QFETCH(bool, failed);
        QFETCH(bool, processing);
        QFETCH(QString, progress);
        QFETCH(double, fraction);
        QFETCH(int, pages);
        QFETCH(QString, model);
        QFETCH(bool, scanned);
        QFETCH(int, face);
        QFETCH(QString, title);
        QFETCH(QString, trailing);
        QFETCH(QString, hint);
        QFETCH(QString, text);
        QFETCH(QString, firstRow);
        QFETCH(QString, lastRow);

        TongduDetailCard::Facts facts;
        // pageCount is optional, and -1 leaves it unset. Storing the -1 would turn "unknown" into
        // a count.
        if (pages >= 0)
            facts.pages.pageCount = pages;
        facts.pages.isScanned = scanned;
        facts.modelId = model;
        TongduDetailCard::Live live;
        live.vectorsReady = ready;
        live.isProcessing = processing;
        if (failed)
            live.failure = bookFailure();
        // An empty `progress` leaves live.progress unset, which is different from a progress of
        // zero. Otherwise the same word picks both the stage text and whether a percentage may be
        // shown.
        if (!progress.isEmpty()) {
            CloudImportProgress p;
            p.stageText = progress == u"percent" ? QStringLiteral("Digesting")
                                                 : QStringLiteral("Uploading");
            p.fraction = fraction;
            p.showsPercent = progress == u"percent";
            live.progress = p;
        }

        const TongduDetailCard::View v = TongduDetailCard::render(facts, live);
        QCOMPARE(int(v.face), face);
        QCOMPARE(v.title, title);
        QCOMPARE(v.trailingLabel, trailing);
        QCOMPARE(v.hint, hint);
        // These fields belong to one face each, so they are compared only for the face that was
        // rendered. The face itself was already compared above, so a wrong one cannot slip past by
        // taking another branch.
        switch (v.face) {
        case TongduDetailCard::Face::ready:
            QCOMPARE(v.description, text);
            QVERIFY(!v.rows.isEmpty());
            QCOMPARE(v.rows.first().text, firstRow);
            QCOMPARE(v.rows.last().text, lastRow);
            break;
        case TongduDetailCard::Face::progress:
            // Both bounds also reject NaN, since every comparison with it is false.
            QVERIFY(v.fill >= 0 && v.fill <= 1);
            break;
        case TongduDetailCard::Face::failed:
            QCOMPARE(v.message, text);
            QCOMPARE(v.suggestion, std::optional<QString>(QStringLiteral("Try again later.")));
            break;
        }
    }

    // The two conditions act differently. Without the original file there is nothing to send again
    // and Retry is hidden; without consent it stays visible but disabled.
    void retryShownAndEnabled_data()
    {
        QTest::addColumn<bool>("original");
        QTest::addColumn<bool>("consented");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("original, consent") << true << true << true << true;
        QTest::newRow("original, no consent") << true << false << true << false;
        // Consent is given, yet `enabled` is false as well: a hidden button must not be left
        // enabled.
        QTest::newRow("no original") << false << true << false << false;
    }

    void retryShownAndEnabled()
    {
        QFETCH(bool, original);
        QFETCH(bool, consented);
        QFETCH(bool, shows);
        QFETCH(bool, enabled);
        TongduDetailCard::Facts facts;
        facts.hasOriginal = original;
        TongduDetailCard::Live live;
        // A failure with neither vectors nor a run is what brings up the failed face, the one that
        // carries Retry.
        live.failure = bookFailure();
        live.consented = consented;
        const TongduDetailCard::View v = TongduDetailCard::render(facts, live);
        QCOMPARE(v.face, TongduDetailCard::Face::failed);
        QCOMPARE(v.showsRetry, shows);
        QCOMPARE(v.retryEnabled, enabled);
    }

    void completionRowNamesTheDate()
    {
        TongduDetailCard::Facts facts;
        facts.completedAt = QDateTime(QDate(2026, 3, 7), QTime(14, 5));
        TongduDetailCard::Live live;
        live.vectorsReady = true;
        // The locale is passed in so that the date does not depend on the machine running the
        // test. In US English 14:05 becomes 2:05 on a twelve-hour clock.
        const TongduDetailCard::View v = TongduDetailCard::render(
            facts, live, QLocale(QLocale::English, QLocale::UnitedStates));
        // The completion row comes first and the lock row follows; a known completion time adds a
        // row and replaces none.
        QCOMPARE(v.rows.size(), 2);
        QCOMPARE(v.rows.first().icon, QStringLiteral("lucide_clock"));
        // Only the start and the end of the text are compared. The afternoon marker between them,
        // and the space before it, come from Qt's locale data and may differ between Qt versions.
        QVERIFY2(v.rows.first().text.startsWith(QStringLiteral("Mar 7, 2:05")),
                 qPrintable(v.rows.first().text));
        QVERIFY(v.rows.first().text.endsWith(QStringLiteral(" Digest complete")));
    }

    // ---- Against the library folder and the coordinator -------------------

    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
    }
    void cleanup() { m_world.reset(); }

    // Each row describes the files written for one book and the facts the card should read back
    // from them. Page counts below zero are signals to the test and never reach a file.
    void factsComeFromTheBooksFiles_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("pages"); // -1: no `pages`; -2: no content file
        QTest::addColumn<bool>("scannedMark");
        QTest::addColumn<QString>("manifestModel"); // empty: a manifest without vectors
        QTest::addColumn<int>("expectedPages"); // -1: none
        QTest::addColumn<bool>("expectedScanned");
        QTest::addColumn<QString>("expectedModel");
        QTest::newRow("412 pages, cloud manifest")
            << "pdf" << 412 << false << "gemini-embedding-001" << 412 << false
            << "gemini-embedding-001";
        QTest::newRow("scanned pdf") << "pdf" << 3 << true << "bge-en" << 3 << true << "bge-en";
        // The content file carries the same scan mark as the row above, but for an epub it is
        // ignored.
        QTest::newRow("epub never scanned")
            << "epub" << 3 << true << "bge-en" << 3 << false << "bge-en";
        // The content file exists but has no page list, so the count stays unknown and the book is
        // not taken for a scan.
        QTest::newRow("no page texts")
            << "epub" << -1 << false << "bge-en" << -1 << false << "bge-en";
        // A pdf whose page list is present but empty counts as scanned even without the mark. Its
        // count reads as unknown, not as 0.
        QTest::newRow("empty page list")
            << "pdf" << 0 << false << "bge-en" << -1 << true << "bge-en";
        // Unlike the empty list, a missing content file gives no ground for calling the pdf
        // scanned.
        QTest::newRow("no content file")
            << "pdf" << -2 << false << "bge-en" << -1 << false << "bge-en";
        // Outside input: only compared, never a name or a text of the card.
        const QString longModel = QString(5000, u'm');
        QTest::newRow("model id of 5,000 characters")
            << "pdf" << 3 << false << longModel << 3 << false << longModel;
    }

    void factsComeFromTheBooksFiles()
    {
        QFETCH(QString, format);
        QFETCH(int, pages);
        QFETCH(bool, scannedMark);
        QFETCH(QString, manifestModel);
        QFETCH(int, expectedPages);
        QFETCH(bool, expectedScanned);
        QFETCH(QString, expectedModel);
        // Three cases meet here: -2 writes no content file, -1 writes one without `pages`, and 0
        // or more writes that many. A false scannedMark leaves the mark out of the file; it does
        // not write a false one.
        if (pages != -2)
            QVERIFY(writeContent(cardBookId, format,
                                 pages >= 0 ? std::optional<int>(pages) : std::nullopt,
                                 scannedMark ? std::optional<bool>(true) : std::nullopt));
        QVERIFY(writeManifestModel(cardBookId, manifestModel));
        // Written for each row, because each expects ready vectors, a completion time and the
        // ready face, whatever the content file looks like.
        QVERIFY(writeCurrentIndex(cardBookId));

        auto c = card();
        // Building the card reads nothing yet; the facts are valid only after load() has reported
        // back.
        QVERIFY(!c->isLoaded());
        QVERIFY(loadCard(*c));
        const TongduDetailCard::Facts &facts = c->facts();
        QCOMPARE(facts.pages.pageCount,
                 expectedPages >= 0 ? std::optional<int>(expectedPages) : std::nullopt);
        QCOMPARE(facts.pages.isScanned, expectedScanned);
        QCOMPARE(facts.modelId, expectedModel);
        QVERIFY(facts.vectorsReady);
        QVERIFY(facts.completedAt.has_value());
        QCOMPARE(c->view().face, TongduDetailCard::Face::ready);
        // The cloud models are named a second time here, so the test does not lean on the card's
        // own list. Any other id, the 5,000 character one included, must give the "locally"
        // wording.
        const bool cloudModel = expectedModel == QLatin1String("gemini-embedding-001")
            || expectedModel == QLatin1String("cloud-multilingual-e5-small");
        QCOMPARE(c->view().description.contains(QLatin1String("locally")), !cloudModel);
    }

    void stopAsksThenStopsAndCloses()
    {
        // Queuing the book is enough to make it count as processing; this test never signs in or
        // waits for a transfer.
        m_world->cloud->enqueue(cardBookId);
        QVERIFY(m_world->cloud->isProcessing(cardBookId));
        auto c = card();
        QVERIFY(loadCard(*c));
        QCOMPARE(c->view().face, TongduDetailCard::Face::progress);
        // One spy spans the whole test, so its count adds up: 0 after "Cancel", 1 after stopping,
        // 2 after the late confirmation.
        QSignalSpy dismissed(c.get(), &TongduDetailCard::dismissRequested);
        LivoDialogCenter &dialogs = m_world->root->dialogs();

        // "Cancel" leaves the book processing and the card open.
        c->requestStop();
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, TongduDetailCard::stopTitle());
        QCOMPARE(dialogs.current()->cancelTitle, QStringLiteral("Cancel"));
        dialogs.dismiss();
        QVERIFY(m_world->cloud->isProcessing(cardBookId));
        QVERIFY(dismissed.isEmpty());

        c->requestStop();
        // A copy, since dismissing takes the dialog off the centre before its action is run.
        const LivoDialogSpec spec = *dialogs.current();
        QCOMPARE(spec.actions.size(), 1);
        QCOMPARE(spec.actions.first().title, QStringLiteral("Stop Digest"));
        dialogs.dismiss();
        spec.actions.first().perform({});
        QVERIFY(!m_world->cloud->isProcessing(cardBookId));
        // The stopped book is noted as a cancellation still to be delivered, which is separate
        // from its no longer being processed.
        QCOMPARE(m_world->cloud->pendingCancellations(), QStringList { cardBookId });
        QCOMPARE(dismissed.size(), 1);

        // A book that ended meanwhile is not stopped again; the card closes.
        c->requestStop();
        const LivoDialogSpec again = *dialogs.current();
        dialogs.dismiss();
        again.actions.first().perform({});
        // Still a single entry: the late confirmation must not queue a second cancellation for the
        // same book.
        QCOMPARE(m_world->cloud->pendingCancellations(), QStringList { cardBookId });
        QCOMPARE(dismissed.size(), 2);
    }

    // Retry needs an original to send, consent and a session, so all three are set up before the
    // card loads. The text file serves as the original of a "txt" book.
    void retryStartsAgainAndCloses()
    {
        QVERIFY(writeContent(cardBookId, QStringLiteral("txt"), 2));
        QVERIFY(writeFile(LocalBookStore::txtPath(cardBookId), "Some text."));
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        // Puts the failure on the cloud import itself, which is where the card's live state comes
        // from, so no real failed run is needed.
        m_world->cloud->setFailure(bookFailure());
        auto c = card();
        QVERIFY(loadCard(*c));
        TongduDetailCard::View v = c->view();
        QCOMPARE(v.face, TongduDetailCard::Face::failed);
        QVERIFY(v.showsRetry);
        QVERIFY(v.retryEnabled);
        QSignalSpy dismissed(c.get(), &TongduDetailCard::dismissRequested);
        c->retry();
        // Counted straight after the call with no waiting, so retry() has to ask for closing
        // before it returns.
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(m_world->cloud->isProcessing(cardBookId));
        // The run under way now wins over the failure still on record.
        QCOMPARE(c->view().face, TongduDetailCard::Face::progress);
    }
};

QTEST_MAIN(TestTongduDetailCard)
#include "tst_TongduDetailCard.moc"
