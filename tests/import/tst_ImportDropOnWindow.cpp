#include "FullDisk.h"
#include "ImportFlowWorld.h"
#include "ImportRenderSupport.h"

#include "app/MainWindow.h"
#include "app/WelcomeGateModel.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/SheetShadow.h"
#include "import/DuplicateImportNoticeCard.h"
#include "import/DuplicateImportNoticeLayer.h"
#include "import/ImportLastFolder.h"
#include "import/ImportReveal.h"
#include "import/ImportReviewForm.h"
#include "import/ImportReviewPresenter.h"
#include "intake/ImportDropTarget.h"
#include "intake/ImportFailureBanner.h"
#include "intake/ImportWindowHost.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

using namespace folivo;

// Books dropped on the library of the main window: real files of every
// format, one of them twice and one malformed, signed in to the service
// without consent so the review sheet asks first. Each book is listed once, the events reach the
// service, the duplicate shows its card, the malformed file its error, and nothing stays in the
// staging folder.
class TestImportDropOnWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    QString m_user;

    QString fixtureCopy(const QString &fixture, const QString &name)
    {
        return writeFileIn(m_user, name,
                           BookImportTest::readFile(BookImportTest::fixture(fixture)));
    }

    // The page the window shows (the library, or a book's reader): a
    // person's drop lands there.
    static QWidget *shownContent(QMainWindow &window)
    {
        if (auto *pages = qobject_cast<QStackedWidget *>(window.centralWidget()))
            return pages->currentWidget();
        return window.centralWidget();
    }

    // What a person's drop delivers to the window's content.
    static bool drop(QWidget *target, const QStringList &files)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &file : files)
            urls << QUrl::fromLocalFile(file);
        mime.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }

    // The launch cover ends on the root's clock (at most about 1.5 s) and
    // the window opens on the library, where a person drops the books.
    bool passLaunchCover(MainWindow &window)
    {
        for (int ms = 0; ms < 1600 && window.launchCover(); ms += 10) {
            m_world->clock.advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        const bool ended = QTest::qWaitFor([&window] { return !window.launchCover(); }, 5000);
        return ended && window.gate().content() == WelcomeGateModel::Content::mainContent
            && shownContent(window)->isAncestorOf(window.libraryView())
            && window.libraryView()->isVisible();
    }

    // Whenever the window asks whether to digest the books, the person
    // answers "Not Now", as one who reads them on this device does.
    void answerNotNow(MainWindow &window)
    {
        auto *answerer = new QTimer(&window);
        answerer->setInterval(20);
        ImportReviewPresenter *presenter = window.importHost()->reviewPresenter();
        connect(answerer, &QTimer::timeout, answerer, [presenter] {
            if (presenter->sheet() && presenter->sheet()->isVisible()
                && presenter->form()->declineButton()->isEnabled())
                QTest::mouseClick(presenter->form()->declineButton(), Qt::LeftButton);
        });
        answerer->start();
    }

    // A new world for the test function, started as `start` says.
    void restart(ImportFlowWorld::Start start)
    {
        m_world.reset();
        m_world = std::make_unique<ImportFlowWorld>(start);
        QVERIFY(m_world->build());
        m_user = m_world->home.path() + QStringLiteral("/Documents");
    }

    // The library lists its `count` books: its reload waits out its
    // debounce on the root's clock.
    bool listsBooks(MainWindow &window, int count)
    {
        LibraryController &library = window.libraryController();
        m_world->clock.advance(std::chrono::milliseconds(LibraryController::reloadDebounceMs));
        return QTest::qWaitFor(
            [&] { return !library.isLoading() && library.books().size() == count; }, 10000);
    }

    // The window's PNGs, light and dark, as the appearance setting makes them.
    bool renderInBothSchemes(MainWindow &window, const QString &name)
    {
        for (bool dark : { false, true }) {
            m_world->root->defaults().setValue(DesignKeys::appearance.name,
                                               dark ? QStringLiteral("dark")
                                                    : QStringLiteral("light"));
            if (!QTest::qWaitFor([&] { return m_world->root->appearance().isDark() == dark; }))
                return false;
            // A draft asks for the covers in this scheme; the picture finds
            // them drawn.
            for (int round = 0; round < 3; ++round) {
                QImage draft(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
                draft.setDevicePixelRatio(2);
                window.render(&draft);
                if (!QTest::qWaitFor([&] { return window.covers().pendingCount() == 0; }, 10000))
                    return false;
            }
            renderWidget(&window, name, dark);
        }
        return true;
    }

private Q_SLOTS:
    // A window opens on the library with a token the service takes without
    // an account. Each import asks whether to digest the books; the tests
    // that do not look at that question answer "Not Now".
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>(ImportFlowWorld::Start::heldToken);
        QVERIFY(m_world->build());
        m_user = m_world->home.path() + QStringLiteral("/Documents");
    }
    void cleanup() { m_world.reset(); }

    void aBatchDroppedOnTheMainWindow()
    {
        restart(ImportFlowWorld::Start::accountWithoutConsent);
        MainWindow window(m_world->root.root());
        ImportWindowHost *host = window.importHost();
        auto *banner = window.findChild<ImportFailureBanner *>();
        QVERIFY(banner);
        QVERIFY(!banner->isVisible());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(passLaunchCover(window));

        const QString epub = fixtureCopy("lantern.epub", "Lantern.epub");
        const QStringList files {
            epub,
            fixtureCopy("lantern-office.pdf", "Lantern.pdf"),
            fixtureCopy("text/garden.docx", "Garden.docx"),
            fixtureCopy("lantern.azw3", "Lantern.azw3"),
            fixtureCopy("text/notes.md", "Notes.md"),
            writeFileIn(m_user, "Damaged.epub", "PK\x03\x04 this archive ends here"),
            epub,
        };
        QVERIFY(drop(shownContent(window), files));

        // Signed in without consent: the sheet asks; the user says "Not Now".
        QTRY_VERIFY_WITH_TIMEOUT(host->reviewPresenter()->sheet()
                                     && host->reviewPresenter()->sheet()->isVisible(),
                                 20000);
        ImportReviewForm *form = host->reviewPresenter()->form();
        // The damaged file was refused before the question: five are asked about.
        QCOMPARE(form->titleLabel()->text(), QStringLiteral("Digest these 5 files?"));
        QVERIFY(banner->messageLabel()->text().startsWith(QStringLiteral("Damaged.epub: ")));
        QTest::mouseClick(form->declineButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_world->isIdle() && m_world->entry->activeBatchCount() == 0,
                                 60000);

        // Every good book once.
        QStringList ids = m_world->libraryIds();
        QCOMPARE(ids.size(), 5);
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 5);
        // The damaged file's own error on the window, and nothing of it in
        // the library.
        QVERIFY(banner->isVisible());
        QVERIFY(!banner->showsCoordinatorFailure());
        QVERIFY(banner->messageLabel()->text().startsWith(QStringLiteral("Damaged.epub: ")));
        QVERIFY(!m_world->cloud->failure());
        // The duplicate's card.
        DuplicateImportNoticeLayer *layer = host->noticeLayer();
        QTRY_VERIFY(layer->isVisible() && layer->card());
        QCOMPARE(layer->card()->titleLabel()->text(), QStringLiteral("Skipped 1 duplicate files"));
        QVERIFY(layer->card()->messageLabel()->text().contains(QStringLiteral("Lantern")));
        QCOMPARE(m_world->stagingFolderCount(), 0);

        // The usage events reached the service.
        const QStringList events = m_world->sentEvents();
        QCOMPARE(events.count(QStringLiteral("book_import_start")), 7);
        QCOMPARE(events.count(QStringLiteral("book_import_done")), 5);
        QCOMPARE(events.count(QStringLiteral("book_import_fail")), 1);

        QVERIFY(listsBooks(window, 5));
        QVERIFY(renderInBothSchemes(window, QStringLiteral("main-window-duplicate-notice")));

        // "Got it", then one more book opened from outside the application,
        // which is the one revealed.
        QTest::mouseClick(layer->card()->gotItButton(), Qt::LeftButton);
        QTRY_VERIFY(!layer->isVisible());
        QVariant revealed;
        const auto token = m_world->root->notifications().addObserver(
            ImportReveal::name, this, [&revealed](const Notification &n) { revealed = n.object; });
        m_world->entry->importFiles({ writeFileIn(m_user, "Tide.txt", textBook("tide")) },
                                    ImportSource::finder, true, {});
        QTRY_VERIFY_WITH_TIMEOUT(revealed.isValid() && m_world->isIdle(), 30000);
        m_world->root->notifications().removeObserver(token);
        QVERIFY(m_world->libraryIds().contains(revealed.toString()));
    }

    // The disk fills up once the dropped book is staged, and the person
    // sends it to be digested: the window says "Not enough storage" in the
    // banner and on the book's own row, which never claims to be queued;
    // the library holds no book of it, and a click on the row explains it.
    void aFullDiskAfterStagingIsSaidOnTheWindow()
    {
        restart(ImportFlowWorld::Start::accountWithoutConsent);
        MainWindow window(m_world->root.root());
        ImportWindowHost *host = window.importHost();
        auto *banner = window.findChild<ImportFailureBanner *>();
        window.resize(1100, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(passLaunchCover(window));
        LibraryController &library = window.libraryController();
        // Every row the library shows while the file is taken in.
        QStringList rowsSeen;
        connect(&library, &LibraryController::itemsChanged, this, [&] {
            for (const BookListItem &item : library.displayItems()) {
                if (const BookPlaceholderItem *row = item.placeholderItem())
                    rowsSeen << row->stageText;
            }
        });

        const QString book = writeFileIn(m_user, QStringLiteral("Tide.txt"), textBook("tide"));
        {
            FileSystemFailure::FullDisk full(LocalBookStore::libraryDirectory());
            QVERIFY(drop(shownContent(window), { book }));
            // Whether to digest it: the person says yes.
            ImportReviewPresenter *review = host->reviewPresenter();
            QTRY_VERIFY_WITH_TIMEOUT(review->sheet() && review->sheet()->isVisible()
                                         && review->form()->confirmButton()->isEnabled(),
                                     20000);
            QTest::mouseClick(review->form()->confirmButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(m_world->cloud->failure() && m_world->isIdle()
                                         && m_world->entry->activeBatchCount() == 0,
                                     60000);
            QVERIFY(full.refusedWrites() > 0);
        }
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->messageLabel()->text(),
                 QStringLiteral("Tide.txt: Not enough storage\nChoose the file again to import "
                                "it locally."));
        QVERIFY(banner->showsCoordinatorFailure());
        QVERIFY(m_world->libraryIds().isEmpty());
        QVERIFY(m_world->cloud->queue().isEmpty());
        QCOMPARE(m_world->stagingFolderCount(), 0);

        // The one row is the failure's; no row ever said "Queued".
        QVERIFY(listsBooks(window, 0));
        QTRY_COMPARE(library.displayItems().size(), 1);
        const BookPlaceholderItem *row = library.displayItems().first().placeholderItem();
        QVERIFY(row && row->isFailed);
        QCOMPARE(row->filename, QStringLiteral("Tide.txt"));
        QCOMPARE(row->stageText, QStringLiteral("Not enough storage"));
        QVERIFY2(!rowsSeen.contains(QStringLiteral("Queued")), qPrintable(rowsSeen.join(u'|')));
        QCOMPARE(row->tapMessage(),
                 QStringLiteral("Not enough storage\nChoose the file again to "
                                "import it locally."));
        QVERIFY(renderInBothSchemes(window, QStringLiteral("main-window-import-disk-full")));
    }

    void theOpenPanelOffersBooksAndRemembersItsFolder()
    {
        MainWindow window(m_world->root.root());
        answerNotNow(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(passLaunchCover(window));
        const QString folder = m_user + QStringLiteral("/Downloads");
        const QString book = writeFileIn(folder, "Tide.txt", textBook("tide"));
        ImportLastFolder::remember(m_world->root->defaults(), { book });

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier); // File > Import Books…
        QFileDialog *panel = nullptr;
        QTRY_VERIFY((panel = window.findChild<QFileDialog *>()));
        QCOMPARE(panel->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(panel->nameFilters().first().contains(QStringLiteral("*.epub")));
        QCOMPARE(QDir(panel->directory()).absolutePath(), folder);
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        // Framed on the window as the other sheets are, whatever frames it.
        QPointer<SheetShadow> edge = window.findChild<SheetShadow *>();
        QVERIFY(edge);
        QTRY_VERIFY(edge->isVisible() && panel->isVisible());

        Q_EMIT panel->filesSelected({ book }); // what choosing the file and "Open" do
        panel->close();
        QTRY_VERIFY_WITH_TIMEOUT(m_world->libraryIds().size() == 1 && m_world->isIdle(), 30000);
        QCOMPARE(ImportLastFolder::path(m_world->root->defaults()), folder);
        QTRY_VERIFY(!edge);
    }

    void tooManyDroppedItemsAreRefusedAtOnce()
    {
        MainWindow window(m_world->root.root());
        answerNotNow(window);
        auto *banner = window.findChild<ImportFailureBanner *>();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(passLaunchCover(window));
        QStringList files;
        for (int i = 0; i < 51; ++i)
            files << m_user + QStringLiteral("/never-read-%1.pdf").arg(i);
        QVERIFY(drop(shownContent(window), files));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->messageLabel()->text(),
                 QStringLiteral("Import up to 50 files at a time. Please select files in smaller "
                                "batches."));
        QCOMPARE(m_world->entry->activeBatchCount(), 0);
        // The next drop whose files are read takes that error away.
        QVERIFY(drop(shownContent(window), { fixtureCopy("text/notes.md", "Notes.md") }));
        QVERIFY(!banner->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_world->isIdle() && m_world->entry->activeBatchCount() == 0,
                                 60000);
    }

    // Many files of one drop fail, each for its own reason, and two files
    // opened from outside the application fail too: the banner counts them
    // and names every file with its own message; "Dismiss" takes them all
    // away, the coordinator's failure with them.
    void everyFailedFileIsNamedWithItsOwnMessage()
    {
        MainWindow window(m_world->root.root());
        answerNotNow(window);
        window.resize(1100, 760);
        auto *banner = window.findChild<ImportFailureBanner *>();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(passLaunchCover(window));

        // "Not Now": every file is imported on this device.
        const QList<QPair<QString, QByteArray>> broken {
            { "Damaged.epub", "PK\x03\x04 this archive ends here" },
            { "Scrambled.docx", "PK\x03\x04 not a document either" },
            { "Empty.txt", QByteArray() },
            { "Letter.rtf", "{\\rtf1 hello}" },
            { "Locked.mobi", QByteArray(100, '\0') },
            { "Half a Report.pdf", "%PDF-1.4 and nothing after" },
            { "The Collected Letters of a Lighthouse Keeper, Volume Two (draft).epub", "PK" },
        };
        QStringList files { writeFileIn(m_user, "Tide.txt", textBook("tide")) };
        for (const auto &[name, bytes] : broken)
            files << writeFileIn(m_user, name, bytes);
        QVERIFY(drop(shownContent(window), files));
        QTRY_VERIFY_WITH_TIMEOUT(m_world->isIdle() && m_world->entry->activeBatchCount() == 0,
                                 60000);
        QCOMPARE(m_world->libraryIds().size(), 1);

        // A count over the list: a line for each file, with its own message.
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->messageLabel()->text(), QStringLiteral("7 files could not be imported:"));
        QVERIFY(banner->listArea()->isVisible());
        const QStringList lines = banner->listLabel()->text().split(u'\n');
        QCOMPARE(lines.size(), 7);
        QSet<QString> messages;
        for (const auto &[name, bytes] : broken) {
            const QString start = QStringLiteral("• ") + name + QStringLiteral(": ");
            const auto line
                = std::find_if(lines.cbegin(), lines.cend(),
                               [&start](const QString &l) { return l.startsWith(start); });
            QVERIFY2(line != lines.cend(), qPrintable(name));
            const QString message = line->mid(start.size());
            QVERIFY2(!message.isEmpty(), qPrintable(name));
            messages.insert(message);
        }
        QVERIFY(lines.contains(QStringLiteral("• Letter.rtf: Unsupported file format")));
        QVERIFY2(messages.size() >= 4, qPrintable(QStringList(messages.values()).join(u'|')));
        // A long list scrolls inside the banner rather than pushing the shelf away.
        // The scroll range follows the list's layout, which the event loop
        // settles after the text changes.
        QTRY_VERIFY(banner->listArea()->verticalScrollBar()->maximum() > 0);
        QVERIFY(banner->height() < window.height() / 3);
        QVERIFY(listsBooks(window, 1));
        QVERIFY(renderInBothSchemes(window, QStringLiteral("main-window-import-failures")));

        // Files opened from outside have no caller to tell: the coordinator's
        // failure record names each, and the banner adds them with the
        // suggestion once.
        for (const QString &name : { QStringLiteral("Torn.epub"), QStringLiteral("Blank.md") }) {
            const QString file = writeFileIn(m_user, name, name.endsWith(".md") ? "" : "PK");
            m_world->entry->importFiles({ file }, ImportSource::finder, false, {});
            QTRY_VERIFY_WITH_TIMEOUT(m_world->cloud->failure()
                                         && m_world->cloud->failure()->filename == name
                                         && m_world->isIdle(),
                                     30000);
        }
        QVERIFY(banner->showsCoordinatorFailure());
        QCOMPARE(banner->messageLabel()->text(), QStringLiteral("9 files could not be imported:"));
        const QString list = banner->listLabel()->text();
        QVERIFY(list.contains(QStringLiteral("• Torn.epub: ")));
        QVERIFY(list.contains(QStringLiteral("• Blank.md: ")));
        QCOMPARE(list.count(QStringLiteral("Choose the file again to import it locally.")), 1);
        // Scrolled to its end, the list shows the suggestion.
        QScrollBar *scroll = banner->listArea()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        QVERIFY(
            renderInBothSchemes(window, QStringLiteral("main-window-import-failures-scrolled")));

        QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
        QVERIFY(!banner->isVisible());
        QVERIFY(!m_world->cloud->failure());
    }
};

QTEST_MAIN(TestImportDropOnWindow)
#include "tst_ImportDropOnWindow.moc"
