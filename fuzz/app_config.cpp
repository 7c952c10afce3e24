// The application configuration the service hands out.

#include "updates/UpdateChecker.h"

#include <QByteArray>

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    // The entry lookup runs only on a configuration that decoded; bytes that are refused simply
    // end the run with 0.
    if (const auto config = UpdateChecker::AppConfigResponse::decode(bytes, &error))
        (void)config->entry(QStringLiteral("linux"));
    return 0;
}
