/*
 * Gates, configures and feeds one long-lived CrashReporterClient. start() checks the opt-in and
 * the address, creates the client on first use, hands it the scrubbing callbacks and only then
 * raises g_started, the flag the recording calls test before they touch the client. Breadcrumb
 * calls build their JSON with crumb() and go through add(), while warnings, feedback and spans go
 * to the client directly. The filter and scrub functions hold no state and run when the client
 * calls them back. stop() closes the client but keeps the object for the next start().
 */
#include "telemetry/CrashReporting.h"

#include "account/Keychain.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/BuildStamp.h"
#include "platform/Sha256.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporterClient.h"
#include "telemetry/PerfSpan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <unistd.h>

#ifndef FOLIVO_CRASH_REPORT_URL
#define FOLIVO_CRASH_REPORT_URL ""
#endif

namespace folivo {

namespace CrashReporting {

namespace {

// Atomic because recording calls read it without taking startLock(). It is raised after the
// client's start() returns and lowered after its close().
std::atomic<bool> g_started { false };
// Set at most once per process and not reset by stop(), so switching reporting off and on cannot
// record a second launch.
std::atomic<bool> g_firstScreenMarked { false };
// Reads as null once the client object is deleted, which is why callers test it as well as
// g_started.
QPointer<CrashReporterClient> g_client;

// Serializes start() and stop(). The mutex is a local static, so it is built on first use and does
// not depend on the order in which globals are initialized.
QMutex &startLock()
{
    static QMutex mutex;
    return mutex;
}

// Tests the flag again because stop() may have run while the caller built its breadcrumb.
void add(QJsonObject breadcrumb)
{
    if (!g_started.load())
        return;
    if (CrashReporterClient *c = g_client.data())
        c->addBreadcrumb(std::move(breadcrumb));
}

// A null type and an empty data object leave their keys out of the breadcrumb instead of writing
// empty values.
QJsonObject crumb(const char *category, const char *type, const char *level, const QString &message,
                  const QJsonObject &data = {})
{
    QJsonObject b;
    b.insert(QStringLiteral("category"), QString::fromLatin1(category));
    if (type)
        b.insert(QStringLiteral("type"), QString::fromLatin1(type));
    b.insert(QStringLiteral("level"), QString::fromLatin1(level));
    b.insert(QStringLiteral("message"), message);
    if (!data.isEmpty())
        b.insert(QStringLiteral("data"), data);
    return b;
}

// Takes the environment value only when it parses as a number from 0 to 1, both ends included:
// "0.5" gives 0.5, while "1.5", "abc" or an unset variable gives 0.3.
double tracesSampleRate()
{
    bool ok = false;
    const double configured = qEnvironmentVariable("FOLIVO_TRACES_SAMPLE_RATE").toDouble(&ok);
    if (ok && configured >= 0.0 && configured <= 1.0)
        return configured;
    return 0.3;
}

} // namespace

QString reportingAddress()
{
    // Tests for presence, not content: a variable that is set but empty still overrides the build
    // setting, and start() then refuses the blank address.
    if (qEnvironmentVariableIsSet("FOLIVO_CRASH_REPORT_URL"))
        return qEnvironmentVariable("FOLIVO_CRASH_REPORT_URL");
    return QStringLiteral(FOLIVO_CRASH_REPORT_URL);
}

bool isStarted() { return g_started.load(); }

CrashReporterClient *client() { return g_started.load() ? g_client.data() : nullptr; }

void start(const Defaults &defaults, Keychain &keychain)
{
    if (!Analytics::isEnabled(defaults))
        return;
    const QString address = reportingAddress();
    if (address.trimmed().isEmpty())
        return;
    // Taken before the flag is tested, so two threads cannot both find it down and create two
    // clients. A call that finds the client running changes neither its options nor its user.
    QMutexLocker lock(&startLock());
    if (g_started.load())
        return;
    if (!g_client) {
        g_client = new CrashReporterClient();
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // Moving must be done from the object's current thread, which holds here because the
            // client was created just above. Without an application object it stays on the
            // creating thread.
            g_client->moveToThread(app->thread());
            QObject::connect(app, &QObject::destroyed, g_client.data(), &QObject::deleteLater);
        }
    }
    g_client->start([&address](CrashReporterClient::Options &options) {
        options.address = address;
        options.appHangTracking = true;
        options.appHangTimeoutSeconds = 2.0;
        options.watchdogTerminationTracking = true;
        options.sendDefaultPii = false;
        options.tracesSampleRate = tracesSampleRate();
        options.fileIOTracing = false;
        // Lists the host alone, without scheme, port or path.
        options.tracePropagationTargets = { QUrl(AppConfig::defaultBaseURLString()).host() };
        // The span and breadcrumb callbacks clean but never drop; of the three, only filterEvent()
        // can return none.
        options.beforeSendSpan = [](QJsonObject span) -> std::optional<QJsonObject> {
            return scrubSpan(std::move(span));
        };
        options.beforeSend = [](QJsonObject event) { return filterEvent(event); };
        options.beforeBreadcrumb = [](QJsonObject b) -> std::optional<QJsonObject> {
            return scrubBreadcrumb(std::move(b));
        };
        options.outboxDir = QDir(AppPaths::dataDir()).filePath(QStringLiteral("crash-reports"));
        options.release = BuildStamp::version();
    });
    // Raised after the callbacks are installed, so no recording call reaches an unconfigured
    // client, and before setUser(), which returns at once while the flag is down.
    g_started.store(true);
    setUser(keychain);
}

void setEnabled(bool on, const Defaults &defaults, Keychain &keychain)
{
    // start() reads the opt-in from `defaults` itself, so the new choice must be stored there
    // before this call; `on` alone cannot start reporting.
    if (on)
        start(defaults, keychain);
    else
        stop();
}

void stop()
{
    QMutexLocker lock(&startLock());
    if (!g_started.load())
        return;
    if (g_client)
        g_client->close();
    g_started.store(false);
}

// Hands over the digest, not the stored id, and the same id gives the same digest in each session.
// A missing or empty id clears the user, so call this again after the stored id changes.
void setUser(Keychain &keychain)
{
    if (!g_started.load() || !g_client)
        return;
    const std::optional<QString> userId = keychain.readString(Keychain::userIdKey);
    if (userId && !userId->isEmpty())
        g_client->setUser(Sha256::hex(userId->toUtf8()));
    else
        g_client->setUser(std::nullopt);
}

void actionBreadcrumb(const QString &message)
{
    // add() makes the same test; doing it here first spares building the JSON while reporting is
    // off. The other breadcrumb calls do likewise.
    if (!g_started.load())
        return;
    // scrubBreadcrumb() cuts a message at its first question mark, so "Delete book? Yes" is kept
    // as "Delete book".
    add(crumb("ui.action", nullptr, "info", message));
}

void httpBreadcrumb(int statusCode, const QString &method, const QString &url,
                    std::optional<double> durationMs)
{
    if (!g_started.load())
        return;
    const QString verb = method.toUpper();
    // Cleaned before the message is put together: a question mark left in the URL would make
    // scrubBreadcrumb() cut the message there and lose the status code after it.
    const QString clean = sanitizedURL(url);
    QJsonObject data { { QStringLiteral("status_code"), statusCode },
                       { QStringLiteral("method"), verb },
                       { QStringLiteral("url"), clean } };
    // An unmeasured request has no duration key, which keeps it distinct from one that took 0 ms.
    if (durationMs)
        data.insert(QStringLiteral("duration_ms"), *durationMs);
    // Status 400 and above is a warning. For example, "get", "/books?page=2" and 404 give the
    // message "GET /books -> 404" at warning level.
    add(crumb("http", "http", statusCode >= 400 ? "warning" : "info",
              verb + QLatin1Char(' ') + clean + QStringLiteral(" -> ")
                  + QString::number(statusCode),
              data));
}

void syncBreadcrumb(const QString &status, const std::optional<QString> &detail)
{
    if (!g_started.load())
        return;
    QJsonObject data { { QStringLiteral("status"), status } };
    if (detail)
        data.insert(QStringLiteral("detail"), *detail);
    add(crumb("sync", nullptr, "info", QStringLiteral("Sync: ") + status, data));
}

void memoryBreadcrumb(const QString &stage)
{
    if (!g_started.load())
        return;
    QJsonObject data { { QStringLiteral("stage"), stage } };
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        // The second field of statm is the resident size in pages. simplified() removes the final
        // newline, so the fields split cleanly.
        const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
        // `ok` stays false when the field is missing or not a number, and the breadcrumb then goes
        // out without a size. The shift divides by 1,048,576 and rounds down: 51,200 pages of
        // 4,096 bytes give 200.
        if (ok)
            data.insert(QStringLiteral("residentMB"),
                        qint64((quint64(pages) * quint64(::sysconf(_SC_PAGESIZE))) >> 20));
    }
    add(crumb("memory", nullptr, "info", QStringLiteral("Memory: ") + stage, data));
}

void navigationBreadcrumb(const QString &to, const std::optional<QString> &from)
{
    if (!g_started.load())
        return;
    // Both ends are stripped here because scrubBreadcrumb() cleans the message and "url" but does
    // not look at "to" or "from".
    QJsonObject data { { QStringLiteral("to"), stripQuery(to) } };
    if (from)
        data.insert(QStringLiteral("from"), stripQuery(*from));
    add(crumb("navigation", "navigation", "info", QStringLiteral("Navigated to ") + stripQuery(to),
              data));
}

void bookOpenBreadcrumb(const QString &format, std::optional<qint64> sizeBytes)
{
    if (!g_started.load())
        return;
    const QString lower = format.toLower();
    QJsonObject data { { QStringLiteral("format"), lower } };
    // Records a size range instead of the exact size: 3,500,000 bytes becomes "1MB-10MB".
    if (sizeBytes)
        data.insert(QStringLiteral("size_bucket"), sizeBucket(*sizeBytes));
    add(crumb("book.open", nullptr, "info",
              QStringLiteral("Opened book (") + lower + QLatin1Char(')'), data));
}

void pdfSwipeBreadcrumb(double dx, double dy, double vx, double vy, bool compensated,
                        std::optional<bool> systemTurned, const std::optional<QString> &reason)
{
    if (!g_started.load())
        return;
    // The message drops decimals toward zero, while the data below rounds dx and dy to tenths: a
    // dx of -12.68 reads -12 in the message and -12.7 in the data. vy appears only in the data.
    const auto whole = [](double v) { return QString::number(qint64(std::trunc(v))); };
    QString message = QStringLiteral("PDF swipe: dx=") + whole(dx) + QStringLiteral(" dy=")
        + whole(dy) + QStringLiteral(" vx=") + whole(vx) + QStringLiteral(" sys=")
        + (systemTurned ? (*systemTurned ? QStringLiteral("yes") : QStringLiteral("no"))
                        : QStringLiteral("none"))
        + QStringLiteral(" comp=")
        + (compensated ? QStringLiteral("true") : QStringLiteral("false"));
    if (reason)
        message += QStringLiteral(" reason=") + *reason;
    QJsonObject data { { QStringLiteral("dx"), std::round(dx * 10.0) / 10.0 },
                       { QStringLiteral("dy"), std::round(dy * 10.0) / 10.0 },
                       { QStringLiteral("vx"), std::round(vx) },
                       { QStringLiteral("vy"), std::round(vy) },
                       { QStringLiteral("compensated"), compensated } };
    // Three states are kept apart: true, false, and not known, which leaves the key out here and
    // reads "none" in the message.
    if (systemTurned)
        data.insert(QStringLiteral("systemTurned"), *systemTurned);
    if (reason)
        data.insert(QStringLiteral("reason"), *reason);
    add(crumb("pdf.swipe", nullptr, "info", message, data));
}

// "detail" is not among the keys scrubEvent() removes, so callers must keep personal text out of
// it.
QJsonObject warningScope(const std::optional<QString> &detail)
{
    QJsonObject extra;
    if (detail)
        extra.insert(QStringLiteral("detail"), *detail);
    return extra;
}

void captureWarning(const QString &message, const std::optional<QString> &detail)
{
    if (!g_started.load() || !g_client)
        return;
    g_client->captureMessage(message, QStringLiteral("warning"), warningScope(detail));
}

void sendUserFeedback(const QString &message, const std::optional<QString> &email,
                      const std::optional<QByteArray> &screenshot)
{
    if (!g_started.load() || !g_client)
        return;
    std::optional<QString> address;
    // An address of blanks counts as none given.
    if (email && !email->trimmed().isEmpty())
        address = email->trimmed();
    QList<QByteArray> attachments;
    if (screenshot)
        attachments.append(*screenshot);
    g_client->captureFeedback(message, address, attachments);
}

// Upper bounds are exclusive and units are decimal: 99,999 gives "<100KB", 100,000 gives
// "100KB-1MB", and exactly 200,000,000 already gives ">200MB".
QString sizeBucket(qint64 sizeBytes)
{
    if (sizeBytes < 100'000)
        return QStringLiteral("<100KB");
    if (sizeBytes < 1'000'000)
        return QStringLiteral("100KB-1MB");
    if (sizeBytes < 10'000'000)
        return QStringLiteral("1MB-10MB");
    if (sizeBytes < 50'000'000)
        return QStringLiteral("10MB-50MB");
    if (sizeBytes < 200'000'000)
        return QStringLiteral("50MB-200MB");
    return QStringLiteral(">200MB");
}

// Removes the first question mark and everything after it. It works on plain text too, which is
// why messages and descriptions pass through it.
QString stripQuery(const QString &text)
{
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    return mark < 0 ? text : text.left(mark);
}

QString sanitizedURL(const QString &text)
{
    // Strict parsing refuses text such as a path with a space in it. That text then loses only its
    // query: "/a b?x=1" becomes "/a b".
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return stripQuery(text);
    QUrl clean = url;
    // A null string removes the query together with its question mark; an empty one would leave
    // the mark behind. The fragment works the same way.
    clean.setQuery(QString());
    clean.setFragment(QString());
    const QString out = clean.toString();
    return out.isEmpty() ? url.path() : out;
}

std::optional<QJsonObject> filterEvent(const QJsonObject &event)
{
    const QJsonArray exceptions = event.value(QLatin1String("exception")).toArray();
    // One matching exception drops the whole event, whatever else it holds. The number is searched
    // for anywhere in the value text. An event without exceptions skips the loop and is only
    // scrubbed.
    for (const QJsonValue &value : exceptions) {
        const QJsonObject exception = value.toObject();
        if (exception.value(QLatin1String("type")).toString() == QLatin1String("HTTPClientError")
            && exception.value(QLatin1String("value")).toString().contains(QLatin1String("502")))
            return std::nullopt;
    }
    return scrubEvent(event);
}

QJsonObject scrubEvent(QJsonObject event)
{
    if (event.contains(QLatin1String("request"))) {
        // toObject() returns a copy, so the cleaned request has to be inserted back below. A
        // request that is not an object turns into an empty one, and its old content is lost.
        QJsonObject request = event.value(QLatin1String("request")).toObject();
        request.insert(QStringLiteral("query_string"), QString());
        request.remove(QStringLiteral("cookies"));
        request.remove(QStringLiteral("headers"));
        if (request.value(QLatin1String("url")).isString())
            request.insert(QStringLiteral("url"),
                           sanitizedURL(request.value(QLatin1String("url")).toString()));
        event.insert(QStringLiteral("request"), request);
    }
    if (event.contains(QLatin1String("extra"))) {
        QJsonObject extra = event.value(QLatin1String("extra")).toObject();
        // Only top-level keys are removed; the same names inside nested objects stay.
        for (const char *key : { "bookTitle", "title", "query", "body" })
            extra.remove(QLatin1String(key));
        event.insert(QStringLiteral("extra"), extra);
    }
    return event;
}

QJsonObject scrubBreadcrumb(QJsonObject breadcrumb)
{
    if (breadcrumb.value(QLatin1String("message")).isString())
        breadcrumb.insert(QStringLiteral("message"),
                          stripQuery(breadcrumb.value(QLatin1String("message")).toString()));
    if (breadcrumb.contains(QLatin1String("data"))) {
        QJsonObject data = breadcrumb.value(QLatin1String("data")).toObject();
        if (data.value(QLatin1String("url")).isString())
            data.insert(QStringLiteral("url"),
                        sanitizedURL(data.value(QLatin1String("url")).toString()));
        for (const char *key :
             { "http.query", "http.fragment", "bookTitle", "title", "query", "body" })
            data.remove(QLatin1String(key));
        breadcrumb.insert(QStringLiteral("data"), data);
    }
    return breadcrumb;
}

QJsonObject scrubSpan(QJsonObject span)
{
    if (span.value(QLatin1String("description")).isString())
        span.insert(QStringLiteral("description"),
                    stripQuery(span.value(QLatin1String("description")).toString()));
    if (span.contains(QLatin1String("data"))) {
        QJsonObject data = span.value(QLatin1String("data")).toObject();
        // A string "url" is kept in its cleaned form. The other two keys, and a "url" of another
        // type, are removed.
        for (const char *key : { "http.query", "http.fragment", "url" }) {
            if (!data.contains(QLatin1String(key)))
                continue;
            const QJsonValue value = data.value(QLatin1String(key));
            if (QLatin1String(key) == QLatin1String("url") && value.isString())
                data.insert(QStringLiteral("url"), sanitizedURL(value.toString()));
            else
                data.remove(QLatin1String(key));
        }
        span.insert(QStringLiteral("data"), data);
    }
    return span;
}

bool shouldRecordLaunch(const std::optional<QDateTime> &processStart, const QDateTime &now,
                        const QByteArray &activePrewarm)
{
    if (activePrewarm == "1" || !processStart)
        return false;
    // The limit itself is excluded: 29,999 ms after the start is recorded, 30,000 ms is not.
    return processStart->msecsTo(now) < 30'000;
}

void markFirstScreen(const QString &screen)
{
    if (!g_started.load() || !g_client)
        return;
    // The exchange lets a single caller through even when several arrive together. It comes after
    // the started test, so a call made before start() does not use up the one chance, whereas a
    // launch refused below does.
    if (g_firstScreenMarked.exchange(true))
        return;
    const std::optional<QDateTime> processStart = processStartDate();
    if (!shouldRecordLaunch(processStart, QDateTime::currentDateTimeUtc(),
                            qgetenv("ActivePrewarm")))
        return;
    auto span = g_client->startTransaction(QStringLiteral("app.launch"),
                                           QStringLiteral("app.start.cold"));
    if (!span)
        return;
    // The transaction is opened only now, so its start is moved back to make it span the time from
    // process start to the first screen.
    span->start = *processStart;
    span->tags.insert(QStringLiteral("first_screen"), screen);
    g_client->finishTransaction(span, std::nullopt);
}

PerfSpan startBookOpenSpan()
{
    // Callers get a PerfSpan object in both cases and need no test of their own.
    if (!g_started.load() || !g_client)
        return PerfSpan();
    return PerfSpan(
        g_client,
        g_client->startTransaction(QStringLiteral("book.open"), QStringLiteral("ui.load")));
}

std::optional<QDateTime> processStartDate()
{
    // Field 22 of /proc/self/stat is the start in clock ticks after boot;
    // "btime" of /proc/stat is the boot time in seconds since the epoch.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The name may also contain a closing parenthesis, so the last one in the line is searched
    // for. The +2 below skips it and the blank after it.
    const qsizetype close = line.lastIndexOf(')'); // the command name may hold blanks
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).simplified().split(' ');
    // After the name, field 3 (state) is index 0, so field 22 is index 19.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields.at(19).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // -1 marks a missing "btime" row. A row that is found overwrites `ok`, so the test after the
    // loop also catches a boot time that does not parse.
    qint64 bootSeconds = -1;
    for (const QByteArray &row : system.readAll().split('\n')) {
        if (row.startsWith("btime ")) {
            bootSeconds = row.mid(6).trimmed().toLongLong(&ok);
            break;
        }
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (bootSeconds < 0 || !ok || hz <= 0)
        return std::nullopt;
    // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 12,345
    // ticks add 123,450 ms, not 123,000.
    const qint64 ms = bootSeconds * 1000 + ticks * 1000 / hz;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace CrashReporting

} // namespace folivo
