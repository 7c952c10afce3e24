#pragma once

#include "platform/Expected.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

namespace folivo {

// The single-file package of a book bundle (a backup, a processing result).
//
// Version 2 ("FVL2"), the only form written: the signature, a 4-byte entry
// count, then per entry a 4-byte path length, the UTF-8 path, an 8-byte data
// length, the data and the CRC-32 of the data. Integers are unsigned
// big-endian; nothing else (no padding, no trailer; trailing bytes are
// ignored). Version 1 ("FVL1", no checksums) and ZIP archives are read too.
//
// Stateless; every function may run on any thread. Data is streamed in
// chunks, never held whole in memory.
namespace SimplePacker {

// The domain of the errors the container itself detects. File system
// failures come as errors of "folivo.file".
inline const QString errorDomain = QStringLiteral("SimplePacker");

enum class Failure {
    InvalidSize, // -1: fewer than 4 bytes
    InvalidSignature, // -2
    CorruptedStructure, // -3: no entry count
    PathLengthOverflow, // -3
    PathDataOverflow, // -4
    DataLengthOverflow, // -5
    FileDataOverflow, // -6: the file ends inside an entry's data
    InvalidPathEncoding, // -7
    ChecksumMissing, // -8
    ChecksumMismatch, // -9
    UnsafePath, // -10
    PackageTooLarge, // -11
};

// The error of the failure, with its code and description.
Error error(Failure failure);

// Limits every reader applies.
inline constexpr quint32 maxEntryCount = 100'000;
inline constexpr quint32 maxPathLength = 1024;
inline constexpr quint64 maxDataLength = quint64(1) << 32;

// One file to pack: its path inside the package ("/" as separator) and the
// file to read it from.
struct Entry
{
    QString path;
    QString sourcePath;
};

// Path inside the package -> where the reader wrote it. A path that comes
// twice keeps its later file.
using UnpackedFiles = QMap<QString, QString>;

// Writes a version 2 package of the entries, in their order, to
// `destinationPath`. The bytes go to a temporary file beside the destination
// that replaces it only once complete, so a failure leaves whatever was at
// the destination before. Fails when a source cannot be read, changes size
// while it is copied, or is larger than a reader accepts.
Expected<void> pack(const QList<Entry> &entries, const QString &destinationPath);
// The same on the thread pool, for callers on the main thread.
QCoro::Task<Expected<void>> packAsync(QList<Entry> entries, QString destinationPath);

// The most a ZIP package may inflate to, all entries together.
inline constexpr qint64 maxZipInflatedBytes = qint64(2) << 30;

// Reads a package ("FVL2", "FVL1" or ZIP) into `destinationFolder`, which is
// created (not the folders below it). In the FVL forms every entry's header
// is read first, and a package with an unsafe path (safeEntryPath), an entry
// in a sub-folder (the FVL forms are flat: UnsafePath) or a length beyond
// the limits above or the bytes left in the file is refused before anything
// is written, the destination folder included. A ZIP entry's path is checked
// before anything is written for it. A ZIP entry that fails its
// checksum or ends early fails the unpack (-9, -6), and so does inflating
// more than `maxZipBytes` in all (-11). What was written before a failure
// stays: callers unpack into a fresh folder and remove it on failure.
Expected<UnpackedFiles> unpack(const QString &packagePath, const QString &destinationFolder,
                               qint64 maxZipBytes = maxZipInflatedBytes);
QCoro::Task<Expected<UnpackedFiles>> unpackAsync(QString packagePath, QString destinationFolder);

// Whether the file is a complete version 2 package whose every checksum
// matches. Reads the file once, writes nothing, never fails.
bool isValidPackage(const QString &packagePath);

// Where the entry goes inside the folder: refuses (UnsafePath) an empty path,
// more than 1,024 UTF-8 bytes, a leading "/", a backslash, a NUL, an empty,
// "." or ".." piece, and anything that would not end up inside the folder.
Expected<QString> safeEntryPath(const QString &entryPath, const QString &destinationFolder);

// The running CRC-32 (zlib's, ISO-HDLC) after `chunk`; start with 0.
quint32 crc32Update(quint32 crc, QByteArrayView chunk);

} // namespace SimplePacker

} // namespace folivo
