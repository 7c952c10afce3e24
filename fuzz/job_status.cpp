// The cloud processing's job answers: creation, status and errors.

#include "cloud/processing/CloudDigestTypes.h"

#include <QByteArray>

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)CreateDigestResponse::decode(bytes);
    (void)JobStatusResponse::decode(bytes);
    (void)ServerErrorResponse::decode(bytes);
    return 0;
}
