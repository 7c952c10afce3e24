/*
 * Draws page thumbnails on a private thread pool from PDF files it opens itself. The render()
 * overloads all end in the coroutine that takes a path and a token: it queues a job, awaits it and
 * returns the image, or nothing on failure or cancellation. Jobs share the opened documents
 * through document(), which keeps one for each pair of path and inversion under m_docsLock.
 */
#include "reader/pdf/PdfThumbRenderer.h"

#include "platform/CancellationToken.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfPageRendering.h"

#include <QCoroFuture>
#include <QMutexLocker>
#include <QPdfDocument>
#include <QtConcurrent>

#include <cmath>

namespace folivo {

PdfThumbRenderer::PdfThumbRenderer()
{
    m_pool.setMaxThreadCount(maxConcurrentRenders);
    m_pool.setObjectName(QStringLiteral("pdf-thumb"));
}

PdfThumbRenderer::~PdfThumbRenderer()
{
    // Queued jobs are dropped and running ones waited for, because they capture this and use its
    // members.
    m_pool.clear();
    m_pool.waitForDone();
}

QString PdfThumbRenderer::documentKey(const QString &path, bool inverted)
{
    return path + QLatin1Char('#') + (inverted ? QStringLiteral("inv") : QString());
}

std::shared_ptr<QPdfDocument> PdfThumbRenderer::document(const QString &path, bool inverted)
{
    const QString key = documentKey(path, inverted);
    // Held through the load as well, so two jobs wanting the same file open it once; other lookups
    // wait meanwhile.
    QMutexLocker locker(&m_docsLock);
    if (auto it = m_docs.constFind(key); it != m_docs.constEnd())
        return *it;
    auto doc = std::make_shared<QPdfDocument>(nullptr);
    // A failed load is not stored, so the next request tries the file again.
    if (doc->load(path) != QPdfDocument::Error::None)
        return nullptr;
    // Documents of the pool's threads are released wherever the renderer is.
    doc->moveToThread(nullptr);
    m_docs.insert(key, doc);
    return doc;
}

int PdfThumbRenderer::openedDocumentCount() const
{
    QMutexLocker locker(&m_docsLock);
    return int(m_docs.size());
}

int PdfThumbRenderer::drawnPageCount() const { return m_drawn.load(); }

QCoro::Task<std::optional<QImage>> PdfThumbRenderer::render(const DarkReadingPDFDocument &source,
                                                            int pageIndex, QSizeF size,
                                                            qreal devicePixelRatio)
{
    return render(source, pageIndex, size, devicePixelRatio, CancellationToken());
}

QCoro::Task<std::optional<QImage>> PdfThumbRenderer::render(QString path, bool inverted,
                                                            int pageIndex, QSizeF size,
                                                            qreal devicePixelRatio)
{
    return render(std::move(path), inverted, pageIndex, size, devicePixelRatio,
                  CancellationToken());
}

QCoro::Task<std::optional<QImage>> PdfThumbRenderer::render(const DarkReadingPDFDocument &source,
                                                            int pageIndex, QSizeF size,
                                                            qreal devicePixelRatio,
                                                            CancellationToken token)
{
    // The path and inversion are copied out here, so source need not outlive the call.
    return render(source.path(), source.isInverted(), pageIndex, size, devicePixelRatio,
                  std::move(token));
}

QCoro::Task<std::optional<QImage>> PdfThumbRenderer::render(QString path, bool inverted,
                                                            int pageIndex, QSizeF size,
                                                            qreal devicePixelRatio,
                                                            CancellationToken token)
{
    if (path.isEmpty() || pageIndex < 0 || token.isCancelled())
        co_return std::nullopt;
    auto job = [this, path, inverted, pageIndex, size, devicePixelRatio,
                token]() -> std::optional<QImage> {
        // The request may have been cancelled while it waited in the pool.
        if (token.isCancelled())
            return std::nullopt;
        const std::shared_ptr<QPdfDocument> doc = document(path, inverted);
        if (!doc || pageIndex >= doc->pageCount())
            return std::nullopt;
        // A ratio of 0 or less counts as 1. At 1.5, a size of 120 x 160 gives a box of 180 x 240
        // pixels.
        const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
        const QSize box(int(std::lround(size.width() * dpr)),
                        int(std::lround(size.height() * dpr)));
        const QSize pixels = PdfPageRendering::fittedPixelSize(doc->pagePointSize(pageIndex), box);
        if (pixels.isEmpty())
            return std::nullopt;
        PdfPageRendering::Rendered rendered
            = PdfPageRendering::render(*doc, pageIndex, pixels, inverted);
        // Counts each drawing, even one discarded below as damaged or cancelled.
        ++m_drawn;
        if (rendered.damaged || rendered.image.isNull() || token.isCancelled())
            return std::nullopt;
        // Makes the image report its size in points again, which PdfThumbCache::cost() counts.
        rendered.image.setDevicePixelRatio(dpr);
        return rendered.image;
    };
    QFuture<std::optional<QImage>> future = QtConcurrent::run(&m_pool, std::move(job));
    std::optional<QImage> result = co_await future;
    // Cancelling may also come between the job's end and this resumption.
    if (token.isCancelled())
        co_return std::nullopt;
    co_return result;
}

} // namespace folivo
