#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace folivo {

class NotificationCenter;

// Asks the service for the vector of a question ("api/cloud/embed-query") for books embedded
// by one of the service's two embedding profiles. Never fails loudly: any problem (blank
// question, local model, transport failure, the 3-second limit, a non-2xx status, a reply for
// another profile or of another length) gives no vector, and retrieval goes on by keyword.
// No retries. Lives on the thread of its network manager (the main thread).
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

    // `baseURLString` that is no service address gives the configured one. Null collaborators:
    // a network manager of its own, the process's notification centre. The 3-second limit is
    // real time.
    explicit CloudEmbedQueryClient(const QString &baseURLString,
                                   QNetworkAccessManager *network = nullptr,
                                   NotificationCenter *center = nullptr, QObject *parent = nullptr);
    ~CloudEmbedQueryClient() override;

    // The process's client, on the configured service address; created on first use.
    static CloudEmbedQueryClient &shared();

    static bool isCloudProfile(const QString &modelId);
    // The profile the service embeds a model's books with, or nothing for local models.
    static std::optional<Profile> profileFor(const QString &modelId);

    QUrl baseURL() const { return m_baseURL; }

    // The question's vector, or nothing.
    QCoro::Task<std::optional<std::vector<float>>> embedQuery(QString query, int expectedDim,
                                                              QString modelId);

private:
    QUrl m_baseURL;
    QNetworkAccessManager *m_network;
    NotificationCenter *m_center;
};

} // namespace folivo
