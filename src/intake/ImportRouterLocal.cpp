/*
 * Runs the import of one staged file on this device and reports how it ended. importLocally lists
 * the file as running, first asks the cloud coordinator whether a pending reimport settles it, and
 * otherwise has the library store it on the thread pool. While that runs, an observer checks the
 * account at each reported step and queues the fraction back to the router. A map holds one token
 * and one fraction per running file, which the query, cancel and progress methods share. A failure
 * becomes telemetry properties before the staged copy is removed, because its size is read from
 * disk.
 */
#include "intake/ImportRouter.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "import/ImportLibrary.h"
#include "import/ImportProgress.h"
#include "import/ImportReveal.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalImportStageError.h"
#include "import/LocalMobiImportError.h"
#include "import/LocalReadingImporter.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

namespace folivo {

namespace {

// The return after the switch covers a value outside the listed cases. Without a default label,
// the compiler can warn when a new case has no code here.
QString epubCode(LocalEpubImportError error)
{
    switch (error) {
    case LocalEpubImportError::CannotOpen:
        return QStringLiteral("cannot_open");
    case LocalEpubImportError::ResourceLimit:
        return QStringLiteral("resource_limit");
    case LocalEpubImportError::Empty:
        return QStringLiteral("empty_content");
    case LocalEpubImportError::InvalidStructure:
        return QStringLiteral("invalid_structure");
    }
    return QStringLiteral("local_import_failed");
}

QString mobiCode(LocalMobiImportError error)
{
    switch (error) {
    case LocalMobiImportError::CannotOpen:
        return QStringLiteral("cannot_open");
    case LocalMobiImportError::DrmProtected:
        return QStringLiteral("drm_protected");
    case LocalMobiImportError::UnsupportedFormat:
        return QStringLiteral("unsupported_format");
    case LocalMobiImportError::ConversionFailed:
        return QStringLiteral("conversion_failed");
    }
    return QStringLiteral("local_import_failed");
}

// Each upper bound is exclusive: 1,048,576 bytes already count as 1_to_10mb, and 134,217,728 bytes
// as over_128mb.
QString sizeBucket(qint64 size)
{
    if (size < 1'048'576)
        return QStringLiteral("under_1mb");
    if (size < 10'485'760)
        return QStringLiteral("1_to_10mb");
    if (size < 134'217'728)
        return QStringLiteral("10_to_128mb");
    return QStringLiteral("over_128mb");
}

} // namespace

// A bound belongs to the longer bucket: 999 ms gives under_1s, 1,000 ms gives 1_to_10s and 10,000
// ms gives over_10s. A negative span, as after the clock was set back, falls into under_1s.
QString ImportRouter::durationBucket(std::chrono::milliseconds elapsed)
{
    if (elapsed < std::chrono::seconds(1))
        return QStringLiteral("under_1s");
    if (elapsed < std::chrono::seconds(10))
        return QStringLiteral("1_to_10s");
    return QStringLiteral("over_10s");
}

// Builds the properties in layers, where a later insert replaces an earlier value of the same key:
// general values, then those of a recognised EPUB or MOBI error, then the stage that came with the
// error. An EPUB error wrapped with a stage therefore keeps its own code but reports the wrapper's
// stage instead of epub_parse.
QVariantMap ImportRouter::reportLocalFailure(const Error &error, const QString &filePath)
{
    static const QSet<QString> formats { QStringLiteral("pdf"),  QStringLiteral("epub"),
                                         QStringLiteral("mobi"), QStringLiteral("azw"),
                                         QStringLiteral("azw3"), QStringLiteral("docx"),
                                         QStringLiteral("txt"),  QStringLiteral("md") };
    const QString extension = LocalReadingImporter::pathExtension(filePath);
    // An extension outside the set becomes unknown, so no free text from a file name gets into the
    // event.
    const QString format = formats.contains(extension) ? extension : QStringLiteral("unknown");
    const QFileInfo info(filePath);
    // A path that is gone or is not a regular file has no size to read and counts as under_1mb.
    const QString size = info.isFile() ? sizeBucket(info.size()) : QStringLiteral("under_1mb");

    QVariantMap properties {
        { QStringLiteral("format"), format },
        { QStringLiteral("stage"), QStringLiteral("local_import") },
        { QStringLiteral("code"), QStringLiteral("local_import_failed") },
        { QStringLiteral("size_bucket"), size },
    };
    std::optional<QString> stage;
    Error underlying = error;
    // Unwrapped first, since the checks below have to see the error inside the stage wrapper.
    if (const std::optional<LocalImportStageError> staged = LocalImportStageError::from(error)) {
        stage = staged->stage;
        underlying = staged->underlying;
    }
    if (const auto epub = localEpubImportErrorCase(underlying)) {
        properties.insert(QStringLiteral("stage"), QStringLiteral("epub_parse"));
        properties.insert(QStringLiteral("code"), epubCode(*epub));
    } else if (const auto mobi = localMobiImportErrorCase(underlying)) {
        properties.insert(QStringLiteral("stage"), QStringLiteral("mobi_convert"));
        properties.insert(QStringLiteral("conversion_path"), QStringLiteral("libmobi"));
        properties.insert(QStringLiteral("code"), mobiCode(*mobi));
    } else {
        properties.insert(QStringLiteral("system_status"), qint64(underlying.code));
    }
    if (stage)
        properties.insert(QStringLiteral("stage"), *stage);
    // Set by extension as well, so a MOBI file that failed with another kind of error still names
    // its conversion path.
    if (format == QLatin1String("mobi") || format == QLatin1String("azw")
        || format == QLatin1String("azw3"))
        properties.insert(QStringLiteral("conversion_path"), QStringLiteral("libmobi"));
    return properties;
}

std::optional<double> ImportRouter::localImportFraction(const QString &filePath) const
{
    const auto it = m_localProgress.constFind(filePath);
    if (it == m_localProgress.constEnd())
        return std::nullopt;
    return it->fraction;
}

// Only asks for the stop: the entry stays until importLocally ends, so true does not mean the
// import is over.
bool ImportRouter::cancelLocalImport(const QString &filePath)
{
    const auto it = m_localProgress.constFind(filePath);
    if (it == m_localProgress.constEnd())
        return false;
    it->token.cancel();
    return true;
}

// The fraction only grows: after 0.4, a 0.3 or a second 0.4 is dropped without a signal. An entry
// starts at 0, so a report of 0 gives no signal either.
void ImportRouter::noteLocalFraction(const QString &filePath, double fraction)
{
    const auto it = m_localProgress.find(filePath);
    // A fraction that arrives after its import ended, or behind a later one.
    if (it == m_localProgress.end() || fraction <= it->fraction)
        return;
    it->fraction = fraction;
    Q_EMIT localImportProgressChanged(filePath, fraction);
}

// The parameters are taken by value because the coroutine outlives the call that started it. Both
// waits are followed by a check of alive, as the router may be gone by then and its members must
// not be touched.
QCoro::Task<void> ImportRouter::importLocally(FileFinished release, QString filePath,
                                              QString fileName, BookCallback onImported,
                                              FailureCallback onFailed, bool reveal,
                                              std::optional<QString> owner)
{
    const std::shared_ptr<bool> alive = m_alive;
    Clock &clock = *m_services.clock;
    // Taken before the wait for a pending reimport, so a failure's duration includes that wait.
    const QDateTime started = clock.now();
    m_localImports.append(filePath);
    // The import reports its steps on a worker thread; the relay brings them
    // here. The observer outlives the import's thread work.
    const CancellationToken token;
    m_localProgress.insert(filePath, LocalImport { token, 0 });
    const auto observer = std::make_shared<ImportProgress::Observer>();
    observer->token = token;
    // Copied out of the router, like the hook below, because the observer calls them on a worker
    // thread, where the router may already be gone.
    const std::function<std::optional<QString>()> userNow = m_services.account.currentUserId;
    const std::function<void(ImportBatchMoment, const QString &)> reached = m_hooks.reached;
    observer->onFraction = [relay = m_relay, filePath, userNow, owner, token,
                            reached](double fraction) {
        if (reached)
            reached(ImportBatchMoment::storing, filePath);
        // Signed out, or in as someone else: the import stops before its
        // next step and what it wrote is taken back, as for a cancel. (The
        // keychain answers from any thread.)
        if (userNow && userNow() != owner)
            token.cancel();
        // Held until the call is queued, so the router pointer stays valid between the test and
        // its use.
        const QMutexLocker lock(&relay->mutex);
        if (ImportRouter *router = relay->router)
            QMetaObject::invokeMethod(
                router,
                [router, filePath, fraction] { router->noteLocalFraction(filePath, fraction); },
                Qt::QueuedConnection);
    };
    Q_EMIT localImportsChanged();

    std::optional<QString> bookId;
    std::optional<Error> failure;
    // An error ends the import as failed, a book id settles the file without a local import, and
    // an empty value lets the import go on.
    const Expected<std::optional<QString>> restored
        = co_await m_services.cloud->completePendingReimport(filePath);
    if (!*alive)
        co_return;
    if (!restored) {
        failure = restored.error();
    } else if (*restored) {
        bookId = **restored;
    } else if (currentUser() != owner) {
        token.cancel(); // not stored for another account
        // The quiet branch below needs both the cancelled token and this error. A different error
        // after a cancel is still reported as a failure.
        failure = ImportProgress::cancelledError();
    } else {
        const ImportLibrary *library = m_services.library;
        // The lambda shares ownership of the observer but holds the library as a plain pointer, so
        // the library has to outlive the thread's work even if the router does not.
        QFuture<Expected<QString>> importing
            = QtConcurrent::run([library, filePath, fileName, observer] {
                  return library->importFile(filePath, fileName, observer.get());
              });
        const Expected<QString> imported = co_await importing;
        if (!*alive)
            co_return;
        if (imported)
            bookId = *imported;
        else
            failure = imported.error();
    }

    // The book id decides first, so a cancel that came too late still ends as a success.
    if (bookId) {
        m_services.center->post(LocalBookStore::libraryDidChange);
        if (onImported)
            onImported(*bookId);
        if (reveal)
            m_services.center->post(ImportReveal::name, *bookId);
    } else if (const Error error = failure.value_or(Error());
               token.isCancelled() && ImportProgress::isCancelledError(error)) {
        // Cancelled by the user, or stopped by a change of account: nothing
        // to report.
    } else {
        QVariantMap properties = reportLocalFailure(error, filePath);
        const auto elapsed = std::chrono::milliseconds(started.msecsTo(clock.now()));
        properties.insert(QStringLiteral("duration_bucket"), durationBucket(elapsed));
        track(QStringLiteral("book_import_fail"), properties);
        publishFailure(filePath, fileName, error, true, onFailed);
    }
    // Success, failure and cancel all end here. Both collections are cleared before the signal, so
    // a listener that asks for the running imports no longer finds this one.
    if (release)
        release(filePath);
    m_services.cloud->removeTemporaryImportCopy(filePath);
    m_localImports.removeOne(filePath);
    m_localProgress.remove(filePath);
    Q_EMIT localImportsChanged();
}

} // namespace folivo
