// The library as a person uses it: the search across all books finds a word
// and opens the book where it stands; a deleted book waits in Recently
// Deleted (reached from the Filter & Sort panel) and comes back when
// restored; a book deleted again and imported again is listed again; files
// that cannot be read are each named with their reason.
#include "EventLoopWait.h"
#include "Journey.h"
#include "app/MainWindow.h"
#include "intake/ImportFailureBanner.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "reader/area/ReaderAreaView.h"
#include "search/views/LibrarySearchPanel.h"
#include "search/views/SearchHitRow.h"
#include <QToolButton>

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
const QString markdown = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/text/notes.md");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString epubFormat = QStringLiteral("EPUB");

} // namespace

class tst_JourneyLibrary : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;

    // Right-click, Delete, and "Delete Book" in the question that follows.
    void deleteFromShelf(const QString &title, const QString &format)
    {
        Journey &journey = *m_journey;
        QMenu *menu = journey.contextMenuOf(title, format);
        QVERIFY(menu);
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Delete")));
        QAbstractButton *confirm = nullptr;
        FOLIVO_TRY_VERIFY(confirm = journey.button(QStringLiteral("Delete Book")));
        journey.render(QStringLiteral("delete-question"));
        Journey::click(confirm);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.shelfRow(title, format).isValid(), 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("library"));
        QVERIFY(m_journey->start());
        m_journey->launchWith({ epub, markdown, pdf });
        QVERIFY2(m_journey->waitForBook(QString(), epubFormat),
                 qPrintable(m_journey->shelfListing()));
        QVERIFY(m_journey->waitForBook(QString(), QStringLiteral("MD")));
        QVERIFY(m_journey->waitForBook(QString(), QStringLiteral("PDF")));
    }

    // The top bar's Search, a word typed, its hit in the text picked: the
    // book opens on the page where the word stands.
    void searchFindsAWordAndOpensItsPage()
    {
        Journey &journey = *m_journey;
        Journey::click(journey.window().libraryView()->topBar()->searchButton());
        FOLIVO_TRY_VERIFY(journey.window().librarySearchPanel()
                          && journey.window().librarySearchPanel()->isVisible());
        LibrarySearchPanel *panel = journey.window().librarySearchPanel();
        // The field has the keyboard: type.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("teacup"));
        SearchHitRow *hit = nullptr;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (SearchHitRow *row : panel->findChildren<SearchHitRow *>()) {
                    if (row->isVisible()
                        && row->accessibleName().contains(QStringLiteral("teacup")))
                        return (hit = row) != nullptr;
                }
                return false;
            }(),
            15000);
        journey.render(QStringLiteral("search"));
        Journey::click(hit);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader(), 5000);
        QVERIFY(journey.waitForReader());
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            journey.pageText().contains(QStringLiteral("smaller than a teacup")),
            qPrintable(journey.pageText()), 15000);
        journey.render(QStringLiteral("search-hit-opened"));
        Journey::click(journey.reader()->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());
    }

    void aDeletedBookIsRestoredFromRecentlyDeleted()
    {
        Journey &journey = *m_journey;
        const QString title
            = journey.shelfRow(QString(), epubFormat).data(Qt::DisplayRole).toString();
        deleteFromShelf(QString(), epubFormat);
        journey.render(QStringLiteral("deleted"));

        QWidget *trash = m_journey->openRecentlyDeleted();
        QVERIFY2(trash, "Filter & Sort > Recently Deleted opened no window");
        QAbstractButton *restore = nullptr;
        FOLIVO_TRY_VERIFY((restore = journey.button(QStringLiteral("Restore"), trash)));
        // The book is named in its row.
        QVERIFY(!trash->findChildren<QLabel *>().isEmpty());
        bool named = false;
        for (QLabel *label : trash->findChildren<QLabel *>())
            named = named || (label->isVisible() && label->text() == title);
        QVERIFY(named);
        journey.render(QStringLiteral("recently-deleted"), trash);
        Journey::click(restore);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.shelfRow(QString(), epubFormat).isValid(), 30000);
        if (QAbstractButton *done = journey.button(QStringLiteral("Done"), trash))
            Journey::click(done);
        FOLIVO_TRY_VERIFY(!journey.shownWindow(QStringLiteral("Recently Deleted")));
        journey.render(QStringLiteral("restored"));
    }

    void aBookDeletedAgainComesBackWhenImportedAgain()
    {
        Journey &journey = *m_journey;
        deleteFromShelf(QString(), epubFormat);
        // The shelf lets the book go at once; it is in Recently Deleted once
        // its files have moved there, which takes a while on a busy machine.
        QWidget *deleted = m_journey->openRecentlyDeleted();
        QVERIFY(deleted);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.button(QStringLiteral("Restore"), deleted),
                                       Journey::slowMs);
        Journey::click(journey.button(QStringLiteral("Done"), deleted));
        FOLIVO_TRY_VERIFY(!journey.shownWindow(QStringLiteral("Recently Deleted")));
        // The same book opened again, from a copy in another folder (the path
        // first opened may still be within the few seconds in which one
        // opening of a file is claimed once): the book is back, and opens.
        QTemporaryDir downloads;
        QVERIFY(downloads.isValid());
        const QString copy = downloads.filePath(QStringLiteral("lantern.epub"));
        QVERIFY(QFile::copy(epub, copy));
        journey.launchWith({ copy });
        QVERIFY2(journey.waitForBook(QString(), epubFormat), qPrintable(journey.shelfListing()));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.reader(), Journey::slowMs);
        QVERIFY(journey.waitForReader());
        Journey::click(journey.reader()->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());
        QVERIFY(journey.shelfRow(QString(), epubFormat).isValid());
        // It is no longer waiting in Recently Deleted.
        QWidget *trash = m_journey->openRecentlyDeleted();
        QVERIFY(trash);
        FOLIVO_TRY_VERIFY(!journey.button(QStringLiteral("Restore"), trash));
        Journey::click(journey.button(QStringLiteral("Done"), trash));
        FOLIVO_TRY_VERIFY(!journey.shownWindow(QStringLiteral("Recently Deleted")));
    }

    // Files that cannot be read, opened with the application: the window
    // names each with its own reason until the user dismisses the list.
    void filesThatFailAreEachNamed()
    {
        Journey &journey = *m_journey;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QList<QPair<QString, QByteArray>> broken {
            { QStringLiteral("Damaged.epub"), QByteArray("PK\x03\x04 this archive ends here") },
            { QStringLiteral("Empty.txt"), QByteArray() },
        };
        QStringList files;
        for (const auto &[name, bytes] : broken) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            files << file.fileName();
        }
        const int listed = journey.shelfCount();
        journey.launchWith(files);
        auto *banner = journey.window().findChild<ImportFailureBanner *>();
        QVERIFY(banner);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            banner->isVisible() && banner->listArea()->isVisible()
                && banner->listLabel()->text().count(QStringLiteral("• ")) == 2,
            Journey::slowMs);
        QCOMPARE(banner->messageLabel()->text(), QStringLiteral("2 files could not be imported:"));
        const QString list = banner->listLabel()->text();
        for (const auto &[name, bytes] : broken) {
            const qsizetype at = list.indexOf(QStringLiteral("• ") + name + QStringLiteral(": "));
            QVERIFY2(at >= 0, qPrintable(list));
            // A reason of its own follows the name.
            QVERIFY2(list.mid(at).section(u'\n', 0, 0).size() > name.size() + 6, qPrintable(list));
        }
        QCOMPARE(journey.shelfCount(), listed);
        journey.render(QStringLiteral("import-failures"));
        Journey::click(banner->dismissButton());
        FOLIVO_TRY_VERIFY(!banner->isVisible());
    }

    void cleanupTestCase() { m_journey.reset(); }
};

QTEST_MAIN(tst_JourneyLibrary)
#include "tst_JourneyLibrary.moc"
