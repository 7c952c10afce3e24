// A reader turns a few pages and leaves at once, by closing the window or by
// quitting; the next launch on the same home opens the book on the page
// where they left it.
#include "EventLoopWait.h"
#include "Journey.h"
#include "account/Keychain.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "library/store/BookIdentity.h"
#include "library/store/ReadingProgress.h"
#include "library/window/LibraryController.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/pdf/PdfAllPagesGrid.h"
#include "reader/pdf/PdfAllPagesSheet.h"
#include "search/LibrarySearchScanner.h"
#include "search/LibrarySearchViewModel.h"
#include "search/SearchViewModel.h"
#include "service/BookContentResponse.h"
#include "service/Unit.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <utility>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");

// Whether the reader's position is a unit of the page whose text is `page`:
// the unit begins on the page, or the page begins inside it.
bool positionOnPage(const Journey &journey, const QString &page)
{
    const ReaderAreaController &controller = journey.reader()->controller();
    const std::optional<QString> uid = controller.currentReflowPosition();
    if (!uid || !controller.content())
        return false;
    for (const Unit &unit : controller.content()->units) {
        if (unit.uid == *uid) {
            const QString text = unit.text.simplified();
            const QString shown = page.simplified();
            return !text.isEmpty()
                && (shown.contains(text.left(40)) || text.contains(shown.left(30)));
        }
    }
    return false;
}

// The first launch on the journey's home, with the EPUB on the command line:
// its book opens once imported.
bool openBookOnItsFirstLaunch(Journey &journey)
{
    if (!journey.start())
        return false;
    journey.launchWith({ epub });
    return waitInEventLoop([&] { return journey.reader() != nullptr; }, Journey::slowMs)
        && journey.waitForReader();
}

// The longest word of `text` (letters only), for a query that finds it.
QString longestWord(const QString &text)
{
    QString longest;
    for (const QString &word :
         text.split(QRegularExpression(QStringLiteral("[^\\p{L}]+")), Qt::SkipEmptyParts)) {
        if (word.size() > longest.size())
            longest = word;
    }
    return longest;
}

// The book's own search for the longest word of the target (a PDF's page 3,
// else the last chapter's first unit), and its hit on the target.
std::optional<SearchHit> searchHitOn(ReaderAreaController &controller, bool isPdf)
{
    ReaderSearchController &search = controller.search();
    if (!waitInEventLoop([&] { return search.model() && (!isPdf || search.pdfDocument()); }, 15000))
        return std::nullopt;
    JumpTarget target;
    QString text;
    if (isPdf) {
        target = JumpTarget::pdfPage(2);
        for (const BookPageText &page : controller.content()->pages.value_or(QList<BookPageText>()))
            if (page.page == 3)
                text = page.text;
    } else {
        const QList<Chapter> &chapters = controller.content()->chapters;
        for (const Unit &unit : controller.content()->units) {
            if (!chapters.isEmpty() && unit.chapterId == chapters.last().id) {
                target = JumpTarget::unitUid(unit.uid);
                text = unit.text;
                break;
            }
        }
    }
    const QString query = longestWord(text);
    if (query.isEmpty())
        return std::nullopt;
    search.openPanel();
    search.model()->search(query, search.content(), search.pdfDocument());
    std::optional<SearchHit> found;
    waitInEventLoop(
        [&] {
            for (const SearchHit &hit : search.model()->textHits()) {
                if (hit.jump == target) {
                    found = hit;
                    return true;
                }
            }
            return false;
        },
        15000);
    return found;
}

// A new launch on the same home, the EPUB opened from the shelf.
bool reopenBook(Journey &journey)
{
    return journey.restart() && journey.waitForBook(QString(), QStringLiteral("EPUB"))
        && journey.openFromShelf(QString(), QStringLiteral("EPUB")) && journey.waitForReader();
}

} // namespace

class tst_JourneyPosition : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aReflowedBookReopensWhereTheWindowWasClosed()
    {
        Journey journey(QStringLiteral("position-epub"));
        QVERIFY(openBookOnItsFirstLaunch(journey));
        QString first;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!(first = journey.pageText()).isEmpty(), 15000);
        const std::optional<QString> opened
            = journey.reader()->controller().currentReflowPosition();

        journey.press(Qt::Key_Right);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.pageText() != first, 15000);
        journey.press(Qt::Key_Right);
        QString left;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT((left = journey.pageText()) != first && !left.isEmpty(),
                                       15000);
        // Let the page settle (the turn animates), then leave at once.
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.pageText(), left, 5000);
        // The page tells where the reader is a moment (0.16 s) after it has
        // turned; a person who has read the turned page has been there longer.
        // On a loaded machine the first turn's report can still be the latest:
        // wait for a unit of the page left on.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader()->controller().currentReflowPosition()
                                               != opened
                                           && positionOnPage(journey, left),
                                       15000);

        QVERIFY2(reopenBook(journey), qPrintable(journey.shelfListing()));
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.pageText(), left, 15000);
        journey.render(QStringLiteral("reopened"));
    }

    // The book opens at its start and the person turns a page at once,
    // before the page has reported where it stands; they switch to another
    // application, then come back another day: the book opens on the page
    // they turned to, not at its start.
    void aPageTurnedAsTheBookOpensIsWhereItReopens()
    {
        Journey journey(QStringLiteral("position-epub-at-once"));
        QVERIFY(journey.start());
        journey.launchWith({ epub });
        // The page has painted; it tells where it stands a moment later.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            journey.reader() && journey.reader()->controller().isReaderReady(), Journey::slowMs);
        const bool reportedBeforeTurn = journey.reader()->controller().isPositionKnown();
        journey.press(Qt::Key_Right);
        qInfo("the page had %sreported where it stood", reportedBeforeTurn ? "" : "not ");
        QVERIFY(journey.waitForReader());

        ReflowReaderView *reader = journey.reader()->reflowReader();
        QVERIFY(reader);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(reader->model()->currentPage() > 1, 15000);
        // The turn animates: the page it settles on, read twice alike.
        QString turned;
        const auto settled = [&] {
            const QString now = journey.pageText();
            return !now.isEmpty() && std::exchange(turned, now) == now;
        };
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(), 15000);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(positionOnPage(journey, turned), 15000);
        QEvent away(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &away);
        const QString bookId = journey.reader()->controller().bookId();

        QVERIFY2(reopenBook(journey), qPrintable(journey.shelfListing()));
        const bool back = waitInEventLoop([&] { return journey.pageText() == turned; }, 15000);
        const QString saved
            = journey.root().defaults().string(journey.root().library().storage.scopedDefaultsKey(
                QStringLiteral("folivo.progress.") + bookId + QStringLiteral(".unitUid")));
        QVERIFY2(back,
                 qPrintable(QStringLiteral("shown: ") + journey.pageText()
                            + QStringLiteral("; stored: ") + saved));
        journey.render(QStringLiteral("reopened-after-an-early-turn"));
    }

    void aPdfReopensWhereTheApplicationWasQuit()
    {
        Journey journey(QStringLiteral("position-pdf"));
        QVERIFY(journey.start());
        // A person's reader waits about a second for the account; a loaded
        // test machine may need far longer for the same local answer.
        journey.root().library().readingProgress.setPullWait(
            std::chrono::milliseconds(Journey::slowMs));
        journey.launchWith({ pdf });
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader(), Journey::slowMs);
        QVERIFY(journey.waitForReader());
        QCOMPARE(journey.shownPdfPage(), 1);

        // The toolbar's page number opens all the pages; the third is picked.
        Journey::click(journey.reader()->pageButton());
        FOLIVO_TRY_VERIFY(journey.reader()->pagesSheet()
                          && journey.reader()->pagesSheet()->isVisible());
        PdfAllPagesGridCell *third = nullptr;
        FOLIVO_TRY_VERIFY((third = journey.reader()->pagesSheet()->grid()->cell(2))
                          && third->isVisible());
        journey.render(QStringLiteral("all-pages"));
        Journey::click(third);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shownPdfPage(), 3, 10000);
        FOLIVO_TRY_VERIFY(!journey.reader()->pagesSheet()
                          || !journey.reader()->pagesSheet()->isVisible());
        const QString left = journey.pageText();
        QVERIFY(!left.isEmpty());

        // File > Quit right after the turn.
        journey.quit();
        QVERIFY(journey.start());
        QVERIFY(journey.waitForBook(QString(), QStringLiteral("PDF")));
        QVERIFY(journey.openFromShelf(QString(), QStringLiteral("PDF")));
        QVERIFY(journey.waitForReader());
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shownPdfPage(), 3, 10000);
        QCOMPARE(journey.pageText(), left);
        journey.render(QStringLiteral("reopened"));
    }

    // A jump of each kind (the contents, a bookmark, an answer's citation),
    // left at once: the book reopens on the page it showed, in the real page
    // and the real PDF view, though nothing was read there.
    void aJumpsPlaceIsWhereTheBookReopens_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("how");
        for (const char *format : { "EPUB", "PDF" }) {
            for (const char *how :
                 { "contents", "bookmark", "citation", "search hit", "library search hit" })
                QTest::addRow("%s, %s", format, how)
                    << QString::fromLatin1(format) << QString::fromLatin1(how);
        }
    }
    void aJumpsPlaceIsWhereTheBookReopens()
    {
        QFETCH(QString, format);
        QFETCH(QString, how);
        const bool isPdf = format == QLatin1String("PDF");
        const QString slug = QString(how).replace(QLatin1Char(' '), QLatin1Char('-'));
        Journey journey(QStringLiteral("position-jump-") + format.toLower() + slug);
        QVERIFY(journey.start());
        journey.launchWith({ isPdf ? pdf : epub });
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader(), Journey::slowMs);
        QVERIFY(journey.waitForReader());
        const bool searched = how.contains(QLatin1String("search"));
        ReaderAreaController *reader = &journey.reader()->controller();
        QString shown;
        // A search hit on the target (page 3, or the last chapter's first
        // unit), found by the book's own search for a word of its text.
        std::optional<SearchHit> hit;
        if (searched) {
            if (isPdf)
                QCOMPARE(journey.shownPdfPage(), 1);
            else
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.pageText().isEmpty(), 15000);
            hit = searchHitOn(*reader, isPdf);
            QVERIFY2(hit, "no search hit on the target");
            if (how == QLatin1String("library search hit")) {
                // Picked in the library's search of a later launch.
                const QString bookId = reader->bookId();
                QVERIFY(journey.restart());
                QVERIFY(journey.waitForBook(QString(), format));
                LibraryController &library = journey.window().libraryController();
                library.openLibrarySearch();
                QVERIFY(library.librarySearch());
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!library.globalSearchBooks().isEmpty(), 15000);
                library.librarySearch()->search(hit->match, library.globalSearchBooks());
                const auto found = [&]() -> std::optional<SearchHit> {
                    for (const LibrarySearchHit &each : library.librarySearch()->textHits()) {
                        if (each.book.id == bookId && each.hit.jump == hit->jump)
                            return each.hit;
                    }
                    return std::nullopt;
                };
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(found(), 15000);
                library.openSearchHit(bookId, *found());
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader(), Journey::slowMs);
                QVERIFY(journey.waitForReader());
                reader = &journey.reader()->controller();
            }
        }
        ReaderAreaController &controller = *reader;
        if (isPdf) {
            if (how == QLatin1String("search hit"))
                controller.search().panelJump(*hit);
            else if (how == QLatin1String("library search hit"))
                ; // the reader opened on it
            else if (how == QLatin1String("contents"))
                controller.jumpToPage(3);
            else if (how == QLatin1String("bookmark"))
                controller.jumpToBookmark(QStringLiteral("page-3"));
            else
                controller.handleInAppLink(QStringLiteral("folivo://page/3"));
            FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shownPdfPage(), 3, 10000);
        } else {
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.pageText().isEmpty(), 15000);
            const QString first = journey.pageText();
            const QList<Unit> &units = controller.content()->units;
            const QList<Chapter> &chapters = controller.content()->chapters;
            QVERIFY(chapters.size() >= 2 && units.size() > 4);
            // A later chapter's first unit: the place every kind goes to.
            QString target;
            for (const Unit &unit : units) {
                if (unit.chapterId == chapters.last().id) {
                    target = unit.uid;
                    break;
                }
            }
            QVERIFY(!target.isEmpty());
            if (how == QLatin1String("search hit"))
                controller.search().panelJump(*hit);
            else if (how == QLatin1String("library search hit"))
                ; // the reader opened on it
            else if (how == QLatin1String("contents"))
                controller.jumpToChapter(chapters.last().id);
            else if (how == QLatin1String("bookmark"))
                controller.jumpToBookmark(target);
            else
                controller.handleInAppLink(QStringLiteral("folivo://uid/") + target);
            // A search hit shows its match a third down the page: the page
            // may begin before the target.
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                (how == QLatin1String("library search hit") || journey.pageText() != first)
                    && (searched ? journey.pageText().contains(hit->match)
                                 : controller.currentReflowPosition() == target),
                15000);
        }
        // Settled, and saved (the save follows the move by two seconds).
        const auto settled = [&] {
            const QString now = journey.pageText();
            return !now.isEmpty() && std::exchange(shown, now) == now;
        };
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(settled(), 15000);
        const QString bookId = controller.bookId();
        ReadingProgress &progress = journey.root().library().readingProgress;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            progress.placeHere(bookId)
                && progress.placeHere(bookId)->unitUid
                    == (isPdf ? QStringLiteral("page-3") : *controller.currentReflowPosition()),
            10000);

        QVERIFY(journey.restart());
        QVERIFY(journey.waitForBook(QString(), format));
        QVERIFY(journey.openFromShelf(QString(), format));
        QVERIFY(journey.waitForReader());
        if (isPdf)
            FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shownPdfPage(), 3, 10000);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.pageText(), shown, 15000);
        journey.render(QStringLiteral("reopened-after-") + slug);
    }

    // The account holds a position of the book read on another device:
    // opening the book offers it, and "Go to" goes there.
    void anotherDevicesPositionIsOfferedOnOpening()
    {
        Journey journey(QStringLiteral("position-remote"));
        QVERIFY(journey.start());
        // The offer needs the account's answer within the reader's wait: give
        // it what a loaded machine needs (on two busy cores it missed once).
        journey.root().library().readingProgress.setPullWait(
            std::chrono::milliseconds(Journey::slowMs));
        const QString user
            = journey.root().keychain().readString(Keychain::userIdKey).value_or(QString());
        QVERIFY(!user.isEmpty());
        // The account's storage is on and the user allows sync.
        Defaults &defaults = journey.root().defaults();
        defaults.setValue(AccountSyncStorage::storageActivatedKey, true);
        defaults.setValue(AccountSyncStorage::syncConsentKey(user), true);
        const BookIdentityResult id = BookIdentity::userBookId(pdf);
        QVERIFY(id);
        const QString bookId = id.value();
        journey.service().sync().seed(
            user,
            QJsonObject { { "kind", "progress" },
                          { "id", bookId },
                          { "bookId", bookId },
                          { "payload",
                            QJsonObject { { "unitUid", "page-3" },
                                          { "pct", 0.5 },
                                          { "updatedAt",
                                            QDateTime::currentDateTimeUtc().addSecs(-60).toString(
                                                Qt::ISODate) },
                                          { "deviceName", "Studio" },
                                          { "deviceId", "device-studio" } } } });

        journey.launchWith({ pdf });
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader(), Journey::slowMs);
        QVERIFY(journey.waitForReader());
        QCOMPARE(journey.reader()->controller().bookId(), bookId);
        QAbstractButton *goTo = nullptr;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT((goTo = journey.button(QStringLiteral("Go to"))),
                                       Journey::slowMs);
        QVERIFY(journey.button(QStringLiteral("Ignore")));
        // The alert's message, as assistive tools read it.
        QVERIFY(journey.named<QLabel>(QStringLiteral("Read to page 3 in Studio, jump there?")));
        QCOMPARE(journey.shownPdfPage(), 1);
        journey.render(QStringLiteral("remote-position-offer"));

        Journey::click(goTo);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shownPdfPage(), 3, 10000);
        FOLIVO_TRY_VERIFY(!journey.button(QStringLiteral("Go to")));
        QCOMPARE(defaults.string(journey.root().library().storage.scopedDefaultsKey(
                     QStringLiteral("folivo.progress.") + bookId + QStringLiteral(".unitUid"))),
                 QStringLiteral("page-3"));
        journey.render(QStringLiteral("remote-position-taken"));
    }
};

QTEST_MAIN(tst_JourneyPosition)
#include "tst_JourneyPosition.moc"
