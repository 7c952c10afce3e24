#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <functional>
#include <memory>

namespace folivo {

class ServiceDouble;
class ServiceExchange;

// One step of a scripted answer of "api/discuss".
struct DiscussAnswerStep
{
    enum class Kind {
        Bytes, // send bytes (after delayMs)
        AwaitToolResult, // send nothing more until the tool or image result of callId arrives
        AwaitRelease, // send nothing more until the test releases callId
        Finish, // end the body properly (implied after the last step)
        Cut, // close the connection mid-body
        Hold, // leave the stream open, sending nothing more
        FromToolResult, // the steps `derive` makes of the tool result of callId
    };

    Kind kind = Kind::Bytes;
    int delayMs = 0;
    QByteArray bytes;
    QString callId;
    std::function<QList<DiscussAnswerStep>(const QJsonObject &result)> derive;

    // "data: <compact JSON>\n\n".
    static DiscussAnswerStep frame(const QJsonObject &frame, int delayMs = 0);
    static DiscussAnswerStep token(const QString &text, int delayMs = 0);
    static DiscussAnswerStep raw(const QByteArray &bytes, int delayMs = 0);
    // "data: [DONE]\n\n".
    static DiscussAnswerStep done(int delayMs = 0);
    // A toolRequest frame for `callId`, then the wait for its result.
    static QList<DiscussAnswerStep> toolRoundTrip(const QString &callId, const QString &name,
                                                  const QString &query, int delayMs = 0);
    static DiscussAnswerStep awaitToolResult(const QString &callId);
    // Sends nothing more until the test calls DiscussRoutes::release(state, gate):
    // a stream the test paces itself, not a timer on the wall clock.
    static DiscussAnswerStep awaitRelease(const QString &gate);
    static DiscussAnswerStep finish(int delayMs = 0);
    static DiscussAnswerStep cut(int delayMs = 0);
    static DiscussAnswerStep hold();
    // Steps made, when reached, of the body posted as the result of `callId`
    // (an empty object when none was posted); after awaitToolResult.
    static DiscussAnswerStep
    fromToolResult(const QString &callId,
                   std::function<QList<DiscussAnswerStep>(const QJsonObject &result)> derive);
};
using DiscussAnswerScript = QList<DiscussAnswerStep>;

// The discussion endpoints of the service modelled on the service double:
// "api/discuss" streams a scripted answer (the next of `scripts`, else the
// default answer), and pauses at a tool request until "api/discuss/tool-result"
// (or "image-result") for its call arrives on another connection; the side
// endpoints record their bodies and answer from the state.
struct DiscussServiceState
{
    QList<DiscussAnswerScript> scripts; // answers to the next questions, in order
    QList<QJsonObject> questions; // bodies posted to api/discuss
    QList<QJsonObject> feedback; // bodies posted to api/feedback
    QStringList deletedFeedback; // turn ids of DELETE api/feedback/{id}, decoded
    QList<QJsonObject> titleRequests;
    QString title = QStringLiteral("A question about the book");
    QList<QJsonObject> starterRequests;
    QStringList starters { QStringLiteral("What is this chapter about?"),
                           QStringLiteral("Who is the narrator?"),
                           QStringLiteral("What happens next?") };
    QList<QJsonObject> toolResults; // bodies posted to api/discuss/tool-result
    QList<QJsonObject> imageResults; // bodies posted to api/discuss/image-result

    // Internal: answers paused at a tool request, and results that came first.
    struct Paused
    {
        QPointer<ServiceExchange> exchange;
        DiscussAnswerScript rest;
    };
    QHash<QString, Paused> paused;
    QSet<QString> arrivedResults;
};

namespace DiscussRoutes {

// Registers the endpoints on `service`; the state lives as long as any route.
std::shared_ptr<DiscussServiceState> install(ServiceDouble &service);

// Lets the answer waiting at awaitRelease(gate) go on; an answer that reaches
// the gate later passes it.
void release(const std::shared_ptr<DiscussServiceState> &state, const QString &gate);

// The answer given when no script is queued: a progress notice, a
// "search_book" tool request for the question (waiting for its result),
// meta, the answer's tokens and "[DONE]". The answer cites the first passage
// the result names, as the service cites what it retrieved: a text unit
// ("[uid] text" lines: "folivo://uid/<uid>") or a PDF page ("第N页" blocks:
// "folivo://page/N"), quoting a few of its words; a result without passages
// gets an answer that says the book has nothing on it.
DiscussAnswerScript defaultAnswer(const QJsonObject &question, int callNumber);

// The citation the default answer makes of a tool result's text: the link
// text and address of its first passage; none when it names no passage.
struct DefaultCitation
{
    QString label;
    QString address;
    QString quote;
};
std::optional<DefaultCitation> citationOf(const QString &toolResultText);

} // namespace DiscussRoutes

} // namespace folivo
