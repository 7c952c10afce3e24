#include "import/LocalPdfImporter.h"

#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/ImportRollback.h"
#include "import/LocalPdfImportError.h"
#include "import/pdftext/PdfCoverImage.h"
#include "import/pdftext/PdfPageText.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace folivo {

namespace LocalPdfImporter {

namespace {

constexpr qsizetype maxAuthorLength = 60;

std::optional<QString> stringField(const QPdfDocument &document, QPdfDocument::MetaDataField field)
{
    const QVariant value = document.metaData(field);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Books shorter than this are read in this process alone: the worker would
// cost more than it saves.
constexpr int workerPagesFrom = 48;
// The worker runs a process for each this many pages (a process costs a
// fork, copies of the memory it writes to and QtPdf's set-up for its first
// page), and no more processes than this.
constexpr int pagesPerProcess = 40;
constexpr int maxProcesses = 4;

QString workerPath()
{
    const QString given = qEnvironmentVariable("FOLIVO_PDF_TEXT_WORKER");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    const QString beside
        = QCoreApplication::applicationDirPath() + QStringLiteral("/folivo-pdf-text");
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

// The pages' untrimmed texts as they come in, read by the worker or by this
// process; QtPdf's own either way.
class PageTexts
{
public:
    explicit PageTexts(int pageCount)
        : m_texts(pageCount)
        , m_from(size_t(pageCount), From::Nobody)
    {
    }

    int count() const { return m_count; }
    bool has(int page) const { return m_from[size_t(page)] != From::Nobody; }

    void readHere(int page, QString text) { set(page, std::move(text), From::Here); }

    // A page the worker read, unless it is here already.
    void readByWorker(int page, QString text)
    {
        if (!has(page))
            set(page, std::move(text), From::Worker);
    }

    // Forgets the pages the worker read.
    void dropWorkerPages()
    {
        for (size_t page = 0; page < m_from.size(); ++page) {
            if (m_from[page] == From::Worker) {
                m_from[page] = From::Nobody;
                m_texts[qsizetype(page)].clear();
                --m_count;
            }
        }
    }

    QString trimmed(int page) const { return m_texts.at(page).trimmed(); }

private:
    enum class From : char { Nobody, Worker, Here };

    void set(int page, QString text, From from)
    {
        m_texts[page] = std::move(text);
        m_from[size_t(page)] = from;
        ++m_count;
    }

    QList<QString> m_texts;
    std::vector<From> m_from;
    int m_count = 0;
};

// The folivo-pdf-text worker reading a book's page texts from the first page
// on, in processes of its own, each with its own document (QtPdf does one
// thing at a time within a process), and making its cover. It starts before
// anything else of the import, so that its start (tens of milliseconds of
// library loading) overlaps this process's own work on the book; its pages
// are taken in as it writes them.
class PageTextWorker
{
public:
    explicit PageTextWorker(const QString &filePath)
    {
        const QString worker = workerPath();
        // With one processor the worker would only take time from this
        // process.
        if (worker.isEmpty() || QThread::idealThreadCount() < 2 || !m_outputs.isValid())
            return;
        int order[2] = { -1, -1 };
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, order) != 0)
            return;
        const QByteArray program = QFile::encodeName(worker);
        const QByteArray file = QFile::encodeName(filePath);
        const QByteArray outputs = QFile::encodeName(m_outputs.filePath(QStringLiteral("pages")));
        char *arguments[]
            = { const_cast<char *>(program.constData()), const_cast<char *>(file.constData()),
                const_cast<char *>(outputs.constData()), nullptr };
        // Started without copying this process (a fork of a large
        // application costs milliseconds here and more in the page faults
        // after it), in a process group of its own, which is stopped at once.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, order[1], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environ) == 0)
            m_pid = pid;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(order[1]);
        if (m_pid > 0)
            m_order = order[0];
        else
            ::close(order[0]);
    }

    ~PageTextWorker()
    {
        stop();
        if (m_pid > 0) {
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
        }
        if (m_order >= 0)
            ::close(m_order);
    }

    PageTextWorker(const PageTextWorker &) = delete;
    PageTextWorker &operator=(const PageTextWorker &) = delete;

    // Hands the worker the book's page count, or stops it when the book is
    // short enough to read in this process alone.
    void begin(int pageCount)
    {
        if (m_pid <= 0)
            return;
        if (pageCount < workerPagesFrom) {
            stop();
            return;
        }
        // Half the processors, leaving the other half to the rest of the
        // application and to this import, which reads pages too.
        const int processes
            = std::clamp(std::min(QThread::idealThreadCount() / 2, pageCount / pagesPerProcess), 1,
                         maxProcesses);
        const PdfCoverImage::Resolution resolution = PdfCoverImage::defaultResolution();
        const QByteArray line = QByteArray::number(pageCount) + ' ' + QByteArray::number(processes)
            + ' ' + QByteArray::number(resolution.x) + ' ' + QByteArray::number(resolution.y)
            + '\n';
        // A few bytes: the socket takes them at once, or the worker is gone.
        if (send(m_order, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT)
            != line.size()) {
            stop();
            return;
        }
        m_pageCount = pageCount;
        m_processes = processes;
        for (int k = 0; k < processes; ++k) {
            auto share = std::make_unique<Share>();
            share->file.setFileName(
                m_outputs.filePath(QStringLiteral("pages.") + QString::number(k)));
            share->next = k;
            m_shares.push_back(std::move(share));
        }
    }

    // Takes in the pages the worker has written whole so far. Returns true
    // when its output turned out not to be what it writes: then it is
    // stopped and the pages it read are dropped.
    bool collect(PageTexts &pages)
    {
        if (m_shares.empty())
            return false;
        if (readAvailable(pages))
            return false;
        stop();
        m_shares.clear();
        pages.dropWorkerPages();
        return true;
    }

    // The cover the worker made (nothing inside: the book has none), or
    // nothing when it made none.
    std::optional<std::optional<QByteArray>> cover() const
    {
        if (m_shares.empty())
            return std::nullopt;
        QFile file(m_outputs.filePath(QStringLiteral("pages.cover")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty())
            return std::optional<QByteArray>();
        if (!PdfCoverImage::looksLikePng(bytes))
            return std::nullopt;
        return std::optional<QByteArray>(bytes);
    }

    // Stops the worker and all its processes; they are reaped when this
    // object goes, by when they are gone.
    void stop()
    {
        if (m_pid > 0 && !m_stopped)
            ::kill(-m_pid, SIGKILL);
        m_stopped = true;
    }

private:
    // One process's output: its pages k, k + processes, ... in that order.
    struct Share
    {
        QFile file;
        QByteArray pending; // the start of a page not written whole yet
        int next = 0; // the page expected next
    };

    bool readAvailable(PageTexts &pages)
    {
        for (const auto &owned : m_shares) {
            Share &share = *owned;
            if (!share.file.isOpen()) {
                // Made by its process once it has started.
                if (!share.file.exists())
                    continue;
                if (!share.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    return false;
            }
            share.pending += share.file.readAll();
            qsizetype at = 0;
            while (share.pending.size() - at >= 8) {
                const char *record = share.pending.constData() + at;
                const qint32 page = qFromBigEndian<qint32>(record);
                const qint32 length = qFromBigEndian<qint32>(record + 4);
                if (page != share.next || page >= m_pageCount || length < 0)
                    return false;
                if ((share.pending.size() - at - 8) / 2 < qsizetype(length))
                    break;
                QString text(length, Qt::Uninitialized);
                qFromBigEndian<char16_t>(record + 8, length,
                                         reinterpret_cast<char16_t *>(text.data()));
                pages.readByWorker(page, std::move(text));
                at += 8 + qsizetype(length) * 2;
                share.next += m_processes;
            }
            share.pending.remove(0, at);
        }
        return true;
    }

    int m_pageCount = 0;
    int m_processes = 0;
    QTemporaryDir m_outputs;
    pid_t m_pid = -1;
    int m_order = -1; // the worker's standard input
    bool m_stopped = false;
    std::vector<std::unique_ptr<Share>> m_shares;
};

} // namespace

bool estimateScanned(const QList<QString> &pageTexts)
{
    if (pageTexts.isEmpty())
        return false;
    qsizetype shortPages = 0;
    for (const QString &text : pageTexts) {
        if (TextCount::graphemes(text) < shortPageCharacters)
            ++shortPages;
    }
    return double(shortPages) / double(pageTexts.size()) > 0.8;
}

std::optional<QByteArray> coverThumbnail(QPdfDocument &document)
{
    return PdfCoverImage::png(document);
}

namespace {

// The import's first step: the document opens without a password and has pages.
Expected<void> loadDocument(QPdfDocument &document, const QString &filePath)
{
    const QPdfDocument::Error loadError = document.load(filePath);
    if (loadError == QPdfDocument::Error::IncorrectPassword)
        return makeLocalPdfImportError(LocalPdfImportError::Encrypted);
    if (loadError != QPdfDocument::Error::None)
        return makeLocalPdfImportError(LocalPdfImportError::CannotOpen);
    if (document.pageCount() <= 0)
        return makeLocalPdfImportError(LocalPdfImportError::Empty);
    return {};
}

} // namespace

Expected<void> checkPdf(const QString &filePath)
{
    QPdfDocument document;
    return loadDocument(document, filePath);
}

Expected<BookContentResponse> importPdf(const QString &filePath, const QString &fileName,
                                        const std::optional<QString> &givenBookId)
{
    PageTextWorker worker(filePath);
    QPdfDocument document;
    if (const Expected<void> loaded = loadDocument(document, filePath); !loaded)
        return loaded.error();
    const int pageCount = document.pageCount();
    worker.begin(pageCount);

    const Expected<QString> resolved = ImportIdentity::resolveBookId(filePath, givenBookId);
    if (!resolved)
        return resolved.error();
    const QString bookId = resolved.value();
    const QString chapterId = bookId + QStringLiteral("-c1");

    const QString title = TitleCleaner::cleanTitle(
        fileName, stringField(document, QPdfDocument::MetaDataField::Title),
        stringField(document, QPdfDocument::MetaDataField::Producer));
    QString author
        = TitleCleaner::cleanAuthor(stringField(document, QPdfDocument::MetaDataField::Author));
    if (author.isEmpty())
        author = QCoreApplication::translate("LocalPdfImporter", "Unknown");

    // The source copy, made while the worker starts; taken back if the
    // import is cancelled or the content cannot be saved, unless an earlier
    // import of the same book left it there.
    ImportRollback rollback;
    const QString storedCopy = LocalBookStore::pdfPath(bookId);
    rollback.noteTarget(storedCopy);
    if (auto installed = replaceFileAtomically(filePath, storedCopy, QStringLiteral("pdf"));
        !installed)
        return rollback.fail(installed.error());

    // This process reads pages from the last one down while the worker
    // reads from the first one up; they meet wherever their speeds bring
    // them, and a page the worker has written is not read here. Without a
    // worker, or when its output is not what it writes, this process reads
    // every page.
    PageTexts read(pageCount);
    // Pages read here come from the glyphs' positions, as the worker's do;
    // the file is mapped only once a page is read here.
    QFile mapped(filePath);
    QByteArray bytes;
    std::unique_ptr<PdfPageText::Reader> glyphs;
    const auto pageText = [&](int p) {
        if (!glyphs) {
            if (mapped.open(QIODevice::ReadOnly)) {
                if (uchar *memory = mapped.map(0, mapped.size()))
                    bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(memory),
                                                    mapped.size());
                else
                    bytes = mapped.readAll();
            }
            glyphs = std::make_unique<PdfPageText::Reader>(bytes);
        }
        return glyphs->isOpen() ? glyphs->pageText(p) : document.getAllText(p).text();
    };
    for (int p = pageCount - 1; p >= 0; --p) {
        if (read.has(p))
            continue;
        if (worker.collect(read)) {
            p = pageCount; // look again at the pages the worker had read
            continue;
        }
        if (read.has(p))
            continue;
        if (!ImportProgress::reached(0.9 * read.count() / pageCount))
            return rollback.fail(ImportProgress::cancelledError());
        read.readHere(p, pageText(p));
    }
    worker.stop();

    QList<Unit> units;
    QList<BookPageText> pages;
    QList<QString> texts;
    units.reserve(pageCount);
    pages.reserve(pageCount);
    texts.reserve(pageCount);
    for (int p = 1; p <= pageCount; ++p) {
        const QString text = read.trimmed(p - 1);
        texts.append(text);
        pages.append(BookPageText { p, text });
        Unit unit;
        unit.uid = Unit::pageUnitUid(bookId, p);
        unit.bookId = bookId;
        unit.chapterId = chapterId;
        unit.order = p;
        unit.kind = UnitKind::Para;
        unit.text = text;
        units.append(unit);
    }

    Chapter chapter;
    chapter.id = chapterId;
    chapter.bookId = bookId;
    chapter.title = QCoreApplication::translate("LocalPdfImporter", "Body");
    chapter.order = 1;
    chapter.pageStart = 1;

    BookContentResponse content;
    content.book.id = bookId;
    content.book.source = BookSource::User;
    content.book.title = TextCount::prefixGraphemes(title, TitleCleaner::maxTitleLength);
    content.book.author = TextCount::prefixGraphemes(author, maxAuthorLength);
    content.book.format = QStringLiteral("pdf");
    content.book.renderMode = RenderMode::Pdf;
    content.book.fileName = fileName;
    content.book.fileSize = QFileInfo(storedCopy).size();
    content.book.importedAt = QDateTime::currentDateTimeUtc();
    content.book.isScanned = estimateScanned(texts);
    content.chapters = { chapter };
    content.units = units;
    content.pages = pages;
    if (auto saved = LocalBookStore::saveContent(content); !saved)
        return rollback.fail(saved.error());
    rollback.commit();

    // The worker makes the cover while this process reads pages; when it
    // has not, it is made here.
    std::optional<QByteArray> cover;
    if (auto made = worker.cover())
        cover = std::move(*made);
    else
        cover = coverThumbnail(document);
    if (cover)
        (void)LocalBookStore::saveCover(*cover, bookId);
    return content;
}

} // namespace LocalPdfImporter

} // namespace folivo
