#pragma once

#include "platform/Expected.h"
#include "reader/epub/EpubArchiveLimits.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/dom/HtmlParser.h"
#include "service/BookContentResponse.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class DomNode;
class ZipArchiveReader;

// Turns an EPUB file into a stored book: vets the whole archive against the
// archive limits, finds the package document through META-INF/container.xml,
// reads its title, creator, manifest and spine, has the reader-document
// builder make the chapters, units and reader document, and stores the
// source copy, the reader document, the content and the cover.
//
// Every operation is synchronous and keeps no state between calls (apart
// from the two rebuild diagnostics); run it off the main thread.
//
// Failures come back as Error values: a LocalImportStageError (see
// import/LocalImportStageError.h) wrapping a LocalEpubImportError or an error
// of the archive layer, or, unwrapped, the error of the content identity,
// of installing the source copy or of saving the content. A failed import
// leaves no file of its own behind.
namespace LocalEpubImporter {

struct ManifestItem
{
    QString id;
    QString href; // as written, relative to the package document
    QString type; // media-type, empty when absent
    QString props; // properties, empty when absent
};

struct Options
{
    std::optional<QString> format; // recorded format; absent: "epub"
    std::optional<qint64> fileSize; // recorded size; absent: the stored copy's
    std::optional<QString> author; // replaces the package's creator
    std::optional<QByteArray> coverData; // replaces the archive's cover
    // A book that already exists (bundles, trash restore, rebuild): its id is
    // used and the sync trigger is not told.
    std::optional<QString> existingBookId;
    // An id derived from another source file (a converted MOBI): used as the
    // id, and the sync trigger is told.
    std::optional<QString> sourceBookId;
    // The archive's entries by name as the caller has just written them into
    // the file (a converted MOBI): read from here instead of inflated again.
    EpubArchiveLimits::KnownEntries writtenEntries;
    // Rebuild only the missing reader document of a stored book, keeping its
    // stored unit uids and chapter ids.
    bool rebuild = false;
    // Rebuild only: the stored content to match; absent: read <id>.json.
    std::optional<BookContentResponse> savedContent;
};

Expected<BookContentResponse> importEpub(const QString &filePath, const QString &fileName,
                                         const Options &options = {});

// Whether the file opens as an EPUB archive within the limits whose
// container names a readable package document (what the import checks
// first): the import's own error when not.
Expected<void> checkEpub(const QString &filePath);

// The reader document of a stored book: the file when it can be read, else
// rebuilt from epub/<id>.epub in rebuild mode and read again. Nothing when it
// cannot be produced (see lastRebuildFailure). Never fails otherwise.
std::optional<QString> ensureReaderDocument(const QString &bookId, const QString &fileName,
                                            const std::optional<BookContentResponse> &content = {});

// Why the last anchor restoration failed ("count saved=N rebuilt=M" or
// "text differs at ..."), and why the last ensureReaderDocument produced
// nothing. Process-wide; the last writer wins.
std::optional<QString> lastAnchorMismatch();
std::optional<QString> lastRebuildFailure();

// ---- Steps, exposed for their tests ---------------------------------------------

// The bytes of the entry at `path` (exact, then percent-decoded, then a
// case-insensitive scan with backslashes as slashes), at most `cap` bytes;
// an entry held in `written` under the exact name is taken from there.
std::optional<QByteArray> readEntry(const ZipArchiveReader &archive, const QString &path,
                                    qint64 cap,
                                    const EpubArchiveLimits::KnownEntries &written = {});
// The package document as read by the lenient XML front end (an empty
// document when it holds no element or nests too deeply; `failure` says which).
std::unique_ptr<DomNode> parsePackage(const QString &packageText,
                                      HtmlParser::ParseFailure *failure = nullptr);
// The text of the first element of that name (any case), white space
// collapsed and trimmed.
std::optional<QString> metadataText(const DomNode &package, const QString &elementName);
std::optional<QString> metadataText(const QString &packageText, const QString &elementName);
// The manifest's items with an id and an href, and the spine's idrefs, in
// document order; element names match in any case and with any prefix.
QList<ManifestItem> manifestItems(const DomNode &package);
QStringList spineIdrefs(const DomNode &package);
// The spine's page-progression-direction (any case); unstated when absent or
// neither "ltr" nor "rtl".
EpubReaderBuilder::PageProgression pageProgression(const DomNode &package);
// The first full-path attribute of the container document.
std::optional<QString> packagePathOf(const QString &containerText);
// The cover image bytes the package points at, or nothing.
std::optional<QByteArray> detectCover(const ZipArchiveReader &archive, const DomNode &package,
                                      const QString &packagePath, const QList<ManifestItem> &items,
                                      const EpubArchiveLimits::KnownEntries &written = {});

// The rebuilt document with its data-uid and chapter section ids rewritten to
// the stored ones, or nothing when the rebuilt units do not reproduce the
// stored units (lastAnchorMismatch then says why) or the document cannot be
// mapped.
std::optional<QString> restoreAnchors(const QList<Unit> &rebuiltUnits,
                                      const QString &rebuiltDocument,
                                      const BookContentResponse &storedContent);
// The text without any white space or line break.
QString compactText(const QString &text);

// The rebuild steps after the first build, for importEpub's rebuild mode.
Expected<BookContentResponse> finishRebuild(const QString &bookId,
                                            const QList<EpubReaderBuilder::SpineDoc> &spineDocs,
                                            const EpubReaderBuilder::Output &firstBuild,
                                            const std::optional<BookContentResponse> &savedContent,
                                            EpubReaderBuilder::PageProgression progression
                                            = EpubReaderBuilder::PageProgression::Unstated);

} // namespace LocalEpubImporter

} // namespace folivo
