/*
 * Checks how the updater orders versions, decodes and merges changelogs, judges the service's
 * configuration, remembers which entries were seen, reads the store lookup and drives the update
 * window's manager. A typical test sets the running version, fills m_config with the service's
 * reply and m_local with the application's own changelog, builds a checker with makeChecker() and
 * waits in check() for one silent check. m_local has to be filled before makeChecker(), which
 * copies it, whereas m_config can change between two checks. init() restores the common starting
 * state before each test and each data row.
 */
#include "AppConfigRoutes.h"
#include "EventLoopWait.h"
#include "ServiceFixture.h"

#include "app/AppServices.h"
#include "app/InterfaceTranslations.h"
#include "platform/Defaults.h"
#include "service/APIError.h"
#include "service/ServiceTransport.h"
#include "updates/ChangelogEntry.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

using Entry = ChangelogEntry;

ChangelogEntry entry(qint64 id, const QString &version, const QString &minVersion = QString())
{
    ChangelogEntry e;
    e.id = id;
    e.version = version;
    e.date = QStringLiteral("2026-12-18");
    e.minVersion = minVersion.isEmpty() ? version : minVersion;
    e.features.insert(QStringLiteral("en"), { QStringLiteral("line %1").arg(id) });
    return e;
}

// Keeps the order of the entries, so comparing the result with a list checks membership and
// sorting at once.
QList<qint64> ids(const QList<ChangelogEntry> &entries)
{
    QList<qint64> out;
    for (const ChangelogEntry &e : entries)
        out.append(e.id);
    return out;
}

} // namespace

// A slot ending in _data fills a table, and the slot with the same name before that ending runs
// once per row. QFETCH looks a column up by name, so the variable's name and type have to match
// the addColumn call.
class TestUpdateChecker : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Shared with the installed routes: what a test writes here is what the double answers from
    // then on. init() replaces the object, so a pointer kept from an earlier test would no longer
    // steer the replies.
    std::shared_ptr<AppConfigState> m_config;
    QList<ChangelogEntry> m_local;

    // A checker over the fixture's transport and defaults, whose own
    // changelog is m_local.
    std::unique_ptr<UpdateChecker> makeChecker()
    {
        UpdateChecker::Services services;
        services.transport = &m_fixture.transport();
        services.defaults = &m_fixture.root().defaults();
        // The loader owns its own copy. Changing m_local later does not reach a checker that
        // already exists, even if that checker has not finished loading.
        QList<ChangelogEntry> local = m_local;
        services.loadLocalChangelog = [local] { return local; };
        // The store lookup goes to the same double as the configuration request, so one m_config
        // serves both.
        services.lookupBase = m_fixture.service().baseUrl();
        auto checker = std::make_unique<UpdateChecker>(std::move(services));
        return checker;
    }

    // Runs one silent check to its end.
    static bool check(UpdateChecker &checker)
    {
        // The spy is connected before the check starts, so a signal sent early is counted too.
        // Each call makes a new spy, which is why the same checker can be checked repeatedly with
        // a count of 1 each time. The result is false if the signal does not come within 15
        // seconds.
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        (void)checker.silentCheck();
        return waitInEventLoop([&finished] { return finished.count() == 1; }, 15000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // Reset and install belong together: some tests replace a route's reply or change the
        // configured status, and the next row needs the ordinary routes with an untouched state.
        m_fixture.reset();
        m_config = AppConfigRoutes::install(m_fixture.service());
        m_local.clear();
        // The application version is global to the process, so a value set by one test would leak
        // into the next. Tests that set none, such as managerOutcomes, rely on 1.5.0 as the
        // running version.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    }
    void cleanup() { m_fixture.end(); }

    // --- version facts and order

    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Parts are compared as numbers from the left. When all shared parts are equal, the
        // version with more parts is the later one, so 1.2.0 comes after 1.2 instead of being
        // equal to it.
        QTest::newRow("1.2.0 after 1.2") << "1.2.0"
                                         << "1.2" << 1;
        QTest::newRow("1.2 before 1.2.0") << "1.2"
                                          << "1.2.0" << -1;
        // The second parts decide: 10 is greater than 9, although the text "10" sorts before "9".
        QTest::newRow("1.10.0 after 1.9.5") << "1.10.0"
                                            << "1.9.5" << 1;
        QTest::newRow("2.10 after 2.9") << "2.10"
                                        << "2.9" << 1;
        // A suffix gets no pre-release meaning here: 2.0.0-beta counts as later than 2.0.0. The
        // rows for sorting and for the silent check rest on the same rule.
        QTest::newRow("2.0.0-beta after 2.0.0") << "2.0.0-beta"
                                                << "2.0.0" << 1;
        QTest::newRow("empty before 0.1") << ""
                                          << "0.1" << -1;
        QTest::newRow("empty same as empty") << ""
                                             << "" << 0;
        QTest::newRow("same") << "1.4.2"
                              << "1.4.2" << 0;
        // The second part has too many digits for a signed 64-bit integer. Turning it into one
        // would overflow and could put it below 99.
        QTest::newRow("long runs by value") << "1.100000000000000000001"
                                            << "1.99" << 1;
        // 02 and 2 have the same value, so the result is 0 even though the strings differ.
        QTest::newRow("leading zeros by value") << "1.02"
                                                << "1.2" << 0;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(UpdateChecker::compareVersions(a, b), order);
        // Swapping the arguments has to flip the sign, since an order that contradicts itself
        // cannot be used for sorting. The comparison is exact, so the function must return -1, 0
        // or 1 and not just some negative or positive number.
        QCOMPARE(UpdateChecker::compareVersions(b, a), -order);
    }

    void runningVersionFallsBackWhenUnset()
    {
        // init() has set 1.5.0, so the version is cleared here to reach the fallback. The 0.1.0
        // that follows is lower than the fallback 1.0.0, which shows that a version that is set
        // wins even when it is the older one.
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(UpdateChecker::currentVersion(), QStringLiteral("1.0.0"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        QCOMPARE(UpdateChecker::currentVersion(), QStringLiteral("0.1.0"));
        QVERIFY(!UpdateChecker::currentBuild().isEmpty());
    }

    void changelogOrder_data()
    {
        QTest::addColumn<QList<ChangelogEntry>>("entries");
        QTest::addColumn<QList<qint64>>("order");
        // 1.10.0 beats 1.9.0 because 10 is greater than 9, so ids 5 and 2 come before 3. Those two
        // share a version, and the larger id goes first.
        QTest::newRow("newest version first, then larger id")
            << QList<ChangelogEntry> { entry(3, "1.9.0"), entry(2, "1.10.0"), entry(5, "1.10.0") }
            << QList<qint64> { 5, 2, 3 };
        QTest::newRow("one version: larger id first")
            << QList<ChangelogEntry> { entry(1, "2.0"), entry(4, "2.0"), entry(2, "2.0") }
            << QList<qint64> { 4, 2, 1 };
        // Follows from compareVersions: 2.0.0-beta ranks above 2.0.0, so newest first gives 2,
        // then 1.
        QTest::newRow("pre-release after its release")
            << QList<ChangelogEntry> { entry(1, "2.0.0"), entry(2, "2.0.0-beta") }
            << QList<qint64> { 2, 1 };
    }
    void changelogOrder()
    {
        QFETCH(QList<ChangelogEntry>, entries);
        QFETCH(QList<qint64>, order);
        // Sorts in place. QFETCH made a local copy, so the row's own data stays as it was.
        UpdateChecker::sortChangelog(entries);
        QCOMPARE(ids(entries), order);
    }

    void mergeReplacesByIdAndCountsOnce()
    {
        // Has the same id as a local entry but a different text, so the test can see which of the
        // two survives. Two local and two remote entries give three results, not four, because id
        // 2 is counted once.
        ChangelogEntry remote = entry(2, "1.6.0");
        remote.features[QStringLiteral("en")] = { QStringLiteral("from the service") };
        const QList<ChangelogEntry> merged = UpdateChecker::mergeChangelog(
            { entry(1, "1.5.0"), entry(2, "1.6.0") }, { remote, entry(3, "1.7.0") });
        // The ids come back as 3, 2, 1 although neither input was in that order: merging also
        // sorts.
        QCOMPARE(ids(merged), (QList<qint64> { 3, 2, 1 }));
        QCOMPARE(merged.at(1).features.value(QStringLiteral("en")),
                 QStringList { QStringLiteral("from the service") });
    }

    // --- the changelog record and file

    void entryDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count"); // -1: rejected
        // A complete record, reused by the rows below so that each of them differs in one respect.
        const QByteArray good = R"({"id":1,"version":"1.0","date":"d","minVersion":"1.0",)"
                                R"("features":{"en":["<b>bold</b> & more"]}})";
        QTest::newRow("complete, markup kept as text") << "[" + good + "]" << 1;
        QTest::newRow("missing features rejects the file")
            << R"([{"id":1,"version":"1.0","date":"d","minVersion":"1.0"}])"_qba << -1;
        // The second element's id is a string. The valid first element is not kept: the result is
        // no list at all, rather than a list of one.
        QTest::newRow("one bad element rejects the rest") << "[" + good
                + R"(,{"id":"2","version":"1","date":"d","minVersion":"1","features":{}}])"
                                                          << -1;
        // An id has to be a whole number. 1.5 is rejected instead of being cut down to 1, which
        // could collide with another entry's id.
        QTest::newRow("fractional id")
            << R"([{"id":1.5,"version":"1","date":"d","minVersion":"1","features":{}}])"_qba << -1;
        QTest::newRow("feature line not a string")
            << R"([{"id":1,"version":"1","date":"d","minVersion":"1","features":{"en":[3]}}])"_qba
            << -1;
        QTest::newRow("not an array") << R"({"id":1})"_qba << -1;
        // An empty array is valid and decodes to an empty list. The count of 0 keeps this apart
        // from -1, where there is no list.
        QTest::newRow("empty array") << "[]"_qba << 0;
    }
    void entryDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        const std::optional<QList<ChangelogEntry>> entries = ChangelogEntry::decodeList(json);
        // A count of 0 or more means a list must exist, and -1 means it must not. Checking this
        // first lets the block below read the list only when there is one.
        QCOMPARE(entries.has_value(), count >= 0);
        if (entries) {
            QCOMPARE(entries->size(), count);
            if (count == 1)
                QCOMPARE(entries->first().features.value(QStringLiteral("en")).first(),
                         QStringLiteral("<b>bold</b> & more"));
        }
    }

    void localizedFeatures_data()
    {
        QTest::addColumn<QStringList>("zh");
        QTest::addColumn<QStringList>("en");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        const QStringList zh { QStringLiteral("中文") };
        const QStringList en { QStringLiteral("English") };
        QTest::newRow("zh reads zh") << zh << en << "zh" << zh;
        QTest::newRow("en reads en") << zh << en << "en" << en;
        // The fallback works in both directions: a missing language is served by the other one,
        // and only when both are empty is the result empty.
        QTest::newRow("only zh serves en") << zh << QStringList() << "en" << zh;
        QTest::newRow("empty zh falls back to en") << QStringList() << en << "zh" << en;
        QTest::newRow("none") << QStringList() << QStringList() << "en" << QStringList();
    }
    void localizedFeatures()
    {
        QFETCH(QStringList, zh);
        QFETCH(QStringList, en);
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        ChangelogEntry e = entry(1, "1.0");
        // entry() has already put in an English line, which would otherwise answer the rows that
        // are meant to have no English text.
        e.features.clear();
        // The zh key is inserted even when its list is empty, while en is left out when empty. So
        // the rows cover both a language that is present without lines and one that is missing
        // altogether.
        e.features.insert(QStringLiteral("zh"), zh);
        if (!en.isEmpty())
            e.features.insert(QStringLiteral("en"), en);
        QCOMPARE(e.localizedFeatures(language), expected);
    }

    // The application's own file decodes whole, with unique ids and lines
    // in both languages; a missing file gives nothing.
    void bundledChangelogDecodes()
    {
        const QList<ChangelogEntry> bundled = ChangelogEntry::loadBundled();
        QVERIFY(!bundled.isEmpty());
        QSet<qint64> seen;
        for (const ChangelogEntry &e : bundled) {
            // Ids have to be unique because merging replaces entries by id, and positive because
            // ids of 0 and below do not count when the newest entry is looked for.
            QVERIFY(!seen.contains(e.id));
            seen.insert(e.id);
            QVERIFY(e.id > 0);
            QVERIFY(!e.localizedFeatures(QStringLiteral("en")).isEmpty());
            QVERIFY(!e.features.value(QStringLiteral("zh")).isEmpty());
            // Nothing in it waits for a version beyond this one.
            QVERIFY(UpdateChecker::compareVersions(e.minVersion,
                                                   QString::fromLatin1(FOLIVO_TEST_VERSION))
                    <= 0);
        }
        QVERIFY(ChangelogEntry::loadFile(QStringLiteral("/nonexistent/changelog.json")).isEmpty());
    }

    void newCheckerStartsEmptyAndOrdersItsChangelog()
    {
        m_local = { entry(3, "1.9.0"), entry(2, "1.10.0"), entry(5, "1.10.0") };
        auto checker = makeChecker();
        // Construction alone must neither offer nor force anything. The flags and the two
        // configurations are checked together, since a window would need both to agree.
        QCOMPARE(checker->checkStatus(), UpdateChecker::CheckStatus::idle());
        QVERIFY(!checker->hasNewVersion() && !checker->shouldForceUpdate()
                && !checker->pendingWhatsNew());
        QVERIFY(!checker->latestConfig() && !checker->forceConfig());
        // The local changelog becomes available some time after construction, so its order can be
        // compared only once loading is reported as done.
        FOLIVO_TRY_VERIFY(checker->hasLoadedLocalChangelog());
        QCOMPARE(ids(checker->changelog()), (QList<qint64> { 5, 2, 3 }));
        // Still 0 after loading: building a checker sends no request until a check or
        // startListening() is called.
        QCOMPARE(checker->checksStarted(), 0);
    }

    // --- the configuration

    void configDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("resolved"); // of the linux entry; "-": none
        // Only the member, without outer braces, so that rows can wrap it alone or put further
        // platforms beside it.
        const QByteArray linuxJson
            = R"("linux":{"latest":"2.0","min":"1.0","notes":"n","storeURL":"https://x"})";
        QTest::newRow("linux entry") << "{" + linuxJson + "}" << true << "2.0";
        // The ios entry has no notes. Although linux is complete and is the entry of interest
        // here, the whole reply is refused, so a partly valid configuration is never applied.
        QTest::newRow("malformed ios rejects the whole reply")
            << "{" + linuxJson + R"(,"ios":{"latest":"2.0","min":"1.0","storeURL":"u"}})" << false
            << "-";
        QTest::newRow("null entries are absent")
            << R"({"mac":null,"linux":null,"changelog":null})"_qba << true << "-";
        // An empty string is a value: latestDirect replaces "2.0" and the resolved version is
        // empty. Null, in the next row, counts as absent and leaves latest in force.
        QTest::newRow("latestDirect empty takes the place of latest")
            << R"({"linux":{"latest":"2.0","latestDirect":"","min":"1","notes":"","storeURL":""}})"_qba
            << true << "";
        QTest::newRow("latestDirect null: latest")
            << R"({"linux":{"latest":"2.0","latestDirect":null,"min":"1","notes":"","storeURL":""}})"_qba
            << true << "2.0";
        // A wrong type is neither ignored nor converted: a number where a string belongs makes the
        // reply undecodable, unlike null.
        QTest::newRow("latestDirect a number")
            << R"({"linux":{"latest":"2.0","latestDirect":2,"min":"1","notes":"","storeURL":""}})"_qba
            << false << "-";
        QTest::newRow("changelog entry without features")
            << R"({"changelog":[{"id":1,"version":"1","date":"d","minVersion":"1"}]})"_qba << false
            << "-";
        QTest::newRow("not JSON") << "<html>"_qba << false << "-";
    }
    void configDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, resolved);
        const auto response = UpdateChecker::AppConfigResponse::decode(json);
        QCOMPARE(response.has_value(), decodes);
        if (!response)
            return;
        const auto linuxEntry = response->entry(QStringLiteral("linux"));
        // "-" stands for no entry and has to stay distinct from an empty resolved version, which
        // an existing entry can have.
        QCOMPARE(linuxEntry.has_value(), resolved != QStringLiteral("-"));
        if (linuxEntry)
            QCOMPARE(linuxEntry->resolvedLatest(), resolved);
    }

    // The silent check's two decisions, for the running version and the
    // configuration's minimum and newest versions.
    // A check that cannot reach the service logs the error in the log's own
    // words, whatever the interface's language: the failure's plain
    // description, not the Chinese text a person would be shown.
    void failedCheckLogsThePlainError()
    {
        // Installed on the application object, so it would affect the tests that follow. The scope
        // guard puts English back even when a failing QVERIFY returns early.
        InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("zh_CN") });
        const auto english = qScopeGuard([] {
            InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("en") });
        });
        // The connection is dropped without any HTTP reply, which takes the network error path and
        // not the one for a bad status.
        m_fixture.service().reply("GET", QStringLiteral("/api/app-config"), ServiceReply::hangUp());
        // A message handler is a plain function pointer, so the lambda cannot capture a local
        // list. The list is static for that reason and is cleared because it would keep its
        // content if the test ran again.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                // Only warnings of the update category are kept, so other messages logged during
                // the check do not disturb the count of 1 below.
                if (type == QtWarningMsg && qstrcmp(context.category, "folivo.update") == 0)
                    logged.append(message);
            });
        // The handler is global to the process as well. Guards run in reverse order of
        // declaration, so the old handler is back before the language is reset.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        auto checker = makeChecker();
        QVERIFY(check(*checker));
        QCOMPARE(logged.size(), 1);
        const QString prefix = QStringLiteral("silentCheck failed: ");
        QVERIFY2(logged.first().startsWith(prefix), qPrintable(logged.first()));
        // With the prefix cut off, only the error's description is left for the comparisons below.
        const QString description = logged.first().mid(prefix.size());
        QVERIFY2(description.startsWith(QStringLiteral("networkError(")), qPrintable(description));
        // Not the text a person is shown for it (Qt's own words for the
        // network error follow Qt's translations).
        QVERIFY2(!description.contains(APIError::networkError(Error()).errorDescription().left(4)),
                 qPrintable(description));
    }

    void silentCheckFlags_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("min");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("latestDirect"); // "-": absent
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("newer");
        // 1.2 is lower than 1.2.0, so it is below the minimum and also older than the newest
        // version: both flags are set. The next row swaps the two and sets neither.
        QTest::newRow("min 1.2.0 forces 1.2") << "1.2"
                                              << "1.2.0"
                                              << "1.2.0"
                                              << "-" << true << true;
        QTest::newRow("min 1.2 lets 1.2.0 run") << "1.2.0"
                                                << "1.2"
                                                << "1.2.0"
                                                << "-" << false << false;
        QTest::newRow("1.10.0 against latest 1.9.5") << "1.10.0"
                                                     << "0"
                                                     << "1.9.5"
                                                     << "-" << false << false;
        QTest::newRow("1.9.5 against latest 1.10.0") << "1.9.5"
                                                     << "0"
                                                     << "1.10.0"
                                                     << "-" << false << true;
        // The beta ranks above 2.0.0, so a running beta is not offered the release.
        QTest::newRow("2.0.0-beta against 2.0.0") << "2.0.0-beta"
                                                  << "0"
                                                  << "2.0.0"
                                                  << "-" << false << false;
        // The empty latestDirect hides latest 9.0.0, and an empty version ranks below 1.0.0. An
        // empty value can therefore hold back an offer while latest is already raised.
        QTest::newRow("empty latestDirect offers nothing") << "1.0.0"
                                                           << "0"
                                                           << "9.0.0"
                                                           << "" << false << false;
        // latest equals the running version and alone would offer nothing. latestDirect 1.1.0 is
        // the figure that is compared.
        QTest::newRow("latestDirect decides") << "1.0.0"
                                              << "0"
                                              << "1.0.0"
                                              << "1.1.0" << false << true;
        // An empty minimum ranks below 1.0.0, so leaving the field blank forces nobody to update.
        QTest::newRow("empty min never forces") << "1.0.0"
                                                << ""
                                                << "1.0.0"
                                                << "-" << false << false;
        QTest::newRow("both at once") << "1.0.0"
                                      << "1.5.0"
                                      << "2.0.0"
                                      << "-" << true << true;
    }
    void silentCheckFlags()
    {
        QFETCH(QString, running);
        QFETCH(QString, min);
        QFETCH(QString, latest);
        QFETCH(QString, latestDirect);
        QFETCH(bool, force);
        QFETCH(bool, newer);
        QCoreApplication::setApplicationVersion(running);
        // "-" becomes nullopt and leaves latestDirect out, while an empty string is passed on as a
        // value. The two lead to different results.
        m_config->linuxEntry = AppConfigState::entry(
            latest, min, QStringLiteral("notes"), QStringLiteral("https://folivo.app/download"),
            latestDirect == QStringLiteral("-") ? std::nullopt
                                                : std::optional<QString>(latestDirect));
        auto checker = makeChecker();
        QVERIFY(check(*checker));
        QCOMPARE(checker->shouldForceUpdate(), force);
        // The flag and its configuration have to appear together, since the configuration is what
        // a caller would show once the flag is set. The same holds for the pair below.
        QCOMPARE(checker->forceConfig().has_value(), force);
        QCOMPARE(checker->hasNewVersion(), newer);
        QCOMPARE(checker->latestConfig().has_value(), newer);
        // A later check whose figures no longer call for either clears both.
        m_config->linuxEntry
            = AppConfigState::entry(running, QStringLiteral("0"), QString(), QString());
        // The entry now has latest equal to the running version and a minimum of 0, so neither
        // comparison holds. Flags kept from the first check would show up here.
        QVERIFY(check(*checker));
        QVERIFY(!checker->shouldForceUpdate() && !checker->forceConfig());
        QVERIFY(!checker->hasNewVersion() && !checker->latestConfig());
    }

    // The request: a plain GET with the device headers and no token.
    void requestCarriesDeviceHeadersOnly()
    {
        m_config->linuxEntry = AppConfigState::entry("2.0.0", "0", "n", "https://x.example/");
        auto checker = makeChecker();
        QVERIFY(check(*checker));
        const ServiceRequest request = m_fixture.service().lastRequest();
        QCOMPARE(request.path, QStringLiteral("/api/app-config"));
        QCOMPARE(request.header("X-Device-Platform"), QByteArray("linux"));
        QVERIFY(!request.header("X-Device-Id").isEmpty());
        QVERIFY(request.header("Authorization").isNull());
    }

    // Only this platform's entry counts: another platform's minimum never
    // forces an update here, and without an entry the service's changelog
    // is not applied.
    void otherPlatformsEntryChangesNothing()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        m_local = { entry(1, "1.0.0") };
        // With 9.0.0 as minimum and latest against a running 1.0.0, this entry would both force
        // and offer an update if it were read for this platform.
        m_config->macEntry = AppConfigState::entry("9.0.0", "9.0.0", "n", "https://x.example/");
        // Its minVersion equals the running version, so the entry is not left out for being too
        // new. What keeps id 7 out is the missing linux entry.
        m_config->changelog = { AppConfigState::changelogEntry(7, "1.0.0", "1.0.0", { "remote" }) };
        auto checker = makeChecker();
        QVERIFY(check(*checker));
        QVERIFY(!checker->shouldForceUpdate());
        QVERIFY(!checker->hasNewVersion());
        QCOMPARE(ids(checker->changelog()), QList<qint64> { 1 });
        // A check that finds nothing for this platform still completes the launch evaluation, so
        // what's new does not depend on the service having an entry.
        QVERIFY(checker->hasEvaluatedOnLaunch());
    }

    // Other statuses, a malformed body and no service at all change nothing,
    // and still let the launch be evaluated.
    void failedChecksChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("304") << 304 << QByteArray();
        QTest::newRow("500") << 500 << QByteArray();
        // The status is 200 but the entry lacks min, notes and storeURL, so it is the decoding
        // that fails.
        QTest::newRow("malformed") << 200 << QByteArray(R"({"linux":{"latest":"9"}})");
        // Status 0 is no HTTP status: it tells the test below to stop the service instead of
        // setting a reply.
        QTest::newRow("no service") << 0 << QByteArray();
    }
    void failedChecksChangeNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, raw);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        m_local = { entry(1, "1.0.0"), entry(2, "1.0.0") };
        // A first check forces an update; the failing one leaves it standing.
        m_config->linuxEntry = AppConfigState::entry("2.0.0", "2.0.0", "n", "https://x.example/");
        m_config->changelog = { AppConfigState::changelogEntry(3, "2.0.0", "2.0.0", { "r" }) };
        auto checker = makeChecker();
        QVERIFY(check(*checker));
        QVERIFY(checker->shouldForceUpdate());
        // Taken after the first check, so it already holds the merged service entry. The failing
        // check must not fall back to the local list either.
        const QList<ChangelogEntry> before = checker->changelog();
        if (status == 0) {
            m_fixture.service().stop();
        } else {
            m_config->status = status;
            // Without a raw body the configuration of the first check stays in place, so for 204,
            // 304 and 500 the status alone makes the difference.
            if (!raw.isEmpty())
                m_config->rawBody = raw;
        }
        QVERIFY(check(*checker));
        QVERIFY(checker->shouldForceUpdate());
        QVERIFY(checker->hasNewVersion());
        QCOMPARE(checker->changelog(), before);
        // Started again on the same port, because the fixture outlives this row and later requests
        // go to the same address.
        if (status == 0)
            QVERIFY(m_fixture.service().start(m_fixture.service().port()));
    }

    // Listening runs one check at once and one per activation, however
    // often it is started.
    void listeningChecksOnceAndAtEachActivation()
    {
        auto checker = makeChecker();
        QSignalSpy finished(checker.get(), &UpdateChecker::checkFinished);
        checker->startListening();
        checker->startListening();
        // Two calls to startListening() give one check. Each activation then adds one at once,
        // making 3 before any reply has arrived.
        QCOMPARE(checker->checksStarted(), 1);
        checker->applicationBecameActive();
        checker->applicationBecameActive();
        QCOMPARE(checker->checksStarted(), 3);
        FOLIVO_TRY_COMPARE(finished.count(), 3);
        // All three reach the service as requests of their own: a check still under way does not
        // absorb the ones started after it.
        QCOMPARE(m_fixture.service().requestCount("GET", QStringLiteral("/api/app-config")), 3);
    }

    // --- what's new

    void whatsNewTracking_data()
    {
        QTest::addColumn<QList<qint64>>("changelog");
        QTest::addColumn<qint64>("stored"); // -1: nothing stored
        QTest::addColumn<bool>("due");
        QTest::addColumn<qint64>("storedAfterLaunch"); // -1: nothing
        QTest::addColumn<qint64>("storedAfterSeen"); // -1: nothing
        // With nothing stored there is no earlier version to report on, so the newest id, 7, is
        // written at launch and no card is due. From then on only ids above 7 are news.
        QTest::newRow("first launch stores the newest silently")
            << QList<qint64> { 1, 2, 3, 4, 5, 6, 7 } << qint64(-1) << false << qint64(7)
            << qint64(7);
        // The newest id 7 is above the stored 5, so the card is due. Launch leaves the 5 in place,
        // and only marking the card as seen writes 7, so a card that was not looked at stays due.
        QTest::newRow("stored 5 of 7: due")
            << QList<qint64> { 7, 6, 5 } << qint64(5) << true << qint64(5) << qint64(7);
        QTest::newRow("stored 7 of 7: not due")
            << QList<qint64> { 7 } << qint64(7) << false << qint64(7) << qint64(7);
        // Marking as seen writes the newest id of the current changelog even when that lowers the
        // stored value, here from 9 to 7. If 9 stayed, a later entry 8 would go unnoticed.
        QTest::newRow("stored above the newest is lowered when seen")
            << QList<qint64> { 7 } << qint64(9) << false << qint64(9) << qint64(7);
        QTest::newRow("empty changelog stores nothing")
            << QList<qint64> {} << qint64(-1) << false << qint64(-1) << qint64(-1);
        // The ids 0 and -3 behave like an empty changelog: no newest id, nothing due and nothing
        // written, even by marking as seen.
        QTest::newRow("ids of 0 and below count as none")
            << QList<qint64> { 0, -3 } << qint64(-1) << false << qint64(-1) << qint64(-1);
    }
    void whatsNewTracking()
    {
        QFETCH(QList<qint64>, changelog);
        QFETCH(qint64, stored);
        QFETCH(bool, due);
        QFETCH(qint64, storedAfterLaunch);
        QFETCH(qint64, storedAfterSeen);
        // All entries share one version, so the outcome depends on the ids alone.
        for (qint64 id : changelog)
            m_local.append(entry(id, "1.0.0"));
        Defaults &defaults = m_fixture.root().defaults();
        if (stored >= 0)
            defaults.setValue(UpdateChecker::lastSeenKey, stored);
        auto checker = makeChecker();
        // The evaluation compares the changelog's ids with the stored one, so loading has to be
        // finished first.
        FOLIVO_TRY_VERIFY(checker->hasLoadedLocalChangelog());
        checker->evaluateWhatsNewOnLaunch();
        QCOMPARE(checker->pendingWhatsNew(), due);
        // Maps a missing key to -1, as the table does, so that an absent value cannot be mistaken
        // for a stored 0.
        const auto storedValue = [&defaults] {
            return defaults.contains(UpdateChecker::lastSeenKey)
                ? defaults.integer(UpdateChecker::lastSeenKey)
                : qint64(-1);
        };
        QCOMPARE(storedValue(), storedAfterLaunch);
        // Only the first evaluation of a process acts.
        defaults.remove(UpdateChecker::lastSeenKey);
        if (storedAfterLaunch >= 0)
            defaults.setValue(UpdateChecker::lastSeenKey, storedAfterLaunch);
        checker->evaluateWhatsNewOnLaunch();
        QCOMPARE(checker->pendingWhatsNew(), due);
        // Called in every row, also where no card was due: it must clear the flag and bring the
        // stored id up to date in either case.
        checker->markWhatsNewSeen(QStringLiteral("body"));
        QVERIFY(!checker->pendingWhatsNew());
        QCOMPARE(storedValue(), storedAfterSeen);
    }

    void unseenEntriesAboveTheStoredId()
    {
        m_local = { entry(7, "1.3"), entry(6, "1.2"), entry(5, "1.1"), entry(3, "1.0") };
        m_fixture.root().defaults().setValue(UpdateChecker::lastSeenKey, 5);
        auto checker = makeChecker();
        FOLIVO_TRY_VERIFY(checker->hasLoadedLocalChangelog());
        // Strictly greater than the stored id: 7 and 6 are unseen, 5 itself is not.
        QCOMPARE(ids(checker->unseenEntries()), (QList<qint64> { 7, 6 }));
        m_fixture.root().defaults().remove(UpdateChecker::lastSeenKey);
        // The stored id is read anew on each call, so removing it takes effect on the same
        // checker. With nothing stored, all four entries count as unseen.
        QCOMPARE(ids(checker->unseenEntries()), (QList<qint64> { 7, 6, 5, 3 }));
    }

    // A service changelog that already lists the next release raises the
    // card at the launch it arrives with; thousands of entries merge whole.
    void remoteEntriesRaiseTheCard()
    {
        m_local = { entry(1, "1.5.0") };
        // The stored id equals the only local entry, so without the service's entries no card
        // would be due.
        m_fixture.root().defaults().setValue(UpdateChecker::lastSeenKey, 1);
        // Names the running version as latest and therefore offers nothing, but it has to be
        // there: without an entry for this platform the service's changelog is not applied.
        m_config->linuxEntry = AppConfigState::entry("1.5.0", "0", "", "");
        QJsonArray many;
        // Ids 2 to 10001 are 10000 entries, and with local entry 1 the total is 10001. The
        // versions repeat from 1.0 to 1.6, so many entries tie on version and are told apart by
        // id.
        for (int id = 2; id <= 10001; ++id)
            many.append(AppConfigState::changelogEntry(id, QStringLiteral("1.%1").arg(id % 7),
                                                       "1.0", { "x" }));
        m_config->changelog = many;
        auto checker = makeChecker();
        QVERIFY(check(*checker));
        QCOMPARE(checker->changelog().size(), 10001);
        // No explicit evaluation is called here: the silent check does it after merging, otherwise
        // the new ids would not count at this launch.
        QVERIFY(checker->pendingWhatsNew());
    }

    // --- the store lookup

    void applyLookupResult_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateChecker::CheckStatus>("expected");
        using S = UpdateChecker::CheckStatus;
        QTest::newRow("newer")
            << "1.9.5"
            << R"({"resultCount":1,"results":[{"version":"1.10.0","releaseNotes":"n","trackViewUrl":"https://s/1"}]})"_qba
            << S::hasUpdate("1.10.0", "n", "https://s/1");
        QTest::newRow("same")
            << "1.10.0"
            << R"({"resultCount":1,"results":[{"version":"1.10.0","trackViewUrl":"u"}]})"_qba
            << S::upToDate();
        QTest::newRow("1.2 is older than 1.2.0")
            << "1.2.0"
            << R"({"resultCount":1,"results":[{"version":"1.2","trackViewUrl":"u"}]})"_qba
            << S::upToDate();
        // Missing release notes do not stop the offer; they become an empty text.
        QTest::newRow("no notes")
            << "1.0.0"
            << R"({"resultCount":1,"results":[{"version":"1.0.1","trackViewUrl":"u"}]})"_qba
            << S::hasUpdate("1.0.1", "", "u");
        // 2.0 is newer than 1.0.0, but without a page address there is nowhere to send the user,
        // so nothing is offered.
        QTest::newRow("no page") << "1.0.0"
                                 << R"({"resultCount":1,"results":[{"version":"2.0"}]})"_qba
                                 << S::upToDate();
        // The count and the list both have to name a result. Here the count is 0 despite a listed
        // version, and the next row has a count of 1 with an empty list; both mean up to date.
        QTest::newRow("count 0 with results")
            << "1.0.0"
            << R"({"resultCount":0,"results":[{"version":"2.0","trackViewUrl":"u"}]})"_qba
            << S::upToDate();
        QTest::newRow("count 1 without results")
            << "1.0.0"
            << R"({"resultCount":1,"results":[]})"_qba << S::upToDate();
        // The first result, 0.9, is older than 1.0.0, and the 5.0 behind it is not looked at.
        QTest::newRow("only the first result decides")
            << "1.0.0"
            << R"({"resultCount":2,"results":[{"version":"0.9","trackViewUrl":"u"},{"version":"5.0","trackViewUrl":"v"}]})"_qba
            << S::upToDate();
    }
    void applyLookupResult()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, body);
        QFETCH(UpdateChecker::CheckStatus, expected);
        QCoreApplication::setApplicationVersion(running);
        const auto response = UpdateChecker::LookupResponse::decode(body);
        // Each row has to decode, including those without notes, page or results. Missing optional
        // fields are judged later by applyLookupResult, not refused here.
        QVERIFY(response);
        auto checker = makeChecker();
        checker->applyLookupResult(*response);
        QCOMPARE(checker->checkStatus(), expected);
    }

    void manualCheckAgainstTheLookup_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hostless");
        QTest::addColumn<int>("kind");
        using K = UpdateChecker::CheckStatus::Kind;
        const QByteArray newer
            = R"({"resultCount":1,"results":[{"version":"3.0","trackViewUrl":"https://s"}]})";
        QTest::newRow("newer") << 200 << newer << false << int(K::hasUpdate);
        // The body would announce 3.0. The status alone turns the check into a failure, so the
        // body of an error reply is not used.
        QTest::newRow("404") << 404 << newer << false << int(K::failed);
        QTest::newRow("500") << 500 << newer << false << int(K::failed);
        // A missing results key makes the reply undecodable and the check fails, whereas an empty
        // results list, as in applyLookupResult, means up to date.
        QTest::newRow("no results key")
            << 200 << R"({"resultCount":1})"_qba << false << int(K::failed);
        QTest::newRow("version a number")
            << 200 << R"({"resultCount":1,"results":[{"version":3}]})"_qba << false
            << int(K::failed);
        // The double would answer with a newer version, but no lookup base is set, so the check
        // has to end as failed without that answer.
        QTest::newRow("no lookup host (this build)") << 200 << newer << true << int(K::failed);
    }
    void manualCheckAgainstTheLookup()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hostless);
        QFETCH(int, kind);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        m_config->lookupStatus = status;
        m_config->lookup = QJsonDocument::fromJson(body).object();
        // Filled by hand instead of through makeChecker(), which sets a lookup base in every case.
        UpdateChecker::Services services;
        services.transport = &m_fixture.transport();
        services.defaults = &m_fixture.root().defaults();
        services.loadLocalChangelog = [] { return QList<ChangelogEntry>(); };
        if (!hostless)
            services.lookupBase = m_fixture.service().baseUrl();
        UpdateChecker checker(std::move(services));
        // Collects the status at each change, because the checking state is gone again by the time
        // the run has ended.
        QList<int> seen;
        connect(&checker, &UpdateChecker::changed, this,
                [&] { seen.append(int(checker.checkStatus().kind)); });
        bool done = false;
        // The coroutine uses the captures through this closure, so the closure needs a name and
        // has to live until the coroutine ends. A temporary lambda would be gone at the first
        // suspension. Waiting for done below keeps it alive long enough.
        auto run = [&]() -> QCoro::Task<void> {
            co_await checker.manualCheck();
            done = true;
        };
        (void)run();
        FOLIVO_TRY_VERIFY(done);
        QVERIFY(!seen.isEmpty());
        // The first change reported must be checking, so the interface can show progress before
        // the result is known. This holds for the row without a host too.
        QCOMPARE(seen.first(), int(UpdateChecker::CheckStatus::Kind::checking));
        QCOMPARE(int(checker.checkStatus().kind), kind);
        if (kind == int(UpdateChecker::CheckStatus::Kind::failed))
            QCOMPARE(checker.checkStatus().message,
                     QStringLiteral("Check failed. Please try again later."));
        if (!hostless) {
            // Read only when a lookup host was set, since otherwise the last request would not be
            // a lookup.
            const ServiceRequest request = m_fixture.service().lastRequest();
            QCOMPARE(request.path, QStringLiteral("/lookup"));
            QCOMPARE(request.queryValue(QStringLiteral("country")), QStringLiteral("us"));
            // The lookup is not the application's own API, so the device id and the application
            // version must not go out with it.
            QVERIFY(request.header("X-Device-Id").isNull());
            QVERIFY(request.header("X-App-Version").isNull());
        }
    }

    // --- the update window's manager

    void managerOutcomes_data()
    {
        QTest::addColumn<QString>("latest"); // "-": no linux entry
        QTest::addColumn<QString>("store");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("opens");
        using State = UpdateFrameworkManager::State;
        // The state tells whether a newer version exists, and opens whether its address may be
        // opened. The rows below keep the same versions and change only the address, so state
        // stays available while opens turns false for http, file, javascript and an empty address.
        QTest::newRow("newer, https")
            << "2.0.0"
            << "https://folivo.app/download" << 200 << int(State::available) << true;
        QTest::newRow("newer, http never opened")
            << "2.0.0"
            << "http://folivo.app/download" << 200 << int(State::available) << false;
        QTest::newRow("newer, file never opened")
            << "2.0.0"
            << "file:///etc/passwd" << 200 << int(State::available) << false;
        QTest::newRow("newer, javascript never opened")
            << "2.0.0"
            << "javascript:alert(1)" << 200 << int(State::available) << false;
        QTest::newRow("newer, no address") << "2.0.0"
                                           << "" << 200 << int(State::available) << false;
        // The https address would be accepted, but latest equals the 1.5.0 set by init(), so there
        // is no update whose page could be opened.
        QTest::newRow("same version")
            << "1.5.0"
            << "https://x.example/" << 200 << int(State::upToDate) << false;
        QTest::newRow("no entry for this platform") << "-"
                                                    << "" << 200 << int(State::upToDate) << false;
        QTest::newRow("service fails")
            << "2.0.0"
            << "https://x.example/" << 500 << int(State::failed) << false;
    }
    void managerOutcomes()
    {
        QFETCH(QString, latest);
        QFETCH(QString, store);
        QFETCH(int, status);
        QFETCH(int, state);
        QFETCH(bool, opens);
        if (latest != QStringLiteral("-"))
            m_config->linuxEntry = AppConfigState::entry(latest, "0", "Notes", store);
        m_config->status = status;
        auto checker = makeChecker();
        QList<QUrl> opened;
        int presented = 0;
        UpdateFrameworkManager::Services services;
        services.checker = checker.get();
        // Records the address instead of opening a browser, so the test can count the calls and
        // compare the address.
        services.openUrl = [&opened](const QUrl &url) { opened.append(url); };
        // Works through the raw checker pointer in its services. The checker is declared earlier
        // and so is destroyed after the manager.
        UpdateFrameworkManager manager(std::move(services));
        // Set before the check begins, because the window is presented inside checkForUpdates(),
        // before any reply: the count is already 1 when that call returns.
        manager.setPresenter([&presented] { ++presented; });
        manager.checkForUpdates();
        QCOMPARE(presented, 1);
        QCOMPARE(manager.state(), UpdateFrameworkManager::State::checking);
        FOLIVO_TRY_VERIFY(manager.state() != UpdateFrameworkManager::State::checking);
        QCOMPARE(int(manager.state()), state);
        // Returns whether the page was opened. The count below confirms that a refusal really made
        // no call to openUrl.
        QCOMPARE(manager.openDownloadPage(), opens);
        QCOMPARE(opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(opened.first(), QUrl(store));
        // The check neither forces nor offers anything through the checker.
        QVERIFY(!checker->shouldForceUpdate());
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_UpdateChecker.moc"
