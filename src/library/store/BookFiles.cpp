/*
 * Decides where a book's original is stored, checks that a file fits its format, merges manifests
 * on disk and reads a title and author out of an EPUB. Formats are matched in lower case and
 * grouped into families that share a folder and extension. ZIP-based books go through one
 * read-only archive wrapper, which serves both the validation and the metadata reading. The EPUB
 * path runs from the container entry to the package document it names, and a failure on the way
 * there gives no result.
 */
#include "library/store/BookFiles.h"

#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfDocument>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <zip.h>

#include <cerrno>

namespace folivo {

namespace {

// Where a family's files are kept: the folder below the library and the suffix with its dot. Both
// point at string literals, so a copy of the struct stays valid without owning anything.
struct FormatFamily
{
    const char *folder;
    const char *extension;
};

std::optional<FormatFamily> familyOf(const QString &format)
{
    const QString f = format.toLower();
    if (f == QLatin1String("pdf"))
        return FormatFamily { "pdf", ".pdf" };
    // These formats share one place on disk, and validateBookFile asks the same container entry of
    // all four, so the two lists have to agree.
    if (f == QLatin1String("epub") || f == QLatin1String("mobi") || f == QLatin1String("azw")
        || f == QLatin1String("azw3"))
        return FormatFamily { "epub", ".epub" };
    if (f == QLatin1String("docx"))
        return FormatFamily { "docx", ".docx" };
    if (f == QLatin1String("txt") || f == QLatin1String("md"))
        return FormatFamily { "txt", ".txt" };
    return std::nullopt;
}

// A ZIP archive opened read-only; closed (discarded) with the object.
class ZipReader
{
public:
    explicit ZipReader(const QString &path)
    {
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
        // On failure libzip gives only a code. The text made from it belongs to the temporary
        // error object, so it is copied into m_error before zip_error_fini releases it.
        if (!m_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            m_errorCode = code;
            m_error = QString::fromLocal8Bit(zip_error_strerror(&error));
            zip_error_fini(&error);
        }
    }
    ~ZipReader()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    // The destructor discards the archive, so a copy would discard the same handle twice.
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    QString errorString() const { return m_error; }
    int errorCode() const { return m_errorCode; }

    bool hasEntry(const char *name) const { return m_zip && zip_name_locate(m_zip, name, 0) >= 0; }
    // An entry whose name would leave the folder it is unpacked into: an
    // absolute path, a drive or a ".." component (either slash counts).
    bool hasEscapingEntry() const
    {
        if (!m_zip)
            return false;
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            // The raw flag asks for the name's stored bytes instead of libzip's converted form.
            const char *raw = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
            // A name that cannot be read cannot be checked, so it counts as escaping.
            if (!raw)
                return true;
            // Latin-1 maps each byte to one character, so slashes, colons and dots are found even
            // when the name is not valid UTF-8. Backslashes become slashes first, which lets one
            // set of tests cover both.
            const QString name
                = QString::fromLatin1(raw).replace(QLatin1Char('\\'), QLatin1Char('/'));
            // Any second character ":" counts as a drive, so "C:book" is refused, and so is
            // "1:notes.txt".
            if (name.startsWith(QLatin1Char('/'))
                || (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
                return true;
            // Whole components are compared: "a/../b" is refused, while "a..b/c" passes.
            const QStringList parts = name.split(QLatin1Char('/'));
            if (parts.contains(QStringLiteral("..")))
                return true;
        }
        return false;
    }

    // The entry's bytes, read in 16 KiB pieces with its checksum checked;
    // nothing when it is missing, damaged or larger than `limit` bytes.
    std::optional<QByteArray> read(const QByteArray &name, qint64 limit) const
    {
        if (!m_zip)
            return std::nullopt;
        const zip_int64_t index = zip_name_locate(m_zip, name.constData(), 0);
        if (index < 0)
            return std::nullopt;
        zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
        if (!file)
            return std::nullopt;
        QByteArray bytes;
        char buffer[16384];
        bool failed = false;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            // Counts unpacked bytes before they are appended, so an entry that expands far beyond
            // its packed size is stopped early. An entry of exactly `limit` bytes still passes.
            // The loop is left by break, not return, so that zip_fclose below runs on failure too.
            if (bytes.size() + n > limit) {
                failed = true;
                break;
            }
            bytes.append(buffer, qsizetype(n));
        }
        // zip_fclose reports a checksum mismatch found at the end of the entry.
        if (zip_fclose(file) != 0)
            failed = true;
        if (failed)
            return std::nullopt;
        return bytes;
    }

private:
    zip_t *m_zip = nullptr;
    QString m_error;
    int m_errorCode = 0;
};

// Package documents are small; a far larger entry is not a sound book.
constexpr qint64 MaxMetadataEntryBytes = 8 * 1024 * 1024;

// Strict decoding: one malformed sequence rejects the whole text. Stateless makes a sequence cut
// off at the end an error as well, instead of holding it back for a next call.
std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Has to follow the assignment to a QString, because that is when the decoding is done.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The first element with this qualified name, as (found, attribute or text).
// Reading stops at the first element found; a parse error before it gives nothing.
std::optional<QString> firstElementAttribute(const QString &xml, QStringView element,
                                             const QString &attribute)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.qualifiedName() == element) {
            const QXmlStreamAttributes attributes = reader.attributes();
            // The first match settles the search: when it lacks the attribute, later elements of
            // the same name are not tried.
            if (!attributes.hasAttribute(attribute))
                return std::nullopt;
            return attributes.value(attribute).toString();
        }
    }
    return std::nullopt;
}

// Absent means the document parsed to its end without the element; Failed means a parse error came
// before or inside it.
enum class ElementText { Found, Absent, Failed };

// Writes to `text` only when it returns Found, so the caller's string is otherwise unchanged. The
// name is compared with its prefix as written in the document, not by namespace.
ElementText firstElementText(const QString &xml, QStringView element, QString *text)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.qualifiedName() == element) {
            // Text inside nested markup is included; by default a child element would be an error.
            // simplified() then turns "  The\n Book " into "The Book", and an empty element is
            // Found with empty text.
            const QString raw = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (reader.hasError())
                return ElementText::Failed;
            *text = raw.simplified();
            return ElementText::Found;
        }
    }
    return reader.hasError() ? ElementText::Failed : ElementText::Absent;
}

} // namespace

Expected<QString> localBookFilePath(const QString &bookId, const QString &format)
{
    // Both checks come before ensureDirectory, so a refused call leaves no folder behind. The id
    // is used as the file name just as it is, which is why it has to be valid first.
    const std::optional<FormatFamily> family = familyOf(format);
    if (!family || !LocalBookStore::isValidBookId(bookId))
        return makeBookSyncError(BookSyncError::InvalidPackage);
    const QString library = LocalBookStore::libraryDirectory();
    const QString folder = QDir(library).filePath(QString::fromLatin1(family->folder));
    LocalBookStore::ensureDirectory(folder);
    return QDir(folder).filePath(bookId + QString::fromLatin1(family->extension));
}

bool isPlainFileName(const QString &name)
{
    // "." and ".." need tests of their own because each equals its own last component. For "a/b"
    // fileName() gives "b" and for "a/" it gives nothing, so both fail the comparison.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && QFileInfo(name).fileName() == name;
}

Expected<void> validateBookFile(const QString &filePath, const QString &format)
{
    const QFileInfo info(filePath);
    if (!info.exists())
        return Error(QStringLiteral("folivo.file"), ENOENT,
                     QStringLiteral("No such file: %1").arg(filePath));
    // Folders and empty files are refused here for every format, which is all the checking that
    // txt and md get.
    if (!info.isFile() || info.size() <= 0)
        return makeBookSyncError(BookSyncError::InvalidPackage);

    const QString f = format.toLower();
    if (f == QLatin1String("pdf")) {
        QPdfDocument document;
        if (document.load(filePath) != QPdfDocument::Error::None || document.pageCount() < 1)
            return makeBookSyncError(BookSyncError::InvalidPackage);
        return {};
    }
    // Set by the ZIP-based branches; the others return, so it is not null when the archive is
    // opened.
    const char *requiredEntry = nullptr;
    if (f == QLatin1String("epub") || f == QLatin1String("mobi") || f == QLatin1String("azw")
        || f == QLatin1String("azw3"))
        requiredEntry = "META-INF/container.xml";
    else if (f == QLatin1String("docx"))
        requiredEntry = "word/document.xml";
    else if (f == QLatin1String("txt") || f == QLatin1String("md"))
        return {};
    else
        return makeBookSyncError(BookSyncError::InvalidPackage);

    const ZipReader zip(filePath);
    if (!zip.isOpen())
        return Error(QStringLiteral("libzip"), zip.errorCode(), zip.errorString());
    if (!zip.hasEntry(requiredEntry) || zip.hasEscapingEntry())
        return makeBookSyncError(BookSyncError::InvalidPackage);
    return {};
}

Expected<void> mergeManifestFile(const BundleManifest &manifest, const QString &filePath)
{
    QJsonObject merged;
    // An old file that is missing, unparsable or not an object leaves `merged` empty, and the
    // write starts afresh. The QFile is closed when this block ends, so it is not held open during
    // the write.
    if (QFileInfo::exists(filePath)) {
        QFile file(filePath);
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument old = QJsonDocument::fromJson(file.readAll());
            if (old.isObject())
                merged = old.object();
        } else if (!QFileInfo::exists(filePath)) {
            // Gone between the two looks: someone else is replacing it.
            return makeBookSyncError(BookSyncError::WaitingForSource);
        }
    }

    const QJsonObject fresh = manifest.toJson();
    // Removes owned keys that the manifest no longer has, which inserting alone would leave
    // behind. If the manifest owns a and b, merging {"b":3} into {"a":1,"x":2} gives
    // {"b":3,"x":2}: a goes, and x stays because it is not owned.
    for (const QString &key : BundleManifest::ownedKeys()) {
        if (!fresh.contains(key))
            merged.remove(key);
    }
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
        merged.insert(it.key(), it.value());

    // QJsonObject keeps its keys sorted, so the document is written sorted.
    const QByteArray bytes = QJsonDocument(merged).toJson(QJsonDocument::Compact);
    QString error;
    if (!AtomicFile::write(filePath, bytes, &error))
        return Error(QStringLiteral("folivo.file"), 0, error);
    return {};
}

std::optional<EpubTitleAndAuthor> epubTitleAndAuthor(const QString &filePath)
{
    if (!QFileInfo(filePath).isFile())
        return std::nullopt;
    const ZipReader zip(filePath);
    if (!zip.isOpen())
        return std::nullopt;

    const std::optional<QByteArray> containerBytes
        = zip.read(QByteArrayLiteral("META-INF/container.xml"), MaxMetadataEntryBytes);
    if (!containerBytes)
        return std::nullopt;
    const std::optional<QString> container = utf8Text(*containerBytes);
    if (!container)
        return std::nullopt;
    // The path is used as an entry name from the archive's root, not relative to META-INF.
    const std::optional<QString> packagePath
        = firstElementAttribute(*container, u"rootfile", QStringLiteral("full-path"));
    if (!packagePath || packagePath->isEmpty())
        return std::nullopt;

    const std::optional<QByteArray> packageBytes
        = zip.read(packagePath->toUtf8(), MaxMetadataEntryBytes);
    if (!packageBytes)
        return std::nullopt;
    const std::optional<QString> package = utf8Text(*packageBytes);
    if (!package)
        return std::nullopt;
    // A package document that is not XML at all is unreadable.
    {
        // Reads only as far as the root element. Damage further on does not fail the call: if the
        // XML breaks between the title and the creator, the title is still returned and the author
        // stays empty.
        QXmlStreamReader probe(*package);
        while (!probe.atEnd() && probe.readNext() != QXmlStreamReader::StartElement) { }
        if (probe.hasError())
            return std::nullopt;
    }

    EpubTitleAndAuthor result;
    QString text;
    // Each search starts again from the top of the document, so the order of the two elements does
    // not matter.
    if (firstElementText(*package, u"dc:title", &text) == ElementText::Found)
        result.title = text;
    if (firstElementText(*package, u"dc:creator", &text) == ElementText::Found)
        result.author = text;
    return result;
}

} // namespace folivo
