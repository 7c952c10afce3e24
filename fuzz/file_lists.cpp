// The lists of a book's stored files and their records.

#include "ServiceRecords.h"
#include "sync/files/FileList.h"
#include "sync/journal/AccountSyncEntity.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = FuzzSupport::document(data, size);
    FuzzSupport::decodeEverywhere<FileList>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncFile>(doc);
    FuzzSupport::decodeEverywhere<AccountSyncVectorInfo>(doc);
    return 0;
}
