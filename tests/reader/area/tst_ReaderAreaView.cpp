#include "LibraryTestRoot.h"
#include "ReaderTestWorld.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/pdf/MacPdfView.h"
#include "reader/pdf/MacPdfViewState.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace folivo;

namespace {

const QString tidewater = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString readerBookPdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString epubId = QStringLiteral("user-0000000000000e01");
const QString pdfId = QStringLiteral("user-0000000000000f02");
constexpr int loadTimeoutMs = 30000;

} // namespace

class tst_ReaderAreaView : public QObject
{
    Q_OBJECT

    QTemporaryDir worldHome;
    std::unique_ptr<ReaderTestWorld> world;
    std::unique_ptr<LibraryTestRoot> root;
    PdfVisiblePagesTracker visiblePages;
    bool backCalled = false;

    std::unique_ptr<ReaderAreaView> screen(const QString &bookId)
    {
        ReaderAreaView::Services services { world->environment(),
                                            { world->clock, world->notifications, visiblePages,
                                              world->design() },
                                            world->design() };
        ReaderAreaController::Services state { root->defaults(), world->clock, world->notifications,
                                               root->storage() };
        auto view = std::make_unique<ReaderAreaView>(
            std::make_unique<ReaderAreaController>(bookId, state), std::move(services),
            [this] { backCalled = true; });
        view->resize(1200, 760);
        view->show();
        view->activateWindow();
        return view;
    }

    // Waits until the reader shows the book and the cover has gone.
    static bool ready(ReaderAreaView &view)
    {
        return QTest::qWaitFor([&] { return view.controller().isReaderReady(); }, loadTimeoutMs);
    }

    void dismissCover(ReaderAreaView &view)
    {
        world->clock.advance(std::chrono::seconds(1));
        QTRY_VERIFY(!view.cover()->isVisible());
    }

    void render(QWidget &view, const QString &name)
    {
        QDir().mkpath(QStringLiteral(FOLIVO_RENDER_DIR));
        QVERIFY(view.grab().save(QStringLiteral(FOLIVO_RENDER_DIR "/") + name + ".png"));
    }

    void setDark(bool dark)
    {
        world->defaults.setValue(DesignKeys::appearance.name,
                                 dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTRY_COMPARE(world->appearance.isDark(), dark);
    }

    QString storedPosition(const QString &bookId)
    {
        return root->defaults().string(root->storage().scopedDefaultsKey(
            QStringLiteral("folivo.progress.") + bookId + QStringLiteral(".unitUid")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(worldHome.isValid());
        world = std::make_unique<ReaderTestWorld>(worldHome.path());
    }

    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        backCalled = false;
        // An EPUB stored as the importer stores it: content, reader document
        // and the original file.
        QString document;
        BookContentResponse content = ReaderTestWorld::build(tidewater, epubId, &document);
        content.book.title = QStringLiteral("Tidewater");
        content.book.author = QStringLiteral("A. Writer");
        QVERIFY(LocalBookStore::saveContent(content));
        LocalBookStore::saveMeta(LocalBookStore::buildMeta(content));
        LocalBookStore::writeReaderDocument(document, epubId);
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::epubPath(epubId)).path());
        QVERIFY(QFile::copy(tidewater, LocalBookStore::epubPath(epubId)));

        BookContentResponse pdf;
        pdf.book.id = pdfId;
        pdf.book.title = QStringLiteral("Reader Book");
        pdf.book.format = QStringLiteral("pdf");
        QVERIFY(LocalBookStore::saveContent(pdf));
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
        QVERIFY(QFile::copy(readerBookPdf, LocalBookStore::pdfPath(pdfId)));
    }
    void cleanup() { root.reset(); }

    // As a new user would: open the book, turn pages, add a bookmark through
    // the toolbar, find it in the contents popover, go back, reopen at the
    // same place.
    void epubOpenTurnBookmarkCloseReopen()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(view->cover()->isVisible());
        QVERIFY(ready(*view));
        render(*view, QStringLiteral("reader-area-cover"));
        dismissCover(*view);
        ReflowReaderView *reader = view->reflowReader();
        QVERIFY(reader);
        QTRY_VERIFY_WITH_TIMEOUT(!view->controller().visibleTracker()->ids.isEmpty(),
                                 loadTimeoutMs);
        QTRY_VERIFY(view->controller().isPositionKnown());
        const QString first = *view->controller().currentReflowPosition();

        QTest::keyClick(view.get(), Qt::Key_Right);
        QTest::keyClick(view.get(), Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(view->controller().currentReflowPosition() != first,
                                 loadTimeoutMs);
        const QString there = *view->controller().currentReflowPosition();
        const int page = reader->model()->currentPage();
        QVERIFY(page > 1);

        QVERIFY(view->bookmarkButton()->isEnabled());
        QTest::mouseClick(view->bookmarkButton(), Qt::LeftButton);
        QVERIFY(view->controller().isCurrentBookmarked());
        QCOMPARE(view->controller().bookmarks().size(), 1);
        QCOMPARE(view->bookmarkButton()->toolTip(), QStringLiteral("Remove Bookmark"));

        QTest::mouseClick(view->contentsButton(), Qt::LeftButton);
        ReaderContentsPopover *popover = view->contentsPopover();
        QTRY_VERIFY(popover->isVisible());
        QTest::mouseClick(popover->bookmarksSegment(), Qt::LeftButton);
        QTRY_VERIFY(popover->bookmarkList()->list()->isVisible());
        QCOMPARE(popover->bookmarkList()->list()->count(), 1);
        render(*popover, QStringLiteral("reader-area-bookmarks-popover"));
        popover->hide();

        render(*view, QStringLiteral("reader-area-epub-light"));
        setDark(true);
        render(*view, QStringLiteral("reader-area-epub-dark"));
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QTRY_VERIFY(!view->discussColumn()->isVisible());
        render(*view, QStringLiteral("reader-area-epub-dark-no-discussion"));
        setDark(false);
        render(*view, QStringLiteral("reader-area-epub-light-no-discussion"));
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QTRY_VERIFY(view->discussColumn()->isVisible());

        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QVERIFY(backCalled);
        QCOMPARE(storedPosition(epubId), there);
        view.reset();

        auto again = screen(epubId);
        QVERIFY(ready(*again));
        dismissCover(*again);
        // The saved unit is on screen again (a unit that began on the page
        // before brings that page back: the reader shows where it starts).
        QTRY_VERIFY_WITH_TIMEOUT(again->controller().visibleTracker()->ids.contains(there),
                                 loadTimeoutMs);
        QVERIFY(again->reflowReader()->model()->currentPage() >= page - 1);
        QVERIFY(again->controller().currentReflowPosition() != first);
        QCOMPARE(again->controller().bookmarks().size(), 1);
        QCOMPARE(again->controller().bookmarks().first().position, there);
    }

    void pdfOpensAtItsSavedPage()
    {
        root->defaults().setValue(
            root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + pdfId
                                              + QStringLiteral(".unitUid")),
            QStringLiteral("page-2"));
        auto view = screen(pdfId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(ready(*view));
        QVERIFY(view->pdfReader());
        QTRY_VERIFY_WITH_TIMEOUT(view->controller().pdfPageCount() > 2, loadTimeoutMs);
        QCOMPARE(view->controller().selectedPage(), 2);
        dismissCover(*view);
        QTRY_COMPARE(view->pdfReader()->state().currentPage(), 2);

        view->controller().handleInAppLink(QStringLiteral("folivo://page/3"));
        QTRY_COMPARE(view->pdfReader()->state().currentPage(), 3);
        render(*view, QStringLiteral("reader-area-pdf-light"));
        setDark(true);
        render(*view, QStringLiteral("reader-area-pdf-dark"));
        setDark(false);

        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QCOMPARE(storedPosition(pdfId), QStringLiteral("page-3"));
    }

    void missingPdfAndMissingContentShowWhy()
    {
        QVERIFY(QFile::remove(LocalBookStore::pdfPath(pdfId)));
        auto view = screen(pdfId);
        QVERIFY(ready(*view));
        dismissCover(*view);
        QVERIFY(!view->pdfReader());
        QVERIFY(view->findChild<QLabel *>() != nullptr);
        bool found = false;
        for (QLabel *label : view->findChildren<QLabel *>())
            found = found || (label->isVisible() && label->text() == "Cannot find local PDF file");
        QVERIFY(found);
        render(*view, QStringLiteral("reader-area-pdf-missing"));

        QVERIFY(QFile::remove(LocalBookStore::contentPath(epubId)));
        auto broken = screen(epubId);
        QTRY_COMPARE(broken->controller().opening(), ReaderAreaController::Opening::failed);
        QTRY_VERIFY(!broken->cover()->isVisible());
        QPushButton *back = nullptr;
        for (QPushButton *button : broken->findChildren<QPushButton *>())
            if (button->isVisible() && button->text() == "Back to Library")
                back = button;
        QVERIFY(back);
        render(*broken, QStringLiteral("reader-area-cannot-open"));
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(backCalled);
    }
};

QTEST_MAIN(tst_ReaderAreaView)
#include "tst_ReaderAreaView.moc"
