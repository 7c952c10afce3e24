// The EPUB importer on archives whose entries are the fuzzed unit: the input
// is a list of entries, each a name line and its bytes, separated by a line
// "--folivo-entry--", so that mutations reach the container, the package and
// the chapters rather than the ZIP structure. (fuzz/seeds.py turns EPUB files
// into this form.)

#include "FuzzSupport.h"

#include "import/LocalEpubImporter.h"

#include <QFile>

#include <zip.h>

using namespace folivo;

namespace {

const QByteArray separator = "\n--folivo-entry--\n";

bool writeArchive(const QString &path, const QByteArray &input)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    QList<QByteArray> parts;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = input.indexOf(separator, from);
        parts.append(input.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            break;
        from = at + separator.size();
    }
    for (const QByteArray &part : std::as_const(parts)) {
        const qsizetype newline = part.indexOf('\n');
        const QByteArray name = newline < 0 ? part : part.left(newline);
        const QByteArray data = newline < 0 ? QByteArray() : part.mid(newline + 1);
        if (name.isEmpty())
            continue;
        // libzip copies the bytes only at zip_close, so they must live on.
        auto *copy = static_cast<char *>(malloc(size_t(std::max<qsizetype>(data.size(), 1))));
        memcpy(copy, data.constData(), size_t(data.size()));
        zip_source_t *source = zip_source_buffer(z, copy, zip_uint64_t(data.size()), 1);
        if (!source || zip_file_add(z, name.constData(), source, ZIP_FL_OVERWRITE) < 0) {
            if (source)
                zip_source_free(source);
        }
    }
    return zip_close(z) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::startLibrary();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = FuzzSupport::scratchFile(u"book.epub"_qs, {});
    if (!writeArchive(path, input))
        return 0;
    (void)LocalEpubImporter::importEpub(path, u"book.epub"_qs);
    return 0;
}
