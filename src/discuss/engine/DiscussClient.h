#pragma once

#include "discuss/engine/DiscussError.h"
#include "discuss/engine/DiscussEvent.h"
#include "discuss/engine/DiscussEventStream.h"
#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSideRequests.h"
#include "platform/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace folivo {

class Clock;
class NotificationCenter;

// The client of the service's discussion interface: a question posted to
// "api/discuss" and its answer read as server-sent events, plus the short
// side requests (feedback, titles, starter questions, tool and image results).
// It keeps no state of a conversation: every call stands alone, and calls may
// overlap (tool results are posted while an answer streams).
//
// The question is retried on a refused connection, a 502, and a 503 whose
// body says "auth_unavailable", at most five times in one call, waiting 2, 4,
// 6, 8 and 10 s on the client's clock. Side requests are never retried.
//
// Lives on the thread of its network manager (the main thread).
class DiscussClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds requestTimeout { 60'000 };
    static constexpr std::chrono::milliseconds startersTimeout { 20'000 };
    static constexpr int startersExcerptLimit = 4000; // characters
    static constexpr int maxStarterQuestions = 3;
    static const QList<std::chrono::seconds> &retryDelays(); // 2, 4, 6, 8, 10

    // The configured service address (AppConfig), so a build pointed at
    // another service never sends a question, book text or token elsewhere.
    explicit DiscussClient(QObject *parent = nullptr);
    // `baseURL` that does not parse as a service address gives the configured
    // one. Null collaborators: a network manager of its own, the process's
    // notification centre, the system clock.
    explicit DiscussClient(const QString &baseURL, QNetworkAccessManager *network = nullptr,
                           NotificationCenter *center = nullptr, Clock *clock = nullptr,
                           QObject *parent = nullptr);
    ~DiscussClient() override;

    QUrl baseURL() const { return m_baseURL; }

    // Posts the question and returns once the service answered with a 2xx
    // status: the stream of its events. Every earlier failure is returned
    // instead, and no stream exists. `cancel` stops the send, an error body's
    // read or a retry wait; once the stream is returned, only the stream's
    // own cancel() (or dropping it) stops it.
    QCoro::Task<DiscussResult<DiscussEventStreamPtr>>
    streamDiscussion(DiscussRequest request, CancellationToken cancel = CancellationToken());

    // One line of the answer stream as an event, or none. Logs one line for a
    // "data:" payload that does not decode as a frame.
    static std::optional<DiscussEvent> parseSSELine(const QString &line);

    // Side requests.
    QCoro::Task<DiscussStatus> submitFeedback(MessageFeedbackRequest request,
                                              CancellationToken cancel = CancellationToken());
    QCoro::Task<DiscussStatus> deleteFeedback(QString turnId,
                                              CancellationToken cancel = CancellationToken());
    QCoro::Task<DiscussResult<QString>>
    generateTitle(QString question, std::optional<QString> answer = std::nullopt,
                  std::optional<QString> bookTitle = std::nullopt,
                  std::optional<QString> chapterTitle = std::nullopt,
                  CancellationToken cancel = CancellationToken());
    // At most three questions; every failure gives none.
    QCoro::Task<QStringList> fetchStarters(std::optional<QString> bookTitle,
                                           std::optional<QString> chapterTitle, QString excerpt,
                                           CancellationToken cancel = CancellationToken());
    QCoro::Task<DiscussStatus> postToolResult(QString callId, QString result,
                                              std::optional<QList<DiscussToolQueryResult>> perQuery
                                              = std::nullopt,
                                              std::optional<bool> timedOut = std::nullopt,
                                              CancellationToken cancel = CancellationToken());
    QCoro::Task<DiscussStatus> postImageResult(QString callId, QString imageBase64,
                                               QString mimeType,
                                               CancellationToken cancel = CancellationToken());

    // The address of a side request: the base address with `path` appended.
    QUrl endpoint(const QString &path) const;
    // "api/feedback/" and the turn id, the id percent-encoded as one segment.
    QUrl feedbackURL(const QString &turnId) const;

private:
    struct Exchange;
    enum class DeviceHeaders { ForApiPaths, Always };

    QNetworkRequest buildRequest(const QUrl &url, DeviceHeaders deviceHeaders, bool jsonBody,
                                 std::chrono::milliseconds timeout) const;
    // Sends once and waits for the whole reply.
    QCoro::Task<Exchange> exchange(QNetworkRequest request, QByteArray method,
                                   std::optional<QByteArray> body, CancellationToken cancel);
    // The reply check shared by the side requests that return nothing.
    DiscussStatus checkSideReply(const Exchange &exchange) const;

    QUrl m_baseURL;
    QNetworkAccessManager *m_network;
    NotificationCenter *m_center;
    Clock *m_clock;
};

} // namespace folivo
