// The sync service's pages and records: any bytes decode to records or a
// clean refusal, never a crash.

#include "ServiceRecords.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/AccountSyncEntity.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = FuzzSupport::document(data, size);
    FuzzSupport::decodeEverywhere<AccountSyncSnapshot>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncEntity>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncMutation>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncStatus>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncRetentionPlan>(doc);
    FuzzSupport::decodeEverywhere<MutationResponse>(doc);
    return 0;
}
