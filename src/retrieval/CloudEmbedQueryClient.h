#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace folivo {

class ServiceTransport;

// Asks the service for the vector of a question ("api/cloud/embed-query") for books embedded
// by one of the service's two embedding profiles. Never fails loudly: any problem (blank
// question, local model, transport failure, the 3-second limit, a non-2xx status, a reply for
// another profile or of another length) gives no vector, and retrieval goes on by keyword.
// No retries. Lives on the thread of its transport (the main thread).
class CloudEmbedQueryClient : public QObject
{
    Q_OBJECT

public:
    static inline const QString cloudModelId = QStringLiteral("gemini-embedding-001");
    static inline const QString e5CloudModelId = QStringLiteral("cloud-multilingual-e5-small");
    static constexpr std::chrono::milliseconds timeout { 3000 };

    struct Profile
    {
        QString name; // "gemini:gemini-embedding-001:768"
        int dimension = 0;
    };

    // The 3-second limit runs on the transport's clock.
    explicit CloudEmbedQueryClient(ServiceTransport &transport, QObject *parent = nullptr);
    ~CloudEmbedQueryClient() override;

    static bool isCloudProfile(const QString &modelId);
    // The profile the service embeds a model's books with, or nothing for local models.
    static std::optional<Profile> profileFor(const QString &modelId);

    // The question's vector, or nothing.
    QCoro::Task<std::optional<std::vector<float>>> embedQuery(QString query, int expectedDim,
                                                              QString modelId);

private:
    ServiceTransport *m_transport;
};

} // namespace folivo
