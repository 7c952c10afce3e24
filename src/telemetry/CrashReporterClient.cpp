/*
 * Writes messages, feedback and timed spans as JSON files into an outbox directory and posts them
 * to the configured address, deleting a file only after a complete 2xx answer. Reports are begun
 * under m_mutex, filtered outside it and stored by queueReport(), which queues sendPending() on
 * the object's thread. Beside that path, user and breadcrumbs are serialised ahead into global
 * buffers, from which the fatal-signal handler writes a crash file into the same outbox for a
 * later start() to send. Before start() and after close() nothing is captured or sent.
 */
#include "telemetry/CrashReporterClient.h"

#include "platform/AtomicFile.h"
#include "service/ServiceTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace folivo {

namespace {

// What the fatal-signal handler writes: prepared ahead, because the handler
// may only use async-signal-safe calls. Two buffers, swapped atomically, so
// the handler never reads one being rewritten.
constexpr size_t kContextCapacity = 128 * 1024;
char g_context[2][kContextCapacity];
std::atomic<size_t> g_contextLength[2] = { 0, 0 };
// Index of the buffer the handler may read; -1 means that none has been filled, and the crash file
// then has no context.
std::atomic<int> g_activeContext { -1 };
// Built when the handler is installed, because composing a path with Qt allocates memory, which a
// signal handler must not do.
char g_crashPath[4096];
std::atomic<bool> g_handlerInstalled { false };
const int kFatalSignals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };
// The actions in place before ours, at the same index as in kFatalSignals, for
// removeSignalHandler() to put back.
struct sigaction g_previous[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];

// write() may take only part of the data: with 4 of 10 bytes written, the pointer moves on by 4
// and 6 remain. An error ends the attempt, as the handler has nobody to report it to.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

// Stands in for printf, which is not async-signal-safe. Digits come out last first and are
// reversed: -70 is collected as "07-" and written as "-70". Negating in unsigned arithmetic also
// covers the lowest long long, and the do loop writes "0" for zero.
void writeNumber(int fd, long long value)
{
    char digits[24];
    int i = 0;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[i++] = char('0' + v % 10);
        v /= 10;
    } while (v && i < 22);
    if (negative)
        digits[i++] = '-';
    char out[24];
    for (int j = 0; j < i; ++j)
        out[j] = digits[i - 1 - j];
    writeAll(fd, out, size_t(i));
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

void fatalSignalHandler(int sig)
{
    // O_EXCL keeps an existing report from being overwritten, for instance when a second thread
    // crashes too. If the file cannot be created, the process still dies of its signal below.
    const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        const char head[] = "{\"type\":\"crash\",\"signal\":";
        writeAll(fd, head, sizeof(head) - 1);
        writeNumber(fd, sig);
        const char name[] = ",\"signalName\":\"";
        writeAll(fd, name, sizeof(name) - 1);
        writeAll(fd, signalName(sig), std::strlen(signalName(sig)));
        const char time[] = "\",\"crashedAt\":";
        writeAll(fd, time, sizeof(time) - 1);
        writeNumber(fd, (long long)std::time(nullptr));
        const int active = g_activeContext.load();
        if (active >= 0) {
            const char context[] = ",\"context\":";
            writeAll(fd, context, sizeof(context) - 1);
            // The buffer already holds a complete JSON object, so it is copied in as it is.
            // Without a context the key is left out and the closing brace still makes valid JSON.
            writeAll(fd, g_context[active], g_contextLength[active].load());
        }
        writeAll(fd, "}\n", 2);
        ::fsync(fd);
        ::close(fd);
    }
    // Die of the same signal, so the system and a parent see the real cause.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    // The signal is blocked while its handler runs, so the one raised below is delivered when the
    // handler returns, and by then the default action is in place.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

} // namespace

CrashReporterClient::CrashReporterClient(QObject *parent)
    : QObject(parent)
{
}

CrashReporterClient::~CrashReporterClient() { close(); }

// The order matters: refreshCrashContext() does nothing until m_running is set, and the context
// must be ready before the handler can fire. Sending is queued, so files left by an earlier run go
// out once the event loop of this object's thread runs.
void CrashReporterClient::start(const std::function<void(Options &)> &configure)
{
    Options options;
    if (configure)
        configure(options);
    {
        QMutexLocker lock(&m_mutex);
        m_options = options;
        m_running = true;
        m_breadcrumbs = {};
    }
    if (!options.outboxDir.isEmpty())
        QDir().mkpath(options.outboxDir);
    refreshCrashContext();
    installSignalHandler();
    QMetaObject::invokeMethod(this, &CrashReporterClient::sendPending, Qt::QueuedConnection);
}

// Unsent reports stay in the outbox. A sendPending() still queued finds m_running false and
// returns.
void CrashReporterClient::close()
{
    removeSignalHandler();
    QMutexLocker lock(&m_mutex);
    m_running = false;
}

bool CrashReporterClient::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

CrashReporterClient::Options CrashReporterClient::options() const
{
    QMutexLocker lock(&m_mutex);
    return m_options;
}

void CrashReporterClient::addBreadcrumb(QJsonObject breadcrumb)
{
    Filter filter;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        // The filter is copied and called without the lock, because a callback that used this
        // client would otherwise deadlock on the mutex. close() may run in the meantime, hence the
        // second check of m_running.
        filter = m_options.beforeBreadcrumb;
    }
    if (!breadcrumb.contains(QLatin1String("timestamp")))
        breadcrumb.insert(QStringLiteral("timestamp"), isoNow());
    if (filter) {
        auto kept = filter(breadcrumb);
        if (!kept)
            return;
        breadcrumb = *kept;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        m_breadcrumbs.append(breadcrumb);
        // Drops the oldest first: with a limit of 3, the fourth breadcrumb pushes out the first. A
        // limit of zero or less still keeps one.
        while (m_breadcrumbs.size() > qMax(1, m_options.maxBreadcrumbs))
            m_breadcrumbs.removeFirst();
    }
    // Takes the mutex itself, so it must be called after the block above has released it.
    refreshCrashContext();
}

QJsonArray CrashReporterClient::breadcrumbs() const
{
    QMutexLocker lock(&m_mutex);
    return m_breadcrumbs;
}

// The user is stored even while the client is not running, and the next start() puts it into the
// context. nullopt removes the user from later reports.
void CrashReporterClient::setUser(std::optional<QString> id)
{
    {
        QMutexLocker lock(&m_mutex);
        m_user = std::move(id);
    }
    refreshCrashContext();
}

std::optional<QString> CrashReporterClient::user() const
{
    QMutexLocker lock(&m_mutex);
    return m_user;
}

// The caller must hold m_mutex: m_options and m_user are read here, and locking again would
// deadlock. The event_id also becomes part of the file name in queueReport().
QJsonObject CrashReporterClient::envelope(const QString &type) const
{
    QJsonObject report;
    report.insert(QStringLiteral("type"), type);
    report.insert(QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128));
    report.insert(QStringLiteral("timestamp"), isoNow());
    report.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    report.insert(QStringLiteral("release"), m_options.release);
    if (m_user)
        report.insert(QStringLiteral("user"), QJsonObject { { QStringLiteral("id"), *m_user } });
    return report;
}

void CrashReporterClient::captureMessage(const QString &message, const QString &level,
                                         const QJsonObject &extra)
{
    QJsonObject event;
    Filter filter;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        event = envelope(QStringLiteral("event"));
        event.insert(QStringLiteral("breadcrumbs"), m_breadcrumbs);
        filter = m_options.beforeSend;
    }
    event.insert(QStringLiteral("message"), message);
    event.insert(QStringLiteral("level"), level);
    if (!extra.isEmpty())
        event.insert(QStringLiteral("extra"), extra);
    // Runs last so that the filter sees the whole event, breadcrumbs and extra included. An empty
    // result drops the event; otherwise what the filter returns is stored.
    if (filter) {
        auto kept = filter(event);
        if (!kept)
            return;
        event = *kept;
    }
    queueReport(event);
}

void CrashReporterClient::captureFeedback(const QString &message, std::optional<QString> email,
                                          const QList<QByteArray> &attachments)
{
    QJsonObject feedback;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        feedback = envelope(QStringLiteral("feedback"));
    }
    feedback.insert(QStringLiteral("message"), message);
    feedback.insert(QStringLiteral("source"), QStringLiteral("custom"));
    if (email)
        feedback.insert(QStringLiteral("email"), *email);
    if (!attachments.isEmpty()) {
        QJsonArray list;
        // JSON strings cannot carry raw bytes, so each attachment is stored as base64 text.
        for (const QByteArray &data : attachments)
            list.append(QString::fromLatin1(data.toBase64()));
        feedback.insert(QStringLiteral("attachments"), list);
    }
    queueReport(feedback);
}

std::shared_ptr<CrashReporterClient::Span>
CrashReporterClient::startTransaction(const QString &name, const QString &operation)
{
    // A null span is a normal result that finishTransaction() accepts, but code that sets tags or
    // data on the span has to check for it.
    if (!isRunning())
        return nullptr;
    auto span = std::make_shared<Span>();
    span->name = name;
    span->operation = operation;
    span->start = QDateTime::currentDateTimeUtc();
    return span;
}

void CrashReporterClient::finishTransaction(const std::shared_ptr<Span> &span,
                                            std::optional<QString> status)
{
    if (!span)
        return;
    QJsonObject report;
    Filter filter;
    double rate = 1.0;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        report = envelope(QStringLiteral("transaction"));
        filter = m_options.beforeSendSpan;
        rate = m_options.tracesSampleRate;
    }
    // The draw lies in [0, 1). At a rate of 0.25 a draw of 0.1 is kept and 0.25 is dropped; a rate
    // of 0 drops each span, and 1 or more keeps each without drawing.
    if (rate < 1.0 && QRandomGenerator::global()->generateDouble() >= rate)
        return;
    report.insert(QStringLiteral("transaction"), span->name);
    report.insert(QStringLiteral("op"), span->operation);
    report.insert(QStringLiteral("start_timestamp"), span->start.toString(Qt::ISODateWithMs));
    report.insert(QStringLiteral("timestamp"), isoNow());
    report.insert(QStringLiteral("duration_ms"),
                  double(span->start.msecsTo(QDateTime::currentDateTimeUtc())));
    if (!span->tags.isEmpty())
        report.insert(QStringLiteral("tags"), span->tags);
    if (!span->data.isEmpty())
        report.insert(QStringLiteral("data"), span->data);
    if (!span->description.isEmpty())
        report.insert(QStringLiteral("description"), span->description);
    if (status)
        report.insert(QStringLiteral("status"), *status);
    if (filter) {
        auto kept = filter(report);
        if (!kept)
            return;
        report = *kept;
    }
    queueReport(report);
}

// Must be called without m_mutex held, since options() locks it. With no outbox directory the
// report is dropped.
void CrashReporterClient::queueReport(const QJsonObject &report)
{
    const QString dir = options().outboxDir;
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // The leading milliseconds make name order follow time order, which pendingReports() relies on
    // to list older reports first; the id keeps two reports of the same millisecond apart.
    const QString name = QStringLiteral("%1-%2.json")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(report.value(QLatin1String("event_id")).toString());
    // A report cut by a full disk is never left to be sent.
    if (!AtomicFile::write(QDir(dir).filePath(name),
                           QJsonDocument(report).toJson(QJsonDocument::Compact)))
        return;
    QMetaObject::invokeMethod(this, &CrashReporterClient::sendPending, Qt::QueuedConnection);
}

QStringList CrashReporterClient::pendingReports() const
{
    const QString dir = options().outboxDir;
    if (dir.isEmpty())
        return {};
    return QDir(dir).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
}

// Reached through queued calls on this object's thread, which is why m_network and m_inFlight are
// used without the lock.
void CrashReporterClient::sendPending()
{
    Options options;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        options = m_options;
    }
    const QUrl address(options.address.trimmed());
    // Without a usable absolute address the reports simply stay in the outbox.
    if (!address.isValid() || address.isRelative() || options.outboxDir.isEmpty())
        return;
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    const QDir dir(options.outboxDir);
    for (const QString &name : pendingReports()) {
        // Each new report queues another pass over the whole outbox, so files whose upload is
        // still running must be skipped or they would be posted twice.
        if (m_inFlight.contains(name))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray body = file.readAll();
        file.close();
        if (QJsonDocument::fromJson(body).isNull()) {
            // A crash report cut short by the dying process: send what it holds as text.
            body = QJsonDocument(QJsonObject { { QStringLiteral("type"), QStringLiteral("crash") },
                                               { QStringLiteral("raw"), QString::fromUtf8(body) } })
                       .toJson(QJsonDocument::Compact);
        }
        QNetworkRequest request(address);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        // A stalled transfer is aborted after 30 seconds; its finished signal then frees the name
        // in m_inFlight.
        request.setTransferTimeout(30'000);
        QNetworkReply *reply = m_network->post(request, body);
        m_inFlight.append(name);
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, name, path = dir.filePath(name)] {
                    // Done for success and failure alike: a failed report keeps its file, and a
                    // later pass can try it again. The failure itself starts no new pass.
                    m_inFlight.removeAll(name);
                    // Without an HTTP answer the attribute is invalid and gives 0, which the range
                    // check below treats as a failure.
                    const int status
                        = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    // A status line alone is no answer: the body must have arrived whole
                    // before the report counts as delivered and leaves the outbox.
                    const bool whole
                        = !ServiceTransport::transferFailure(*reply, reply->readAll().size());
                    reply->deleteLater();
                    if (whole && status >= 200 && status <= 299) {
                        QFile::remove(path);
                        Q_EMIT reportSent(name);
                    } else {
                        Q_EMIT reportFailed(name);
                    }
                });
    }
}

void CrashReporterClient::refreshCrashContext()
{
    QJsonObject context;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running)
            return;
        context = envelope(QStringLiteral("context"));
        // The context is embedded in a crash report that has its own type, and it is no report
        // itself, so both fields go.
        context.remove(QStringLiteral("type"));
        context.remove(QStringLiteral("event_id"));
        context.insert(QStringLiteral("breadcrumbs"), m_breadcrumbs);
        // Only one writer of the two buffers at a time: the mutex is held.
        QByteArray bytes = QJsonDocument(context).toJson(QJsonDocument::Compact);
        if (size_t(bytes.size()) >= kContextCapacity) {
            QJsonObject trimmed = context;
            QJsonArray crumbs = m_breadcrumbs;
            // Drops the oldest breadcrumb and serialises again until the text fits, so the newest
            // ones, closest to a crash, survive.
            while (size_t(bytes.size()) >= kContextCapacity && !crumbs.isEmpty()) {
                crumbs.removeFirst();
                trimmed.insert(QStringLiteral("breadcrumbs"), crumbs);
                bytes = QJsonDocument(trimmed).toJson(QJsonDocument::Compact);
            }
        }
        // Still too large without any breadcrumbs: the buffers are left alone, and the previous
        // context, if there is one, stays in use.
        if (size_t(bytes.size()) >= kContextCapacity)
            return;
        // Picks the buffer not in use: -1 and 1 give 0, 0 gives 1. Data and length are written
        // before the index is switched, so a crash in between still finds the old context whole.
        const int next = g_activeContext.load() == 0 ? 1 : 0;
        std::memcpy(g_context[next], bytes.constData(), size_t(bytes.size()));
        g_contextLength[next].store(size_t(bytes.size()));
        g_activeContext.store(next);
    }
}

void CrashReporterClient::installSignalHandler()
{
    const QString outbox = options().outboxDir;
    if (outbox.isEmpty())
        return;
    const QByteArray path
        = QFile::encodeName(QDir(outbox).filePath(QStringLiteral("%1-crash-%2.json")
                                                      .arg(QDateTime::currentMSecsSinceEpoch())
                                                      .arg(QCoreApplication::applicationPid())));
    // A path that does not fit together with its final zero is refused rather than cut, and the
    // handler is then not installed by this call.
    if (size_t(path.size()) >= sizeof(g_crashPath))
        return;
    std::memcpy(g_crashPath, path.constData(), size_t(path.size()) + 1);
    // The path above is renewed on each start(), the handlers are set only once. Installing twice
    // would save our own handler in g_previous, and removal would then put it back.
    if (g_handlerInstalled.exchange(true))
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = fatalSignalHandler;
    sigemptyset(&action.sa_mask);
    // Resets the signal to its default action on entry, so the handler is not entered again for
    // the same signal.
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
}

void CrashReporterClient::removeSignalHandler()
{
    // Makes a repeated close() harmless, such as the destructor's after an explicit one:
    // g_previous is put back only if our handlers were installed.
    if (!g_handlerInstalled.exchange(false))
        return;
    for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i)
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    g_activeContext.store(-1);
}

} // namespace folivo
