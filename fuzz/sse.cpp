// The answer stream: bytes cut into lines (in pieces as they may arrive),
// every "data:" line decoded as a frame; a frame that decodes must encode and
// decode to itself.

#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/SSELineSplitter.h"
#include "platform/Json.h"

#include <cstdlib>

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype piece = std::max(1, int(data[0]));
    SSELineSplitter splitter;
    QList<QByteArray> lines;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        lines += splitter.feed(bytes.mid(at, piece));
    lines += splitter.finish();
    for (const QByteArray &line : std::as_const(lines)) {
        if (!line.startsWith("data:"))
            continue;
        const auto frame = Json::fromBytes<DiscussSSEFrame>(line.mid(5).trimmed());
        if (!frame)
            continue;
        const auto again = Json::fromBytes<DiscussSSEFrame>(Json::toBytes(*frame));
        if (!again || !(*again == *frame))
            std::abort();
    }
    return 0;
}
