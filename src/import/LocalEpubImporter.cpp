#include "import/LocalEpubImporter.h"

#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/ImportRollback.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalImportStageError.h"
#include "import/LocalTextImporter.h"
#include "import/MobiPageDirection.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/Diagnostics.h"
#include "platform/RegexCache.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"
#include "platform/ZipArchiveReader.h"
#include "reader/epub/EpubArchiveLimits.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace folivo {

namespace LocalEpubImporter {

namespace {

// The pieces written one after the other as AtomicFile writes a file (a
// temporary file that replaces the target, never half a file), without
// joining them first.
bool writeAtomically(const QString &path, const QByteArrayList &pieces)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    // Unbuffered: each piece goes to the file straight from its buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (const QByteArray &bytes : pieces) {
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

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

// The archive layer's own failures keep their text; limits become
// ResourceLimit, and an entry named outside the book a damaged structure.
Error archiveError(const EpubArchiveError &error)
{
    if (error.isResourceLimit())
        return makeLocalEpubImportError(LocalEpubImportError::ResourceLimit);
    if (error.kind == EpubArchiveError::Kind::UnsafeName)
        return makeLocalEpubImportError(LocalEpubImportError::InvalidStructure,
                                        epubUnsafeEntryDetail());
    return Error(QStringLiteral("libzip"), 0, error.detail);
}

QString withoutLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString percentDecodedOrSelf(const QString &path)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(path.toUtf8());
    return EpubReaderBuilder::decodedUtf8(bytes).value_or(path);
}

// The part of an element name after its prefix ("opf:item" gives "item").
QStringView localName(const QString &name)
{
    const qsizetype colon = name.lastIndexOf(u':');
    return QStringView(name).mid(colon + 1);
}

// Elements of the package with that local name, in any case and with any
// prefix, in document order.
QList<DomNode *> elementsNamed(const DomNode &package, QStringView name)
{
    QList<DomNode *> out;
    for (DomNode *e : const_cast<DomNode &>(package).allElements()) {
        if (localName(e->name()).compare(name, Qt::CaseInsensitive) == 0)
            out.append(e);
    }
    return out;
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

std::optional<QByteArray> readEntry(const ZipArchiveReader &archive, const QString &path,
                                    qint64 cap, const EpubArchiveLimits::KnownEntries &written)
{
    // The archive's own exact look-up comes first, so a held entry is found
    // under the name it was written with.
    if (const auto held = written.constFind(withoutLeadingSlash(path)); held != written.constEnd())
        return held->size() <= cap ? std::optional(*held) : std::nullopt;
    const QString decoded = percentDecodedOrSelf(path);
    std::optional<qint64> index = archive.indexOf(withoutLeadingSlash(path));
    if (!index)
        index = archive.indexOf(withoutLeadingSlash(decoded));
    if (!index)
        index = archive.indexIgnoringCase(decoded);
    if (!index)
        return std::nullopt;
    EpubArchiveLimits::Extraction extraction
        = EpubArchiveLimits::extractEntry(archive, *index, cap);
    if (!extraction.ok())
        return std::nullopt;
    return std::move(extraction.bytes);
}

std::unique_ptr<DomNode> parsePackage(const QString &packageText, HtmlParser::ParseFailure *failure)
{
    std::unique_ptr<DomNode> package = HtmlParser::parseXml(packageText, failure);
    return package ? std::move(package) : DomNode::createDocument();
}

std::optional<QString> metadataText(const DomNode &package, const QString &elementName)
{
    for (DomNode *e : const_cast<DomNode &>(package).allElements()) {
        if (e->name().compare(elementName, Qt::CaseInsensitive) != 0)
            continue;
        QString text = e->wholeText();
        text.replace(RegexCache::get(QStringLiteral("\\s+")), QStringLiteral(" "));
        return text.trimmed();
    }
    return std::nullopt;
}

std::optional<QString> metadataText(const QString &packageText, const QString &elementName)
{
    return metadataText(*parsePackage(packageText), elementName);
}

QList<ManifestItem> manifestItems(const DomNode &package)
{
    QList<ManifestItem> items;
    for (const DomNode *e : elementsNamed(package, u"item")) {
        const QString id = e->attribute(u"id");
        const QString href = e->attribute(u"href");
        if (id.isEmpty() || href.isEmpty())
            continue;
        items.append(
            ManifestItem { id, href, e->attribute(u"media-type"), e->attribute(u"properties") });
    }
    return items;
}

// The book's own titles of its documents, by archive path, from its table
// of contents: the navigation document of EPUB 3, else the NCX of EPUB 2. A
// document's first entry names it; what a reference points at inside the
// document is not looked at.
QHash<QString, QString> tocTitles(const ZipArchiveReader &archive, const QString &packagePath,
                                  const QList<ManifestItem> &items,
                                  const EpubArchiveLimits::KnownEntries &written)
{
    const auto documentOf = [&](const ManifestItem &item) -> std::optional<QString> {
        const auto path = EpubReaderBuilder::resolveArchivePath(item.href, packagePath);
        const auto bytes = path ? readEntry(archive, *path, documentCap, written) : std::nullopt;
        return bytes ? EpubReaderBuilder::decodedUtf8(*bytes) : std::nullopt;
    };
    QHash<QString, QString> titles;
    const auto add = [&titles](const QString &reference, const QString &base, QString title) {
        const auto path = EpubReaderBuilder::resolveArchivePath(reference, base);
        title = title.simplified();
        if (path && !title.isEmpty() && !titles.contains(*path))
            titles.insert(*path, title);
    };
    static const QRegularExpression navProperty(QStringLiteral("(^|\\s)nav(\\s|$)"));
    for (const ManifestItem &item : items) {
        if (!navProperty.match(item.props).hasMatch())
            continue;
        const auto text = documentOf(item);
        const auto navPath = EpubReaderBuilder::resolveArchivePath(item.href, packagePath);
        if (!text || !navPath)
            continue;
        const std::unique_ptr<DomNode> nav = parsePackage(*text);
        for (DomNode *list : elementsNamed(*nav, u"nav")) {
            const QString type = list->attribute(u"epub:type");
            if (!type.isEmpty() && !type.split(u' ').contains(u"toc"))
                continue;
            for (DomNode *link : elementsNamed(*list, u"a"))
                add(link->attribute(u"href"), *navPath, link->wholeText());
        }
        if (!titles.isEmpty())
            return titles;
    }
    for (const ManifestItem &item : items) {
        if (item.type.compare(u"application/x-dtbncx+xml", Qt::CaseInsensitive) != 0)
            continue;
        const auto text = documentOf(item);
        const auto ncxPath = EpubReaderBuilder::resolveArchivePath(item.href, packagePath);
        if (!text || !ncxPath)
            continue;
        const std::unique_ptr<DomNode> ncx = parsePackage(*text);
        for (DomNode *point : elementsNamed(*ncx, u"navPoint")) {
            const QList<DomNode *> labels = elementsNamed(*point, u"text");
            const QList<DomNode *> contents = elementsNamed(*point, u"content");
            if (!labels.isEmpty() && !contents.isEmpty())
                add(contents.first()->attribute(u"src"), *ncxPath, labels.first()->wholeText());
        }
        break;
    }
    return titles;
}

QStringList spineIdrefs(const DomNode &package)
{
    QStringList idrefs;
    for (const DomNode *e : elementsNamed(package, u"itemref")) {
        const QString idref = e->attribute(u"idref");
        if (!idref.isEmpty())
            idrefs.append(idref);
    }
    return idrefs;
}

EpubReaderBuilder::PageProgression pageProgression(const DomNode &package)
{
    const QList<DomNode *> spines = elementsNamed(package, u"spine");
    if (spines.isEmpty())
        return EpubReaderBuilder::PageProgression::Unstated;
    const QString direction
        = spines.first()->attribute(u"page-progression-direction").trimmed().toLower();
    if (direction == u"rtl")
        return EpubReaderBuilder::PageProgression::RightToLeft;
    if (direction == u"ltr")
        return EpubReaderBuilder::PageProgression::LeftToRight;
    return EpubReaderBuilder::PageProgression::Unstated;
}

std::optional<QString> packagePathOf(const QString &containerText)
{
    const std::unique_ptr<DomNode> container = HtmlParser::parseXml(containerText);
    if (!container)
        return std::nullopt;
    for (const DomNode *e : container->allElements()) {
        for (const DomAttribute &a : e->attributes()) {
            if (a.name == u"full-path" && !a.value.isEmpty())
                return a.value;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> detectCover(const ZipArchiveReader &archive, const DomNode &package,
                                      const QString &packagePath, const QList<ManifestItem> &items,
                                      const EpubArchiveLimits::KnownEntries &written)
{
    static const QRegularExpression coverImageProperty(
        QStringLiteral("\\bcover-image\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);

    const ManifestItem *chosen = nullptr;
    for (const ManifestItem &item : items) {
        if (coverImageProperty.match(item.props).hasMatch() && isImageItem(item)) {
            chosen = &item;
            break;
        }
    }
    if (!chosen) {
        // The first meta element named "cover" that has a content.
        QString coverId;
        for (const DomNode *meta : elementsNamed(package, u"meta")) {
            if (meta->name().contains(u':'))
                continue;
            if (meta->attribute(u"name").compare(u"cover", Qt::CaseInsensitive) == 0
                && !meta->attribute(u"content").isEmpty()) {
                coverId = meta->attribute(u"content");
                break;
            }
        }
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
    return readEntry(archive, *path, coverCap, written);
}

namespace {

// Whether the book is one converted from the MOBI family: the format the
// import records, or, rebuilt, the one the stored book has.
bool convertedFromMobi(const Options &options, const QString &bookId)
{
    if (options.format)
        return MobiPageDirection::isMobiFormat(*options.format);
    if (!options.rebuild)
        return false;
    if (options.savedContent)
        return MobiPageDirection::isMobiFormat(options.savedContent->book.format);
    const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
    return meta && meta->format && MobiPageDirection::isMobiFormat(*meta->format);
}

struct OpenedPackage
{
    std::unique_ptr<ZipArchiveReader> archive;
    QString packagePath;
    QString packageText;
};

// Steps 1-5 of the import: the archive opened and vetted, its container
// read, and the package document it names.
Expected<OpenedPackage> openPackage(const QString &filePath,
                                    const EpubArchiveLimits::KnownEntries &writtenEntries)
{
    // 1-2. Open and vet the whole archive before reading anything from it.
    OpenedPackage opened;
    QString openError;
    opened.archive = ZipArchiveReader::open(filePath, &openError);
    if (!opened.archive)
        return stageError(LocalImportStage::openArchive, LocalEpubImportError::CannotOpen);
    const ZipArchiveReader &archive = *opened.archive;
    if (const auto invalid = EpubArchiveLimits::validateArchive(archive, {}, writtenEntries))
        return stageError(LocalImportStage::archiveValidation, archiveError(*invalid));

    // 3-5. Container, package path, package document.
    const auto containerBytes
        = readEntry(archive, QStringLiteral("META-INF/container.xml"), documentCap, writtenEntries);
    const auto container
        = containerBytes ? EpubReaderBuilder::decodedUtf8(*containerBytes) : std::nullopt;
    if (!container)
        return stageError(LocalImportStage::readDirectory, LocalEpubImportError::InvalidStructure,
                          epubContainerNotFoundDetail());
    const std::optional<QString> foundPackagePath = packagePathOf(*container);
    if (!foundPackagePath)
        return stageError(LocalImportStage::readDirectory, LocalEpubImportError::InvalidStructure,
                          epubPackagePathDetail());
    opened.packagePath = *foundPackagePath;
    const auto packageBytes = readEntry(archive, opened.packagePath, documentCap, writtenEntries);
    const auto packageText
        = packageBytes ? EpubReaderBuilder::decodedUtf8(*packageBytes) : std::nullopt;
    if (!packageText)
        return stageError(LocalImportStage::readDirectory, LocalEpubImportError::InvalidStructure,
                          epubPackageUnreadableDetail());
    opened.packageText = *packageText;
    return opened;
}

} // namespace

Expected<void> checkEpub(const QString &filePath)
{
    const Expected<OpenedPackage> opened = openPackage(filePath, {});
    if (!opened)
        return opened.error();
    return {};
}

Expected<BookContentResponse> importEpub(const QString &filePath, const QString &fileName,
                                         const Options &options)
{
    Expected<OpenedPackage> opened = openPackage(filePath, options.writtenEntries);
    if (!opened)
        return opened.error();
    const std::unique_ptr<ZipArchiveReader> archive = std::move(opened->archive);
    const QString packagePath = opened->packagePath;
    const std::optional<QString> packageText = std::move(opened->packageText);
    // The package is read once with the XML front end, in linear time: it may
    // be 16 MiB of anything.
    HtmlParser::ParseFailure packageFailure = HtmlParser::ParseFailure::None;
    const std::unique_ptr<DomNode> package = parsePackage(*packageText, &packageFailure);
    // Too deep to read is not an empty package: its manifest and spine were
    // never seen.
    if (packageFailure == HtmlParser::ParseFailure::TooDeep)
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
    // Unreadable spine documents are counted and logged once: a hostile
    // package can name thousands.
    int unreadable = 0;
    QString firstUnreadable;
    for (const QString &idref : spineIdrefs(*package)) {
        const auto href = documents.constFind(idref);
        if (href == documents.constEnd())
            continue;
        const auto path = EpubReaderBuilder::resolveArchivePath(*href, packagePath);
        const auto bytes
            = path ? readEntry(*archive, *path, documentCap, options.writtenEntries) : std::nullopt;
        // Checked here, decoded when the builder reaches it.
        const bool readable = bytes && bytes->isValidUtf8();
        if (!readable) {
            if (unreadable++ == 0)
                firstUnreadable = QStringLiteral("idref=%1 href=%2").arg(idref, *href);
            continue;
        }
        // Valid UTF-8 decodes losslessly: the text's UTF-8 length is the
        // entry's size without the byte-order mark the decoder dropped.
        const qint64 n = bytes->size() - (bytes->startsWith("\xEF\xBB\xBF") ? 3 : 0);
        if (spineBudget - total < n)
            return stageError(LocalImportStage::readBody, LocalEpubImportError::ResourceLimit);
        total += n;
        // Kept as the bytes read (half the memory of the text for most
        // books) and decoded again when the builder reaches it.
        spine.append(EpubReaderBuilder::SpineDoc { *path, {}, *bytes });
    }
    const QHash<QString, QString> titles
        = tocTitles(*archive, packagePath, items, options.writtenEntries);
    for (EpubReaderBuilder::SpineDoc &doc : spine)
        doc.tocTitle = titles.value(doc.internalPath);
    if (unreadable > 0)
        Diagnostics::print(
            QStringLiteral("[Folivo] #986 spine chapters unreadable count=%1 first %2")
                .arg(unreadable)
                .arg(firstUnreadable));
    if (spine.isEmpty())
        return stageError(LocalImportStage::readBody, LocalEpubImportError::Empty);
    // A rebuild runs outside any import and reports nothing.
    if (!options.rebuild && !ImportProgress::reached(0.3))
        return ImportProgress::cancelledError();

    // 11-12. The book id and the reader document.
    const Expected<QString> resolved = ImportIdentity::resolveBookId(
        filePath, options.existingBookId ? options.existingBookId : options.sourceBookId);
    if (!resolved)
        return resolved.error();
    const QString bookId = resolved.value();
    // An import stores the document as it comes and needs each spine
    // document only until it is built; a rebuild rewrites the document's
    // anchors in the text and may build again in another unit mode.
    EpubReaderBuilder::PageProgression progression = pageProgression(*package);
    // A MOBI book that records no direction (calibre's old format keeps
    // none of its EPUB's) reads as its language and text say.
    if (progression == EpubReaderBuilder::PageProgression::Unstated
        && convertedFromMobi(options, bookId))
        progression = MobiPageDirection::fromLanguageAndText(
            metadataText(*package, QStringLiteral("dc:language")), spine);
    const EpubReaderBuilder::Output built = options.rebuild
        ? EpubReaderBuilder::buildReaderDocument(bookId, spine,
                                                 EpubReaderBuilder::UnitMode::Current,
                                                 EpubReaderBuilder::DocumentForm::Text, progression)
        : EpubReaderBuilder::buildReaderDocument(
            bookId, std::move(spine), EpubReaderBuilder::UnitMode::Current,
            EpubReaderBuilder::DocumentForm::Utf8, progression);

    if (!built.tooDeep.isEmpty())
        return stageError(LocalImportStage::buildUnits, LocalEpubImportError::InvalidStructure,
                          epubTooDeepDetail());
    if (!built.tooLarge.isEmpty())
        return stageError(LocalImportStage::buildUnits, LocalEpubImportError::InvalidStructure,
                          epubTooLargeDetail());

    if (options.rebuild)
        return finishRebuild(bookId, spine, built, options.savedContent, progression);

    if (built.units.isEmpty())
        return stageError(LocalImportStage::buildUnits, LocalEpubImportError::Empty);
    // The last point at which nothing has been written yet.
    if (!ImportProgress::reached(0.7))
        return ImportProgress::cancelledError();

    const std::optional<QByteArray> cover = options.coverData
        ? options.coverData
        : detectCover(*archive, *package, packagePath, items, options.writtenEntries);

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
    (void)writeAtomically(readerPath, built.documentUtf8);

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
