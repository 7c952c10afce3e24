/*
 * Gives importer tests their input and a way to look at what ended up on disk. The XML builders
 * return UTF-8 bytes, smallEpub() arranges them as a list of entries, and writeZip() turns such a
 * list into an archive, so a test can alter the list before packing it. The listing helpers return
 * sorted names that can be compared directly with an expected list. No state is kept between
 * calls; failures come back as false or as empty results.
 */
#pragma once

#include "library/store/LocalBookStore.h"
#include "sync/journal/TombstoneManager.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <zip.h>

namespace folivo {

// Helpers shared by the book importers' tests.
namespace BookImportTest {

inline QString fixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/import/") + name;
}

// A file that can't be opened gives the same empty array as an empty file, so check for existence
// separately where that matters.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile doesn't create missing parent folders, so opening a file in a new folder would fail
    // without this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// Every file under the library folder, relative to it, sorted.
inline QStringList libraryFiles()
{
    const QString root = LocalBookStore::libraryDirectory();
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting keeps comparisons stable across file systems.
    files.sort();
    return files;
}

// Every file in a folder (not below it), sorted.
inline QStringList filesIn(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    return files;
}

struct ZipEntry
{
    QString name;
    QByteArray bytes;
    // True keeps the bytes uncompressed; false leaves libzip's default compression in place.
    bool store = false;
};

// Writes a ZIP archive with libzip; false when any step fails.
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int code = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z)
        return false;
    for (const ZipEntry &e : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close(), so
        // `entries` must stay alive and unchanged until then.
        zip_source_t *src
            = zip_source_buffer(z, e.bytes.constData(), zip_uint64_t(e.bytes.size()), 0);
        const zip_int64_t index
            = src ? zip_file_add(z, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
        // A name already added also ends here, because ZIP_FL_OVERWRITE isn't passed. The archive
        // owns a source only after a successful add, so a failed one is freed here; zip_discard()
        // then drops the archive without writing it.
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        if (e.store)
            zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // The archive is written at this point, so write errors show up only in this result.
    return zip_close(z) == 0;
}

inline QByteArray containerXml(const QString &packagePath = QStringLiteral("OEBPS/content.opf"))
{
    return QStringLiteral(
               "<?xml version=\"1.0\"?><container version=\"1.0\" "
               "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
               "<rootfile full-path=\"%1\" media-type=\"application/oebps-package+xml\"/>"
               "</rootfiles></container>")
        .arg(packagePath)
        .toUtf8();
}

// Text is inserted without escaping: pass `&amp;` for an ampersand, or markup to have it parsed.
inline QByteArray chapterXhtml(const QString &heading, const QStringList &paragraphs)
{
    QString body = QStringLiteral("<h1>%1</h1>").arg(heading);
    for (const QString &p : paragraphs)
        body += QStringLiteral("<p>%1</p>").arg(p);
    // The two-argument arg() substitutes in one pass, so a literal "%2" in the heading isn't
    // replaced by the body.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
                          "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1</title></"
                          "head><body>%2</body></html>")
        .arg(heading, body)
        .toUtf8();
}

// A package document: `metadata` inside <metadata>, then the items and the
// itemrefs as given.
inline QByteArray packageOpf(const QString &metadata, const QString &manifest, const QString &spine)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package "
                          "xmlns=\"http://www.idpf.org/2007/opf\" "
                          "version=\"3.0\"><metadata "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">%1</metadata>"
                          "<manifest>%2</manifest><spine>%3</spine></package>")
        .arg(metadata, manifest, spine)
        .toUtf8();
}

// A small, sound EPUB of two chapters.
inline QList<ZipEntry>
smallEpub(const QString &metadata
          = QStringLiteral("<dc:title>Small Book</dc:title><dc:creator>Ann Writer</dc:creator>"))
{
    // EPUB wants `mimetype` first and uncompressed, hence its place and the `true`. Manifest hrefs
    // resolve against the package's folder: `c1.xhtml` means `OEBPS/c1.xhtml`.
    return {
        { QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true },
        { QStringLiteral("META-INF/container.xml"), containerXml() },
        { QStringLiteral("OEBPS/content.opf"),
          packageOpf(
              metadata,
              QStringLiteral(
                  "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                  "<item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\"/>"),
              QStringLiteral("<itemref idref=\"c1\"/><itemref idref=\"c2\"/>")) },
        { QStringLiteral("OEBPS/c1.xhtml"),
          chapterXhtml(QStringLiteral("First"),
                       { QStringLiteral("One paragraph of the first chapter."),
                         QStringLiteral("Another paragraph of it.") }) },
        { QStringLiteral("OEBPS/c2.xhtml"),
          chapterXhtml(QStringLiteral("Second"),
                       { QStringLiteral("The second chapter's only paragraph.") }) },
    };
}

} // namespace BookImportTest

} // namespace folivo
