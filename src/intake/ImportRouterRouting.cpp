#include "intake/ImportRouter.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "import/ImportBreadcrumbs.h"
#include "import/ImportCandidate.h"
#include "import/ImportPolicy.h"
#include "import/ImportReveal.h"
#include "import/ImportReviewStore.h"
#include "platform/NotificationCenter.h"

#include <QFileInfo>
#include <QUuid>

namespace folivo {

namespace {
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

ImportRoutingChoice makeChoice(const QSet<QString> &localOnly,
                               const std::optional<QString> &batchId)
{
    ImportRoutingChoice choice;
    choice.localOnlyPaths = localOnly;
    choice.batchId = batchId;
    return choice;
}

QCoro::Task<void> runDetached(std::function<QCoro::Task<void>(bool)> save, bool value)
{
    co_await save(value);
}
} // namespace

QCoro::Task<ImportRoutingChoice> ImportRouter::chooseRouting(QStringList files, int batchCount)
{
    if (files.isEmpty())
        co_return ImportRoutingChoice();
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> owner = currentUser();
    const bool signedIn = m_hooks.isSignedIn();
    const bool consented = m_hooks.isConsented();
    const QSet<QString> allPaths(files.cbegin(), files.cend());
    // Signed out, the setting is not loaded and counts as on.
    bool autoSetting = true;
    if (signedIn) {
        QCoro::Task<bool> loading = m_hooks.loadAutoSetting();
        reach(ImportBatchMoment::loadingSetting, QString());
        autoSetting = co_await loading;
        if (!*alive)
            co_return ImportRoutingChoice();
        // Another account (or none) now: nobody is asked about files it did
        // not choose, and the batch's caller abandons them. A question asked
        // now would belong to the new account and wait for its answer.
        if (currentUser() != owner)
            co_return makeChoice(allPaths, std::nullopt);
    }
    const ImportDecision decision = ImportPolicy::decide(int(files.size()), signedIn, consented,
                                                         autoSetting, m_consentDeclined);
    ImportBreadcrumbs::action(
        QStringLiteral("import.decision %1 signedIn=%2 consent=%3 auto=%4")
            .arg(decision.toString(), flag(signedIn), flag(consented), flag(autoSetting)));

    std::optional<QString> batchId;
    if (batchCount >= 2)
        batchId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    switch (decision.kind()) {
    case ImportDecision::Kind::proceed:
        co_return makeChoice(QSet<QString>(), batchId);
    case ImportDecision::Kind::localOnly:
        co_return makeChoice(allPaths, std::nullopt);
    case ImportDecision::Kind::ask:
        break;
    }

    QList<ImportCandidate> candidates;
    for (const QString &path : std::as_const(files))
        candidates.append(ImportCandidate { path });
    const ImportPromptPlan plan = decision.plan();
    QCoro::Task<ImportReviewResult> asking = m_services.review->ask(plan, candidates);
    reach(ImportBatchMoment::asking, QString());
    const ImportReviewResult result = co_await asking;
    if (!*alive)
        co_return ImportRoutingChoice();
    switch (result.kind) {
    case ImportReviewResult::Kind::confirmed: {
        if (result.autoEnabled && *result.autoEnabled != autoSetting) {
            // Saved on its own; the batch does not wait for it.
            auto saving = runDetached(m_hooks.saveAutoSetting, *result.autoEnabled);
        }
        co_return makeChoice(allPaths - result.selected, batchId);
    }
    case ImportReviewResult::Kind::declined:
        // Only the user's own answer counts as declining; a request dropped
        // because the account changed says nothing about the user's wish.
        if (plan.needsConsent && !result.accountChanged)
            m_consentDeclined = true;
        co_return makeChoice(allPaths, std::nullopt);
    case ImportReviewResult::Kind::noPresenter:
        ImportBreadcrumbs::warning(QStringLiteral("import.review.no_presenter"),
                                   QStringLiteral("files=%1").arg(files.size()));
        co_return makeChoice(allPaths, std::nullopt);
    }
    co_return makeChoice(allPaths, std::nullopt);
}

void ImportRouter::route(const QStringList &files, bool reveal, const QSet<QString> &localOnlyPaths,
                         const std::optional<QString> &batchId, BookCallback onImported,
                         FailureCallback onFailed, SignInCallback onSignInRequired,
                         const QHash<QString, QString> &bookIds,
                         const ImportClaimTable::Ref &claims)
{
    if (files.isEmpty())
        return;
    // The batch's account, read once: the imports started below run on
    // other threads, and the account may change before the last is started.
    const std::optional<QString> owner = currentUser();
    const bool signedIn = isSignedIn();
    const bool consented = isConsented();

    QStringList cloudFiles;
    if (consented && (signedIn || onSignInRequired)) {
        for (const QString &path : files) {
            if (!localOnlyPaths.contains(path))
                cloudFiles.append(path);
        }
    }
    QStringList localFiles;
    for (const QString &path : files) {
        if (!cloudFiles.contains(path))
            localFiles.append(path);
    }
    ImportBreadcrumbs::action(
        QStringLiteral("import.route cloud=%1 local=%2 signedOut=%3 useCloud=%4 localOnly=%5")
            .arg(cloudFiles.size())
            .arg(localFiles.size())
            .arg(flag(!signedIn), flag(isConsented()))
            .arg(localOnlyPaths.size()));

    if (!cloudFiles.isEmpty()) {
        if (!signedIn) {
            // Signing in comes first; nothing of the batch is imported.
            m_claims.releaseAll(*claims);
            for (const QString &path : files)
                m_services.cloud->removeTemporaryImportCopy(path);
            onSignInRequired();
            return;
        }
        // A book sent on for processing is a library book at once: one
        // opened on its own is shown, as a local import's is.
        BookCallback cloudImported = onImported;
        if (reveal) {
            NotificationCenter *center = m_services.center;
            cloudImported = [onImported, center](const QString &bookId) {
                if (onImported)
                    onImported(bookId);
                if (center)
                    center->post(ImportReveal::name, bookId);
            };
        }
        m_services.cloud->importFiles(cloudFiles, claimRelease(claims), bookIds, batchId,
                                      std::move(cloudImported));
    }
    for (const QString &path : std::as_const(localFiles)) {
        auto task = importLocally(claimRelease(claims), path, QFileInfo(path).fileName(),
                                  onImported, onFailed, reveal, owner);
    }
}

} // namespace folivo
