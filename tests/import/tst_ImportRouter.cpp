/*
 * Takes batches of files through the router and checks what it imports, asks, reports and leaves
 * behind. Before each test init() builds a new ImportFlowWorld with m_library standing between the
 * router and the root's import library, so a test can steer single answers. The routing decision
 * alone runs through chooseInto() on made-up paths; whole batches are staged first and then run
 * through importBatch() or runBatch(). The coroutines advance on the event loop while the QTRY
 * macros wait, and they write into variables the test owns. Questions wait on the review store,
 * whose time is the world's manual clock.
 */
#include "ImportFlowWorld.h"
#include "RunToEnd.h"

#include "app/LibraryServices.h"
#include "import/ImportFileSelection.h"
#include "import/ImportReveal.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalImportStageError.h"
#include "import/LocalMobiImportError.h"
#include "import/LocalPdfImportError.h"
#include "import/LocalReadingImporter.h"
#include "import/LocalTextImportError.h"
#include "library/store/BookIdentity.h"
#include "sync/journal/TombstoneManager.h"

#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// The file list and the callbacks are taken by value, so they are kept in the coroutine's frame
// while it is suspended; a reference to a caller's temporary would dangle by then. `done` is a
// plain pointer and must outlive the task. It stays false as long as the batch waits, for instance
// on a review.
QCoro::Task<void> runBatch(ImportRouter *router, QStringList files, bool reveal,
                           ImportRouter::BookCallback onImported,
                           ImportRouter::FailureCallback onFailed,
                           ImportRouter::SignInCallback onSignInRequired, bool *done)
{
    co_await router->importBatch(files, reveal, onImported, onFailed, onSignInRequired);
    *done = true;
}

// `count` is passed apart from `files` because the router is told the size of the batch before
// duplicates were taken out: one path with a count of 2 stands for one file left of two. `out`
// stays empty until the router has decided, so a test can tell "still asking" from "decided".
QCoro::Task<void> chooseInto(ImportRouter *router, QStringList files, int count,
                             std::optional<ImportRoutingChoice> *out)
{
    *out = co_await router->chooseRouting(files, count);
}

// A library whose answers for some files and books the test sets; the
// tombstones and Recently Deleted answer as the root's library does.
class SteeredLibrary : public ImportLibrary
{
public:
    // Lets the fixture hold a library before any world exists. Without a root no book is
    // tombstoned, and only those in inRecentlyDeleted count as recently deleted.
    SteeredLibrary() = default;
    explicit SteeredLibrary(const ImportLibrary *root)
        : m_root(root)
    {
    }

    // Holds file names, not paths, since the router sees a staged copy whose folder differs from
    // that of the user's file.
    QSet<QString> unreadable;
    // Holds book ids. An id put here is reported as recently deleted without the book being moved
    // there.
    QSet<QString> inRecentlyDeleted;

    // Fails for the names in `unreadable` and otherwise gives the real identity. The file name is
    // part of the error's message, which lets a test see that the failure reported is the one made
    // here.
    Expected<QString> fileIdentity(const QString &filePath) const override
    {
        if (unreadable.contains(QFileInfo(filePath).fileName()))
            return Error(
                QStringLiteral("folivo.library.identity"), 1,
                QStringLiteral("“%1” couldn't be read.").arg(QFileInfo(filePath).fileName()));
        return ImportLibrary::fileIdentity(filePath);
    }
    bool isTombstoned(const QString &bookId) const override
    {
        return m_root && m_root->isTombstoned(bookId);
    }
    // Either source is enough for a yes, so the set can add books to the root's answer but cannot
    // take one away.
    bool isInRecentlyDeleted(const QString &bookId) const override
    {
        return inRecentlyDeleted.contains(bookId)
            || (m_root && m_root->isInRecentlyDeleted(bookId));
    }

    // Called on the import's thread once the importer has returned (past
    // its last cancellation check), before the import hands its result on:
    // the import is held there while it runs.
    std::function<void()> afterImporter;
    Expected<QString> importFile(const QString &filePath, const QString &fileName,
                                 const ImportProgress::Observer *observer) const override
    {
        const Expected<QString> imported = ImportLibrary::importFile(filePath, fileName, observer);
        // An empty std::function throws when called, hence the check. The hook also runs after an
        // import that failed, as the result isn't looked at here.
        if (afterImporter)
            afterImporter();
        return imported;
    }

private:
    // Not owned. It points into the world's root, so it is valid only as long as that world;
    // init() sets it anew for each one.
    const ImportLibrary *m_root = nullptr;
};

} // namespace

// The router: the duplicate rules of a batch, the decision and review, the
// split between cloud and local import, and one file's local import with
// its reports.
class TestImportRouter : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    // The world is given this object's address, so it must stay in place while a world exists:
    // init() assigns to it instead of making another.
    SteeredLibrary m_library;
    // A folder below the world's home, not a user name. The files a user would choose are written
    // here, apart from the staged copies the router works on.
    QString m_user;

    // Returns the paths of the staged copies, which are what the router is given and what it has
    // to remove. The originals stay, so the same file can be staged again for a second import. A
    // file listed twice is expected to give two copies.
    QStringList stage(const QStringList &files)
    {
        QStringList copies;
        const auto staged = ImportFileSelection::stage(files, m_world->cloud->stagingArea());
        for (const auto &copy : *staged)
            copies << *copy;
        return copies;
    }
    QString userFile(const QString &name, const QByteArray &bytes)
    {
        return writeFileIn(m_user, name, bytes);
    }

    // What the callbacks of one batch have told. They hold a plain pointer to it, so it must live
    // until the batch has ended. A failure and its file name are appended together, so the same
    // index in both lists belongs to the same file.
    struct Outcome
    {
        bool done = false;
        QStringList imported;
        QList<Error> failures;
        QStringList failedFiles;
        int signInRequests = 0;
    };
    // The id of the one book a first import of `file` made; empty if it made none.
    QString importedOnce(const QString &file)
    {
        Outcome first;
        importBatch(stage({ file }), first);
        return first.imported.size() == 1 ? first.imported.first() : QString();
    }
    // Runs a whole batch and returns once its coroutine has ended and the world is idle too. It
    // suits only batches that need no answer from the test, because nothing can resolve a review
    // while it waits. Without `withSignIn` the router gets an empty callback, which changes the
    // outcome for a signed-out user who has consented. A timeout fails the test but returns from
    // this helper alone, so callers still check the outcome.
    void importBatch(const QStringList &files, Outcome &outcome, bool reveal = false,
                     bool withSignIn = false)
    {
        Outcome *o = &outcome;
        auto task = runBatch(
            m_world->router, files, reveal, [o](const QString &id) { o->imported << id; },
            [o](const Error &e, const QString &fileName) {
                o->failures << e;
                o->failedFiles << fileName;
            },
            withSignIn ? ImportRouter::SignInCallback([o] { ++o->signInRequests; })
                       : ImportRouter::SignInCallback(),
            &o->done);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done && m_world->isIdle(), 30000);
    }

private Q_SLOTS:
    // The order matters: the library needs the world's root, build() needs the library, and the
    // user's folder lies in the world's home.
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        // Assigning a fresh library also drops the sets and the afterImporter hook left by the
        // test before.
        m_library = SteeredLibrary(&m_world->root->importLibrary());
        QVERIFY(m_world->build(&m_library));
        m_user = m_world->home.path() + QStringLiteral("/Documents");
    }
    void cleanup() { m_world.reset(); }

    // The sizes sit on the edges of the buckets, with a MB of 1,048,576 bytes. An exact edge
    // belongs to the bucket above: 1 MB gives "1_to_10mb", 10 MB gives "10_to_128mb" and 128 MB
    // gives "over_128mb". The maps are complete, so a key left out of a row must be missing from
    // the report as well.
    void failureProperties_data()
    {
        QTest::addColumn<QString>("name");
        // In bytes; a negative size means that no file is made.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<Error>("error");
        QTest::addColumn<QVariantMap>("expected");

        const Error textError = makeLocalTextImportError(LocalTextImportError::CannotDecode);
        QTest::newRow("text the importer rejects")
            << "notes.txt" << qint64(200) << textError
            << QVariantMap { { "format", "txt" },
                             { "stage", "local_import" },
                             { "code", "local_import_failed" },
                             { "size_bucket", "under_1mb" },
                             { "system_status", qint64(textError.code) } };
        // A recognised cause is reported under its own code and stage. Here system_status must be
        // absent, while the general "local_import_failed" rows carry the error's number in it.
        QTest::newRow("encrypted mobi")
            << "locked.mobi" << qint64(2000)
            << makeLocalMobiImportError(LocalMobiImportError::DrmProtected)
            << QVariantMap { { "format", "mobi" },
                             { "stage", "mobi_convert" },
                             { "code", "drm_protected" },
                             { "size_bucket", "under_1mb" },
                             { "conversion_path", "libmobi" } };
        // The EPUB error is wrapped with the step it happened in and then turned into a plain
        // Error. The report must get both back out of it: the stage "read_directory" and the code
        // "invalid_structure".
        const Error missingContainer
            = LocalImportStageError { makeLocalEpubImportError(
                                          LocalEpubImportError::InvalidStructure,
                                          QStringLiteral("x")),
                                      LocalImportStage::readDirectory }
                  .toError();
        QTest::newRow("epub without container, at the directory stage")
            << "book.epub" << qint64(1'048'576) << missingContainer
            << QVariantMap { { "format", "epub" },
                             { "stage", "read_directory" },
                             { "code", "invalid_structure" },
                             { "size_bucket", "1_to_10mb" } };
        // An error that belongs to none of the importers. The report falls back to the general
        // stage and code and passes the error's own number, 5, on as system_status.
        const Error other(QStringLiteral("folivo.io"), 5, QStringLiteral("disk"));
        // conversion_path follows from the file's format here, not from the error: the same error
        // on the missing file below is reported without it.
        QTest::newRow("azw3 failing otherwise still went through libmobi")
            << "book.azw3" << qint64(134'217'728) << other
            << QVariantMap { { "format", "azw3" },
                             { "stage", "local_import" },
                             { "code", "local_import_failed" },
                             { "size_bucket", "over_128mb" },
                             { "system_status", qint64(5) },
                             { "conversion_path", "libmobi" } };
        // The extension .rtf isn't among the formats reported by name, so the format is "unknown"
        // instead of the extension itself.
        QTest::newRow("unsupported format")
            << "notes.rtf" << qint64(10'485'760) << LocalReadingImporter::unsupportedFormatError()
            << QVariantMap { { "format", "unknown" },
                             { "stage", "local_import" },
                             { "code", "local_import_failed" },
                             { "size_bucket", "10_to_128mb" },
                             { "system_status", qint64(-2) } };
        // The path has no extension and no file behind it. The report must still be complete: the
        // format becomes "unknown" and the size falls into the lowest bucket.
        QTest::newRow("missing file") << "" << qint64(-1) << other
                                      << QVariantMap { { "format", "unknown" },
                                                       { "stage", "local_import" },
                                                       { "code", "local_import_failed" },
                                                       { "size_bucket", "under_1mb" },
                                                       { "system_status", qint64(5) } };
    }
    // Puts a file of the wanted size at the path, or leaves the path without one, and asks for the
    // report. The function is static and gets only the error and the path, so format and size have
    // to come from the path.
    void failureProperties()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(Error, error);
        QFETCH(QVariantMap, expected);
        QString path = m_user + QStringLiteral("/gone");
        if (size >= 0) {
            path = m_user + QLatin1Char('/') + name;
            QDir().mkpath(m_user);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: no real bytes written
        }
        // Compares whole maps, so a property too many fails just as a missing one does.
        QCOMPARE(ImportRouter::reportLocalFailure(error, path), expected);
    }

    // The lower edge of a bucket belongs to it: 999 ms is still "under_1s" while 1 s is
    // "1_to_10s", and 9999 ms is still "1_to_10s" while 10 s is "over_10s".
    void durationBuckets()
    {
        QCOMPARE(ImportRouter::durationBucket(999ms), QStringLiteral("under_1s"));
        QCOMPARE(ImportRouter::durationBucket(1s), QStringLiteral("1_to_10s"));
        QCOMPARE(ImportRouter::durationBucket(9999ms), QStringLiteral("1_to_10s"));
        QCOMPARE(ImportRouter::durationBucket(10s), QStringLiteral("over_10s"));
    }

    // The decision comes without a question, so neither a presenter nor the clock is needed. With
    // every file kept local there is nothing to group, and the batch id stays empty.
    void signedOutWithoutConsentStaysLocal()
    {
        std::optional<ImportRoutingChoice> choice;
        auto task = chooseInto(m_world->router, { "/s/a.pdf", "/s/b.pdf" }, 2, &choice);
        QTRY_VERIFY(choice);
        QCOMPARE(choice->localOnlyPaths, QSet<QString>({ "/s/a.pdf", "/s/b.pdf" }));
        QCOMPARE(choice->batchId, std::nullopt);
        QVERIFY(!m_world->review->current());
    }

    // With consent nothing is held back as local, even though nobody is signed in; asking for the
    // sign-in is left to importBatch(). A batch id is given only when the count is above one.
    void signedOutConsentProceedsWithABatchIdForSeveralFiles()
    {
        m_world->setConsent(true);
        std::optional<ImportRoutingChoice> two, one;
        auto a = chooseInto(m_world->router, { "/s/a.pdf", "/s/b.pdf" }, 2, &two);
        auto b = chooseInto(m_world->router, { "/s/a.pdf" }, 1, &one);
        QTRY_VERIFY(two && one);
        QVERIFY(two->localOnlyPaths.isEmpty());
        // fromString() returns a null id for text that isn't a UUID, so this checks the form of
        // the batch id and not just its presence.
        QVERIFY(two->batchId && !QUuid::fromString(*two->batchId).isNull());
        QCOMPARE(one->batchId, std::nullopt);
        // Counted before the duplicate check: one file left of a batch of two.
        std::optional<ImportRoutingChoice> counted;
        auto c = chooseInto(m_world->router, { "/s/a.pdf" }, 2, &counted);
        QTRY_VERIFY(counted);
        QVERIFY(counted->batchId.has_value());
    }

    // With consent given and the automatic setting off, the question comes without its consent
    // part. Of the three files two are confirmed, so the third is the only local one, and the
    // `true` given with the answer must reach the hook that saves the setting.
    void confirmingPartOfAReviewSendsThoseAndSavesTheSwitch()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        m_world->serviceState->autoTongdu = false;
        QList<bool> saved;
        // Replaces the saving of the setting, so the test sees the value and how often it is
        // saved. A second save would make the list longer than the one expected below.
        m_world->router->hooks().saveAutoSetting = [&saved](bool on) -> QCoro::Task<void> {
            saved << on;
            co_return;
        };
        std::optional<ImportRoutingChoice> choice;
        auto task = chooseInto(m_world->router, { "/s/a.pdf", "/s/b.pdf", "/s/c.pdf" }, 3, &choice);
        QTRY_VERIFY(m_world->review->current());
        // A copy, because resolving the request takes it off the store, while its id is still
        // needed for the answer.
        const ImportReviewRequest request = *m_world->review->current();
        QCOMPARE(request.plan, (ImportPromptPlan { 3, false, false }));
        QCOMPARE(request.candidates.size(), 3);
        m_world->review->resolve(request.id,
                                 ImportReviewResult::confirmed({ "/s/a.pdf", "/s/b.pdf" }, true));
        QTRY_VERIFY(choice);
        QCOMPARE(choice->localOnlyPaths, QSet<QString>({ "/s/c.pdf" }));
        QVERIFY(choice->batchId.has_value());
        // Waits, since the setting may be saved only after the choice has been handed out.
        QTRY_COMPARE(saved, QList<bool>({ true }));
    }

    // Signed in without consent, the question includes the consent. Declining it keeps the file
    // local and is remembered by the router, so that the next batch is decided without asking.
    void decliningConsentKeepsLaterBatchesLocal()
    {
        m_world->signIn(QStringLiteral("alice"));
        std::optional<ImportRoutingChoice> first;
        auto a = chooseInto(m_world->router, { "/s/a.pdf" }, 1, &first);
        QTRY_VERIFY(m_world->review->current());
        QVERIFY(m_world->review->current()->plan.needsConsent);
        m_world->review->resolve(m_world->review->current()->id, ImportReviewResult::declined());
        QTRY_VERIFY(first);
        QCOMPARE(first->localOnlyPaths, QSet<QString>({ "/s/a.pdf" }));
        QVERIFY(m_world->router->consentDeclined());

        std::optional<ImportRoutingChoice> second;
        // Nothing answers a review from here on: if the router asked again, `second` would stay
        // empty and the wait below would time out.
        auto b = chooseInto(m_world->router, { "/s/b.pdf" }, 1, &second);
        QTRY_VERIFY(second);
        QVERIFY(!m_world->review->current()); // not asked again
        QCOMPARE(second->localOnlyPaths, QSet<QString>({ "/s/b.pdf" }));
    }

    // The review store answers an open request with "declined" when the account changes, too. The
    // router must tell this apart from the user's own no: the file stays local, but no refusal is
    // remembered, which would otherwise silence the question for the next account.
    void anAccountSwitchDuringAConsentReviewIsNotADecline()
    {
        m_world->signIn(QStringLiteral("alice"));
        // With a presenter the store's ten-second rule cannot answer, which leaves the account
        // change as the one cause of the answer.
        m_world->review->addPresenter();
        std::optional<ImportRoutingChoice> choice;
        auto a = chooseInto(m_world->router, { "/s/a.pdf" }, 1, &choice);
        QTRY_VERIFY(m_world->review->current());
        m_world->signIn(QStringLiteral("bob"));
        // The store notices the new account on its next pass, and passes come every 250 ms of the
        // manual clock.
        m_world->clock.advance(250ms);
        QTRY_VERIFY(choice);
        QCOMPARE(choice->localOnlyPaths, QSet<QString>({ "/s/a.pdf" }));
        QVERIFY(!m_world->router->consentDeclined());
        // Bob is asked for his consent on his next batch.
        std::optional<ImportRoutingChoice> next;
        auto b = chooseInto(m_world->router, { "/s/b.pdf" }, 1, &next);
        QTRY_VERIFY(m_world->review->current());
        QVERIFY(m_world->review->current()->plan.needsConsent);
        // Answered so that the second task ends while the variables it writes to still exist.
        m_world->review->resolve(m_world->review->current()->id, ImportReviewResult::declined());
        QTRY_VERIFY(next);
    }

    // No presenter is added, so the store gives up on its 40th pass: 39 passes of 250 ms make 9750
    // ms and must not yet answer, the next one completes the ten seconds. The router then treats
    // the files as local instead of leaving them waiting.
    void noWindowForTenSecondsImportsLocally()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        m_world->serviceState->autoTongdu = false;
        std::optional<ImportRoutingChoice> choice;
        auto task = chooseInto(m_world->router, { "/s/a.pdf", "/s/b.pdf" }, 2, &choice);
        QTRY_VERIFY(m_world->review->current());
        m_world->clock.advance(9750ms);
        // Lets a resumption that is already queued run; without it an answer given too early could
        // go unnoticed by the next check.
        QCoreApplication::processEvents();
        QVERIFY(!choice);
        m_world->clock.advance(250ms);
        QTRY_VERIFY(choice);
        QCOMPARE(choice->localOnlyPaths, QSet<QString>({ "/s/a.pdf", "/s/b.pdf" }));
        // Two files would normally get a batch id, but none of them goes to the cloud.
        QCOMPARE(choice->batchId, std::nullopt);
    }

    // The same state, signed out with consent, has two outcomes, chosen by whether the caller gave
    // a sign-in callback. With one, the batch stops and its copies and claims are cleared away;
    // without one, nobody could ask, so the file is imported locally.
    void aSignedOutConsentingDropAsksForSignInAndImportsNothing()
    {
        m_world->setConsent(true);
        const QStringList copies
            = stage({ userFile("a.txt", textBook("a")), userFile("b.txt", textBook("b")) });
        Outcome outcome;
        importBatch(copies, outcome, false, true);
        // One request for the batch, not one for each of its two files.
        QCOMPARE(outcome.signInRequests, 1);
        QVERIFY(outcome.imported.isEmpty());
        QVERIFY(m_world->libraryIds().isEmpty());
        QVERIFY(m_world->stagedFiles().isEmpty());
        QCOMPARE(m_world->router->claims().count(), 0);

        // Opened from outside (no sign-in callback): imported locally.
        Outcome local;
        importBatch(stage({ userFile("c.txt", textBook("c")) }), local);
        QCOMPARE(local.imported.size(), 1);
        QCOMPARE(m_world->libraryIds(), local.imported);
    }

    // The plain way through: signed out and without consent, the book is stored on this device,
    // the library announces a change, and the book is revealed because the batch asks for that.
    void aLocalImportReportsSuccessAndReveals()
    {
        QStringList posted;
        QVariant revealed;
        // Both observers write to local variables, so their tokens are kept and they are removed
        // before the test ends.
        const auto token1 = m_world->root->notifications().addObserver(
            LocalBookStore::libraryDidChange, this,
            [&posted](const Notification &) { posted << QStringLiteral("change"); });
        const auto token2 = m_world->root->notifications().addObserver(
            ImportReveal::name, this, [&revealed](const Notification &n) { revealed = n.object; });
        Outcome outcome;
        importBatch(
            stage({ userFile("Lantern.epub",
                             BookImportTest::readFile(BookImportTest::fixture("lantern.epub"))) }),
            outcome, true);
        // Removed before the checks: a failing check returns from the test at once and would leave
        // the observers holding references to variables that are gone.
        m_world->root->notifications().removeObserver(token1);
        m_world->root->notifications().removeObserver(token2);
        QCOMPARE(outcome.imported.size(), 1);
        QVERIFY(BookIdentity::isContentIdentity(outcome.imported.first()));
        // At least one, as the library may announce several changes while it stores a book.
        QVERIFY(posted.size() >= 1);
        QCOMPARE(revealed.toString(), outcome.imported.first());
        QVERIFY(m_world->stagedFiles().isEmpty());
        QCOMPARE(m_world->router->claims().count(), 0);
        QVERIFY(!m_world->cloud->failure());
    }

    // Signed in with AI data sharing on, a book goes on to cloud processing
    // once it is a library book; one opened on its own is shown all the same.
    void aBookSentForProcessingIsRevealed()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        m_world->serviceState->autoTongdu = true;
        QVariant revealed;
        const auto token = m_world->root->notifications().addObserver(
            ImportReveal::name, this, [&revealed](const Notification &n) { revealed = n.object; });
        Outcome outcome;
        importBatch(stage({ userFile("d.txt", textBook("d")) }), outcome, true);
        // Waits again, because the reveal may come later than the end of the batch.
        QTRY_VERIFY(revealed.isValid());
        m_world->root->notifications().removeObserver(token);
        QCOMPARE(outcome.imported.size(), 1);
        QCOMPARE(revealed.toString(), outcome.imported.first());
        QCOMPARE(m_world->libraryIds(), outcome.imported);
    }

    // Listens to the progress signal and, inside each call, asks the router for the same file's
    // fraction. The signal and the getter must agree at that moment, which a check after the
    // import could not show.
    void aLocalImportReportsRisingFractionsToItsEnd()
    {
        const QString file = userFile(
            "Lantern.epub", BookImportTest::readFile(BookImportTest::fixture("lantern.epub")));
        const QStringList copies = stage({ file });
        QList<double> fractions;
        QList<std::optional<double>> asked;
        connect(m_world->router, &ImportRouter::localImportProgressChanged, this,
                [&](const QString &path, double fraction) {
                    // Progress is reported under the path of the staged copy, not under that of
                    // the user's file. If this fails it leaves only the lambda, and the value
                    // isn't recorded.
                    QCOMPARE(path, copies.first());
                    fractions << fraction;
                    asked << m_world->router->localImportFraction(path);
                });
        Outcome outcome;
        importBatch(copies, outcome);
        // The receiver is the test object, which outlives this function, so the connection
        // wouldn't end with the local variables the lambda refers to.
        disconnect(m_world->router, &ImportRouter::localImportProgressChanged, this, nullptr);
        QCOMPARE(outcome.imported.size(), 1);
        // The steps between the start and the end, each further than the last.
        QVERIFY2(fractions.size() >= 3, qPrintable(QString::number(fractions.size())));
        // Looks for the first neighbours of which the left is not smaller than the right, and
        // wants none. The values 0.2, 0.5, 0.8 pass; 0.2, 0.5, 0.5 fail at the equal pair.
        QVERIFY(std::adjacent_find(fractions.begin(), fractions.end(), std::greater_equal<>())
                == fractions.end());
        QVERIFY(fractions.first() > 0 && fractions.first() < 1);
        QCOMPARE(fractions.last(), 1.0);
        for (qsizetype i = 0; i < fractions.size(); ++i)
            QCOMPARE(asked.at(i), std::optional<double>(fractions.at(i)));
        // A finished import has no fraction any more: the answer is empty, not 1.0.
        QCOMPARE(m_world->router->localImportFraction(copies.first()), std::nullopt);
    }

    // A cancelled import must leave no book, copy or claim, and it must not look like a failure to
    // the caller, the banner or the events that are sent.
    void cancellingALocalImportStopsItWithoutAFailure()
    {
        const QString file = userFile(
            "Garden.docx", BookImportTest::readFile(BookImportTest::fixture("text/garden.docx")));
        const QStringList copies = stage({ file });
        // Before the batch starts there is nothing to cancel under this path, and the router says
        // so by returning false.
        QVERIFY(!m_world->router->cancelLocalImport(copies.first()));
        bool cancelled = false;
        // Cancelled as soon as the import is under way, before its first step.
        connect(m_world->router, &ImportRouter::localImportsChanged, this, [&] {
            // The signal also comes when the import is no longer in flight, so the lambda looks
            // for the path first, and the flag keeps it from cancelling twice.
            if (!cancelled && m_world->router->localImportsInFlight().contains(copies.first())) {
                QCOMPARE(m_world->router->localImportFraction(copies.first()), 0.0);
                cancelled = m_world->router->cancelLocalImport(copies.first());
            }
        });
        // The serial moves even when a failure is set and taken back again. Comparing it later
        // shows that none was set at any time, which an empty failure() alone would not.
        const qint64 serial = m_world->cloud->failureSerial();
        Outcome outcome;
        importBatch(copies, outcome);
        disconnect(m_world->router, &ImportRouter::localImportsChanged, this, nullptr);
        QVERIFY(cancelled);
        QVERIFY(outcome.imported.isEmpty());
        QVERIFY(outcome.failures.isEmpty());
        QVERIFY(!m_world->cloud->failure());
        QCOMPARE(m_world->cloud->failureSerial(), serial);
        QVERIFY(BookImportTest::libraryFiles().isEmpty());
        QVERIFY(m_world->stagedFiles().isEmpty());
        QCOMPARE(m_world->router->claims().count(), 0);
        QVERIFY(!m_world->sentEvents().contains(QStringLiteral("book_import_fail")));

        // The same file imports when asked again.
        Outcome again;
        // Staged anew, since the first copy was removed with the cancelled import.
        importBatch(stage({ file }), again);
        QCOMPARE(again.imported.size(), 1);
    }

    // Cancelled after the importer's last check: the book is stored by then,
    // so the caller hears of it; it is never kept without a word.
    void aCancelTooLateToStopTheImportIsReported()
    {
        const QString file = userFile(
            "Garden.docx", BookImportTest::readFile(BookImportTest::fixture("text/garden.docx")));
        const QStringList copies = stage({ file });
        ImportRouter *router = m_world->router;
        const QString copy = copies.first();
        bool cancelled = false;
        // Runs on the import's thread. The blocking call hands the cancel to the router's thread
        // and holds the import until it is done, which places it exactly between the importer's
        // return and the handing on of the result. Run on the router's own thread this would
        // deadlock, and the router's event loop has to be running, which the wait in importBatch()
        // sees to.
        m_library.afterImporter = [router, copy, &cancelled] {
            QMetaObject::invokeMethod(
                router, [router, copy, &cancelled] { cancelled = router->cancelLocalImport(copy); },
                Qt::BlockingQueuedConnection);
        };
        Outcome outcome;
        importBatch(copies, outcome);
        // The hook refers to a local variable and the library outlives this function.
        m_library.afterImporter = nullptr;
        // True means that the import was still in flight when the cancel came, not that it was
        // stopped.
        QVERIFY(cancelled);
        QVERIFY(outcome.failures.isEmpty());
        QCOMPARE(outcome.imported, m_world->libraryIds());
        QCOMPARE(outcome.imported.size(), 1);
        QCOMPARE(m_world->router->claims().count(), 0);
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    // The same broken file is imported with and without a failure callback, because that decides
    // where the error ends up.
    void aFailedImportLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("withCallback");
        QTest::newRow("caller shows it") << true;
        QTest::newRow("banner shows it") << false;
    }
    // In both rows nothing of the book may remain. With a callback the caller gets the error and
    // the failure for the banner is cleared; without one the failure stays set, with a code and a
    // suggestion for the user.
    void aFailedImportLeavesNothingBehind()
    {
        QFETCH(bool, withCallback);
        const QString broken = userFile("Broken.epub", "PK\x03\x04 not really a zip archive");
        const QStringList copies = stage({ broken });
        const qint64 serial = m_world->cloud->failureSerial();
        Outcome outcome;
        Outcome *o = &outcome;
        // Started directly, because importBatch() always passes a failure callback.
        auto task = runBatch(
            m_world->router, copies, false, [o](const QString &id) { o->imported << id; },
            withCallback ? ImportRouter::FailureCallback([o](const Error &e, const QString &name) {
                o->failures << e;
                o->failedFiles << name;
            })
                         : ImportRouter::FailureCallback(),
            {}, &o->done);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done && m_world->isIdle(), 30000);

        QVERIFY(outcome.imported.isEmpty());
        QVERIFY(BookImportTest::libraryFiles().isEmpty()); // no copy, content, cover
        QVERIFY(m_world->stagedFiles().isEmpty());
        QCOMPARE(m_world->router->claims().count(), 0);
        if (withCallback) {
            QCOMPARE(outcome.failures.size(), 1);
            QCOMPARE(outcome.failedFiles, QStringList({ QStringLiteral("Broken.epub") }));
            QVERIFY(!m_world->cloud->failure()); // set, then handed to the caller
            // Setting the failure and clearing it each raise the serial by one, so both steps must
            // have happened.
            QCOMPARE(m_world->cloud->failureSerial(), serial + 2);
        } else {
            const auto failure = m_world->cloud->failure();
            QVERIFY(failure);
            QCOMPARE(failure->filename, QStringLiteral("Broken.epub"));
            QCOMPARE(failure->failureCode, QStringLiteral("local_import_failed"));
            QCOMPARE(failure->recoverySuggestion,
                     QStringLiteral("Choose the file again to import it locally."));
            QVERIFY(!failure->message.isEmpty());
        }
    }

    // Both copies have the same content and so the same identity. The first one claims the book,
    // and the second is found to be a duplicate while the book isn't in the library yet, so the
    // claims have to tell, not the library.
    void theSameContentTwiceImportsOnceWithOneNotice()
    {
        const QString file = userFile(
            "Garden.docx", BookImportTest::readFile(BookImportTest::fixture("text/garden.docx")));
        const QStringList copies = stage({ file, file });
        Outcome outcome;
        importBatch(copies, outcome);
        QCOMPARE(outcome.imported.size(), 1);
        QCOMPARE(m_world->libraryIds(), outcome.imported);
        const auto notice = m_world->feedback->notice();
        QVERIFY(notice);
        QVERIFY(notice->isBatch);
        // The batch had two files and one was a duplicate, which leaves one that goes on.
        QCOMPARE(notice->remainingCount, 1);
        QCOMPARE(notice->books.size(), 1);
        QCOMPARE(notice->books.first().id, outcome.imported.first());
        QVERIFY(notice->books.first().isProcessing); // being imported by the first copy
        QVERIFY(!notice->books.first().canOpen);
        QCOMPARE(notice->books.first().title, QStringLiteral("Garden"));
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    // The rows show which reason wins. Being signed out comes before missing consent, and missing
    // consent is named even with the automatic setting on. The setting itself counts only for a
    // signed-in user with consent, and when it is on, processing starts and no reason is given.
    void aBookAlreadyInTheLibraryIsADuplicate_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("autoOn");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<int>("reason"); // -1: none
        QTest::newRow("signed out") << false << false << false << false
                                    << int(DuplicateImportBook::UndigestedReason::needsSignIn);
        QTest::newRow("signed in without consent")
            << true << false << true << false
            << int(DuplicateImportBook::UndigestedReason::needsConsent);
        QTest::newRow("ready, automatic processing off")
            << true << true << false << false
            << int(DuplicateImportBook::UndigestedReason::autoOff);
        QTest::newRow("ready, automatic processing on: processing starts")
            << true << true << true << true << -1;
    }
    // Imports a book, sets up the account's state and then imports the same file again. The second
    // import must store nothing; it yields a notice whose book can be opened and says why it isn't
    // processed, or that it now is.
    void aBookAlreadyInTheLibraryIsADuplicate()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, consent);
        QFETCH(bool, autoOn);
        QFETCH(bool, processing);
        QFETCH(int, reason);
        const QString file = userFile(
            "Notes.md", BookImportTest::readFile(BookImportTest::fixture("text/notes.md")));
        // Done before signing in, so that this first import stays local and no question holds it
        // up.
        const QString bookId = importedOnce(file);
        QVERIFY(!bookId.isEmpty());

        if (signedIn)
            m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(consent);
        m_world->serviceState->autoTongdu = autoOn;
        m_world->router->hooks().isSignedIn = [] { return false; }; // keep the routing local
        if (signedIn) {
            bool loaded = false;
            // A lambda without captures: what the coroutine needs comes as parameters, which are
            // copied into its frame, whereas captures would stay in the lambda object. The result
            // is ignored because the test only needs the loading to have ended.
            auto load = [](AutoTongduSettingsStore *s, bool *done) -> QCoro::Task<void> {
                const auto r = co_await s->loadSnapshot();
                Q_UNUSED(r);
                *done = true;
            };
            auto task = load(m_world->autoSettings, &loaded);
            QTRY_VERIFY(loaded);
        }
        Outcome second;
        importBatch(stage({ file }), second);
        QVERIFY(second.imported.isEmpty());
        const auto notice = m_world->feedback->notice();
        QVERIFY(notice);
        QVERIFY(!notice->isBatch);
        // A single file that was a duplicate leaves nothing else to import, hence 0 and no batch
        // notice.
        QCOMPARE(notice->remainingCount, 0);
        const DuplicateImportBook book = notice->books.first();
        QCOMPARE(book.id, bookId);
        QVERIFY(book.canOpen);
        QCOMPARE(book.isProcessing, processing);
        // The notice and the cloud side must agree: where the notice says the book is processing,
        // the work has really been started for the book already held.
        QCOMPARE(m_world->cloud->isProcessing(bookId), processing);
        QCOMPARE(book.undigestedReason.has_value(), reason >= 0);
        if (reason >= 0)
            QCOMPARE(int(*book.undigestedReason), reason);
        QCOMPARE(m_world->libraryIds(), QStringList({ bookId }));
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    // Opened on its own from outside the application (the command line)
    // while the library holds its book: that book opens, nothing is imported
    // again and no notice asks first.
    void aHeldBookOpenedOnItsOwnOpens()
    {
        // Differs from the duplicate test above in that the batch asks for a reveal: the held book
        // is then shown in place of a notice.
        const QString file = userFile(
            "Notes.md", BookImportTest::readFile(BookImportTest::fixture("text/notes.md")));
        const QString bookId = importedOnce(file);
        QVERIFY(!bookId.isEmpty());
        // A list and not a single value, so that a book revealed twice would be noticed.
        QStringList revealed;
        const auto token = m_world->root->notifications().addObserver(
            ImportReveal::name, this,
            [&revealed](const Notification &n) { revealed << n.object.toString(); });
        Outcome again;
        importBatch(stage({ file }), again, true);
        QTRY_COMPARE(revealed, QStringList { bookId });
        m_world->root->notifications().removeObserver(token);
        QVERIFY(again.imported.isEmpty());
        QVERIFY(again.failures.isEmpty());
        QVERIFY(!m_world->feedback->notice());
        QCOMPARE(m_world->libraryIds(), QStringList { bookId });
        QVERIFY(m_world->stagedFiles().isEmpty());
        QCOMPARE(m_world->router->claims().count(), 0);
    }

    // A deleted book must not count as a duplicate. This is checked for both kinds of deletion: by
    // a tombstone, which the new import has to lift, and by Recently Deleted.
    void deletedBooksAreImportedAgain()
    {
        const QString text = userFile("Tide.txt", textBook("tide"));
        Outcome first;
        importBatch(stage({ text }), first);
        const QString bookId = first.imported.value(0);
        QVERIFY(!bookId.isEmpty());

        m_world->root->library().tombstones.markDeleted(bookId);
        QVERIFY(!m_world->libraryIds().contains(bookId));
        Outcome again;
        importBatch(stage({ text }), again);
        // The same id as before, since it is derived from the content of the file.
        QCOMPARE(again.imported, QStringList({ bookId }));
        QVERIFY(!m_world->root->library().tombstones.isDeleted(bookId));
        QVERIFY(m_world->libraryIds().contains(bookId));
        QVERIFY(!m_world->feedback->notice());

        // The book is really still in the library here. The answer about Recently Deleted alone
        // must be enough to have it imported again instead of reported as a duplicate.
        m_library.inRecentlyDeleted.insert(bookId);
        Outcome trashed;
        importBatch(stage({ text }), trashed);
        QCOMPARE(trashed.imported, QStringList({ bookId }));
    }

    // The root hands the import the answers of the account's tombstones and
    // Recently Deleted: each says yes for its own books only.
    void theRootAnswersFromTheTombstonesAndRecentlyDeleted()
    {
        const QString tombstoned = importedOnce(userFile("Tide.txt", textBook("tide")));
        const QString trashed = importedOnce(userFile("Reef.txt", textBook("reef")));
        const QString kept = importedOnce(userFile("Shoal.txt", textBook("shoal")));
        QVERIFY(!tombstoned.isEmpty() && !trashed.isEmpty() && !kept.isEmpty());

        LibraryServices &parts = m_world->root->library();
        parts.tombstones.markDeleted(tombstoned);
        QVERIFY(runToEnd(parts.trash.moveToRecentlyDeleted(trashed, false, std::nullopt)));

        // Asks the root's library directly, because m_library would mix in its own set of ids.
        const ImportLibrary &library = m_world->root->importLibrary();
        QVERIFY(library.isTombstoned(tombstoned));
        QVERIFY(!library.isInRecentlyDeleted(tombstoned));
        QVERIFY(library.isInRecentlyDeleted(trashed));
        QVERIFY(!library.isTombstoned(trashed));
        QVERIFY(!library.isTombstoned(kept));
        QVERIFY(!library.isInRecentlyDeleted(kept));
    }

    // Signed in with consent and automatic digesting off, so the batch asks:
    // the files their import would refuse are reported before the question,
    // which names only the others, and nothing of them is claimed, listed as
    // importing or stored.
    void filesTheImportWouldRefuseAreReportedBeforeTheQuestion()
    {
        // This state makes the router ask before it imports, which stops the batch at the question
        // and allows a look at what has happened up to then.
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        m_world->serviceState->autoTongdu = false;
        auto copyOf = [this](const QString &name) {
            QFile source(BookImportTest::fixture(name));
            return source.open(QIODevice::ReadOnly) ? userFile(name, source.readAll()) : QString();
        };
        const QStringList copies = stage({
            userFile("Broken.epub", "PK\x03\x04 not really a zip archive"),
            copyOf(QStringLiteral("lantern-locked.pdf")),
            copyOf(QStringLiteral("lantern-drm.mobi")),
            userFile("Good.txt", textBook("good")),
            copyOf(QStringLiteral("lantern.epub")),
            userFile("Notes.xyz", "plain words in a format nobody reads"),
        });
        // All six must be staged, or the indexes and counts checked below would refer to other
        // files.
        QCOMPARE(copies.size(), 6);
        Outcome outcome;
        Outcome *o = &outcome;
        // importBatch() can't be used, as it would wait for the end of a batch that in turn waits
        // for this test's answer.
        auto task = runBatch(
            m_world->router, copies, false, [o](const QString &id) { o->imported << id; },
            [o](const Error &e, const QString &name) {
                o->failures << e;
                o->failedFiles << name;
            },
            {}, &o->done);

        QTRY_VERIFY_WITH_TIMEOUT(m_world->review->current(), 30000);
        const ImportReviewRequest request = *m_world->review->current();
        // The failures come in the order of the batch: its first, second, third and sixth file,
        // with the two good ones skipped.
        QCOMPARE(
            outcome.failedFiles,
            QStringList({ "Broken.epub", "lantern-locked.pdf", "lantern-drm.mobi", "Notes.xyz" }));
        // The errors keep their particular cause, so the caller can tell a locked PDF from a
        // protected MOBI.
        QCOMPARE(localPdfImportErrorCase(outcome.failures.at(1)), LocalPdfImportError::Encrypted);
        QCOMPARE(localMobiImportErrorCase(outcome.failures.at(2)),
                 LocalMobiImportError::DrmProtected);
        QCOMPARE(request.plan.fileCount, 2);
        QStringList asked;
        for (const ImportCandidate &candidate : request.candidates)
            asked << QFileInfo(candidate.filePath).fileName();
        QCOMPARE(asked, QStringList({ "Good.txt", "lantern.epub" }));
        // One claim for each of the two files in the question; the four refused ones hold none.
        QCOMPARE(m_world->router->claims().count(), 2);
        QVERIFY(m_world->cloud->inFlight().isEmpty());
        QCOMPARE(m_world->stagedFiles().size(), 2); // the refused copies are gone

        // Declining means "not to the cloud", not "don't import": both files are still stored on
        // this device.
        m_world->review->resolve(request.id, ImportReviewResult::declined());
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done && m_world->isIdle(), 30000);
        QCOMPARE(outcome.imported.size(), 2);
        // Still the four from before the question, so no file was reported a second time.
        QCOMPARE(outcome.failures.size(), 4);
        QCOMPARE(m_world->libraryIds().size(), 2);
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    // The identity of the first file can't be determined, so it cannot be checked for duplicates
    // or claimed. It is reported to the callback and its copy removed, while the second file is
    // imported as usual.
    void anUnreadableFileIsReportedAndTheOthersGoOn()
    {
        m_library.unreadable.insert(QStringLiteral("Locked.txt"));
        const QStringList copies = stage(
            { userFile("Locked.txt", textBook("locked")), userFile("Open.txt", textBook("open")) });
        Outcome outcome;
        importBatch(copies, outcome, false);
        QCOMPARE(outcome.imported.size(), 1);
        QCOMPARE(outcome.failures.size(), 1);
        QVERIFY(
            outcome.failures.first().localizedDescription.contains(QStringLiteral("Locked.txt")));
        QCOMPARE(outcome.failedFiles, QStringList({ QStringLiteral("Locked.txt") }));
        QVERIFY(!m_world->cloud->failure());
        QVERIFY(m_world->stagedFiles().isEmpty());
    }

    // The account changes at a chosen moment of a batch of two files (signed
    // in without consent, so the consent question comes; where the change
    // comes later, the user keeps the files on this device): the batch ends,
    // nothing is imported or reported, and no claim, notice or staged copy
    // is left.
    void anAccountChangeAbandonsTheBatch_data()
    {
        QTest::addColumn<int>("moment");
        QTest::addColumn<int>("occurrence"); // which time the router tells that moment
        QTest::newRow("before the first file is identified")
            << int(ImportBatchMoment::identifying) << 1;
        QTest::newRow("while the first file is hashed") << int(ImportBatchMoment::hashing) << 1;
        // By now the first file holds a claim, so giving up has to release it although the
        // error-free work on that file was already done.
        QTest::newRow("while the second file is hashed, the first claimed")
            << int(ImportBatchMoment::hashing) << 2;
        QTest::newRow("while the automatic setting loads")
            << int(ImportBatchMoment::loadingSetting) << 1;
        QTest::newRow("while the consent question waits") << int(ImportBatchMoment::asking) << 1;
        // The second step told by either import: neither has stored its book.
        QTest::newRow("while the files are stored") << int(ImportBatchMoment::storing) << 2;
    }
    void anAccountChangeAbandonsTheBatch()
    {
        QFETCH(int, moment);
        QFETCH(int, occurrence);
        m_world->signIn(QStringLiteral("alice"));
        const QStringList copies
            = stage({ userFile("b0.txt", textBook("zero")), userFile("b1.txt", textBook("one")) });
        // Storing is told on the imports' threads: the lock makes the change
        // whole before any import is told its next step (and looks at the
        // account).
        std::mutex telling;
        // Changed only under the lock, as the hook may be called from several import threads.
        int seen = 0;
        // Atomic because the test's thread reads it without taking the lock.
        std::atomic<bool> changed { false };
        ImportFlowWorld *world = m_world.get();
        // Signs the account out from inside the router's own call, so the change falls on the
        // exact moment the row names and doesn't depend on timing.
        m_world->router->hooks().reached = [&telling, &seen, &changed, world, moment,
                                            occurrence](ImportBatchMoment at, const QString &) {
            const std::lock_guard<std::mutex> lock(telling);
            // The && keeps other moments from being counted. For hashing with occurrence 2, the
            // first hashing makes `seen` 1 and the second makes it 2, which signs out; later ones
            // go on to 3 and more, so it happens once.
            if (int(at) == moment && ++seen == occurrence) {
                world->signOut();
                changed = true;
            }
        };
        Outcome outcome;
        Outcome *o = &outcome;
        auto task = runBatch(
            m_world->router, copies, false, [o](const QString &id) { o->imported << id; },
            [o](const Error &e, const QString &) { o->failures << e; }, {}, &o->done);
        // Whichever comes first: the moment is reached without help, or the batch stops at its
        // question. The latter happens in the row whose moment lies after the question.
        QTRY_VERIFY_WITH_TIMEOUT(changed || m_world->review->current(), 30000);
        if (!changed) {
            // Declining keeps both files local, which leads the batch on to storing them, where
            // the change is to take place.
            m_world->review->resolve(m_world->review->current()->id,
                                     ImportReviewResult::declined());
            QTRY_VERIFY_WITH_TIMEOUT(changed, 30000);
        }
        // The review store and the setting's time limit wait on the clock.
        m_world->clock.advance(ImportRouter::autoSettingLimit);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done && m_world->isIdle(), 30000);
        // The hook refers to variables of this function. It is taken away only once the world is
        // idle, so no import is still calling it.
        m_world->router->hooks().reached = nullptr;

        QVERIFY(changed);
        QVERIFY(outcome.imported.isEmpty());
        // Giving up because of an account change is not a failure: neither the callback nor,
        // further down, the banner may hear of it.
        QVERIFY(outcome.failures.isEmpty());
        QVERIFY(m_world->libraryIds().isEmpty());
        QVERIFY(BookImportTest::libraryFiles().isEmpty());
        QCOMPARE(m_world->router->claims().count(), 0);
        QVERIFY(!m_world->feedback->notice());
        QVERIFY(!m_world->review->current());
        QVERIFY(!m_world->cloud->failure());
        QVERIFY2(m_world->stagedFiles().isEmpty(), qPrintable(m_world->stagedFiles().join(u' ')));
    }
};

QTEST_MAIN(TestImportRouter)
#include "tst_ImportRouter.moc"
