// What the reader decides about an address outside the book its page asks
// to open: asked once per book and host, the answer kept for the session.
#include "reader/epub/ExternalLinkConsent.h"

#include <QtTest>

using namespace folivo;

using Decision = ExternalLinkConsent::Decision;

class tst_ExternalLinkConsent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void targetIsTheHostOrRecipient_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("target");
        QTest::newRow("https, path and query left out") << "https://Tracker.Example.net/p?id=1#x"
                                                        << "tracker.example.net";
        QTest::newRow("http with a port and user") << "http://u:pw@example.org:8080/"
                                                   << "example.org";
        QTest::newRow("a host in other letters shows encoded") << "https://\u0435xample.org/"
                                                               << "xn--xample-2of.org";
        QTest::newRow("mailto") << "MAILTO:Editor@Example.org?subject=hi"
                                << "editor@example.org";
        QTest::newRow("another scheme") << "tel:+441234"
                                        << "";
        QTest::newRow("in the book") << "folivo-epub://book/c1.xhtml"
                                     << "";
    }
    void targetIsTheHostOrRecipient()
    {
        QFETCH(QString, url);
        QFETCH(QString, target);
        QCOMPARE(ExternalLinkConsent::target(QUrl(url)), target);
    }

    // Each book asks for each host once; yes and no both hold for the
    // session, for any address on that host.
    void answersHoldPerBookAndHost()
    {
        ExternalLinkConsent consent;
        const QUrl tracker(QStringLiteral("https://tracker.example.net/pixel?n=1"));
        const QUrl sameHost(QStringLiteral("https://TRACKER.example.net/other"));
        const QUrl plainHttp(QStringLiteral("http://tracker.example.net/"));
        const QUrl elsewhere(QStringLiteral("https://example.org/tides"));
        const QString book = QStringLiteral("user-00000000000000aa");
        const QString other = QStringLiteral("user-00000000000000bb");

        QCOMPARE(consent.decide(book, tracker), Decision::Ask);
        consent.remember(book, tracker, false);
        QCOMPARE(consent.decide(book, tracker), Decision::Refuse);
        QCOMPARE(consent.decide(book, sameHost), Decision::Refuse);
        // Another scheme, another host, another book: asked again.
        QCOMPARE(consent.decide(book, plainHttp), Decision::Ask);
        QCOMPARE(consent.decide(book, elsewhere), Decision::Ask);
        QCOMPARE(consent.decide(other, tracker), Decision::Ask);

        consent.remember(book, elsewhere, true);
        QCOMPARE(consent.decide(book, elsewhere), Decision::Open);
        QCOMPARE(consent.decide(other, elsewhere), Decision::Ask);
        // A later answer replaces the earlier one.
        consent.remember(book, tracker, true);
        QCOMPARE(consent.decide(book, sameHost), Decision::Open);
    }

    // What has no host or recipient is never opened, whatever was said.
    void addressesWithoutATargetAreRefused()
    {
        ExternalLinkConsent consent;
        const QString book = QStringLiteral("user-00000000000000aa");
        for (const QString &url :
             { QStringLiteral("tel:+441234"), QStringLiteral("https://"),
               QStringLiteral("file:///etc/passwd"), QStringLiteral("mailto:") }) {
            consent.remember(book, QUrl(url), true);
            QCOMPARE(consent.decide(book, QUrl(url)), Decision::Refuse);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ExternalLinkConsent)
#include "tst_ExternalLinkConsent.moc"
