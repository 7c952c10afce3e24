/*
 * Turns the package downloaded by a cloud run into a book of the local library. installResult
 * checks that the account is still the run's and that the source file still has the expected
 * identity, then passes the package to the import function, whose progress comes back through
 * applySavingProgress. On success it cleans up and calls finishInstalledBook, which announces the
 * book. The outcome is an optional error, and nullopt means installed. The shared alive flag is
 * read after every suspension before self is used again, since the coordinator may be gone by
 * then.
 */
#include "cloud/import/CloudImportRun.h"

#include "cloud/processing/CloudDigestClient.h"
#include "import/ImportBreadcrumbs.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtConcurrent>

namespace folivo {

namespace {

const QString didBecomeReady = QStringLiteral("folivo.cloudDigest.didBecomeReady");

// A run's steps are information, quiet unless QT_LOGGING_RULES asks
// ("folivo.cloud.import.info=true"); its failures are printed.
Q_LOGGING_CATEGORY(lcCloudImport, "folivo.cloud.import")

} // namespace

// ---- Installation ----------------------------------------------------------------------------

void CloudImportCoordinator::applySavingProgress(const QString &key, double fraction)
{
    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [&key](const Progress &p) { return p.id == key; });
    // The row can disappear while the import still reports; late progress is dropped rather than
    // bringing the row back.
    if (row == m_inFlight.end())
        return;
    row->stageText = cloudImportText("Saving to library");
    row->showsPercent = true;
    // The bar stays within 0 to 1 and never moves back: with 0.6 shown, a report of 0.4 changes
    // nothing and one of 1.3 gives 1.0.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped >= row->fraction)
        row->fraction = clamped;
    Q_EMIT inFlightChanged();
}

QCoro::Task<std::optional<CloudRunError>>
CloudImportCoordinator::installResult(CloudImportCoordinator *self, std::shared_ptr<bool> alive,
                                      std::shared_ptr<Run> run, QString packagePath,
                                      std::optional<QString> bookId)
{
    // The account can change during a long run, and the result must not land in another user's
    // library.
    if (!sameImportAccount(self->currentUser(), run->account))
        co_return CloudRunError::cancelled();
    const QString source = run->item.filePath;

    // With no expected id there is nothing to compare, and the id the import returns is accepted
    // as it is.
    bool checkIdentity = bookId.has_value();
    bool keptAsEpub = false;
    if (checkIdentity && QFileInfo(source).suffix().toLower() == QLatin1String("epub")) {
        // The library keeps Kindle books as EPUB files, whose bytes are not
        // the book's.
        const QString folder = LocalBookStore::libraryDirectory();
        LocalBookStore::ensureDirectory(folder);
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadOrRebuildMeta(
            *bookId, QDir(folder).filePath(*bookId + QStringLiteral(".json")));
        // Missing metadata or a missing format reads as an empty string, so such a book counts as
        // a plain EPUB and keeps its identity check.
        const QString format = meta ? meta->format.value_or(QString()).toLower() : QString();
        if (format == QLatin1String("mobi") || format == QLatin1String("azw3")
            || format == QLatin1String("azw"))
            keptAsEpub = true;
        checkIdentity = !keptAsEpub;
    }
    // A Kindle book's result must be the EPUB that was sent before it is
    // named after the library's book; any other book's, the book itself.
    std::optional<QString> sentBookId;
    if ((checkIdentity || keptAsEpub) && QFileInfo(source).isFile()) {
        // The file is hashed on a pool thread so that a large book does not block the caller; the
        // path is captured by value.
        QFuture<BookIdentityResult> hashing
            = QtConcurrent::run([source] { return BookIdentity::userBookId(source); });
        const BookIdentityResult identity = co_await hashing;
        if (!*alive)
            co_return CloudRunError::cancelled();
        if (!identity)
            co_return CloudRunError::other(Error(QStringLiteral("folivo.bookIdentity"), 1,
                                                 cloudImportText("The file couldn't be read.")));
        // A file that is no longer the expected book stops here, before the library is touched.
        if (checkIdentity && identity.value() != *bookId)
            co_return CloudRunError::other(CloudFailureText::identityMismatchBeforeImport());
        sentBookId = identity.value();
    }

    QElapsedTimer timer;
    timer.start();
    BookBundleManager::OfflinePackageImport request;
    request.packagePath = packagePath;
    request.isCloudCopy = true;
    request.expectedBookId = bookId;
    // The service names the result after the EPUB it was sent: it is the
    // library's Kindle book all the same.
    if (keptAsEpub) {
        request.installAsBookId = bookId;
        request.expectedPackageBookId = sentBookId;
    }
    request.keepLibraryTitle = bookId.has_value();
    request.expectedUserId = run->account;
    request.reviveDeleted = true;
    const QString key = run->key;
    // The import may report after the coordinator is gone, so the callback holds its own copies of
    // the flag and the key.
    request.progress = [self, alive, key](double fraction) {
        if (*alive)
            self->applySavingProgress(key, fraction);
    };
    // An import function supplied with the services takes precedence over the bundle manager's
    // own.
    PackageImport importPackage = self->m_services.importPackage;
    if (!importPackage)
        importPackage = &BookBundleManager::importOfflinePackage;
    const Expected<QString> imported = co_await importPackage(std::move(request));
    if (!*alive)
        co_return CloudRunError::cancelled();
    if (!imported) {
        const Error &cause = imported.error();
        printCloudImportLine(QStringLiteral("[folivo:cloud-import] bundle import failed: ")
                             + cause.localizedDescription);
        ImportBreadcrumbs::action(QStringLiteral("import.bundle.failed code=%1 book=%2 error=%3")
                                      .arg(CloudFailureText::bundleFailureCode(cause),
                                           bookId.value_or(QStringLiteral("-")),
                                           cause.localizedDescription.left(300)));
        QFile::remove(packagePath);
        co_return CloudRunError::bundleImport(cause);
    }
    qCInfo(lcCloudImport).noquote()
        << QStringLiteral("[folivo:cloud-import] saved to library: seconds=")
            + QString::number(double(timer.elapsed()) / 1000.0);
    // The id returned by the import has the last word: a different one ends the run as a failure,
    // and the book is not announced as ready.
    if (bookId && *imported != *bookId)
        co_return CloudRunError::other(CloudFailureText::identityMismatchAfterImport());
    QFile::remove(packagePath);
    self->removeTemporaryImportCopy(source);
    self->finishInstalledBook(run->account, *imported, key);
    co_return std::nullopt;
}

void CloudImportCoordinator::finishInstalledBook(const std::optional<QString> &account,
                                                 const QString &bookId, const QString &key)
{
    // The import suspended in between, so the account is compared once more; after a switch the
    // book is neither completed nor announced here.
    if (!sameImportAccount(currentUser(), account))
        return;
    completeAlreadyReady(bookId, key);
    // The general library change goes out before the notice that names the ready book.
    if (m_services.center) {
        m_services.center->post(LocalBookStore::libraryDidChange);
        m_services.center->post(didBecomeReady, bookId);
    }
}

} // namespace folivo
