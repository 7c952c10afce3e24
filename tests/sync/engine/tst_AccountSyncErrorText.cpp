// The one line a user reads for a failure of cloud work: the service's
// refusals (codes in the body, then the status), the network's failures, the
// book file errors and the generic line.

#include "library/store/BookSyncError.h"
#include "platform/UrlError.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/transport/AccountSyncClient.h"

#include <QNetworkReply>
#include <QTest>

using namespace folivo;

namespace {

// Both tests hand an error to AccountSyncCoordinator::userMessage and compare the whole returned
// sentence. The first builds each error from a status and a body through refusal(), so the
// conversion of an HTTP failure is checked together with its wording. The second takes ready-made
// errors from several layers. The constants hold the expected sentences, and incomplete() builds
// the fallback that names a code or status. Rows share no state, and no request is sent.
Error refusal(int status, const QString &body)
{
    AccountSyncHTTPError http;
    http.status = status;
    http.body = body;
    http.requestID = QStringLiteral("req-1");
    return AccountSyncFailure::fromHttp(http).error;
}

// These sentences are compared in full, so a change of wording or punctuation in userMessage must
// be repeated here.
const QString full = QStringLiteral("Cloud storage is full. Free up space and sync again.");
const QString migrating = QStringLiteral(
    "Some files have not finished migrating. Keep the source device online and sync again.");
const QString missing
    = QStringLiteral("A cloud copy is missing. Keep the source device online and sync again.");
const QString preparing
    = QStringLiteral("Cloud files are still being prepared. Sync will retry automatically.");
const QString unavailable = QStringLiteral("Cloud sync is unavailable. Try again later.");
const QString signIn = QStringLiteral("Sign in and enable cloud sync to continue.");
const QString otherDevice
    = QStringLiteral("Another device changed this just now. Sync will retry automatically.");
const QString reimport
    = QStringLiteral("This book has passed the recovery period. Import it again to sync.");
const QString tooOften = QStringLiteral("Syncing too often. Sync will retry automatically.");
const QString timedOut = QStringLiteral("Download timed out. Check your network connection.");
const QString noConnection
    = QStringLiteral("Cannot connect to cloud storage. Check your connection and try again.");
// Expected where an error has no text of its own. Unlike incomplete(), it names neither code nor
// status.
const QString generic = QStringLiteral("Cloud sync incomplete. Try again.");

// The argument is the service's code or, when the body gives no usable one, the status, as in
// "HTTP 409".
QString incomplete(const QString &code)
{
    return QStringLiteral("Cloud sync incomplete (%1). Try again.").arg(code);
}

} // namespace

class tst_AccountSyncErrorText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The service's refusals, tested in the order their rows decide.
    void serviceRefusals_data()
    {
        // Each row must stream its values in the order and types of these columns, and QFETCH
        // looks them up by these names.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("quota code") << 400 << R"({"code":"sync_quota_exceeded"})" << full;
        // The status wins here: the same body with 409 is a conflict between devices, as the
        // "conflict" row shows.
        QTest::newRow("413 whatever the body") << 413 << R"({"code":"sync_conflict"})" << full;
        QTest::newRow("migration") << 409 << R"({"code":"sync_migration_incomplete"})" << migrating;
        // The code has to be looked at before the status, because a bare 503 reads as files still
        // being prepared.
        QTest::newRow("missing copy before 503")
            << 503 << R"({"code":"sync_object_missing"})" << missing;
        // 503 differs from 500 and 502: it promises an automatic retry instead of telling the user
        // to try later.
        QTest::newRow("503") << 503 << QString() << preparing;
        // The opposite order to the missing copy: a 500 hides the conflict code, which with 409
        // would blame another device.
        QTest::newRow("500 before conflict")
            << 500 << R"({"code":"sync_revision_conflict"})" << unavailable;
        QTest::newRow("502") << 502 << R"({"error":"bad_gateway"})" << unavailable;
        QTest::newRow("unavailable code") << 403 << R"({"code":"sync_unavailable"})" << unavailable;
        QTest::newRow("401") << 401 << R"({"error":"unauthorized"})" << signIn;
        // Signing in would not bring back a missing copy, so this code outranks the 401.
        QTest::newRow("401 with a missing copy")
            << 401 << R"({"code":"sync_object_missing"})" << missing;
        QTest::newRow("401 with unavailable")
            << 401 << R"({"code":"sync_unavailable"})" << unavailable;
        QTest::newRow("consent required") << 403 << R"({"code":"sync_consent_required"})" << signIn;
        QTest::newRow("file not ready") << 409 << R"({"code":"sync_file_not_ready"})" << preparing;
        QTest::newRow("upload expired") << 410 << R"({"code":"sync_upload_expired"})" << preparing;
        QTest::newRow("parts mismatch") << 400 << R"({"code":"sync_parts_mismatch"})" << preparing;
        // The body holds two known codes. The backup lag must be tested first, or sync_conflict in
        // the detail would give the other-device sentence.
        QTest::newRow("backup lag before conflict")
            << 409 << R"({"code":"sync_backup_lag","detail":"sync_conflict"})" << preparing;
        QTest::newRow("revision conflict")
            << 409 << R"({"code":"sync_revision_conflict"})" << otherDevice;
        QTest::newRow("conflict") << 409 << R"({"code":"sync_conflict"})" << otherDevice;
        QTest::newRow("operation mismatch")
            << 409 << R"({"code":"sync_operation_mismatch"})" << otherDevice;
        QTest::newRow("parent mismatch")
            << 409 << R"({"code":"sync_parent_mismatch"})" << otherDevice;
        QTest::newRow("reimport") << 409 << R"({"code":"sync_restore_requires_reimport"})"
                                  << reimport;
        // The code stands under "error" rather than "code", so a lookup of the "code" member alone
        // would miss it.
        QTest::newRow("account required") << 403 << R"({"error":"account_required"})" << signIn;
        // Known codes are found as plain text, so a body that does not parse as JSON still gets
        // its sentence.
        QTest::newRow("code anywhere in the body")
            << 400 << R"(not json, but sync_conflict is in it)" << otherDevice;
        // The 60 seconds in the body do not appear in the sentence.
        QTest::newRow("upload rate limited")
            << 429 << R"({"code":"sync_upload_rate_limited","retryAfterSeconds":60})" << tooOften;
        // An unknown code is shown to the user as it came: "Cloud sync incomplete (weird_code).
        // Try again."
        QTest::newRow("weird_code")
            << 409 << R"({"code":"weird_code"})" << incomplete("weird_code");
        // Whitespace around the colon, including a real line break, must not hide the code.
        QTest::newRow("spaced member")
            << 422 << "{\"code\" :\n \"spaced_out\"}" << incomplete("spaced_out");
        QTest::newRow("first code wins")
            << 409 << R"({"code":"first_one","x":{"code":"second"}})" << incomplete("first_one");
        // A code with capitals or a hyphen is not shown; the status takes its place.
        QTest::newRow("Bad-Code") << 409 << R"({"code":"Bad-Code"})" << incomplete("HTTP 409");
        // A digit also rules a code out, so v2_code gives "HTTP 409".
        QTest::newRow("digits") << 409 << R"({"code":"v2_code"})" << incomplete("HTTP 409");
        // The whole key has to match: finding code": without its opening quote would wrongly show
        // weird_code.
        QTest::newRow("key merely ends in code")
            << 409 << R"({"errorcode":"weird_code"})" << incomplete("HTTP 409");
        // In lower case this text would match the conflict row, whichever member held it.
        QTest::newRow("codes are case-sensitive")
            << 409 << R"({"error":"SYNC_CONFLICT"})" << incomplete("HTTP 409");
        QTest::newRow("empty body") << 409 << QString() << incomplete("HTTP 409");
        // Status 0 has no special wording and is printed like any other number.
        QTest::newRow("not an HTTP reply") << 0 << QString() << incomplete("HTTP 0");
    }
    void serviceRefusals()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, text);
        QCOMPARE(AccountSyncCoordinator::userMessage(refusal(status, body)), text);
    }

    // Everything that is not a refusal of the service.
    void otherErrors_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("text");
        // This kind reads as a passing state, unlike the 500 and 502 refusals, which ask the user
        // to try later.
        QTest::newRow("service unavailable")
            << AccountSyncFailure::of(AccountSyncFailure::Kind::ServiceUnavailable).error
            << QStringLiteral("Reconnecting");
        // Code 0 and an empty description leave only the name in the first argument to select the
        // text.
        QTest::newRow("cloud service unavailable")
            << Error(QStringLiteral("CloudServiceUnavailableError"), 0, QString())
            << QStringLiteral("Reconnecting");
        QTest::newRow("not signed in") << AccountSyncCoordinator::notSignedInError() << signIn;
        QTest::newRow("digest mismatch")
            << AccountSyncFailure::of(AccountSyncFailure::Kind::HashMismatch).error << generic;
        // Neither the 7 nor "Queue full" may reach the user.
        QTest::newRow("another cloud processing error")
            << Error(QStringLiteral("CloudDigestError"), 7, QStringLiteral("Queue full"))
            << generic;
        QTest::newRow("waiting for source")
            << makeBookSyncError(BookSyncError::WaitingForSource)
            << QStringLiteral("The source file is unavailable. Keep the source device online.");
        QTest::newRow("invalid package")
            << makeBookSyncError(BookSyncError::InvalidPackage)
            << QStringLiteral(
                   "The synced file is incomplete. Keep the source device online and sync again.");
        QTest::newRow("removed") << makeBookSyncError(BookSyncError::Removed)
                                 << QStringLiteral("Sync paused");
        QTest::newRow("timed out") << UrlError::make(UrlError::timedOut) << timedOut;
        QTest::newRow("timed-out request")
            << AccountSyncFailure::of(AccountSyncFailure::Kind::TimedOut).error << timedOut;
        // This error and the refused connection below share their first argument, so the numeric
        // code must tell them apart.
        QTest::newRow("network timeout")
            << Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::TimeoutError), "t/o")
            << timedOut;
        // A cancelled request reads as a lost connection, while the coordinator's own cancellation
        // further down gets the generic line.
        QTest::newRow("URL cancelled") << UrlError::make(UrlError::cancelled) << noConnection;
        QTest::newRow("request cancelled") << AccountSyncFailure::cancel().error << noConnection;
        QTest::newRow("refused") << Error(QStringLiteral("QNetworkReply"),
                                          int(QNetworkReply::ConnectionRefusedError),
                                          QStringLiteral("Connection refused"))
                                 << noConnection;
        QTest::newRow("bad server response")
            << AccountSyncFailure::of(AccountSyncFailure::Kind::BadServerResponse).error
            << noConnection;
        QTest::newRow("cancellation") << AccountSyncCoordinator::cancellationError() << generic;
        // The name of the missing field stays out of the user's sentence.
        QTest::newRow("undecodable reply")
            << AccountSyncClient::decodeFailure(QStringLiteral("missing quotaBytes")).error
            << generic;
        // Another layer's error never shows its own wording here.
        QTest::newRow("another layer's text")
            << Error(QStringLiteral("folivo.http"), 500, QStringLiteral("Disk full")) << generic;
        // A default-constructed error must still produce a readable line, not an empty one.
        QTest::newRow("empty error") << Error() << generic;
    }
    void otherErrors()
    {
        QFETCH(Error, error);
        QFETCH(QString, text);
        QCOMPARE(AccountSyncCoordinator::userMessage(error), text);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncErrorText)
#include "tst_AccountSyncErrorText.moc"
