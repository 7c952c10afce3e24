// The link sheet without widgets: the link as the row shows it, the copy
// and its confirmation on the manual clock, and the "Send to" row's
// destinations with the check that keeps any other address off the desktop.

#include "platform/ManualClock.h"
#include "share/ShareDestination.h"
#include "share/ShareLinkSheetModel.h"

#include <QUrlQuery>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Origin that makeSheet checks links against. The accepted row in destinations_data uses this same
// scheme and host, so the two have to change together.
const QUrl service(QStringLiteral("https://api.folivo.test/"));

// Only the link varies between tests. The values are positional, so they must follow the field
// order of ShareItem, and a new field there shifts those after it.
ShareItem itemWithUrl(const QString &url)
{
    return ShareItem { QStringLiteral("sh1"),
                       url,
                       QStringLiteral("t1"),
                       QStringLiteral("On solitude"),
                       QStringLiteral("Walden"),
                       2,
                       QStringLiteral("2026-12-17T02:14:58.123Z"),
                       QStringLiteral("2026-12-17T02:14:58.123Z") };
}

} // namespace

class TestShareLinkSheetModel : public QObject
{
    Q_OBJECT

    ManualClock m_clock;
    // Takes the place of the system clipboard. Copies are appended rather than overwritten, so the
    // size counts them even when the same link is copied twice.
    QStringList m_clipboard;
    // Addresses the sheet hands to the desktop, in order. Nothing is really opened.
    QList<QUrl> m_opened;

    // Builds a sheet whose outside effects end in the members above. The callbacks capture this,
    // so a sheet must not outlive the test object; each test holds its own in a local variable.
    std::unique_ptr<ShareLinkSheetModel> makeSheet(const QString &url)
    {
        ShareLinkSheetModel::Services services {
            m_clock, [this](const QString &text) { m_clipboard.append(text); },
            [](const QString &link) { return ShareItem::isServiceLink(link, service); },
            [this](const QUrl &address) { m_opened.append(address); }
        };
        return std::make_unique<ShareLinkSheetModel>(itemWithUrl(url), std::move(services));
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. Without it, the two addresses
    // opened by the first destinations row would fail the emptiness check of the next. The clock
    // is not wound back, so tests may rely only on relative advances.
    void init()
    {
        m_clipboard.clear();
        m_opened.clear();
    }

    void displayedLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("https prefix") << "https://api.folivo.test/s/ab"
                                      << "api.folivo.test/s/ab";
        QTest::newRow("http prefix") << "http://api.folivo.test/s/ab"
                                     << "api.folivo.test/s/ab";
        QTest::newRow("no scheme") << "api.folivo.test/s/ab"
                                   << "api.folivo.test/s/ab";
        QTest::newRow("https twice") << "https://api.folivo.test/s/https://x"
                                     << "api.folivo.test/s/x";
        QTest::newRow("both schemes") << "https://a/http://b/https://c"
                                      << "a/b/c";
        // The match is case-sensitive, so a scheme in capitals is shown as it is.
        QTest::newRow("capitals kept") << "HTTPS://a/s"
                                       << "HTTPS://a/s";
        QTest::newRow("empty") << ""
                               << "";
    }
    void displayedLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(ShareLinkSheetModel::displayLink(url), shown);
        // The sheet's own text must agree with the static function for the same link.
        QCOMPARE(makeSheet(url)->displayLink(), shown);
    }

    void mailtoAddress_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << "https://api.folivo.test/s/ab"
                               << QByteArray("mailto:?body=https%3A%2F%2Fapi.folivo.test%2Fs%2Fab");
        // A bare "&" would end the body and make "cc" a header of its own. As %26 and %3D they
        // remain part of the link's text.
        QTest::newRow("ampersand and query")
            << "https://api.folivo.test/s/ab?x=1&cc=evil@x.test"
            << QByteArray("mailto:?body=https%3A%2F%2Fapi.folivo.test%2Fs%2Fab%3Fx%3D1%26cc%3Devil%"
                          "40x.test");
        // Left bare, "#" would start a fragment of the mailto address and cut the body short.
        QTest::newRow("fragment") << "https://api.folivo.test/s/ab#top"
                                  << QByteArray("mailto:?body=https%3A%2F%2Fapi.folivo.test%2Fs%"
                                                "2Fab%23top");
        // Characters outside ASCII are encoded as UTF-8 bytes: é becomes C3 A9 and 中 becomes E4 B8
        // AD.
        QTest::newRow("not ASCII") << QStringLiteral("https://api.folivo.test/s/é中")
                                   << QByteArray("mailto:?body=https%3A%2F%2Fapi.folivo.test%2Fs%"
                                                 "2F%C3%A9%E4%B8%AD");
        // The link's own "%" is encoded again, so %20 becomes %2520 and a single decoding gives
        // back "%20", not a space. The plus becomes %2B, which no reader can take for a space.
        QTest::newRow("percent and plus") << "https://api.folivo.test/s/a%20b+c"
                                          << QByteArray("mailto:?body=https%3A%2F%2Fapi.folivo."
                                                        "test%2Fs%2Fa%2520b%2Bc");
    }
    void mailtoAddress()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, encoded);
        const QUrl address = ShareDestination::mailtoAddress(link);
        QVERIFY(address.isValid());
        QCOMPARE(address.scheme(), QStringLiteral("mailto"));
        // Compared as encoded bytes, because the readable form of a QUrl may decode some of the
        // escapes this test is about.
        QCOMPARE(address.toEncoded(), encoded);
        // The message has no recipient, no other header, and the whole link as its body.
        QVERIFY(address.path().isEmpty());
        const QUrlQuery query(address);
        // A separator that slipped through unencoded would show up as a second query item.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), link);
        QVERIFY(!address.hasFragment());
    }

    void copyAndItsConfirmation()
    {
        auto sheet = makeSheet(QStringLiteral("https://api.folivo.test/s/ab"));
        QVERIFY(!sheet->isCopied());
        QVERIFY(!sheet->showToast());
        QCOMPARE(sheet->copyButtonText(), QStringLiteral("Copy link"));
        sheet->copyLink();
        QCOMPARE(m_clipboard, QStringList({ "https://api.folivo.test/s/ab" }));
        QVERIFY(sheet->isCopied());
        QVERIFY(sheet->showToast());
        QCOMPARE(sheet->copyButtonText(), QStringLiteral("Copied ✓"));

        // A second copy 1.5 s later: the first reset still ends it at 2.0 s.
        m_clock.advance(1500ms);
        // Time is now 1.5 s after the first copy. The next two steps reach 1.999 s, where the
        // confirmation still shows, and 2.0 s, where it ends, although this copy is then only half
        // a second old.
        sheet->copyLink();
        QCOMPARE(m_clipboard.size(), 2);
        m_clock.advance(499ms);
        QVERIFY(sheet->isCopied());
        m_clock.advance(1ms);
        QVERIFY(!sheet->isCopied());
        QVERIFY(!sheet->showToast());
        // This reaches 3.5 s, which is 2.0 s after the second copy. No sleeper may be left once
        // both resets have run.
        m_clock.advance(1500ms); // the second reset finds nothing to end
        QVERIFY(!sheet->isCopied());
        QCOMPARE(m_clock.sleeperCount(), 0);

        // A sheet closed while the toast shows leaves no reset behind.
        sheet->copyLink();
        // Destroys the sheet while its reset is pending. The advance then passes the moment the
        // reset was due, when it would otherwise reach a sheet that no longer exists.
        sheet.reset();
        m_clock.advance(2000ms);
        QCOMPARE(m_clock.sleeperCount(), 0);
    }

    void destinations_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("handedOn");
        // The query is there to show that "&" and "=" survive being handed on.
        QTest::newRow("page of the service") << "https://api.folivo.test/s/ab?x=1&y=2" << true;
        QTest::newRow("other host") << "https://evil.test/s/ab" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("not an address") << "see you" << false;
    }
    void destinations()
    {
        QFETCH(QString, url);
        QFETCH(bool, handedOn);
        auto sheet = makeSheet(url);
        // What the row shows and what send accepts must agree, so one column decides both.
        QCOMPARE(sheet->showsDestinations(), handedOn);

        // Mail is refused along with open, although it would only carry the link as text.
        QCOMPARE(sheet->send(ShareDestination::Kind::mail), handedOn);
        QCOMPARE(sheet->send(ShareDestination::Kind::open), handedOn);
        if (handedOn) {
            // The order follows the two send calls above: the mail address first, then the page
            // itself.
            QCOMPARE(
                m_opened,
                QList<QUrl>({ ShareDestination::mailtoAddress(url), QUrl(url, QUrl::StrictMode) }));
            QCOMPARE(m_opened.last().toString(QUrl::FullyEncoded), url);
        } else {
            QVERIFY(m_opened.isEmpty());
        }
        // Copying works on the text whatever it is, with the sheet's confirmation.
        QVERIFY(sheet->send(ShareDestination::Kind::copy));
        // Exactly one entry, so neither mail nor open put anything on the clipboard.
        QCOMPARE(m_clipboard, QStringList({ url }));
        QVERIFY(sheet->isCopied());
    }

    void destinationLabels()
    {
        QStringList labels;
        QStringList symbols;
        // Labels and symbols are gathered in one pass, so the lists below also fix the order in
        // which all() gives the destinations.
        for (ShareDestination::Kind kind : ShareDestination::all()) {
            labels.append(ShareDestination::label(kind));
            symbols.append(ShareDestination::symbol(kind));
        }
        QCOMPARE(labels, QStringList({ "Mail", "Open", "Copy" }));
        QCOMPARE(symbols, QStringList({ "envelope", "safari", "doc.on.doc" }));
    }
};

QTEST_GUILESS_MAIN(TestShareLinkSheetModel)
#include "tst_ShareLinkSheetModel.moc"
