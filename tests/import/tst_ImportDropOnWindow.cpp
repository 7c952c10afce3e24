#include "ImportFlowWorld.h"
#include "ImportRenderSupport.h"

#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "import/DuplicateImportNoticeCard.h"
#include "import/DuplicateImportNoticeLayer.h"
#include "import/ImportDropTarget.h"
#include "import/ImportFailureBanner.h"
#include "import/ImportLastFolder.h"
#include "import/ImportReveal.h"
#include "import/ImportReviewForm.h"
#include "import/ImportReviewPresenter.h"
#include "import/ImportWindowHost.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>

using namespace folivo;

// Books dropped on the main window: real files of every format, one of them
// twice and one malformed, signed in without consent so the review sheet
// asks first. Each book is listed once, the events reach the service, the
// duplicate shows its card, the malformed file its error, and nothing stays
// in the staging folder.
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

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
        m_user = m_world->home.path() + QStringLiteral("/Documents");
    }
    void cleanup() { m_world.reset(); }

    void aBatchDroppedOnTheMainWindow()
    {
        m_world->signIn(QStringLiteral("alice"));
        MainWindow window(m_world->root.root());
        ImportWindowHost *host = window.importHost();
        auto *banner = window.findChild<ImportFailureBanner *>();
        QVERIFY(banner);
        QVERIFY(!banner->isVisible());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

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
        QCOMPARE(form->titleLabel()->text(), QStringLiteral("Digest these 6 files?"));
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
        QVERIFY(!banner->messageLabel()->text().isEmpty());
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

        for (bool dark : { false, true }) {
            m_world->root->defaults().setValue(DesignKeys::appearance.name,
                                               dark ? QStringLiteral("dark")
                                                    : QStringLiteral("light"));
            QTRY_COMPARE(m_world->root->appearance().isDark(), dark);
            renderWidget(&window, QStringLiteral("main-window-duplicate-notice"), dark);
        }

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

    void theOpenPanelOffersBooksAndRemembersItsFolder()
    {
        MainWindow window(m_world->root.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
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

        Q_EMIT panel->filesSelected({ book }); // what choosing the file and "Open" do
        panel->close();
        QTRY_VERIFY_WITH_TIMEOUT(m_world->libraryIds().size() == 1 && m_world->isIdle(), 30000);
        QCOMPARE(ImportLastFolder::path(m_world->root->defaults()), folder);
    }

    void tooManyDroppedItemsAreRefusedAtOnce()
    {
        MainWindow window(m_world->root.root());
        auto *banner = window.findChild<ImportFailureBanner *>();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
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
};

QTEST_MAIN(TestImportDropOnWindow)
#include "tst_ImportDropOnWindow.moc"
