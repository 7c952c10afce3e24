/*
 * Answers from a cache keyed by book id, and on a miss walks the archive's entry names for a font
 * extension without inflating anything. The mutex guards only the cache.
 */
#include "reader/epub/EpubFontProbe.h"

#include "platform/ZipArchiveReader.h"

#include <QFileInfo>

namespace folivo {

EpubFontProbe::EpubFontProbe(EpubResourceResolver::EpubFileLocator locator)
    : m_locator(std::move(locator))
{
}

bool EpubFontProbe::hasEmbeddedFonts(const QString &bookId)
{
    {
        QMutexLocker guard(&m_lock);
        const auto it = m_cache.constFind(bookId);
        if (it != m_cache.constEnd())
            return *it;
    }
    // Runs without the lock, so a slow archive does not hold up answers for other books.
    const bool answer = scan(bookId);
    QMutexLocker guard(&m_lock);
    m_cache.insert(bookId, answer);
    return answer;
}

bool EpubFontProbe::scan(const QString &bookId)
{
    const QString file = m_locator ? m_locator(bookId) : QString();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    std::unique_ptr<ZipArchiveReader> archive = ZipArchiveReader::open(file);
    // Counted before the null check, so a failed open counts too.
    ++m_opened;
    if (!archive)
        return false;
    const qint64 count = archive->entryCount();
    for (qint64 i = 0; i < count; ++i) {
        const QString path = archive->entry(i).path;
        // Only the last path component is examined, so a dot in a folder name is not taken for an
        // extension.
        const QString name = path.section(u'/', -1);
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0)
            continue;
        const QString ext = name.mid(dot + 1).toLower();
        if (ext == u"ttf" || ext == u"otf" || ext == u"woff" || ext == u"woff2")
            return true;
    }
    return false;
}

} // namespace folivo
