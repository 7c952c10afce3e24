/*
 * Asks the service, through a replaceable fetch function, which books are being processed, and
 * reduces a failed request to nothing.
 */
#include "cloud/processing/ActiveDigestStore.h"

#include "service/APIClient.h"

namespace folivo {

namespace {
QCoro::Task<std::optional<QSet<QString>>> fetchActiveDigestsWith(APIClient *client)
{
    const auto reply = co_await client->fetchActiveDigestBookIDs();
    if (!reply)
        co_return std::nullopt;
    co_return reply.value();
}
} // namespace

// The lambda keeps only a reference, so the client must outlive the store and its running
// requests.
ActiveDigestStore::ActiveDigestStore(APIClient &client)
    : m_fetch([&client] { return fetchActiveDigestsWith(&client); })
{
}

ActiveDigestStore::ActiveDigestStore(Fetch fetch)
    : m_fetch(std::move(fetch))
{
}

QCoro::Task<std::optional<QSet<QString>>> ActiveDigestStore::activeBookIds()
{
    if (!m_fetch)
        co_return std::nullopt;
    co_return co_await m_fetch();
}

} // namespace folivo
