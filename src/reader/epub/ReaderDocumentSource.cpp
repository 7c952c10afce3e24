/*
 * Binds both callbacks to functions of LocalEpubImporter and captures nothing, so the returned
 * source can be copied and outlive its maker.
 */
#include "reader/epub/ReaderDocumentSource.h"

#include "import/LocalEpubImporter.h"

namespace folivo {

ReaderDocumentSource ReaderDocumentSource::library()
{
    return { [](const QString &bookId, const QString &fileName,
                const BookContentResponse &content) {
                return LocalEpubImporter::ensureReaderDocument(bookId, fileName, content);
            },
             [] { return LocalEpubImporter::lastRebuildFailure(); } };
}

} // namespace folivo
