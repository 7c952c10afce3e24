#include "reader/pdf/DarkReadingPDFDocument.h"

#include "import/pdftext/PdfPageText.h"
#include "reader/pdf/PdfPageRendering.h"
#include "reader/pdf/PdfPageRotation.h"
#include "reader/pdf/PdfPageRotations.h"
#include "reader/pdf/PdfRenderWorker.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace folivo {

struct DarkReadingPDFDocument::OpenResult
{
    quint64 generation = 0;
    Status status = Status::failed;
    bool wrongPassword = false;
    QList<QSizeF> pageSizes;
    QString title;
    qint64 elapsedMs = 0;
};

struct DarkReadingPDFDocument::RestResult
{
    quint64 generation = 0;
    QList<QSizeF> pageSizes;
    PdfOutlineNode outline;
};

struct DarkReadingPDFDocument::FirstPage
{
    QMutex mutex;
    // From the view, on the GUI thread.
    FirstPageRequest request;
    bool increaseContrast = false;
    // The opening the worker may draw for (0: none, the opening shows
    // another page first), and whether the worker has opened its file.
    quint64 generation = 0;
    bool opened = false;
    QSizeF points;
    // The page was drawn ahead, or there is no more reason to: the view
    // asked for pages itself.
    bool settled = false;
    // Drawn or being drawn ahead, not yet handed to the view.
    std::optional<PdfRenderRequest> drawing;
};

namespace {

QImage renderedFor(QPdfDocument &document, const PdfRenderRequest &request, bool contrast,
                   bool *damaged)
{
    const QList<PdfColorFilter> filters
        = PdfAppearanceFilters::appearanceFilters(request.appearance, contrast);
    PdfPageRendering::Rendered rendered = PdfPageRendering::render(
        document, request.pageIndex, request.pixelSize, request.inverted, filters);
    rendered.image.setDevicePixelRatio(request.devicePixelRatio);
    *damaged = rendered.damaged;
    return std::move(rendered.image);
}

// The selection with its boxes on the page as shown: QtPdf places them as
// if the page were not turned.
PdfTextSelection toSelection(QPdfDocument &document, PdfPageRotations &rotations, int pageIndex,
                             const QPdfSelection &selection)
{
    PdfTextSelection result;
    if (!selection.isValid())
        return result;
    const int rotation = rotations.rotation(pageIndex);
    const QSizeF shown = document.pagePointSize(pageIndex);
    result.pageIndex = pageIndex;
    result.text = selection.text();
    for (const QPolygonF &polygon : selection.bounds())
        result.bounds.append(PdfPageRotation::shownFromQtPdf(polygon, rotation, shown));
    result.boundingRect
        = PdfPageRotation::shownFromQtPdf(selection.boundingRectangle(), rotation, shown);
    result.startIndex = selection.startIndex();
    result.endIndex = selection.endIndex();
    return result;
}

// A character's box on the page as shown; empty when there is none.
QRectF shownCharacterBox(QPdfDocument &document, int pageIndex, int index, int rotation,
                         QSizeF shown)
{
    const QPdfSelection character = document.getSelectionAtIndex(pageIndex, index, 1);
    if (!character.isValid() || character.bounds().isEmpty())
        return {};
    return PdfPageRotation::shownFromQtPdf(character.boundingRectangle(), rotation, shown);
}

// The text between two points of the page as shown. QtPdf takes the
// character under the end point when the point lies nearer the character's
// right edge than its left one, which on a turned page is not the way the
// line runs (on a page upside down it dropped the last letter of a word
// dragged to its end): there the character under the end point counts once
// the point is past its middle along the line as shown.
QPdfSelection selectionBetweenShownPoints(QPdfDocument &document, PdfPageRotations &rotations,
                                          int pageIndex, QPointF start, QPointF end)
{
    const int rotation = rotations.rotation(pageIndex);
    const QSizeF shown = document.pagePointSize(pageIndex);
    const QPdfSelection selection
        = document.getSelection(pageIndex, PdfPageRotation::qtPdfFromShown(start, rotation, shown),
                                PdfPageRotation::qtPdfFromShown(end, rotation, shown));
    if (rotation == 0 || !selection.isValid())
        return selection;
    // QtPdf ended on the character under the end point or on the one after it.
    const int first = selection.startIndex();
    const int past = selection.endIndex();
    const QRectF last = shownCharacterBox(document, pageIndex, past - 1, rotation, shown);
    const QRectF next = shownCharacterBox(document, pageIndex, past, rotation, shown);
    // A drag backwards ends where it started: the point at the range's end
    // is the one nearer its last character.
    const auto distance
        = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    const bool backwards
        = !last.isEmpty() && distance(start, last.center()) < distance(end, last.center());
    const QPointF rangeEnd = backwards ? start : end;
    // The way the line runs: from one of the two characters to the other
    // when they share a line, else the way the pointer went.
    QPointF along = backwards ? start - end : end - start;
    if (!last.isEmpty() && !next.isEmpty()) {
        const QPointF step = next.center() - last.center();
        const double size = std::max({ last.width(), last.height(), next.width(), next.height() });
        if (distance(next.center(), last.center()) < 2 * size)
            along = step;
    }
    if (along.isNull())
        along = QPointF(1, 0);
    const auto pastMiddle = [&](const QRectF &box) {
        return !box.isEmpty() && QPointF::dotProduct(rangeEnd - box.center(), along) > 0;
    };
    int endIndex = past - 1;
    if (pastMiddle(next))
        endIndex = past + 1;
    else if (pastMiddle(last) || last.isEmpty())
        endIndex = past;
    endIndex = std::max(endIndex, first + 1);
    if (endIndex == past)
        return selection;
    return document.getSelectionAtIndex(pageIndex, first, endIndex - first);
}

} // namespace

DarkReadingPDFDocument::DarkReadingPDFDocument(const QString &path, bool isInverted,
                                               QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_inverted(isInverted)
    , m_liveGeneration(std::make_shared<std::atomic<quint64>>(0))
    , m_firstPage(std::make_shared<FirstPage>())
    , m_rotations(std::make_shared<PdfPageRotations>())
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

void DarkReadingPDFDocument::open(const QString &password, int firstPage)
{
    const quint64 generation = ++m_openGeneration;
    m_openingPage = firstPage;
    m_liveGeneration->store(generation);
    m_fullyRead = false;
    if (m_status != Status::loading) {
        m_status = Status::loading;
        Q_EMIT statusChanged(m_status);
    }
    {
        QMutexLocker locker(&m_firstPage->mutex);
        m_firstPage->generation = firstPage == 0 ? generation : 0;
        m_firstPage->opened = false;
        m_firstPage->points = {};
        m_firstPage->settled = false;
        m_firstPage->drawing.reset();
    }
    QPointer<DarkReadingPDFDocument> self(this);
    const QString path = m_path;
    m_worker->setRenderJobs({});
    // Ahead of the opening, on the worker, which alone reads the rotations.
    m_worker->post([rotations = m_rotations, path, password](QPdfDocument &) {
        rotations->reset(path, password);
    });
    m_worker->post(
        [self, path, password, generation, firstPage, first = m_firstPage](QPdfDocument &document) {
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
                // Reading every page's size costs a large book more than drawing
                // its first page: only the first page's and the shown page's now.
                const int count = document.pageCount();
                result.pageSizes = QList<QSizeF>(count, document.pagePointSize(0));
                if (firstPage > 0 && firstPage < count)
                    result.pageSizes[firstPage] = document.pagePointSize(firstPage);
                result.title = document.metaData(QPdfDocument::MetaDataField::Title).toString();
            }
            result.elapsedMs = timer.elapsed();
            if (!self)
                return;
            if (result.status == Status::ready) {
                QMutexLocker locker(&first->mutex);
                if (first->generation == generation) {
                    first->opened = true;
                    first->points = result.pageSizes.value(0);
                }
            }
            const bool ready = result.status == Status::ready;
            QMetaObject::invokeMethod(
                self.data(),
                [self, result] {
                    if (self)
                        self->applyOpenResult(result);
                },
                Qt::QueuedConnection);
            // The page is drawn while the GUI thread hears of the opening.
            if (ready)
                drawFirstPage(first, document, self);
        });
}

void DarkReadingPDFDocument::setFirstPageRequest(FirstPageRequest request)
{
    bool drawNow = false;
    {
        QMutexLocker locker(&m_firstPage->mutex);
        m_firstPage->request = std::move(request);
        m_firstPage->increaseContrast = m_increaseContrast;
        drawNow = m_firstPage->opened && !m_firstPage->settled;
    }
    // The file opened before the view knew its size.
    if (drawNow) {
        QPointer<DarkReadingPDFDocument> self(this);
        m_worker->post([self, first = m_firstPage](QPdfDocument &document) {
            drawFirstPage(first, document, self);
        });
    }
}

void DarkReadingPDFDocument::drawFirstPage(const std::shared_ptr<FirstPage> &first,
                                           QPdfDocument &document,
                                           const QPointer<DarkReadingPDFDocument> &self)
{
    PdfRenderRequest request;
    bool contrast = false;
    quint64 generation = 0;
    {
        QMutexLocker locker(&first->mutex);
        if (!first->opened || first->settled || !first->request)
            return;
        const std::optional<PdfRenderRequest> wanted = first->request(first->points);
        if (!wanted || wanted->pageIndex != 0 || wanted->pixelSize.isEmpty())
            return;
        first->settled = true;
        first->drawing = *wanted;
        request = *wanted;
        contrast = first->increaseContrast;
        generation = first->generation;
    }
    bool damaged = false;
    QImage image = renderedFor(document, request, contrast, &damaged);
    if (!self)
        return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, generation, request, image = std::move(image), damaged] {
            if (self)
                self->applyFirstPage(generation, request, image, damaged);
        },
        Qt::QueuedConnection);
}

void DarkReadingPDFDocument::applyFirstPage(quint64 generation, const PdfRenderRequest &request,
                                            const QImage &image, bool damaged)
{
    {
        QMutexLocker locker(&m_firstPage->mutex);
        if (m_firstPage->generation == generation && m_firstPage->drawing == request)
            m_firstPage->drawing.reset();
    }
    if (generation != m_openGeneration || image.isNull())
        return;
    Q_EMIT pageRendered(request, image, damaged);
}

void DarkReadingPDFDocument::applyOpenResult(const OpenResult &result)
{
    if (result.generation != m_openGeneration)
        return;
    m_wrongPassword = result.wrongPassword;
    m_pageSizes = result.pageSizes;
    m_title = result.title;
    m_outline = {};
    m_lastOpenMs = result.elapsedMs;
    m_status = result.status;
    Q_EMIT statusChanged(m_status);
    if (m_status == Status::ready)
        readRest(result.generation);
}

struct DarkReadingPDFDocument::RestReading
{
    PdfRenderWorker *worker = nullptr;
    QPointer<DarkReadingPDFDocument> self;
    std::shared_ptr<std::atomic<quint64>> live;
    RestResult result;
};

void DarkReadingPDFDocument::readRest(quint64 generation)
{
    auto reading = std::make_shared<RestReading>();
    reading->worker = m_worker.get();
    reading->self = this;
    reading->live = m_liveGeneration;
    reading->result.generation = generation;
    m_worker->postBackground(
        [reading](QPdfDocument &document) { readRestPiece(reading, document); });
}

void DarkReadingPDFDocument::readRestPiece(const std::shared_ptr<RestReading> &reading,
                                           QPdfDocument &document)
{
    // In pieces between page draws, so a page asked for meanwhile waits for
    // one piece at most.
    constexpr int piece = 64;
    // Opened again (a password) or gone: the reading is over.
    if (reading->live->load() != reading->result.generation || !reading->self)
        return;
    QList<QSizeF> &sizes = reading->result.pageSizes;
    const int count = document.pageCount();
    const int end = std::min(count, int(sizes.size()) + piece);
    for (int i = int(sizes.size()); i < end; ++i)
        sizes.append(document.pagePointSize(i));
    if (sizes.size() < count) {
        reading->worker->postBackground(
            [reading](QPdfDocument &next) { readRestPiece(reading, next); });
        return;
    }
    QPdfBookmarkModel bookmarks;
    bookmarks.setDocument(&document);
    reading->result.outline = PdfOutlineNode::fromBookmarkModel(bookmarks);
    bookmarks.setDocument(nullptr);
    QPointer<DarkReadingPDFDocument> self = reading->self;
    QMetaObject::invokeMethod(
        self.data(),
        [self, result = std::move(reading->result)] {
            if (self)
                self->applyRestResult(result);
        },
        Qt::QueuedConnection);
}

void DarkReadingPDFDocument::applyRestResult(const RestResult &result)
{
    if (result.generation != m_openGeneration || m_status != Status::ready)
        return;
    if (result.pageSizes.size() == m_pageSizes.size())
        m_pageSizes = result.pageSizes;
    m_outline = result.outline;
    m_fullyRead = true;
    Q_EMIT fullyRead();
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
    std::optional<PdfRenderRequest> drawnAhead;
    {
        // The view asks for itself from now on; a page drawn ahead is not
        // drawn again.
        QMutexLocker locker(&m_firstPage->mutex);
        if (!requests.isEmpty())
            m_firstPage->settled = true;
        drawnAhead = m_firstPage->drawing;
    }
    std::deque<PdfRenderWorker::Job> jobs;
    QPointer<DarkReadingPDFDocument> self(this);
    const bool contrast = m_increaseContrast;
    for (const PdfRenderRequest &request : requests) {
        if (drawnAhead && request == *drawnAhead)
            continue;
        jobs.push_back([self, request, contrast](QPdfDocument &document) {
            bool damaged = false;
            QImage image = renderedFor(document, request, contrast, &damaged);
            if (!self || image.isNull())
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, request, image = std::move(image), damaged] {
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
    m_worker->post([self, id, pageIndex, start, end, turns = m_rotations](QPdfDocument &document) {
        PdfTextSelection selection;
        if (pageIndex >= 0 && pageIndex < document.pageCount())
            selection
                = toSelection(document, *turns, pageIndex,
                              selectionBetweenShownPoints(document, *turns, pageIndex, start, end));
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
                                                        int maxLength, const QString &storedText)
{
    const quint64 id = m_nextRequestId++;
    QPointer<DarkReadingPDFDocument> self(this);
    m_worker->post([self, id, pageIndex, startIndex, maxLength, storedText,
                    rotations = m_rotations](QPdfDocument &document) {
        PdfTextSelection selection;
        if (pageIndex >= 0 && pageIndex < document.pageCount()) {
            auto [start, length] = std::pair(startIndex, maxLength);
            if (!storedText.isEmpty())
                std::tie(start, length) = PdfPageText::qtPdfRange(
                    storedText, document.getAllText(pageIndex).text(), startIndex, maxLength);
            selection = toSelection(document, *rotations, pageIndex,
                                    document.getSelectionAtIndex(pageIndex, start, length));
        }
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
