/*
 * Checks that each link accessor gives the expected https address, that older accessor names still
 * lead to the same pages, and that a link is kept between calls. The table test builds its
 * expected addresses from baseAddress(), while a separate test spells them out in full.
 */
#include "platform/LegalLinks.h"

#include <QtTest>

using namespace folivo;

// The web pages the application opens: the site's base address, the page's
// path and "?app=1", built once and reused.
class TestLegalLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addresses_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::addColumn<QString>("path");
        QTest::newRow("terms") << LegalLinks::terms() << QStringLiteral("/terms");
        QTest::newRow("privacy") << LegalLinks::privacy() << QStringLiteral("/privacy");
        QTest::newRow("copyright report") << LegalLinks::dmca() << QStringLiteral("/dmca");
        QTest::newRow("home page, no slash before the query") << LegalLinks::website() << QString();
        QTest::newRow("older name of terms") << LegalLinks::termsURL() << QStringLiteral("/terms");
        QTest::newRow("older name of privacy")
            << LegalLinks::privacyURL() << QStringLiteral("/privacy");
        QTest::newRow("older name of the copyright report")
            << LegalLinks::dmcaURL() << QStringLiteral("/dmca");
        QTest::newRow("any page") << LegalLinks::url(QStringLiteral("/help")) << u"/help"_qs;
    }
    void addresses()
    {
        QFETCH(QUrl, link);
        QFETCH(QString, path);
        const QString base = LegalLinks::baseAddress();
        QVERIFY(link.isValid());
        QCOMPARE(link.scheme(), QStringLiteral("https"));
        // Paths bring their own leading slash, so a base ending in one would give "//terms".
        QVERIFY(!base.endsWith(u'/'));
        // For terms this is the base, "/terms" and "?app=1". The home page has an empty path, so
        // its query follows the base directly.
        QCOMPARE(link.toString(), base + path + QStringLiteral("?app=1"));
        QCOMPARE(link.query(), QStringLiteral("app=1"));
    }

    void theDefaultSiteIsTheProducts()
    {
        // Written out as literals because the table test takes its base from the class itself and
        // would pass with any https base.
        QCOMPARE(LegalLinks::privacy().toString(),
                 QStringLiteral("https://folivo.app/privacy?app=1"));
        QCOMPARE(LegalLinks::website().toString(), QStringLiteral("https://folivo.app?app=1"));
    }

    void aLinkIsBuiltOnceAndReused()
    {
        const QUrl first = LegalLinks::privacy();
        const QUrl second = LegalLinks::privacy();
        QCOMPARE(first, second);
        // The kept value shared, not an equal one rebuilt: a fresh QUrl would
        // be the only holder of its data.
        QVERIFY(!first.isDetached());
        // The older accessor must give an equal link, so callers can use either name.
        QCOMPARE(LegalLinks::terms(), LegalLinks::termsURL());
    }
};

// Links need no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestLegalLinks)
#include "tst_LegalLinks.moc"
