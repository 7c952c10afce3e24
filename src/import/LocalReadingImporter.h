#pragma once

#include "platform/Error.h"
#include "platform/Expected.h"

#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

namespace ImportProgress {
struct Observer;
}

// The one door through which a local file becomes a book of the library: it
// decides the file's format (the recorded name's extension, then the file's
// own, then its first bytes), runs that format's importer and, once the book
// is stored, lifts its tombstone and its removed-from-this-device mark so a
// book deleted before is listed again.
//
// An import that fails leaves the library as it was: every file the import
// created for the book (source copy, content, metadata, reader document,
// cover) is removed again, whichever importer failed and wherever.
//
// Stateless apart from the immutable extension set; any thread.
namespace LocalReadingImporter {

inline const QString errorDomain = QStringLiteral("LocalReadingImporter");
inline constexpr int unsupportedFormatCode = -2;
inline constexpr int outOfSpaceCode = -3;

// "pdf", "epub", "mobi", "azw3", "azw", "docx", "txt", "md".
const QSet<QString> &supportedExtensions();

// "mobi", "pdf" or "epub" from the first 96 bytes of the file; nothing when
// none matches or the file cannot be read. Never fails.
std::optional<QString> sniffFormat(const QString &filePath);

// The lower-cased text after the last dot of the last path component, or
// the empty text.
QString pathExtension(const QString &path);

// The format a file is imported as, and the name it is recorded under (the
// name with ".<format>" added when its own extension is not a supported one
// and the format is).
struct Decision
{
    QString format; // possibly unsupported, possibly empty
    QString recordedName;
};
Decision decide(const QString &filePath, const QString &fileName);

// Imports the file under `fileName` and returns the stored book's id. Fails
// with the importer's error unchanged, with unsupportedFormatError(), or,
// when the disk took no more of the book, with outOfSpaceError(). With
// an observer, the import reports its fraction done and stops between steps
// once the observer's token is cancelled (ImportProgress::cancelledError()),
// leaving nothing behind.
Expected<QString> importFile(const QString &filePath, const QString &fileName,
                             const ImportProgress::Observer *observer = nullptr);

// Whether the file would get past its importer's first steps (a format the
// import knows, an archive or document that opens, no DRM or password):
// the error the import would fail with when not. Cheap next to the import:
// nothing of the text is read. Blocking file work, any thread.
Expected<void> checkFile(const QString &filePath, const QString &fileName);

// "Unsupported file format" (domain "LocalReadingImporter", code -2).
Error unsupportedFormatError();

// "Not enough storage" (domain "LocalReadingImporter", code -3).
Error outOfSpaceError();
// Whether the error is outOfSpaceError(), or a write that failed because the
// disk or the user's quota took no more (ENOSPC, EDQUOT, or EFBIG for the
// process's file-size limit), inside an importer's stage error or not.
bool isOutOfSpace(const Error &error);

} // namespace LocalReadingImporter

} // namespace folivo
