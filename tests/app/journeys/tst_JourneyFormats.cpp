// A new user starts the application with one book of each format it reads on
// its command line ("folivo lantern.epub lantern.pdf ... notes.md"): every
// book is listed, and each opens from the shelf to its first page, which
// shows the book's opening words.
#include "EventLoopWait.h"
#include "Journey.h"
#include "app/MainWindow.h"
#include "library/view/LibraryView.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include <QToolButton>

#include <QTest>

using namespace folivo;

namespace {

const QString fixtures = QStringLiteral(FOLIVO_FIXTURES_DIR);

struct Fixture
{
    QString format;
    QString path;
    QString sentence; // words on the first page (the title page of the reflowed Lantern books)
};

const QList<Fixture> &books()
{
    static const QList<Fixture> all {
        { QStringLiteral("EPUB"), fixtures + QStringLiteral("/import/lantern.epub"),
          QStringLiteral("The Lantern Keeper Mira Holloway") },
        { QStringLiteral("PDF"), fixtures + QStringLiteral("/import/lantern-office.pdf"),
          QStringLiteral("Every evening the keeper climbed the hundred and twelve steps") },
        { QStringLiteral("MOBI"), fixtures + QStringLiteral("/import/lantern.mobi"),
          QStringLiteral("The Lantern Keeper Mira Holloway") },
        { QStringLiteral("AZW"), fixtures + QStringLiteral("/journeys/lantern.azw"),
          QStringLiteral("The Lantern Keeper Mira Holloway") },
        { QStringLiteral("AZW3"), fixtures + QStringLiteral("/import/lantern.azw3"),
          QStringLiteral("The Lantern Keeper Mira Holloway") },
        { QStringLiteral("DOCX"), fixtures + QStringLiteral("/import/text/garden.docx"),
          QStringLiteral("Opening words before any heading.") },
        { QStringLiteral("TXT"), fixtures + QStringLiteral("/import/text/novel-gb18030.txt"),
          QStringLiteral("清晨的雾气还没有散去") },
        // Markdown reads as the plain text it is (its marks stay as written).
        { QStringLiteral("MD"), fixtures + QStringLiteral("/import/text/notes.md"),
          QStringLiteral("Water them every morning.") },
    };
    return all;
}

} // namespace

class tst_JourneyFormats : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;

private Q_SLOTS:
    void initTestCase()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("formats"));
        QVERIFY(m_journey->start());
        m_journey->render(QStringLiteral("library-empty"));
        QStringList files;
        for (const Fixture &fixture : books())
            files.append(fixture.path);
        m_journey->launchWith(files);
        for (const Fixture &fixture : books())
            QVERIFY2(m_journey->waitForBook(QString(), fixture.format),
                     qPrintable(fixture.format + QStringLiteral(" not listed; the shelf: ")
                                + m_journey->shelfListing()));
        QCOMPARE(m_journey->shelfCount(), int(books().size()));
        // Several files: none opens by itself.
        QVERIFY(!m_journey->reader());
        m_journey->render(QStringLiteral("library"));
    }

    void eachFormatOpensAtItsFirstPage_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("sentence");
        for (const Fixture &fixture : books())
            QTest::newRow(qPrintable(fixture.format)) << fixture.format << fixture.sentence;
    }

    void eachFormatOpensAtItsFirstPage()
    {
        QFETCH(QString, format);
        QFETCH(QString, sentence);
        Journey &journey = *m_journey;
        QVERIFY(journey.openFromShelf(QString(), format));
        QVERIFY2(journey.waitForReader(),
                 qPrintable(QStringLiteral("the reader did not show the book; it says: ")
                            + journey.reader()->controller().failureText()));
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            journey.pageText().contains(sentence),
            qPrintable(QStringLiteral("the first page reads: ") + journey.pageText()), 15000);
        journey.render(QStringLiteral("reader-") + format.toLower());
        // The keyboard turns the page of the reflowed Lantern books (the
        // text books here are one page long).
        if (journey.reader()->controller().isPdfBook()) {
            QCOMPARE(journey.shownPdfPage(), 1);
        } else if (sentence.contains(QStringLiteral("Lantern"))) {
            const QString first = journey.pageText();
            journey.press(Qt::Key_Right);
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                journey.pageText().contains(QStringLiteral("Every evening")), 10000);
            QVERIFY(journey.pageText() != first);
        }

        // Back to the library, as the toolbar's Back does.
        Journey::click(journey.reader()->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());
        FOLIVO_TRY_VERIFY(journey.window().libraryView()->isVisible());
    }

    void cleanupTestCase() { m_journey.reset(); }
};

QTEST_MAIN(tst_JourneyFormats)
#include "tst_JourneyFormats.moc"
