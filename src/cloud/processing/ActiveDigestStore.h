#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class APIClient;

// Which books of the account the service is processing right now, from any
// device (GET "api/cloud/digest/active"). One per root.
class ActiveDigestStore
{
public:
    using Fetch = std::function<QCoro::Task<std::optional<QSet<QString>>>()>;

    explicit ActiveDigestStore(APIClient &client);
    explicit ActiveDigestStore(Fetch fetch);

    // The ids of the reply's "bookIds"; nothing when the request or its
    // reply failed.
    QCoro::Task<std::optional<QSet<QString>>> activeBookIds();

private:
    Fetch m_fetch;
};

} // namespace folivo
