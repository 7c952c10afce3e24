// The DOCX importer, with the fuzzed bytes as word/document.xml of an
// otherwise sound archive, so that mutations reach the XML.

#include "FuzzSupport.h"

#include "import/LocalDocxImporter.h"

#include <QFile>

#include <zip.h>

using namespace folivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::startLibrary();
    const QString path = FuzzSupport::scratchFile(u"doc.docx"_qs, {});
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return 0;
    static const char types[]
        = "<?xml version=\"1.0\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    zip_file_add(z, "[Content_Types].xml", zip_source_buffer(z, types, sizeof types - 1, 0), 0);
    zip_file_add(z, "word/document.xml", zip_source_buffer(z, data, size, 0), 0);
    if (zip_close(z) != 0)
        return 0;
    (void)LocalDocxImporter::importDocx(path, u"doc.docx"_qs);
    return 0;
}
