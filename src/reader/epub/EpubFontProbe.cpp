#include "reader/epub/EpubFontProbe.h"

#include "reader/epub/ZipArchiveReader.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <atomic>

namespace folivo {

namespace EpubFontProbe {

namespace {

QMutex &lock()
{
    static QMutex m;
    return m;
}

QHash<QString, bool> &cache()
{
    static QHash<QString, bool> c;
    return c;
}

EpubResourceResolver::EpubFileLocator &locator()
{
    static EpubResourceResolver::EpubFileLocator l = EpubResourceResolver::libraryEpubFile();
    return l;
}

std::atomic<int> opened { 0 };

bool scan(const QString &bookId)
{
    EpubResourceResolver::EpubFileLocator find;
    {
        QMutexLocker guard(&lock());
        find = locator();
    }
    const QString file = find ? find(bookId) : QString();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    std::unique_ptr<ZipArchiveReader> archive = ZipArchiveReader::open(file);
    ++opened;
    if (!archive)
        return false;
    const qint64 count = archive->entryCount();
    for (qint64 i = 0; i < count; ++i) {
        const QString path = archive->entry(i).path;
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

} // namespace

bool hasEmbeddedFonts(const QString &bookId)
{
    {
        QMutexLocker guard(&lock());
        const auto it = cache().constFind(bookId);
        if (it != cache().constEnd())
            return *it;
    }
    const bool answer = scan(bookId);
    QMutexLocker guard(&lock());
    cache().insert(bookId, answer);
    return answer;
}

void setEpubFileLocator(EpubResourceResolver::EpubFileLocator l)
{
    QMutexLocker guard(&lock());
    locator() = std::move(l);
}

int archiveOpenCount() { return opened.load(); }

} // namespace EpubFontProbe

} // namespace folivo
