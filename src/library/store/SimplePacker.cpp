/*
 * Writes and reads single-file packages, streaming the data in chunks and computing a CRC-32 as
 * the bytes pass. Reading starts from the first four bytes, which choose between the two FVL forms
 * and ZIP. The FVL path goes through the package twice, first for the headers and then for the
 * data, while the ZIP path takes entry after entry from an archive reader. Both put each entry's
 * path through the same check before writing to it, and both return a map from package path to
 * written file. The asynchronous forms run the same functions on the thread pool, and the validity
 * check walks the FVL layout without writing.
 */
#include "library/store/SimplePacker.h"

#include "platform/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <array>

namespace folivo {

namespace SimplePacker {

namespace {

// A multiple of 8, so a full chunk goes through the checksum entirely in its eight-byte steps.
constexpr qint64 chunkSize = 65'536;
constexpr qint64 zipChunkSize = 16'384;
// The array holds five characters, the last a NUL: comparing it with a QByteArray works as with a
// C string, but writing it needs the explicit length 4.
constexpr char signatureV2[] = "FVL2";
constexpr char signatureV1[] = "FVL1";

QString tr(const char *text) { return QCoreApplication::translate("SimplePacker", text); }

// Takes code and text from the file's current error state, so call it before another operation on
// that file can change them.
Error fileError(const QFileDevice &file, const QString &what)
{
    return Error(QStringLiteral("folivo.file"), int(file.error()),
                 QStringLiteral("%1 %2: %3").arg(what, file.fileName(), file.errorString()));
}

// Eight tables for the checksum, eight bytes a step (the reflected
// polynomial of zlib's CRC-32): a byte at a time cost the import more than
// moving the bytes.
using CrcTables = std::array<std::array<quint32, 256>, 8>;
// Built on the first call and shared afterwards; the initialisation of a local static is
// thread-safe, so checksums may start on several threads at once.
const CrcTables &crcTables()
{
    static const CrcTables tables = [] {
        CrcTables t {};
        for (quint32 n = 0; n < 256; ++n) {
            // Divides the byte by the polynomial bit by bit, lowest bit first. For n = 128 seven
            // plain shifts leave 1, and the eighth step gives 0xedb88320.
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // Table k holds the effect of a byte followed by k zero bytes, each step pushing the
        // previous table's value through one more zero byte. Table 0 must be complete first, since
        // any of its 256 values can be looked up here.
        for (quint32 n = 0; n < 256; ++n)
            for (size_t k = 1; k < 8; ++k)
                t[k][n] = t[0][t[k - 1][n] & 0xffu] ^ (t[k - 1][n] >> 8);
        return t;
    }();
    return tables;
}

// The width of T is the width of the field in the package: quint32(258) gives the bytes 0, 0, 1,
// 2, and a quint64 takes eight bytes. Changing a caller's type changes the format.
template <typename T> QByteArray bigEndian(T value)
{
    QByteArray bytes(sizeof(T), Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Exactly `size` bytes, or nothing when the file ends first or fails.
std::optional<QByteArray> readExactly(QFile &file, qint64 size)
{
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return std::nullopt;
    return bytes;
}

// Moves the file position past the integer on success, so successive calls walk the layout field
// by field. The type must have the width the writer used.
template <typename T> std::optional<T> readInteger(QFile &file)
{
    const std::optional<QByteArray> bytes = readExactly(file, sizeof(T));
    if (!bytes)
        return std::nullopt;
    return qFromBigEndian<T>(bytes->constData());
}

qint64 bytesLeft(const QFile &file) { return file.size() - file.pos(); }

// One entry's header, read and checked: its path, where it goes, and where
// its data starts in the package and how long it is.
struct FvlHeader
{
    QString path;
    QString location;
    qint64 dataStart = 0;
    qint64 dataLength = 0;
};

// Expects the position at an entry's path length and leaves it at the first data byte. In an FVL2
// package whose first entry is "a.txt" with 10 bytes, the path length is at offset 8, the path at
// 12, the data length at 17 and the data at 25; the checksum follows at 35 and the next header at
// 39.
Expected<FvlHeader> readFvlHeader(QFile &package, const QString &destinationFolder)
{
    const std::optional<quint32> pathLength = readInteger<quint32>(package);
    if (!pathLength)
        return error(Failure::PathLengthOverflow);
    // Checked before the read, so a damaged length cannot ask for a buffer of up to 4 GiB. A
    // length of 0 passes here and is refused by safeEntryPath as an empty path.
    if (*pathLength > maxPathLength)
        return error(Failure::UnsafePath);
    const std::optional<QByteArray> pathBytes = readExactly(package, *pathLength);
    if (!pathBytes)
        return error(Failure::PathDataOverflow);
    // Stateless makes a sequence cut off at the end of the path count as an error instead of being
    // kept for a next call. The conversion runs when its result is assigned to the path, so
    // hasError has to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    FvlHeader header;
    header.path = decoder.decode(*pathBytes);
    if (decoder.hasError())
        return error(Failure::InvalidPathEncoding);
    const std::optional<quint64> dataLength = readInteger<quint64>(package);
    if (!dataLength)
        return error(Failure::DataLengthOverflow);
    // This limit also makes the later casts to qint64 exact; without it a value above the signed
    // range would turn negative and slip past the comparison with the bytes left.
    if (*dataLength > maxDataLength)
        return error(Failure::PackageTooLarge);
    Expected<QString> location = safeEntryPath(header.path, destinationFolder);
    if (!location)
        return location.error();
    // A package is a flat folder: the reader makes no folder below the
    // destination, so an entry in one is refused as unsafe.
    if (header.path.contains(QLatin1Char('/')))
        return error(Failure::UnsafePath);
    // A length the file cannot hold is refused before anything is written.
    if (qint64(*dataLength) > bytesLeft(package))
        return error(Failure::FileDataOverflow);
    header.location = std::move(*location);
    header.dataStart = package.pos();
    header.dataLength = qint64(*dataLength);
    return header;
}

// Every entry's header and length, read before anything is written, so a
// package that breaks a rule anywhere leaves the destination as it was.
Expected<QList<FvlHeader>> readFvlHeaders(QFile &package, quint32 count,
                                          const QString &destinationFolder, bool checked)
{
    QList<FvlHeader> headers;
    headers.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        Expected<FvlHeader> header = readFvlHeader(package, destinationFolder);
        if (!header)
            return header.error();
        // Jumps over the data and, in version 2, its checksum: an entry of 10 bytes skips 14, or
        // 10 in version 1. The data itself is known to fit by now, so if the skip is too long it
        // is the checksum that is cut off.
        const qint64 skip = header->dataLength + (checked ? 4 : 0);
        if (skip > bytesLeft(package))
            return error(Failure::ChecksumMissing);
        if (!package.seek(package.pos() + skip))
            return fileError(package, QStringLiteral("Cannot read"));
        headers.append(std::move(*header));
    }
    return headers;
}

// Expects the position just behind the signature. The count is checked before the list reserves
// room for it, and the folder is made after all headers have passed, so a refused package does not
// even create it.
Expected<UnpackedFiles> unpackFvl(QFile &package, const QString &destinationFolder, bool checked)
{
    const std::optional<quint32> count = readInteger<quint32>(package);
    if (!count)
        return error(Failure::CorruptedStructure);
    if (*count > maxEntryCount)
        return error(Failure::PackageTooLarge);
    const Expected<QList<FvlHeader>> headers
        = readFvlHeaders(package, *count, destinationFolder, checked);
    if (!headers)
        return headers.error();
    if (!QDir().mkpath(destinationFolder))
        return Error(QStringLiteral("folivo.file"), int(QFileDevice::WriteError),
                     QStringLiteral("Cannot create %1").arg(destinationFolder));

    UnpackedFiles files;
    // The headers were read and checked above: each entry's data is read from where it starts.
    for (const FvlHeader &header : *headers) {
        // The header pass left the position behind the last entry, so each entry has to go back to
        // its own data.
        if (!package.seek(header.dataStart))
            return fileError(package, QStringLiteral("Cannot read"));
        QFile out(header.location);
        // Truncate lets an entry whose path came before replace the earlier file, in step with the
        // map, where the later insert replaces the earlier one.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return fileError(out, QStringLiteral("Cannot write"));
        quint32 crc = 0;
        qint64 due = header.dataLength;
        // An entry of length 0 skips the loop and leaves an empty file; its checksum is then 0,
        // the value the writer stores for it.
        while (due > 0) {
            const std::optional<QByteArray> chunk = readExactly(package, qMin(chunkSize, due));
            if (!chunk)
                return error(Failure::FileDataOverflow);
            crc = crc32Update(crc, *chunk);
            if (out.write(*chunk) != chunk->size())
                return fileError(out, QStringLiteral("Cannot write"));
            due -= chunk->size();
        }
        if (!out.flush())
            return fileError(out, QStringLiteral("Cannot write"));
        out.close();
        if (out.error() != QFileDevice::NoError)
            return fileError(out, QStringLiteral("Cannot close"));

        if (checked) {
            // The data loop consumed exactly the entry's length, so the position is now at the
            // checksum. The file has already been written at this point: a mismatch fails the
            // unpack but leaves it in the folder.
            const std::optional<quint32> stored = readInteger<quint32>(package);
            if (!stored)
                return error(Failure::ChecksumMissing);
            if (*stored != crc)
                return error(Failure::ChecksumMismatch);
        }
        // Reached only after the entry's checks have passed; an error returns no map at all, not a
        // partial one.
        files.insert(header.path, header.location);
    }
    return files;
}

// Opens the archive by its path, independently of the file the caller used to read the signature.
// Unlike the FVL forms, entries in sub-folders are accepted.
Expected<UnpackedFiles> unpackZip(const QString &packagePath, const QString &destinationFolder,
                                  qint64 maxTotalBytes)
{
    const std::unique_ptr<ZipArchiveReader> zip = ZipArchiveReader::open(packagePath);
    if (!zip)
        return error(Failure::InvalidSignature);
    if (!QDir().mkpath(destinationFolder))
        return Error(QStringLiteral("folivo.file"), int(QFileDevice::WriteError),
                     QStringLiteral("Cannot create %1").arg(destinationFolder));

    UnpackedFiles files;
    // The sizes the archive declares are checked before anything is written,
    // and real inflated bytes are counted as they come, each entry held to
    // its declared size: a small archive must not fill the disk.
    const qint64 count = zip->entryCount();
    qint64 declared = 0;
    for (qint64 i = 0; i < count && i < qint64(maxEntryCount); ++i) {
        // A negative declared size counts as 0, so it cannot lower the sum and make room for other
        // entries.
        declared += qMax<qint64>(zip->entry(i).declaredSize, 0);
        if (declared > maxTotalBytes)
            return error(Failure::PackageTooLarge);
    }
    qint64 inflated = 0;
    for (qint64 i = 0; i < count; ++i) {
        const ZipArchiveReader::Entry entry = zip->entry(i);
        if (i >= qint64(maxEntryCount)
            || quint64(qMax<qint64>(entry.declaredSize, 0)) > maxDataLength)
            return error(Failure::PackageTooLarge);
        const Expected<QString> location = safeEntryPath(entry.path, destinationFolder);
        if (!location)
            return location.error();
        // Creates the entry's parent folders, because opening a file for writing does not.
        QDir().mkpath(QFileInfo(*location).path());
        // Removes a file or link already at this place, so the data goes into a new file and not
        // through a link to its target.
        QFile::remove(*location);
        // Links are never made, so none can point outside.
        if (entry.type != ZipArchiveReader::EntryType::File) {
            // An entry that is not a plain file is listed with its location, though no content is
            // written there, so a path in the map does not prove that a file exists.
            files.insert(entry.path, *location);
            continue;
        }
        QFile out(*location);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fileError(out, QStringLiteral("Cannot write"));
        qint64 entryBytes = 0;
        bool tooLarge = false;
        bool writeFailed = false;
        const ZipArchiveReader::ReadResult read
            = zip->read(entry.index, zipChunkSize, [&](const char *data, qint64 size) {
                  // Counted before the write, so the chunk that crosses a limit is not written.
                  // The entry count starts again for each entry, while the inflated count runs
                  // over the whole archive.
                  entryBytes += size;
                  inflated += size;
                  if (quint64(entryBytes) > maxDataLength || inflated > maxTotalBytes) {
                      tooLarge = true;
                      return false;
                  }
                  // More than the entry declared is a damaged entry.
                  if (entryBytes > entry.declaredSize)
                      return false;
                  if (out.write(data, size) != size) {
                      writeFailed = true;
                      return false;
                  }
                  return true;
              });
        // The callback also stops the read for reasons of its own, so its flags are looked at
        // before the read status; otherwise a full disk or an oversized archive would be reported
        // as a damaged entry.
        if (tooLarge)
            return error(Failure::PackageTooLarge);
        if (writeFailed)
            return fileError(out, QStringLiteral("Cannot write"));
        // A damaged entry (bad checksum, cut short) is never passed on as
        // if it were sound.
        if (read.status != ZipArchiveReader::ReadStatus::Finished)
            return error(entryBytes < entry.declaredSize ? Failure::FileDataOverflow
                                                         : Failure::ChecksumMismatch);
        // A read can finish without complaint and still deliver fewer bytes than declared, which
        // the status alone would not show.
        if (entryBytes != entry.declaredSize)
            return error(entryBytes < entry.declaredSize ? Failure::FileDataOverflow
                                                         : Failure::ChecksumMismatch);
        // This file is buffered, so the last bytes may reach the disk only on closing; the error
        // has to be checked after it.
        out.close();
        if (out.error() != QFileDevice::NoError)
            return fileError(out, QStringLiteral("Cannot close"));
        files.insert(entry.path, *location);
    }
    return files;
}

} // namespace

// Codes are not unique: -3 stands for both a corrupted structure and a path length overflow, and
// only the text tells them apart. QT_TRANSLATE_NOOP marks the text for extraction, and the
// translation happens when the error is made.
Error error(Failure failure)
{
    const auto make = [](int code, const char *text) { return Error(errorDomain, code, tr(text)); };
    switch (failure) {
    case Failure::InvalidSize:
        return make(-1, QT_TRANSLATE_NOOP("SimplePacker", "Invalid package size"));
    case Failure::InvalidSignature:
        return make(-2, QT_TRANSLATE_NOOP("SimplePacker", "Invalid package signature"));
    case Failure::CorruptedStructure:
        return make(-3, QT_TRANSLATE_NOOP("SimplePacker", "Corrupted structure"));
    case Failure::PathLengthOverflow:
        return make(-3,
                    QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: path length overflow"));
    case Failure::PathDataOverflow:
        return make(-4,
                    QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: path data overflow"));
    case Failure::DataLengthOverflow:
        return make(-5,
                    QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: data length overflow"));
    case Failure::FileDataOverflow:
        return make(-6,
                    QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: file data overflow"));
    case Failure::InvalidPathEncoding:
        return make(
            -7, QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: invalid path encoding"));
    case Failure::ChecksumMissing:
        return make(-8, QT_TRANSLATE_NOOP("SimplePacker", "Corrupted structure: checksum missing"));
    case Failure::ChecksumMismatch:
        return make(-9,
                    QT_TRANSLATE_NOOP("SimplePacker", "File check failed: the data is corrupted"));
    case Failure::UnsafePath:
        return make(-10, QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: unsafe path"));
    case Failure::PackageTooLarge:
        return make(-11,
                    QT_TRANSLATE_NOOP("SimplePacker", "Structure corrupted: package too large"));
    }
    // Reached only by a value that matches none of the cases; with no default label, the compiler
    // can warn when a new enumerator has no case.
    return make(-3, QT_TRANSLATE_NOOP("SimplePacker", "Corrupted structure"));
}

// Each result can be passed in with the next chunk, so the way data is split does not alter the
// sum. An empty chunk returns the value unchanged.
quint32 crc32Update(quint32 crc, QByteArrayView chunk)
{
    const CrcTables &t = crcTables();
    // Undoes the inversion applied to the previous result, so the calculation goes on where it
    // stopped; a start value of 0 becomes all ones, as CRC-32 requires.
    quint32 c = ~crc;
    const uchar *p = reinterpret_cast<const uchar *>(chunk.data());
    qsizetype n = chunk.size();
    while (n >= 8) {
        // Reading little-endian puts the first byte into the lowest bits on any machine. The
        // running value affects only the first four bytes, so it is mixed into this word alone.
        const quint32 low = c ^ qFromLittleEndian<quint32>(p);
        const quint32 high = qFromLittleEndian<quint32>(p + 4);
        // The first byte has seven more behind it in the step and so uses table 7; the last has
        // none and uses table 0.
        c = t[7][low & 0xffu] ^ t[6][(low >> 8) & 0xffu] ^ t[5][(low >> 16) & 0xffu]
            ^ t[4][low >> 24] ^ t[3][high & 0xffu] ^ t[2][(high >> 8) & 0xffu]
            ^ t[1][(high >> 16) & 0xffu] ^ t[0][high >> 24];
        p += 8;
        n -= 8;
    }
    // Handles the fewer than eight bytes left over: a chunk of 20 takes two steps above and four
    // rounds here.
    while (n-- > 0)
        c = t[0][(c ^ *p++) & 0xffu] ^ (c >> 8);
    return ~c;
}

Expected<QString> safeEntryPath(const QString &entryPath, const QString &destinationFolder)
{
    // The limit is in UTF-8 bytes, as in the package, not in characters: 600 letters "é" take
    // 1,200 bytes and are refused.
    if (entryPath.isEmpty() || entryPath.toUtf8().size() > qsizetype(maxPathLength))
        return error(Failure::UnsafePath);
    if (entryPath.startsWith(QLatin1Char('/')) || entryPath.contains(QLatin1Char('\\'))
        || entryPath.contains(QChar(0)))
        return error(Failure::UnsafePath);
    const QStringList pieces = entryPath.split(QLatin1Char('/'));
    for (const QString &piece : pieces) {
        // Doubled and trailing slashes are caught as empty pieces: "a//b" splits into "a", "" and
        // "b".
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            return error(Failure::UnsafePath);
    }
    // Normalised without resolving links, as the joined path is.
    const QString folder = QDir::cleanPath(QFileInfo(destinationFolder).absoluteFilePath());
    // The closing slash makes the comparison stop at a folder boundary: without it "/x/yz" would
    // count as inside "/x/y". A root folder already ends with one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString joined = prefix + entryPath;
    if (!QDir::cleanPath(joined).startsWith(prefix))
        return error(Failure::UnsafePath);
    return joined;
}

// Every early return leaves the save file uncommitted, and its destructor then discards the
// temporary file.
Expected<void> pack(const QList<Entry> &entries, const QString &destinationPath)
{
    // A failed pack must not destroy a package the user already had there,
    // nor leave a broken one that looks like a backup: write beside it and
    // replace it only once complete.
    QSaveFile out(destinationPath);
    // Unbuffered, so a short write (a full disk) shows in each count: a
    // buffered save file takes a failed last flush for success.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fileError(out, QStringLiteral("Cannot write"));
    const auto writeAll
        = [&out](const QByteArray &bytes) { return out.write(bytes) == bytes.size(); };
    // The count is written before any entry, so each entry in the list must either be written in
    // full or fail the whole pack.
    if (!writeAll(QByteArray(signatureV2, 4)) || !writeAll(bigEndian(quint32(entries.size()))))
        return fileError(out, QStringLiteral("Cannot write"));

    for (const Entry &entry : entries) {
        const QByteArray path = entry.path.toUtf8();
        const QFileInfo info(entry.sourcePath);
        if (!info.exists())
            return Error(QStringLiteral("folivo.file"), int(QFileDevice::OpenError),
                         QStringLiteral("Cannot read %1: no such file").arg(entry.sourcePath));
        // Taken once and written ahead of the data, so the copy loop has to deliver exactly this
        // many bytes. A size of 150,000 is copied as 65,536, 65,536 and 18,928 when the reads come
        // back full.
        const qint64 size = info.size();
        // A reader refuses a larger entry: the package would be useless.
        if (quint64(size) > maxDataLength)
            return error(Failure::PackageTooLarge);
        if (!writeAll(bigEndian(quint32(path.size()))) || !writeAll(path)
            || !writeAll(bigEndian(quint64(size))))
            return fileError(out, QStringLiteral("Cannot write"));

        QFile source(entry.sourcePath);
        if (!source.open(QIODevice::ReadOnly))
            return fileError(source, QStringLiteral("Cannot read"));
        quint32 crc = 0;
        qint64 due = size;
        while (due > 0) {
            const QByteArray chunk = source.read(qMin(chunkSize, due));
            // An empty read means the end of the file or a failed read; both leave bytes due and
            // are reported after the loop.
            if (chunk.isEmpty())
                break;
            crc = crc32Update(crc, chunk);
            if (!writeAll(chunk))
                return fileError(out, QStringLiteral("Cannot write"));
            due -= chunk.size();
        }
        // A file that shrank while it was copied would give an entry shorter
        // than its length, which no reader can get past.
        if (due > 0)
            return Error(QStringLiteral("folivo.file"), int(QFileDevice::ReadError),
                         QStringLiteral("Cannot read %1: the file changed while it was packed")
                             .arg(entry.sourcePath));
        // Follows the data because it is calculated while the data is copied, which saves reading
        // the source twice.
        if (!writeAll(bigEndian(crc)))
            return fileError(out, QStringLiteral("Cannot write"));
    }
    // This is where the finished file takes the destination's place.
    if (!out.commit())
        return fileError(out, QStringLiteral("Cannot write"));
    return {};
}

// The parameters are taken by value and so live in the coroutine's frame, which the job refers to
// while the coroutine waits for it. Reference parameters could dangle once the caller moved on.
QCoro::Task<Expected<void>> packAsync(QList<Entry> entries, QString destinationPath)
{
    auto job = [&entries, &destinationPath] { return pack(entries, destinationPath); };
    co_return co_await QtConcurrent::run(std::move(job));
}

Expected<UnpackedFiles> unpack(const QString &packagePath, const QString &destinationFolder,
                               qint64 maxZipBytes)
{
    QFile package(packagePath);
    // Read in chunks of its own: Qt's buffer would only add a copy.
    if (!package.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fileError(package, QStringLiteral("Cannot read"));
    const QByteArray signature = package.read(4);
    // An empty file ends up here too, as does a read that fails before four bytes have arrived.
    if (signature.size() < 4)
        return error(Failure::InvalidSize);
    // The reader goes on from the current position, right behind the signature; its last argument
    // says whether checksums follow the data.
    if (signature == signatureV2 || signature == signatureV1)
        return unpackFvl(package, destinationFolder, signature == signatureV2);
    // Two letters are enough to try the ZIP reader, which settles whether it is an archive: if it
    // cannot open the file, the result is an invalid signature after all.
    if (signature.startsWith("PK")) {
        package.close();
        return unpackZip(packagePath, destinationFolder, maxZipBytes);
    }
    return error(Failure::InvalidSignature);
}

// Uses the default limit for inflated ZIP data, as it takes none of its own. The values are held
// by the coroutine for the job, as in packAsync.
QCoro::Task<Expected<UnpackedFiles>> unpackAsync(QString packagePath, QString destinationFolder)
{
    auto job
        = [&packagePath, &destinationFolder] { return unpack(packagePath, destinationFolder); };
    co_return co_await QtConcurrent::run(std::move(job));
}

// Version 1 and ZIP packages give false even though unpack reads them, and so does a file that
// cannot be opened. A version 2 package with a count of 0 is valid.
bool isValidPackage(const QString &packagePath)
{
    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly))
        return false;
    if (package.read(4) != QByteArray(signatureV2, 4))
        return false;
    const std::optional<quint32> count = readInteger<quint32>(package);
    if (!count || *count > maxEntryCount)
        return false;
    for (quint32 i = 0; i < *count; ++i) {
        const std::optional<quint32> pathLength = readInteger<quint32>(package);
        if (!pathLength || *pathLength > maxPathLength || !readExactly(package, *pathLength))
            return false;
        const std::optional<quint64> dataLength = readInteger<quint64>(package);
        if (!dataLength || *dataLength > maxDataLength)
            return false;
        // Refuses an impossible length at once, before any of the data is read.
        if (qint64(*dataLength) > bytesLeft(package))
            return false;
        quint32 crc = 0;
        qint64 due = qint64(*dataLength);
        while (due > 0) {
            const std::optional<QByteArray> chunk = readExactly(package, qMin(chunkSize, due));
            if (!chunk)
                return false;
            crc = crc32Update(crc, *chunk);
            due -= chunk->size();
        }
        // The loop above stopped exactly at the end of the data, so the next four bytes are the
        // checksum, and after them comes the next entry's path length.
        const std::optional<quint32> stored = readInteger<quint32>(package);
        if (!stored || *stored != crc)
            return false;
    }
    return true;
}

} // namespace SimplePacker

} // namespace folivo
