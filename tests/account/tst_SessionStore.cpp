#include "ApiRoutes.h"
#include "ServiceDouble.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "platform/Defaults.h"
#include "service/APIClient.h"

#include <QTest>

using namespace folivo;

namespace {
QCoro::Task<void> keep(QCoro::Task<Expected<void>> task, std::optional<Expected<void>> *out)
{
    out->emplace(co_await std::move(task));
}
} // namespace

// Agreeing to AI data sharing: what is posted and what is recorded.
class TestSessionStore : public QObject
{
    Q_OBJECT

    TestHome m_home;
    ServiceDouble m_service;

    TestServices::Options rootOptions() const
    {
        TestServices::Options options;
        options.serviceAddress = m_service.baseUrl();
        return options;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void consentIsPostedThenRecorded()
    {
        const auto state = ApiRoutes::install(m_service);
        AuthTokenStore::setToken(QStringLiteral("tok"));
        Defaults defaults(m_home.path() + QStringLiteral("/consent.json"));
        TestServices root(m_home, rootOptions());
        APIClient &client = root->api();
        SessionStore session(client, defaults, [] { return std::optional(QStringLiteral("u7")); });
        QVERIFY(!session.aiConsented());
        std::optional<Expected<void>> result;
        auto task = keep(session.acceptConsent(), &result);
        QTRY_VERIFY(result);
        QVERIFY(*result);
        QCOMPARE(state->consents.size(), 1);
        QCOMPARE(state->consents.first(),
                 (QJsonObject { { "termsVersion", "2026-10-04" },
                                { "aiVersion", "2026-10-04" },
                                { "aiAllowed", true } }));
        QVERIFY(session.aiConsented());
        QCOMPARE(defaults.string("folivo.accountConsent.u7"), QStringLiteral("2026-10-04"));
        QCOMPARE(defaults.string("folivo.accountAIConsent.u7"), QStringLiteral("2026-10-04"));
        QVERIFY(defaults.boolean("folivo.legacyConsentMigrated"));
        AuthTokenStore::setToken(std::nullopt);
    }

    void aRefusedConsentRecordsNothing()
    {
        m_service.clearRoutes();
        m_service.reply("POST", QStringLiteral("/api/account/consent"),
                        ServiceReply::error(403, QStringLiteral("forbidden")));
        Defaults defaults(m_home.path() + QStringLiteral("/refused.json"));
        TestServices root(m_home, rootOptions());
        APIClient &client = root->api();
        SessionStore session(client, defaults, [] { return std::optional<QString>(); });
        std::optional<Expected<void>> result;
        auto task = keep(session.acceptConsent(), &result);
        QTRY_VERIFY(result);
        QVERIFY(!*result);
        QVERIFY(!result->error().localizedDescription.isEmpty());
        QVERIFY(defaults.allKeys().isEmpty());
        QVERIFY(!session.aiConsented());
    }
};

QTEST_GUILESS_MAIN(TestSessionStore)
#include "tst_SessionStore.moc"
