/*
 * Turns the error of a failed run into a message for the user, an optional recovery hint and an
 * optional short code. failureDetails() chooses by the error's kind: digest errors go on to
 * digestErrorDetails() and, where they carry a code from the service, to serviceCodeDetails(),
 * while import errors get their code from bundleFailureCode(). The functions keep no state and
 * only read the error, so they can be called in any order.
 */
#include "cloud/import/CloudRunError.h"

#include "library/store/BookBundleManager.h"
#include "library/store/BookSyncError.h"
#include "library/store/SimplePacker.h"

#include <QCoreApplication>

namespace folivo {

namespace {

// The translation context is given by hand because free functions have no QObject class to supply
// one. Translations are looked up under exactly this name; with another one the untranslated
// source text would show.
QString tr(const char *text) { return QCoreApplication::translate("CloudImportCoordinator", text); }

// Several branches share this hint, so that its wording stays the same in all of them.
QString chooseAgainToImport()
{
    return tr("Temporary file was cleared. Please choose the file again to import.");
}

// Maps the service's code for a failed job to texts by exact, case-sensitive comparison. For
// example, "drm_protected" gives a message and keeps its code but sets no recovery hint, because
// choosing the same file again would not help.
CloudFailureText::Details serviceCodeDetails(const QString &code)
{
    CloudFailureText::Details d;
    if (code == QLatin1String("needs_ocr")) {
        d.message = tr("This looks like a scanned book. Cloud processing can't read it yet.");
        d.recoverySuggestion = tr("Try a PDF or EPUB that contains real text.");
    } else if (code == QLatin1String("drm_protected")) {
        d.message = tr("This book is DRM protected and can't be imported.");
    } else if (code == QLatin1String("unsupported_format")) {
        d.message = tr("Unsupported format (Kindle print replica). Can't import.");
    } else if (code == QLatin1String("mobi_converter_unavailable")) {
        d.message = tr("Cannot process Kindle format at this time. Please try again later.");
        d.recoverySuggestion = chooseAgainToImport();
    } else if (code == QLatin1String("parse_failed")) {
        d.message = tr("The server couldn't read this file. It may be damaged or in an "
                       "unsupported format.");
        d.recoverySuggestion = tr("Please choose the original file again. Folivo will upload it "
                                  "with the correct file type.");
    } else {
        // Also reached with an empty code and with codes this table does not list, so an
        // unfamiliar code still gives the user a message.
        d.message = tr("Cloud processing failed on this file.");
        d.recoverySuggestion = chooseAgainToImport();
    }
    // An empty code or "unknown" tells support nothing, so failureCode stays unset. Other codes
    // are passed on, even those without a branch of their own above.
    if (!code.isEmpty() && code != QLatin1String("unknown"))
        d.failureCode = code;
    return d;
}

// Gives each kind of digest error its fixed texts and code. The switch has no default, so
// compilers can warn about a kind that is not handled; such a kind would leave the message empty.
CloudFailureText::Details digestErrorDetails(const CloudDigestError &error)
{
    using Case = CloudDigestError::Case;
    CloudFailureText::Details d;
    switch (error.kind) {
    case Case::processingFailed:
    case Case::terminalFailure:
        // These two kinds carry the service's own code, which says more about the cause than the
        // kind does.
        return serviceCodeDetails(error.code);
    case Case::notSignedIn:
        d = { tr("Sign in first to use cloud processing."),
              tr("Sign in under Settings, then choose the file again to import."),
              QStringLiteral("not_signed_in") };
        break;
    case Case::fileTooLarge:
        d = { tr("This file is too large for cloud processing."),
              tr("Cloud files are limited to 128MB. Please compress or split the file."),
              QStringLiteral("file_too_large") };
        break;
    case Case::hashMismatch:
        d = { tr("The upload was corrupted in transit. Please try again."),
              tr("Temporary file was cleared. Please choose the file again to upload."),
              QStringLiteral("hash_mismatch") };
        break;
    case Case::storageFull:
        d = { tr("Cloud storage is full. Free up space and sync again."),
              tr("Delete cloud copies or chats you no longer need, then try again."),
              QStringLiteral("sync_quota_exceeded") };
        break;
    case Case::jobInFlight:
        d = { tr("Another book is being processed. Please wait for it to finish."),
              tr("Please wait for the current file to finish, then choose this file again."),
              QStringLiteral("cloud_job_in_flight") };
        break;
    case Case::queueFull:
        d = { tr("The queue is full. Please wait for current jobs to finish."),
              tr("Please wait for existing jobs to finish before submitting another book."),
              QStringLiteral("cloud_queue_full") };
        break;
    case Case::dailyLimitReached:
        // Not one of the service's documented refusals of a run; told like
        // any other failure, with its code kept for support.
        d = { tr("Cloud processing failed. Please try again."), chooseAgainToImport(),
              QStringLiteral("daily_limit_reached") };
        break;
    case Case::network:
        d = { tr("Check your network. Cloud digest continues when you're back online."),
              tr("Please check your network connection, then choose the file again."),
              QStringLiteral("network") };
        break;
    }
    return d;
}

} // namespace

// The dereference of m_digest holds because digest() is the only factory that sets Kind::digest,
// and it fills m_digest in the same step.
QString CloudRunError::toString() const
{
    switch (m_kind) {
    case Kind::digest:
        return m_digest->toString();
    case Kind::bundleImport:
        return QStringLiteral("CloudBundleImportError(") + m_error.toString() + QLatin1Char(')');
    case Kind::other:
        break;
    }
    return m_error.toString();
}

namespace CloudFailureText {

// Within the digest kind, unavailability is tested before the digest errors. A failure that is
// neither gets the general text and no code; a cancellation is not singled out here.
Details failureDetails(const CloudRunError &error)
{
    switch (error.kind()) {
    case CloudRunError::Kind::digest:
        if (error.isUnavailable()) {
            // The service stayed unavailable: the user is told so, never a
            // network fault of their own.
            return { tr("The cloud service is temporarily unavailable. Please try again later."),
                     tr("Your file is still in the library. Choose it again later to process it."),
                     QStringLiteral("service_unavailable") };
        }
        // error() is read only once isDigestError() has said that the failure holds such an error.
        if (error.digestFailure()->isDigestError())
            return digestErrorDetails(error.digestFailure()->error());
        return { tr("Cloud processing failed. Please try again."), chooseAgainToImport(), {} };
    case CloudRunError::Kind::bundleImport: {
        // The code is worked out first because it also chooses the message. An importer error with
        // code -5, for example, becomes "bundle_identity_mismatch" and is told as a result that
        // couldn't be saved; only "bundle_invalid_original" gets the other message.
        const QString code = bundleFailureCode(error.error());
        return { code == QLatin1String("bundle_invalid_original")
                     ? tr("The cloud result contains an invalid original file. Please try again.")
                     : tr("The processed book couldn't be saved on this device."),
                 tr("Your original file is still readable. Choose the file again later to retry."),
                 code };
    }
    case CloudRunError::Kind::other:
        break;
    }
    const QString description = error.error().localizedDescription;
    // A description that is empty or starts with the system's stock sentence explains nothing and
    // is replaced by the general text; a specific one is shown as it is. The comparison needs the
    // typographic apostrophe U+2019, so the same sentence with a straight one would not match.
    const bool generic = description.isEmpty()
        || description.startsWith(QStringLiteral("The operation couldn\u2019t be completed"));
    return { generic ? tr("Cloud processing failed. Please try again.") : description,
             chooseAgainToImport(),
             {} };
}

// The tests run from top to bottom and the first match wins. The result is never empty: what no
// test recognises becomes "bundle_import_failed".
QString bundleFailureCode(const Error &error)
{
    if (error.domain == QLatin1String("folivo.json"))
        return QStringLiteral("bundle_decode_failed");
    if (bookSyncErrorCase(error) == BookSyncError::InvalidPackage)
        return QStringLiteral("bundle_invalid_original");
    if (error.domain == BookBundleManager::errorDomain) {
        // The numbers have a meaning only within this domain, so the domain is compared first. A
        // number without a case, such as -6, leaves the switch and goes on to the tests below.
        switch (error.code) {
        case -4:
            return QStringLiteral("bundle_missing_content");
        case -5:
            return QStringLiteral("bundle_identity_mismatch");
        case -7:
            return QStringLiteral("bundle_incomplete");
        default:
            break;
        }
    }
    if (error.domain == SimplePacker::errorDomain)
        return QStringLiteral("bundle_corrupted");
    return QStringLiteral("bundle_import_failed");
}

// The text is translated when the error is made and keeps the language of that moment.
Error identityMismatchBeforeImport()
{
    return Error(domain, -101, tr("Book identity mismatch after processing."));
}

Error identityMismatchAfterImport()
{
    return Error(domain, -102, tr("Book identity mismatch after import."));
}

} // namespace CloudFailureText

} // namespace folivo
