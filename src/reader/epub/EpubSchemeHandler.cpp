#include "reader/epub/EpubSchemeHandler.h"

#include "reader/epub/EpubPageCountShare.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

EpubSchemeHandler::EpubSchemeHandler(const QString &bookId, const QString &readerHtml,
                                     EpubResourceResolver::EpubFileLocator epubFile,
                                     EpubResourceResolver::ReaderFileDirs readerFileDirs,
                                     QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_bookId(bookId)
    , m_readerHtml(readerHtml)
    , m_resolver(std::make_shared<EpubResourceResolver>(bookId, std::move(epubFile),
                                                        std::move(readerFileDirs)))
{
    // One thread: the archive, the budget and the counted set need no lock.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(u"epub.resources"_qs);
}

EpubSchemeHandler::~EpubSchemeHandler()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void EpubSchemeHandler::setReaderHtml(const QString &html)
{
    m_readerHtml = html;
    m_readerPage.reset();
    m_readerChapterSizes.clear();
    ++m_readerGeneration;
}

void EpubSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const quint64 id = ++m_nextRequestId;
    m_inFlight.insert(id, job);
    // The engine deletes a job it no longer wants; such a job is never answered.
    connect(job, &QObject::destroyed, this, [this, id] { m_inFlight.remove(id); });

    const QUrl url = job->requestUrl();
    if (!url.isValid() || url.scheme() != QLatin1String(schemeName)) {
        m_inFlight.remove(id);
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const QString host = url.host();
    const QString path = url.path().mid(1);
    const bool reader = host == u"book" && path == u"__reader__";
    // A hidden counting page asks for its chapters alone.
    const std::optional<QPair<int, int>> share
        = reader ? EpubPageCountShare::requestedShare(url) : std::nullopt;
    const std::optional<QByteArray> page = reader ? m_readerPage : std::nullopt;
    const QString html = reader && !page ? m_readerHtml : QString();
    const quint64 generation = m_readerGeneration;
    std::shared_ptr<EpubResourceResolver> resolver = m_resolver;
    QPointer<EpubSchemeHandler> self(this);
    std::ignore = QtConcurrent::run(
        &m_pool, [self, resolver, host, path, html, page, reader, share, generation, id] {
            if (!self)
                return;
            std::optional<EpubResourceResolver::Answer> result;
            if (page)
                result = EpubResourceResolver::Answer { *page, "text/html" };
            else
                result = resolver->resolve(host, path, html);
            const std::optional<QByteArray> made = reader && !page && result
                ? std::optional<QByteArray>(result->body)
                : std::nullopt;
            // Read here, off the GUI thread, for the hidden pages' runs.
            QList<qint64> sizes = made ? EpubPageCountShare::chapterSizes(*made) : QList<qint64>();
            // A document without the chapters asked for is served whole.
            if (share && result) {
                if (std::optional<QByteArray> part = EpubPageCountShare::shareOfReaderPage(
                        result->body, share->first, share->second))
                    result->body = std::move(*part);
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, made, generation, sizes = std::move(sizes),
                 result = std::move(result)]() mutable {
                    if (!self)
                        return;
                    if (made)
                        self->keepReaderPage(generation, *made, std::move(sizes));
                    self->answer(id, std::move(result));
                },
                Qt::QueuedConnection);
        });
}

void EpubSchemeHandler::keepReaderPage(quint64 generation, const QByteArray &page,
                                       QList<qint64> chapterSizes)
{
    if (generation != m_readerGeneration || m_readerPage)
        return;
    m_readerPage = page;
    m_readerChapterSizes = std::move(chapterSizes);
    m_readerHtml = QString();
}

void EpubSchemeHandler::answer(quint64 id, std::optional<EpubResourceResolver::Answer> result)
{
    QPointer<QWebEngineUrlRequestJob> job = m_inFlight.take(id);
    if (!job)
        return;
    if (!result) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(result->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(result->mimeType, buffer);
}

void registerReaderUrlSchemes()
{
    if (QWebEngineUrlScheme::schemeByName(EpubSchemeHandler::schemeName).name()
        == EpubSchemeHandler::schemeName)
        return;
    QWebEngineUrlScheme scheme(EpubSchemeHandler::schemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so the page is a secure context; CORS-enabled, so the page on
    // host "book" may load fonts from host "readium".
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace folivo
