// The MOBI importer (libmobi, then the EPUB path) on any bytes.

#include "FuzzSupport.h"

#include "import/LocalMobiImporter.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::startLibrary();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = FuzzSupport::scratchFile(u"book.mobi"_qs, bytes);
    (void)LocalMobiImporter::importMobi(path, u"book.mobi"_qs);
    return 0;
}
