#include "ReaderTestWorld.h"

#include "EpubTestArchive.h"

#include <QTest>
#include <QWebEnginePage>

namespace folivo {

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
    EpubReaderEnvironment env { profile,
                                prepareQueue,
                                defaults,
                                notifications,
                                clock,
                                design(),
                                screens,
                                ReaderDocumentSource::library(),
                                [this](const QUrl &url) { opened.append(url); } };
    if (document) {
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
    const auto spine = EpubTestArchive::readSpine(epubPath);
    const auto built = EpubReaderBuilder::buildReaderDocument(bookId, spine,
                                                              EpubReaderBuilder::UnitMode::Current);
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
    if (!QTest::qWaitFor([&] { return answer->done; }, timeoutMs))
        return QVariant(QStringLiteral("<timeout>"));
    return answer->value;
}

} // namespace folivo
