#pragma once

#include "platform/Expected.h"
#include "reader/epub/EpubArchiveLimits.h"

#include <QString>

namespace folivo {

class MobiBook;

// Writes a book opened with libmobi as an EPUB file: libmobi rebuilds the
// book's markup, style sheets and resources with their links between them
// (its raw-markup reconstruction), and the writer packs them under OEBPS/
// with a package document of its own: the markup files in reading order as
// the spine, the book's title, author and language, and the cover image
// marked as such. libmobi has no EPUB writer of its own.
namespace MobiEpubWriter {

// The archive's entries by name, as written into the file.
using WrittenEntries = EpubArchiveLimits::KnownEntries;

// Fails when libmobi cannot rebuild the markup, the book has none, or the
// archive cannot be written; the caller removes the destination then.
Expected<WrittenEntries> write(const MobiBook &book, const QString &destinationPath);

// Whether markup shows any text once its tags go, its character references
// are decoded and white space is dropped (a piece between two page breaks
// that does not is no document of its own).
bool hasPlainText(QStringView html);

} // namespace MobiEpubWriter

} // namespace folivo
