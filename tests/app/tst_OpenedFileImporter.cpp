// A window's side of files opened from outside, against the real import:
// one window imports each file however many windows hear of it, a single
// file is opened in every window once it is a book, files of the synced
// bundles folder are left alone.
#include "../import/ImportFlowWorld.h"

#include "app/FileOpenRouter.h"
#include "app/OpenedFileImporter.h"
#include "import/ImportSelectionLimit.h"

#include <QtTest>

using namespace folivo;

class tst_OpenedFileImporter : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    QString m_user;

    QStringList m_shownFailures;

    std::unique_ptr<OpenedFileImporter> window(FileOpenRouter &router, QStringList &opened)
    {
        OpenedFileImporter::Services services;
        services.router = &router;
        services.importService = m_world->entry;
        services.center = &m_world->root->notifications();
        services.bundlesRoot = m_world->home.path() + QStringLiteral("/bundles");
        services.openBook = [&opened](const QString &id) { opened.append(id); };
        services.showError
            = [this](const Error &, const QString &fileName) { m_shownFailures.append(fileName); };
        return std::make_unique<OpenedFileImporter>(services);
    }

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
        m_user = m_world->home.path() + QStringLiteral("/Documents");
    }
    void cleanup() { m_world.reset(); }

    void oneWindowImportsAndEveryWindowOpens()
    {
        FileOpenRouter router(m_world->clock);
        QStringList firstOpened;
        QStringList secondOpened;
        auto first = window(router, firstOpened);
        auto second = window(router, secondOpened);
        router.submit({ QUrl::fromLocalFile(writeFileIn(m_user, "Tide.txt", textBook("tide"))) });
        first->windowAppeared();
        second->windowAppeared();
        QTRY_VERIFY_WITH_TIMEOUT(!firstOpened.isEmpty() && m_world->isIdle(), 30000);
        QCOMPARE(m_world->libraryIds().size(), 1);
        QCOMPARE(firstOpened, m_world->libraryIds());
        QCOMPARE(secondOpened, firstOpened);
    }

    // The command line naming a file whose book the library holds: the book
    // opens again, without a second import or a notice to click.
    void aFileOpenedAgainOpensItsBook()
    {
        FileOpenRouter router(m_world->clock);
        QStringList opened;
        auto only = window(router, opened);
        only->windowAppeared();
        const QUrl file = QUrl::fromLocalFile(writeFileIn(m_user, "Tide.txt", textBook("tide")));
        router.submit({ file });
        QTRY_VERIFY_WITH_TIMEOUT(opened.size() == 1 && m_world->isIdle(), 30000);
        m_world->clock.advance(std::chrono::milliseconds(FileOpenRouter::claimWindowMs));
        router.submit({ file });
        QTRY_VERIFY_WITH_TIMEOUT(opened.size() == 2 && m_world->isIdle(), 30000);
        QCOMPARE(m_world->libraryIds().size(), 1);
        QCOMPARE(opened, QStringList(2, m_world->libraryIds().first()));
        QVERIFY(!m_world->feedback->notice());
    }

    void severalFilesImportWithoutOpeningAndBundlesAreLeftAlone()
    {
        FileOpenRouter router(m_world->clock);
        QStringList opened;
        auto only = window(router, opened);
        only->windowAppeared();
        const QString bundled = writeFileIn(m_world->home.path() + QStringLiteral("/bundles/b1"),
                                            "Synced.txt", textBook("synced"));
        router.submit({ QUrl::fromLocalFile(writeFileIn(m_user, "A.txt", textBook("aaa"))),
                        QUrl::fromLocalFile(writeFileIn(m_user, "B.txt", textBook("bbb"))),
                        QUrl::fromLocalFile(bundled) });
        QTRY_VERIFY_WITH_TIMEOUT(m_world->libraryIds().size() == 2 && m_world->isIdle(), 30000);
        QVERIFY(opened.isEmpty());
    }

    // `folivo *.txt` over more files than the open panel takes, signed in
    // with consent and automatic digesting off: one question for the whole
    // batch, naming every file; declined, every file is imported here.
    void filesNamedTogetherAreOneBatchWithOneQuestion()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        m_world->serviceState->autoTongdu = false;
        FileOpenRouter router(m_world->clock);
        QStringList opened;
        auto first = window(router, opened);
        auto second = window(router, opened);
        QList<QUrl> files;
        QStringList names;
        for (int i = 0; i < ImportSelectionLimit::maxFiles + 5; ++i) {
            const QString name = QStringLiteral("Book %1.txt").arg(i);
            names << name;
            files << QUrl::fromLocalFile(
                writeFileIn(m_user, name, textBook(QStringLiteral("book %1").arg(i))));
        }
        // A broken file among them is refused before the question, shown by
        // the window, and leaves no failed row (no coordinator failure).
        QList<QUrl> handed = files;
        handed.insert(3, QUrl::fromLocalFile(writeFileIn(m_user, "Broken.epub", "PK\x03\x04 no")));
        m_shownFailures.clear();
        router.submit(handed);
        first->windowAppeared();
        second->windowAppeared();

        QTRY_VERIFY_WITH_TIMEOUT(m_world->review->current(), 30000);
        QCOMPARE(m_shownFailures, QStringList { QStringLiteral("Broken.epub") });
        QVERIFY(!m_world->cloud->failure());
        const ImportReviewRequest request = *m_world->review->current();
        QCOMPARE(request.plan.fileCount, int(files.size()));
        QStringList asked;
        for (const ImportCandidate &candidate : request.candidates)
            asked << QFileInfo(candidate.filePath).fileName();
        QCOMPARE(asked, names);
        m_world->review->resolve(request.id, ImportReviewResult::declined());

        QTRY_VERIFY_WITH_TIMEOUT(m_world->libraryIds().size() == files.size() && m_world->isIdle(),
                                 60000);
        QVERIFY(!m_world->review->current());
        QVERIFY(opened.isEmpty()); // several files: none is opened
        QVERIFY(!m_world->cloud->failure());
    }
};

QTEST_MAIN(tst_OpenedFileImporter)
#include "tst_OpenedFileImporter.moc"
