/*
 * Builds synthetic EPUB files without a ZIP library. Chapter bodies are wrapped as XHTML and
 * listed in a package document, gathered as ordered pairs of name and bytes, and packed into one
 * archive in memory before a single write to disk. Nothing random or clock-based goes in, so equal
 * input gives an identical file.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>

namespace folivo::bench {

inline const QString paragraph = QStringLiteral(
    "The keeper climbed the stairs of the tower and counted every step aloud, while the harbour "
    "below "
    "settled into the quiet of the evening and the boats leaned against their moorings. ");

// A stored (uncompressed) ZIP writer, enough for a generated EPUB.

inline quint32 crc32(const QByteArray &bytes)
{
    // Built once, on the first call: entry i is what byte i leaves after eight shifts of the
    // reflected CRC-32 polynomial. For i = 128 seven shifts reach 1, and the eighth leaves
    // 0xEDB88320.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; the closing inversion brings empty
    // input to 0.
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ZIP numbers are little-endian whatever the host: 0x0021 goes out as 21 00.
inline void put16(QByteArray &out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }

inline void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

// Directory records collect in a buffer of their own because they must follow all the entries.
// Sizes and offsets have to fit 32 bits, the entry count and name lengths 16, as the casts drop
// anything higher.
inline QByteArray storedZip(const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, bytes] : entries) {
        const QByteArray n = name.toUtf8();
        const quint32 crc = crc32(bytes);
        // Taken before the header is written, since the directory must point at the header's first
        // byte. After "mimetype" (30 header bytes, 8 of name, 20 of content) the second entry
        // starts at 58.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        // Version 2.0, no flags, method 0 (stored), time 0, and the date 0x21, which is 1 January
        // 1980, the earliest a ZIP can hold.
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, quint32(bytes.size())), put32(out, quint32(bytes.size()));
        put16(out, quint16(n.size())), put16(out, 0);
        out += n;
        out += bytes;
        put32(directory, 0x02014b50);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0x21);
        put32(directory, crc), put32(directory, quint32(bytes.size())),
            put32(directory, quint32(bytes.size()));
        put16(directory, quint16(n.size())), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += n;
    }
    // Measured before the directory is appended, so that it marks the directory's start.
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, quint16(entries.size())),
        put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size())), put32(out, directoryOffset), put16(out, 0);
    return out;
}

// Replaces an existing file; false if it cannot be opened or takes fewer bytes. The folder must
// already exist.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The entries every generated EPUB starts with: its media type and the
// container naming "OEBPS/content.opf".
inline QList<QPair<QString, QByteArray>> epubLeadEntries()
{
    // The media type has to be the archive's first entry and uncompressed, so callers append
    // theirs after these.
    return { { QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip") },
             { QStringLiteral("META-INF/container.xml"),
               QByteArrayLiteral("<?xml version=\"1.0\"?><container><rootfiles><rootfile "
                                 "full-path=\"OEBPS/content.opf\"/></rootfiles></container>") } };
}

// An EPUB of the given chapters' bodies (XHTML inside <body>), one file each
// in the spine's order.
inline bool writeEpub(const QString &path, const QString &title, const QString &creator,
                      const QStringList &bodies)
{
    QList<QPair<QString, QByteArray>> entries = epubLeadEntries();
    QString manifest;
    QString spine;
    for (qsizetype c = 1; c <= bodies.size(); ++c) {
        manifest
            += QStringLiteral(
                   "<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                   .arg(c);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(c);
    }
    // All four texts go in with one call, so a "%1" inside a title is not substituted again. Title
    // and creator are not escaped: they must already be valid XML text.
    entries.append(
        { QStringLiteral("OEBPS/content.opf"),
          QStringLiteral(
              "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"2.0\"><metadata>"
              "<dc:title>%1</dc:title><dc:creator>%2</dc:creator>"
              "<dc:language>en</dc:language></metadata><manifest>%3</manifest><spine>%4</spine>"
              "</package>")
              .arg(title, creator, manifest, spine)
              .toUtf8() });
    for (qsizetype c = 1; c <= bodies.size(); ++c) {
        // The body is inserted last, which leaves any percent signs in it alone.
        entries.append(
            { QStringLiteral("OEBPS/c%1.xhtml").arg(c),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><html "
                             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1</title></head>"
                             "<body>%2</body></html>")
                  .arg(c)
                  .arg(bodies.at(c - 1))
                  .toUtf8() });
    }
    return writeFile(path, storedZip(entries));
}

// An EPUB of `chapters` chapters of about 95 kB of text each.
inline bool makeEpub(const QString &path, int chapters)
{
    constexpr int paragraphsPerChapter = 480; // about 95 kB of text a chapter
    QStringList bodies;
    for (int c = 1; c <= chapters; ++c) {
        // Classes on every element, as in nearly every book a tool made.
        QString body = QStringLiteral("<h1 class=\"chapter\">Chapter %1</h1>").arg(c);
        // The chapter and paragraph numbers make each paragraph's text distinct.
        for (int p = 0; p < paragraphsPerChapter; ++p)
            body += QStringLiteral("<p class=\"text\">%1 (%2.%3)</p>").arg(paragraph).arg(c).arg(p);
        bodies.append(body);
    }
    return writeEpub(path, QStringLiteral("Generated"), QStringLiteral("Bench"), bodies);
}
} // namespace folivo::bench
