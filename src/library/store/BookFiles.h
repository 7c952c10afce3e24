#pragma once

#include "library/store/BookSyncError.h"
#include "platform/Expected.h"

#include <QString>

#include <optional>

namespace folivo {

struct BundleManifest;

// The book file functions that the library store, the importers, book
// bundles and book file sync share: where a book's original lies, whether a
// file is a sound book of its format, the manifest merge write and the
// reading of an EPUB's title and author. Stateless; any thread.

// The original of a book in the library folder by lower-cased format:
// "pdf" -> pdf/<id>.pdf; "epub", "mobi", "azw", "azw3" -> epub/<id>.epub;
// "docx" -> docx/<id>.docx; "txt", "md" -> txt/<id>.txt. Creates the library
// folder and the family folder. Fails with InvalidPackage for any other
// format, and for a book id that is not safe as a file name (nothing is
// created then).
Expected<QString> localBookFilePath(const QString &bookId, const QString &format);

// Whether a file name read from outside (a manifest's body name, a stored
// list) names one file inside its folder: not empty, not "." or "..", and
// equal to its own last path component.
bool isPlainFileName(const QString &name);

// Succeeds when the file is non-empty and, by lower-cased format, a PDF with
// at least one page; a ZIP archive with "META-INF/container.xml" (epub, mobi,
// azw, azw3) or "word/document.xml" (docx), none of whose entry names leaves
// the archive's folder ("../", absolute); any non-empty file for txt and md.
// A file whose attributes cannot be read fails with the file system's error,
// one that is not a ZIP archive with the archive reader's; every other
// failure is InvalidPackage.
Expected<void> validateBookFile(const QString &filePath, const QString &format);

// Writes `manifest` into the JSON object file at `filePath` by merging: keys
// the manifest owns but leaves out are removed from the old object, its own
// keys replace the old ones, other keys stay. An unreadable or unparsable old
// file counts as an empty object; one that vanishes while being read fails
// with WaitingForSource. Written with sorted keys, atomically.
Expected<void> mergeManifestFile(const BundleManifest &manifest, const QString &filePath);

struct EpubTitleAndAuthor
{
    std::optional<QString> title;
    std::optional<QString> author;
};

// The "dc:title" and "dc:creator" of an EPUB's package document (found
// through the first rootfile of "META-INF/container.xml"), white space
// trimmed and collapsed. Nothing when the file or either document cannot be
// read.
std::optional<EpubTitleAndAuthor> epubTitleAndAuthor(const QString &filePath);

} // namespace folivo
