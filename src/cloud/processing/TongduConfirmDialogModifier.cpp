/*
 * Asks the user before a book is uploaded for a digest, then starts it. presentConfirmation()
 * either raises a sign-in notice or checks the book's index on a worker thread and goes on to
 * raise(), whose button runs the static confirm(). That one obtains consent if it was missing and
 * ends in startIfAllowed(), which tests session and consent once more. From the button on,
 * everything works on a copied Context and not on the object, and the account stored in it is
 * compared again before each step that acts.
 */
#include "cloud/processing/TongduConfirmDialogModifier.h"

#include "account/SessionStore.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "design/LivoDialogSpec.h"
#include "import/ImportPolicy.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "telemetry/CrashReporting.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QPointer>
#include <QtConcurrent>

namespace folivo {

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references would dangle after the first co_await.
QCoro::Task<void> presentTask(QPointer<TongduConfirmDialogModifier> self,
                              std::function<bool(const QString &)> needsReprocessing,
                              QString bookId, std::function<void(bool)> raise)
{
    // The check owns its copies, so the worker thread never touches the modifier, which may be
    // destroyed meanwhile.
    auto check = [needsReprocessing = std::move(needsReprocessing), bookId] {
        return needsReprocessing ? needsReprocessing(bookId)
                                 : LocalBookStore::isLegacyVectorIndex(bookId);
    };
    const bool reprocess = co_await QtConcurrent::run(std::move(check));
    if (self)
        raise(reprocess);
}

// The dialog centre is used without a test, so callers check it for null first.
void raiseNotice(LivoDialogCenter *dialogs, const QString &title, const QString &message)
{
    LivoDialogSpec spec;
    spec.title = title;
    spec.message = message;
    spec.cancelTitle = TongduConfirmDialogModifier::tr("OK");
    dialogs->present(spec);
}

} // namespace

TongduConfirmDialogModifier::TongduConfirmDialogModifier(QString bookId, Services services,
                                                         QObject *parent)
    : QObject(parent)
    , m_bookId(std::move(bookId))
    , m_services(std::move(services))
{
}

TongduConfirmDialogModifier::~TongduConfirmDialogModifier() = default;

bool TongduConfirmDialogModifier::signedIn(const Services &services)
{
    // A token function that is set wins outright: if it returns nothing, the user counts as signed
    // out and the session is not asked.
    const std::optional<QString> token = services.token ? services.token()
        : services.session                              ? services.session->token()
                                                        : std::optional<QString>();
    return token && !token->isEmpty();
}

bool TongduConfirmDialogModifier::consented(const Services &services)
{
    // Without defaults there is no record of consent, so the answer is no.
    return services.defaults && services.defaults->boolean(ImportPolicy::consentKey, false);
}

void TongduConfirmDialogModifier::presentConfirmation()
{
    if (!m_services.dialogs)
        return;
    // Tested before the index check, so a signed-out user gets the notice at once and no book
    // files are read.
    if (!signedIn(m_services)) {
        raiseNotice(m_services.dialogs, tr("Sign In Required"),
                    tr("Sign in first to use cloud processing."));
        Q_EMIT raised();
        return;
    }
    // Whether the vectors are an older model's is read from the book's files,
    // away from the GUI thread; the dialog follows.
    QPointer<TongduConfirmDialogModifier> self(this);
    std::function<void(bool)> raiseIt = [self](bool reprocess) {
        if (self)
            self->raise(reprocess);
    };
    // The returned task is dropped on purpose: a QCoro task starts running at once and goes on
    // without its handle.
    presentTask(self, m_services.needsReprocessing, m_bookId, std::move(raiseIt));
}

void TongduConfirmDialogModifier::raise(bool reprocess)
{
    // Read when the dialog is built and handed to the button, so the button's wording and what it
    // does rest on the same value.
    const bool needsConsent = !consented(m_services);
    LivoDialogSpec spec;
    if (reprocess) {
        spec.title = tr("Vector model upgraded");
        spec.message = tr("The vector model has been upgraded. The original file will be uploaded "
                          "to the cloud for re-processing, and deleted immediately after "
                          "completion.");
    } else {
        spec.title = tr("Digest this file?");
        spec.message = tr("The original file will be uploaded to the cloud for processing, and "
                          "will be deleted from the server immediately after completion.");
    }
    // Missing consent decides the wording before reprocessing does: an older index without consent
    // gives "Agree and Digest", not "Digest Again".
    QString button;
    if (needsConsent)
        button = tr("Agree and Digest");
    else
        button = reprocess ? tr("Digest Again") : tr("Start Digest");
    // The action holds its own copy of what it needs.
    const std::optional<QString> account = accountOf(m_services);
    Context context { m_bookId, m_services, m_startedBookId, account };
    spec.actions.append(
        LivoDialogSpec::Action::make(button, LivoDialogSpec::Action::Role::normal,
                                     [context, needsConsent](const LivoDialogSpec::Outcome &) {
                                         confirm(context, needsConsent);
                                     }));
    spec.cancelTitle = tr("Maybe Later");
    m_services.dialogs->present(spec);
    Q_EMIT raised();
}

void TongduConfirmDialogModifier::confirm(bool needsConsent)
{
    // The account is read at the time of this call, so a direct call is bound to whoever is signed
    // in now, while the dialog's button is bound to the account it was raised for.
    const std::optional<QString> account = accountOf(m_services);
    confirm(Context { m_bookId, m_services, m_startedBookId, account }, needsConsent);
}

namespace {

QCoro::Task<void> consentThenStart(SessionStore *session, LivoDialogCenter *dialogs,
                                   std::function<bool()> start)
{
    Expected<void> accepted = co_await session->acceptConsent();
    // A refused or failed consent ends here with a notice, and start is not called, so nothing is
    // uploaded.
    if (!accepted) {
        if (dialogs)
            raiseNotice(dialogs, TongduConfirmDialogModifier::tr("Cloud Processing Failed"),
                        accepted.error().localizedDescription);
        co_return;
    }
    start();
}

} // namespace

void TongduConfirmDialogModifier::confirm(const Context &context, bool needsConsent)
{
    // Comes before any effect: if account A raised the dialog and B has signed in since, the press
    // is dropped without a trace.
    if (!sameAccount(context))
        return;
    *context.startedBookId = context.bookId;
    CrashReporting::actionBreadcrumb(QStringLiteral("digest.confirm.tapped"));
    const Services &services = context.services;
    // The account is compared again inside the function because it may run much later, after the
    // wait for consent, during which the user can sign out or switch.
    std::function<bool()> start = [context] {
        return sameAccount(context) && startIfAllowed(context.services, context.bookId);
    };
    if (needsConsent && services.session) {
        consentThenStart(services.session, services.dialogs, std::move(start));
        return;
    }
    // Also taken when consent is needed but there is no session object; startIfAllowed() then
    // still refuses unless the consent flag is set.
    start();
}

std::optional<QString> TongduConfirmDialogModifier::accountOf(const Services &services)
{
    if (services.account)
        return services.account();
    return services.session ? services.session->userId() : std::nullopt;
}

bool TongduConfirmDialogModifier::sameAccount(const Context &context)
{
    // Two absent accounts compare equal, so this alone does not prove that someone is signed in;
    // startIfAllowed() tests for a token.
    return accountOf(context.services) == context.account;
}

bool TongduConfirmDialogModifier::startIfAllowed(const QString &bookId)
{
    return startIfAllowed(m_services, bookId);
}

bool TongduConfirmDialogModifier::startIfAllowed(const Services &services, const QString &bookId)
{
    // Reads token and consent afresh and does not rely on what the dialog saw. True means that the
    // start was handed to the coordinator, not that the digest succeeded.
    if (!services.cloudImport || !signedIn(services) || !consented(services))
        return false;
    services.cloudImport->startDigest(bookId);
    return true;
}

} // namespace folivo
