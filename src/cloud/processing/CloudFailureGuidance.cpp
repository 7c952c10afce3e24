/*
 * Turns a cloud failure code into a dialog with a text and at most one action button, and carries
 * the action out when the button is pressed. A failure passes from present() to guidance(), which
 * takes its row from baseGuidance() and may swap a retry for an offer of support; perform() then
 * runs what was chosen. Support requests from either dialog end in one mailto URL built at the end
 * of the chain. The only state kept between calls is a failure count per book in the defaults, so
 * guidance() is not a pure lookup: calling it can raise or drop that count.
 */
#include "cloud/processing/CloudFailureGuidance.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "platform/Defaults.h"
#include "service/DeviceIdentity.h"

#include <QCoreApplication>
#include <QStringList>
#include <QSysInfo>

namespace folivo {

namespace {

// The struct is no QObject and has no tr() of its own, so this one serves the whole file. The
// context string has to equal the one in the translation files; with no match, translate() gives
// back the English source text.
QString tr(const char *text)
{
    return QCoreApplication::translate("folivo::CloudFailureGuidance", text);
}

// An absent button title marks guidance without a button, and offersButton() tests that before it
// looks at the action.
CloudFailureGuidance make(const QString &title, const QString &message, CloudFailureAction action,
                          std::optional<QString> button)
{
    CloudFailureGuidance g;
    g.title = title;
    g.message = message;
    g.primary = action;
    g.primaryTitle = std::move(button);
    return g;
}

// Whether the guidance's action has a button for these handlers.
bool offersButton(const CloudFailureGuidance &g, const CloudFailureHandlers &handlers,
                  const CloudFailureGuidance::Services &services)
{
    // Covers the rows that only inform, such as "network": their title is absent, so the dialog is
    // left with its cancel button alone.
    if (!g.primaryTitle)
        return false;
    switch (g.primary) {
    case CloudFailureAction::none:
        return false;
    // The next three actions can only be done by the caller, so an empty handler means no button.
    // With onSignIn unset, "not_signed_in" still shows its text, but without "Log In".
    case CloudFailureAction::signIn:
        return bool(handlers.onSignIn);
    case CloudFailureAction::openSettings:
        return bool(handlers.onOpenSettings);
    case CloudFailureAction::chooseFile:
        return bool(handlers.onChooseFile);
    case CloudFailureAction::freeUpSpace:
        // A button that could only do nothing is left out.
        return handlers.onFreeUpSpace || services.openCloudSpaceSettings;
    // These two run in perform() from the failure and the services and need nothing from the
    // caller's handlers.
    case CloudFailureAction::retry:
    case CloudFailureAction::contactSupport:
        return true;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // with switch warnings on can point here when an action is added.
    return false;
}

// Percent-encodes with the query's allowed characters less "+&=#?".
QString encodeForMail(const QString &text)
{
    // QUrl's query set, as the mail programs read it: unreserved characters
    // and the sub-delimiters and ":@/" left as they are.
    const QByteArray keep = "!$'()*,;:@/";
    // Encoding works on the UTF-8 bytes, so the result is plain ASCII and fromLatin1() loses
    // nothing. A space becomes %20, a line break %0A and "&" %26; an "&" left as it is in a book
    // title would end the body field early.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(keep));
}

} // namespace

// presentCloudCopyProblemIfNeeded() recognises the failure by comparing this whole text, so code
// that records the reason has to take it from here and not write its own wording.
QString CloudFailureGuidance::cloudCopyProblemReason()
{
    return tr("Cloud copy has a problem. Open Folivo on the device where you added this book and "
              "sync again.");
}

// Codes are compared exactly, with case. An absent code becomes an empty string, matches no row
// and falls to the last one, as does an unknown code such as "timeout". That last row is the only
// one that offers a retry, which decides what guidance() counts.
CloudFailureGuidance CloudFailureGuidance::baseGuidance(const CloudImportFailure &failure)
{
    using A = CloudFailureAction;
    const QString code = failure.failureCode.value_or(QString());
    if (code == u"not_signed_in")
        return make(tr("Sign in first"), tr("Sign in to use cloud digest and sync."), A::signIn,
                    tr("Log In"));
    if (code == u"cloud_disabled")
        return make(tr("Turn on AI data processing"),
                    tr("Agree to AI data processing in Settings to let AI read the whole file."),
                    A::openSettings, tr("Settings"));
    if (code == u"file_too_large")
        return make(tr("File too large"),
                    tr("Cloud limit is 128 MB per file.\nCompress or split it, then import again."),
                    A::chooseFile, tr("Choose Another File"));
    if (code == u"sync_quota_exceeded")
        return make(tr("Cloud storage is full"),
                    tr("Delete cloud copies or chats you no longer need, then try again."),
                    A::freeUpSpace, tr("Free Up Space"));
    if (code == u"needs_ocr")
        return make(tr("This looks like a scan"),
                    tr("Text inside images can't be read yet.\nTry a PDF or EPUB with real text."),
                    A::chooseFile, tr("Choose Another File"));
    if (code == u"missing_original")
        return make(tr("Original file not found"),
                    tr("The original is no longer on this device. Import the file again."),
                    A::chooseFile, tr("Choose Another File"));
    if (code == u"hash_mismatch")
        return make(tr("Upload was interrupted"),
                    tr("The file was damaged on the way. Choose it again to upload."),
                    A::chooseFile, tr("Choose Another File"));
    if (code == u"cloud_daily_limit")
        return make(tr("Daily limit reached"),
                    tr("Failed submissions count too. Try again tomorrow."), A::none, std::nullopt);
    // Three codes share one answer: the user can only wait, so there is no button.
    if (code == u"cloud_job_in_flight" || code == u"cloud_queue_full"
        || code == u"running_elsewhere")
        return make(tr("Another book is being processed"),
                    tr("It starts when the one ahead finishes. Try again in a moment."), A::none,
                    std::nullopt);
    if (code == u"network")
        return make(tr("No connection"),
                    tr("Check your network. Cloud digest continues when you're back online."),
                    A::none, std::nullopt);
    if (code == u"drm_protected")
        return make(tr("This book is DRM protected"),
                    tr("DRM-protected files can't be imported. Use a DRM-free copy."), A::none,
                    std::nullopt);
    if (code == u"unsupported_format")
        return make(tr("Format not supported"),
                    tr("Convert the file to PDF or EPUB and import it again."), A::none,
                    std::nullopt);
    if (code == u"parse_failed")
        return make(tr("We can't read this file"),
                    tr("The file may be damaged. Try the original again, or contact us."),
                    A::contactSupport, tr("Contact Support"));
    if (code == u"bundle_invalid_original" || code == u"bundle_decode_failed"
        || code == u"bundle_import_failed")
        return make(tr("Couldn't save the result"),
                    tr("Processing finished, but this device couldn't save it."), A::contactSupport,
                    tr("Contact Support"));
    // The fallback for codes without a row. Giving a code its own row above with another action
    // also takes it out of the repeated-failure count.
    return make(tr("Digest didn't finish"),
                tr("Cloud processing didn't finish. You can try again."), A::retry,
                tr("Try Again"));
}

CloudFailureGuidance CloudFailureGuidance::guidance(const CloudImportFailure &failure,
                                                    const Services &services)
{
    const CloudFailureGuidance base = baseGuidance(failure);
    // Only retryable failures are counted, and a count needs both a book to file it under and a
    // store to keep it in. Other failures leave an existing count as it is, neither raised nor
    // reset.
    if (base.primary != CloudFailureAction::retry || !failure.bookId || !services.defaults)
        return base;
    const QString key = QStringLiteral("cloudFailureCount.") + *failure.bookId;
    // A current index shows that the book did get through at some point, so earlier failures are
    // forgotten and this one is not counted. Without the callback the count just goes on.
    if (services.hasCurrentVectorIndex && services.hasCurrentVectorIndex(*failure.bookId)) {
        services.defaults->remove(key);
        return base;
    }
    // A missing value reads as 0. Three countable failures of one book store 1, 2 and 3; the first
    // two return the retry guidance, the third the offer of support. The count is not reset then,
    // so a fourth gives support again.
    const qint64 count = services.defaults->integer(key, 0) + 1;
    services.defaults->setValue(key, count);
    if (count >= 3)
        return make("This book keeps failing",
                    "It failed several times. Contact us and we'll look into it.",
                    CloudFailureAction::contactSupport, "Contact Support");
    return base;
}

void CloudFailureGuidance::present(const CloudImportFailure &failure,
                                   const CloudFailureHandlers &handlers, const Services &services)
{
    // Returning before guidance() matters: a failure that cannot be shown does not raise the
    // book's count.
    if (!services.dialogs)
        return;
    // Called once and kept, since a second call for the same failure would count it twice.
    const CloudFailureGuidance g = guidance(failure, services);
    LivoDialogSpec spec;
    spec.title = g.title;
    spec.message = g.message;
    if (offersButton(g, handlers, services)) {
        const CloudFailureAction action = g.primary;
        // The action captures copies, so it can run after this function has returned and its
        // references are gone. The pointers inside the services are still only borrowed and have
        // to outlive the dialog.
        spec.actions.append(LivoDialogSpec::Action::make(
            *g.primaryTitle, LivoDialogSpec::Action::Role::normal,
            [action, failure, handlers, services](const LivoDialogSpec::Outcome &) {
                perform(action, failure, handlers, services);
            }));
    }
    spec.cancelTitle = tr("Got it");
    services.dialogs->present(spec);
}

void CloudFailureGuidance::perform(CloudFailureAction action, const CloudImportFailure &failure,
                                   const CloudFailureHandlers &handlers, const Services &services)
{
    // Calling an empty std::function throws std::bad_function_call, so an absent handler is
    // skipped here.
    const auto call = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (action) {
    // The count is left alone here; it was already raised when the guidance was worked out. A
    // failure without a book has nothing to start again.
    case CloudFailureAction::retry:
        if (failure.bookId && services.cloudImport)
            services.cloudImport->startDigest(*failure.bookId);
        break;
    case CloudFailureAction::signIn:
        call(handlers.onSignIn);
        break;
    case CloudFailureAction::openSettings:
        call(handlers.onOpenSettings);
        break;
    case CloudFailureAction::chooseFile:
        call(handlers.onChooseFile);
        break;
    case CloudFailureAction::freeUpSpace:
        // The caller's own handler wins over the general settings page. offersButton() accepts
        // either of the two, so both places have to change together.
        call(handlers.onFreeUpSpace ? handlers.onFreeUpSpace : services.openCloudSpaceSettings);
        break;
    // The braces are needed: without them the jump to the case below would cross the
    // initialisation of title, which C++ rejects.
    case CloudFailureAction::contactSupport: {
        std::optional<QString> title;
        if (failure.bookId && services.bookTitle)
            title = services.bookTitle(*failure.bookId);
        // A file that failed before it became a library book has no title to look up, so its file
        // name identifies it in the mail.
        if (!title)
            title = failure.filename;
        openSupportMail(title, failure.failureCode, services);
        break;
    }
    case CloudFailureAction::none:
        break;
    }
}

// All conditions are tested before anything is raised, so false means that no dialog was shown and
// the caller may still report the failure in its own way.
bool CloudFailureGuidance::presentCloudCopyProblemIfNeeded(
    const QString &bookId, const std::optional<QString> &failedReason, const Services &services)
{
    if (!failedReason || *failedReason != cloudCopyProblemReason() || !services.dialogs)
        return false;
    LivoDialogSpec spec;
    spec.title = tr("Cloud copy has a problem");
    spec.message = tr("Open Folivo on the device where you first added this book, and sync again.");
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("Contact Support"), LivoDialogSpec::Action::Role::normal,
                                     [bookId, services](const LivoDialogSpec::Outcome &) {
                                         contactSupportAboutCloudCopy(bookId, services);
                                     }));
    spec.cancelTitle = tr("Got it");
    services.dialogs->present(spec);
    return true;
}

void CloudFailureGuidance::contactSupportAboutCloudCopy(const QString &bookId,
                                                        const Services &services)
{
    std::optional<QString> title;
    if (services.bookTitle)
        title = services.bookTitle(bookId);
    // No import failure is at hand on this path, so a fixed code fills the mail's error line and
    // tells these mails from the ones perform() opens.
    openSupportMail(title, QStringLiteral("cloud_copy_problem"), services);
}

void CloudFailureGuidance::openSupportMail(const std::optional<QString> &bookTitle,
                                           const std::optional<QString> &errorCode,
                                           const Services &services)
{
    // An address that supportMailURL() turns down and an absent opener both end here without a
    // mail and without a message to the user.
    const std::optional<QUrl> url = supportMailURL(bookTitle, errorCode, services.supportAddress);
    if (url && services.openUrl)
        services.openUrl(*url);
}

std::optional<QUrl> CloudFailureGuidance::supportMailURL(const std::optional<QString> &bookTitle,
                                                         const std::optional<QString> &errorCode,
                                                         const QString &supportAddress)
{
    // An address that is not one plain mailbox would let a setting add
    // headers or recipients to the message.
    const QString address = supportAddress.trimmed();
    if (address.isEmpty() || address.count(u'@') != 1 || address.contains(u'?')
        || address.contains(u'&') || address.contains(u',') || address.contains(u' '))
        return std::nullopt;
    // The two empty strings put two line breaks before the marker line, which leaves room for the
    // user's own words above the details. A missing or empty title or code is written as "-", so
    // each line keeps its place.
    const QStringList lines {
        QString(),
        QString(),
        tr("--- Added automatically, please keep ---"),
        tr("Book") + QStringLiteral(": ")
            + (bookTitle && !bookTitle->isEmpty() ? *bookTitle : QStringLiteral("-")),
        tr("Error") + QStringLiteral(": ")
            + (errorCode && !errorCode->isEmpty() ? *errorCode : QStringLiteral("-")),
        tr("Device") + QStringLiteral(": ") + deviceDescription(),
        tr("Version") + QStringLiteral(": Folivo ") + DeviceIdentity::appVersion(),
    };
    // Only the subject and the body are encoded. The address goes in as it is, which is why it is
    // checked first.
    const QString text = QStringLiteral("mailto:") + address + QStringLiteral("?subject=")
        + encodeForMail(tr("Folivo cloud issue")) + QStringLiteral("&body=")
        + encodeForMail(lines.join(u'\n'));
    // Strict mode rejects malformed text where the default mode would try to repair it, so a bad
    // address ends in no URL instead of an altered one.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString CloudFailureGuidance::deviceDescription()
{
    return describeDevice(DeviceIdentity::modelName(), QSysInfo::prettyProductName());
}

// Takes both names as arguments, so the fallbacks can be tried without the real machine. With both
// empty the result is "Linux computer / " followed by the kernel's type and version; a model read
// as " X1\n" comes out as "X1".
QString CloudFailureGuidance::describeDevice(const QString &modelName, const QString &systemName)
{
    // Both are read from files of the system: one line each, whatever they hold.
    const QString model = modelName.simplified();
    const QString system = systemName.simplified();
    return (model.isEmpty() ? QStringLiteral("Linux computer") : model) + QStringLiteral(" / ")
        + (system.isEmpty() ? QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion() : system);
}

} // namespace folivo
