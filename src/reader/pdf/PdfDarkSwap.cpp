/*
 * A switch of dark reading runs in two stages: startDarkSwap renders the visible pages in the new
 * look on a worker thread, and performDarkSwap then changes the document and puts the reader back
 * where they were. The coordinator's generation counter links the stages, so that only the latest
 * request takes effect. The position is recorded before the look changes and applied twice, at
 * once and again from the event loop.
 */
#include "reader/pdf/PdfDarkSwap.h"

#include "platform/NotificationCenter.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/DarkReadingSwapCover.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfFitMetrics.h"
#include "reader/pdf/PdfReaderNotifications.h"
#include "reader/pdf/PdfViewCoordinator.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace folivo {

namespace PdfDarkSwap {

void startDarkSwap(FitAwarePdfView *view, const QString &path, bool dark,
                   PdfViewCoordinator *coordinator, int currentPage,
                   NotificationCenter &notifications)
{
    if (!view || !coordinator)
        return;
    // The count rises even when no render follows, so a swap done at once also outdates renders
    // still running.
    const quint64 generation = ++coordinator->darkSwapGeneration;
    // Cover images are drawn in device pixels: a page 600 wide in the view at ratio 2 is rendered
    // 1200 pixels wide. A ratio that is not positive falls back to 2.
    const double pixelScale = view->devicePixelRatioF() > 0 ? view->devicePixelRatioF() : 2;
    QList<PdfDarkSwapImages::Target> targets;
    if (view->hasPages()) {
        for (const PdfViewportSnapshot::Page &page : view->viewportSnapshot().visiblePages) {
            if (targets.size() == PdfDarkSwapImages::maxCoverPages)
                break;
            if (page.rectInView.width() > 1)
                targets.append({ page.index, page.rectInView.width() * pixelScale });
        }
    }
    // With nothing to draw, the swap happens at once and without cover images.
    if (targets.isEmpty()) {
        performDarkSwap(view, dark, coordinator, currentPage, {}, notifications);
        return;
    }
    QPointer<FitAwarePdfView> weakView(view);
    QPointer<PdfViewCoordinator> weakCoordinator(coordinator);
    // The coordinator is both parent and context object, so if it is destroyed the callback no
    // longer runs. The notification centre is captured by reference and must outlive the render.
    auto *watcher = new QFutureWatcher<PdfDarkSwapImages::Result>(coordinator);
    QObject::connect(
        watcher, &QFutureWatcher<PdfDarkSwapImages::Result>::finished, coordinator,
        [watcher, weakView, weakCoordinator, generation, dark, currentPage, &notifications] {
            const PdfDarkSwapImages::Result result = watcher->result();
            watcher->deleteLater();
            // A newer switch wins; a file that no longer opens keeps the old look.
            if (!weakView || !weakCoordinator || weakCoordinator->darkSwapGeneration != generation
                || !result.opened)
                return;
            performDarkSwap(weakView, dark, weakCoordinator, currentPage, result.images,
                            notifications);
        });
    // The job holds copies of plain values and no pointer to the view, since it runs on a pool
    // thread. The signal is connected before setFuture, so a quick finish cannot be missed.
    auto job = [path, targets, dark] { return PdfDarkSwapImages::render(path, targets, dark); };
    watcher->setFuture(QtConcurrent::run(std::move(job)));
}

void performDarkSwap(FitAwarePdfView *view, bool dark, PdfViewCoordinator *coordinator,
                     int currentPage, const QList<PdfDarkSwapImages::CoverImage> &images,
                     NotificationCenter &notifications)
{
    if (!view || !coordinator || !view->document())
        return;
    // currentPage is 1-based and target 0-based. The argument only counts when the view can't name
    // a page itself; in width mode the most visible page goes before the view's current one.
    int target = currentPage - 1;
    if (view->hasPages()) {
        const std::optional<int> dominant = view->dominantVisiblePage();
        if (view->fitMode() == PdfFitMode::width && dominant)
            target = *dominant - 1;
        else if (view->currentPageIndex() >= 0)
            target = view->currentPageIndex();
    }
    std::optional<FitAwarePdfView::Destination> remembered;
    // Scale and destination are read before setInverted, which may disturb both. A destination on
    // another page is dropped, as it would pull the view away from target.
    double rememberedScale = view->scaleFactor();
    if (const auto destination = view->currentDestination();
        destination && destination->pageIndex == target)
        remembered = destination;
    // An empty document gives the range 0...0, so target is 0 and not negative.
    target = std::clamp(target, 0, std::max(0, view->pageCount() - 1));
    // The restore guard starts before the look changes, so it already covers page changes the
    // switch sets off.
    coordinator->beginRestore(target);

    view->setHighlightedSelections({});
    view->clearSelection();
    view->document()->setInverted(dark);
    if (remembered && PdfFitMetrics::scaleDiffers(view->scaleFactor(), rememberedScale))
        view->setScaleFactor(rememberedScale);
    // Going to the page top is the fallback position; the exact point refines it when one was
    // remembered.
    view->goToPageTop(target);
    if (remembered)
        view->goToDestination(*remembered);

    DarkReadingSwapCover *cover = DarkReadingSwapCover::install(images, view);
    QPointer<FitAwarePdfView> weakView(view);
    QPointer<DarkReadingSwapCover> weakCover(cover);
    // The position is set again once control is back in the event loop, after events already
    // queued. The cover is laid out only after that, against the final position, and starts
    // observing last so this move does not reach it. Either object may be gone by then, hence the
    // weak pointers.
    QTimer::singleShot(0, view, [weakView, weakCover, target, remembered] {
        if (!weakView)
            return;
        weakView->goToPageTop(target);
        if (remembered)
            weakView->goToDestination(*remembered);
        if (weakCover) {
            weakCover->layoutPages();
            weakCover->startObserving();
        }
    });
    // The notification does not wait for the deferred pass above.
    notifications.post(PdfReaderNotifications::darkReadingSwapped,
                       QVariant::fromValue(static_cast<QObject *>(view)));
}

} // namespace PdfDarkSwap

} // namespace folivo
