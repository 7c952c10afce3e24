// The package container: the bytes it writes, the round trip of a real
// imported book, and the packages it must refuse.

#include "../../reader/epub/EpubTestArchive.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "StoreTestSupport.h"
#include "import/LocalEpubImporter.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace folivo;
using namespace folivo::StoreTest;

namespace {

// The format stores numbers high byte first: 9 becomes 00 00 00 09. The buffer may start
// uninitialized because qToBigEndian() fills all four bytes.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Data lengths take eight bytes, path lengths and counts four.
QByteArray be64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// One version 2 entry as the format lays it out.
QByteArray entryBytes(const QByteArray &path, const QByteArray &data)
{
    // Path length, path, data length, data, checksum. For path "a" and data "x" that is 4 + 1 + 8
    // + 1 + 4 = 18 bytes. The checksum comes from the packer itself, so these expectations lean on
    // checksumIsZlibsCrc32(), which ties that function to known values.
    return be32(quint32(path.size())) + path + be64(quint64(data.size())) + data
        + be32(SimplePacker::crc32Update(0, data));
}

using Files = QList<QPair<QString, QByteArray>>;

} // namespace

// Packages are either packed from real files or spelled out byte by byte, then given to unpack()
// and isValidPackage(). The two are compared side by side because they differ on purpose: unpack()
// also judges paths and reads version 1 and zip archives, while the validator accepts sound
// version 2 structures only.
class tst_SimplePacker : public QObject
{
    Q_OBJECT
    // A fresh folder for every case and row.
    std::unique_ptr<QTemporaryDir> scratch;

    QString path(const QString &name) const { return scratch->filePath(name); }

    // Writes the files under "in/" and returns them as entries to pack.
    QList<SimplePacker::Entry> sources(const Files &files, const QString &folder)
    {
        // Source files are named 0, 1, 2 and so on, so an entry path with accents or folders is
        // tested in the package and not on this disk. A failed write returns an empty list, which
        // the caller catches by comparing sizes.
        QList<SimplePacker::Entry> entries;
        for (const auto &[name, bytes] : files) {
            const QString source = QDir(folder).filePath(QString::number(entries.size()));
            if (!writeFile(source, bytes))
                return {};
            entries.append({ name, source });
        }
        return entries;
    }

private Q_SLOTS:
    void init()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
    }

    void checksumIsZlibsCrc32()
    {
        // The well-known check value of CRC-32 for these nine digits. The running value starts at
        // 0, and empty data leaves it there.
        QCOMPARE(SimplePacker::crc32Update(0, QByteArrayView("123456789")), 0xcbf43926u);
        QCOMPARE(SimplePacker::crc32Update(0, QByteArrayView()), 0u);
        // Running over chunks gives the checksum of the whole.
        const quint32 split
            = SimplePacker::crc32Update(SimplePacker::crc32Update(0, "1234"), "56789");
        // The first result is fed in as the start of the second call, which is what lets a file be
        // summed chunk by chunk without holding it whole.
        QCOMPARE(split, 0xcbf43926u);
    }

    void entryTable_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QByteArray>("expected");
        // Eight bytes in all, and still a valid package.
        QTest::newRow("no files: signature and a zero count")
            << Files {} << QByteArray("FVL2") + be32(0);
        QTest::newRow("empty file: length 0, checksum 0")
            << Files { { "empty.txt", {} } }
            << QByteArray("FVL2") + be32(1) + be32(9) + "empty.txt" + be64(0) + be32(0);
        // Written out in full instead of through entryBytes(), so the helper's layout is checked
        // against something other than itself. If the path were summed too, the value would differ
        // from the known one for the digits.
        QTest::newRow("checksum covers the data only") << Files { { "a", "123456789" } }
                                                       << QByteArray("FVL2") + be32(1) + be32(1)
                + "a" + be64(9) + "123456789" + be32(0xcbf43926u);
        // Eight characters but nine bytes, since é takes two in UTF-8. A length counted in
        // characters would cut the path short and shift all that follows.
        QTest::newRow("path length in UTF-8 bytes")
            << Files { { QStringLiteral("café.txt"), "x" } }
            << QByteArray("FVL2") + be32(1) + entryBytes("caf\xc3\xa9.txt", "x");
        // The manifest stands before the content although it sorts after it, so a packer that
        // sorted its entries would fail here.
        QTest::newRow("entries in the order given")
            << Files { { "manifest.json", "{}" }, { "content.json", "{\"book\":1}" } }
            << QByteArray("FVL2") + be32(2) + entryBytes("manifest.json", "{}")
                + entryBytes("content.json", "{\"book\":1}");
        const QByteArray large(200'000, 'z'); // more than one copy chunk
        QTest::newRow("a file larger than a chunk")
            << Files { { "book.txt", large } }
            << QByteArray("FVL2") + be32(1) + entryBytes("book.txt", large);
    }
    void entryTable()
    {
        QFETCH(Files, files);
        QFETCH(QByteArray, expected);
        const QList<SimplePacker::Entry> entries = sources(files, path("in"));
        // Catches a source that couldn't be written; without it, an empty list would be packed and
        // the fault would show up as wrong bytes.
        QCOMPARE(entries.size(), files.size());
        const QString package = path("out.folivo");
        QVERIFY(SimplePacker::pack(entries, package));
        QCOMPARE(readFile(package), expected);
        QVERIFY(SimplePacker::isValidPackage(package));

        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(package, path("unpacked"));
        // The message may be built on success as well, so the error is asked for only when there
        // is one.
        QVERIFY2(unpacked, qPrintable(unpacked ? QString() : unpacked.error().toString()));
        QCOMPARE(unpacked->size(), files.size());
        // Also holds for the row with no files: the destination is made even when nothing goes
        // into it.
        QVERIFY(QFileInfo(path("unpacked")).isDir());
        for (const auto &[name, bytes] : files) {
            // The result maps each entry path to where its file now lies.
            QCOMPARE(unpacked->value(name), QDir(path("unpacked")).filePath(name));
            QCOMPARE(readFile(unpacked->value(name)), bytes);
        }
    }

    void roundTripOfAnImportedBook()
    {
        LibraryTestRoot root;
        const Expected<BookContentResponse> imported = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub"),
            QStringLiteral("lantern.epub"));
        QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().toString()));
        const QString id = imported->book.id;
        // A map keeps its keys sorted, so the entries are packed in that order and the key lists
        // can be compared directly at the end.
        QMap<QString, QString> files { { "content.json", LocalBookStore::contentPath(id) },
                                       { "book.epub", LocalBookStore::epubPath(id) },
                                       { "reader.xhtml", LocalBookStore::readerDocumentPath(id) } };
        // Not every book has a cover, so it joins the package only when there is one.
        if (const std::optional<QString> cover = LocalBookStore::coverPath(id))
            files.insert("cover.png", *cover);
        QList<SimplePacker::Entry> entries;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            // A missing or empty source has size 0 and would make the byte comparison below prove
            // nothing.
            QVERIFY2(QFileInfo(it.value()).size() > 0, qPrintable(it.value()));
            entries.append({ it.key(), it.value() });
        }

        const QString package = path("lantern.folivo");
        // The asynchronous calls are run to their end one after the other, as the package must be
        // complete before it is checked and unpacked.
        const Expected<void> packed = runToEnd(SimplePacker::packAsync(entries, package));
        QVERIFY2(packed, qPrintable(packed ? QString() : packed.error().toString()));
        QVERIFY(SimplePacker::isValidPackage(package));
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = runToEnd(SimplePacker::unpackAsync(package, path("back")));
        QVERIFY(unpacked);
        QCOMPARE(unpacked->keys(), files.keys());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(readFile(unpacked->value(it.key())) == readFile(it.value()),
                     qPrintable(it.key()));
    }

    void failedPackKeepsTheFileThatWasThere()
    {
        const QString package = path("kept.folivo");
        QVERIFY(writeFile(package, "an earlier backup"));
        QVERIFY(writeFile(path("present"), "data"));
        // The first source exists and the second doesn't, so the failure can strike after packing
        // has begun. The earlier file at the target must come through that untouched.
        const Expected<void> packed
            = SimplePacker::pack({ { "a", path("present") }, { "b", path("missing") } }, package);
        QVERIFY(!packed);
        QCOMPARE(readFile(package), QByteArray("an earlier backup"));
        // Hidden files are listed too, so a temporary file left behind by the failed pack would
        // show.
        QCOMPARE(QDir(scratch->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList { "kept.folivo", "present" }));
    }

    void safeEntryPath_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("safe");
        QTest::newRow("flat name") << "content.json" << true;
        // The parent rule applies to whole pieces between slashes, not to two dots anywhere in a
        // name.
        QTest::newRow("two dots inside a piece") << "a..b" << true;
        QTest::newRow("sub folder") << "sub/file" << true;
        // 1024 is the last length allowed. The limit is in bytes, which for this ASCII name equals
        // the number of characters.
        QTest::newRow("1024 bytes") << QString(1024, 'a') << true;
        QTest::newRow("1025 bytes") << QString(1025, 'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("parent") << "../outside" << false;
        // Starts inside the destination, but the first ".." returns to it and the second leaves
        // it.
        QTest::newRow("parent inside") << "a/../../outside" << false;
        QTest::newRow("dot piece") << "./a" << false;
        QTest::newRow("doubled slash") << "a//b" << false;
        QTest::newRow("trailing slash") << "folder/" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // Put together from parts because a NUL inside a plain literal would end the string there
        // and leave just "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << false;
    }
    void safeEntryPath()
    {
        QFETCH(QString, entry);
        QFETCH(bool, safe);
        // The destination is untidy on purpose: "dest/./x/.." cleans to "dest", and the location
        // must start from that form. Cleaning works on the text alone, so "x" needn't exist.
        const Expected<QString> location = SimplePacker::safeEntryPath(entry, path("dest/./x/.."));
        QCOMPARE(bool(location), safe);
        if (safe)
            QCOMPARE(*location, QDir::cleanPath(path("dest")) + "/" + entry);
        else
            QCOMPARE(location.error().code, -10);
    }

    void hostilePackagesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        // Only a fault found while the data is written (a checksum) leaves
        // the destination made: every other one is found before.
        QTest::addColumn<bool>("folderMade");
        // The validator reads the structure and the checksums only, not the paths.
        QTest::addColumn<bool>("structureSound");

        const QByteArray v2 = QByteArray("FVL2");
        // Signature plus a count of one: the rows that follow it differ only in what comes after.
        const QByteArray one = v2 + be32(1);
        QTest::newRow("3 bytes") << QByteArray("FVL") << -1 << "Invalid package size" << false
                                 << false;
        QTest::newRow("unknown signature")
            << QByteArray("FVL3") + be32(0) << -2 << "Invalid package signature" << false << false;
        // The PK start marks it as a zip, but with no archive behind it the error is the same as
        // for an unknown signature.
        QTest::newRow("PK but no archive") << QByteArray("PK\x03\x04 not a zip") << -2
                                           << "Invalid package signature" << false << false;
        QTest::newRow("signature only") << v2 << -3 << "Corrupted structure" << false << false;
        // One above the limit of 100,000. The count alone is enough to refuse it, as no entries
        // follow.
        QTest::newRow("too many entries")
            << v2 + be32(100'001) << -11 << "Structure corrupted: package too large" << false
            << false;
        // One entry is promised but the package ends, so not even the four bytes of its path
        // length can be read.
        QTest::newRow("count beyond the entries")
            << one << -3 << "Structure corrupted: path length overflow" << false << false;
        // The path bytes are really there, so only the length can be the reason for refusing it.
        QTest::newRow("path length over 1024")
            << one + be32(1025) + QByteArray(1025, 'a') + be64(0) + be32(0) << -10
            << "Structure corrupted: unsafe path" << false << false;
        QTest::newRow("path cut short")
            << one + be32(10) + "abc" << -4 << "Structure corrupted: path data overflow" << false
            << false;
        // The byte C3 opens a two-byte UTF-8 sequence, but 28 can't continue one. Lengths and
        // checksum are right, so the validator, which doesn't decode paths, still accepts it.
        QTest::newRow("path not UTF-8")
            << one + be32(2) + "\xc3\x28" + be64(0) + be32(0) << -7
            << "Structure corrupted: invalid path encoding" << false << true;
        // Five of the eight length bytes are present.
        QTest::newRow("data length cut short")
            << one + be32(1) + "a" + QByteArray(5, '\0') << -5
            << "Structure corrupted: data length overflow" << false << false;
        // One byte above 4 GiB. The size limit is tested before the bytes present, or this would
        // be -6 like the next row.
        QTest::newRow("data length over 4 GiB")
            << one + be32(1) + "a" + be64((quint64(1) << 32) + 1) << -11
            << "Structure corrupted: package too large" << false << false;
        // Exactly 4 GiB is within the limit, so the check goes on and fails on the three bytes
        // that are really there.
        QTest::newRow("data length beyond the file")
            << one + be32(1) + "a" + be64(quint64(1) << 32) + "abc" << -6
            << "Structure corrupted: file data overflow" << false << false;
        QTest::newRow("parent folder") << one + entryBytes("../evil", "x") << -10
                                       << "Structure corrupted: unsafe path" << false << true;
        QTest::newRow("absolute path") << one + entryBytes("/tmp/evil", "x") << -10
                                       << "Structure corrupted: unsafe path" << false << true;
        QTest::newRow("backslash") << one + entryBytes("..\\evil", "x") << -10
                                   << "Structure corrupted: unsafe path" << false << true;
        // The data is complete but only two of the four checksum bytes follow.
        QTest::newRow("checksum missing")
            << one + be32(1) + "a" + be64(1) + "x" + QByteArray(2, '\0') << -8
            << "Corrupted structure: checksum missing" << false << false;
        // Data "y" carries the checksum of "x". The mismatch shows only once the data has been
        // read through, which is why the folder exists afterwards.
        QTest::newRow("checksum wrong")
            << one + be32(1) + "a" + be64(1) + "y" + be32(SimplePacker::crc32Update(0, "x")) << -9
            << "File check failed: the data is corrupted" << true << false;
    }
    void hostilePackagesAreRefused()
    {
        QFETCH(QByteArray, package);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(bool, folderMade);
        QFETCH(bool, structureSound);
        const QString file = path("hostile.folivo");
        QVERIFY(writeFile(file, package));
        // Two levels deep, with neither level there yet, so anything that lands beside "here" or
        // above it can be seen.
        const QString destination = path("unpack/here");
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(file, destination);
        QVERIFY(!unpacked);
        QCOMPARE(unpacked.error().domain, QStringLiteral("SimplePacker"));
        QCOMPARE(unpacked.error().code, code);
        QCOMPARE(unpacked.error().localizedDescription, description);
        QCOMPARE(QFileInfo(destination).isDir(), folderMade);
        QCOMPARE(SimplePacker::isValidPackage(file), structureSound);
        // Nothing is ever written outside the destination.
        QCOMPARE(QDir(path("unpack")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 folderMade ? QStringList { "here" } : QStringList {});
        // From the destination, one step up leads to unpack/evil and two steps lead to evil.
        QVERIFY(!QFileInfo::exists(path("unpack/evil")));
        QVERIFY(!QFileInfo::exists(path("evil")));
    }

    void corruptedDataStaysForTheCallerToRemove()
    {
        const QString file = path("flipped.folivo");
        // An entry ends with its four checksum bytes, so size() - 5 is the last letter of the
        // data: "hello" becomes "hellO" while the checksum remains that of "hello".
        QByteArray package = QByteArray("FVL2") + be32(1) + entryBytes("a.txt", "hello");
        package[package.size() - 5] = 'O'; // the last data byte
        QVERIFY(writeFile(file, package));
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(file, path("dest"));
        QVERIFY(!unpacked);
        QCOMPARE(unpacked.error().code, -9);
        // The damaged file is still on disk after the error. Callers must remove the destination
        // themselves when unpack() fails, and must not take a file's presence as success.
        QCOMPARE(readFile(path("dest/a.txt")), QByteArray("hellO"));
    }

    void versionOneReadsWithoutChecksums()
    {
        // In version 1 the next entry starts right after the data, with no checksum between: the
        // path length of "b" follows "abc" directly. Bytes after the last counted entry are
        // ignored.
        const QString file = path("v1.folivo");
        QVERIFY(writeFile(file,
                          QByteArray("FVL1") + be32(2) + be32(1) + "a" + be64(3) + "abc" + be32(1)
                              + "b" + be64(0) + "trailing bytes"));
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(file, path("dest"));
        QVERIFY(unpacked);
        QCOMPARE(unpacked->keys(), (QStringList { "a", "b" }));
        QCOMPARE(readFile(unpacked->value("a")), QByteArray("abc"));
        QCOMPARE(QFileInfo(unpacked->value("b")).size(), 0);
        // Readable, yet not valid for the validator, which asks for the checksums that version 1
        // doesn't have. A caller that validates first will turn such packages away.
        QVERIFY(!SimplePacker::isValidPackage(file));
    }

    // A package whose second entry names a sub-folder: refused as unsafe by
    // the reader itself, before its first entry (content.json) is written,
    // and the destination is left as it was, missing or holding a file.
    void subFolderEntryIsRefusedBeforeAnyWrite_data()
    {
        QTest::addColumn<bool>("destinationThere");
        QTest::newRow("no destination yet") << false;
        QTest::newRow("destination with a file") << true;
    }
    void subFolderEntryIsRefusedBeforeAnyWrite()
    {
        QFETCH(bool, destinationThere);
        const QString file = fixture("nested-entry.folivo");
        const QString destination = path("dest");
        // Run with and without an existing folder, since a refusal must neither create the
        // destination nor clear one that was there.
        if (destinationThere)
            QVERIFY(writeFile(destination + "/kept.txt", "kept"));
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(file, destination);
        QVERIFY(!unpacked);
        QCOMPARE(unpacked.error().domain, SimplePacker::errorDomain);
        QCOMPARE(unpacked.error().code, -10);
        QCOMPARE(unpacked.error().localizedDescription,
                 QStringLiteral("Structure corrupted: unsafe path"));
        // Paths are checked before the folder is made, so a missing destination stays missing.
        QCOMPARE(QFileInfo(destination).isDir(), destinationThere);
        if (destinationThere) {
            QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList { "kept.txt" });
            QCOMPARE(readFile(destination + "/kept.txt"), QByteArray("kept"));
        }
        // The structure itself is sound: only the reader's path rule refuses it.
        QVERIFY(SimplePacker::isValidPackage(file));
    }

    void zipArchives()
    {
        const QString flat = path("flat.zip");
        QVERIFY(
            EpubTestArchive().file("content.json", "{}").file("sub/book.txt", "text").write(flat));
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(flat, path("flat"));
        QVERIFY(unpacked);
        // Unlike the package format's own reader, the zip reader does accept a file in a
        // sub-folder, and makes the folder for it.
        QCOMPARE(unpacked->keys(), (QStringList { "content.json", "sub/book.txt" }));
        QCOMPARE(readFile(unpacked->value("sub/book.txt")), QByteArray("text"));
        // The validator knows only the package format, so a zip fails it even when it unpacks.
        QVERIFY(!SimplePacker::isValidPackage(flat));

        const QString folder = path("folder.zip");
        // An entry for the folder itself is refused as an unsafe path, although a file inside a
        // folder is accepted above.
        QVERIFY(EpubTestArchive().file("a", "x").directory("dir").write(folder));
        Expected<SimplePacker::UnpackedFiles> refused = SimplePacker::unpack(folder, path("f"));
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, -10);

        const QString climbing = path("climbing.zip");
        // The parent rule covers zip entries as well.
        QVERIFY(EpubTestArchive().file("../evil", "x").write(climbing));
        refused = SimplePacker::unpack(climbing, path("c"));
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, -10);
        QVERIFY(!QFileInfo::exists(path("evil")));
    }

    // A damaged entry fails the unpack instead of being listed as sound.
    void damagedZipEntriesFail_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("code");
        QTest::newRow("checksum") << "crc" << -9;
        QTest::newRow("cut short") << "size" << -6;
    }
    void damagedZipEntriesFail()
    {
        QFETCH(QString, damage);
        QFETCH(int, code);
        const QString zip = path("damaged.zip");
        // 18 bytes repeated 200 times: 3600 bytes of text. The "size" row declares 3610, so the
        // data ends ten bytes early.
        const QByteArray text = QByteArray("The lamp was lit. ").repeated(200);
        QVERIFY(EpubTestArchive().file("content.json", "{}").file("book.txt", text).write(zip));
        if (damage == "size") {
            QVERIFY(EpubTestArchive::patchDeclaredSize(zip, "book.txt", quint32(text.size() + 10)));
        } else {
            // Both headers' CRC-32 of the entry, off by one.
            QFile f(zip);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            // Offsets fixed by the zip format: a local header has its CRC-32 at byte 14 and the
            // name at 30, a central directory header at 16 and 46. Both are changed so that they
            // still agree with each other and only the data contradicts them.
            for (const auto &[signature, crcAt, nameAt] :
                 { std::tuple { QByteArray("PK\x03\x04", 4), 14, 30 },
                   std::tuple { QByteArray("PK\x01\x02", 4), 16, 46 } }) {
                for (qsizetype at = bytes.indexOf(signature); at >= 0;
                     at = bytes.indexOf(signature, at + 1)) {
                    // The name check leaves the headers of content.json alone. Flipping the lowest
                    // bit is enough to make the stored checksum wrong.
                    if (bytes.mid(at + nameAt, 8) == "book.txt")
                        bytes[at + crcAt] = char(bytes[at + crcAt] ^ 1);
                }
            }
            // Reading everything left the position at the end, and writing there would append a
            // second copy. The file closes with this block, so the changes are on disk before the
            // unpack.
            QVERIFY(f.seek(0));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        const Expected<SimplePacker::UnpackedFiles> unpacked = SimplePacker::unpack(zip, path("d"));
        QVERIFY(!unpacked);
        QCOMPARE(unpacked.error().domain, SimplePacker::errorDomain);
        QCOMPARE(unpacked.error().code, code);
    }

    // Inflated bytes are counted as they come, all entries together.
    void zipInflationIsBounded()
    {
        const QString zip = path("bomb.zip");
        const QByteArray zeros(1 << 20, '\0');
        QVERIFY(EpubTestArchive().file("a.bin", zeros).file("b.bin", zeros).write(zip));
        // Two MiB of zeros shrink to under 64 KiB, so the size of the archive says nothing about
        // what comes out of it.
        QVERIFY(QFileInfo(zip).size() < 64 * 1024);
        // The limit is 1.5 MiB, or 1,572,864 bytes. Each entry of 1,048,576 fits alone, but the
        // two together make 2,097,152, so a limit applied per entry would let them through.
        const Expected<SimplePacker::UnpackedFiles> refused
            = SimplePacker::unpack(zip, path("bomb"), (3 << 20) / 2);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, -11);
        // The declared sizes already pass the limit: nothing is written.
        QVERIFY(!QFileInfo::exists(path("bomb/a.bin")));
        QVERIFY(!QFileInfo::exists(path("bomb/b.bin")));

        // An entry that says it is smaller than it inflates to is stopped
        // within a chunk of what it declared.
        const QString lying = path("lying.zip");
        QVERIFY(EpubTestArchive().file("a.bin", zeros).write(lying));
        // Declares 1000 bytes for an entry that inflates to 1,048,576. The 2 MiB limit is wide
        // enough for it, so the false declaration is what has to stop it.
        QVERIFY(EpubTestArchive::patchDeclaredSize(lying, "a.bin", 1000));
        const Expected<SimplePacker::UnpackedFiles> stopped
            = SimplePacker::unpack(lying, path("lying"), 2 << 20);
        QVERIFY(!stopped);
        QCOMPARE(stopped.error().domain, SimplePacker::errorDomain);
        // At most 66,536 bytes: the declared 1000 plus one chunk of 64 KiB. The check also holds
        // if no file was left.
        QVERIFY(QFileInfo(path("lying/a.bin")).size() <= 1000 + 64 * 1024);
        // The same archive with a limit of exactly its total of 2,097,152 bytes: reaching the
        // limit is allowed, only passing it fails.
        const Expected<SimplePacker::UnpackedFiles> fits
            = SimplePacker::unpack(zip, path("fits"), 2 << 20);
        QVERIFY(fits);
        QCOMPARE(QFileInfo(fits->value("b.bin")).size(), qint64(1 << 20));
    }
};

QTEST_GUILESS_MAIN(tst_SimplePacker)
#include "tst_SimplePacker.moc"
