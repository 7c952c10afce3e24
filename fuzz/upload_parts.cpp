// The upload records with their part addresses: the sync service's and the
// cloud processing's.

#include "ServiceRecords.h"
#include "cloud/processing/CloudDigestTypes.h"
#include "sync/transport/AccountSyncClient.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument doc = FuzzSupport::document(data, size);
    FuzzSupport::decodeEverywhere<AccountSyncClient::Upload>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncClient::Part>(doc);
    (void)CreateUploadResponse::decode(bytes);
    (void)UploadStatusResponse::decode(bytes);
    return 0;
}
