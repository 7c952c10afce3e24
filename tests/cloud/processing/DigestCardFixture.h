/*
 * Puts a book's stored files in place for tests: content, a vector index and a manifest, each at
 * the path LocalBookStore gives for the book id. The helpers are independent, so a test can leave
 * out any piece by not calling its writer. Writers report success as a bool the test can check,
 * while failure() only builds a record in memory and stores nothing.
 */
#pragma once

#include "cloud/import/CloudImportFailure.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/VectorProgressSidecar.h"
#include "service/BookContentResponse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <optional>

namespace folivo::DigestCardFixture {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // WriteOnly truncates, so a second call replaces the file. A short write counts as failure,
    // and empty bytes succeed because 0 == 0.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A content file of `pages` ordinary page texts (none: no `pages` member).
inline bool writeContent(const QString &bookId, const QString &format, std::optional<int> pages,
                         std::optional<bool> scanned = std::nullopt)
{
    BookContentResponse content;
    content.book.id = bookId;
    content.book.title = QStringLiteral("Field Notes");
    content.book.format = format;
    content.book.fileName = QStringLiteral("Field Notes.") + format;
    content.book.isScanned = scanned;
    if (pages) {
        // Engaged before the loop, so a count of 0 gives an empty page list, which is different
        // from no list at all.
        content.pages = QList<BookPageText>();
        for (int i = 1; i <= *pages; ++i)
            content.pages->append(
                { i, QStringLiteral("A page of ordinary text, page %1.").arg(i) });
    }
    return LocalBookStore::saveContent(content).hasValue();
}

// A complete vector index of the current chunker.
inline bool writeCurrentIndex(const QString &bookId)
{
    LocalBookStore::VectorProgressSidecar sidecar;
    // Equal counts are what make the index complete: 1 of 1 chunks done, even though the chunks
    // file itself holds an empty array.
    sidecar.completedChunks = sidecar.totalChunks = 1;
    sidecar.chunkerVersion = QString::fromUtf16(LocalBookStore::CurrentChunkerVersion);
    return writeFile(LocalBookStore::chunksPath(bookId), "[]")
        && writeFile(LocalBookStore::vectorsPath(bookId), QByteArray(16, '\0'))
        && writeFile(LocalBookStore::vectorProgressPath(bookId),
                     QJsonDocument(sidecar.toJson()).toJson());
}

inline bool writeManifestModel(const QString &bookId, const QString &modelId)
{
    BundleManifest manifest;
    // The optional must hold a value before modelId can be set through it.
    manifest.vectors = BundleManifest::VectorInfo();
    manifest.vectors->modelId = modelId;
    return writeFile(LocalBookStore::manifestPath(bookId),
                     QJsonDocument(manifest.toJson()).toJson());
}

inline CloudImportFailure failure(const QString &bookId, const QString &message,
                                  const std::optional<QString> &suggestion)
{
    CloudImportFailure f;
    // A new id on each call keeps two failures of the same book apart.
    f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    f.filename = QStringLiteral("Field Notes.txt");
    f.message = message;
    f.recoverySuggestion = suggestion;
    f.bookId = bookId;
    return f;
}

} // namespace folivo::DigestCardFixture
