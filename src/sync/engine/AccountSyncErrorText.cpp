// The one line the user reads for a failure of cloud work: the service's
// refusals by their codes and statuses, the network's failures, the book
// file errors and a generic line for everything else.
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "library/store/BookSyncError.h"
#include "platform/UrlError.h"

#include <QNetworkReply>
#include <QRegularExpression>

namespace folivo {

namespace {

// The sync client's refusals (AccountSyncFailure::fromHttp): the status as
// the code, the reply's body as the text.
const QLatin1String syncHttpErrorDomain("folivo.sync.http");
// A cloud service that is unavailable for now: the sync client's own, and
// the value the other cloud clients hand over.
const QLatin1String syncUnavailableDomain("folivo.sync.unavailable");
const QLatin1String cloudUnavailableDomain("CloudServiceUnavailableError");
// Cloud processing's errors; code 1 is "nobody is signed in".
const QLatin1String cloudDigestDomain("CloudDigestError");
constexpr int cloudDigestNotSignedInCode = 1;

bool bodyContainsAny(const QString &body, std::initializer_list<const char *> codes)
{
    for (const char *code : codes) {
        if (body.contains(QLatin1String(code)))
            return true;
    }
    return false;
}

// The service's own code in a refusal's body, as "code": "lower_case". Built
// once per process (a function-local static is initialised thread-safely);
// a pattern that does not compile stays unused and every body then falls
// back to the status.
const QRegularExpression &serviceCodePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\"code\"\\s*:\\s*\"([a-z_]+)\""));
    return pattern;
}

std::optional<QString> serviceCode(const QString &body)
{
    const QRegularExpression &pattern = serviceCodePattern();
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(body);
    if (!match.hasMatch() || match.lastCapturedIndex() < 1)
        return std::nullopt;
    const QString code = match.captured(1);
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

} // namespace

QString AccountSyncServiceStatus::storageFullText()
{
    return AccountSyncCoordinator::tr("Cloud storage is full. Free up space and sync again.");
}

QString AccountSyncCoordinator::userMessage(const Error &error)
{
    if (error.domain == syncUnavailableDomain || error.domain == cloudUnavailableDomain)
        return tr("Reconnecting");

    if (error.domain == syncHttpErrorDomain) {
        const int status = error.code;
        const QString &body = error.localizedDescription;
        if (bodyContainsAny(body, { "sync_quota_exceeded" }) || status == 413)
            return AccountSyncServiceStatus::storageFullText();
        if (bodyContainsAny(body, { "sync_migration_incomplete" }))
            return tr("Some files have not finished migrating. Keep the source device online and "
                      "sync again.");
        if (bodyContainsAny(body, { "sync_object_missing" }))
            return tr("A cloud copy is missing. Keep the source device online and sync again.");
        if (status == 503)
            return tr("Cloud files are still being prepared. Sync will retry automatically.");
        if (status >= 500 || bodyContainsAny(body, { "sync_unavailable" }))
            return tr("Cloud sync is unavailable. Try again later.");
        if (status == 401 || bodyContainsAny(body, { "sync_consent_required" }))
            return tr("Sign in and enable cloud sync to continue.");
        if (bodyContainsAny(body,
                            { "sync_file_not_ready", "sync_upload_expired", "sync_parts_mismatch",
                              "sync_backup_lag" }))
            return tr("Cloud files are still being prepared. Sync will retry automatically.");
        if (bodyContainsAny(body,
                            { "sync_revision_conflict", "sync_conflict", "sync_operation_mismatch",
                              "sync_parent_mismatch" }))
            return tr("Another device changed this just now. Sync will retry automatically.");
        if (bodyContainsAny(body, { "sync_restore_requires_reimport" }))
            return tr("This book has passed the recovery period. Import it again to sync.");
        if (bodyContainsAny(body, { "account_required" }))
            return tr("Sign in and enable cloud sync to continue.");
        if (status == 429)
            return tr("Syncing too often. Sync will retry automatically.");
        const QString code = serviceCode(body).value_or(QStringLiteral("HTTP %1").arg(status));
        //: %1 is the service's error code (e.g. sync_bad_request) or "HTTP" and a status.
        return tr("Cloud sync incomplete (%1). Try again.").arg(code);
    }

    if (error.domain == cloudDigestDomain) {
        if (error.code == cloudDigestNotSignedInCode)
            return tr("Sign in and enable cloud sync to continue.");
        return tr("Cloud sync incomplete. Try again.");
    }

    if (const std::optional<BookSyncError> book = bookSyncErrorCase(error)) {
        switch (*book) {
        case BookSyncError::WaitingForSource:
            return tr("The source file is unavailable. Keep the source device online.");
        case BookSyncError::InvalidPackage:
            return tr("The synced file is incomplete. Keep the source device online and sync "
                      "again.");
        case BookSyncError::Removed:
            return tr("Sync paused");
        }
    }

    // The network's failures: the platform's URL errors and Qt's own.
    if (error.domain == UrlError::domain || error.domain == QLatin1String("QNetworkReply")) {
        const bool timedOut = error.domain == UrlError::domain
            ? error.code == UrlError::timedOut
            : error.code == int(QNetworkReply::TimeoutError);
        if (timedOut)
            return tr("Download timed out. Check your network connection.");
        return tr("Cannot connect to cloud storage. Check your connection and try again.");
    }

    return tr("Cloud sync incomplete. Try again.");
}

} // namespace folivo
