// The download tickets of stored files.

#include "ServiceRecords.h"
#include "sync/transport/AccountSyncClient.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = FuzzSupport::document(data, size);
    if (!doc.isObject())
        return 0;
    const auto ticket
        = FuzzSupport::decodeObject<AccountSyncClient::DirectDownloadInfo>(doc.object());
    // Strict mode rejects a malformed address instead of repairing it; the scheme is read only to
    // exercise the parsing of a decoded ticket.
    if (ticket)
        (void)QUrl(ticket->url, QUrl::StrictMode).scheme();
    return 0;
}
