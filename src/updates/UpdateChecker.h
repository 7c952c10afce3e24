#pragma once

#include "updates/ChangelogEntry.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

namespace folivo {

class Defaults;
class ServiceTransport;

// The application's update state, one per root: whether the service's
// configuration names a newer version for this platform or a minimum above
// the running one, the changelog (the application's own merged with the
// service's), whether a what's-new card is due, and the state of the store
// lookup. The silent check asks the service at launch and at each activation;
// the what's-new bookkeeping remembers the highest changelog id seen.
// Main thread; the network reply is decoded and the changelog merged on the
// thread pool.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasNewVersion READ hasNewVersion NOTIFY hasNewVersionChanged)
public:
    // One platform's entry of the service's application configuration.
    struct PlatformConfig
    {
        QString latest;
        std::optional<QString> latestDirect;
        QString min;
        QString notes;
        QString storeURL;

        // `latestDirect` when present, even empty; else `latest`.
        QString resolvedLatest() const { return latestDirect.value_or(latest); }
        bool operator==(const PlatformConfig &other) const = default;
        // An object with the five keys ("latestDirect" may be absent or
        // null); none for anything else.
        static std::optional<PlatformConfig> fromJson(const QJsonValue &value);
    };

    // The body of "api/app-config": each platform's entry (absent or null
    // for none) and the service's changelog.
    struct AppConfigResponse
    {
        std::optional<PlatformConfig> macConfig; // "mac"
        std::optional<PlatformConfig> iosConfig; // "ios"
        std::optional<PlatformConfig> linuxConfig; // "linux"
        std::optional<QList<ChangelogEntry>> changelog;

        // The entry of `platform` ("mac", "ios", "linux"); none for another.
        std::optional<PlatformConfig> entry(const QString &platform) const;
        // Every platform entry is decoded by the same rules, so one malformed
        // entry (or changelog entry) rejects the whole body.
        static std::optional<AppConfigResponse> decode(const QByteArray &json,
                                                       QString *error = nullptr);
    };

    // The state of the store lookup.
    struct CheckStatus
    {
        enum class Kind { idle, checking, upToDate, hasUpdate, failed };
        Kind kind = Kind::idle;
        // hasUpdate: the store's version, notes and page; failed: the message.
        QString version;
        QString notes;
        QString trackViewUrl;
        QString message;

        static CheckStatus idle() { return {}; }
        static CheckStatus checking() { return { Kind::checking, {}, {}, {}, {} }; }
        static CheckStatus upToDate() { return { Kind::upToDate, {}, {}, {}, {} }; }
        static CheckStatus hasUpdate(const QString &version, const QString &notes,
                                     const QString &trackViewUrl)
        {
            return { Kind::hasUpdate, version, notes, trackViewUrl, {} };
        }
        static CheckStatus failed(const QString &message)
        {
            return { Kind::failed, {}, {}, {}, message };
        }
        bool operator==(const CheckStatus &other) const = default;
    };

    // The store's answer: its result count and the first results' fields.
    struct LookupResult
    {
        std::optional<QString> version;
        std::optional<QString> releaseNotes;
        std::optional<qint64> trackId;
        std::optional<QString> trackViewUrl;
    };
    struct LookupResponse
    {
        qint64 resultCount = 0;
        QList<LookupResult> results;
        static std::optional<LookupResponse> decode(const QByteArray &json);
    };

    struct Services
    {
        ServiceTransport *transport = nullptr; // required
        Defaults *defaults = nullptr; // required
        // The application's own changelog (run on the thread pool); none:
        // ChangelogEntry::loadBundled.
        std::function<QList<ChangelogEntry>()> loadLocalChangelog;
        // The platform entry this build reads ("linux", the platform its
        // device headers name); empty: DeviceIdentity::platform().
        QString platform;
        // The store lookup's address (scheme and host); empty: the build
        // setting, itself empty by default (then every lookup fails).
        QUrl lookupBase;
        // The application's identifier in the store; empty: "app.folivo.desktop".
        QString bundleId;
    };

    static inline const QString lastSeenKey = QStringLiteral("folivo.whatsnew.lastSeenChangelogId");
    // The message of every failed store lookup.
    static QString checkFailedMessage();

    explicit UpdateChecker(Services services, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // --- version facts, read afresh at each use
    // The running version (the application's version, "1.0.0" when unset).
    static QString currentVersion();
    // The build: the commit the build was made from, "1" when unknown.
    static QString currentBuild();
    // The numeric comparison of version texts: -1 when `a` orders before `b`,
    // 0 the same, 1 after (runs of digits compare by value, other characters
    // by code, a text used up first orders before).
    static int compareVersions(const QString &a, const QString &b);
    static bool isNewer(const QString &a, const QString &b) { return compareVersions(a, b) > 0; }
    // Newest version first; within one version the larger id first.
    static void sortChangelog(QList<ChangelogEntry> &entries);
    // The local then the remote entries by id (a later one replaces an
    // earlier one with the same id), in the changelog order.
    static QList<ChangelogEntry> mergeChangelog(const QList<ChangelogEntry> &local,
                                                const QList<ChangelogEntry> &remote);

    // --- published state
    bool hasNewVersion() const { return m_hasNewVersion; }
    std::optional<PlatformConfig> latestConfig() const { return m_latestConfig; }
    bool shouldForceUpdate() const { return m_shouldForceUpdate; }
    std::optional<PlatformConfig> forceConfig() const { return m_forceConfig; }
    const QList<ChangelogEntry> &changelog() const { return m_changelog; }
    bool pendingWhatsNew() const { return m_pendingWhatsNew; }
    CheckStatus checkStatus() const { return m_checkStatus; }
    bool isListening() const { return m_isListening; }
    // The platform entry this build reads ("linux").
    QString platform() const { return m_services.platform; }
    // The local changelog has been read (it is read on the pool at creation).
    bool hasLoadedLocalChangelog() const { return m_localLoaded; }

    // Sets the new-version flag alone (the settings' own tests).
    void setHasNewVersion(bool hasNewVersion);

    // --- the silent check
    // Once per root: one check now and one at every activation of the
    // application. Later calls do nothing.
    void startListening();
    // The application became active (QGuiApplication's state change, or a
    // test): one more check while listening.
    void applicationBecameActive();
    // Fetches the configuration, applies it, then evaluates the launch.
    QCoro::Task<void> silentCheck();
    // The request of the configuration and its decoded body; none for a
    // transport failure, another status than 200 or an undecodable body
    // (`failure` then says why; empty for a status).
    struct Fetched
    {
        std::optional<AppConfigResponse> response;
        QString failure;
    };
    QCoro::Task<Fetched> fetchConfiguration();
    // Applies one platform entry with the merged changelog (the silent
    // check's last step, public for tests).
    void applyConfiguration(const PlatformConfig &config, const QList<ChangelogEntry> &merged);
    // Whether the running version is below the entry's minimum, from an
    // answer another check fetched (the update window's): the forced screen
    // goes as soon as the service no longer requires a newer version.
    void applyMinimum(const PlatformConfig &config);
    // Checks started since creation.
    int checksStarted() const { return m_checksStarted; }

    // --- what's new
    void evaluateWhatsNewOnLaunch();
    void markWhatsNewSeen(const QString &source);
    QList<ChangelogEntry> unseenEntries() const;
    bool hasEvaluatedOnLaunch() const { return m_hasEvaluatedOnLaunch; }

    // --- the store lookup (nothing in the application starts it)
    QCoro::Task<void> manualCheck();
    void applyLookupResult(const LookupResponse &response);
    // The lookup address: the base, "/lookup?bundleId=<id>&country=us".
    QUrl lookupURL() const;

Q_SIGNALS:
    void hasNewVersionChanged(bool hasNewVersion);
    // Any published field was assigned (views re-read the checker).
    void changed();
    // A silent check ended, whatever its outcome.
    void checkFinished();

private:
    void publish();
    QCoro::Task<void> awaitLocalChangelog();
    qint64 maxChangelogId() const;

    Services m_services;
    bool m_hasNewVersion = false;
    std::optional<PlatformConfig> m_latestConfig;
    bool m_shouldForceUpdate = false;
    std::optional<PlatformConfig> m_forceConfig;
    QList<ChangelogEntry> m_changelog;
    bool m_pendingWhatsNew = false;
    CheckStatus m_checkStatus;
    bool m_isListening = false;
    bool m_hasEvaluatedOnLaunch = false;
    bool m_localLoaded = false;
    int m_checksStarted = 0;
    int m_checksApplied = 0;
    QFuture<QList<ChangelogEntry>> m_localLoad;
};

} // namespace folivo
