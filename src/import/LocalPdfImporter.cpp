#include "import/LocalPdfImporter.h"

#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/ImportRollback.h"
#include "import/LocalPdfImportError.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

namespace folivo {

namespace LocalPdfImporter {

namespace {

constexpr qsizetype maxAuthorLength = 60;
constexpr int coverWidth = 300;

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

// Books shorter than this are read in this process: starting workers would
// cost more than it saves.
constexpr int workerPagesFrom = 48;
constexpr int maxWorkers = 4;

QString workerPath()
{
    const QString given = qEnvironmentVariable("FOLIVO_PDF_TEXT_WORKER");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    const QString beside
        = QCoreApplication::applicationDirPath() + QStringLiteral("/folivo-pdf-text");
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

// The pages' untrimmed texts read by worker processes, each with its own
// document over its share of the pages (QtPdf does one thing at a time in a
// process). Nothing when there is no worker or one failed; then the caller
// reads the pages itself. The texts are QtPdf's own, as in this process.
struct WorkerTexts
{
    std::optional<QList<QString>> texts;
    bool cancelled = false;
};

WorkerTexts readWithWorkers(const QString &filePath, int pageCount)
{
    const QString worker = workerPath();
    // Even one worker reads faster than this process, which hands memory
    // back to the system after each page (see the worker).
    // A worker costs a process and a document of its own: each takes a
    // hundred pages at least.
    const int count
        = std::clamp(std::min(QThread::idealThreadCount() / 2, pageCount / 100), 1, maxWorkers);
    if (worker.isEmpty() || pageCount < workerPagesFrom)
        return {};
    // Each worker writes to a file of its own, so none waits on a full pipe.
    QTemporaryDir outputs;
    if (!outputs.isValid())
        return {};
    std::vector<std::unique_ptr<QProcess>> processes;
    const int share = (pageCount + count - 1) / count;
    for (int w = 0; w < count; ++w) {
        auto process = std::make_unique<QProcess>();
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(worker,
                       { filePath, QString::number(w * share),
                         QString::number(std::min(pageCount, (w + 1) * share)),
                         outputs.filePath(QString::number(w)) });
        processes.push_back(std::move(process));
    }
    auto stopAll = [&] {
        for (const auto &process : processes) {
            process->kill();
            process->waitForFinished(1000);
        }
    };
    QList<QString> texts(pageCount);
    for (size_t w = 0; w < processes.size(); ++w) {
        QProcess &process = *processes[w];
        while (!process.waitForFinished(50) && process.state() != QProcess::NotRunning) {
            if (!ImportProgress::reached(0.9 * double(w) / double(processes.size()))) {
                stopAll();
                return { std::nullopt, true };
            }
        }
        QFile output(outputs.filePath(QString::number(w)));
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
            || process.error() == QProcess::FailedToStart || !output.open(QIODevice::ReadOnly)) {
            stopAll();
            return {};
        }
        const QByteArray bytes = output.readAll();
        qsizetype at = 0;
        int expected = int(w) * share;
        while (at + 8 <= bytes.size()) {
            const qint32 page = qFromBigEndian<qint32>(bytes.constData() + at);
            const qint32 length = qFromBigEndian<qint32>(bytes.constData() + at + 4);
            at += 8;
            if (page != expected || length < 0 || at + qsizetype(length) * 2 > bytes.size()) {
                stopAll();
                return {};
            }
            QString text(length, Qt::Uninitialized);
            qFromBigEndian<char16_t>(bytes.constData() + at, length,
                                     reinterpret_cast<char16_t *>(text.data()));
            texts[page] = std::move(text);
            at += qsizetype(length) * 2;
            ++expected;
        }
        if (at != bytes.size() || expected != std::min(pageCount, int(w + 1) * share)) {
            stopAll();
            return {};
        }
    }
    return { std::move(texts), false };
}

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
    if (document.pageCount() < 1)
        return std::nullopt;
    const QSizeF size = document.pagePointSize(0);
    if (size.width() <= 1 || size.height() <= 1)
        return std::nullopt;
    const double scale = coverWidth / size.width();
    const QSize pixels(coverWidth, qMax(1, qRound(size.height() * scale)));
    QImage image = document.render(0, pixels);
    if (image.isNull() || image.width() <= 1)
        return std::nullopt;
    // Pages without a background of their own render transparent.
    if (image.hasAlphaChannel()) {
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        {
            QPainter painter(&opaque);
            painter.drawImage(0, 0, image);
        }
        image = opaque;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

Expected<BookContentResponse> importPdf(const QString &filePath, const QString &fileName,
                                        const std::optional<QString> &givenBookId)
{
    QPdfDocument document;
    const QPdfDocument::Error loadError = document.load(filePath);
    if (loadError == QPdfDocument::Error::IncorrectPassword)
        return makeLocalPdfImportError(LocalPdfImportError::Encrypted);
    if (loadError != QPdfDocument::Error::None)
        return makeLocalPdfImportError(LocalPdfImportError::CannotOpen);
    const int pageCount = document.pageCount();
    if (pageCount <= 0)
        return makeLocalPdfImportError(LocalPdfImportError::Empty);

    QString bookId;
    if (givenBookId) {
        bookId = *givenBookId;
    } else {
        const BookIdentityResult identity = ImportIdentity::userBookId(filePath);
        if (!identity)
            return Error(
                QStringLiteral("folivo.bookIdentity"), int(identity.error()),
                QCoreApplication::translate("LocalPdfImporter", "The file cannot be read."));
        bookId = identity.value();
    }
    if (!LocalBookStore::isValidBookId(bookId))
        return Error(
            QStringLiteral("folivo.import"), 1,
            QCoreApplication::translate("LocalPdfImporter", "The book id cannot name a file."));
    const QString chapterId = bookId + QStringLiteral("-c1");

    const QString title = TitleCleaner::cleanTitle(
        fileName, stringField(document, QPdfDocument::MetaDataField::Title),
        stringField(document, QPdfDocument::MetaDataField::Producer));
    QString author
        = TitleCleaner::cleanAuthor(stringField(document, QPdfDocument::MetaDataField::Author));
    if (author.isEmpty())
        author = QCoreApplication::translate("LocalPdfImporter", "Unknown");

    QList<Unit> units;
    QList<BookPageText> pages;
    QList<QString> texts;
    units.reserve(pageCount);
    pages.reserve(pageCount);
    texts.reserve(pageCount);
    WorkerTexts fromWorkers = readWithWorkers(filePath, pageCount);
    if (fromWorkers.cancelled)
        return ImportProgress::cancelledError();
    for (int p = 1; p <= pageCount; ++p) {
        if (!fromWorkers.texts && !ImportProgress::reached(0.9 * (p - 1) / pageCount))
            return ImportProgress::cancelledError();
        const QString text = fromWorkers.texts ? fromWorkers.texts->at(p - 1).trimmed()
                                               : document.getAllText(p - 1).text().trimmed();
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

    // The source copy; taken back if the content cannot be saved, unless an
    // earlier import of the same book left it there.
    ImportRollback rollback;
    const QString storedCopy = LocalBookStore::pdfPath(bookId);
    rollback.noteTarget(storedCopy);
    if (auto installed = replaceFileAtomically(filePath, storedCopy, QStringLiteral("pdf"));
        !installed)
        return rollback.fail(installed.error());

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

    if (const auto cover = coverThumbnail(document))
        (void)LocalBookStore::saveCover(*cover, bookId);
    return content;
}

} // namespace LocalPdfImporter

} // namespace folivo
