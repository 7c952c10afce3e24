#include "import/LibraryReaderDocuments.h"

#include "import/LocalDocxImporter.h"
#include "import/LocalEpubImporter.h"
#include "library/store/LocalBookStore.h"
#include "reader/epub/EpubReaderBuilder.h"

#include <QFileInfo>

namespace folivo {

namespace {

// Plain text, Markdown and Word books are stored as their text units and
// never had an EPUB to build a reader document from.
bool isStoredAsUnits(const BookContentResponse &content)
{
    const QString &format = content.book.format;
    return format == QLatin1String("txt") || format == QLatin1String("md")
        || format == QLatin1String("docx");
}

} // namespace

std::optional<QString> LibraryReaderDocuments::document(const QString &bookId,
                                                        const QString &fileName,
                                                        const BookContentResponse &content)
{
    if (isStoredAsUnits(content) && !content.units.isEmpty()
        && !QFileInfo::exists(LocalBookStore::epubPath(bookId))) {
        // A Word book's headings are stored as paragraphs; which of them are
        // headings, and of what rank, its kept source document tells.
        const QHash<QString, int> headings = content.book.format == QLatin1String("docx")
            ? LocalDocxImporter::headingLevels(LocalBookStore::docxPath(bookId), content.units)
            : QHash<QString, int>();
        return EpubReaderBuilder::documentFromUnits(content.units, headings);
    }
    return LocalEpubImporter::ensureReaderDocument(bookId, fileName, content);
}

ReaderDocumentSource LibraryReaderDocuments::source()
{
    return { &LibraryReaderDocuments::document,
             [] { return LocalEpubImporter::lastRebuildFailure(); } };
}

} // namespace folivo
