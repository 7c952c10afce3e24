#pragma once

#include "reader/epub/EpubResourceResolver.h"

#include <QString>

namespace folivo {

// Whether a book's EPUB file carries font files, so that the font panel can
// offer the book's own fonts. Each book is looked at once per process and the
// answer is kept, even a "no" given while the file was missing.
namespace EpubFontProbe {

bool hasEmbeddedFonts(const QString &bookId);

// The locator of the book's EPUB file; the library's archive
// (EpubResourceResolver::libraryEpubFile) unless replaced, as tests do.
void setEpubFileLocator(EpubResourceResolver::EpubFileLocator locator);
// How many archives the probe has opened (for tests of the cache).
int archiveOpenCount();

} // namespace EpubFontProbe

} // namespace folivo
