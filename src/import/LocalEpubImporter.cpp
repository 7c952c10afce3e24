#include "import/LocalEpubImporter.h"

#include "import/ImportRollback.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalImportStageError.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/RegexCache.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"
#include "reader/epub/EpubArchiveLimits.h"
#include "reader/epub/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace folivo {

namespace LocalEpubImporter {

namespace {

constexpr qint64 documentCap = 16LL * 1024 * 1024;
constexpr qint64 spineBudget = 96LL * 1024 * 1024;
constexpr qint64 coverCap = 32LL * 1024 * 1024;
constexpr qsizetype maxAuthorLength = 60;

Error stageError(const QString &stage, const Error &underlying)
{
    return LocalImportStageError { underlying, stage }.toError();
}

Error stageError(const QString &stage, LocalEpubImportError error, const QString &detail = {})
{
    return stageError(stage, makeLocalEpubImportError(error, detail));
}

// The archive layer's own failures keep their text; limits become ResourceLimit.
Error archiveError(const EpubArchiveError &error)
{
    if (error.isResourceLimit())
        return makeLocalEpubImportError(LocalEpubImportError::ResourceLimit);
    return Error(QStringLiteral("libzip"), 0, error.detail);
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString withoutLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString normalisedForScan(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && path[start] == QLatin1Char('/'))
        ++start;
    while (end > start && path[end - 1] == QLatin1Char('/'))
        --end;
    return path.mid(start, end - start).toLower();
}

QString percentDecodedOrSelf(const QString &path)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(path.toUtf8());
    return strictUtf8(bytes).value_or(path);
}

QString attributeValue(const QString &tag, const QString &name)
{
    const QRegularExpression re
        = RegexCache::get(QStringLiteral("\\b%1=(?:\"([^\"]+)\"|'([^']+)')").arg(name),
                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(tag);
    return m.hasMatch() ? firstCapture(m) : QString();
}

bool hasAttribute(const QString &tag, const QString &name)
{
    const QRegularExpression re
        = RegexCache::get(QStringLiteral("\\b%1=(?:\"([^\"]+)\"|'([^']+)')").arg(name),
                          QRegularExpression::CaseInsensitiveOption);
    return re.match(tag).hasMatch();
}

bool isImageItem(const ManifestItem &item)
{
    if (item.type.toLower().startsWith(QLatin1String("image/")))
        return true;
    static const QStringList extensions
        = { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
            QStringLiteral("gif"), QStringLiteral("webp") };
    return extensions.contains(item.href.toLower().section(QLatin1Char('.'), -1));
}

QString canonicalOrAbsolute(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString unknownAuthor() { return QCoreApplication::translate("LocalEpubImporter", "Unknown"); }

} // namespace

QString firstCapture(const QRegularExpressionMatch &match)
{
    for (int i = 1; i <= match.lastCapturedIndex(); ++i) {
        if (match.capturedStart(i) >= 0)
            return match.captured(i);
    }
    return {};
}

std::optional<QByteArray> readEntry(const ZipArchiveReader &archive, const QString &path,
                                    qint64 cap)
{
    const QString decoded = percentDecodedOrSelf(path);
    std::optional<qint64> index = archive.indexOf(withoutLeadingSlash(path));
    if (!index)
        index = archive.indexOf(withoutLeadingSlash(decoded));
    if (!index) {
        const QString wanted = normalisedForScan(decoded);
        const qint64 count = archive.entryCount();
        for (qint64 i = 0; i < count; ++i) {
            if (normalisedForScan(archive.entry(i).path) == wanted) {
                index = i;
                break;
            }
        }
    }
    if (!index)
        return std::nullopt;
    EpubArchiveLimits::Extraction extraction
        = EpubArchiveLimits::extractEntry(archive, *index, cap);
    if (!extraction.ok())
        return std::nullopt;
    return std::move(extraction.bytes);
}

std::optional<QString> metadataText(const QString &packageText, const QString &elementName)
{
    const QString name = QRegularExpression::escape(elementName);
    const QRegularExpression re
        = RegexCache::get(QStringLiteral("<%1[^>]*>([\\s\\S]*?)</%1>").arg(name),
                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(packageText);
    if (!m.hasMatch())
        return std::nullopt;
    QString text = m.captured(1);
    text.remove(RegexCache::get(QStringLiteral("<[^>]+>")));
    text = LocalTextImporter::decodeHTMLEntities(text);
    text.replace(RegexCache::get(QStringLiteral("\\s+")), QStringLiteral(" "));
    return text.trimmed();
}

QList<ManifestItem> manifestItems(const QString &packageText)
{
    QList<ManifestItem> items;
    const QRegularExpression re
        = RegexCache::get(QStringLiteral("<(?:[A-Za-z_][\\w.\\-]*:)?item\\b[^>]*>"),
                          QRegularExpression::CaseInsensitiveOption);
    for (auto it = re.globalMatch(packageText); it.hasNext();) {
        const QString tag = it.next().captured(0);
        if (!hasAttribute(tag, QStringLiteral("id")) || !hasAttribute(tag, QStringLiteral("href")))
            continue;
        items.append(ManifestItem { attributeValue(tag, QStringLiteral("id")),
                                    attributeValue(tag, QStringLiteral("href")),
                                    attributeValue(tag, QStringLiteral("media-type")),
                                    attributeValue(tag, QStringLiteral("properties")) });
    }
    return items;
}

std::optional<QByteArray> detectCover(const ZipArchiveReader &archive, const QString &packageText,
                                      const QString &packagePath, const QList<ManifestItem> &items)
{
    static const QRegularExpression coverImageProperty(
        QStringLiteral("\\bcover-image\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression coverMeta(
        QStringLiteral(
            "<meta\\b[^>]*\\bname=[\"']cover[\"'][^>]*\\bcontent=(?:\"([^\"]+)\"|'([^']+)')"
            "|<meta\\b[^>]*\\bcontent=(?:\"([^\"]+)\"|'([^']+)')[^>]*\\bname=[\"']cover[\"']"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);

    const ManifestItem *chosen = nullptr;
    for (const ManifestItem &item : items) {
        if (coverImageProperty.match(item.props).hasMatch() && isImageItem(item)) {
            chosen = &item;
            break;
        }
    }
    if (!chosen) {
        const QRegularExpressionMatch m = coverMeta.match(packageText);
        const QString coverId = m.hasMatch() ? firstCapture(m) : QString();
        if (!coverId.isEmpty()) {
            for (const ManifestItem &item : items) {
                if (item.id == coverId && isImageItem(item)) {
                    chosen = &item;
                    break;
                }
            }
        }
    }
    if (!chosen) {
        for (const ManifestItem &item : items) {
            if (isImageItem(item)
                && (item.id.toLower().contains(QLatin1String("cover"))
                    || item.href.toLower().contains(QLatin1String("cover")))) {
                chosen = &item;
                break;
            }
        }
    }
    if (!chosen)
        return std::nullopt;
    const auto path = EpubReaderBuilder::resolveArchivePath(chosen->href, packagePath);
    if (!path)
        return std::nullopt;
    return readEntry(archive, *path, coverCap);
}

Expected<BookContentResponse> importEpub(const QString &filePath, const QString &fileName,
                                         const Options &options)
{
    // 1-2. Open and vet the whole archive before reading anything from it.
    QString openError;
    const std::unique_ptr<ZipArchiveReader> archive = ZipArchiveReader::open(filePath, &openError);
    if (!archive)
        return stageError(LocalImportStage::openArchive, LocalEpubImportError::CannotOpen);
    if (const auto invalid = EpubArchiveLimits::validateArchive(*archive))
        return stageError(LocalImportStage::archiveValidation, archiveError(*invalid));

    // 3-5. Container, package path, package document.
    const auto containerBytes
        = readEntry(*archive, QStringLiteral("META-INF/container.xml"), documentCap);
    const auto container = containerBytes ? strictUtf8(*containerBytes) : std::nullopt;
    if (!container)
        return stageError(LocalImportStage::readDirectory, LocalEpubImportError::InvalidStructure,
                          epubContainerNotFoundDetail());
    static const QRegularExpression fullPath(
        QStringLiteral("full-path=(?:\"([^\"]+)\"|'([^']+)')"));
    const QRegularExpressionMatch pathMatch = fullPath.match(*container);
    if (!pathMatch.hasMatch())
        return stageError(LocalImportStage::readDirectory, LocalEpubImportError::InvalidStructure,
                          epubPackagePathDetail());
    const QString packagePath = firstCapture(pathMatch);
    const auto packageBytes = readEntry(*archive, packagePath, documentCap);
    const auto package = packageBytes ? strictUtf8(*packageBytes) : std::nullopt;
    if (!package)
        return stageError(LocalImportStage::readDirectory, LocalEpubImportError::InvalidStructure,
                          epubPackageUnreadableDetail());

    // 6-8. Metadata, manifest, the documents the spine may name.
    const std::optional<QString> packageTitle = metadataText(*package, QStringLiteral("dc:title"));
    const QString creator
        = metadataText(*package, QStringLiteral("dc:creator")).value_or(unknownAuthor());
    const QList<ManifestItem> items = manifestItems(*package);
    QHash<QString, QString> documents;
    for (const ManifestItem &item : items) {
        const QString type = item.type.toLower();
        if (type.contains(QLatin1String("html")) || type.contains(QLatin1String("xml")))
            documents.insert(item.id, item.href);
    }

    // 9-10. Spine documents, in spine order, within the book's text budget.
    QList<EpubReaderBuilder::SpineDoc> spine;
    qint64 total = 0;
    const QRegularExpression itemref
        = RegexCache::get(QStringLiteral("<(?:[A-Za-z_][\\w.\\-]*:)?itemref\\b[^>]*>"),
                          QRegularExpression::CaseInsensitiveOption);
    for (auto it = itemref.globalMatch(*package); it.hasNext();) {
        const QString tag = it.next().captured(0);
        if (!hasAttribute(tag, QStringLiteral("idref")))
            continue;
        const QString idref = attributeValue(tag, QStringLiteral("idref"));
        const auto href = documents.constFind(idref);
        if (href == documents.constEnd())
            continue;
        const auto path = EpubReaderBuilder::resolveArchivePath(*href, packagePath);
        const auto bytes = path ? readEntry(*archive, *path, documentCap) : std::nullopt;
        const auto text = bytes ? strictUtf8(*bytes) : std::nullopt;
        if (!text) {
            Diagnostics::print(
                QStringLiteral("[Folivo] #986 spine chapter unreadable idref=%1 href=%2")
                    .arg(idref, *href));
            continue;
        }
        // Valid UTF-8 decodes losslessly: the text's UTF-8 length is the
        // entry's size without the byte-order mark the decoder dropped.
        const qint64 n = bytes->size() - (bytes->startsWith("\xEF\xBB\xBF") ? 3 : 0);
        if (spineBudget - total < n)
            return stageError(LocalImportStage::readBody, LocalEpubImportError::ResourceLimit);
        total += n;
        spine.append(EpubReaderBuilder::SpineDoc { *path, *text });
    }
    if (spine.isEmpty())
        return stageError(LocalImportStage::readBody, LocalEpubImportError::Empty);

    // 11-12. The book id and the reader document.
    QString bookId;
    if (options.existingBookId)
        bookId = *options.existingBookId;
    else if (options.sourceBookId)
        bookId = *options.sourceBookId;
    else {
        const BookIdentityResult identity = BookIdentity::userBookId(filePath);
        if (!identity)
            return Error(
                QStringLiteral("folivo.bookIdentity"), int(identity.error()),
                QCoreApplication::translate("LocalEpubImporter", "The file cannot be read."));
        bookId = identity.value();
    }
    if (!LocalBookStore::isValidBookId(bookId))
        return Error(
            QStringLiteral("folivo.import"), 1,
            QCoreApplication::translate("LocalEpubImporter", "The book id cannot name a file."));
    const EpubReaderBuilder::Output built = EpubReaderBuilder::buildReaderDocument(
        bookId, spine, EpubReaderBuilder::UnitMode::Current);

    if (options.rebuild)
        return finishRebuild(bookId, spine, built, options.savedContent);

    if (built.units.isEmpty())
        return stageError(LocalImportStage::buildUnits, LocalEpubImportError::Empty);

    const std::optional<QByteArray> cover = options.coverData
        ? options.coverData
        : detectCover(*archive, *package, packagePath, items);

    Book book;
    book.id = bookId;
    book.source = BookSource::User;
    book.title
        = TextCount::prefixGraphemes(TitleCleaner::cleanTitle(fileName, packageTitle, std::nullopt),
                                     TitleCleaner::maxTitleLength);
    book.author = TextCount::prefixGraphemes(options.author.value_or(creator), maxAuthorLength);
    book.format = options.format.value_or(QStringLiteral("epub"));
    book.renderMode = RenderMode::Reflow;
    book.fileName = fileName;
    book.importedAt = QDateTime::currentDateTimeUtc();
    book.isScanned = false;

    // Files of this import that were not there before are taken back if a
    // later step fails, so a failed import leaves nothing behind.
    ImportRollback rollback;

    // 17. The source copy (not when the source is the stored copy itself).
    const QString storedCopy = LocalBookStore::epubPath(bookId);
    if (canonicalOrAbsolute(filePath) != canonicalOrAbsolute(storedCopy)) {
        rollback.noteTarget(storedCopy);
        if (auto installed = replaceFileAtomically(filePath, storedCopy, QStringLiteral("epub"));
            !installed)
            return rollback.fail(installed.error());
    }

    // 18. The reader document; a failed write is rebuilt later from the copy.
    const QString readerPath = LocalBookStore::readerDocumentPath(bookId);
    rollback.noteTarget(readerPath);
    AtomicFile::write(readerPath, built.document.toUtf8());

    // 19-20. Size, then the content (which announces the book).
    book.fileSize = options.fileSize ? *options.fileSize : QFileInfo(storedCopy).size();
    BookContentResponse content;
    content.book = book;
    content.chapters = built.chapters;
    content.units = built.units;
    content.pages = QList<BookPageText>();
    if (auto saved = LocalBookStore::saveContent(content); !saved)
        return rollback.fail(saved.error());
    rollback.commit();

    // 15. The cover, stored as found; only once the book exists, so a failed
    // import leaves no cover. Its failure never fails the import.
    if (cover && !cover->isEmpty())
        (void)LocalBookStore::saveCover(*cover, bookId);

    // 21. New files to publish, unless the book already existed.
    if (!options.existingBookId)
        LocalBookStore::noteBookFilesChanged(bookId);
    return content;
}

} // namespace LocalEpubImporter

} // namespace folivo
