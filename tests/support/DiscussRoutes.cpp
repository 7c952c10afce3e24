/*
 * Turns scripted answers into streamed replies and lets them pause for results posted on other
 * connections. A script is a list of steps; play() takes them from the front and, at a wait, parks
 * the remainder in the shared state under the awaited id. A posted tool or image result, or a call
 * to release(), goes through resume(), which plays the parked remainder or, when no answer waits
 * on that id yet, notes it as arrived. The route handlers share one state object with the caller
 * of install(), which can queue scripts there and read the recorded bodies.
 */
#include "DiscussRoutes.h"

#include "ServiceDouble.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace folivo {

DiscussAnswerStep DiscussAnswerStep::frame(const QJsonObject &frame, int delayMs)
{
    return raw("data: " + QJsonDocument(frame).toJson(QJsonDocument::Compact) + "\n\n", delayMs);
}

DiscussAnswerStep DiscussAnswerStep::token(const QString &text, int delayMs)
{
    return frame({ { QStringLiteral("token"), text } }, delayMs);
}

DiscussAnswerStep DiscussAnswerStep::raw(const QByteArray &bytes, int delayMs)
{
    DiscussAnswerStep s;
    s.kind = Kind::Bytes;
    s.bytes = bytes;
    s.delayMs = delayMs;
    return s;
}

DiscussAnswerStep DiscussAnswerStep::done(int delayMs) { return raw("data: [DONE]\n\n", delayMs); }

QList<DiscussAnswerStep> DiscussAnswerStep::toolRoundTrip(const QString &callId,
                                                          const QString &name, const QString &query,
                                                          int delayMs)
{
    // The delay holds back the request frame only; the wait itself has none, since it ends with
    // the posted result.
    const QJsonObject request { { QStringLiteral("callId"), callId },
                                { QStringLiteral("name"), name },
                                { QStringLiteral("query"), query } };
    return { frame({ { QStringLiteral("toolRequest"), request } }, delayMs),
             awaitToolResult(callId) };
}

DiscussAnswerStep DiscussAnswerStep::awaitToolResult(const QString &callId)
{
    DiscussAnswerStep s;
    s.kind = Kind::AwaitToolResult;
    s.callId = callId;
    return s;
}

DiscussAnswerStep DiscussAnswerStep::awaitRelease(const QString &gate)
{
    // The gate name travels in callId, so gates and tool calls share one set of ids: a gate named
    // "call-1" would also open when the result of call-1 is posted. Keep the names distinct.
    DiscussAnswerStep s;
    s.kind = Kind::AwaitRelease;
    s.callId = gate;
    return s;
}

DiscussAnswerStep DiscussAnswerStep::finish(int delayMs)
{
    DiscussAnswerStep s;
    s.kind = Kind::Finish;
    s.delayMs = delayMs;
    return s;
}

DiscussAnswerStep DiscussAnswerStep::cut(int delayMs)
{
    DiscussAnswerStep s;
    s.kind = Kind::Cut;
    s.delayMs = delayMs;
    return s;
}

DiscussAnswerStep DiscussAnswerStep::hold()
{
    DiscussAnswerStep s;
    s.kind = Kind::Hold;
    return s;
}

// `derive` is only stored here. play() runs it on reaching the step, so it can use a result posted
// long after the script was built.
DiscussAnswerStep DiscussAnswerStep::fromToolResult(
    const QString &callId, std::function<QList<DiscussAnswerStep>(const QJsonObject &)> derive)
{
    DiscussAnswerStep s;
    s.kind = Kind::FromToolResult;
    s.callId = callId;
    s.derive = std::move(derive);
    return s;
}

namespace DiscussRoutes {

namespace {

// Queues the script's steps on the exchange up to its end or its next tool
// wait, where the rest is parked until the result arrives.
void play(const std::shared_ptr<DiscussServiceState> &state, ServiceExchange *exchange,
          DiscussAnswerScript script)
{
    while (!script.isEmpty()) {
        // The step leaves the script before it is handled, so what gets parked at a wait starts
        // after that wait and a resumed answer doesn't stop at it again.
        const DiscussAnswerStep step = script.takeFirst();
        switch (step.kind) {
        case DiscussAnswerStep::Kind::Bytes:
            exchange->write(step.bytes, step.delayMs);
            break;
        case DiscussAnswerStep::Kind::AwaitToolResult:
        case DiscussAnswerStep::Kind::AwaitRelease:
            // An early arrival is used up by the wait it satisfies; a second wait on the same id
            // parks again.
            if (state->arrivedResults.remove(step.callId))
                break;
            // One answer is parked per id, and a later one under the same id replaces it, so
            // answers waiting at the same time need different ids.
            state->paused.insert(step.callId, { QPointer<ServiceExchange>(exchange), script });
            return;
        case DiscussAnswerStep::Kind::Finish:
            exchange->finish(step.delayMs);
            return;
        case DiscussAnswerStep::Kind::Cut:
            exchange->closeConnection(step.delayMs);
            return;
        // Returning here skips the finish() after the loop, which would otherwise end the stream.
        // Steps after a hold are dropped.
        case DiscussAnswerStep::Kind::Hold:
            return;
        case DiscussAnswerStep::Kind::FromToolResult: {
            QJsonObject result;
            // Searched from the newest, so the latest body wins when a call's result was posted
            // twice. Image results are kept in another list: they end a wait, but leave `result`
            // empty here.
            for (auto it = state->toolResults.crbegin(); it != state->toolResults.crend(); ++it) {
                if (it->value(QLatin1String("callId")).toString() == step.callId) {
                    result = *it;
                    break;
                }
            }
            const DiscussAnswerScript made
                = step.derive ? step.derive(result) : DiscussAnswerScript();
            // The derived steps go in front of the remaining ones and run through this same loop,
            // so they may contain waits or an ending of their own.
            script = made + script;
            break;
        }
        }
    }
    // Reached when the steps run out without an explicit ending, and at once for an empty script.
    exchange->finish();
}

void resume(const std::shared_ptr<DiscussServiceState> &state, const QString &callId)
{
    // Results can come out of order. If a script waits on A and then B and B is posted first, B is
    // noted here; when A arrives, play() passes the wait on B without pausing.
    if (!state->paused.contains(callId)) {
        state->arrivedResults.insert(callId);
        return;
    }
    // Taken out before playing, because play() may park the same answer again, even under the same
    // id.
    const DiscussServiceState::Paused paused = state->paused.take(callId);
    // The client may have gone while the answer was parked: the pointer is null once the exchange
    // is destroyed. The remainder is then dropped.
    if (paused.exchange && paused.exchange->isConnected())
        play(state, paused.exchange, paused.rest);
}

QString callIdOf(const ServiceRequest &request)
{
    return request.json().object().value(QLatin1String("callId")).toString();
}

} // namespace

void release(const std::shared_ptr<DiscussServiceState> &state, const QString &gate)
{
    resume(state, gate);
}

std::optional<DefaultCitation> citationOf(const QString &toolResultText)
{
    const QStringList lines = toolResultText.split(QLatin1Char('\n'));
    static const QRegularExpression unitLine(QStringLiteral("^\\[([^\\]\\s]+)\\] (.+)$"));
    static const QRegularExpression pageHeader(QStringLiteral("第(\\d+)页"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch unit = unitLine.match(lines.at(i));
        if (unit.hasMatch()) {
            return DefaultCitation { QStringLiteral("the passage"),
                                     QStringLiteral("folivo://uid/") + unit.captured(1),
                                     unit.captured(2) };
        }
        // The opening bracket is required as well, so a page number mentioned in running text
        // isn't taken for a header. The quote is the line below, or empty when the header is the
        // last line.
        const QRegularExpressionMatch page = pageHeader.match(lines.at(i));
        if (page.hasMatch() && lines.at(i).startsWith(QStringLiteral("〔"))) {
            return DefaultCitation { QStringLiteral("Page ") + page.captured(1),
                                     QStringLiteral("folivo://page/") + page.captured(1),
                                     lines.value(i + 1) };
        }
    }
    return std::nullopt;
}

DiscussAnswerScript defaultAnswer(const QJsonObject &question, int callNumber)
{
    const QString text = question.value(QLatin1String("question")).toString();
    // install() counts scripted questions too, so a default answer to the third question uses
    // "call-3" whatever came before, and default answers don't wait on each other's ids.
    const QString callId = QStringLiteral("call-%1").arg(callNumber);
    DiscussAnswerScript script;
    script.append(DiscussAnswerStep::frame(
        { { QStringLiteral("progress"),
            QJsonObject { { QStringLiteral("kind"), QStringLiteral("searching") } } } }));
    script.append(DiscussAnswerStep::toolRoundTrip(callId, QStringLiteral("search_book"), text));
    script.append(DiscussAnswerStep::frame(
        { { QStringLiteral("meta"),
            QJsonObject { { QStringLiteral("sourceTag"), QStringLiteral("book") },
                          { QStringLiteral("resolvedScope"), QStringLiteral("book") } } } }));
    // Placed after the round trip, so the result has been recorded by the time the answer is
    // composed from it.
    script.append(DiscussAnswerStep::fromToolResult(callId, [text](const QJsonObject &result) {
        const std::optional<DefaultCitation> cited
            = citationOf(result.value(QLatin1String("result")).toString());
        QString answer = QStringLiteral("You asked: ") + text;
        if (cited) {
            // Sections 0 to 7 are the first eight words, or all of them if there are fewer. Text
            // without spaces counts as one word and is quoted whole.
            const QString words = cited->quote.simplified().section(QLatin1Char(' '), 0, 7);
            answer += QStringLiteral(" The book says \u201C") + words
                + QStringLiteral("\u2026\u201D (") + QStringLiteral("[") + cited->label
                + QStringLiteral("](") + cited->address + QStringLiteral(")).");
        } else {
            answer += QStringLiteral(" The book has nothing on that.");
        }
        DiscussAnswerScript tokens;
        // Each word but the first carries its leading space, so the joined tokens give back the
        // answer exactly. A link labelled "the passage" is therefore split over two tokens,
        // "([the" and " passage](...", and reaches the client in pieces.
        const QStringList words = answer.split(QLatin1Char(' '));
        for (qsizetype i = 0; i < words.size(); ++i)
            tokens.append(DiscussAnswerStep::token(
                i == 0 ? words.at(i) : QStringLiteral(" ") + words.at(i), 10));
        tokens.append(DiscussAnswerStep::done());
        return tokens;
    }));
    return script;
}

std::shared_ptr<DiscussServiceState> install(ServiceDouble &service)
{
    auto state = std::make_shared<DiscussServiceState>();
    // Kept apart from the list of questions, so emptying that list doesn't restart the call
    // numbers.
    auto questionCount = std::make_shared<int>(0);

    service.onExchange(
        "POST", QStringLiteral("/api/discuss"), [state, questionCount](ServiceExchange *exchange) {
            const QJsonObject question = exchange->request().json().object();
            state->questions.append(question);
            ++*questionCount;
            const DiscussAnswerScript script = state->scripts.isEmpty()
                ? defaultAnswer(question, *questionCount)
                : state->scripts.takeFirst();
            // The status and headers go first, as play() deals only with the body. Chunked framing
            // needs no length in advance and lets a client tell a finished body from a cut one.
            exchange->beginStream(200, "text/event-stream", ServiceReply::Framing::Chunked,
                                  { { "Cache-Control", "no-cache" } });
            play(state, exchange, script);
        });
    service.on("POST", QStringLiteral("/api/discuss/tool-result"),
               [state](const ServiceRequest &r) {
                   // Recorded before resuming: resume() may play a fromToolResult step straight
                   // away, and that step looks the body up in this list.
                   state->toolResults.append(r.json().object());
                   resume(state, callIdOf(r));
                   return ServiceReply::json({ { QStringLiteral("ok"), true } });
               });
    service.on("POST", QStringLiteral("/api/discuss/image-result"),
               [state](const ServiceRequest &r) {
                   state->imageResults.append(r.json().object());
                   resume(state, callIdOf(r));
                   return ServiceReply::json({ { QStringLiteral("ok"), true } });
               });
    // The title is read from the state at each request, so changing it affects the next reply; the
    // starters below work the same way.
    service.on("POST", QStringLiteral("/api/discuss/title"), [state](const ServiceRequest &r) {
        state->titleRequests.append(r.json().object());
        return ServiceReply::json({ { QStringLiteral("title"), state->title } });
    });
    service.on("POST", QStringLiteral("/api/discuss/starters"), [state](const ServiceRequest &r) {
        state->starterRequests.append(r.json().object());
        return ServiceReply::json(
            { { QStringLiteral("questions"), QJsonArray::fromStringList(state->starters) } });
    });
    service.on("POST", QStringLiteral("/api/feedback"), [state](const ServiceRequest &r) {
        state->feedback.append(r.json().object());
        return ServiceReply::json({ { QStringLiteral("ok"), true } });
    });
    service.on("DELETE", QStringLiteral("/api/feedback/{id}"), [state](const ServiceRequest &r) {
        state->deletedFeedback.append(r.capture(QStringLiteral("id")));
        return ServiceReply::noContent();
    });
    return state;
}

} // namespace DiscussRoutes

} // namespace folivo
