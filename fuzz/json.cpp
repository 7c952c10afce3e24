// The stored and served JSON records: any bytes decode to a record or a
// clean error, never a crash.

#include "platform/Json.h"
#include "library/store/BookMeta.h"
#include "library/store/Bookmarks.h"
#include "service/Book.h"
#include "service/BookContentResponse.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto content = Json::fromBytes<BookContentResponse>(bytes))
        (void)Json::toBytes(*content);
    if (const auto book = Json::fromBytes<Book>(bytes))
        (void)Json::toBytes(*book);
    (void)Json::fromBytes<LocalBookStore::BookMeta>(bytes);
    (void)Json::fromBytes<QList<BookmarkEntry>>(bytes);
    return 0;
}
