// The share service's replies: one share, or a list of them.

#include "ServiceRecords.h"
#include "share/ShareRecords.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = FuzzSupport::document(data, size);
    FuzzSupport::decodeEverywhere<ShareItem>(doc);
    FuzzSupport::decodeEverywhere<ShareTurnDTO>(doc);
    return 0;
}
