/*
 * Answers questions about a book's files in the account and reads the local copies of its index
 * and content files. One group of functions compares the file ids in a book's payload with the
 * sync state's file records and installed files. The other decodes chunk, vector and content files
 * from disk, going through shared readers that report failures as errors. Vectors are loaded only
 * after the dimension, chunk count and file size agree. The functions keep no state of their own;
 * dropBookCachesIfOwner and an installing readStagedContentHeader act on the local book store.
 */
#include "sync/files/BookFileHelpers.h"

#include "library/store/BookSyncError.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Json.h"
#include "service/BookContentResponse.h"
#include "sync/transport/AccountSyncClient.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>

namespace folivo {

namespace {

// A missing key and a value that is not a string both give nullopt; an empty string still counts
// as an id.
std::optional<QString> payloadFileId(const JSONValue::Object &payload, const QString &component)
{
    const auto it = payload.constFind(fileIdKey(component));
    if (it == payload.constEnd() || !it->isString())
        return std::nullopt;
    return it->toString();
}

Error indexFileReadError(const QString &path, const QString &what)
{
    return Error(QStringLiteral("folivo.file"), 256, QStringLiteral("%1: %2").arg(what, path));
}

// The whole file, mapped when the file system allows it (a copy otherwise).
Expected<QByteArray> readIndexFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return indexFileReadError(path, QStringLiteral("Cannot open"));
    const qint64 size = file.size();
    // An empty file cannot be mapped, so it is returned as empty bytes, and the decoder that gets
    // them decides whether that is an error.
    if (size == 0)
        return QByteArray();
    if (uchar *mapped = file.map(0, size)) {
        // This constructor copies the bytes, so the result stays valid after the unmap.
        QByteArray bytes(reinterpret_cast<const char *>(mapped), qsizetype(size));
        file.unmap(mapped);
        return bytes;
    }
    QByteArray bytes = file.readAll();
    // readAll reports a failure only by returning fewer bytes, hence the comparison with the size
    // taken before.
    if (bytes.size() != size)
        return indexFileReadError(path, QStringLiteral("Cannot read"));
    return bytes;
}

Expected<QList<BookChunk>> decodeChunkFile(const QString &chunksPath)
{
    Expected<QByteArray> bytes = readIndexFile(chunksPath);
    if (!bytes)
        return bytes.error();
    JsonResult<QList<BookChunk>> chunks = Json::fromBytes<QList<BookChunk>>(*bytes);
    if (!chunks)
        return Error(QStringLiteral("folivo.sync.decode"), 1,
                     QStringLiteral("Undecodable chunk file: ") + chunks.error().toString());
    return std::move(chunks).value();
}

// Must hold before a dimension is multiplied into a byte count, so that a wild value from a record
// cannot overflow the product.
bool dimensionInRange(qint64 dim) { return dim >= 1 && dim <= maxVectorDimension; }

} // namespace

QStringList bookFileComponents()
{
    return { QStringLiteral("original"), QStringLiteral("content"), QStringLiteral("chunks"),
             QStringLiteral("vectors"), QStringLiteral("cover") };
}

// For example, "cover" gives "coverFileId".
QString fileIdKey(const QString &component) { return component + QStringLiteral("FileId"); }

// Strict about gaps: a component without an id in the payload gives false, where
// allComponentsInstalled skips it. An empty component list gives true.
bool hasKnownFileRecords(const QStringList &components, const JSONValue::Object &payload,
                         const AccountSyncState &state)
{
    for (const QString &component : components) {
        const std::optional<QString> id = payloadFileId(payload, component);
        if (!id || !state.files.contains(*id))
            return false;
    }
    return true;
}

// Compares ids, not mere presence, so a component installed under an older id counts as not
// installed. With original "a" and content "b" in the payload and only original "a" installed, the
// result is false; if the payload had no content id, it would be true.
bool allComponentsInstalled(const QStringList &components, const JSONValue::Object &payload,
                            const QString &bookId, const AccountSyncState &state)
{
    const QMap<QString, QString> installed = state.installedFiles.value(bookId);
    for (const QString &component : components) {
        const std::optional<QString> id = payloadFileId(payload, component);
        if (!id)
            continue;
        const auto it = installed.constFind(component);
        if (it == installed.constEnd() || *it != *id)
            return false;
    }
    return true;
}

// True only when the book's payload says digestReady, its original has a file record with exactly
// this hash, and no import of the book is pending in the trash. A null trash skips that last test.
bool hasDigestReadyCopy(const AccountSyncState &state, const QString &bookId, const QString &sha256,
                        BookTrashStore *trash)
{
    const auto entity
        = state.entities.constFind(accountSyncEntityKey(QStringLiteral("book"), bookId));
    if (entity == state.entities.constEnd() || !entity->payload.isObject())
        return false;
    const JSONValue::Object payload = entity->payload.toObject();
    const auto ready = payload.constFind(QStringLiteral("digestReady"));
    if (ready == payload.constEnd() || !ready->isBool() || !ready->toBool())
        return false;
    const std::optional<QString> original = payloadFileId(payload, QStringLiteral("original"));
    if (!original)
        return false;
    const auto record = state.files.constFind(*original);
    if (record == state.files.constEnd() || record->sha256 != sha256)
        return false;
    return !(trash && trash->hasPendingImportForCurrentUser(bookId));
}

QString accountSyncOwnerKey(const AccountSyncStorage &storage)
{
    return storage.scopedDefaultsKey(QStringLiteral("folivo.accountSync.owner"));
}

// Does nothing unless both the user and the owner key are still those the caller started with. The
// key is compared as well because it can change while the user stays the same, when account
// storage becomes active.
void dropBookCachesIfOwner(const AccountSyncStorage &storage, const QString &account,
                           const QString &ownerKey, const QString &bookId)
{
    const std::optional<QString> signedIn = storage.currentUserId();
    if (!signedIn || *signedIn != account || accountSyncOwnerKey(storage) != ownerKey)
        return;
    // Readiness is dropped before the event goes out, so a directly connected listener does not
    // find the old value.
    LocalBookStore::invalidateReadiness(bookId);
    // The retriever's sessions follow the store's index event.
    Q_EMIT LocalBookStore::events().indexFilesChanged(bookId);
}

// Has its own code, apart from indexFileReadError's, so a caller can tell a file with wrong
// contents from one that could not be read.
Error corruptIndexFileError(const QString &detail)
{
    return Error(QStringLiteral("folivo.file"), 259,
                 QStringLiteral("The book's index files are damaged: ") + detail);
}

// Decodes the whole file to count, so an undecodable chunk file is an error rather than a count of
// 0.
Expected<qint64> countChunks(const QString &chunksPath)
{
    const Expected<QList<BookChunk>> chunks = decodeChunkFile(chunksPath);
    if (!chunks)
        return chunks.error();
    return qint64(chunks->size());
}

// A file that is missing or cannot be decoded is an error; files that merely disagree with `info`
// give false. Only the vector file's size is checked, not its values: 10 chunks of dimension 384
// need 10 × 384 × 4 = 15360 bytes. Zero chunks with an empty vector file match here, while
// loadChunksAndVectorFiles rejects them.
Expected<bool> chunksAndVectorsMatch(const QString &chunksPath, const QString &vectorsPath,
                                     const AccountSyncVectorInfo &info)
{
    const Expected<qint64> count = countChunks(chunksPath);
    if (!count)
        return count.error();
    const QFileInfo vectors(vectorsPath);
    if (!vectors.exists())
        return indexFileReadError(vectorsPath, QStringLiteral("No such file"));
    // The size product is only formed for a dimension the index may have.
    if (!dimensionInRange(info.dim) || *count != info.chunkCount)
        return false;
    return vectors.size() == *count * info.dim * 4;
}

Expected<IndexFileContents> loadChunksAndVectorFiles(const QString &chunksPath,
                                                     const QString &vectorsPath,
                                                     const AccountSyncVectorInfo &info)
{
    Expected<QList<BookChunk>> chunks = decodeChunkFile(chunksPath);
    if (!chunks)
        return chunks.error();
    QFile file(vectorsPath);
    if (!file.open(QIODevice::ReadOnly))
        return indexFileReadError(vectorsPath, QStringLiteral("Cannot open"));

    if (!dimensionInRange(info.dim))
        return corruptIndexFileError(QStringLiteral("dimension %1").arg(info.dim));
    // Requiring the described count to equal the decoded one also bounds the size product below by
    // a list that really fits in memory.
    if (info.chunkCount <= 0 || info.chunkCount != chunks->size())
        return corruptIndexFileError(QStringLiteral("%1 chunks described, %2 found")
                                         .arg(info.chunkCount)
                                         .arg(chunks->size()));
    const qint64 expected = info.chunkCount * info.dim * 4;
    if (file.size() != expected)
        return corruptIndexFileError(
            QStringLiteral("vector file of %1 bytes, %2 expected").arg(file.size()).arg(expected));

    // Either way `bytes` points at exactly `expected` bytes; `unmapped` lives outside the branch
    // so that they stay valid for the conversion.
    uchar *mapped = file.map(0, expected);
    QByteArray unmapped;
    const uchar *bytes = mapped;
    if (!bytes) {
        unmapped = file.readAll();
        if (unmapped.size() != expected)
            return indexFileReadError(vectorsPath, QStringLiteral("Cannot read"));
        bytes = reinterpret_cast<const uchar *>(unmapped.constData());
    }
    IndexFileContents contents;
    // Sized first because the conversion writes into existing elements. 15360 bytes make 3840
    // floats, chunk after chunk, with the byte order swapped where the machine needs it.
    contents.vectors.resize(std::size_t(expected / 4));
    qFromLittleEndian<float>(bytes, qsizetype(contents.vectors.size()), contents.vectors.data());
    if (mapped)
        file.unmap(mapped);
    // Checks the converted floats, which no longer depend on the mapping. A single NaN or infinity
    // rejects the whole index.
    for (const float value : contents.vectors) {
        if (!std::isfinite(value))
            return corruptIndexFileError(QStringLiteral("a vector value is not finite"));
    }
    contents.chunks = std::move(chunks).value();
    return contents;
}

Expected<Book> readContentBookHeader(const QString &contentPath)
{
    const Expected<QByteArray> bytes = readIndexFile(contentPath);
    if (!bytes)
        return bytes.error();
    JsonResult<QJsonObject> object = Json::parseObject(*bytes);
    // A parse error is carried into the same result as a mapping error, so both leave below as one
    // decode error; a read failure has already returned with its own.
    JsonResult<Book> book
        = object ? BookContentResponse::bookFromJson(*object) : JsonResult<Book>(object.error());
    if (!book)
        return Error(QStringLiteral("folivo.sync.decode"), 1,
                     QStringLiteral("Undecodable content file: ") + book.error().toString());
    return std::move(book).value();
}

// Has three outcomes: an error, an empty optional when the file belongs to the expected book but
// `install` is false, or the book as installContentFile returned it.
Expected<std::optional<Book>> readStagedContentHeader(const QString &contentPath,
                                                      const QString &expectedBookId, bool install,
                                                      const QString &libraryFolder)
{
    const Expected<Book> book = readContentBookHeader(contentPath);
    if (!book)
        return book.error();
    // Checked before the install, so a file naming another book never reaches the library folder.
    if (book->id != expectedBookId)
        return makeBookSyncError(BookSyncError::InvalidPackage);
    if (!install)
        return std::optional<Book>();
    Expected<Book> installed = LocalBookStore::installContentFile(contentPath, libraryFolder);
    if (!installed)
        return installed.error();
    return std::optional<Book>(std::move(installed).value());
}

} // namespace folivo
