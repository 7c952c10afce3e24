// The cloud runs of imported files against the service double on the manual
// clock: upload, job, polling, download and installation of a real result
// package; failures and their records; cancellation at each stage; the
// queue's order; the watchdog; and the rules that turn a run's events and
// errors into what the library shows.

#include "CloudRunWorld.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

// Runs the import coordinator through QtTest slots, each on a fresh CloudRunWorld. A test queues
// work with importFiles(), startDigest() or a stored job record, moves it on with driveUntil(),
// and then reads the coordinator, the book store, the defaults and the requests the service saw.
// Behaviour is changed in two ways: faults, scripts or prepared jobs at the service side, and a
// copied Services set with some functions replaced. A replaced set has to be in place before the
// step that should use it. Slots ending in _data supply the rows for the slot of the same name.
class TestCloudImportRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<CloudRunWorld> m_world;

    // Asks the world on every call instead of keeping a reference, so a test that calls rebuild()
    // halfway goes on with whatever coordinator the world holds afterwards.
    CloudImportCoordinator &cloud() { return m_world->coordinator(); }

    // Books wait in the queue without running, for the given session and consent.
    void holdRuns(bool signedIn, bool consented)
    {
        // Works on a copy of the current set, so everything not named below stays as the world
        // wired it. setServices() takes the whole set, which is why a single function cannot be
        // swapped on its own.
        CloudImportCoordinator::Services services = cloud().services();
        // With no client factory a book that passes the checks stays in queue(), where a test can
        // look at it. The sign-in and consent checks of startDigest() still happen.
        services.makeClient = nullptr;
        // Only a false argument replaces the answer. Passing true leaves the world's own function
        // in place; it does not force a session or a consent.
        if (!signedIn)
            services.account.isSignedIn = [] { return false; };
        if (!consented)
            services.account.isConsented = [] { return false; };
        cloud().setServices(services);
    }

private Q_SLOTS:
    // QtTest calls this before each test function and again for each data row, so no queue, record
    // or fault is carried from one row to the next. When the QVERIFY here fails, QtTest does not
    // run the test body.
    void init()
    {
        m_world = std::make_unique<CloudRunWorld>();
        QVERIFY(m_world->start());
    }
    // Runs after a failed test too, because a failing QVERIFY only returns from the test function.
    // The old world is therefore gone before the next init() builds another.
    void cleanup() { m_world.reset(); }

    // ---- The rules ---------------------------------------------------------------------------

    void displayText_data()
    {
        // The rows fix how a fraction becomes text: it is multiplied by 100 and cut, not rounded,
        // and it is left out altogether when showsPercent is false.
        QTest::addColumn<bool>("showsPercent");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("no percent") << false << 0.7 << "Digesting";
        QTest::newRow("47.6 %") << true << 0.476 << "Digesting 47%";
        // 0.999 gives 99.9 and is cut to 99, so a row does not claim 100% while something is still
        // missing. Rounding would show 100% here.
        QTest::newRow("99.9 %") << true << 0.999 << "Digesting 99%";
        QTest::newRow("whole") << true << 1.0 << "Digesting 100%";
        // In double arithmetic 0.29 * 100 is slightly below 29 (28.999999999999996), so the cut
        // gives 28. The row pins this result; adding a rounding step to displayText() would change
        // it to 29.
        QTest::newRow("0.29 truncates to 28") << true << 0.29 << "Digesting 28%";
        // Zero is still shown as a number when showsPercent is set. Hiding the percent at the very
        // start is decided in applyProgressEvent(), not here.
        QTest::newRow("nothing yet") << true << 0.0 << "Digesting 0%";
    }
    void displayText()
    {
        QFETCH(bool, showsPercent);
        QFETCH(double, fraction);
        QFETCH(QString, text);
        Progress row;
        row.stageText = QStringLiteral("Digesting");
        row.showsPercent = showsPercent;
        row.fraction = fraction;
        QCOMPARE(row.displayText(), text);
    }

    // Each row gives the fraction before an event and the complete state expected after it. The
    // rows together describe when the bar may move back, when the percent is hidden and when the
    // stage text changes.
    void progressOfARun_data()
    {
        QTest::addColumn<double>("before");
        QTest::addColumn<Event>("event");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("showsPercent");
        QTest::addColumn<double>("fraction");

        // The upload takes the first twentieth of the bar: half of it gives 0.5 * 0.05 = 0.025. A
        // finished upload would thus stand at 0.05, the value from which the next stages start in
        // the rows below.
        QTest::newRow("upload half")
            << 0.0 << Event::uploading(0.5) << "Uploading" << true << 0.025;
        QTest::newRow("upload start") << 0.0 << Event::uploading(0) << "Uploading" << false << 0.0;
        // At 0.05 no digesting has been seen yet, so the row says "Queued" without a percent and
        // keeps its fraction. Compare the next row, where the same event arrives later.
        QTest::newRow("queued early")
            << 0.05 << Event::processing("queued", 0) << "Queued" << false << 0.05;
        // A "queued" event at 0.4 must not throw the row back to "Queued": the book was being
        // digested already, so text and percent stay at "Digesting" and 40%. These two rows leave
        // open where between 0.05 and 0.4 the change lies.
        QTest::newRow("queued after progress")
            << 0.4 << Event::processing("queued", 0) << "Digesting" << true << 0.4;
        // The service's own fraction is used as it stands: 0.5 gives 0.5, and is not squeezed into
        // the part of the bar left after the upload.
        QTest::newRow("processing")
            << 0.05 << Event::processing("embedding", 0.5) << "Digesting" << true << 0.5;
        // The larger of the old and the new fraction wins, here 0.8 over 0.1, so a late or
        // repeated report cannot move the bar back.
        QTest::newRow("processing never goes back")
            << 0.8 << Event::processing("embedding", 0.1) << "Digesting" << true << 0.8;
        // A download starts a scale of its own, so the fraction does fall here, from 0.95 to 0.3.
        // The percent is hidden, which keeps the fall out of the text.
        QTest::newRow("download") << 0.95 << Event::downloading(0.3) << "Downloading results"
                                  << false << 0.3;
        // The last byte is not the end of the run, because the package still has to be installed.
        // The stage changes to "Saving to library" and the fraction starts again at 0.
        QTest::newRow("download done")
            << 0.95 << Event::downloading(1.0) << "Saving to library" << false << 0.0;
        // With a total the share goes into the stage text itself: 50 of 200 bytes is 25%.
        // showsPercent stays false, otherwise displayText() would add a second percent behind it.
        QTest::newRow("bytes of a known total") << 0.1 << Event::downloadedBytes(50, 200)
                                                << "Downloading results (25%)" << false << 0.25;
        // Without a total no share can be worked out, so the text names the amount received and
        // the fraction keeps its old value of 0.1.
        QTest::newRow("bytes of no total") << 0.1 << Event::downloadedBytes(2048, std::nullopt)
                                           << "Downloading results (2.0 kB)" << false << 0.1;
        // A total of 0 is treated like an unknown one. Dividing 10 by 0 would leave the row with a
        // fraction that is no usable number.
        QTest::newRow("bytes of a zero total") << 0.1 << Event::downloadedBytes(10, 0)
                                               << "Downloading results (10 bytes)" << false << 0.1;
        // The fraction is kept while its percent is hidden, so the bar can go on from 0.3 when the
        // connection is back.
        QTest::newRow("reconnecting")
            << 0.3 << Event::reconnecting() << "Reconnecting" << false << 0.3;
    }
    // Applies one event to a row built by hand. applyProgressEvent() is static and changes the row
    // in place, so no run is needed to check the rules.
    void progressOfARun()
    {
        QFETCH(double, before);
        QFETCH(Event, event);
        QFETCH(QString, stage);
        QFETCH(bool, showsPercent);
        QFETCH(double, fraction);
        Progress row;
        row.stageText = QStringLiteral("Uploading");
        row.fraction = before;
        CloudImportCoordinator::applyProgressEvent(row, event);
        QCOMPARE(row.stageText, stage);
        QCOMPARE(row.showsPercent, showsPercent);
        // qFuzzyCompare() works relative to the size of its arguments and is of no use when one of
        // them is 0, as several rows expect. Adding 1 to both sides moves the comparison away from
        // zero.
        QVERIFY2(qFuzzyCompare(1 + row.fraction, 1 + fraction),
                 qPrintable(QString::number(row.fraction)));
    }

    // Each row pairs an error with the message, the suggestion and the code a user is shown. The
    // errors come in three kinds: from the digest, from importing the result package, and other
    // ones.
    void failureTexts_data()
    {
        // QCOMPARE is done on plain strings, so an absent suggestion or code is written as "-"
        // here and turned into the same "-" with value_or() in the test.
        QTest::addColumn<CloudRunError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("suggestion"); // "-": none
        QTest::addColumn<QString>("code"); // "-": none

        const auto digest = [](CloudDigestError e) { return CloudRunError::digest(e); };
        // The suggestion used when a failure has no advice of its own. Rows with a different text
        // show the cases that do.
        const QString cleared
            = "Temporary file was cleared. Please choose the file again to import.";
        QTest::newRow("needs OCR")
            << digest(CloudDigestError::terminalFailure("needs_ocr"))
            << "This looks like a scanned book. Cloud processing can't read it yet."
            << "Try a PDF or EPUB that contains real text."
            << "needs_ocr";
        // This error is made by processingFailed() while its neighbours use terminalFailure().
        // Both carry the code in the same way, so the texts are chosen by the code.
        QTest::newRow("DRM") << digest(CloudDigestError::processingFailed("drm_protected"))
                             << "This book is DRM protected and can't be imported."
                             << "-"
                             << "drm_protected";
        QTest::newRow("print replica")
            << digest(CloudDigestError::terminalFailure("unsupported_format"))
            << "Unsupported format (Kindle print replica). Can't import."
            << "-"
            << "unsupported_format";
        QTest::newRow("no converter")
            << digest(CloudDigestError::terminalFailure("mobi_converter_unavailable"))
            << "Cannot process Kindle format at this time. Please try again later." << cleared
            << "mobi_converter_unavailable";
        QTest::newRow("parse failed")
            << digest(CloudDigestError::terminalFailure("parse_failed"))
            << "The server couldn't read this file. It may be damaged or in an unsupported format."
            << "Please choose the original file again. Folivo will upload it with the correct file "
               "type."
            << "parse_failed";
        // "unknown" and the empty code in the next row say nothing, so they are dropped and no
        // code is reported. The general message and suggestion are used for both.
        QTest::newRow("unknown code") << digest(CloudDigestError::terminalFailure("unknown"))
                                      << "Cloud processing failed on this file." << cleared << "-";
        QTest::newRow("empty code") << digest(CloudDigestError::terminalFailure(""))
                                    << "Cloud processing failed on this file." << cleared << "-";
        // A code without a text of its own gets the general message but is still passed on as it
        // came. That separates it from the two rows above, where the code is absent in the result.
        QTest::newRow("other code")
            << digest(CloudDigestError::terminalFailure("gpu_melted"))
            << "Cloud processing failed on this file." << cleared << "gpu_melted";
        // From here on the errors are cases found on the way to the service or in its refusals,
        // and have no failure code from a job. failureDetails() gives each a fixed code, which is
        // not always the name of the case: storageFull becomes "sync_quota_exceeded".
        QTest::newRow("signed out")
            << digest(CloudDigestError::of(Case::notSignedIn))
            << "Sign in first to use cloud processing."
            << "Sign in under Settings, then choose the file again to import."
            << "not_signed_in";
        QTest::newRow("too large") << digest(CloudDigestError::of(Case::fileTooLarge))
                                   << "This file is too large for cloud processing."
                                   << "Cloud files are limited to 128MB. Please compress or split "
                                      "the file."
                                   << "file_too_large";
        // The suggestion is close to the common one but ends in "to upload" instead of "to
        // import". It is a separate text, so changing the common one does not change this row.
        QTest::newRow("hash")
            << digest(CloudDigestError::of(Case::hashMismatch))
            << "The upload was corrupted in transit. Please try again."
            << "Temporary file was cleared. Please choose the file again to upload."
            << "hash_mismatch";
        QTest::newRow("storage")
            << digest(CloudDigestError::of(Case::storageFull))
            << "Cloud storage is full. Free up space and sync again."
            << "Delete cloud copies or chats you no longer need, then try again."
            << "sync_quota_exceeded";
        QTest::newRow("job in flight")
            << digest(CloudDigestError::of(Case::jobInFlight))
            << "Another book is being processed. Please wait for it to finish."
            << "Please wait for the current file to finish, then choose this file again."
            << "cloud_job_in_flight";
        QTest::newRow("queue full")
            << digest(CloudDigestError::of(Case::queueFull))
            << "The queue is full. Please wait for current jobs to finish."
            << "Please wait for existing jobs to finish before submitting another book."
            << "cloud_queue_full";
        QTest::newRow("network")
            << digest(CloudDigestError::of(Case::network))
            << "Check your network. Cloud digest continues when you're back online."
            << "Please check your network connection, then choose the file again."
            << "network";
        // The same code and message are expected at the end of a whole run in
        // anUnavailableServiceBeforeTheJobEndsTheFile(), so a change of this wording has to be
        // made in both places.
        QTest::newRow("service unavailable, not safe to repeat")
            << CloudRunError::digest(CloudServiceUnavailableError { false })
            << "The cloud service is temporarily unavailable. Please try again later."
            << "Your file is still in the library. Choose it again later to process it."
            << "service_unavailable";
        // Errors from installing the result tell the user that the original can still be read,
        // since the imported book stays in the library when its processed copy is refused.
        // badResultsLeaveTheLibraryAsItWas() checks that on real runs.
        QTest::newRow("invalid original in the result")
            << CloudRunError::bundleImport(makeBookSyncError(BookSyncError::InvalidPackage))
            << "The cloud result contains an invalid original file. Please try again."
            << "Your original file is still readable. Choose the file again later to retry."
            << "bundle_invalid_original";
        QTest::newRow("result of another book")
            << CloudRunError::bundleImport(Error("BookBundleManager", -5, "mismatch"))
            << "The processed book couldn't be saved on this device."
            << "Your original file is still readable. Choose the file again later to retry."
            << "bundle_identity_mismatch";
        // A description that says something is shown word for word as the message. No code goes
        // with it, even though the error has a number of its own.
        QTest::newRow("specific description")
            << CloudRunError::other(
                   Error("CloudDigest", -102, "Book identity mismatch after import."))
            << "Book identity mismatch after import." << cleared << "-";
        // The system's stock phrase, written with the curly apostrophe U+2019, tells the user
        // nothing and is replaced by the general message. Both the phrase and an empty
        // description, as in the next row, end with the same text.
        QTest::newRow("generic description") << CloudRunError::other(
            Error("x", 4, QString::fromUtf8("The operation couldn\u2019t be completed. (x 4)")))
                                             << "Cloud processing failed. Please try again."
                                             << cleared << "-";
        QTest::newRow("no description")
            << CloudRunError::other(Error("x", 4, ""))
            << "Cloud processing failed. Please try again." << cleared << "-";
    }
    // failureDetails() works from the error alone, without a book or a file, which is why the
    // whole table can be checked without starting a run.
    void failureTexts()
    {
        QFETCH(CloudRunError, error);
        QFETCH(QString, message);
        QFETCH(QString, suggestion);
        QFETCH(QString, code);
        const CloudFailureText::Details details = CloudFailureText::failureDetails(error);
        QCOMPARE(details.message, message);
        QCOMPARE(details.recoverySuggestion.value_or("-"), suggestion);
        QCOMPARE(details.failureCode.value_or("-"), code);
    }

    // The code is chosen by the error's domain first and then, for BookBundleManager, by its
    // number. Anything not recognised ends as "bundle_import_failed".
    void bundleFailureCodes_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("code");
        QTest::newRow("undecodable") << Error("folivo.json", 1, "bad") << "bundle_decode_failed";
        QTest::newRow("invalid original")
            << makeBookSyncError(BookSyncError::InvalidPackage) << "bundle_invalid_original";
        QTest::newRow("other sync error")
            << makeBookSyncError(BookSyncError::Removed) << "bundle_import_failed";
        QTest::newRow("-4") << Error("BookBundleManager", -4, "") << "bundle_missing_content";
        QTest::newRow("-5") << Error("BookBundleManager", -5, "") << "bundle_identity_mismatch";
        // -6 has no code of its own and falls back to the general one, although its neighbours -5
        // and -7 do. A table lookup over the whole range would have to keep that gap.
        QTest::newRow("-6") << Error("BookBundleManager", -6, "") << "bundle_import_failed";
        QTest::newRow("-7") << Error("BookBundleManager", -7, "") << "bundle_incomplete";
        QTest::newRow("packer") << Error("SimplePacker", -9, "") << "bundle_corrupted";
        // A write that fails for lack of space counts as a general import failure. The "full disk
        // while saving" row further down expects the same code from a real run.
        QTest::newRow("disk") << Error("folivo.file", 28, "No space left")
                              << "bundle_import_failed";
    }
    void bundleFailureCodes()
    {
        QFETCH(Error, error);
        QFETCH(QString, code);
        QCOMPARE(CloudFailureText::bundleFailureCode(error), code);
    }

    // Records read back from the defaults are outside input: only usable
    // records of the asked account come back.
    void rememberedJobsAreCheckedWhenRead()
    {
        Defaults &defaults = m_world->root->root().defaults();
        const QString user = TestServices::testUserId;
        // Builds a record that passes every check unless the caller spoils one argument, so each
        // record in the list below is refused for one reason only.
        const auto record = [&user](QString jobId, QString key, QString book = {}) {
            CloudPendingJob r;
            r.jobId = std::move(jobId);
            r.key = std::move(key);
            r.filename = QStringLiteral("a.pdf");
            r.accountID = user;
            r.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
            // An empty argument leaves existingBookId unset instead of storing an empty id. A
            // record without a book id is a valid case, as
            // aFailureOfAnUnnamedBookIsKeptForItsFile() shows.
            if (!book.isEmpty())
                r.existingBookId = book;
            return r;
        };
        // Well formed in every field; only the account differs from the one asked for.
        CloudPendingJob other = record("job-9", "/tmp/b.pdf");
        other.accountID = QStringLiteral("someone-else");
        // In order: a good record, a job id that holds a path, a relative file path, a file path
        // that climbs with "..", a book id that is no book id, and another account's record. Only
        // the first may come back.
        const QList<CloudPendingJob> stored {
            record("job-1", "/tmp/a.pdf", "user-0123456789abcdef"),
            record("../../etc", "/tmp/c.pdf"),
            record("job-3", "relative/c.pdf"),
            record("job-4", "/tmp/../etc/passwd"),
            record("job-5", "/tmp/d.pdf", "../x"),
            other,
        };
        // Written straight to the defaults and not through savePendingJobs(), so what is tested is
        // the check on reading. It has to hold whatever the writer did.
        defaults.setValue(m_world->pendingJobsKey(), CloudPendingJob::listToJson(stored));
        QCOMPARE(cloud().loadPendingJobs(user), QList<CloudPendingJob> { stored.first() });
        // The date survives as seconds since 2001.
        const QJsonArray array
            = QJsonDocument::fromJson(defaults.data(m_world->pendingJobsKey())).array();
        // From 1 January 2001 to 1 January 2026 there are 25 years with 6 leap days, so 9131 days,
        // and 9131 * 86400 = 788918400. Counting from 1970 instead would misread records already
        // stored.
        QCOMPARE(array.first().toObject().value("createdAt").toDouble(), 788918400.0);

        // Valid JSON of the wrong shape. Reading must give an empty list, not an error that would
        // stop the start of the app.
        defaults.setValue(m_world->pendingJobsKey(), QByteArray("{\"not\": \"a list\"}"));
        QVERIFY(cloud().loadPendingJobs(user).isEmpty());
        // Saving an empty list leaves no data under the key at all. Many tests below rely on this
        // when they check for empty data to show that no job is remembered.
        cloud().savePendingJobs({}, user);
        QVERIFY(defaults.data(m_world->pendingJobsKey()).isEmpty());
    }

    // ---- Runs against the double -------------------------------------------------------------

    // Three books go through the service one at a time and come back
    // processed; each row shows the stages and goes once the book is ready.
    void filesAreProcessedAndInstalled()
    {
        // Collects the stage texts as rows change. Only direct repeats are left out, and rows of
        // several files are mixed, so a text may occur more than once and the check below asks for
        // presence, not order.
        QStringList stages;
        QObject::connect(&cloud(), &CloudImportCoordinator::inFlightChanged, &cloud(), [&] {
            for (const Progress &row : cloud().inFlight())
                if (stages.isEmpty() || stages.last() != row.stageText)
                    stages << row.stageText;
        });
        QStringList ready;
        // The notification carries the book's id as its object. The observer writes into a local
        // list, so it is removed as soon as the third id has arrived.
        const auto token = m_world->root->root().notifications().addObserver(
            QStringLiteral("folivo.cloudDigest.didBecomeReady"), this,
            [&ready](const Notification &n) { ready << n.object.toString(); });
        // importFiles() returns the paths of the working copies. These paths, and not those of the
        // fixtures, identify the files in the queue, in cancelFile() and in failures.
        const QStringList copies
            = m_world->importFiles({ fixture("import/lantern.epub"), fixture("store/sample.pdf"),
                                     fixture("store/sample.docx") });
        QCOMPARE(copies.size(), 3);
        // All three rows are there before the clock or the event loop has been driven, so a user
        // sees the waiting files at once.
        QCOMPARE(cloud().inFlight().size(), 3);
        QVERIFY(m_world->driveUntil([&] { return ready.size() == 3; }));
        m_world->root->root().notifications().removeObserver(token);

        // The ready notice is not taken as the end of the run. The records and the working copies
        // are checked below, and those are settled only when the world is idle.
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        for (const QString &id : ready) {
            QVERIFY2(LocalBookStore::hasCurrentVectorIndex(id), qPrintable(id));
            QVERIFY(!cloud().failure(id));
        }
        // "Downloading results" is left out of the list, so a run may pass through that stage
        // without it being seen here.
        for (const char *stage :
             { "Preparing", "Queued", "Uploading", "Digesting", "Saving to library" })
            QVERIFY2(stages.contains(QLatin1String(stage)), qPrintable(stages.join(", ")));
        QCOMPARE(m_world->cloud->jobs.size(), 3);
        QVERIFY(m_world->root->root().defaults().data(m_world->pendingJobsKey()).isEmpty());
        for (const QString &copy : copies)
            QVERIFY(!QFileInfo::exists(copy));
        // Each book, processed on its own, is told of once with its job.
        const QList<CloudDigestResult> told = m_world->summaries.results;
        // Three results, together with three different book ids and three different job ids below,
        // mean that no book was told of twice. The sets are used because the order of the files is
        // not fixed.
        QCOMPARE(told.size(), 3);
        QSet<QString> toldBooks;
        QSet<QString> toldJobs;
        for (const CloudDigestResult &result : told) {
            QVERIFY(result.succeeded);
            QVERIFY(!result.failureCode);
            toldBooks.insert(result.bookId);
            toldJobs.insert(result.jobId);
        }
        QCOMPARE(toldBooks, QSet<QString>(ready.cbegin(), ready.cend()));
        QCOMPARE(toldJobs, QSet<QString>({ "job-1", "job-2", "job-3" }));
        // The list of books still waiting for their job must be empty too. It is kept apart from
        // the job records checked above.
        QVERIFY(cloud().pendingDigestBookIds().isEmpty());
    }

    // The service's real processing: each file's own result comes back and
    // is installed; a DRM-protected Kindle book fails with its guidance.
    void realResultsAreInstalled()
    {
        // By default the world answers requests for a result with a package it prepares itself.
        // Without that fault, and with processUploads set, the result comes from processing the
        // uploaded bytes.
        m_world->cloud->faults.remove(QStringLiteral("content"));
        m_world->cloud->processUploads = true;
        QStringList ready;
        const auto token = m_world->root->root().notifications().addObserver(
            QStringLiteral("folivo.cloudDigest.didBecomeReady"), this,
            [&ready](const Notification &n) { ready << n.object.toString(); });
        m_world->importFiles({ fixture("import/lantern.epub"), fixture("store/sample.pdf"),
                               fixture("store/sample.docx"), fixture("import/lantern-drm.mobi") });
        // The fourth file never becomes ready, so the count stops at 3 and idle() is what waits
        // for its failure. Real processing gets a higher limit than the other tests pass.
        QVERIFY(m_world->driveUntil([&] { return ready.size() == 3 && m_world->idle(); }, 120000));
        m_world->root->root().notifications().removeObserver(token);
        for (const QString &id : ready) {
            QVERIFY2(LocalBookStore::hasCurrentVectorIndex(id), qPrintable(id));
            QVERIFY(LocalBookStore::hasContent(id));
        }
        QVERIFY(cloud().failure());
        QCOMPARE(cloud().failure()->failureCode, QStringLiteral("drm_protected"));
        QCOMPARE(cloud().failure()->filename, QStringLiteral("lantern-drm.mobi"));
    }

    // A job the service fails shows its failure once, is kept for the book
    // and is found again after a relaunch.
    void aFailureIsShownKeptAndFoundAgain()
    {
        // One step is enough: the job reports its failure on the first poll. The code is one for
        // which failureDetails() has a message without a suggestion.
        m_world->cloud->script
            = { QJsonObject { { "stage", "failed" }, { "failureCode", "drm_protected" } } };
        QStringList finished;
        const QStringList copies = m_world->importFiles({ fixture("store/sample.pdf") }, &finished);
        // Waits for the failure only and not for idle(), because the failure has to be shown as
        // soon as it is known. The tidying up is awaited further down.
        QVERIFY(m_world->driveUntil([&] { return cloud().failure().has_value(); }));
        const CloudImportFailure failure = *cloud().failure();
        // A book's id is derived from the bytes of its file, so the test can work it out from the
        // fixture without asking the library.
        const QString bookId = bookIdOfBytes(readAll(fixture("store/sample.pdf")));
        QCOMPARE(failure.message,
                 QStringLiteral("This book is DRM protected and can't be imported."));
        QCOMPARE(failure.failureCode, QStringLiteral("drm_protected"));
        QCOMPARE(failure.bookId, bookId);
        // For an imported file the failure is identified by the path of the working copy. Refusals
        // from startDigest() use the reason and the book id instead.
        QCOMPARE(failure.id, copies.first());
        const QList<CloudDigestResult> told = m_world->summaries.results;
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().bookId, bookId);
        QVERIFY(!told.first().succeeded);
        QCOMPARE(told.first().filename, QStringLiteral("sample.pdf"));
        QCOMPARE(told.first().failureCode, QStringLiteral("drm_protected"));
        QCOMPARE(told.first().jobId, QStringLiteral("job-1"));
        // The first claim succeeds and the second fails, so of several windows or views asking,
        // one opens the pop-up. Showing the failure again makes a new claim possible, as the end
        // of this test checks.
        QVERIFY(cloud().claimFailurePopup());
        QVERIFY(!cloud().claimFailurePopup());
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        // The failure kept for the book equals the one shown, in every field compared. After the
        // relaunch below only message and code are compared.
        QCOMPARE(cloud().failure(bookId), failure);
        // The book stays readable in the library, unprocessed.
        QVERIFY(LocalBookStore::hasContent(bookId));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId));

        // Stands for a relaunch. The failure on show belongs to the session and is gone; the one
        // kept for the book is read back, so the library can still explain why the book is
        // unprocessed.
        m_world->rebuild();
        QVERIFY(!cloud().failure());
        const std::optional<CloudImportFailure> found = cloud().failure(bookId);
        QVERIFY(found);
        QCOMPARE(found->message, failure.message);
        QCOMPARE(found->failureCode, failure.failureCode);

        // Opening its notification shows it again and asks for the failure
        // list; a book without a record changes nothing.
        int opened = 0;
        const auto token = m_world->root->root().notifications().addObserver(
            QStringLiteral("folivo.openFailureLibrary"), this,
            [&opened](const Notification &) { ++opened; });
        // An id without a stored failure must neither show anything nor open the failure list,
        // otherwise an old notification would lead to an empty page.
        cloud().showStoredFailure(QStringLiteral("user-00000000000000ff"));
        QVERIFY(!cloud().failure());
        QCOMPARE(opened, 0);
        // The serial goes up by one for one showing. The failure's content is the same as before
        // the relaunch, so the number is what tells a new showing from an old one.
        const qint64 serial = cloud().failureSerial();
        cloud().showStoredFailure(bookId);
        m_world->root->root().notifications().removeObserver(token);
        QCOMPARE(opened, 1);
        QVERIFY(cloud().failure());
        QCOMPARE(cloud().failure()->failureCode, failure.failureCode);
        QCOMPARE(cloud().failureSerial(), serial + 1);
        QVERIFY(cloud().claimFailurePopup());
    }

    // Stopping a file stops its client wherever the run stands, withdraws
    // the upload or job at the service, leaves no row and no failure, and
    // the next file starts.
    void cancellingAFileStartsTheNext_data()
    {
        // The value names the endpoint whose first request hangs: "put" for the upload, "status"
        // for the polling, "content" for the download. The test body is the same for all three.
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("during upload") << "put";
        QTest::newRow("during polling") << "status";
        QTest::newRow("during download") << "content";
    }
    void cancellingAFileStartsTheNext()
    {
        QFETCH(QString, endpoint);
        bool held = false;
        // The download hangs after 10 bytes, so the cancellation meets a half-received file. The
        // other two endpoints give no reply at all. "held" tells the test that the run has reached
        // the wanted stage.
        const auto stall = [&held](const ServiceRequest &request, const QByteArray &result) {
            held = true;
            if (request.path.endsWith("/content"))
                return CloudServiceState::resultReply(request, result).stallAfter(10);
            return ServiceReply::stall();
        };
        // Stalls go first: the result fault serves what comes after.
        auto &faults = m_world->cloud->faults[endpoint];
        faults.prepend(stall);
        // Whose notifications are taken back: each book's as its file is
        // processed again, and the stopped one's once more.
        QStringList withdrawn;
        // Only withdrawNotifications is replaced; the client factory stays, so the files really
        // run. The list is filled by the coordinator and counted at the end.
        CloudImportCoordinator::Services services = cloud().services();
        services.withdrawNotifications = [&withdrawn](const QString &id) { withdrawn << id; };
        cloud().setServices(services);
        const QStringList copies
            = m_world->importFiles({ fixture("store/sample.pdf"), fixture("store/sample.docx") });
        // Both files are queued, in the order their local imports ended.
        QVERIFY(m_world->driveUntil([&] { return held && cloud().queue().size() == 1; }));
        QVERIFY(cloud().activeItem());
        // Which of the two files runs first depends on which local import ended first, so the
        // roles are read from the coordinator and not from the order of the arguments.
        const QString stopped = cloud().activeItem()->filePath;
        const QString next = cloud().queue().first().filePath;

        // The checks that follow come without any driving in between: when cancelFile() returns,
        // the row is gone, no failure is shown and the next file is already active.
        cloud().cancelFile(stopped);
        QVERIFY(!cloud().failure());
        QVERIFY(std::none_of(cloud().inFlight().cbegin(), cloud().inFlight().cend(),
                             [&](const Progress &p) { return p.id == stopped; }));
        // The next file runs at once.
        QVERIFY(cloud().activeItem());
        QCOMPARE(cloud().activeItem()->filePath, next);

        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!cloud().failure());
        // The working copy no longer exists when this is called, so the id is taken from the
        // fixture with the same suffix. That works because the copies keep their suffix.
        const auto bookOf = [](const QString &copy) {
            return bookIdOfBytes(readAll(fixture("store/sample." + QFileInfo(copy).suffix())));
        };
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(bookOf(next)));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookOf(stopped)));
        QVERIFY(!QFileInfo::exists(stopped));
        // Twice for the stopped book, when its run began and when it was stopped, and once for the
        // other. The total of 3 excludes calls for any other id.
        QCOMPARE(withdrawn.count(bookOf(stopped)), 2);
        QCOMPARE(withdrawn.count(bookOf(next)), 1);
        QCOMPARE(withdrawn.size(), 3);
        // The stopped client withdrew its work at the service.
        if (endpoint == QLatin1String("put"))
            QVERIFY(m_world->service.requestCount("DELETE", "/api/cloud/uploads/{id}") >= 1);
        else
            QVERIFY(m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}") >= 1);
        // A record left behind would make the next resumePendingJobs() follow a job the user has
        // stopped.
        QVERIFY(m_world->root->root().defaults().data(m_world->pendingJobsKey()).isEmpty());
    }

    // After a relaunch the remembered job is followed before any file the
    // new session queued, once something takes remembered jobs up.
    void aRememberedJobRunsBeforeQueuedFiles()
    {
        // A job created in an earlier session, whose record survived.
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString pdfBook = bookIdOfBytes(pdf);
        QStringList finished;
        // Keeps two sets: "held" without a client factory while the scene is prepared, and
        // "running" for the moment the work may start.
        CloudImportCoordinator::Services held = cloud().services();
        CloudImportCoordinator::Services running = held;
        held.makeClient = nullptr;
        cloud().setServices(held);
        // This import puts the book into the library and yields a working copy whose path the
        // remembered record can name. Its own place in the queue is given up below.
        const QStringList first = m_world->importFiles({ fixture("store/sample.pdf") }, &finished);
        QVERIFY(m_world->waitUntil([&] { return finished.size() == 1; }));
        // Put straight into the service's state, so no upload or digest request is needed for it.
        // Its script has a single step that reports completion, so the first poll leads on to the
        // result.
        CloudServiceState::Job job;
        job.id = QStringLiteral("job-77");
        job.script = { QJsonObject { { "stage", "completed" }, { "overallProgress", 1.0 } } };
        // The package must be for the very book the record names; a package of another book would
        // be refused with "bundle_identity_mismatch". The check for an empty result catches a
        // failed build here instead of as a puzzling run.
        job.result = resultPackage(pdfBook, pdf, "pdf", m_world->work.path());
        QVERIFY(!job.result.isEmpty());
        m_world->cloud->jobs.insert(job.id, job);
        m_world->cloud->faults.remove("content"); // the job's own result
        CloudPendingJob record;
        record.jobId = job.id;
        record.key = first.first();
        record.filename = QStringLiteral("sample.pdf");
        record.existingBookId = pdfBook;
        record.accountID = TestServices::testUserId;
        record.createdAt = m_world->clock().now();
        // Forget the queued file of this session, then queue another.
        cloud().cancelFile(first.first());
        // Saved after cancelFile() on the same path, so that stopping the file cannot take the
        // record with it.
        cloud().savePendingJobs({ record }, TestServices::testUserId);
        const QStringList second
            = m_world->importFiles({ fixture("store/sample.docx") }, &finished);
        QVERIFY(m_world->waitUntil([&] { return cloud().queue().size() == 1; }));

        // Putting the factory back does not start the queue by itself. What happens next is
        // therefore caused by the push and not by this line.
        cloud().setServices(running);
        // Empties the request list, so that the first request found at the end is the first one
        // made after work was taken up.
        m_world->service.clearRequests();
        // The service's push that a job finished takes up remembered jobs.
        m_world->root->root().pushes().receive({ { "type", "digest_completed" } });
        QVERIFY(cloud().activeResumeJob());
        QCOMPARE(cloud().activeResumeJob()->jobId, QStringLiteral("job-77"));
        // The queued file is still waiting while the remembered job is active. If the queue went
        // first, it would be empty here.
        QCOMPARE(cloud().queue().size(), 1);
        QCOMPARE(cloud().queue().first().filePath, second.first());
        QVERIFY(
            m_world->driveUntil([&] { return LocalBookStore::hasCurrentVectorIndex(pdfBook); }));
        const QList<ServiceRequest> requests = m_world->service.requests();
        QVERIFY(!requests.isEmpty());
        // The first request asks for the state of the old job. This shows the order at the service
        // as well, not only in the coordinator's own fields.
        QCOMPARE(requests.first().path, QStringLiteral("/api/cloud/jobs/job-77"));
    }

    // A book whose digest started and then shows nothing under way, no
    // failure and no result is reported once, 6 s later.
    void theWatchdogReportsAStallOnce()
    {
        const QString bookId = QStringLiteral("user-00000000000000aa");
        // The signal is the only effect watched: a stall is reported, but nothing here expects a
        // failure to be set or a run to be started.
        QSignalSpy stalled(&cloud(), &CloudImportCoordinator::digestStalled);
        cloud().armNoProgressWatchdog(bookId);
        // One millisecond short of the limit. The later step of 1 ms makes 6000 ms, so both sides
        // of the limit are checked without any real waiting.
        m_world->clock().advance(std::chrono::milliseconds(5999));
        // Gives a wake-up that came too early the chance to run. Without it the count of 0 would
        // only show that no events had been handled.
        QCoreApplication::processEvents();
        QCOMPARE(stalled.size(), 0);
        m_world->clock().advance(std::chrono::milliseconds(1));
        // The clock is manual, but the waiting code still needs the event loop to go on. The 5000
        // ms are real time and only bound how long that may take.
        QTRY_COMPARE_WITH_TIMEOUT(stalled.size(), 1, 5000);
        // The second argument describes the state at the moment of the report as text. It is
        // compared word for word, so new or renamed parts in it have to be changed here too.
        QCOMPARE(
            stalled.first().at(1).toString(),
            QStringLiteral("queue=0 inFlight=0 preparing=false original=nil processing=false"));
        // Ten times the limit passes without a second report, so one call of
        // armNoProgressWatchdog() gives at most one signal.
        m_world->clock().advance(std::chrono::seconds(60));
        QCoreApplication::processEvents();
        QCOMPARE(stalled.size(), 1);

        // A book with a failure is not reported.
        CloudImportFailure failure;
        failure.id = failure.filePath = QStringLiteral("/tmp/f.pdf");
        failure.filename = QStringLiteral("f.pdf");
        failure.message = QStringLiteral("Broken");
        failure.bookId = bookId;
        // Set before the watchdog is armed. After 7 s, beyond the limit of 6 s, the count is still
        // 1 from the first part: a shown failure already explains why nothing goes on.
        cloud().setFailure(failure);
        cloud().armNoProgressWatchdog(bookId);
        m_world->clock().advance(std::chrono::seconds(7));
        QCoreApplication::processEvents();
        QCOMPARE(stalled.size(), 1);
    }

    // Results that must not become the book: each ends as a failure of the
    // file and the library keeps what it had.
    void badResultsLeaveTheLibraryAsItWas_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        // The codes are the ones bundleFailureCodes() checks on bare errors. Here they come out of
        // whole runs, with the error raised during the download or the import of the package.
        QTest::newRow("package of another book") << "another"
                                                 << "bundle_identity_mismatch";
        QTest::newRow("full disk while saving") << "fullDisk"
                                                << "bundle_import_failed";
        QTest::newRow("package without the book's content") << "noContent"
                                                            << "bundle_missing_content";
    }
    void badResultsLeaveTheLibraryAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QByteArray docx = readAll(fixture("store/sample.docx"));
        const QString pdfBook = bookIdOfBytes(pdf);
        const QString docxBook = bookIdOfBytes(docx);
        if (kind == QLatin1String("another")) {
            // The other book is in the library already, unprocessed.
            QStringList finished;
            // The second book is imported while runs are held, so it gets into the library without
            // being sent. The original set is put back before the run that matters.
            CloudImportCoordinator::Services services = cloud().services();
            CloudImportCoordinator::Services held = services;
            held.makeClient = nullptr;
            cloud().setServices(held);
            const QStringList other
                = m_world->importFiles({ fixture("store/sample.docx") }, &finished);
            QVERIFY(m_world->waitUntil([&] { return finished.size() == 1; }));
            // Takes the file out of the queue, but its book stays in the library. Left in the
            // queue it would be processed later, and the last check of this test would fail.
            cloud().cancelFile(other.first());
            cloud().setServices(services);
            // From now on the job for the PDF returns the package of the other book. That book
            // exists here, so a careless import could have given it an index.
            m_world->resultOf.insert(pdfBook, docxBook);
        } else if (kind == QLatin1String("noContent")) {
            m_world->omitted.insert(pdfBook, { QStringLiteral("content.json") });
        } else {
            CloudImportCoordinator::Services services = cloud().services();
            // Wraps the real import instead of replacing its result, so the error comes from an
            // actual failed write. The request is taken by value because a coroutine may outlive
            // the arguments of its caller.
            services.importPackage = [](BookBundleManager::OfflinePackageImport request)
                -> QCoro::Task<Expected<QString>> {
                // No file may grow past 8 KiB while the package is saved.
                const auto limit = std::make_shared<FileSystemFailure::FileSizeLimit>(8 * 1024);
                // The limit is held by a local variable of the coroutine, so it stays in force
                // across the co_await until the import has its result, and ends with the
                // coroutine.
                const Expected<QString> imported
                    = co_await BookBundleManager::importOfflinePackage(std::move(request));
                co_return imported;
            };
            cloud().setServices(services);
        }
        QStringList finished;
        m_world->importFiles({ fixture("store/sample.pdf") }, &finished);
        QVERIFY(m_world->driveUntil([&] { return cloud().failure().has_value(); }));
        // The failure is attached to the book that was sent, also when the package was for another
        // one.
        QCOMPARE(cloud().failure()->failureCode, code);
        QCOMPARE(cloud().failure()->bookId, pdfBook);
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        // The imported book is readable as before and not processed.
        QVERIFY(LocalBookStore::hasContent(pdfBook));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(pdfBook));
        // A size equal to the fixture shows that the stored original was not cut short or replaced
        // by a half-written package.
        QVERIFY(QFileInfo(LocalBookStore::pdfPath(pdfBook)).size() == pdf.size());
        if (kind == QLatin1String("another"))
            QVERIFY(!LocalBookStore::hasCurrentVectorIndex(docxBook));
    }

    // Three files imported together form one batch: each member ends as its
    // run did, the batch is sealed once, and its summary is offered once.
    void aBatchIsSealedAndSummarisedOnce()
    {
        const QString failing = QStringLiteral("sample.pdf");
        // Kept so that the files other than the PDF can be given the normal course again after the
        // failing script has been set.
        const QList<QJsonObject> normal = m_world->cloud->script;
        // The service fails the PDF's job only.
        QObject::connect(&cloud(), &CloudImportCoordinator::inFlightChanged, &cloud(), [&] {
            // The service has one script for new jobs, so it is changed whenever another file
            // becomes active. This works because one file runs at a time and its row changes
            // before its job is created.
            if (!cloud().activeItem())
                return;
            m_world->cloud->script = cloud().activeItem()->filePath.endsWith(failing)
                ? QList<QJsonObject> { QJsonObject { { "stage", "failed" },
                                                     { "failureCode", "drm_protected" } } }
                : normal;
        });
        const QString batchId
            = QStringLiteral("B-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // No list of finished imports is needed here, so nullptr is passed to reach the batch id,
        // which ties the three files together.
        const QStringList copies
            = m_world->importFiles({ fixture("import/lantern.epub"), fixture("store/sample.pdf"),
                                     fixture("store/sample.docx") },
                                   nullptr, batchId);
        QCOMPARE(cloud().inFlight().size(), 3);
        RecordingCloudBatchNotifier &summaries = m_world->summaries;
        // The seal's reply may come after the summary: both are awaited.
        QVERIFY(m_world->driveUntil([&] {
            return !summaries.delivered.isEmpty() && m_world->idle()
                && m_world->batches->batches.value(batchId).sealed;
        }));

        QCOMPARE(summaries.delivered.size(), 1);
        QCOMPARE(summaries.delivered.first().batchId, batchId);
        // Two files succeed and the PDF fails, so 2 ready and 1 failed make up the three members.
        // A file that failed still counts as settled and does not hold the summary back.
        QCOMPARE(summaries.delivered.first().readyCount, 2);
        QCOMPARE(summaries.delivered.first().failedCount, 1);
        const std::optional<CloudBatchRecord> record
            = m_world->root->root().cloudBatches().record(batchId);
        QVERIFY(record);
        for (const CloudBatchRecord::Member &member : record->members) {
            // The member's key ends in the file's name, which is enough to tell the PDF from the
            // others.
            const auto expected = member.key.endsWith(failing)
                ? CloudBatchRecord::MemberState::failed
                : CloudBatchRecord::MemberState::ready;
            QCOMPARE(member.state, expected);
            // The failed member has a job as well, because the service accepted it and failed it
            // later. That is also why submissionFailedCount is 0 below.
            QVERIFY(member.jobId);
            QVERIFY(member.bookId);
        }
        QVERIFY(m_world->batches->batches.value(batchId).sealed);
        QCOMPARE(m_world->batches->batches.value(batchId).submissionFailedCount, 0);
        QCOMPARE(m_world->service.requestCount("POST", "/api/cloud/batches/{id}/seal"), 1);
        // The failed member's failure is shown, as for a file on its own,
        // but its books are told of by the summary alone.
        QCOMPARE(cloud().failure()->failureCode, QStringLiteral("drm_protected"));
        // A book processed on its own is told of by a result, as filesAreProcessedAndInstalled()
        // shows. For members of a batch this list stays empty, otherwise the user would hear of
        // each book twice.
        QVERIFY(summaries.results.isEmpty());

        // Nothing more is offered later.
        m_world->coordinator().resumePendingJobs();
        // Asks for the evaluation directly, in addition to the resume above, since either could
        // offer the summary again.
        m_world->root->root().cloudBatches().evaluate(batchId);
        // Nobody sleeping on the manual clock means that no delayed offer is still to come, so the
        // count read next is final.
        QVERIFY(m_world->driveUntil([&] { return m_world->clock().sleeperCount() == 0; }, 5000));
        QCOMPARE(summaries.delivered.size(), 1);
    }

    // A batch whose files were all stopped before they reached the service
    // is withdrawn there.
    void aBatchOfCancelledFilesIsWithdrawn()
    {
        // Runs are held, so neither file gets as far as an upload or a job before it is stopped.
        // The batch itself is announced to the service all the same.
        CloudImportCoordinator::Services services = cloud().services();
        CloudImportCoordinator::Services held = services;
        held.makeClient = nullptr;
        cloud().setServices(held);
        const QString batchId
            = QStringLiteral("B-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QStringList finished;
        const QStringList copies = m_world->importFiles(
            { fixture("store/sample.pdf"), fixture("store/sample.docx") }, &finished, batchId);
        // Also waits until the service knows the batch. Stopping the files earlier would leave
        // nothing there to withdraw.
        QVERIFY(m_world->driveUntil(
            [&] { return finished.size() == 2 && m_world->batches->batches.contains(batchId); }));
        for (const QString &copy : copies)
            cloud().cancelFile(copy);
        QVERIFY(m_world->driveUntil([&] { return m_world->batches->cancelled.contains(batchId); }));
        // One request for the whole batch, although two files were stopped.
        QCOMPARE(m_world->service.requestCount("DELETE", "/api/cloud/batches/{id}"), 1);
        QVERIFY(cloud().inFlight().isEmpty());
        QVERIFY(!cloud().failure());
    }

    // Books queued on this device are remembered, per account, until the
    // service has their job or the user stops them.
    void queuedBooksAreRememberedUntilTheirJobExists()
    {
        // With the client factory taken away the books get into the queue and stay there, which is
        // the time in which only this device knows of them.
        CloudImportCoordinator::Services running = cloud().services();
        CloudImportCoordinator::Services held = running;
        held.makeClient = nullptr;
        cloud().setServices(held);
        QStringList finished;
        const QStringList copies = m_world->importFiles(
            { fixture("store/sample.pdf"), fixture("store/sample.docx") }, &finished);
        QVERIFY(m_world->waitUntil([&] { return finished.size() == 2; }));
        const QString pdfBook = bookIdOfBytes(readAll(fixture("store/sample.pdf")));
        const QString docxBook = bookIdOfBytes(readAll(fixture("store/sample.docx")));
        const QStringList pending = cloud().pendingDigestBookIds();
        // Compared as sets, because the order follows the local imports and is not fixed.
        QCOMPARE(QSet<QString>(pending.cbegin(), pending.cend()),
                 QSet<QString>({ pdfBook, docxBook }));
        Defaults &defaults = m_world->root->root().defaults();
        // The key depends on the account's storage scope, so the books one account queued are not
        // handed to another that signs in on the same device.
        const QString key = m_world->root->root().library().storage.scopedDefaultsKey(
            QStringLiteral("folivo.pendingDigestBookIds"));
        QCOMPARE(defaults.stringList(key).size(), 2);

        // A stored entry that is no book id is never handed out.
        defaults.setValue(key, defaults.stringList(key) << QStringLiteral("../../etc"));
        // The stored list now has three entries and two come back. The bad one is left out on
        // reading, as with the job records.
        QCOMPARE(cloud().pendingDigestBookIds().size(), 2);

        // Finds the copy of the DOCX by its suffix: index 0 if the first copy is the DOCX,
        // otherwise 1. No order of the copies is assumed.
        const QString docxCopy = copies.at(copies.first().endsWith(".docx") ? 0 : 1);
        cloud().cancelFile(docxCopy);
        QVERIFY(!cloud().pendingDigestBookIds().contains(docxBook));
        QVERIFY(cloud().pendingDigestBookIds().contains(pdfBook));

        cloud().setServices(running);
        // setServices() does not look at the queue, so the waiting file needs this call to start.
        cloud().processNext();
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(pdfBook));
        QVERIFY(cloud().pendingDigestBookIds().isEmpty());
    }

    // A remembered job whose book was never named fails for good: its
    // failure is kept for the book its file's bytes name.
    void aFailureOfAnUnnamedBookIsKeptForItsFile()
    {
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        CloudImportCoordinator::Services running = cloud().services();
        CloudImportCoordinator::Services held = running;
        held.makeClient = nullptr;
        cloud().setServices(held);
        QStringList finished;
        const QStringList staged = m_world->importFiles({ fixture("store/sample.pdf") }, &finished);
        QVERIFY(m_world->waitUntil([&] { return finished.size() == 1; }));
        // The import was only needed to have the book in the library. Stopping the file leaves the
        // book there, as the next line checks, and no run of its own can add a second failure.
        cloud().cancelFile(staged.first());
        QVERIFY(LocalBookStore::hasContent(bookId));

        // A file of its own with the same bytes, apart from the working copy that was just
        // cancelled. It must still be readable when the job fails, since the book id is worked out
        // from it.
        const QString file = QDir(m_world->work.path()).filePath(QStringLiteral("kept/sample.pdf"));
        QVERIFY(writeAll(file, pdf));
        CloudServiceState::Job job;
        job.id = QStringLiteral("job-88");
        job.script = { QJsonObject { { "stage", "failed" }, { "failureCode", "parse_failed" } } };
        m_world->cloud->jobs.insert(job.id, job);
        // existingBookId is deliberately left unset. The job id and the file path are all the
        // coordinator has to find the book.
        CloudPendingJob record;
        record.jobId = job.id;
        record.key = file;
        record.filename = QStringLiteral("sample.pdf");
        record.accountID = TestServices::testUserId;
        record.createdAt = m_world->clock().now();
        cloud().savePendingJobs({ record }, TestServices::testUserId);
        cloud().setServices(running);
        cloud().resumePendingJobs();
        // The id is worked out from the file after the job has failed, so the stored failure is
        // awaited along with the end of the run.
        QVERIFY(m_world->driveUntil(
            [&] { return m_world->idle() && cloud().storedFailure(bookId).has_value(); }));

        const CloudImportFailure stored = *cloud().storedFailure(bookId);
        QCOMPARE(stored.bookId, bookId);
        // The failure carries the path from the record, as for an imported file, together with the
        // book id found from the bytes.
        QCOMPARE(stored.id, file);
        QCOMPARE(stored.failureCode, QStringLiteral("parse_failed"));
        QCOMPARE(cloud().failure(bookId)->failureCode, QStringLiteral("parse_failed"));
        const QList<CloudDigestResult> told = m_world->summaries.results;
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().bookId, bookId);
        QCOMPARE(told.first().jobId, QStringLiteral("job-88"));
        // The creation time comes from the remembered record and not from the moment the result is
        // told, so a job of an earlier session keeps its real age.
        QCOMPARE(told.first().jobCreatedAt, record.createdAt);
        QVERIFY(!told.first().succeeded);
    }

    // Before a file comes back as a book, the service is asked whether the
    // book's processed copy can come back; Recently Deleted is told whether
    // the book must be imported anew.
    void aReturningBookIsAskedAbout_data()
    {
        // The columns give the reply, four conditions on this device, and two results: whether the
        // service is asked at all, and what Recently Deleted is told.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("consented");
        QTest::addColumn<bool>("syncAllowed");
        QTest::addColumn<bool>("recoveryEnded");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("requiresNewImport");
        QTest::newRow("copy kept") << "false" << true << true << true << false << true << false;
        // Only a JSON true in requiresNewImport asks for a new import. The rows from the empty
        // object to the lost connection show that anything else counts as false.
        QTest::newRow("copy lost") << "true" << true << true << true << false << true << true;
        QTest::newRow("empty object") << "{}" << true << true << true << false << true << false;
        QTest::newRow("not a bool") << "string" << true << true << true << false << true << false;
        QTest::newRow("not JSON") << "html" << true << true << true << false << true << false;
        QTest::newRow("404") << "404" << true << true << true << false << true << false;
        QTest::newRow("connection lost")
            << "hangUp" << true << true << true << false << true << false;
        // The service answers true, but false is expected: the account changed while the request
        // was under way, so the answer belongs to someone else and is dropped.
        QTest::newRow("answer after an account switch")
            << "switch" << true << true << true << false << true << false;
        // The service answers false and the result is still true. Once the recovery period is
        // over, its end decides, whatever the reply says.
        QTest::newRow("recovery period over")
            << "false" << true << true << true << true << true << true;
        // Without a session no request is made and nothing speaks for a new import. In the next
        // row the recovery period, which is judged on the device, gives true without any request.
        QTest::newRow("signed out") << "true" << false << true << true << false << false << false;
        QTest::newRow("signed out, recovery over")
            << "true" << false << true << true << true << false << true;
        // Either the consent to AI processing or the permission to sync is enough for asking. Only
        // the last row, with neither, leaves the service alone.
        QTest::newRow("no consent, sync allowed")
            << "true" << true << false << true << false << true << true;
        QTest::newRow("consent, sync not allowed")
            << "true" << true << true << false << false << true << true;
        QTest::newRow("no consent, sync not allowed")
            << "true" << true << false << false << false << false << false;
    }
    void aReturningBookIsAskedAbout()
    {
        QFETCH(QString, reply);
        QFETCH(bool, signedIn);
        QFETCH(bool, consented);
        QFETCH(bool, syncAllowed);
        QFETCH(bool, recoveryEnded);
        QFETCH(bool, asked);
        QFETCH(bool, requiresNewImport);
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        const QString file = QDir(m_world->work.path()).filePath(QStringLiteral("back/sample.pdf"));
        QVERIFY(writeAll(file, pdf));

        QList<QPair<QString, bool>> told;
        CloudImportCoordinator::Services services = cloud().services();
        // Takes the place of Recently Deleted: it notes what it was told and reports success
        // without a restored book id. The optional without a value is what the caller must get
        // back at the end.
        services.trashReimport = [&told](const QString &id, bool anew) {
            told.append({ id, anew });
            return Expected<std::optional<QString>>(std::optional<QString>());
        };
        services.recoveryPeriodEnded = [recoveryEnded](const QString &) { return recoveryEnded; };
        cloud().setServices(services);
        // The two permissions are set through the stored values the coordinator's real checks
        // read. The functions in Services are not replaced here, unlike in holdRuns().
        m_world->root->root().defaults().setValue(QStringLiteral("aiDataSharingConsented"),
                                                  consented);
        m_world->root->root().defaults().setValue(
            AccountSyncStorage::syncConsentKey(TestServices::testUserId), syncAllowed);
        if (!signedIn)
            m_world->root->root().sessionToken().setToken(std::nullopt);
        Keychain &keychain = m_world->root->root().keychain();
        // The user id changes inside the handler, after the request has arrived and before the
        // reply goes out. This places the switch exactly in the gap the row is about.
        if (reply == QLatin1String("switch")) {
            m_world->cloud->addFault(
                QStringLiteral("reimport"),
                [&keychain](const ServiceRequest &, const QByteArray &) {
                    keychain.saveString(QStringLiteral("bob"), Keychain::userIdKey);
                    return ServiceReply::json(QJsonObject { { "requiresNewImport", true } });
                });
        } else {
            // Holds the fixed replies by the name used in the rows. "string" has the right key
            // with a value of the wrong type, and "html" is a page sent with status 200.
            const QHash<QString, ServiceReply> replies {
                { "false", ServiceReply::json(QJsonObject { { "requiresNewImport", false } }) },
                { "true", ServiceReply::json(QJsonObject { { "requiresNewImport", true } }) },
                { "{}", ServiceReply::json(QJsonObject {}) },
                { "string", ServiceReply::json(QJsonObject { { "requiresNewImport", "yes" } }) },
                { "html", ServiceReply::raw(200, "<html>busy</html>", "text/html") },
                { "404", ServiceReply::error(404, QStringLiteral("not_found")) },
                { "hangUp", ServiceReply::hangUp() },
            };
            m_world->cloud->addFault(QStringLiteral("reimport"), replies.value(reply));
        }
        m_world->service.clearRequests();

        const Expected<std::optional<QString>> restored
            = runToEnd(cloud().completePendingReimport(file));
        QVERIFY(restored);
        // No id means that no book was restored from Recently Deleted, which is the answer the
        // replaced function gave and not an error.
        QVERIFY(!restored->has_value());
        // (A dropped connection may be tried again by the network layer.)
        QCOMPARE(m_world->service.requestCount("POST", "/api/cloud/books/{id}/reimport") > 0,
                 asked);
        // The path holds the id worked out from the bytes of the file, so the question is about
        // the book the file would become.
        if (asked)
            QCOMPARE(m_world->service.requests().first().path,
                     QStringLiteral("/api/cloud/books/") + bookId + QStringLiteral("/reimport"));
        // Comparing the whole list also checks that Recently Deleted was told exactly once, also
        // when the request failed or was not made.
        QCOMPARE(told, (QList<QPair<QString, bool>> { { bookId, requiresNewImport } }));
        // Nothing stays marked as coming back.
        QVERIFY(!cloud().isProcessing(bookId));
    }

    // The service answers that it is unavailable before the file's job
    // exists, and the request may not be repeated: the file ends with that
    // failure, not a row left "Reconnecting".
    void anUnavailableServiceBeforeTheJobEndsTheFile()
    {
        // The fault sits on the first request of a run, so the file has neither an upload nor a
        // job when the service refuses it.
        m_world->cloud->addFault(QStringLiteral("createUpload"),
                                 ServiceReply::error(503, QStringLiteral("unavailable")), 20);
        QStringList finished;
        const QStringList copies = m_world->importFiles({ fixture("store/sample.pdf") }, &finished);
        QVERIFY(
            m_world->driveUntil([&] { return cloud().failure().has_value() && m_world->idle(); }));
        QCOMPARE(cloud().failure()->failureCode, QStringLiteral("service_unavailable"));
        QCOMPARE(cloud().failure()->message,
                 QStringLiteral(
                     "The cloud service is temporarily unavailable. Please try again later."));
        QCOMPARE(cloud().failure()->id, copies.first());
        QVERIFY(cloud().inFlight().isEmpty());
        // With no upload created there is nothing to digest, so this request must not appear.
        QCOMPARE(m_world->service.requestCount("POST", "/api/cloud/uploads/{id}/digest"), 0);
        // Not resumed as a job that goes on at the service.
        QVERIFY(m_world->root->root().defaults().data(m_world->pendingJobsKey()).isEmpty());
        // Asks for the remembered jobs once more. A record without a real job would start a run
        // here that could not come to an end.
        cloud().resumePendingJobs();
        QVERIFY(!cloud().isRunActive());
    }

    // A job whose result was installed comes back once more (the record
    // outlived the installation): the book stays as it is, ready, and no
    // failure is shown.
    void aJobCompletedTwiceLeavesTheBookReady_data()
    {
        // Tells whether the service gives the same result out a second time or refuses because it
        // was taken already. Both have to leave the same state on this device.
        QTest::addColumn<bool>("handedOutAgain");
        QTest::newRow("result handed out again") << true;
        QTest::newRow("result already taken") << false;
    }
    void aJobCompletedTwiceLeavesTheBookReady()
    {
        QFETCH(bool, handedOutAgain);
        // Real processing is used, so the result is the one the service itself keeps and hands
        // out, with its own rule about a second request.
        m_world->cloud->faults.remove(QStringLiteral("content"));
        m_world->cloud->processUploads = true;
        if (handedOutAgain)
            m_world->cloud->addJobFault(QStringLiteral("sample*"),
                                        CloudServiceState::JobFault::twice());
        const QString bookId = bookIdOfBytes(readAll(fixture("store/sample.pdf")));
        CloudPendingJob remembered;
        // The record is removed when the job is done, so it has to be caught while the run is
        // under way. Each change of the rows copies the first record that exists at that moment.
        QObject::connect(&cloud(), &CloudImportCoordinator::inFlightChanged, &cloud(), [&] {
            const QList<CloudPendingJob> jobs = cloud().loadPendingJobs(TestServices::testUserId);
            if (!jobs.isEmpty())
                remembered = jobs.first();
        });
        m_world->importFiles({ fixture("store/sample.pdf") });
        QVERIFY(m_world->driveUntil(
            [&] { return m_world->idle() && LocalBookStore::hasCurrentVectorIndex(bookId); },
            60000));
        // If no record had been caught, the second half would resume nothing and pass without
        // testing anything.
        QVERIFY(!remembered.jobId.isEmpty());
        // Sorted, so that the later comparison finds an added or missing book but not a mere
        // change of order.
        const auto shelfIds = [] {
            QStringList ids;
            for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
                ids << book.id;
            ids.sort();
            return ids;
        };
        const QStringList shelf = shelfIds();

        m_world->service.clearRequests();
        // Puts the caught record back, as if the app had ended after the installation and before
        // the record was removed.
        cloud().savePendingJobs({ remembered }, TestServices::testUserId);
        cloud().resumePendingJobs();
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }, 60000));
        // Proves that the second round really got as far as asking for the result. Without it, a
        // coordinator that ignored the record would pass as well.
        QVERIFY(m_world->service.requestCount("GET", "/api/cloud/jobs/{id}/content") >= 1);
        QVERIFY(!cloud().failure());
        QVERIFY(!cloud().failure(bookId));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(bookId));
        QCOMPARE(shelfIds(), shelf);
        QVERIFY(m_world->root->root().defaults().data(m_world->pendingJobsKey()).isEmpty());
    }

    // While Recently Deleted settles a returning book, the cancellation its
    // own clean-up triggers is refused; when it fails, its error is the
    // caller's and the book is no longer held.
    void aReturningBookIsHeldOnlyWhileRecentlyDeletedWorks()
    {
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        const QString file = QDir(m_world->work.path()).filePath(QStringLiteral("back/sample.pdf"));
        QVERIFY(writeAll(file, pdf));
        // Filled from inside the replaced function, because the hold on the book exists only while
        // that function runs.
        bool heldMeanwhile = false;
        CloudImportCoordinator::Services services = cloud().services();
        CloudImportCoordinator *coordinator = &cloud();
        // Does what the clean-up of Recently Deleted would do: it cancels the very book that is
        // coming back. If the cancellation were accepted, isProcessing() would be false on the
        // next line.
        services.trashReimport = [&heldMeanwhile, coordinator](const QString &id, bool) {
            coordinator->cancel(id);
            heldMeanwhile = coordinator->isProcessing(id);
            // Ends with an error, to show that the hold is given up on the failing path too and
            // that the error reaches the caller with its own text.
            return Expected<std::optional<QString>>(
                Error(QStringLiteral("folivo.trash"), 3, QStringLiteral("The disk is full.")));
        };
        cloud().setServices(services);

        const Expected<std::optional<QString>> restored
            = runToEnd(cloud().completePendingReimport(file));
        QVERIFY(!restored);
        QCOMPARE(restored.error().localizedDescription, QStringLiteral("The disk is full."));
        QVERIFY(heldMeanwhile);
        // A refused cancellation must not be kept for later either, since it would stop the book
        // once it has come back.
        QVERIFY(!cloud().pendingCancellations().contains(bookId));
        QVERIFY(!cloud().isProcessing(bookId));
        // An unreadable file fails before anything is asked.
        m_world->service.clearRequests();
        // The suffix makes a path where no file exists. Without the bytes there is no book id to
        // ask about, so the call fails and the request count stays at 0.
        QVERIFY(!runToEnd(cloud().completePendingReimport(file + QStringLiteral(".gone"))));
        QCOMPARE(m_world->service.requestCount("POST", "/api/cloud/books/{id}/reimport"), 0);
    }

    // The root judges a returning book's recovery period from the account's
    // synced record of it.
    void theRecoveryPeriodIsReadFromTheSyncedRecord_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("purge"); // "past", "future", "none", "garbled"
        QTest::addColumn<bool>("ended");
        QTest::newRow("no record") << false << false << "none" << false;
        // The purge date has passed, but the book is not deleted, so the date does not count. Only
        // a deleted record can have an ended recovery period.
        QTest::newRow("live") << true << false << "past" << false;
        QTest::newRow("deleted, purge to come") << true << true << "future" << false;
        QTest::newRow("deleted, purge passed") << true << true << "past" << true;
        // The moment itself counts as ended: purgeAfter equal to now gives true, so the comparison
        // has to include equality.
        QTest::newRow("deleted, purge now") << true << true << "now" << true;
        // A deleted record that does not say how long it can be recovered is treated as over. The
        // next row does the same with a date that cannot be read.
        QTest::newRow("deleted, no purge date") << true << true << "none" << true;
        QTest::newRow("deleted, unreadable purge date") << true << true << "garbled" << true;
    }
    void theRecoveryPeriodIsReadFromTheSyncedRecord()
    {
        QFETCH(bool, recorded);
        QFETCH(bool, deleted);
        QFETCH(QString, purge);
        QFETCH(bool, ended);
        const QString bookId = QStringLiteral("user-00000000000000c1");
        // Taken from the manual clock, which does not move here. That makes the "now" row exact;
        // with the system's time it would already lie in the past when it is judged.
        const QDateTime now = m_world->clock().now();
        if (recorded) {
            AccountSyncEntity entity;
            entity.kind = QStringLiteral("book");
            entity.id = bookId;
            if (deleted)
                entity.deletedAt = formatSyncDate(now.addDays(-1));
            if (purge == QLatin1String("past"))
                entity.purgeAfter = formatSyncDate(now.addSecs(-1));
            else if (purge == QLatin1String("now"))
                entity.purgeAfter = formatSyncDate(now);
            else if (purge == QLatin1String("future"))
                entity.purgeAfter = formatSyncDate(now.addDays(6));
            else if (purge == QLatin1String("garbled"))
                entity.purgeAfter = QStringLiteral("next tuesday");
            // Written straight into the account's journal, so no sync is needed. With no record
            // the journal is left alone, and the answer for an unknown book is false.
            m_world->root->root().library().syncCoordinator.journalKeeper().setEntity(entity);
        }
        QVERIFY(cloud().services().recoveryPeriodEnded);
        // Calls the function the world has wired and not a replacement, so the path from the
        // journal to the answer is what gets tested.
        QCOMPARE(cloud().services().recoveryPeriodEnded(bookId), ended);
    }

    // A run whose job is created after the user switched accounts records
    // nothing in the new account.
    void aReplyAfterAnAccountSwitchRecordsNothing()
    {
        bool held = false;
        // The first poll fails with 500 and sets the flag. The job exists at this point and the
        // run has to ask again, so the replies after the switch reach a run that belongs to the
        // old account.
        m_world->cloud->faults["status"].prepend(
            [&held](const ServiceRequest &, const QByteArray &) {
                held = true;
                return ServiceReply::error(500, "busy");
            });
        m_world->importFiles({ fixture("store/sample.pdf") });
        QVERIFY(m_world->driveUntil([&] { return held; }));
        // Another account signs in on this device.
        Keychain &keychain = m_world->root->root().keychain();
        // The user id and the session token are both changed, as a sign-in does. Records of jobs
        // are kept under a key that ends in the user id, which is read again below for "bob".
        keychain.saveString(QStringLiteral("bob"), Keychain::userIdKey);
        m_world->root->root().sessionToken().setToken(QStringLiteral("token-bob"));
        // Waits for the job to complete at the service as well as for the run to end. The late
        // reply has then really come, and the checks below do not pass merely because nothing
        // happened yet.
        QVERIFY(m_world->driveUntil([&] {
            return m_world->cloud->jobs.value("job-1").stage == "completed"
                && !cloud().isRunActive();
        }));
        const QString bookId = bookIdOfBytes(readAll(fixture("store/sample.pdf")));
        QVERIFY(!cloud().failure());
        QVERIFY(!cloud().failure(bookId));
        // Read directly by its full name and not through loadPendingJobs(), which leaves out
        // records of other accounts and would hide one stored in the wrong place.
        QVERIFY(m_world->root->root()
                    .defaults()
                    .data(QStringLiteral("folivo.cloudImport.pendingJobs.bob"))
                    .isEmpty());
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId));
    }

    // ---- Starting a library book --------------------------------------------------------------

    void aLibraryBookStartIsCheckedFirst_data()
    {
        // Each row ends in one of two ways: an empty refusal means the book is queued with
        // queuedSuffix, otherwise refusal is the first part of the failure's id and filename is
        // what the failure names.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("stored"); // folder.ext of each stored file
        QTest::addColumn<qint64>("size"); // -1: the fixture's bytes
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("refusal"); // empty: queued
        QTest::addColumn<QString>("queuedSuffix");
        QTest::addColumn<QString>("filename"); // of the refusal; "title": the book's

        // A null string, used for "no special situation", "no refusal" and unused columns alike.
        // The test only asks isEmpty() or looks for parts in it.
        const QString none;
        QTest::newRow("pdf") << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << none << none
                             << "pdf" << none;
        QTest::newRow("empty original")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(0) << none << none << "pdf" << none;
        // 128 * 1024 * 1024 = 134217728 bytes is still accepted, and the next row with one byte
        // more is refused. The limit itself is thus allowed.
        QTest::newRow("exactly 128 MiB") << "pdf" << QStringList { "pdf.pdf" } << qint64(134217728)
                                         << none << none << "pdf" << none;
        QTest::newRow("one byte more") << "pdf" << QStringList { "pdf.pdf" } << qint64(134217729)
                                       << none << "file_too_large" << none << "<id>.pdf";
        // Two files are stored, and the converted EPUB is the one that goes to the queue, not the
        // Kindle original.
        QTest::newRow("mobi with its converted epub")
            << "mobi" << QStringList { "epub.epub", "epub.mobi" } << qint64(-1) << none << none
            << "epub" << none;
        // The library says azw3 while the stored file ends in .mobi. The refusal names the file as
        // it is stored, so the expected name ends in .mobi.
        QTest::newRow("mobi without its converted epub")
            << "azw3" << QStringList { "epub.mobi" } << qint64(-1) << none << "unsupported" << none
            << "<id>.mobi";
        QTest::newRow("original deleted") << "pdf" << QStringList {} << qint64(-1) << none
                                          << "missing_original" << none << "title";
        QTest::newRow("running elsewhere")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << "elsewhere"
            << "running_elsewhere" << none << "title";
        // The other device is reported as in the row above, but this book has failed before. The
        // new start then counts as a retry and is queued.
        QTest::newRow("running elsewhere after a failure")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << "elsewhere+failed" << none
            << "pdf" << none;
        QTest::newRow("10,000 running elsewhere, not this one")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << "many" << none << "pdf" << none;
        // A reply that cannot be read as a list counts as "nobody is reading this book", so it
        // does not block the start.
        QTest::newRow("bookIds not an array") << "pdf" << QStringList { "pdf.pdf" } << qint64(-1)
                                              << "malformed" << none << "pdf" << none;
        QTest::newRow("signed out")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << "signedOut"
            << "not_signed_in" << none << "title";
        // With both missing, the sign-in is named first. Consent is asked for only from a user who
        // has a session, as the next row shows.
        QTest::newRow("signed out without consent")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << "signedOut+noConsent"
            << "not_signed_in" << none << "title";
        QTest::newRow("no consent")
            << "pdf" << QStringList { "pdf.pdf" } << qint64(-1) << "noConsent"
            << "disabled" << none << "title";
    }
    void aLibraryBookStartIsCheckedFirst()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, stored);
        QFETCH(qint64, size);
        QFETCH(QString, situation);
        QFETCH(QString, refusal);
        QFETCH(QString, queuedSuffix);
        QFETCH(QString, filename);

        // Nothing runs: the queue is what is looked at.
        holdRuns(!situation.contains(QLatin1String("signedOut")),
                 !situation.contains(QLatin1String("noConsent")));

        const QString bookId = QStringLiteral("user-00000000000000a1");
        QList<QPair<QString, QByteArray>> files;
        // Everything that does not end in .epub gets the bytes of the PDF, also the Kindle names.
        // That is enough here, because with runs held the bytes are not processed.
        for (const QString &entry : stored) {
            const bool epub = entry.endsWith(QLatin1String(".epub"));
            files.append(
                { entry, readAll(fixture(epub ? "store/sample.epub" : "store/sample.pdf")) });
        }
        addLibraryBook(bookId, format, files);
        // 0 is a real size for the row with the empty original, so only negative values leave the
        // file as it is.
        if (size >= 0) {
            QFile file(LocalBookStore::pdfPath(bookId));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(size)); // sparse: no 128 MiB written
        }
        // startsWith() covers "elsewhere+failed" too, so that row has both the other device and
        // the earlier failure.
        if (situation.startsWith(QLatin1String("elsewhere")))
            m_world->api->activeDigestBookIds = { bookId };
        // The number is written in decimal, filled up to 16 digits, for example
        // "user-0000000000000042". The tested id ends in "a1", so none of the 10,000 can be equal
        // to it.
        if (situation == QLatin1String("many"))
            for (int i = 0; i < 10000; ++i)
                m_world->api->activeDigestBookIds.append(
                    QStringLiteral("user-%1").arg(i, 16, 10, QLatin1Char('0')));
        if (situation == QLatin1String("malformed"))
            m_world->api->activeDigestBookIdsValue = QJsonValue(QStringLiteral("all"));
        if (situation.endsWith(QLatin1String("+failed"))) {
            CloudImportFailure earlier;
            earlier.id = QStringLiteral("x-") + bookId;
            earlier.bookId = bookId;
            earlier.message = QStringLiteral("earlier");
            cloud().setFailure(earlier);
        }

        cloud().startDigest(bookId);
        // A missing original is first asked of the account, looked for on the clock.
        QVERIFY(m_world->driveUntil([&] { return cloud().preparingBookIds().isEmpty(); }));

        const std::optional<CloudImportFailure> failure = cloud().failure();
        if (refusal.isEmpty()) {
            // Starting a book takes its earlier failure off the screen. In the row with the
            // earlier failure this fails if that one is still shown for the book.
            QVERIFY(!failure || failure->bookId != bookId);
            QCOMPARE(cloud().queue().size(), 1);
            // The queued file remembers which library book it belongs to, so the result can be
            // installed into that book and not into a new one.
            QCOMPARE(cloud().queue().first().existingBookId, bookId);
            QCOMPARE(QFileInfo(cloud().queue().first().filePath).suffix(), queuedSuffix);
            QCOMPARE(cloud().inFlight().size(), 1);
            QCOMPARE(cloud().inFlight().first().stageText, QStringLiteral("Queued"));
            QVERIFY(cloud().pendingDigestBookIds().contains(bookId));
            QVERIFY(cloud().isProcessing(bookId));
            return;
        }
        QVERIFY(failure);
        // The id joins the reason and the book, for example
        // "file_too_large-user-00000000000000a1". The reason is not always the failure code:
        // "unsupported" and "disabled" here go with "unsupported_format" and "cloud_disabled" in
        // refusalTexts().
        QCOMPARE(failure->id, refusal + QLatin1Char('-') + bookId);
        QCOMPARE(failure->bookId, bookId);
        // Refusals that have a concrete file name it, with <id> replaced by the book's id. The
        // others have no file to name and use the title that addLibraryBook() gave, "Library " and
        // the format.
        const QString expectedName = filename == QLatin1String("title")
            ? QStringLiteral("Library ") + format
            : QString(filename).replace(QLatin1String("<id>"), bookId);
        QCOMPARE(failure->filename, expectedName);
        QVERIFY(!failure->message.isEmpty());
        // Kept for the book, and nothing queued.
        QVERIFY(cloud().storedFailure(bookId));
        QVERIFY(cloud().queue().isEmpty());
        QVERIFY(cloud().inFlight().isEmpty());
        QVERIFY(!cloud().isProcessing(bookId));
    }

    // The refusals speak in the words the failure pop-up and card show.
    void refusalTexts_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("too large")
            << "large"
            << "file_too_large"
            << "This file is too large for cloud processing."
            << "Cloud files are limited to 128MB. Please compress or split the file.";
        QTest::newRow("unsupported") << "mobi"
                                     << "unsupported_format"
                                     << "This file format is not supported for cloud processing."
                                     << "Please convert the file to PDF or EPUB.";
        QTest::newRow("missing")
            << "missing"
            << "missing_original"
            << "Original file missing. Please re-import this book."
            << "The original file is no longer on this device. Please import the file again.";
        // The only refusal without advice, since there is nothing to do but wait. The empty string
        // stands for an absent suggestion, which value_or() below turns into the same value.
        QTest::newRow("elsewhere") << "elsewhere"
                                   << "running_elsewhere"
                                   << "Another device is already reading this book." << QString();
        QTest::newRow("no consent")
            << "consent"
            << "cloud_disabled"
            << "Agree to AI data processing in Settings to let AI read the whole file."
            << "Agree to AI data processing in Settings, then try again.";
        // Code and message are those of a signed-out file import, but the suggestion ends
        // differently: a library book is started again, while a file has to be chosen again.
        QTest::newRow("signed out") << "signin"
                                    << "not_signed_in"
                                    << "Sign in first to use cloud processing."
                                    << "Sign in under Settings, then start digest again.";
    }
    void refusalTexts()
    {
        QFETCH(QString, situation);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, suggestion);
        // Only the situation under test loses its session or consent. The other rows keep both, as
        // those checks would otherwise refuse the book first.
        holdRuns(situation != QLatin1String("signin"), situation != QLatin1String("consent"));
        const QString bookId = QStringLiteral("user-00000000000000b2");
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        if (situation == QLatin1String("mobi"))
            addLibraryBook(bookId, QStringLiteral("mobi"),
                           { { QStringLiteral("epub.mobi"), pdf } });
        else if (situation == QLatin1String("missing"))
            addLibraryBook(bookId, QStringLiteral("pdf"), {});
        else
            addLibraryBook(bookId, QStringLiteral("pdf"), { { QStringLiteral("pdf.pdf"), pdf } });
        if (situation == QLatin1String("large")) {
            QFile file(LocalBookStore::pdfPath(bookId));
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(134217729));
        }
        if (situation == QLatin1String("elsewhere"))
            m_world->api->activeDigestBookIds = { bookId };
        cloud().startDigest(bookId);
        // A missing original is first asked of the account, looked for on the clock.
        QVERIFY(m_world->driveUntil([&] { return cloud().preparingBookIds().isEmpty(); }));
        // Reads the stored failure and not the one on show, so the texts are known to be kept in
        // full for the book's card.
        const std::optional<CloudImportFailure> failure = cloud().storedFailure(bookId);
        QVERIFY(failure);
        QCOMPARE(failure->failureCode, code);
        QCOMPARE(failure->message, message);
        QCOMPARE(failure->recoverySuggestion.value_or(QString()), suggestion);
    }

    // A book already processing or processed is skipped without a record;
    // vectors of an older chunker are made again.
    void processedAndProcessingBooksAreSkipped()
    {
        holdRuns(true, true);
        const QString bookId = QStringLiteral("user-00000000000000c3");
        addLibraryBook(bookId, QStringLiteral("pdf"),
                       { { QStringLiteral("pdf.pdf"), readAll(fixture("store/sample.pdf")) } });
        cloud().startDigest(bookId);
        // The first start is still preparing, as no event has been handled yet. Taking this call
        // as a new start would put the book into the queue twice.
        cloud().startDigest(bookId); // while being prepared
        QVERIFY(m_world->waitUntil([&] { return cloud().preparingBookIds().isEmpty(); }));
        cloud().startDigest(bookId); // while queued
        // Nothing was driven since the third start, so an empty set shows that a queued book is
        // turned away before any preparation.
        QVERIFY(cloud().preparingBookIds().isEmpty());
        QCOMPARE(cloud().queue().size(), 1);
        QCOMPARE(cloud().inFlight().size(), 1);

        // Cancelling during the preparation leaves nothing behind.
        cloud().cancel(bookId);
        // Also clears the scene for the second book: the queue has to be empty before the checks
        // below can say anything about it.
        QVERIFY(cloud().queue().isEmpty());
        const QString other = QStringLiteral("user-00000000000000c4");
        addLibraryBook(other, QStringLiteral("pdf"),
                       { { QStringLiteral("pdf.pdf"), readAll(fixture("store/sample.pdf")) } });
        // Start and cancel follow each other without a return to the event loop, so the
        // preparation cannot have delivered its result in between.
        cloud().startDigest(other);
        cloud().cancel(other);
        QVERIFY(!cloud().isProcessing(other));
        // Its preparation, back from the pool, ends without effect.
        QVERIFY(m_world->waitUntil([] { return QThreadPool::globalInstance()->waitForDone(0); }));
        // The pool is done, but its result still has to come back through the event loop. The
        // second call handles what the first one may have posted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!cloud().isProcessing(other));
        QVERIFY(cloud().queue().isEmpty());
        QVERIFY(!cloud().failure());

        // Current vectors: skipped. Vectors of an older chunker: started again.
        for (const QString &chunker : { QStringLiteral("2.0+bge-fp16"), QStringLiteral("1.0") }) {
            const QString id = chunker.startsWith(QLatin1Char('2'))
                ? QStringLiteral("user-00000000000000d5")
                : QStringLiteral("user-00000000000000d6");
            addLibraryBook(id, QStringLiteral("pdf"),
                           { { QStringLiteral("pdf.pdf"), readAll(fixture("store/sample.pdf")) } });
            // One passage with one vector of 384 equal values makes a complete index. The content
            // does not matter, since only the version decides below.
            QList<BookChunk> chunks {
                { id + "-u1", 1, QStringLiteral("Passage"), {}, {}, id + "-u1" }
            };
            QVERIFY(runToEnd(LocalBookStore::writeIndex(id, chunks, std::vector<float>(384, 0.5f),
                                                        { .chunkerVersion = chunker })));
            QCOMPARE(CloudImportCoordinator::needsVectorUpgrade(id),
                     chunker != QLatin1String("2.0+bge-fp16"));
            cloud().startDigest(id);
            QVERIFY(m_world->waitUntil([&] { return cloud().preparingBookIds().isEmpty(); }));
            // Runs are held, so a book that was started stays in the queue and counts as
            // processing. For the current version the preparation ends without queuing anything.
            QCOMPARE(cloud().isProcessing(id), chunker != QLatin1String("2.0+bge-fp16"));
        }
    }

    // Stopping a library book being processed withdraws its job at the
    // service and leaves neither a row, a remembered job nor a failure.
    void stoppingALibraryBookWithdrawsItsJob()
    {
        bool polled = false;
        // Polling starts only once the job exists, so a hanging status request marks the point
        // where stopping has to withdraw a job and not an upload.
        m_world->cloud->faults[QStringLiteral("status")].prepend(
            [&polled](const ServiceRequest &, const QByteArray &) {
                polled = true;
                return ServiceReply::stall();
            });
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        m_world->originals.insert(bookId, { pdf, QStringLiteral("pdf") });
        addLibraryBook(bookId, QStringLiteral("pdf"), { { QStringLiteral("pdf.pdf"), pdf } });
        cloud().startDigest(bookId);
        QVERIFY(m_world->driveUntil([&] { return polled; }));
        QVERIFY(cloud().isProcessing(bookId));
        cloud().cancel(bookId);
        // False as soon as cancel() returns. The request to the service follows later, which is
        // why it is waited for separately.
        QVERIFY(!cloud().isProcessing(bookId));
        QVERIFY(m_world->driveUntil(
            [&] { return m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}") >= 1; }));
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!cloud().failure());
        QVERIFY(cloud().pendingDigestBookIds().isEmpty());
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId));
    }

    // A library book goes all the way: queued, processed by the double,
    // installed with vectors of the current chunker. A Kindle book goes as
    // the EPUB the library converted it to, and the service names its result
    // after that EPUB: it comes back as the same library book all the same.
    void aLibraryBookIsProcessed_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("pdf") << "pdf";
        QTest::newRow("mobi, sent as its epub") << "mobi";
        QTest::newRow("azw3, sent as its epub") << "azw3";
    }

    void aLibraryBookIsProcessed()
    {
        QFETCH(QString, format);
        // The Kindle rows follow the same steps as the PDF, but two ids are in play: the
        // library's, from the bytes of the original, and the sent one, from the bytes of the EPUB.
        const bool kindle = format != QLatin1String("pdf");
        const QByteArray original
            = readAll(kindle ? fixture("import/lantern.mobi") : fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(original);
        // For a PDF both ids are the same, because the original itself is sent.
        QString sentId = bookId;
        if (kindle) {
            const QByteArray epub = readAll(fixture("import/lantern.epub"));
            sentId = bookIdOfBytes(epub);
            // The package is prepared under the id of the EPUB, as the service knows nothing of
            // the Kindle file, while textOf ties it to the library's book.
            m_world->originals.insert(sentId, { epub, QStringLiteral("epub") });
            m_world->textOf.insert(sentId, bookId);
            addLibraryBook(bookId, format,
                           { { QStringLiteral("epub.epub"), epub },
                             { QStringLiteral("epub.") + format, original } });
        } else {
            m_world->originals.insert(bookId, { original, QStringLiteral("pdf") });
            addLibraryBook(bookId, format, { { QStringLiteral("pdf.pdf"), original } });
        }
        // The service names the result after the file it was sent, which
        // the library names by the book's id.
        m_world->serviceTitle = QStringLiteral("user ") + sentId.mid(5);
        cloud().startDigest(bookId);
        // The preparation comes before the queue, so its end is awaited explicitly. Looking at an
        // idle world too early would find a book that has not been sent yet.
        QVERIFY(m_world->driveUntil(
            [&] { return cloud().preparingBookIds().isEmpty() && m_world->idle(); }));
        // The description checks for a failure itself, so it can be put together when there is
        // none. In a failing run it names message and code.
        QVERIFY2(!cloud().failure(),
                 qPrintable(cloud().failure() ? cloud().failure()->message + u' '
                                    + cloud().failure()->failureCode.value_or(QString())
                                              : QString()));
        // The library's title stays.
        QCOMPARE(LocalBookStore::loadContent(bookId)->book.title,
                 QStringLiteral("Library ") + format);
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(bookId));
        QVERIFY(!CloudImportCoordinator::needsVectorUpgrade(bookId));
        QVERIFY(cloud().pendingDigestBookIds().isEmpty());
        // What follows is about the second id, and a PDF has none: sentId would be the book
        // itself, and the next check would then fail.
        if (!kindle)
            return;
        // No second book named after the EPUB; the library's book stays a
        // Kindle book with its file.
        QVERIFY(!LocalBookStore::hasContent(sentId));
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
        QVERIFY(content);
        // The package came back under the id of the EPUB. Id and format show that it was installed
        // under the library's own id and did not turn the book into an EPUB.
        QCOMPARE(content->book.id, bookId);
        QCOMPARE(content->book.format, format);
        QVERIFY(QFileInfo::exists(LocalBookStore::bookFilePath(bookId, QStringLiteral("epub"),
                                                               QLatin1Char('.') + format)));
    }

    // The result for a Kindle book must be the EPUB it was sent as: a
    // package of any other book is refused before it is renamed, and the
    // library's book stays as it was.
    void aKindleResultOfAnotherBookIsRefused()
    {
        const QByteArray original = readAll(fixture("import/lantern.mobi"));
        const QByteArray epub = readAll(fixture("import/lantern.epub"));
        // A third book, neither the original nor its EPUB, so its id matches neither of the two
        // the coordinator could accept.
        const QByteArray other = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(original);
        const QString sentId = bookIdOfBytes(epub);
        const QString otherId = bookIdOfBytes(other);
        m_world->originals.insert(otherId, { other, QStringLiteral("pdf") });
        // The job for the sent EPUB returns the package of the PDF. It is complete in itself, so
        // the refusal can only come from comparing ids and not from a missing part.
        m_world->resultOf.insert(sentId, otherId);
        m_world->textOf.insert(otherId, bookId); // a whole package, of another book
        addLibraryBook(
            bookId, QStringLiteral("mobi"),
            { { QStringLiteral("epub.epub"), epub }, { QStringLiteral("epub.mobi"), original } });
        cloud().startDigest(bookId);
        QVERIFY(m_world->driveUntil([&] { return cloud().failure().has_value(); }));
        QCOMPARE(cloud().failure()->failureCode, QStringLiteral("bundle_identity_mismatch"));
        // The failure names the library's book and not the EPUB or the wrong package, so it
        // appears on the book the user started.
        QCOMPARE(cloud().failure()->bookId, bookId);
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId));
        // The refused package must not have slipped in as a book of its own either.
        QVERIFY(!LocalBookStore::hasContent(otherId));
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
        QVERIFY(content);
        // Format and title are as addLibraryBook() set them, so nothing of the refused package was
        // written over the book.
        QCOMPARE(content->book.format, QStringLiteral("mobi"));
        QCOMPARE(content->book.title, QStringLiteral("Library mobi"));
    }
};

// Supplies main() with an application object, which the event loop and the timed waits above need.
// The .moc file is included after it because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(TestCloudImportRun)
#include "tst_CloudImportRun.moc"
