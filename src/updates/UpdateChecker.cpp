/*
 * Keeps the update state by joining the service's configuration with the local changelog. The
 * constructor starts reading that changelog on the thread pool; silentCheck waits for it, fetches
 * and decodes the configuration, merges both changelogs, passes the result to applyConfiguration
 * and then evaluates what's new. manualCheck is a separate path, a store lookup that changes just
 * m_checkStatus. compareVersions decides both what counts as newer and how the changelog is
 * ordered. A coroutine that uses the checker again after a wait first tests a QPointer to it,
 * since the checker may be gone by then.
 */
#include "updates/UpdateChecker.h"

#include "platform/BuildStamp.h"
#include "platform/Defaults.h"
#include "platform/LogCategories.h"
#include "service/DeviceIdentity.h"
#include "service/ServiceTransport.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

#ifndef FOLIVO_STORE_LOOKUP_HOST
#define FOLIVO_STORE_LOOKUP_HOST ""
#endif

namespace folivo {

namespace {

// A required string of a configuration object: present and a string.
std::optional<QString> configString(const QJsonObject &object, const QString &key)
{
    // Checks the type alone: an empty string passes as a value, a missing key does not.
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// An optional key: absent or null gives none; any other type than `ok` fails.
enum class OptionalKey { absent, present, wrongType };
OptionalKey optionalKey(const QJsonObject &object, const QString &key, QJsonValue::Type ok)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return OptionalKey::absent;
    return value.type() == ok ? OptionalKey::present : OptionalKey::wrongType;
}

// Accepts 12 and 12.0 alike, and gives none for 12.5, for text such as "12" and for magnitudes
// above the bound, where a double can no longer tell neighbouring integers apart.
std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::floor(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

// These go into the call's idleTimeout, the first for the configuration and the second for the
// store lookup.
constexpr auto configTimeout = std::chrono::seconds(10);
constexpr auto lookupTimeout = std::chrono::seconds(15);

} // namespace

// --- decoding

std::optional<UpdateChecker::PlatformConfig>
UpdateChecker::PlatformConfig::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    PlatformConfig config;
    const std::optional<QString> latest = configString(object, QStringLiteral("latest"));
    const std::optional<QString> min = configString(object, QStringLiteral("min"));
    const std::optional<QString> notes = configString(object, QStringLiteral("notes"));
    const std::optional<QString> store = configString(object, QStringLiteral("storeURL"));
    if (!latest || !min || !notes || !store)
        return std::nullopt;
    // A wrong type rejects the entry, while an absent or null key leaves latestDirect without a
    // value, so resolvedLatest falls back to latest.
    switch (optionalKey(object, QStringLiteral("latestDirect"), QJsonValue::String)) {
    case OptionalKey::wrongType:
        return std::nullopt;
    case OptionalKey::present:
        config.latestDirect = object.value(QStringLiteral("latestDirect")).toString();
        break;
    case OptionalKey::absent:
        break;
    }
    config.latest = *latest;
    config.min = *min;
    config.notes = *notes;
    config.storeURL = *store;
    return config;
}

// A platform name outside the three gives none, which silentCheck treats like a configuration that
// has no entry for this build.
std::optional<UpdateChecker::PlatformConfig>
UpdateChecker::AppConfigResponse::entry(const QString &platform) const
{
    if (platform == QLatin1String("linux"))
        return linuxConfig;
    if (platform == QLatin1String("mac"))
        return macConfig;
    if (platform == QLatin1String("ios"))
        return iosConfig;
    return std::nullopt;
}

std::optional<UpdateChecker::AppConfigResponse>
UpdateChecker::AppConfigResponse::decode(const QByteArray &json, QString *error)
{
    // Stores the reason when the caller asked for one and returns the empty result, so each
    // failing step below is a single return.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::optional<AppConfigResponse>();
    };
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(parse.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("the configuration is not a JSON object"));
    const QJsonObject object = document.object();
    AppConfigResponse response;
    // Pairs each JSON key with the field it fills, so one loop applies the same rules to all
    // three. The pointers lead into the local response, which is returned after the loop is done
    // with them.
    const std::pair<const char *, std::optional<PlatformConfig> *> platforms[] = {
        { "mac", &response.macConfig },
        { "ios", &response.iosConfig },
        { "linux", &response.linuxConfig },
    };
    for (const auto &[key, field] : platforms) {
        const QString name = QString::fromLatin1(key);
        const QJsonValue value = object.value(name);
        // A platform left out is no error; its field stays without a value.
        if (value.isUndefined() || value.isNull())
            continue;
        *field = PlatformConfig::fromJson(value);
        if (!*field)
            return fail(QStringLiteral("the entry \"%1\" is not a complete platform configuration")
                            .arg(name));
    }
    // Absent or null leaves the changelog without a value, while an empty array gives a present,
    // empty list. silentCheck reads both as no remote entries.
    const QJsonValue changelog = object.value(QStringLiteral("changelog"));
    if (!changelog.isUndefined() && !changelog.isNull()) {
        response.changelog = ChangelogEntry::listFromJson(changelog);
        if (!response.changelog)
            return fail(QStringLiteral("the changelog holds an incomplete entry"));
    }
    return response;
}

std::optional<UpdateChecker::LookupResponse>
UpdateChecker::LookupResponse::decode(const QByteArray &json)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // The count must be there as an integer, but it is not compared with the number of results;
    // applyLookupResult looks at both.
    const std::optional<qint64> count = jsonInteger(object.value(QStringLiteral("resultCount")));
    const QJsonValue results = object.value(QStringLiteral("results"));
    if (!count || !results.isArray())
        return std::nullopt;
    LookupResponse response;
    response.resultCount = *count;
    for (const QJsonValue &element : results.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject item = element.toObject();
        LookupResult result;
        // These three keys are optional, so a result without them still decodes. Whether it is
        // good enough to announce an update is decided later, in applyLookupResult.
        for (const auto &[key, field] : { std::pair { "version", &result.version },
                                          std::pair { "releaseNotes", &result.releaseNotes },
                                          std::pair { "trackViewUrl", &result.trackViewUrl } }) {
            const QString name = QString::fromLatin1(key);
            switch (optionalKey(item, name, QJsonValue::String)) {
            case OptionalKey::wrongType:
                return std::nullopt;
            case OptionalKey::present:
                *field = item.value(name).toString();
                break;
            case OptionalKey::absent:
                break;
            }
        }
        const QJsonValue trackId = item.value(QStringLiteral("trackId"));
        // jsonInteger gives none for an absent key and for a bad value alike, so absence is ruled
        // out first; a none after that means the value is malformed and the whole answer fails.
        if (!trackId.isUndefined() && !trackId.isNull()) {
            result.trackId = jsonInteger(trackId);
            if (!result.trackId)
                return std::nullopt;
        }
        response.results.append(result);
    }
    return response;
}

// --- version facts

QString UpdateChecker::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

QString UpdateChecker::currentBuild()
{
    // BuildStamp reports a build without a known commit as the text "unknown", which is replaced
    // here.
    const QString commit = BuildStamp::commit();
    return commit == QLatin1String("unknown") ? QStringLiteral("1") : commit;
}

// Walks both texts at once, taking a digit run as one number and other characters one by one.
// "1.10" comes after "1.9" because 10 has more digits than 9, and "1.02" equals "1.2" because the
// zero is skipped.
int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            // Whole runs compare by value: leading zeros are skipped, then
            // the longer run is the larger, then the first differing digit.
            while (i < a.size() && a.at(i) == QLatin1Char('0') && i + 1 < a.size()
                   && isDigit(a.at(i + 1)))
                ++i;
            while (j < b.size() && b.at(j) == QLatin1Char('0') && j + 1 < b.size()
                   && isDigit(b.at(j + 1)))
                ++j;
            // The zero skipping above leaves the last digit of a run in place, so "000" is
            // compared as "0" and a run never becomes empty.
            qsizetype endA = i;
            while (endA < a.size() && isDigit(a.at(endA)))
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isDigit(b.at(endB)))
                ++endB;
            // Without leading zeros the run with more digits is the larger number. Nothing is
            // converted to an integer, so a very long run cannot overflow.
            const qsizetype lengthA = endA - i;
            const qsizetype lengthB = endB - j;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            // Both runs have the same length here, so comparing them as text gives the same order
            // as comparing their values.
            const int order
                = QStringView(a).mid(i, lengthA).compare(QStringView(b).mid(j, lengthB));
            if (order != 0)
                return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        // Reached when at least one side is not a digit. For "1.0-beta" and "1.0.1" the first
        // difference is '-' against '.', and the lower code of '-' puts the beta first.
        if (a.at(i) != b.at(j))
            return a.at(i).unicode() < b.at(j).unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up and all before it was equal. With something left in a, the answer is 1:
    // "1.2.1" comes after "1.2", and "1.0.0" after "1.0", so the two are not the same version.
    const bool aLeft = i < a.size();
    const bool bLeft = j < b.size();
    if (aLeft == bLeft)
        return 0;
    return aLeft ? 1 : -1;
}

void UpdateChecker::sortChangelog(QList<ChangelogEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ChangelogEntry &left, const ChangelogEntry &right) {
                         // The comparison gives true when left is to stand first, so the "greater
                         // than" tests here put the newest version at the top.
                         const int order = compareVersions(left.version, right.version);
                         if (order != 0)
                             return order > 0;
                         return left.id > right.id;
                     });
}

QList<ChangelogEntry> UpdateChecker::mergeChangelog(const QList<ChangelogEntry> &local,
                                                    const QList<ChangelogEntry> &remote)
{
    // Local entries go in first and remote ones second, and insert replaces an existing key. Local
    // ids 1 and 2 with remote ids 2 and 3 give three entries, number 2 being the remote one.
    QHash<qint64, ChangelogEntry> byId;
    for (const QList<ChangelogEntry> *list : { &local, &remote })
        for (const ChangelogEntry &entry : *list)
            byId.insert(entry.id, entry);
    // A QHash returns its values in no fixed order, so the sort is needed. The ids are unique by
    // now, which makes the resulting order independent of the hash.
    QList<ChangelogEntry> merged = byId.values();
    sortChangelog(merged);
    return merged;
}

// --- the checker

QString UpdateChecker::checkFailedMessage() { return tr("Check failed. Please try again later."); }

UpdateChecker::UpdateChecker(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Transport and defaults are used later without a null check, so the caller must supply both
    // and keep them alive as long as the checker uses them.
    Q_ASSERT(m_services.transport && m_services.defaults);
    if (!m_services.loadLocalChangelog)
        m_services.loadLocalChangelog = [] { return ChangelogEntry::loadBundled(); };
    if (m_services.platform.isEmpty())
        m_services.platform = DeviceIdentity::platform();
    if (m_services.lookupBase.isEmpty())
        m_services.lookupBase = QUrl(QStringLiteral(FOLIVO_STORE_LOOKUP_HOST));
    if (m_services.bundleId.isEmpty())
        m_services.bundleId = QStringLiteral("app.folivo.desktop");
    // The local changelog is read and ordered on the pool; the checks wait
    // for it before they decide anything from the changelog.
    auto load = [loader = m_services.loadLocalChangelog] {
        QList<ChangelogEntry> entries = loader();
        sortChangelog(entries);
        return entries;
    };
    // The job holds its own copy of the loader and does not touch the checker. The coroutine
    // started next takes over the result on its own, even if no check is ever started.
    m_localLoad = QtConcurrent::run(std::move(load));
    (void)awaitLocalChangelog();
}

// Blocks until the first read of the local changelog has ended, so that job does not outlive the
// checker.
UpdateChecker::~UpdateChecker() { m_localLoad.waitForFinished(); }

// Started by the constructor and awaited again by each silentCheck. Once the list is in place it
// returns at once.
QCoro::Task<void> UpdateChecker::awaitLocalChangelog()
{
    if (m_localLoaded)
        co_return;
    QPointer<UpdateChecker> self(this);
    // The coroutine waits on its own copy of the future, which shares the result with m_localLoad
    // and stays valid if the checker is destroyed meanwhile.
    QFuture<QList<ChangelogEntry>> load = m_localLoad;
    QList<ChangelogEntry> entries = co_await load;
    // Several callers can be waiting on the same future. The first to resume stores the list and
    // publishes; the others find m_localLoaded set and leave.
    if (!self || m_localLoaded)
        co_return;
    m_localLoaded = true;
    // A check that applied a configuration before the file was read keeps
    // its merged list.
    if (m_checksApplied == 0)
        m_changelog = std::move(entries);
    publish();
}

void UpdateChecker::publish() { Q_EMIT changed(); }

void UpdateChecker::setHasNewVersion(bool hasNewVersion)
{
    // The old value is kept so that hasNewVersionChanged goes out on a real change, whereas
    // changed goes out on each call. m_latestConfig is left as it was.
    const bool was = m_hasNewVersion;
    m_hasNewVersion = hasNewVersion;
    publish();
    if (was != hasNewVersion)
        Q_EMIT hasNewVersionChanged(hasNewVersion);
}

void UpdateChecker::applyMinimum(const PlatformConfig &config)
{
    // With version 1.2.0 running, a minimum of 1.3.0 forces the update and a minimum of 1.2.0 does
    // not, since an equal version is not newer.
    const bool force = isNewer(config.min, currentVersion());
    // Leaves without a signal when nothing would differ. While an update is forced, a
    // configuration with other content, such as new notes, still goes through and replaces the
    // stored one.
    if (force == m_shouldForceUpdate && (!force || m_forceConfig == config))
        return;
    m_shouldForceUpdate = force;
    if (force)
        m_forceConfig = config;
    else
        m_forceConfig.reset();
    publish();
}

void UpdateChecker::startListening()
{
    if (m_isListening)
        return;
    // Set before the first check and the connection, so a repeated call cannot connect the signal
    // twice.
    m_isListening = true;
    (void)silentCheck();
    // Each return to the application asks again; the state change arrives
    // after the fact, the nearest this desktop has to "became active".
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Needs a QGuiApplication; under a plain QCoreApplication just the first check runs.
        // Passing this as the context ends the connection with the checker.
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        applicationBecameActive();
                });
    }
}

void UpdateChecker::applicationBecameActive()
{
    // An activation before startListening is ignored.
    if (m_isListening)
        (void)silentCheck();
}

QCoro::Task<UpdateChecker::Fetched> UpdateChecker::fetchConfiguration()
{
    // Members are read before the first wait and not after it, which is why this coroutine needs
    // no QPointer of its own.
    ServiceCall call;
    call.url = m_services.transport->endpoint(QStringLiteral("api/app-config"));
    call.token = ServiceCall::Token::None;
    call.accept = QByteArray();
    call.deviceHeaders = ServiceCall::DeviceHeaders::UnderApi;
    call.idleTimeout = configTimeout;
    call.notices = ServiceCall::Notices::None;
    const APIResult<ServiceResponse> reply = co_await m_services.transport->send(std::move(call));
    Fetched fetched;
    if (!reply) {
        // The log's words, not the text shown to people in their language.
        fetched.failure = reply.error().debugText();
        co_return fetched;
    }
    // Neither field is set for another status, so the caller sees a missing response with an empty
    // failure and logs no warning for it.
    if (reply->statusCode != 200)
        co_return fetched;
    // The body is copied into the job, so decoding on the pool does not depend on the reply or the
    // checker.
    auto decode = [body = reply->body] {
        Fetched result;
        QString error;
        result.response = AppConfigResponse::decode(body, &error);
        if (!result.response)
            result.failure = error;
        return result;
    };
    fetched = co_await QtConcurrent::run(std::move(decode));
    co_return fetched;
}

QCoro::Task<void> UpdateChecker::silentCheck()
{
    // Counted before the first wait, so checksStarted already includes this check when the call
    // returns to its caller.
    ++m_checksStarted;
    QPointer<UpdateChecker> self(this);
    // The local changelog has to be there first: if the fetch fails, the evaluation at the end
    // still works from it.
    co_await awaitLocalChangelog();
    if (!self)
        co_return;
    const Fetched fetched = co_await fetchConfiguration();
    if (!self)
        co_return;
    if (!fetched.failure.isEmpty())
        qCWarning(lcUpdate).noquote()
            << QStringLiteral("silentCheck failed: %1").arg(fetched.failure);
    // This build acts only on its own platform's entry: another platform's
    // minimum never forces an update here.
    const std::optional<PlatformConfig> config
        = fetched.response ? fetched.response->entry(m_services.platform) : std::nullopt;
    // Without an entry for this platform the published state stays as it was, and the service's
    // changelog is not merged either. The evaluation and checkFinished below still follow.
    if (config) {
        struct Merge
        {
            QList<ChangelogEntry> local;
            QList<ChangelogEntry> merged;
        };
        // Loads the local entries again instead of starting from m_changelog, which may already
        // contain remote ones from an earlier check. An entry the service has dropped since then
        // therefore disappears.
        auto merge = [loader = m_services.loadLocalChangelog,
                      remote = fetched.response->changelog.value_or(QList<ChangelogEntry>())] {
            Merge result;
            result.local = loader();
            result.merged = mergeChangelog(result.local, remote);
            return result;
        };
        const Merge merged = co_await QtConcurrent::run(std::move(merge));
        if (!self)
            co_return;
        const QString running = currentVersion();
        const QString spacer(21, QLatin1Char(' '));
        qCInfo(lcUpdate).noquote()
            << QStringLiteral("silentCheck: running %1 /%2latest=%3%2latestDirect=%4%2resolved=%5%2"
                              "min=%6%2changelog local %7/remote %8/merged %9")
                   .arg(running, spacer, config->latest,
                        config->latestDirect.value_or(QStringLiteral("nil")),
                        config->resolvedLatest(), config->min)
                   .arg(merged.local.size())
                   .arg(fetched.response->changelog.value_or(QList<ChangelogEntry>()).size())
                   .arg(merged.merged.size());
        // Must come before the evaluation, which takes the highest id from the m_changelog
        // assigned here.
        applyConfiguration(*config, merged.merged);
    }
    // Runs after a failed fetch as well; its own flag limits it to the first check that gets this
    // far.
    evaluateWhatsNewOnLaunch();
    Q_EMIT checkFinished();
}

void UpdateChecker::applyConfiguration(const PlatformConfig &config,
                                       const QList<ChangelogEntry> &merged)
{
    // A count above zero tells awaitLocalChangelog not to put the local list over the merged one.
    ++m_checksApplied;
    m_changelog = merged;
    const QString running = currentVersion();
    // The minimum and the latest version are judged separately, so an update can be forced without
    // a newer version being announced, and the other way round.
    if (isNewer(config.min, running)) {
        m_shouldForceUpdate = true;
        m_forceConfig = config;
    } else {
        m_shouldForceUpdate = false;
        m_forceConfig.reset();
    }
    const bool had = m_hasNewVersion;
    // With 1.5.0 running, latest "2.0.0" and latestDirect "1.5.0" announce nothing, because the
    // direct version takes precedence. An empty latestDirect also counts, and orders before the
    // running version.
    if (isNewer(config.resolvedLatest(), running)) {
        m_hasNewVersion = true;
        m_latestConfig = config;
    } else {
        m_hasNewVersion = false;
        m_latestConfig.reset();
    }
    // Sent after all fields are assigned, so a slot that reads several of them sees one consistent
    // state.
    publish();
    if (had != m_hasNewVersion)
        Q_EMIT hasNewVersionChanged(m_hasNewVersion);
}

// --- what's new

qint64 UpdateChecker::maxChangelogId() const
{
    qint64 max = 0;
    bool any = false;
    for (const ChangelogEntry &entry : m_changelog) {
        // The first entry sets the start value instead of 0, so ids of -5 and -3 give -3. Both
        // callers treat a result of 0 or less as nothing to show or store.
        max = any ? std::max(max, entry.id) : entry.id;
        any = true;
    }
    return any ? max : 0;
}

void UpdateChecker::evaluateWhatsNewOnLaunch()
{
    if (m_hasEvaluatedOnLaunch)
        return;
    // Set before the outcome is known, so an empty changelog also uses up the single evaluation;
    // entries that arrive with a later check raise no card in this run.
    m_hasEvaluatedOnLaunch = true;
    const qint64 maxId = maxChangelogId();
    if (maxId <= 0) {
        qCInfo(lcUpdate).noquote()
            << QStringLiteral("evaluateWhatsNewOnLaunch: changelog empty, not shown");
        return;
    }
    Defaults &defaults = *m_services.defaults;
    // A missing key means nothing was ever marked as read, which differs from a stored 0. The
    // current entries are then recorded as seen, so a new installation does not open with a card
    // about them.
    if (!defaults.contains(lastSeenKey)) {
        defaults.setValue(lastSeenKey, maxId);
        qCInfo(lcUpdate).noquote()
            << QStringLiteral(
                   "evaluateWhatsNewOnLaunch: first launch, marked read up to %1 silently")
                   .arg(maxId);
        return;
    }
    const qint64 lastSeenId = defaults.integer(lastSeenKey, 0);
    // A stored 12 with a highest id of 15 makes the card due. The stored id is not raised here but
    // in markWhatsNewSeen, so the card is due again at the next launch if it was never marked as
    // seen.
    if (lastSeenId < maxId) {
        m_pendingWhatsNew = true;
        publish();
        qCInfo(lcUpdate).noquote()
            << QStringLiteral("evaluateWhatsNewOnLaunch: pendingWhatsNew=true (maxId %1 > "
                              "lastSeenId %2)")
                   .arg(maxId)
                   .arg(lastSeenId);
        return;
    }
    qCInfo(lcUpdate).noquote()
        << QStringLiteral("evaluateWhatsNewOnLaunch: not shown (maxId %1 <= lastSeenId %2)")
               .arg(maxId)
               .arg(lastSeenId);
}

void UpdateChecker::markWhatsNewSeen(const QString &source)
{
    const qint64 maxId = maxChangelogId();
    // An empty changelog leaves the stored id alone, but the pending card is cleared either way.
    if (maxId > 0)
        m_services.defaults->setValue(lastSeenKey, maxId);
    m_pendingWhatsNew = false;
    publish();
    qCInfo(lcUpdate).noquote()
        << QStringLiteral("markWhatsNewSeen: read up to %1, pendingWhatsNew=false (from %2)")
               .arg(std::max<qint64>(maxId, 0))
               .arg(source);
}

QList<ChangelogEntry> UpdateChecker::unseenEntries() const
{
    // Without a stored id, all entries with a positive id count as unseen. Read this list before
    // markWhatsNewSeen, which raises the stored id to the highest one and so leaves nothing
    // unseen. The changelog's order is kept.
    const qint64 lastSeen = m_services.defaults->integer(lastSeenKey, 0);
    QList<ChangelogEntry> unseen;
    for (const ChangelogEntry &entry : m_changelog)
        if (entry.id > lastSeen)
            unseen.append(entry);
    return unseen;
}

// --- the store lookup

QUrl UpdateChecker::lookupURL() const
{
    // Dropping a trailing slash keeps the joined address from containing "//lookup".
    const QString base = m_services.lookupBase.toString(QUrl::StripTrailingSlash);
    if (base.isEmpty())
        return {};
    // Strict parsing makes the address invalid instead of repairing it when the base or the
    // identifier has characters not allowed there; manualCheck then reports a failure.
    return QUrl(base + QStringLiteral("/lookup?bundleId=") + m_services.bundleId
                    + QStringLiteral("&country=us"),
                QUrl::StrictMode);
}

QCoro::Task<void> UpdateChecker::manualCheck()
{
    // Published before the first wait, so views can show the running lookup as soon as the call
    // returns.
    m_checkStatus = CheckStatus::checking();
    publish();
    QPointer<UpdateChecker> self(this);
    const QUrl url = lookupURL();
    // Covers an empty address as well as one without a scheme, and ends the lookup before anything
    // is sent.
    if (!url.isValid() || url.isRelative()) {
        m_checkStatus = CheckStatus::failed(checkFailedMessage());
        publish();
        co_return;
    }
    ServiceCall call;
    call.url = url;
    call.token = ServiceCall::Token::None;
    call.accept = QByteArray();
    // The store learns nothing of this device.
    call.deviceHeaders = ServiceCall::DeviceHeaders::Never;
    call.idleTimeout = lookupTimeout;
    call.notices = ServiceCall::Notices::None;
    const APIResult<ServiceResponse> reply = co_await m_services.transport->send(std::move(call));
    if (!self)
        co_return;
    // Transport errors, other statuses and undecodable bodies share one message, so the cause
    // cannot be told from m_checkStatus.
    if (!reply || reply->statusCode != 200) {
        m_checkStatus = CheckStatus::failed(checkFailedMessage());
        publish();
        co_return;
    }
    auto decode = [body = reply->body] { return LookupResponse::decode(body); };
    const std::optional<LookupResponse> response = co_await QtConcurrent::run(std::move(decode));
    if (!self)
        co_return;
    if (!response) {
        m_checkStatus = CheckStatus::failed(checkFailedMessage());
        publish();
        co_return;
    }
    applyLookupResult(*response);
}

void UpdateChecker::applyLookupResult(const LookupResponse &response)
{
    // Up to date is the starting answer and is replaced just when the first result proves a newer
    // version.
    m_checkStatus = CheckStatus::upToDate();
    if (response.resultCount != 0 && !response.results.isEmpty()) {
        const LookupResult &first = response.results.first();
        // The version and the page are both required, since an update without a page to open is
        // not announced; missing notes become an empty text. Results after the first are ignored.
        if (first.version && first.trackViewUrl && isNewer(*first.version, currentVersion()))
            m_checkStatus = CheckStatus::hasUpdate(
                *first.version, first.releaseNotes.value_or(QString()), *first.trackViewUrl);
    }
    publish();
}

} // namespace folivo
