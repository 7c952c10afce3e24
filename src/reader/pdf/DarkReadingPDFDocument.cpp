#include "reader/pdf/DarkReadingPDFDocument.h"

#include "reader/pdf/PdfPageRendering.h"
#include "reader/pdf/PdfRenderWorker.h"

#include <QElapsedTimer>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPointer>

namespace folivo {

struct DarkReadingPDFDocument::OpenResult
{
    quint64 generation = 0;
    Status status = Status::failed;
    bool wrongPassword = false;
    QList<QSizeF> pageSizes;
    QString title;
    PdfOutlineNode outline;
    qint64 elapsedMs = 0;
};

namespace {

PdfTextSelection toSelection(int pageIndex, const QPdfSelection &selection)
{
    PdfTextSelection result;
    if (!selection.isValid())
        return result;
    result.pageIndex = pageIndex;
    result.text = selection.text();
    result.bounds = selection.bounds();
    result.boundingRect = selection.boundingRectangle();
    result.startIndex = selection.startIndex();
    result.endIndex = selection.endIndex();
    return result;
}

} // namespace

DarkReadingPDFDocument::DarkReadingPDFDocument(const QString &path, bool isInverted,
                                               QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_inverted(isInverted)
    , m_worker(std::make_unique<PdfRenderWorker>())
{
    qRegisterMetaType<folivo::PdfRenderRequest>();
    qRegisterMetaType<folivo::PdfTextSelection>();
}

DarkReadingPDFDocument::~DarkReadingPDFDocument()
{
    // Stop the thread before the object it reports to goes away.
    m_worker.reset();
}

QString DarkReadingPDFDocument::identity() const
{
    if (!m_path.isEmpty())
        return m_path;
    return QString::number(quintptr(this));
}

void DarkReadingPDFDocument::setInverted(bool inverted)
{
    if (m_inverted == inverted)
        return;
    m_inverted = inverted;
    Q_EMIT invertedChanged(inverted);
}

void DarkReadingPDFDocument::open(const QString &password)
{
    const quint64 generation = ++m_openGeneration;
    if (m_status != Status::loading) {
        m_status = Status::loading;
        Q_EMIT statusChanged(m_status);
    }
    QPointer<DarkReadingPDFDocument> self(this);
    const QString path = m_path;
    m_worker->setRenderJobs({});
    m_worker->post([self, path, password, generation](QPdfDocument &document) {
        QElapsedTimer timer;
        timer.start();
        OpenResult result;
        result.generation = generation;
        document.close();
        document.setPassword(password);
        const QPdfDocument::Error error = document.load(path);
        if (error == QPdfDocument::Error::IncorrectPassword) {
            result.status = Status::needsPassword;
            result.wrongPassword = !password.isEmpty();
        } else if (error != QPdfDocument::Error::None) {
            result.status = Status::failed;
        } else if (document.pageCount() <= 0) {
            result.status = Status::empty;
        } else {
            result.status = Status::ready;
            const int count = document.pageCount();
            result.pageSizes.reserve(count);
            for (int i = 0; i < count; ++i)
                result.pageSizes.append(document.pagePointSize(i));
            result.title = document.metaData(QPdfDocument::MetaDataField::Title).toString();
            QPdfBookmarkModel bookmarks;
            bookmarks.setDocument(&document);
            result.outline = PdfOutlineNode::fromBookmarkModel(bookmarks);
            bookmarks.setDocument(nullptr);
        }
        result.elapsedMs = timer.elapsed();
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, result] {
                if (self)
                    self->applyOpenResult(result);
            },
            Qt::QueuedConnection);
    });
}

void DarkReadingPDFDocument::applyOpenResult(const OpenResult &result)
{
    if (result.generation != m_openGeneration)
        return;
    m_wrongPassword = result.wrongPassword;
    m_pageSizes = result.pageSizes;
    m_title = result.title;
    m_outline = result.outline;
    m_lastOpenMs = result.elapsedMs;
    m_status = result.status;
    Q_EMIT statusChanged(m_status);
}

QSizeF DarkReadingPDFDocument::pagePointSize(int index) const
{
    if (index < 0 || index >= m_pageSizes.size())
        return {};
    return m_pageSizes.at(index);
}

QList<PDFOutlineItem> DarkReadingPDFDocument::tableOfContents() const
{
    return PDFOutlineItem::tableOfContents(m_outline);
}

void DarkReadingPDFDocument::setWantedRenders(const QList<PdfRenderRequest> &requests)
{
    std::deque<PdfRenderWorker::Job> jobs;
    QPointer<DarkReadingPDFDocument> self(this);
    const bool contrast = m_increaseContrast;
    for (const PdfRenderRequest &request : requests) {
        jobs.push_back([self, request, contrast](QPdfDocument &document) {
            const QList<PdfColorFilter> filters
                = PdfAppearanceFilters::appearanceFilters(request.appearance, contrast);
            PdfPageRendering::Rendered rendered = PdfPageRendering::render(
                document, request.pageIndex, request.pixelSize, request.inverted, filters);
            if (!self || rendered.image.isNull())
                return;
            rendered.image.setDevicePixelRatio(request.devicePixelRatio);
            QMetaObject::invokeMethod(
                self.data(),
                [self, request, image = std::move(rendered.image), damaged = rendered.damaged] {
                    if (self)
                        Q_EMIT self->pageRendered(request, image, damaged);
                },
                Qt::QueuedConnection);
        });
    }
    m_worker->setRenderJobs(std::move(jobs));
}

int DarkReadingPDFDocument::pendingRenders() const { return m_worker->pendingRenderJobs(); }

quint64 DarkReadingPDFDocument::requestSelection(int pageIndex, QPointF start, QPointF end)
{
    const quint64 id = m_nextRequestId++;
    QPointer<DarkReadingPDFDocument> self(this);
    m_worker->post([self, id, pageIndex, start, end](QPdfDocument &document) {
        PdfTextSelection selection;
        if (pageIndex >= 0 && pageIndex < document.pageCount())
            selection = toSelection(pageIndex, document.getSelection(pageIndex, start, end));
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, selection] {
                if (self)
                    Q_EMIT self->selectionReady(id, selection);
            },
            Qt::QueuedConnection);
    });
    return id;
}

quint64 DarkReadingPDFDocument::requestSelectionAtIndex(int pageIndex, int startIndex,
                                                        int maxLength)
{
    const quint64 id = m_nextRequestId++;
    QPointer<DarkReadingPDFDocument> self(this);
    m_worker->post([self, id, pageIndex, startIndex, maxLength](QPdfDocument &document) {
        PdfTextSelection selection;
        if (pageIndex >= 0 && pageIndex < document.pageCount())
            selection = toSelection(pageIndex,
                                    document.getSelectionAtIndex(pageIndex, startIndex, maxLength));
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, selection] {
                if (self)
                    Q_EMIT self->selectionReady(id, selection);
            },
            Qt::QueuedConnection);
    });
    return id;
}

} // namespace folivo
