#include "import/ImportClaimRegistry.h"

#include <QTest>

using namespace folivo;

// The in-flight claims that keep a content from being imported twice at once.
class TestImportClaims : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysSeparateOwners()
    {
        const QString id = QStringLiteral("user-0123456789abcdef");
        QCOMPARE(ImportClaimRegistry::claimKey(std::nullopt, id),
                 QStringLiteral("local:user-0123456789abcdef"));
        QCOMPARE(ImportClaimRegistry::claimKey(QStringLiteral("u42"), id),
                 QStringLiteral("u42:user-0123456789abcdef"));

        // A signed-in user and a signed-out session do not block each other.
        ImportClaimRegistry registry;
        auto table = ImportClaimTable::create();
        registry.take(ImportClaimRegistry::claimKey(std::nullopt, id), "/s/a.pdf", id, *table);
        QVERIFY(registry.isInFlight(ImportClaimRegistry::claimKey(std::nullopt, id)));
        QVERIFY(!registry.isInFlight(ImportClaimRegistry::claimKey(QStringLiteral("u42"), id)));
    }

    void releasingTwiceOrLateChangesNothing()
    {
        ImportClaimRegistry registry;
        const QString key = QStringLiteral("local:user-aaaaaaaaaaaaaaaa");
        auto first = ImportClaimTable::create();
        registry.take(key, "/s/1/a.pdf", "user-aaaaaaaaaaaaaaaa", *first);
        QVERIFY(registry.isPathInUse("/s/1/a.pdf"));
        registry.release("/s/1/a.pdf", *first);
        QVERIFY(!registry.isInFlight(key));
        QVERIFY(!registry.isPathInUse("/s/1/a.pdf"));

        // The same content claimed again by another batch: the first batch's
        // late or repeated release leaves the new claim standing.
        auto second = ImportClaimTable::create();
        registry.take(key, "/s/2/a.pdf", "user-aaaaaaaaaaaaaaaa", *second);
        registry.release("/s/1/a.pdf", *first);
        registry.releaseAll(*first);
        QVERIFY(registry.isInFlight(key));
        QVERIFY(registry.isPathInUse("/s/2/a.pdf"));
        // A path the batch never claimed is ignored.
        registry.release("/s/3/other.pdf", *second);
        QVERIFY(registry.isInFlight(key));

        registry.releaseAll(*second);
        QCOMPARE(registry.count(), 0);
        // The tables keep their entries.
        QCOMPARE(first->size(), 1);
        QCOMPARE(second->claim("/s/2/a.pdf")->bookID, QStringLiteral("user-aaaaaaaaaaaaaaaa"));
    }
};

QTEST_GUILESS_MAIN(TestImportClaims)
#include "tst_ImportClaims.moc"
