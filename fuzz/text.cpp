// The text importer on any bytes, as a .txt file or (first byte odd) as
// Markdown.

#include "FuzzSupport.h"

#include "import/LocalTextImporter.h"

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::startLibrary();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = size > 0 && (data[0] & 1) ? u"notes.md"_qs : u"notes.txt"_qs;
    const QString path = FuzzSupport::scratchFile(name, bytes);
    (void)LocalTextImporter::importText(path, name);
    return 0;
}
