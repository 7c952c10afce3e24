#pragma once

#include "reader/epub/EpubResourceResolver.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>

namespace folivo {

// Whether a book's EPUB file carries font files, so that the font panel can
// offer the book's own fonts. Each book is looked at once per probe and the
// answer is kept, even a "no" given while the file was missing; the
// application keeps one probe for its lifetime. May be used from any thread.
class EpubFontProbe
{
public:
    // Finds the book's EPUB file; by default the library's archive.
    explicit EpubFontProbe(EpubResourceResolver::EpubFileLocator locator
                           = EpubResourceResolver::libraryEpubFile());

    bool hasEmbeddedFonts(const QString &bookId);

    // How many archives this probe has opened (for tests of the cache).
    int archiveOpenCount() const { return m_opened.load(); }

private:
    bool scan(const QString &bookId);

    const EpubResourceResolver::EpubFileLocator m_locator;
    QMutex m_lock;
    QHash<QString, bool> m_cache;
    std::atomic<int> m_opened { 0 };
};

} // namespace folivo
