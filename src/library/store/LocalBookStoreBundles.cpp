// A bundle folder's descriptive facts worked out from everything it holds,
// written back into its manifest and brought into the library's manifest copy
// and content header.

#include "library/store/BookBundleManager.h"
#include "library/store/BookFiles.h"
#include "library/store/BundleManifest.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreQueue.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/TitleCleaner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace folivo {

namespace LocalBookStore {

namespace {

const QStringList bodyCandidates
    = { QStringLiteral("book.epub"), QStringLiteral("book.pdf"), QStringLiteral("book.docx"),
        QStringLiteral("book.txt"), QStringLiteral("book.md") };

// A missing key and a value of another type both give nothing, while an empty string counts as
// present. The callers rely on that difference.
std::optional<QString> stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Tries the name the manifest records, then "book." plus the format, then the fixed candidates, so
// a stale or missing name still leads to a body that exists on disk.
std::optional<QString> findBodyFile(const QDir &bundle, const QJsonObject &dictionary,
                                    const std::optional<QString> &format)
{
    const auto present
        = [&bundle](const QString &name) { return QFileInfo(bundle.filePath(name)).isFile(); };
    // QDir::filePath returns an absolute path unchanged, so the recorded name must pass
    // isPlainFileName before it is looked up in the bundle.
    if (const std::optional<QString> named
        = stringMember(dictionary, QStringLiteral("bodyFileName"));
        named && isPlainFileName(*named) && present(*named))
        return named;
    if (format && !format->isEmpty()) {
        // Kindle formats are looked up under the EPUB name: "AZW3" becomes "azw3", then "epub",
        // and the file sought is book.epub.
        QString extension = format->toLower();
        if (extension == QLatin1String("mobi") || extension == QLatin1String("azw")
            || extension == QLatin1String("azw3"))
            extension = QStringLiteral("epub");
        const QString name = QStringLiteral("book.") + extension;
        if (isPlainFileName(name) && present(name))
            return name;
    }
    for (const QString &candidate : bodyCandidates) {
        if (present(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Reads the bundle's own content.json, not the library's "<id>.json" that loadContent reads.
std::optional<BookContentResponse> readBundleContent(const QDir &bundle)
{
    QFile file(bundle.filePath(QStringLiteral("content.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Json::fromBytes<BookContentResponse>(file.readAll()).toOptional();
}

} // namespace

bool isMeaningfulTitle(const std::optional<QString> &title)
{
    return title && !title->trimmed().isEmpty() && !isUserBookId(*title);
}

// Later sources override earlier ones: manifest, then content.json for the gaps, then the EPUB
// body, then the user's overrides. The call waits for the content queue when it updates the
// header, so it must not run inside a job of that queue.
BundleMetadata readBundleMetadata(const QString &bundlePath, const QString &bookId)
{
    const QDir bundle(bundlePath);
    const bool validId = isValidBookId(bookId);

    // 1. The bundle's manifest, as a loose object so unknown keys survive.
    QJsonObject dictionary;
    // Set as soon as the file opens, even if it does not parse as an object. Step 10 takes it to
    // mean that a manifest was there, and compares against it to skip needless writes.
    std::optional<QByteArray> originalBytes;
    {
        QFile file(bundle.filePath(QStringLiteral("manifest.json")));
        if (file.open(QIODevice::ReadOnly)) {
            originalBytes = file.readAll();
            const QJsonDocument document = QJsonDocument::fromJson(*originalBytes);
            if (document.isObject())
                dictionary = document.object();
        }
    }
    // 2. The library's copy.
    const std::optional<BundleManifest> copy = validId ? readManifest(bookId) : std::nullopt;

    // 3. What the manifest says.
    std::optional<QString> title = stringMember(dictionary, QStringLiteral("title"));
    // Kept uncleaned because an author stored as an empty string counts as known, whereas one that
    // only cleaning emptied sends step 4 to the content.
    const std::optional<QString> rawAuthor = stringMember(dictionary, QStringLiteral("author"));
    QString author = TitleCleaner::cleanAuthor(rawAuthor);
    std::optional<QString> format = stringMember(dictionary, QStringLiteral("format"));
    std::optional<QString> fileName = stringMember(dictionary, QStringLiteral("fileName"));

    // 4. The bundle's content fills the gaps, read only when there are some.
    const bool complete = isMeaningfulTitle(title) && format && fileName
        && dictionary.contains(QStringLiteral("author"))
        && (!author.isEmpty() || rawAuthor == QString());
    if (!complete) {
        if (const std::optional<BookContentResponse> content = readBundleContent(bundle)) {
            const Book &book = content->book;
            if (!isMeaningfulTitle(title))
                title = book.title;
            if (author.isEmpty())
                author = TitleCleaner::cleanAuthor(book.author);
            if (!format)
                format = book.format;
            if (!fileName)
                fileName = book.fileName;
        }
    }

    // 5, 6. The body file decides the format; an EPUB body names its book.
    const std::optional<QString> bodyFileName = findBodyFile(bundle, dictionary, format);
    if (bodyFileName) {
        // The suffix replaces whatever the manifest said: a book recorded as "mobi" whose body is
        // book.epub has the format "epub" from here on.
        format = QFileInfo(*bodyFileName).suffix();
        if (*format == QLatin1String("epub")) {
            if (const std::optional<EpubTitleAndAuthor> epub
                = epubTitleAndAuthor(bundle.filePath(*bodyFileName))) {
                if (isMeaningfulTitle(epub->title))
                    title = epub->title;
                const QString epubAuthor = TitleCleaner::cleanAuthor(epub->author);
                if (!epubAuthor.isEmpty())
                    author = epubAuthor;
            }
        }
    }

    // 7. The user's own choices win.
    if (validId) {
        if (const std::optional<QString> own = titleOverride(bookId))
            title = own;
        // An override may be empty, and then it clears the author found so far.
        if (const std::optional<QString> own = authorOverride(bookId))
            author = *own;
    }

    // 8. File name and title stand in for each other.
    const bool formatKnown = format && !format->isEmpty();
    // With the title "Emma", the format "epub" and no file name, the file name becomes
    // "Emma.epub". Without a known format no name is made up.
    if (!isMeaningfulTitle(title) && fileName)
        title = TitleCleaner::cleanTitle(*fileName);
    else if (!fileName && isMeaningfulTitle(title) && formatKnown)
        fileName = *title + QLatin1Char('.') + *format;

    // 9. The completed facts.
    if (isMeaningfulTitle(title))
        dictionary.insert(QStringLiteral("title"), *title);
    // Written even when empty, so the next call finds the key and does not read the content for
    // the author alone.
    dictionary.insert(QStringLiteral("author"), author);
    if (format)
        dictionary.insert(QStringLiteral("format"), *format);
    if (fileName)
        dictionary.insert(QStringLiteral("fileName"), *fileName);
    if (bodyFileName)
        dictionary.insert(QStringLiteral("bodyFileName"), *bodyFileName);

    // 10. Written back only over a manifest that was there, never for a
    // deleted book.
    const DeletedBooks *deleted = state().deletedBooks();
    // Without an installed DeletedBooks no book counts as tombstoned.
    if (originalBytes && validId && !(deleted && deleted->isTombstoned(bookId))) {
        // QJsonObject keeps its keys sorted.
        const QByteArray bytes = QJsonDocument(dictionary).toJson(QJsonDocument::Compact);
        // Sorted keys and compact output give the same bytes for the same facts, so a repeated
        // call leaves the file alone. The library's copy and the header are still brought in line
        // below.
        if (bytes != *originalBytes)
            (void)AtomicFile::write(bundle.filePath(QStringLiteral("manifest.json")), bytes);
        if (const std::optional<BundleManifest> decoded
            = Json::fromBytes<BundleManifest>(bytes).toOptional()) {
            BundleManifest merged;
            // Starting from the library's copy keeps its other fields; only the five descriptive
            // ones are taken from the bundle.
            if (copy) {
                merged = *copy;
            } else {
                merged.formatVersion = BundleManifest::CurrentFormatVersion;
                merged.bookId = bookId;
            }
            merged.title = decoded->title;
            merged.format = decoded->format;
            merged.author = decoded->author;
            merged.fileName = decoded->fileName;
            merged.bodyFileName = decoded->bodyFileName;
            // Loading and saving the content form one job, so no page text or title edit on the
            // queue can fall between them and be overwritten. The lambda borrows locals, so the
            // job must end before this call returns.
            runOnContentQueue([&] { syncContentHeader(bookId, merged); });
            writeManifest(merged, bookId);
        }
    }

    // 12.
    BundleMetadata facts;
    // The placeholder goes only to the caller; step 9 never stores it in the manifest.
    facts.title = isMeaningfulTitle(title)
        ? *title
        : QCoreApplication::translate("LocalBookStore", "Fetching book info…");
    facts.author = author;
    facts.format = format.value_or(QString());
    facts.fileName = fileName;
    facts.bodyFileName = bodyFileName;
    return facts;
}

// Does not queue itself: the caller must run it on the content queue, as readBundleMetadata does.
void syncContentHeader(const QString &bookId, const BundleManifest &manifest)
{
    const std::optional<BookContentResponse> content = loadContent(bookId);
    if (!content)
        return;
    // A save rewrites the file and posts libraryDidChange, so matching headers stop here. The
    // content's author is cleaned before comparing, so a difference that cleaning removes causes
    // no rewrite. A manifest lacking either field never counts as matching.
    if (manifest.title && *manifest.title == content->book.title && manifest.author
        && *manifest.author == TitleCleaner::cleanAuthor(content->book.author))
        return;
    (void)saveContent(BookBundleManager::makeBook(*content, content, manifest));
}

} // namespace LocalBookStore

} // namespace folivo
