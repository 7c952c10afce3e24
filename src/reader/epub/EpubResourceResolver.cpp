/*
 * Answers a request by its host: "book" gives the sanitised reader page or an entry of the book's
 * archive, "readium" gives a file from the reader's own folders, and other hosts get nothing.
 * Apart from the reader page, the extension must be on the served list before a file is looked
 * for. The archive is opened at the first book entry and then kept, together with the set of
 * entries already charged to the byte budget, so the answers depend on earlier requests.
 */
#include "reader/epub/EpubResourceResolver.h"

#include "library/store/LocalBookStore.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/layout/FontDownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace folivo {

namespace {

QString lowerExtension(const QString &path)
{
    // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension. Without
    // a slash the index is -1 and the dot alone decides.
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot + 1).toLower();
}

// Removes a single slash on purpose; loadBookEntry nests two calls where it wants two gone.
QString withoutOneLeadingSlash(const QString &s) { return s.startsWith(u'/') ? s.mid(1) : s; }

} // namespace

EpubResourceResolver::EpubResourceResolver(const QString &bookId, EpubFileLocator epubFile,
                                           ReaderFileDirs readerFileDirs, qint64 budgetLimit)
    : m_bookId(bookId)
    , m_epubFile(std::move(epubFile))
    , m_readerFileDirs(std::move(readerFileDirs))
    , m_budget { budgetLimit, 0 }
{
}

EpubResourceResolver::~EpubResourceResolver() = default;

EpubResourceResolver::EpubFileLocator EpubResourceResolver::libraryEpubFile()
{
    // Asked on every first use, so the scope (signed-in account or local)
    // in force when the book opens decides the folder.
    return [](const QString &bookId) { return LocalBookStore::epubPath(bookId); };
}

EpubResourceResolver::ReaderFileDirs EpubResourceResolver::defaultReaderFileDirs()
{
    // Earlier folders win, so a compiled-in file hides a downloaded one of the same name. The list
    // is built on each call, which picks up the current download folder.
    return [] {
        return QStringList {
            u":/readium"_qs,
            u":/readium/Fonts"_qs,
            // Fonts that Debian packages (fonts-lxgw-wenkai) put on the system.
            u"/usr/share/fonts/truetype/lxgw-wenkai"_qs,
            FontDownloader::fontsDirectory(),
        };
    };
}

bool EpubResourceResolver::isServedExtension(const QString &ext)
{
    // Lower case and without the dot. Documents and scripts such as xhtml and js are absent, so
    // resolve() refuses them from both hosts.
    static const QSet<QString> served
        = { u"css"_qs,   u"svg"_qs,  u"png"_qs, u"jpg"_qs, u"jpeg"_qs,
            u"gif"_qs,   u"webp"_qs, u"otf"_qs, u"ttf"_qs, u"woff"_qs,
            u"woff2"_qs, u"mp3"_qs,  u"mp4"_qs, u"m4a"_qs, u"ogg"_qs };
    return served.contains(ext);
}

QByteArray EpubResourceResolver::mimeTypeFor(const QString &ext)
{
    if (ext == u"css")
        return "text/css";
    if (ext == u"svg")
        return "image/svg+xml";
    if (ext == u"png")
        return "image/png";
    if (ext == u"jpg" || ext == u"jpeg")
        return "image/jpeg";
    if (ext == u"gif")
        return "image/gif";
    if (ext == u"webp")
        return "image/webp";
    if (ext == u"otf")
        return "font/otf";
    if (ext == u"ttf")
        return "font/ttf";
    if (ext == u"woff")
        return "font/woff";
    if (ext == u"woff2")
        return "font/woff2";
    // The served audio and video extensions end here too, as they have no type of their own above.
    return "application/octet-stream";
}

std::optional<EpubResourceResolver::Answer>
EpubResourceResolver::resolve(const QString &host, const QString &path, const QString &readerHtml)
{
    if (host == u"book" && path == u"__reader__") {
        // Kept by the scheme handler while the book is open: the conversion
        // reserves three bytes a character.
        QByteArray page = EpubSanitizer::sanitizedReaderPage(readerHtml).toUtf8();
        page.squeeze();
        return Answer { std::move(page), "text/html" };
    }
    const QString ext = lowerExtension(path);
    if (host == u"book") {
        if (!isServedExtension(ext))
            return std::nullopt;
        std::optional<QByteArray> bytes = loadBookEntry(path);
        if (!bytes)
            return std::nullopt;
        // A drawing for which the sanitizer returns nothing is answered with an empty body rather
        // than as missing, and its original bytes are not used instead.
        if (ext == u"svg")
            bytes = EpubSanitizer::sanitizedSVG(*bytes).value_or(QByteArray());
        return Answer { *bytes, mimeTypeFor(ext) };
    }
    if (host == u"readium") {
        if (!isServedExtension(ext))
            return std::nullopt;
        if (std::optional<QByteArray> bytes = loadReaderFile(path))
            return Answer { *bytes, mimeTypeFor(ext) };
    }
    // Also reached when the host is "readium" and loadReaderFile found nothing.
    return std::nullopt;
}

std::optional<QByteArray> EpubResourceResolver::loadBookEntry(const QString &path)
{
    if (!m_archiveTried) {
        // A failed opening is remembered: the book's resources stay missing
        // for the life of this resolver even if the file comes back.
        m_archiveTried = true;
        // An empty path or one that is not a regular file leaves the archive null, and later calls
        // stop at the test below.
        const QString file = m_epubFile ? m_epubFile(m_bookId) : QString();
        if (!file.isEmpty() && QFileInfo(file).isFile())
            m_archive = ZipArchiveReader::open(file);
    }
    if (!m_archive)
        return std::nullopt;

    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    // The path as given comes first, so an entry whose name really holds a percent sign is found
    // before its decoded form: "img/a%20b.png" is tried before "img/a b.png".
    const QString keys[]
        = { withoutOneLeadingSlash(path), withoutOneLeadingSlash(withoutOneLeadingSlash(path)),
            withoutOneLeadingSlash(decoded) };
    std::optional<qint64> index;
    QString key;
    for (const QString &k : keys) {
        // The assignment is intended, and the condition tests whether an index is present, so
        // entry 0 counts as found.
        if ((index = m_archive->indexOf(k))) {
            key = k;
            break;
        }
    }
    if (!index)
        return std::nullopt;
    // The size cap applies to each entry, apart from the budget for the whole book below.
    EpubArchiveLimits::Extraction x
        = EpubArchiveLimits::extractEntry(*m_archive, *index, maxResourceBytes);
    if (!x.ok())
        return std::nullopt;
    // An entry is charged once, under the name found in the archive: a 2 MB picture requested
    // three times costs 2 MB. A refused charge leaves the entry unrecorded, so a later request is
    // charged again.
    if (!m_countedResources.contains(key)) {
        if (!m_budget.charge(x.bytes.size()))
            return std::nullopt;
        m_countedResources.insert(key);
    }
    return x.bytes;
}

std::optional<QByteArray> EpubResourceResolver::loadReaderFile(const QString &path) const
{
    // Only the last component counts, so no folder of the request matters.
    const QString name = path.section(u'/', -1);
    // A path ending in a slash has an empty last component, and the dot names stand for folders.
    if (name.isEmpty() || name == u"." || name == u"..")
        return std::nullopt;
    const QStringList dirs = m_readerFileDirs ? m_readerFileDirs() : QStringList();
    for (const QString &dir : dirs) {
        if (dir.isEmpty())
            continue;
        const QFileInfo info(QDir(dir).filePath(name));
        // Only a missing file moves the search to the next folder. Once a regular file of that
        // name is found it decides the answer, even when it is too large or cannot be opened.
        if (!info.exists() || !info.isFile())
            continue;
        if (info.size() > maxResourceBytes)
            return std::nullopt;
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }
    return std::nullopt;
}

} // namespace folivo
