/*
 * Gives reader tests their surroundings: settings and a web profile kept under a test folder, and
 * book content made from real EPUB files. The build step reads a file's spine and runs the
 * reader's document builder on it, and the result can be served through an environment or put into
 * the local book store. Script calls are turned into blocking ones by running the event loop until
 * the page answers.
 */
#include "ReaderTestWorld.h"

#include "EpubTestArchive.h"
#include "EventLoopWait.h"
#include "import/LibraryReaderDocuments.h"
#include "library/store/LocalBookStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QWebEnginePage>

namespace folivo {

// Members are initialised in the order the class declares them, so the defaults and the system
// appearance must be declared before those that take them.
ReaderTestWorld::ReaderTestWorld(const QString &home)
    : defaults(home + QStringLiteral("/reader-defaults.json"))
    , themes(defaults)
    , appearance(defaults, system)
    , profile(home + QStringLiteral("/reader-profile"))
{
}

ReaderTestWorld::~ReaderTestWorld() = default;

EpubReaderEnvironment ReaderTestWorld::environment(const std::optional<QString> &document,
                                                   const QString &epubPath)
{
    // Links the reader asks to open are recorded in opened and not launched. The callback holds
    // this object's address, so the world must outlive the environment.
    EpubReaderEnvironment env { profile,
                                prepareQueue,
                                defaults,
                                notifications,
                                clock,
                                design(),
                                screens,
                                LibraryReaderDocuments::source(),
                                [this](const QUrl &url) { opened.append(url); } };
    if (document) {
        // The copy is captured by value, so the callback stays valid after the caller's optional
        // is gone. It answers with this text whatever book is asked for.
        const QString text = *document;
        env.documents = { [text](const QString &, const QString &, const BookContentResponse &) {
                             return std::optional<QString>(text);
                         },
                          [] { return std::optional<QString>(); } };
    }
    if (!epubPath.isEmpty())
        env.epubFile = [epubPath](const QString &) { return epubPath; };
    return env;
}

BookContentResponse ReaderTestWorld::build(const QString &epubPath, const QString &bookId,
                                           QString *document)
{
    // Needs a starting value, since readSpine leaves it untouched when it gives up early.
    auto progression = EpubReaderBuilder::PageProgression::Unstated;
    const auto spine = EpubTestArchive::readSpine(epubPath, &progression);
    const auto built = EpubReaderBuilder::buildReaderDocument(
        bookId, spine, EpubReaderBuilder::UnitMode::Current, EpubReaderBuilder::DocumentForm::Text,
        progression);
    BookContentResponse content;
    content.book.id = bookId;
    content.book.title = QStringLiteral("Test book");
    content.book.format = QStringLiteral("epub");
    content.book.renderMode = RenderMode::Reflow;
    content.book.detectedLang = QStringLiteral("en");
    content.chapters = built.chapters;
    content.units = built.units;
    if (document)
        *document = built.document;
    return content;
}

QVariant ReaderTestWorld::js(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    struct Answer
    {
        QVariant value;
        bool done = false;
    };
    // Shared, so an answer that comes after the wait gave up lands nowhere harmful.
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant &v) {
        answer->value = v;
        answer->done = true;
    });
    // The page answers through the event loop, so a plain blocking wait would never end. The text
    // returned on a timeout can be told from a script that yields nothing, which gives an invalid
    // QVariant.
    if (!waitInEventLoop([&] { return answer->done; }, timeoutMs))
        return QVariant(QStringLiteral("<timeout>"));
    return answer->value;
}

// Stops at the first failed check and leaves what was stored before it. QFile::copy does not
// overwrite, so neither book's file may already be in the store.
bool ReaderTestWorld::storeBooks(const StoredBook &epub, const StoredBook &pdf)
{
    QString document;
    BookContentResponse content = build(epub.path, epub.id, &document);
    content.book.title = epub.title;
    if (!epub.author.isEmpty())
        content.book.author = epub.author;
    if (!LocalBookStore::saveContent(content))
        return false;
    LocalBookStore::saveMeta(LocalBookStore::buildMeta(content));
    if (!LocalBookStore::writeReaderDocument(document, epub.id))
        return false;
    LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::epubPath(epub.id)).path());
    if (!QFile::copy(epub.path, LocalBookStore::epubPath(epub.id)))
        return false;

    // The PDF is stored with only its id, title and format; it has no chapters, units or reader
    // document.
    BookContentResponse stored;
    stored.book.id = pdf.id;
    stored.book.title = pdf.title;
    stored.book.format = QStringLiteral("pdf");
    if (!LocalBookStore::saveContent(stored))
        return false;
    LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdf.id)).path());
    return QFile::copy(pdf.path, LocalBookStore::pdfPath(pdf.id));
}

} // namespace folivo
