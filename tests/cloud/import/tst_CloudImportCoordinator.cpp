#include "../../import/ImportFlowWorld.h"

#include "FullDisk.h"
#include "HeldImportLibrary.h"
#include "import/ImportFileSelection.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QUuid>

using namespace folivo;

namespace {

// The library's answers, except that an import, once the importer has
// stored the file (past its last cancellation check), waits at a HeldGate.
class HeldAfterStoring : public ImportLibrary
{
public:
    QSemaphore stored;
    void release() { m_gate.release(); }

    Expected<QString> importFile(const QString &filePath, const QString &fileName,
                                 const ImportProgress::Observer *observer) const override
    {
        const Expected<QString> imported = ImportLibrary::importFile(filePath, fileName, observer);
        const_cast<QSemaphore &>(stored).release();
        m_gate.wait();
        return imported;
    }

private:
    HeldGate m_gate;
};

} // namespace

// What import needs of the cloud import coordinator: the failure banner and
// its records, the clean-up of staged copies, and taking in the files routed
// to the cloud path.
class TestCloudImportCoordinator : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    QString m_user;

    // The files stay queued: these cases are about taking them in.
    void holdRuns()
    {
        CloudImportCoordinator::Services services = m_world->cloud->services();
        services.makeClient = nullptr;
        m_world->cloud->setServices(services);
    }

    QStringList stage(const QStringList &files)
    {
        QStringList copies;
        const auto staged = ImportFileSelection::stage(files, m_world->cloud->stagingArea());
        for (const auto &copy : *staged)
            copies << *copy;
        return copies;
    }

    // A new world whose import reads through `library`, signed in with
    // consent, so its files take the cloud road.
    bool rebuildSignedInOver(const ImportLibrary *library)
    {
        m_world.reset();
        m_world = std::make_unique<ImportFlowWorld>();
        if (!m_world->build(library))
            return false;
        m_user = m_world->home.path() + QStringLiteral("/Documents");
        holdRuns();
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        return true;
    }

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
        m_user = m_world->home.path() + QStringLiteral("/Documents");
        holdRuns();
    }
    void cleanup() { m_world.reset(); }

    void failuresRoundTripAndOnlyBookFailuresAreStored()
    {
        CloudImportFailure failure;
        failure.id = QStringLiteral("/tmp/x/Book.pdf");
        failure.filePath = QStringLiteral("/tmp/x/Book.pdf");
        failure.filename = QStringLiteral("Book.pdf");
        failure.message = QStringLiteral("Broken");
        failure.failureCode = QStringLiteral("local_import_failed");
        const QJsonObject json = failure.toJson();
        QCOMPARE(json.value("fileURL").toString(), QStringLiteral("file:///tmp/x/Book.pdf"));
        QVERIFY(!json.contains("bookId") && !json.contains("recoverySuggestion"));
        QCOMPARE(CloudImportFailure::fromJson(json), failure);
        QJsonObject missing = json;
        missing.remove("message");
        QCOMPARE(CloudImportFailure::fromJson(missing), std::nullopt);
        QJsonObject nulls = json;
        nulls.insert("bookId", QJsonValue::Null);
        QVERIFY(CloudImportFailure::fromJson(nulls));

        m_world->signIn(QStringLiteral("alice"));
        m_world->cloud->setFailure(failure);
        QCOMPARE(m_world->cloud->failureSerial(), 1);
        QCOMPARE(m_world->cloud->failureOwner(), QStringLiteral("alice"));
        QCOMPARE(m_world->cloud->storedFailure(QStringLiteral("user-0123456789abcdef")),
                 std::nullopt);

        failure.bookId = QStringLiteral("user-0123456789abcdef");
        m_world->cloud->setFailure(failure);
        m_world->cloud->setFailure(std::nullopt);
        QCOMPARE(m_world->cloud->failureSerial(), 3);
        QVERIFY(!m_world->cloud->failure());
        QCOMPARE(m_world->cloud->storedFailure(QStringLiteral("user-0123456789abcdef")), failure);
    }

    void onlyStagingFoldersAreRemoved()
    {
        const QString inArea = stage({ writeFileIn(m_user, "a.txt", "a") }).first();
        const QString users = writeFileIn(
            QStringLiteral("%1/cloud-imports/%2")
                .arg(m_user, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
            "mine.epub", "mine");
        m_world->cloud->removeTemporaryImportCopy(users);
        QVERIFY(QFileInfo::exists(users));
        m_world->cloud->removeTemporaryImportCopy(inArea);
        QVERIFY(!QFileInfo::exists(QFileInfo(inArea).absolutePath()));
    }

    void aRefusedBatchGivesEveryFileBack_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("code");
        QTest::newRow("signed out, consent") << false << true << "not_signed_in"
                                             << "not_signed_in";
        QTest::newRow("signed in, no consent") << true << false << "disabled"
                                               << "cloud_disabled";
        QTest::newRow("signed out, no consent") << false << false << "not_signed_in"
                                                << "not_signed_in";
    }
    void aRefusedBatchGivesEveryFileBack()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, consent);
        QFETCH(QString, id);
        QFETCH(QString, code);
        if (signedIn)
            m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(consent);
        const QStringList copies = stage({ writeFileIn(m_user, "a.txt", textBook("a")),
                                           writeFileIn(m_user, "b.txt", textBook("b")) });
        QStringList finished;
        QStringList imported;
        m_world->cloud->importFiles(
            copies, [&finished](const QString &p) { finished << p; }, {}, std::nullopt,
            [&imported](const QString &b) { imported << b; });
        QCOMPARE(finished, copies);
        QVERIFY(imported.isEmpty());
        QVERIFY(m_world->cloud->inFlight().isEmpty());
        const auto failure = m_world->cloud->failure();
        QVERIFY(failure);
        QCOMPARE(failure->id, id);
        QCOMPARE(failure->failureCode, code);
        QCOMPARE(failure->filename, QStringLiteral("a.txt"));
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    void takenFilesBecomeLibraryBooksOnce()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        const QStringList copies = stage({ writeFileIn(m_user, "Tide.txt", textBook("tide")) });
        QStringList finished;
        QStringList imported;
        int changes = 0;
        const auto token = m_world->root->notifications().addObserver(
            LocalBookStore::libraryDidChange, this,
            [&changes](const Notification &) { ++changes; });
        m_world->cloud->importFiles(
            { copies.first(), copies.first() }, [&finished](const QString &p) { finished << p; },
            {}, QStringLiteral("BATCH"), [&imported](const QString &b) { imported << b; });
        QCOMPARE(m_world->cloud->inFlight().size(), 1); // the repeat is given back at once
        QCOMPARE(m_world->cloud->inFlight().first().stageText, QStringLiteral("Preparing"));
        QVERIFY(m_world->cloud->inFlight().first().isImport);
        QCOMPARE(finished, QStringList({ copies.first() }));
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, 30000);
        m_world->root->notifications().removeObserver(token);
        QCOMPARE(imported.size(), 1);
        QVERIFY(changes >= 1);
        QCOMPARE(m_world->libraryIds(), imported);
        QVERIFY(m_world->cloud->isProcessing(imported.first())); // waits for processing
        // Queued for its run, which still needs the staged copy.
        QCOMPARE(m_world->cloud->inFlight().size(), 1);
        QCOMPARE(m_world->cloud->inFlight().first().stageText, QStringLiteral("Queued"));
        QCOMPARE(m_world->cloud->inFlight().first().bookId, imported.first());
        QCOMPARE(m_world->cloud->queue().size(), 1);
        QCOMPARE(m_world->cloud->queue().first().existingBookId, imported.first());
        QCOMPARE(m_world->stagedFiles(), QStringList { copies.first() });
    }

    // A file cancelled while it is being taken in leaves nothing: its row
    // goes at once, no book is stored, no failure is shown, its staged copy
    // is deleted and the caller hears once that the file is done with.
    // The files are held while they are read, so the cancel always comes
    // while the first file is being taken in, before its book could be stored.
    void aCancelledFileLeavesNothing()
    {
        HeldImportLibrary held;
        const auto dropWorld = qScopeGuard([this] { m_world.reset(); });
        const auto letGo = qScopeGuard([&held] { held.release(); });
        QVERIFY(rebuildSignedInOver(&held));
        const QStringList copies = stage({ writeFileIn(m_user, "Tide.txt", textBook("tide")),
                                           writeFileIn(m_user, "Ebb.txt", textBook("ebb")) });
        QStringList finished;
        QStringList imported;
        m_world->cloud->importFiles(
            copies, [&finished](const QString &p) { finished << p; }, {}, std::nullopt,
            [&imported](const QString &b) { imported << b; });
        QCOMPARE(m_world->cloud->inFlight().size(), 2);
        m_world->cloud->cancelFile(copies.first());
        QCOMPARE(m_world->cloud->inFlight().size(), 1);
        QCOMPARE(m_world->cloud->inFlight().first().id, copies.last());
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, 30000);
        QCOMPARE(finished.count(copies.first()), 1);
        QCOMPARE(imported.size(), 1); // the other file goes on
        QCOMPARE(m_world->libraryIds(), imported);
        QVERIFY(!m_world->cloud->failure());
        QCOMPARE(m_world->cloud->inFlight().size(), 1);
        QCOMPARE(m_world->cloud->inFlight().first().id, copies.last());
        QCOMPARE(m_world->stagedFiles(), QStringList { copies.last() });
    }

    // Cancelled once the importer has stored the book (after its last
    // check): the book stays, and the caller is told it was imported, never
    // left without a word.
    void aCancelAfterTheBookWasStoredIsReported()
    {
        HeldAfterStoring held;
        const auto dropWorld = qScopeGuard([this] { m_world.reset(); });
        const auto letGo = qScopeGuard([&held] { held.release(); });
        QVERIFY(rebuildSignedInOver(&held));
        const QStringList copies = stage({ writeFileIn(m_user, "Tide.txt", textBook("tide")) });
        QStringList finished;
        QStringList imported;
        m_world->cloud->importFiles(
            copies, [&finished](const QString &p) { finished << p; }, {}, std::nullopt,
            [&imported](const QString &b) { imported << b; });
        QVERIFY(QTest::qWaitFor([&held] { return held.stored.tryAcquire(); }, 30000));
        m_world->cloud->cancelFile(copies.first());
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 30000);
        QCOMPARE(m_world->libraryIds().size(), 1);
        QCOMPARE(imported, m_world->libraryIds());
        QVERIFY(!m_world->cloud->failure());
        QVERIFY(m_world->cloud->inFlight().isEmpty());
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    // The disk fills up once the file is staged: before the importer writes
    // anything of the book, or once it has stored the book's copy and then
    // writes the rest. The file is not queued (a row saying "Queued" and a
    // run that could not store its result either), the failure says "Not
    // enough storage", and nothing of the file is left: no file of the book
    // in the library, no staged copy, no batch member or job a new start
    // would take up again.
    void aFullDiskAfterStagingFailsTheFileAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("copyFits"); // the book's stored copy still fits
        const QByteArray text = textBook("tide").repeated(40);
        const QByteArray epub = BookImportTest::readFile(BookImportTest::fixture("lantern.epub"));
        QTest::newRow("text, full before the book") << "Tide.txt" << text << false;
        QTest::newRow("text, full after its copy") << "Tide.txt" << text << true;
        QTest::newRow("EPUB, full before the book") << "Lantern.epub" << epub << false;
        QTest::newRow("EPUB, full after its copy") << "Lantern.epub" << epub << true;
    }
    void aFullDiskAfterStagingFailsTheFileAndLeavesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, copyFits);
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        const QString library = LocalBookStore::libraryDirectory();
        const auto libraryFiles = [&library] {
            QStringList files;
            QDirIterator it(library, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            files.sort();
            return files;
        };
        const QStringList before = libraryFiles();
        const QStringList copies = stage({ writeFileIn(m_user, name, bytes) });
        QCOMPARE(copies.size(), 1);

        QStringList finished;
        QStringList imported;
        int refused = 0;
        {
            FileSystemFailure::FullDisk full(library, copyFits ? bytes.size() : 0);
            m_world->cloud->importFiles(
                copies, [&finished](const QString &p) { finished << p; }, {},
                QStringLiteral("BATCH"), [&imported](const QString &b) { imported << b; });
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
            refused = full.refusedWrites();
        }
        QVERIFY(refused > 0);
        QCOMPARE(finished, copies);
        QVERIFY(imported.isEmpty());
        // Said, not queued.
        const auto failure = m_world->cloud->failure();
        QVERIFY(failure);
        QCOMPARE(failure->filePath, copies.first());
        QCOMPARE(failure->filename, name);
        QCOMPARE(failure->message, QStringLiteral("Not enough storage"));
        QCOMPARE(failure->recoverySuggestion,
                 QStringLiteral("Choose the file again to import it locally."));
        QVERIFY(m_world->cloud->inFlight().isEmpty());
        QVERIFY(m_world->cloud->queue().isEmpty());
        // Nothing half-made, and nothing a new start would take up again.
        QCOMPARE(libraryFiles(), before);
        QVERIFY(m_world->libraryIds().isEmpty());
        QVERIFY(m_world->stagedFiles().isEmpty());
        QVERIFY(!m_world->cloud->hasPendingJob(copies.first()));
        QVERIFY(m_world->cloud->pendingDigestBookIds().isEmpty());
        CloudImportBatches *batches = m_world->cloud->services().batches;
        QVERIFY(batches);
        QVERIFY(batches->pendingSubmissions().isEmpty());

        // With room again, the same file is a book.
        const QStringList again = stage({ writeFileIn(m_user, name, bytes) });
        finished.clear();
        m_world->cloud->importFiles(
            again, [&finished](const QString &p) { finished << p; }, {}, std::nullopt,
            [&imported](const QString &b) { imported << b; });
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        QCOMPARE(imported.size(), 1);
        QCOMPARE(m_world->libraryIds(), imported);
    }

    void theLibrarysOriginalIsFound()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        const QStringList copies = stage({ writeFileIn(m_user, "Tide.md", textBook("md")) });
        QStringList imported;
        bool finished = false;
        m_world->cloud->importFiles(
            copies, [&finished](const QString &) { finished = true; }, {}, std::nullopt,
            [&imported](const QString &b) { imported << b; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        const auto original = m_world->cloud->originalFilePath(imported.value(0));
        QVERIFY(original);
        QCOMPARE(*original, LocalBookStore::txtPath(imported.value(0)));
        QCOMPARE(m_world->cloud->originalFilePath(QStringLiteral("user-ffffffffffffffff")),
                 std::nullopt);
    }
};

QTEST_MAIN(TestCloudImportCoordinator)
#include "tst_CloudImportCoordinator.moc"
