#include "FileSystemFailure.h"
#include "FullDisk.h"
#include "ImportFlowWorld.h"

#include "import/ImportLastFolder.h"
#include "import/ImportSelectionLimit.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;

// The import entry end to end: refusals, the 50-file limit, staging, bad
// files among good ones, and a batch of real books of every format with the
// usage events the service receives.
class TestImportService : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    QString m_user;

    struct Calls
    {
        int staged = 0;
        QStringList imported;
        QList<Error> failures;
        QStringList failedFiles; // the file each failure names ("" for none)
        QStringList order; // "staged", "failed", "imported"
    };
    ImportHandlers handlersFor(Calls &calls, bool withFailed = true)
    {
        Calls *c = &calls;
        ImportHandlers handlers;
        handlers.onStaged = [c] {
            ++c->staged;
            c->order << QStringLiteral("staged");
        };
        handlers.onImported = [c](const QString &id) {
            c->imported << id;
            c->order << QStringLiteral("imported");
        };
        if (withFailed) {
            handlers.onFailed = [c](const Error &e, const QString &fileName) {
                c->failures << e;
                c->failedFiles << fileName;
                c->order << QStringLiteral("failed");
            };
        }
        return handlers;
    }
    void waitUntilIdle(const Calls &calls)
    {
        QTRY_VERIFY_WITH_TIMEOUT(calls.staged == 1 && m_world->isIdle(), 60000);
    }
    QString fixtureCopy(const QString &fixture, const QString &name)
    {
        return writeFileIn(m_user, name,
                           BookImportTest::readFile(BookImportTest::fixture(fixture)));
    }

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
        m_user = m_world->home.path() + QStringLiteral("/Documents");
        QDir().mkpath(m_user);
    }
    void cleanup() { m_world.reset(); }

    void anEmptyBatchEndsAtOnce()
    {
        Calls calls;
        m_world->entry->importFiles({}, ImportSource::drop, false, handlersFor(calls));
        QCOMPARE(calls.staged, 1);
        QCOMPARE(m_world->entry->activeBatchCount(), 0);
        m_world->signIn(QStringLiteral("alice"));
        QVERIFY(m_world->sentEvents().isEmpty());
    }

    void backupPackagesAreRefused_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("withFailed");
        QTest::newRow("only backups, caller shows the error")
            << QStringList({ "Library.folivo", "Old.FOLIVO" }) << true;
        QTest::newRow("only backups, banner shows the error")
            << QStringList({ "Library.Folivo", "Old.folivo" }) << false;
    }
    void backupPackagesAreRefused()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, withFailed);
        m_world->signIn(QStringLiteral("alice")); // so the events reach the service
        QStringList files;
        for (const QString &name : names)
            files << writeFileIn(m_user, name, "FVL2 backup");
        Calls calls;
        m_world->entry->importFiles(files, ImportSource::drop, false,
                                    handlersFor(calls, withFailed));
        QCOMPARE(calls.staged, 1);
        QCOMPARE(m_world->stagingFolderCount(), 0);
        QList<QJsonObject> records;
        QCOMPARE(m_world->sentEvents(&records), QStringList({ "book_import_fail" }));
        const QJsonObject props = records.first().value("props").toObject();
        QCOMPARE(props.value("format").toString(), QStringLiteral("folivo"));
        QCOMPARE(props.value("error").toString(), QStringLiteral("backupDisabled"));
        const QString text
            = QStringLiteral("Importing backup files is not supported in this version.");
        if (withFailed) {
            QCOMPARE(calls.failures.size(), 1);
            QCOMPARE(calls.failures.first().domain, QStringLiteral("ImportService"));
            QCOMPARE(calls.failures.first().code, -20);
            QCOMPARE(calls.failures.first().localizedDescription, text);
            QCOMPARE(calls.failedFiles, QStringList({ names.join(QStringLiteral(", ")) }));
            QVERIFY(!m_world->cloud->failure());
        } else {
            const auto failure = m_world->cloud->failure();
            QVERIFY(failure);
            QCOMPARE(failure->filePath, files.first());
            QCOMPARE(failure->filename, names.first());
            QCOMPARE(failure->message, text);
            QCOMPARE(failure->failureCode, QStringLiteral("backup_disabled"));
            QCOMPARE(failure->recoverySuggestion, std::nullopt);
        }
    }

    void twoBooksAndABackupFromTheOpenPanel()
    {
        const QString a = writeFileIn(m_user + "/Downloads", "Tide.txt", textBook("tide"));
        const QString backup = writeFileIn(m_user, "Library.folivo", "FVL2");
        const QString b = writeFileIn(m_user, "folivo", textBook("bare name, no extension"));
        Calls calls;
        m_world->entry->importFiles({ a, backup, b }, ImportSource::picker, false,
                                    handlersFor(calls));
        QCOMPARE(ImportLastFolder::path(m_world->root->defaults()),
                 m_user + QStringLiteral("/Downloads"));
        waitUntilIdle(calls);
        QCOMPARE(calls.failures.size(), 1); // the backup
        QCOMPARE(calls.imported.size(), 2); // "folivo" alone is no backup package
        QCOMPARE(m_world->libraryIds().size(), 2);
    }

    void moreThanFiftyFilesAreRefusedAsAWhole()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->router->hooks().isSignedIn = [] { return false; };
        QStringList files;
        for (int i = 0; i < 51; ++i)
            files << writeFileIn(m_user, QStringLiteral("b%1.txt").arg(i),
                                 textBook(QString::number(i)));
        Calls calls;
        m_world->entry->importFiles(files, ImportSource::picker, false, handlersFor(calls));
        waitUntilIdle(calls);
        QCOMPARE(calls.order, QStringList({ "staged", "failed" }));
        QCOMPARE(calls.failures.first().localizedDescription,
                 QStringLiteral("Import up to 50 files at a time. Please select files in smaller "
                                "batches."));
        QCOMPARE(calls.failedFiles, QStringList({ QString() })); // the batch's, no file's
        QCOMPARE(m_world->stagingFolderCount(), 0);
        QVERIFY(m_world->libraryIds().isEmpty());
        QList<QJsonObject> records;
        QCOMPARE(m_world->sentEvents(&records), QStringList({ "book_import_fail" }));
        QCOMPARE(records.first().value("props").toObject().value("error").toString(),
                 QStringLiteral("copy_failed"));

        // Exactly fifty go through.
        files.removeLast();
        Calls fifty;
        m_world->entry->importFiles(files, ImportSource::picker, false, handlersFor(fifty));
        waitUntilIdle(fifty);
        QCOMPARE(fifty.failures.size(), 0);
        QCOMPARE(fifty.imported.size(), 50);
        QCOMPARE(m_world->libraryIds().size(), 50);
        QCOMPARE(m_world->stagingFolderCount(), 0);
        const QStringList events = m_world->sentEvents();
        QCOMPARE(events.count(QStringLiteral("book_import_start")), 50);
        QCOMPARE(events.count(QStringLiteral("book_import_done")), 50);
    }

    void aStagingFailureWithoutHandlersShowsTheBanner()
    {
        const QString vanished = m_user + QStringLiteral("/Vanished.pdf");
        m_world->entry->importFiles({ vanished }, ImportSource::finder, true, {});
        QTRY_VERIFY(m_world->isIdle());
        const auto failure = m_world->cloud->failure();
        QVERIFY(failure);
        QCOMPARE(failure->filePath, vanished);
        QCOMPARE(failure->failureCode, QStringLiteral("local_import_failed"));
        QCOMPARE(failure->recoverySuggestion,
                 QStringLiteral("Choose the file again to import it locally."));
        QVERIFY(failure->message.contains(QStringLiteral("Vanished.pdf")));
    }

    // A file opened from outside onto a full disk (the file-size limit stops
    // the copy as a full disk does): the banner says so, nothing is queued
    // or imported, and no staging folder is left.
    void aFullDiskAtStagingShowsTheBannerAndLeavesNothing()
    {
        const QString book
            = writeFileIn(m_user, QStringLiteral("Large.pdf"), QByteArray(4 * 1024 * 1024, 'p'));
        {
            FileSystemFailure::FileSizeLimit limit(1024 * 1024);
            QVERIFY(limit.isActive());
            m_world->entry->importFiles({ book }, ImportSource::finder, true, {});
            QTRY_VERIFY_WITH_TIMEOUT(m_world->isIdle(), 60000);
        }
        const auto failure = m_world->cloud->failure();
        QVERIFY(failure);
        QCOMPARE(failure->filePath, book);
        QCOMPARE(failure->message, QStringLiteral("Not enough storage"));
        QCOMPARE(failure->failureCode, QStringLiteral("local_import_failed"));
        QVERIFY(m_world->cloud->inFlight().isEmpty());
        QCOMPARE(m_world->stagingFolderCount(), 0);
        QVERIFY(m_world->libraryIds().isEmpty());
    }

    // The disk fills up once the file is staged, and the file is imported
    // on this device: the banner says "Not enough storage" (not the path
    // the importer could not write), and the library keeps nothing of it.
    void aFullDiskAtTheLocalImportShowsTheBannerAndLeavesNothing()
    {
        const QString book = writeFileIn(m_user, QStringLiteral("Tide.txt"), textBook("tide"));
        {
            FileSystemFailure::FullDisk full(LocalBookStore::libraryDirectory());
            m_world->entry->importFiles({ book }, ImportSource::finder, true, {});
            QTRY_VERIFY_WITH_TIMEOUT(m_world->isIdle() && m_world->cloud->failure(), 60000);
            QVERIFY(full.refusedWrites() > 0);
        }
        const auto failure = m_world->cloud->failure();
        QCOMPARE(failure->filename, QStringLiteral("Tide.txt"));
        QCOMPARE(failure->message, QStringLiteral("Not enough storage"));
        QCOMPARE(failure->failureCode, QStringLiteral("local_import_failed"));
        QVERIFY(m_world->libraryIds().isEmpty());
        QCOMPARE(m_world->stagingFolderCount(), 0);
        QVERIFY(m_world->cloud->inFlight().isEmpty());
    }

    void badFilesAmongGoodOnesAreReportedOneByOne()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->router->hooks().isSignedIn = [] { return false; };
        const QString good = writeFileIn(m_user, "Good.txt", textBook("good"));
        const QString empty = writeFileIn(m_user, "Empty.txt", QByteArray());
        const QString rtf = writeFileIn(m_user, "Letter.rtf", "{\\rtf1 hello}");
        const QString folder = m_user + QStringLiteral("/Folder.epub");
        QDir().mkpath(folder);
        const QString vanished = m_user + QStringLiteral("/Removed.pdf");
        const QString epub = fixtureCopy("lantern.epub", "Lantern.epub");
        Calls calls;
        m_world->entry->importFiles({ good, empty, rtf, folder, vanished, epub, good },
                                    ImportSource::drop, false, handlersFor(calls));
        waitUntilIdle(calls);

        QCOMPARE(calls.imported.size(), 2);
        QCOMPARE(m_world->libraryIds().size(), 2);
        QStringList failed;
        for (const Error &e : calls.failures)
            failed << e.localizedDescription;
        QCOMPARE(calls.failures.size(), 4); // empty, rtf, folder, removed
        // Each failure names its file, as the user chose it.
        QStringList named = calls.failedFiles;
        named.sort();
        QCOMPARE(named, QStringList({ "Empty.txt", "Folder.epub", "Letter.rtf", "Removed.pdf" }));
        QCOMPARE(failed.at(calls.failedFiles.indexOf("Letter.rtf")),
                 QStringLiteral("Unsupported file format"));
        QVERIFY(failed.contains(QStringLiteral("Unsupported file format")));
        QVERIFY(std::any_of(failed.cbegin(), failed.cend(), [](const QString &t) {
            return t.contains(QStringLiteral("Folder.epub"));
        }));
        QVERIFY(std::any_of(failed.cbegin(), failed.cend(), [](const QString &t) {
            return t.contains(QStringLiteral("Removed.pdf"));
        }));
        // The same file twice: one import, one notice.
        const auto notice = m_world->feedback->notice();
        QVERIFY(notice);
        QCOMPARE(notice->books.size(), 1);
        QVERIFY(notice->isBatch);
        QCOMPARE(m_world->stagingFolderCount(), 0);
        QVERIFY(
            BookImportTest::filesIn(QDir(LocalBookStore::libraryDirectory()).filePath("txt")).size()
            == 1);

        QList<QJsonObject> records;
        const QStringList events = m_world->sentEvents(&records);
        QCOMPARE(events.count(QStringLiteral("book_import_start")), 5); // the copies made
        QCOMPARE(events.count(QStringLiteral("book_import_done")), 2);
        QCOMPARE(events.count(QStringLiteral("book_import_fail")), 4);
        QStringList errors;
        for (const QJsonObject &r : records) {
            const QJsonObject props = r.value("props").toObject();
            if (r.value("event").toString() == QLatin1String("book_import_fail"))
                errors << props.value("error").toString() + QLatin1Char('/')
                        + props.value("format").toString();
        }
        QCOMPARE(errors.count(QStringLiteral("copy_failed/")), 2); // folder, removed file
        QVERIFY(errors.contains(QStringLiteral("/txt"))); // the empty text
        QVERIFY(errors.contains(QStringLiteral("/unknown"))); // the RTF letter
    }

    void realBooksOfEveryFormatWithTheirEvents()
    {
        // Signed in without consent: the review asks; the user says no.
        m_world->signIn(QStringLiteral("alice"));
        QObject::connect(
            m_world->review, &ImportReviewStore::currentChanged, m_world->review, [this] {
                if (const auto request = m_world->review->current())
                    m_world->review->resolve(request->id, ImportReviewResult::declined());
            });
        const QStringList files {
            fixtureCopy("lantern.epub", "Lantern.epub"),
            fixtureCopy("lantern-office.pdf", "Lantern.pdf"),
            fixtureCopy("text/garden.docx", "Garden.docx"),
            fixtureCopy("lantern.mobi", "Lantern.mobi"),
            fixtureCopy("text/notes.md", "Notes.md"),
        };
        QStringList revealed;
        const auto token = m_world->root->notifications().addObserver(
            QStringLiteral("folivo.bookReadyToReveal"), this,
            [&revealed](const Notification &n) { revealed << n.object.toString(); });
        Calls calls;
        m_world->entry->importFiles(files, ImportSource::drop, false, handlersFor(calls));
        waitUntilIdle(calls);
        m_world->root->notifications().removeObserver(token);

        QCOMPARE(calls.failures.size(), 0);
        QCOMPARE(calls.imported.size(), 5);
        QVERIFY(m_world->router->consentDeclined());
        QStringList listed = m_world->libraryIds();
        listed.sort();
        QStringList imported = calls.imported;
        imported.sort();
        QCOMPARE(listed, imported);
        QVERIFY(revealed.isEmpty()); // a drop reveals nothing
        QCOMPARE(m_world->stagingFolderCount(), 0);

        QList<QJsonObject> records;
        const QStringList events = m_world->sentEvents(&records);
        QCOMPARE(events.mid(0, 5), QStringList(5, QStringLiteral("book_import_start")));
        QCOMPARE(events.mid(5), QStringList(5, QStringLiteral("book_import_done")));
        QStringList formats;
        for (int i = 0; i < 5; ++i)
            formats << records.at(i).value("props").toObject().value("format").toString();
        QCOMPARE(formats, QStringList({ "epub", "pdf", "docx", "mobi", "md" }));
        // The batch is sent to the signed-in endpoint with the session's token.
        const auto requests
            = m_world->service.requests("POST", QStringLiteral("/api/telemetry/event"));
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().bearerToken(), QStringLiteral("token-alice"));
    }

    void aSingleFileFromOutsideIsRevealed()
    {
        QVariant revealed;
        const auto token = m_world->root->notifications().addObserver(
            QStringLiteral("folivo.bookReadyToReveal"), this,
            [&revealed](const Notification &n) { revealed = n.object; });
        m_world->entry->importFiles({ writeFileIn(m_user, "Tide.txt", textBook("tide")) },
                                    ImportSource::finder, true, {});
        QTRY_VERIFY_WITH_TIMEOUT(revealed.isValid() && m_world->isIdle(), 30000);
        m_world->root->notifications().removeObserver(token);
        QCOMPARE(m_world->libraryIds(), QStringList({ revealed.toString() }));
    }
};

QTEST_MAIN(TestImportService)
#include "tst_ImportService.moc"
