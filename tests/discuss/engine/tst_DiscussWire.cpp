/*
 * Checks the JSON forms of discussion requests, side requests and stream frames, and the two steps
 * that turn stream bytes into events. SSELineSplitter cuts byte pieces into lines, and
 * DiscussClient::parseSSELine turns one line into at most one DiscussEvent; each step is tested
 * alone, with no network. The larger checks are tables: a slot ending in _data fills rows that the
 * slot of the same name fetches, so column names and types must agree on both sides. Log output is
 * checked by redirecting the stdout of the whole process for the length of one parse.
 */
#include "TestHome.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/DiscussSideRequests.h"
#include "discuss/engine/SSELineSplitter.h"

#include <QtTest>

#include "platform/Json.h"
#include <cstdio>
#include <unistd.h>

using namespace folivo;

// The discussion protocol's JSON forms and the one parser of stream lines.
class TestDiscussWire : public QObject
{
    Q_OBJECT

    TestHome m_home;

    static QJsonObject object(const char *json)
    {
        // Text that is not valid JSON gives an empty object here rather than an error, so a typo
        // in a literal would make a check for a refused decode pass for the wrong reason.
        return QJsonDocument::fromJson(QByteArray(json)).object();
    }

    // Runs parseSSELine with stdout captured: (event, log text).
    static std::pair<std::optional<DiscussEvent>, QString> parseCapturing(const QString &line)
    {
        QTemporaryFile capture;
        if (!capture.open())
            return { std::nullopt, QStringLiteral("<no capture>") };
        // Text already waiting in the stdio buffer must leave before the switch, or it would land
        // in the capture file and be taken for the parser's log.
        fflush(stdout);
        // Keeps a second descriptor to the real stdout, since the dup2 below closes the original
        // and this copy is the only way back.
        const int saved = dup(fileno(stdout));
        dup2(capture.handle(), fileno(stdout));
        std::optional<DiscussEvent> event = DiscussClient::parseSSELine(line);
        // The log may still sit in the buffer; flushed after the switch back, it would go to the
        // real stdout and the capture would read as empty.
        fflush(stdout);
        dup2(saved, fileno(stdout));
        ::close(saved);
        // After dup2 both descriptors share one file offset, which writing the log has moved
        // forward, so reading must start again from the beginning.
        capture.seek(0);
        return { event, QString::fromUtf8(capture.readAll()) };
    }

private Q_SLOTS:
    void minimalRequestHasOnlyRequiredKeys()
    {
        DiscussRequest request;
        request.bookId = QStringLiteral("user-1");
        request.source = BookSource::User;
        request.question = QStringLiteral("Why?");
        const QJsonObject json = request.toJson();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
        // whole list also fails when an optional field is written at its default.
        QCOMPARE(QStringList(json.keys()),
                 (QStringList { "anchor", "bookId", "question", "source" }));
        QCOMPARE(json.value("source").toString(), QStringLiteral("user"));
        const QJsonObject anchor = json.value("anchor").toObject();
        // An anchor with nothing set still writes pageUids, as an empty array, unlike its optional
        // fields, which stay out.
        QCOMPARE(QStringList(anchor.keys()), QStringList { "pageUids" });
        QVERIFY(anchor.value("pageUids").isArray());
        QVERIFY(anchor.value("pageUids").toArray().isEmpty());
    }

    void historyAbsentDiffersFromEmpty()
    {
        DiscussRequest request;
        request.bookId = QStringLiteral("b");
        request.question = QStringLiteral("q");
        request.supportsToolRoundtrip = true;
        // An unset history writes no key, while a history set to an empty list writes an empty
        // array; the two must stay distinct on the wire.
        QVERIFY(!request.toJson().contains("history"));
        QCOMPARE(request.toJson().value("supportsToolRoundtrip"), QJsonValue(true));
        request.history = QList<DiscussTurn> {};
        QVERIFY(request.toJson().value("history").isArray());

        // Fills the nested optional parts too, so the round trip through JSON would show a field
        // that only one direction handles.
        request.history = QList<DiscussTurn> { { "user", "Hi" }, { "assistant", "Hello" } };
        request.anchor.pdfPages = QList<qint64> { 3, 4 };
        request.anchor.selection = DiscussSelection { { "u1" }, "text" };
        const auto back = DiscussRequest::fromJson(request.toJson());
        QVERIFY(back.ok());
        QCOMPARE(*back, request);
    }

    // Unknown keys and a null token are accepted. A missing required key or a wrong type inside a
    // nested object fails the whole frame, even when a usable token stands beside it.
    void frameDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("null token") << QByteArray(R"({"token":null})") << true;
        QTest::newRow("unknown keys beside a token")
            << QByteArray(R"({"token":"a","delta":1,"x":{"y":2}})") << true;
        QTest::newRow("meta without sourceTag, with a token")
            << QByteArray(R"({"token":"a","meta":{"hitCount":2}})") << false;
        QTest::newRow("resolvedScope chapter")
            << QByteArray(R"({"token":"a","meta":{"sourceTag":"s","resolvedScope":"chapter"}})")
            << false;
        // The sourceTag is present, so only the capital letter can make this fail: scope names
        // match by exact case.
        QTest::newRow("resolvedScope in capitals")
            << QByteArray(R"({"meta":{"sourceTag":"s","resolvedScope":"Page"}})") << false;
        QTest::newRow("tool request without callId")
            << QByteArray(R"({"toolRequest":{"name":"get_toc"}})") << false;
        QTest::newRow("tool request without name")
            << QByteArray(R"({"toolRequest":{"callId":"c"}})") << false;
        QTest::newRow("queries as one string")
            << QByteArray(R"({"toolRequest":{"callId":"c","name":"n","queries":"q"}})") << false;
        QTest::newRow("query as a list")
            << QByteArray(R"({"toolRequest":{"callId":"c","name":"n","query":["q"]}})") << false;
        QTest::newRow("token as a number") << QByteArray(R"({"token":5})") << false;
        // 1.5 is a valid JSON number, but hitCount takes whole numbers only and the fraction is
        // not rounded away.
        QTest::newRow("hitCount with a fraction")
            << QByteArray(R"({"meta":{"sourceTag":"s","hitCount":1.5}})") << false;
    }

    void frameDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(Json::fromBytes<DiscussSSEFrame>(json).ok(), decodes);
    }

    void toolRequestKeepsQueryAndQueries()
    {
        // A request may carry both forms at once; each lands in its own field, and query is not
        // merged into queries.
        const auto frame = Json::fromBytes<DiscussSSEFrame>(
            R"({"toolRequest":{"callId":"c","name":"search_book","query":"a","queries":["b","c"]}})");
        QVERIFY(frame.ok());
        QCOMPARE(frame->toolRequest->query, std::optional<QString>("a"));
        QCOMPARE(frame->toolRequest->queries, std::optional<QStringList>({ "b", "c" }));
    }

    void toolQueryResultNeedsIntegerHits()
    {
        QVERIFY(!DiscussToolQueryResult::fromJson(object(R"({"query":"q","result":"r"})")).ok());
        // The string "2" is not converted to a number, so it fails just as the missing key above
        // does.
        QVERIFY(
            !DiscussToolQueryResult::fromJson(object(R"({"query":"q","result":"r","hits":"2"})"))
                 .ok());
        const auto ok
            = DiscussToolQueryResult::fromJson(object(R"({"query":"q","result":"r","hits":2})"));
        QVERIFY(ok.ok());
        QCOMPARE(ok->hits, 2);
    }

    void equalityTellsAbsentFromEmpty()
    {
        DiscussMeta a { "s", {}, {}, std::nullopt, {}, {}, {} };
        DiscussMeta b = a;
        // The list is still empty, but it is now set, and that alone must make the two unequal.
        b.webSources = QList<WebSource> {};
        QVERIFY(a != b);
        // The same uids in another order make a different anchor.
        DiscussAnchor x { { "u1", "u2" }, {}, {}, {}, {} };
        DiscussAnchor y { { "u2", "u1" }, {}, {}, {}, {} };
        QVERIFY(x != y);
    }

    void scopesRoundTrip()
    {
        const QStringList raw { "auto", "page", "book", "extended", "beyond" };
        // The loop pairs both lists by index, so a new scope must be added to the raw names at the
        // same position; the size is checked first to keep at(i) in range.
        QCOMPARE(allDiscussScopes().size(), raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const auto scope = discussScopeFromString(raw.at(i));
            QVERIFY(scope);
            QCOMPARE(*scope, allDiscussScopes().at(i));
            QCOMPARE(discussScopeToString(*scope), raw.at(i));
            // A scope must hash like its raw string, not like its enum number.
            QCOMPARE(qHash(*scope), qHash(raw.at(i)));
        }
        QVERIFY(!discussScopeFromString(u"Auto"));
    }

    void sideBodiesLeaveAbsentFieldsOut()
    {
        ToolResultDTO tool { "c1", "text", std::nullopt, std::nullopt };
        // The two unset optionals, perQuery and timedOut, must leave no key behind, not even a
        // null.
        QCOMPARE(QStringList(tool.toJson().keys()), (QStringList { "callId", "result" }));
        tool.perQuery = QList<DiscussToolQueryResult> { { "q", "r", 3 } };
        tool.timedOut = true;
        QCOMPARE(ToolResultDTO::fromJson(tool.toJson())->perQuery, tool.perQuery);
        MessageFeedbackRequest feedback { "t", "b", "down", QStringList { "wrong" }, {}, {} };
        QCOMPARE(*MessageFeedbackRequest::fromJson(feedback.toJson()), feedback);
        QVERIFY(!feedback.toJson().contains("comment"));
    }

    // One line of the stream: which event it yields, and whether it logs.
    void parseLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind"); // -1: no event
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logs");

        const int none = -1;
        // Kinds are stored as int so that they can share a column with -1; this relies on no
        // enumerator being negative.
        const int token = int(DiscussEvent::Kind::Token);
        const int meta = int(DiscussEvent::Kind::Meta);
        const int error = int(DiscussEvent::Kind::Error);
        const int tool = int(DiscussEvent::Kind::ToolRequest);
        const int progress = int(DiscussEvent::Kind::Progress);
        const int done = int(DiscussEvent::Kind::Done);

        QTest::newRow("done") << "data:[DONE]" << done << "" << false;
        // Spaces around the line and the payload, and a trailing CR, do not hide the end marker.
        QTest::newRow("done with spaces") << "  data:   [DONE]  \r" << done << "" << false;
        // The prefix is matched by exact case; a line without it is skipped silently, not logged
        // as a bad frame.
        QTest::newRow("done in capitals prefix") << "DATA: [DONE]" << none << "" << false;
        QTest::newRow("done without prefix") << "[DONE]" << none << "" << false;
        QTest::newRow("token") << R"(data: {"token":"Hel"})" << token << "Hel" << false;
        // Trimming stops at the JSON: spaces inside the token are part of the answer, and losing
        // them would join words.
        QTest::newRow("token keeps its spaces")
            << R"(data:{"token":" lo "})" << token << " lo " << false;
        // A frame yields one event even when it carries several parts. These rows fix the order:
        // error and meta win over a token, a token over a tool request, a tool request over
        // progress. The losing part is not reported.
        QTest::newRow("error beats token")
            << R"(data: {"token":"a","error":"quota"})" << error << "quota" << false;
        QTest::newRow("meta beats token")
            << R"(data: {"token":"a","meta":{"sourceTag":"s"}})" << meta << "" << false;
        QTest::newRow("token beats tool request")
            << R"(data: {"toolRequest":{"callId":"c","name":"n"},"token":"t"})" << token << "t"
            << false;
        QTest::newRow("tool request beats progress")
            << R"(data: {"toolRequest":{"callId":"c","name":"n"},"progress":{"kind":"k"}})" << tool
            << "" << false;
        QTest::newRow("progress") << R"(data: {"progress":{"kind":"k","detail":"d"}})" << progress
                                  << "" << false;
        // This decodes but has nothing to tell, so there is neither event nor log; a frame that
        // fails to decode also gives no event, but does log.
        QTest::newRow("empty object") << "data: {}" << none << "" << false;
        QTest::newRow("null token") << R"(data: {"token":null})" << none << "" << false;
        QTest::newRow("unknown keys")
            << R"(data: {"delta":"x","token":"y"})" << token << "y" << false;
        QTest::newRow("token as a number") << R"(data: {"token":5})" << none << "" << true;
        QTest::newRow("bad resolvedScope drops the frame")
            << R"(data: {"token":"a","meta":{"sourceTag":"s","resolvedScope":"chapter"}})" << none
            << "" << true;
        // Each line is decoded by itself, with nothing carried over, so both halves fail and both
        // log.
        QTest::newRow("first half of split JSON") << R"(data: {"token":)" << none << "" << true;
        QTest::newRow("second half of split JSON") << R"(data: "a"})" << none << "" << true;
        QTest::newRow("event field") << "event: message" << none << "" << false;
        QTest::newRow("comment") << ": keep-alive" << none << "" << false;
        QTest::newRow("blank") << "" << none << "" << false;
    }

    void parseLine()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, logs);

        const auto [event, log] = parseCapturing(line);
        QCOMPARE(event.has_value(), kind >= 0);
        // Rows of kind -1 have no event to read, so kind and text are compared only when one
        // exists.
        if (event) {
            QCOMPARE(int(event->kind()), kind);
            QCOMPARE(event->text(), text);
        }
        // Works in both directions: rows that must stay silent fail if the message appears.
        QCOMPARE(log.startsWith(QLatin1String("Failed to decode SSE frame: ")), logs);
        if (logs)
            QVERIFY(log.contains(QLatin1String(", raw content: ")));
    }

    void lineSplitting_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines");

        QTest::newRow("LF") << QList<QByteArray> { "a\nb\n" } << QList<QByteArray> { "a", "b" };
        QTest::newRow("CR") << QList<QByteArray> { "a\rb\r" } << QList<QByteArray> { "a", "b" };
        QTest::newRow("CRLF") << QList<QByteArray> { "a\r\nb\r\n" }
                              << QList<QByteArray> { "a", "b" };
        // The LF opening the second piece completes the CR that closed the first, so it adds no
        // blank line: "a\r", "\nb\r", "\n" gives a and b, nothing more.
        QTest::newRow("CRLF split across pieces")
            << QList<QByteArray> { "a\r", "\nb\r", "\n" } << QList<QByteArray> { "a", "b" };
        QTest::newRow("blank lines kept")
            << QList<QByteArray> { "a\n\nb\r\n\r\n" } << QList<QByteArray> { "a", "", "b", "" };
        QTest::newRow("line split mid-way")
            << QList<QByteArray> { "da", "ta: x", "\n" } << QList<QByteArray> { "data: x" };
        QTest::newRow("last line without a break")
            << QList<QByteArray> { "a\nb" } << QList<QByteArray> { "a", "b" };
        QTest::newRow("CR then text")
            << QList<QByteArray> { "a\r", "b\n" } << QList<QByteArray> { "a", "b" };
        // An empty piece must not make the splitter forget the pending CR, or the LF after it
        // would yield a blank line.
        QTest::newRow("CR, an empty piece, then its LF")
            << QList<QByteArray> { "a\r", "", "\nb\n" } << QList<QByteArray> { "a", "b" };
        // Only an LF pairs with an earlier CR; a second CR is a break of its own, hence the blank
        // line between a and b.
        QTest::newRow("CR then CR across pieces")
            << QList<QByteArray> { "a\r", "\rb\n" } << QList<QByteArray> { "a", "", "b" };
        QTest::newRow("line over three pieces with breaks around")
            << QList<QByteArray> { "x\nda", "ta", ": y\r\nz" }
            << QList<QByteArray> { "x", "data: y", "z" };
    }

    void lineSplitting()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        // One splitter takes all pieces of a row, because a partial line and a trailing CR have to
        // survive from one feed to the next.
        SSELineSplitter splitter;
        QList<QByteArray> out;
        for (const QByteArray &piece : pieces)
            out += splitter.feed(piece);
        // Comes after the last piece: it hands out a final line that had no break, such as b in
        // "a\nb", and adds nothing when the input ended with a break.
        out += splitter.finish();
        QCOMPARE(out, lines);
    }
};

QTEST_GUILESS_MAIN(TestDiscussWire)
#include "tst_DiscussWire.moc"
