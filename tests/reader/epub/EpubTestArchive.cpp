/*
 * Builds EPUB and ZIP files for tests and reads their spines back. The adding calls only collect
 * entries in memory and can be chained; nothing reaches the disk until write hands the list to
 * libzip in order. Patching works on the finished file, so it comes after write. Reading goes the
 * other way, from the container to the package file and from there through manifest and spine to
 * the texts, using the reader's own archive and parser code.
 */
#include "EpubTestArchive.h"
#include "import/LocalEpubImporter.h"

#include "reader/epub/EpubArchiveLimits.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QFile>
#include <QHash>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <zip.h>

namespace folivo {

// Repeated paths are not filtered here. When the archive is written, a later file entry replaces
// an earlier one of the same name.
EpubTestArchive &EpubTestArchive::file(const QString &path, const QByteArray &data)
{
    m_entries.append({ path, data, Kind::File });
    return *this;
}

EpubTestArchive &EpubTestArchive::directory(const QString &path)
{
    m_entries.append({ path, {}, Kind::Directory });
    return *this;
}

// The target goes in as the entry's data, since a ZIP archive keeps a symbolic link's target as
// its content.
EpubTestArchive &EpubTestArchive::link(const QString &path, const QByteArray &target)
{
    m_entries.append({ path, target, Kind::Link });
    return *this;
}

EpubTestArchive &EpubTestArchive::epub(const QList<QPair<QString, QByteArray>> &spine)
{
    // Entries added earlier are set aside and put back at the end, because the EPUB container
    // format wants mimetype first. Coming later, one with the same path as a generated file, such
    // as OEBPS/content.opf, replaces it in the archive.
    QList<Entry> rest = m_entries;
    m_entries.clear();
    file(u"mimetype"_qs, "application/epub+zip");
    file(u"META-INF/container.xml"_qs,
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>");
    QByteArray manifest;
    QByteArray itemrefs;
    QHash<QString, QString> ids;
    for (const auto &[path, text] : spine) {
        // A path may come up several times in the spine. For a, b, a the manifest gets doc1 and
        // doc2, while the spine refers to doc1, doc2, doc1; the text given with the second a is
        // not used.
        if (!ids.contains(path)) {
            const QString id = u"doc"_qs + QString::number(ids.size() + 1);
            ids.insert(path, id);
            // Manifest links are relative to the package file's folder, so OEBPS/one.xhtml becomes
            // one.xhtml. A path outside OEBPS/ is left as it is.
            QString href = path;
            if (href.startsWith(u"OEBPS/"))
                href = href.mid(6);
            // The path goes into the XML unescaped, so spine paths must not contain quotes or
            // ampersands.
            manifest += "<item id=\"" + id.toUtf8() + "\" href=\"" + href.toUtf8()
                + "\" media-type=\"application/xhtml+xml\"/>";
            file(path, text);
        }
        itemrefs += "<itemref idref=\"" + ids.value(path).toUtf8() + "\"/>";
    }
    // Written after the loop, when the manifest and the references are complete.
    file(u"OEBPS/content.opf"_qs,
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata/><manifest>"
             + manifest + "</manifest><spine>" + itemrefs + "</spine></package>");
    m_entries.append(rest);
    return *this;
}

bool EpubTestArchive::write(const QString &filePath) const
{
    // The result is ignored, as there is often no old file to remove.
    QFile::remove(filePath);
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(filePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        qWarning("zip_open failed: %d", err);
        return false;
    }
    for (const Entry &e : m_entries) {
        const QByteArray name = e.path.toUtf8();
        if (e.kind == Kind::Directory) {
            QByteArray dirName = name;
            if (!dirName.endsWith('/'))
                dirName += '/';
            if (zip_dir_add(z, dirName.constData(), ZIP_FL_ENC_UTF_8) < 0) {
                qWarning("zip_dir_add: %s", zip_strerror(z));
                zip_discard(z);
                return false;
            }
            continue;
        }
        // The data must outlive zip_close: libzip reads it only then.
        zip_source_t *src
            = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t idx
            = zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            qWarning("zip_file_add: %s", zip_strerror(z));
            // libzip takes over the source only when the entry is added; after a failure it still
            // belongs to the caller and must be freed here.
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        // The EPUB format wants mimetype uncompressed, so that its text can be read directly from
        // the start of the file.
        if (e.path == u"mimetype")
            zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_DEFLATE, 1);
        if (e.kind == Kind::Link) {
            // The Unix file mode sits in the upper 16 bits of the external attributes: 0120000 |
            // 0777 is 0xA1FF, stored as 0xA1FF0000. The Unix system code tells readers to take it
            // that way.
            const zip_uint32_t mode = S_IFLNK | 0777;
            zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, mode << 16);
        }
    }
    // The file is written only here, so most disk errors show up at this point. A failed close
    // leaves the archive open, hence the discard.
    if (zip_close(z) < 0) {
        qWarning("zip_close: %s", zip_strerror(z));
        zip_discard(z);
        return false;
    }
    return true;
}

bool EpubTestArchive::patchDeclaredSize(const QString &filePath, const QString &entryPath,
                                        quint32 size)
{
    QFile f(filePath);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const QByteArray name = entryPath.toUtf8();
    // ZIP numbers are little-endian: a size of 1000, 0x3E8, is written as E8 03 00 00.
    const auto put32 = [&bytes](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    const auto get16 = [&bytes](qsizetype at) {
        return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1]) << 8);
    };
    int patched = 0;
    // Looks for header signatures at every byte. The bound keeps the fixed 46 bytes of a central
    // header inside the data, which also covers the 30 bytes of a local one.
    for (qsizetype i = 0; i + 46 < bytes.size(); ++i) {
        if (bytes.mid(i, 4) == QByteArray("PK\x03\x04", 4)) {
            // In a local header the name length is at 26, the uncompressed size at 22 and the name
            // at 30; in a central header they are at 28, 24 and 46.
            const quint16 n = get16(i + 26);
            if (bytes.mid(i + 30, n) == name) {
                put32(i + 22, size);
                ++patched;
            }
        } else if (bytes.mid(i, 4) == QByteArray("PK\x01\x02", 4)) {
            const quint16 n = get16(i + 28);
            if (bytes.mid(i + 46, n) == name) {
                put32(i + 24, size);
                ++patched;
            }
        }
    }
    f.seek(0);
    f.write(bytes);
    // One local and one central header must have matched. An unknown path gives 0 and so false,
    // with the same bytes written back.
    return patched == 2;
}

QList<EpubReaderBuilder::SpineDoc>
EpubTestArchive::readSpine(const QString &epubPath, EpubReaderBuilder::PageProgression *progression)
{
    QList<EpubReaderBuilder::SpineDoc> out;
    auto archive = ZipArchiveReader::open(epubPath);
    if (!archive)
        return out;
    // A missing entry reads as an empty string, so its caller sees it as empty markup and not as a
    // separate error.
    const auto read = [&](const QString &path) -> QString {
        const auto index = archive->indexOf(path);
        if (!index)
            return {};
        const auto x = EpubArchiveLimits::extractEntry(
            *archive, *index, EpubArchiveLimits::Limits {}.maxMarkupEntryBytes);
        return QString::fromUtf8(x.bytes);
    };
    const auto container = HtmlParser::parseXml(read(u"META-INF/container.xml"_qs));
    if (!container)
        return out;
    const QList<DomNode *> rootfiles = container->select(u"rootfile[full-path]");
    if (rootfiles.isEmpty())
        return out;
    const QString opfPath = rootfiles.first()->attribute(u"full-path");
    const QString opfText = read(opfPath);
    const auto opf = HtmlParser::parseXml(opfText);
    if (!opf)
        return out;
    // Read as the importer reads it.
    if (progression)
        *progression
            = LocalEpubImporter::pageProgression(*LocalEpubImporter::parsePackage(opfText));
    QHash<QString, QString> hrefs;
    for (DomNode *item : opf->select(u"item[id]"))
        hrefs.insert(item->attribute(u"id"), item->attribute(u"href"));
    // References come in document order, which is the reading order, and a repeated one gives a
    // repeated document.
    for (DomNode *ref : opf->select(u"itemref[idref]")) {
        const auto path
            = EpubReaderBuilder::resolveArchivePath(hrefs.value(ref->attribute(u"idref")), opfPath);
        // A reference that resolves to no path is dropped, but a path with no entry in the archive
        // stays in the list with empty text.
        if (path)
            out.append({ *path, read(*path) });
    }
    return out;
}

} // namespace folivo
