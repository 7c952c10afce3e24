#pragma once

#include "discuss/engine/DiscussError.h"
#include "discuss/engine/DiscussEvent.h"
#include "discuss/engine/DiscussEventStream.h"
#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSideRequests.h"
#include "platform/CancellationToken.h"
#include "service/ServiceTransport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace folivo {

class Analytics;

// The client of the service's discussion interface: a question posted to
// "api/discuss" and its answer read as server-sent events, plus the short
// side requests (feedback, titles, starter questions, tool and image results).
// It keeps no state of a conversation: every call stands alone, and calls may
// overlap (tool results are posted while an answer streams).
//
// The question is retried on a refused connection, a 502, and a 503 whose
// body says "auth_unavailable", at most five times in one call, waiting 2, 4,
// 6, 8 and 10 s on the transport's clock. Side requests are never retried.
//
// Lives on the thread of its transport (the main thread).
class DiscussClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds requestTimeout { 60'000 };
    static constexpr std::chrono::milliseconds startersTimeout { 20'000 };
    static constexpr int startersExcerptLimit = 4000; // characters
    static constexpr int maxStarterQuestions = 3;

    // `analytics` receives the report of each 503 to a question; none: not
    // reported.
    explicit DiscussClient(ServiceTransport &transport, Analytics *analytics = nullptr,
                           QObject *parent = nullptr);
    ~DiscussClient() override;

    // Posts the question and returns once the service answered with a 2xx
    // status: the stream of its events. Every earlier failure is returned
    // instead, and no stream exists. `cancel` stops the send, an error body's
    // read or a retry wait; once the stream is returned, only the stream's
    // own cancel() (or dropping it) stops it. `onRetry` is told as each retry
    // wait begins.
    QCoro::Task<DiscussResult<DiscussEventStreamPtr>>
    streamDiscussion(DiscussRequest request, CancellationToken cancel,
                     std::function<void()> onRetry);

    // One line of the answer stream as an event, or none. Logs one line for a
    // "data:" payload that does not decode as a frame.
    static std::optional<DiscussEvent> parseSSELine(const QString &line);

    // Side requests.
    QCoro::Task<DiscussResult<APIDone>> submitFeedback(MessageFeedbackRequest request,
                                                       CancellationToken cancel);
    QCoro::Task<DiscussResult<APIDone>> deleteFeedback(QString turnId, CancellationToken cancel);
    QCoro::Task<DiscussResult<QString>>
    generateTitle(QString question, std::optional<QString> answer, std::optional<QString> bookTitle,
                  std::optional<QString> chapterTitle, CancellationToken cancel);
    // At most three questions; every failure gives none.
    QCoro::Task<QStringList> fetchStarters(std::optional<QString> bookTitle,
                                           std::optional<QString> chapterTitle, QString excerpt,
                                           CancellationToken cancel);
    QCoro::Task<DiscussResult<APIDone>>
    postToolResult(QString callId, QString result,
                   std::optional<QList<DiscussToolQueryResult>> perQuery,
                   std::optional<bool> timedOut, CancellationToken cancel);
    QCoro::Task<DiscussResult<APIDone>> postImageResult(QString callId, QString imageBase64,
                                                        QString mimeType, CancellationToken cancel);

private:
    // A request of this client: a JSON body, the session's token.
    ServiceCall call(const QString &path, QByteArray body) const;
    // Sends a side request once and maps what cannot be an answer.
    QCoro::Task<DiscussResult<ServiceResponse>> sendSide(ServiceCall call,
                                                         CancellationToken cancel);
    // The check of the side requests that return nothing.
    static DiscussResult<APIDone> checkSideReply(const DiscussResult<ServiceResponse> &reply);

    ServiceTransport *m_transport;
    QPointer<Analytics> m_analytics;
};

} // namespace folivo
