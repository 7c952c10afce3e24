// The answers about books in Recently Deleted and their recovery.

#include "ServiceRecords.h"
#include "library/trash/BookTrashStore.h"
#include "sync/files/BookFileReplies.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = FuzzSupport::document(data, size);
    FuzzSupport::decodeEverywhere<BookTrashStore::CloudEntry>(doc);
    FuzzSupport::decodeEverywhere<BookTrashStore::Recovery>(doc);
    // Only the top-level object is tried as a completed recovery. The record's own bookId is
    // passed back as the second argument, so the two agree whatever the input says.
    if (doc.isObject()) {
        if (const auto completed = FuzzSupport::decodeObject<CompletedDigestRecovery>(doc.object()))
            (void)recoverablePackageUrl(*completed, completed->bookId);
    }
    return 0;
}
