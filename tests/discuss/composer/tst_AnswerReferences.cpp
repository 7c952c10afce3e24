// The reference section of an answer: the line grammar, the heading rule and
// the acceptance rule that keeps an answer whole.

#include "discuss/composer/AnswerReferences.h"

#include <QtTest>

using namespace folivo;

// Each `_data` function feeds the test of the same name: Qt Test runs that test once per row, and
// QFETCH finds a column by the name and type given to addColumn(), so both sides have to be
// changed together. The class has no fields, so nothing carries over from one test to the next.
class TestAnswerReferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("title");
        const QString addr = QStringLiteral("https://example.org/notes");
        // Rows that must not parse leave out marker and title, since parseLine() compares them
        // only when an item came back. The texts pass through fromUtf8() because a marker such as
        // ② is outside Latin-1.
        auto row = [&](const char *name, const QString &line, bool parses, const char *marker = "",
                       const char *title = "") {
            QTest::newRow(name) << line << parses << QString::fromUtf8(marker)
                                << QString::fromUtf8(title);
        };
        row("numbered", QStringLiteral("1. [Design notes](%1)").arg(addr), true, "1.",
            "Design notes");
        row("circled", QStringLiteral("② [Paper](%1)").arg(addr), true, "②", "Paper");
        // ⑳ ends the run of circled numbers that starts at ①. The row also has no space between
        // marker and link.
        row("circled twenty", QStringLiteral("⑳[T](%1)").arg(addr), true, "⑳", "T");
        row("parenthesis", QStringLiteral("12) [T](%1)").arg(addr), true, "12)", "T");
        row("no marker", QStringLiteral("[Plain](%1)").arg(addr), true, "", "Plain");
        // Space around the line is dropped, while space inside the brackets belongs to the title.
        row("surrounding space", QStringLiteral("  3. [ T ](%1)  ").arg(addr), true, "3.", " T ");
        // QUrl lower-cases the scheme, so the comparison with "https" in parseLine() holds for
        // this row too.
        row("capital scheme", QStringLiteral("[T](HTTPS://example.org)"), true, "", "T");
        row("space before paren", QStringLiteral("3) [Title] (%1)").arg(addr), false);
        row("dash", QStringLiteral("- [Item](%1)").arg(addr), false);
        // Two digits parse in the "12)" row and three do not.
        row("three digits", QStringLiteral("123. [Long](%1)").arg(addr), false);
        row("number in parentheses", QStringLiteral("(1) [T](%1)").arg(addr), false);
        row("mailto", QStringLiteral("4. [Mail](mailto:a@example.org)"), false);
        row("in-app", QStringLiteral("[p](folivo://page/3)"), false);
        row("javascript", QStringLiteral("[x](javascript:alert(1))"), false);
        row("relative", QStringLiteral("[x](notes.html)"), false);
    }
    void parseLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, parses);
        QFETCH(QString, marker);
        QFETCH(QString, title);
        const std::optional<AnswerReferences::Item> item = AnswerReferences::parseLine(line);
        QCOMPARE(item.has_value(), parses);
        if (item) {
            QCOMPARE(item->marker, marker);
            QCOMPARE(item->title, title);
            QVERIFY(item->url.scheme() == QLatin1String("https"));
        }
    }

    void isHeading_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("heading");
        QTest::newRow("plain") << QStringLiteral("References") << true;
        QTest::newRow("markdown heading") << QStringLiteral("## Sources") << true;
        QTest::newRow("bold colon") << QStringLiteral("**References:**") << true;
        QTest::newRow("quote") << QStringLiteral("> Sources") << true;
        QTest::newRow("full-width colon") << QStringLiteral("引用：") << true;
        QTest::newRow("tabs") << QStringLiteral("\t### 引用 :\t") << true;
        QTest::newRow("lower case") << QStringLiteral("references") << false;
        QTest::newRow("singular") << QStringLiteral("Reference") << false;
        QTest::newRow("longer title") << QStringLiteral("References and notes") << false;
        // The tabs above are ignored, but a carriage return is not. The "windows line endings" row
        // of parse_data() expects the matching result: no section is split off.
        QTest::newRow("carriage return") << QStringLiteral("References\r") << false;
    }
    void isHeading()
    {
        QFETCH(QString, line);
        QFETCH(bool, heading);
        QCOMPARE(AnswerReferences::isHeading(line), heading);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("items");
        // The line brings its own newline, so copies can be joined and whatever follows starts a
        // new line.
        const QString good = QStringLiteral("1. [A](https://a.example)\n");
        QTest::newRow("no heading") << QStringLiteral("Text\n[A](https://a.example)")
                                    << QStringLiteral("Text\n[A](https://a.example)") << 0;
        QTest::newRow("heading last")
            << QStringLiteral("\n Body \n\nReferences\n  \n") << QStringLiteral("Body") << 0;
        QTest::newRow("three good one bad")
            << QStringLiteral("Body\n## References\n") + good + good + good + QStringLiteral("junk")
            << QStringLiteral("Body") << 3;
        // A second bad line tips the result: the answer comes back unchanged and without items,
        // although two of its four lines are good.
        const QString twoBad = QStringLiteral("Body\nReferences\n") + good + good
            + QStringLiteral("junk\n- [x](https://x.example)");
        QTest::newRow("two bad keep the answer") << twoBad << twoBad << 0;
        // One bad line out of one is accepted while two out of four are not, so the number of bad
        // lines decides here, not their share.
        QTest::newRow("only one bad line")
            << QStringLiteral("Body\nSources\nnot a link") << QStringLiteral("Body") << 0;
        QTest::newRow("last heading counts")
            << QStringLiteral("Intro\nSources\n[Old](https://o.example)\nMore\nReferences\n") + good
            << QStringLiteral("Intro\nSources\n[Old](https://o.example)\nMore") << 1;
        QTest::newRow("blank lines between")
            << QStringLiteral("Body\nReferences\n\n") + good + QStringLiteral("   \n\t\n") + good
            << QStringLiteral("Body") << 2;
        QTest::newRow("heading first") << QStringLiteral("References\n") + good << QString() << 1;
        // The expected body keeps its final \r\n, so an answer that stays whole is not trimmed
        // either.
        const QString crlf = QStringLiteral("Body\r\nReferences\r\n1. [A](https://a.example)\r\n");
        QTest::newRow("windows line endings") << crlf << crlf << 0;
        // Three well-formed links with refused schemes count as three bad lines.
        const QString schemes = QStringLiteral(
            "Body\nReferences\n[m](mailto:a@b.c)\n[f](file:///etc/passwd)\n[p](folivo://page/2)");
        QTest::newRow("other schemes keep the answer") << schemes << schemes << 0;
    }
    void parse()
    {
        QFETCH(QString, answer);
        QFETCH(QString, body);
        QFETCH(int, items);
        const AnswerReferences::Parsed parsed = AnswerReferences::parse(answer);
        QCOMPARE(parsed.body, body);
        QCOMPARE(parsed.items.size(), items);
    }

    // Equal lines are not merged, so the number of items follows the lines of the answer.
    void duplicatesStayTwoItems()
    {
        const AnswerReferences::Parsed parsed = AnswerReferences::parse(
            QStringLiteral("B\nReferences\n[A](https://a.example)\n[A](https://a.example)"));
        QCOMPARE(parsed.items.size(), 2);
        QCOMPARE(parsed.items[0], parsed.items[1]);
    }
};

// No widget is made here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestAnswerReferences)
#include "tst_AnswerReferences.moc"
