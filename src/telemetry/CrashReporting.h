#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace folivo {

class CrashReporterClient;
class Defaults;
class Keychain;
class PerfSpan;

// Starts and configures the crash and error reporting client when the user's
// usage-data opt-in allows and a reporting address is configured, removes
// personal data from everything it sends, installs the user as a digest of
// the stored user id, and offers the breadcrumb, capture and feedback calls
// of the whole application. Every recording call does nothing while the
// client is not started, so callers never test first. Safe from any thread;
// start() and the switch belong on the main thread (the client's sends run
// there).
namespace CrashReporting {

// The reporting address: the environment variable FOLIVO_CRASH_REPORT_URL
// when set, else the build setting of the same name. Any key travels in it.
QString reportingAddress();

bool isStarted();
// Starts when the usage-data opt-in in `defaults` allows and an address is
// configured, and installs the user of `keychain`.
void start(const Defaults &defaults, Keychain &keychain);
void setEnabled(bool on, const Defaults &defaults, Keychain &keychain);
void stop();
// Installs the digest of the user id stored in `keychain` (none when absent).
void setUser(Keychain &keychain);

// The client while started (for the application's own diagnostics and tests).
CrashReporterClient *client();

void actionBreadcrumb(const QString &message);
// `url` is what the caller passes; the API client passes its route template.
void httpBreadcrumb(int statusCode, const QString &method, const QString &url,
                    std::optional<double> durationMs = std::nullopt);
void syncBreadcrumb(const QString &status, const std::optional<QString> &detail = std::nullopt);
void memoryBreadcrumb(const QString &stage);
void navigationBreadcrumb(const QString &to, const std::optional<QString> &from = std::nullopt);
void bookOpenBreadcrumb(const QString &format, std::optional<qint64> sizeBytes = std::nullopt);
void pdfSwipeBreadcrumb(double dx, double dy, double vx, double vy, bool compensated,
                        std::optional<bool> systemTurned, const std::optional<QString> &reason);

void captureWarning(const QString &message, const std::optional<QString> &detail = std::nullopt);
// The extra values of a warning's scope: {"detail": detail} when given.
QJsonObject warningScope(const std::optional<QString> &detail);
void sendUserFeedback(const QString &message, const std::optional<QString> &email = std::nullopt,
                      const std::optional<QByteArray> &screenshot = std::nullopt);

QString sizeBucket(qint64 sizeBytes);
QString sanitizedURL(const QString &url);
QString stripQuery(const QString &text);

// The client's callbacks, as pure functions of the JSON forms.
std::optional<QJsonObject> filterEvent(const QJsonObject &event);
QJsonObject scrubEvent(QJsonObject event);
QJsonObject scrubBreadcrumb(QJsonObject breadcrumb);
QJsonObject scrubSpan(QJsonObject span);

// Performance spans.
void markFirstScreen(const QString &screen);
PerfSpan startBookOpenSpan();
std::optional<QDateTime> processStartDate();
// The launch measurement's decision, for a given start and now (30 s limit,
// pre-warmed launches not measured).
bool shouldRecordLaunch(const std::optional<QDateTime> &processStart, const QDateTime &now,
                        const QByteArray &activePrewarm);

} // namespace CrashReporting

} // namespace folivo
