#include "import/LocalDocxImporter.h"

#include "import/DocxXmlParser.h"
#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/LocalDocxImportError.h"
#include "import/LocalTextImporter.h"
#include "import/TextBookAssembly.h"
#include "library/store/LocalBookStore.h"
#include "platform/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace folivo {

namespace LocalDocxImporter {

namespace {

const QString documentPart = QStringLiteral("word/document.xml");
std::atomic<qint64> testingCap { 0 };

qint64 documentPartCap()
{
    const qint64 cap = testingCap.load();
    return cap > 0 ? cap : maxDocumentPartBytes;
}

QString chapterOneTitle() { return QCoreApplication::translate("LocalDocxImporter", "Chapter 1"); }

// Opens the archive and finds its document part: a file within the cap.
Expected<qint64> openDocumentPart(const QString &filePath,
                                  std::unique_ptr<ZipArchiveReader> &archive)
{
    // The archive layer takes an empty file for an empty archive; it is no
    // archive at all.
    if (QFileInfo(filePath).size() <= 0)
        return makeLocalDocxImportError(LocalDocxImportError::CannotOpen);
    archive = ZipArchiveReader::open(filePath);
    if (!archive)
        return makeLocalDocxImportError(LocalDocxImportError::CannotOpen);
    // An entry named outside the document's tree ("..", an absolute path)
    // is refused like a damaged structure.
    if (archive->firstUnsafeEntryName())
        return makeLocalDocxImportError(LocalDocxImportError::InvalidStructure);
    const std::optional<qint64> index = archive->indexOf(documentPart);
    if (!index)
        return makeLocalDocxImportError(LocalDocxImportError::InvalidStructure);
    const ZipArchiveReader::Entry entry = archive->entry(*index);
    if (entry.type != ZipArchiveReader::EntryType::File)
        return makeLocalDocxImportError(LocalDocxImportError::InvalidStructure);
    if (entry.declaredSize > documentPartCap())
        return makeLocalDocxImportError(LocalDocxImportError::CannotOpen);
    return *index;
}

// The body paragraphs of the document part: a damaged entry is used as far
// as it inflates (the parser decides whether that is a document); only the
// size cap stops the read.
Expected<QList<DocxXmlParser::Paragraph>> readParagraphs(const QString &filePath)
{
    std::unique_ptr<ZipArchiveReader> archive;
    const Expected<qint64> found = openDocumentPart(filePath, archive);
    if (!found)
        return found.error();
    const qint64 index = *found;
    const ZipArchiveReader::Entry entry = archive->entry(index);
    const qint64 cap = documentPartCap();

    QByteArray xml;
    // Sized once from the declared size (which the cap bounds): growing a
    // part of megabytes by doubling touches its memory twice over.
    xml.reserve(qsizetype(std::max<qint64>(entry.declaredSize, 0)));
    bool overCap = false;
    archive->read(index, readChunkBytes, [&](const char *data, qint64 size) {
        if (xml.size() + size > cap) {
            overCap = true;
            return false;
        }
        xml.append(data, size);
        return true;
    });
    if (overCap)
        return makeLocalDocxImportError(LocalDocxImportError::CannotOpen);
    if (xml.isEmpty())
        return makeLocalDocxImportError(LocalDocxImportError::Empty);

    // The part is there but does not parse (cut short, malformed, entity
    // definitions the reader refuses): a damaged document, not a missing part.
    DocxXmlParser parser;
    if (!parser.parse(xml))
        return makeLocalDocxImportError(LocalDocxImportError::CannotOpen);
    if (parser.paragraphs().isEmpty())
        return makeLocalDocxImportError(LocalDocxImportError::Empty);
    return parser.paragraphs();
}

} // namespace

void setDocumentPartCapForTesting(qint64 bytes) { testingCap.store(bytes); }

Expected<void> checkDocx(const QString &filePath)
{
    std::unique_ptr<ZipArchiveReader> archive;
    const Expected<qint64> found = openDocumentPart(filePath, archive);
    if (!found)
        return found.error();
    return {};
}

QList<ChapterText> groupChapters(const QList<RawParagraph> &paragraphs)
{
    // A heading opens its chapter and stays in its text, as the author set
    // it. A heading with no body before the next one opens no chapter of its
    // own: its text goes to the next chapter, before that one's heading, or,
    // at the end, to the last chapter.
    QList<ChapterText> chapters;
    std::optional<ChapterText> current;
    bool hasBody = false;
    for (const RawParagraph &p : paragraphs) {
        if (p.isHeading) {
            QStringList carried;
            if (current && hasBody)
                chapters.append(*current);
            else if (current)
                carried = current->paragraphs;
            current = ChapterText { p.text, carried };
            current->paragraphs.append(p.text);
            hasBody = false;
        } else {
            if (!current)
                current = ChapterText { chapterOneTitle(), {} };
            current->paragraphs.append(p.text);
            hasBody = true;
        }
    }
    if (current && hasBody)
        chapters.append(*current);
    else if (current && !chapters.isEmpty())
        chapters.last().paragraphs.append(current->paragraphs);
    if (chapters.isEmpty()) {
        ChapterText all { TextBookAssembly::fullTextTitle(), {} };
        for (const RawParagraph &p : paragraphs)
            all.paragraphs.append(p.text);
        chapters.append(all);
    }
    return chapters;
}

QStringList unitTexts(const QStringList &paragraphs)
{
    QStringList units;
    for (const QString &paragraph : paragraphs) {
        const QString trimmed = paragraph.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(QLatin1Char('|')) && trimmed.endsWith(QLatin1Char('|'))) {
            units.append(trimmed);
            continue;
        }
        units.append(LocalTextImporter::splitLongText(trimmed, LocalTextImporter::paragraphLimit));
    }
    return units;
}

Expected<BookContentResponse> importDocx(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &givenBookId)
{
    const Expected<QList<DocxXmlParser::Paragraph>> read = readParagraphs(filePath);
    if (!read)
        return read.error();
    if (!ImportProgress::reached(0.4))
        return ImportProgress::cancelledError();

    const Expected<QString> bookId = ImportIdentity::resolveBookId(filePath, givenBookId);
    if (!bookId)
        return bookId.error();

    QList<RawParagraph> paragraphs;
    paragraphs.reserve(read->size());
    for (const DocxXmlParser::Paragraph &p : *read)
        paragraphs.append({ p.text, p.isHeading });
    QList<TextBookAssembly::RawChapter> raw;
    for (const ChapterText &chapter : groupChapters(paragraphs))
        raw.append({ chapter.title, unitTexts(chapter.paragraphs) });

    const TextBookAssembly::Numbered numbered = TextBookAssembly::number(*bookId, raw);
    if (numbered.units.isEmpty())
        return makeLocalDocxImportError(LocalDocxImportError::Empty);
    if (!ImportProgress::reached(0.7))
        return ImportProgress::cancelledError();

    TextBookAssembly::StoreRequest request;
    request.filePath = filePath;
    request.fileName = fileName;
    request.bookId = *bookId;
    request.notifySync = !givenBookId.has_value();
    request.format = QStringLiteral("docx");
    request.copyFormat = QStringLiteral("docx");
    request.storedCopyPath = LocalBookStore::docxPath(*bookId);
    return TextBookAssembly::store(request, numbered);
}

QHash<QString, int> headingLevels(const QString &filePath, QList<Unit> units)
{
    const Expected<QList<DocxXmlParser::Paragraph>> read = readParagraphs(filePath);
    if (!read)
        return {};
    // The unit texts the import makes of each paragraph, in document order,
    // which is the order of the stored units too (grouping into chapters
    // moves no paragraph).
    struct Piece
    {
        QString text;
        int level = 0;
    };
    QList<Piece> pieces;
    for (const DocxXmlParser::Paragraph &p : *read) {
        for (const QString &text : unitTexts({ p.text }))
            pieces.append({ text, p.headingLevel });
    }
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit &a, const Unit &b) { return a.order < b.order; });
    // Matched in step, so that a body paragraph worded as a heading stays
    // body text; a unit with no piece near (a book stored by an older import
    // that left its headings out of the text, or a document edited since)
    // is passed over, a short way ahead at most.
    constexpr qsizetype lookAhead = 16;
    QHash<QString, int> levels;
    qsizetype next = 0;
    for (const Unit &unit : std::as_const(units)) {
        const qsizetype end = std::min(pieces.size(), next + lookAhead);
        for (qsizetype k = next; k < end; ++k) {
            if (pieces.at(k).text != unit.text)
                continue;
            if (pieces.at(k).level > 0)
                levels.insert(unit.uid, pieces.at(k).level);
            next = k + 1;
            break;
        }
    }
    return levels;
}

} // namespace LocalDocxImporter

} // namespace folivo
