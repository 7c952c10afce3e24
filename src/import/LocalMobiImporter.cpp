#include "import/LocalMobiImporter.h"

#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalMobiImportError.h"
#include "import/MobiBook.h"
#include "import/MobiEpubWriter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace folivo {

namespace LocalMobiImporter {

namespace {

Error openFailureError(MobiBook::OpenFailure failure)
{
    switch (failure) {
    case MobiBook::OpenFailure::Encrypted:
        return makeLocalMobiImportError(LocalMobiImportError::DrmProtected);
    case MobiBook::OpenFailure::PrintReplica:
        return makeLocalMobiImportError(LocalMobiImportError::UnsupportedFormat);
    case MobiBook::OpenFailure::Other:
        break;
    }
    return makeLocalMobiImportError(LocalMobiImportError::CannotOpen);
}

} // namespace

Expected<void> checkMobi(const QString &filePath)
{
    const MobiBook::OpenResult opened = MobiBook::open(filePath);
    if (!opened.book)
        return openFailureError(opened.failure);
    return {};
}

QString formatName(const QString &fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("azw3") || extension == QLatin1String("azw"))
        return extension;
    return QStringLiteral("mobi");
}

Expected<BookContentResponse> importMobi(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &givenBookId)
{
    const Expected<QString> resolved = ImportIdentity::resolveBookId(filePath, givenBookId);
    if (!resolved)
        return resolved.error();
    const QString bookId = resolved.value();

    MobiBook::OpenResult opened = MobiBook::open(filePath);
    if (!opened.book)
        return openFailureError(opened.failure);
    const MobiBook &book = *opened.book;
    if (!ImportProgress::reached(0.1))
        return ImportProgress::cancelledError();

    // Each call converts into a file of its own, in the user's own folder:
    // the whole book is in it.
    const QString temporaryEpub = QDir(AppPaths::tempWorkDir(AppPaths::TempWork::MobiConversion))
                                      .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                + QStringLiteral(".epub"));
    auto written = MobiEpubWriter::write(book, temporaryEpub);
    if (!written) {
        QFile::remove(temporaryEpub);
        return makeLocalMobiImportError(LocalMobiImportError::ConversionFailed,
                                        written.error().localizedDescription);
    }

    if (!ImportProgress::reached(0.4)) {
        QFile::remove(temporaryEpub);
        return ImportProgress::cancelledError();
    }

    LocalEpubImporter::Options options;
    options.format = formatName(fileName);
    if (const QFileInfo source(filePath); source.exists())
        options.fileSize = source.size();
    if (const auto author = book.author(); author && !author->trimmed().isEmpty())
        options.author = author->trimmed();
    options.coverData = book.cover();
    options.existingBookId = givenBookId;
    options.sourceBookId = bookId;
    // What was just deflated into the file need not be inflated again.
    options.writtenEntries = std::move(*written);
    Expected<BookContentResponse> imported = Error();
    {
        // The EPUB importer's own steps make up the rest of the way.
        const ImportProgress::Range rest(0.4, 1.0);
        imported = LocalEpubImporter::importEpub(temporaryEpub, fileName, options);
    }
    QFile::remove(temporaryEpub);
    if (!imported)
        return imported;

    // The source bytes are kept beside the converted book; a failure only
    // costs the original copy.
    if (const QString original = LocalBookStore::mobiPath(imported->book.id); !original.isEmpty())
        (void)replaceFileAtomically(filePath, original, QStringLiteral("mobi"));
    return imported;
}

} // namespace LocalMobiImporter

} // namespace folivo
