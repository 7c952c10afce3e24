#pragma once

#include "platform/ZipArchiveReader.h"
#include "reader/epub/EpubArchiveLimits.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

// What the "folivo-epub" scheme answers for one open book, without the web
// engine: the reader document (sanitised again on every load), the book's
// resources read lazily from its EPUB file within a byte budget, and the
// reader's own style sheets and fonts. The scheme handler runs it on its
// serial resource thread; tests call it directly. Not thread-safe: one
// thread at a time.
class EpubResourceResolver
{
public:
    // Where the book's EPUB file lies (library folder, "epub", id + ".epub");
    // it may create the folders on the way. An empty path means no file.
    using EpubFileLocator = std::function<QString(const QString &bookId)>;
    // The folders searched, in order, for a reader file; asked afresh each time.
    using ReaderFileDirs = std::function<QStringList()>;

    struct Answer
    {
        QByteArray body;
        QByteArray mimeType;
    };

    static constexpr qint64 maxResourceBytes = 32 * 1024 * 1024;
    static constexpr qint64 resourceBudgetBytes = 512LL * 1024 * 1024;

    // `budgetLimit`: the distinct archive bytes served for the life of the
    // resolver; only tests choose a smaller one.
    EpubResourceResolver(const QString &bookId, EpubFileLocator epubFile = libraryEpubFile(),
                         ReaderFileDirs readerFileDirs = defaultReaderFileDirs(),
                         qint64 budgetLimit = resourceBudgetBytes);
    ~EpubResourceResolver();

    // host and path as the URL gives them (path decoded, without its leading "/").
    std::optional<Answer> resolve(const QString &host, const QString &path,
                                  const QString &readerHtml);

    const QString &bookId() const { return m_bookId; }
    const EpubArchiveLimits::Budget &budget() const { return m_budget; }

    // The imported book's archive in the library folder of the current
    // storage scope (epub/<id>.epub, the folders made on the way); nothing
    // for an id that cannot name a file.
    static EpubFileLocator libraryEpubFile();
    // The application's reader files: the compiled-in ReadiumCSS sheets and
    // fonts, the fonts of the Debian font packages, then downloaded fonts.
    static ReaderFileDirs defaultReaderFileDirs();
    static bool isServedExtension(const QString &lowerExtension);
    static QByteArray mimeTypeFor(const QString &lowerExtension);

private:
    std::optional<QByteArray> loadBookEntry(const QString &path);
    std::optional<QByteArray> loadReaderFile(const QString &path) const;

    QString m_bookId;
    EpubFileLocator m_epubFile;
    ReaderFileDirs m_readerFileDirs;
    EpubArchiveLimits::Budget m_budget { resourceBudgetBytes, 0 };
    QSet<QString> m_countedResources;
    std::unique_ptr<ZipArchiveReader> m_archive;
    bool m_archiveTried = false;
};

} // namespace folivo
