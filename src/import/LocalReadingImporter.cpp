#include "import/LocalReadingImporter.h"

#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalImportStageError.h"
#include "import/LocalMobiImporter.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

namespace folivo {

namespace LocalReadingImporter {

namespace {

constexpr qint64 sniffBytes = 96;

// Every file an import may create for a book. Those missing before the
// import are the import's own and go again when it fails; those present
// belong to an earlier import of the same book and stay.
class BookFilesGuard
{
public:
    explicit BookFilesGuard(const QString &bookId)
        : m_bookId(bookId)
    {
        // Built by hand: the store's path functions create the format
        // folders, and merely looking must not change the library.
        const QString root = LocalBookStore::libraryDirectory() + QLatin1Char('/');
        auto family = [&](const char *folder, const char *extension) {
            return root + QLatin1String(folder) + QLatin1Char('/') + bookId
                + QLatin1String(extension);
        };
        const QStringList paths {
            LocalBookStore::contentPath(bookId),
            LocalBookStore::metaPath(bookId),
            LocalBookStore::hashPath(bookId),
            LocalBookStore::manifestPath(bookId),
            family("pdf", ".pdf"),
            family("epub", ".epub"),
            family("epub", ".mobi"),
            family("epub", ".reader.xhtml"),
            family("docx", ".docx"),
            family("txt", ".txt"),
            family("covers", ".png"),
        };
        for (const QString &path : paths) {
            if (!path.isEmpty() && !QFileInfo::exists(path))
                m_newPaths.append(path);
        }
    }

    void removeNewFiles()
    {
        bool removedContent = false;
        const QString contentPath = LocalBookStore::contentPath(m_bookId);
        for (const QString &path : std::as_const(m_newPaths)) {
            if (QFileInfo::exists(path) && QFile::remove(path) && path == contentPath)
                removedContent = true;
        }
        // The store announced the book when it saved it; the library must
        // forget it again.
        if (removedContent)
            LocalBookStore::noteContentRemoved(m_bookId);
        else
            LocalBookStore::invalidateCaches(m_bookId);
    }

private:
    QString m_bookId;
    QStringList m_newPaths;
};

bool isSupported(const QString &extension) { return supportedExtensions().contains(extension); }

Expected<QString> runImporter(const QString &format, const QString &filePath,
                              const QString &recordedName)
{
    Expected<BookContentResponse> result = Error();
    if (format == QLatin1String("pdf"))
        result = LocalPdfImporter::importPdf(filePath, recordedName);
    else if (format == QLatin1String("epub"))
        result = LocalEpubImporter::importEpub(filePath, recordedName);
    else if (format == QLatin1String("mobi") || format == QLatin1String("azw3")
             || format == QLatin1String("azw"))
        result = LocalMobiImporter::importMobi(filePath, recordedName);
    else if (format == QLatin1String("docx"))
        result = LocalDocxImporter::importDocx(filePath, recordedName);
    else if (format == QLatin1String("txt") || format == QLatin1String("md"))
        result = LocalTextImporter::importText(filePath, recordedName);
    else
        return unsupportedFormatError();
    if (!result)
        return result.error();
    return result->book.id;
}

} // namespace

const QSet<QString> &supportedExtensions()
{
    static const QSet<QString> extensions {
        QStringLiteral("pdf"),  QStringLiteral("epub"), QStringLiteral("mobi"),
        QStringLiteral("azw3"), QStringLiteral("azw"),  QStringLiteral("docx"),
        QStringLiteral("txt"),  QStringLiteral("md"),
    };
    return extensions;
}

Error unsupportedFormatError()
{
    return Error(errorDomain, unsupportedFormatCode,
                 QCoreApplication::translate("LocalReadingImporter", "Unsupported file format"));
}

Error outOfSpaceError()
{
    return Error(errorDomain, outOfSpaceCode,
                 QCoreApplication::translate("LocalReadingImporter", "Not enough storage"));
}

bool isOutOfSpace(const Error &error)
{
    if (error.domain == errorDomain)
        return error.code == outOfSpaceCode;
    const Error underlying = underlyingImportError(error);
    // The store's writes report the system's error number in these domains.
    const bool system = underlying.domain == QLatin1String("folivo.file")
        || underlying.domain == QLatin1String("POSIX");
    return system
        && (underlying.code == ENOSPC || underlying.code == EDQUOT || underlying.code == EFBIG);
}

std::optional<QString> sniffFormat(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(sniffBytes); // a read error gives no bytes
    file.close();

    if (head.size() >= 68 && head.mid(60, 8) == "BOOKMOBI")
        return QStringLiteral("mobi");
    if (head.startsWith("%PDF-"))
        return QStringLiteral("pdf");
    if (head.startsWith(QByteArray("PK\x03\x04", 4))
        && head.contains("mimetypeapplication/epub+zip"))
        return QStringLiteral("epub");
    return std::nullopt;
}

QString pathExtension(const QString &path)
{
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

Decision decide(const QString &filePath, const QString &fileName)
{
    const QString nameExtension = pathExtension(fileName);
    const QString urlExtension = pathExtension(filePath);

    Decision d;
    if (isSupported(nameExtension))
        d.format = nameExtension;
    else if (isSupported(urlExtension))
        d.format = urlExtension;
    else if (const auto sniffed = sniffFormat(filePath))
        d.format = *sniffed;
    else if (!nameExtension.isEmpty())
        d.format = nameExtension;
    else
        d.format = urlExtension;

    if (isSupported(nameExtension) || !isSupported(d.format))
        d.recordedName = fileName;
    else
        d.recordedName = fileName + QLatin1Char('.') + d.format;
    return d;
}

Expected<void> checkFile(const QString &filePath, const QString &fileName)
{
    const QString format = decide(filePath, fileName).format;
    if (!isSupported(format))
        return unsupportedFormatError();
    if (format == QLatin1String("pdf"))
        return LocalPdfImporter::checkPdf(filePath);
    if (format == QLatin1String("epub"))
        return LocalEpubImporter::checkEpub(filePath);
    if (format == QLatin1String("mobi") || format == QLatin1String("azw3")
        || format == QLatin1String("azw"))
        return LocalMobiImporter::checkMobi(filePath);
    if (format == QLatin1String("docx"))
        return LocalDocxImporter::checkDocx(filePath);
    // Plain text is read whole by its import; nothing cheaper tells more.
    return {};
}

Expected<QString> importFile(const QString &filePath, const QString &fileName,
                             const ImportProgress::Observer *observer)
{
    const ImportProgress::Scope scope(observer);
    // The book's paths are asked for step by step: account storage switched
    // on between two of them would part its original from its content.
    const AccountSyncStorage::WritePass pass(LocalBookStore::state().storage());
    const Decision decision = decide(filePath, fileName);
    if (!isSupported(decision.format))
        return unsupportedFormatError();
    if (!ImportProgress::reached(0))
        return ImportProgress::cancelledError();

    // Every importer without a given id stores the book under the file's
    // content identity, so the files it may create are known beforehand. A
    // file that cannot be hashed fails in the importer before anything is
    // written.
    // The importer names the book by the same identity without hashing the
    // file again.
    std::optional<BookFilesGuard> guard;
    std::optional<ImportIdentity::Scope> known;
    if (const BookIdentityResult identity = BookIdentity::userBookId(filePath); identity) {
        known.emplace(filePath, identity.value());
        if (LocalBookStore::isValidBookId(identity.value()))
            guard.emplace(identity.value());
    }

    const Expected<QString> bookId = runImporter(decision.format, filePath, decision.recordedName);
    if (!bookId) {
        if (guard)
            guard->removeNewFiles();
        // Said as such, whichever file of the book the disk refused: the
        // importer's own text would name a path the user never chose.
        if (isOutOfSpace(bookId.error()))
            return outOfSpaceError();
        return bookId.error();
    }

    // The tombstones revive the book on this event.
    LocalBookStore::noteBookImported(*bookId);
    ImportProgress::reached(1);
    return *bookId;
}

} // namespace LocalReadingImporter

} // namespace folivo
