/*
 * Builds the discussion column once its model factory and the book's content are both there, and
 * animates it beside the reader. Control runs both ways: the panel's buttons, citations and quotes
 * drive the controller, while the controller's changes and search hits drive the panel and its
 * model. A slide takes the column out of the body layout, places both columns by hand on each
 * step, and puts the column back at the end. The width is read from the controller throughout.
 */
#include "reader/area/ReaderAreaView.h"

#include "design/widgets/ChevronButton.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/ProgressSpinner.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/ReflowTOCView.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfViewState.h"

#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

// The reader screen's discussion column: its panel, its slide in and out and
// its width.

namespace folivo {

void ReaderAreaView::setDiscussion(Discussion discussion)
{
    m_discussion = std::move(discussion);
    attachDiscussPanel();
}

// Returns without effect while the factory or the content is missing, so it can be called again
// when either arrives. Once a panel exists, further calls change nothing.
void ReaderAreaView::attachDiscussPanel()
{
    ReaderAreaController &c = *m_controller;
    if (m_discussPanel || !m_discussion.makeModel || !c.content())
        return;
    DiscussViewModel::Setup setup;
    setup.bookId = c.bookId();
    setup.source = c.content()->book.source;
    setup.renderMode = c.isPdfBook() ? RenderMode::Pdf : RenderMode::Reflow;
    // The lambda shares ownership of the tracker, so the ids stay readable for as long as the
    // model asks. Without a tracker it reports no visible ids.
    const std::shared_ptr<VisibleTracker> tracker = c.visibleTracker();
    setup.reader.visibleUids = [tracker] {
        return tracker ? QStringList(tracker->ids.cbegin(), tracker->ids.cend()) : QStringList();
    };
    // The model may still hold this callback when the controller is gone; the guarded pointer then
    // yields no page instead of a dangling call.
    QPointer<ReaderAreaController> controller(&c);
    setup.reader.pdfPage = [controller]() -> std::optional<qint64> {
        if (!controller || !controller->isPdfBook())
            return std::nullopt;
        return controller->selectedPage();
    };
    setup.reader.quoteHolder = m_quotes.get();
    setup.reader.bookContent = std::make_shared<const BookContentResponse>(*c.content());
    m_discussModel = m_discussion.makeModel(std::move(setup));
    if (!m_discussModel)
        return;

    const EpubReaderEnvironment &env = m_services.reader;
    DiscussPanel::Services services { m_services.design,       env.clock,
                                      &env.notifications,      &env.defaults,
                                      m_quotes.get(),          m_discussion.cloudImport,
                                      m_discussion.isSignedIn, {},
                                      env.openExternal };
    services.processing = m_discussion.processing;
    services.sharing = m_discussion.sharing;
    services.requestSignIn = m_discussion.requestSignIn;
    if (m_discussion.thumbnail && c.isPdfBook()) {
        const QString path = c.pdfFilePath();
        auto thumbnail = m_discussion.thumbnail;
        services.thumbnails.cached = [](int) { return std::optional<QImage>(); };
        // The panel asks for pages counted from 1, the thumbnail function takes an index from 0:
        // page 1 becomes index 0.
        services.thumbnails.render
            = [thumbnail, path](int page) { return thumbnail(path, page - 1); };
    }
    DiscussPanelHeader::Actions actions;
    actions.onClose = [this] {
        m_controller->setDiscussFullScreen(false);
        m_controller->setDiscussPanelOpen(false);
    };
    actions.onExpandFullScreen = [this] { m_controller->setDiscussFullScreen(true); };
    actions.onExitFullScreen = [this] { m_controller->setDiscussFullScreen(false); };
    m_discussPanel
        = new DiscussPanel(m_discussModel, std::move(services), std::move(actions), m_discuss);
    m_discussControls->hide();
    auto *layout = static_cast<QVBoxLayout *>(m_discuss->layout());
    layout->setContentsMargins(0, 0, 0, 0);
    // Deleting a layout item does not delete the widget it wraps, which stays a child of the
    // column.
    while (layout->count() > 0)
        delete layout->takeAt(0);
    layout->addWidget(m_discussPanel, 1);
    // The signal connected next reports later changes, so the present state has to be set here
    // once.
    m_discussPanel->setFullScreen(c.isDiscussFullScreen());
    connect(m_controller.get(), &ReaderAreaController::changed, m_discussPanel,
            [this] { m_discussPanel->setFullScreen(m_controller->isDiscussFullScreen()); });
    // A discussion hit picked in the search: its thread, scrolled to the turn.
    DiscussViewModel *vm = m_discussModel.get();
    connect(&m_controller->search(), &ReaderSearchController::discussionTurnRequested, vm,
            [vm](const QString &threadId, const QString &turnId) {
                vm->selectThread(threadId);
                // Text that is not a valid UUID gives a null one: the thread is still selected,
                // without a scroll request.
                const QUuid turn(turnId);
                if (!turn.isNull())
                    vm->setScrollRequestTurnId(turn);
            });
    // A citation or quote click moves the reader.
    connect(vm, &DiscussViewModel::pendingJumpTargetChanged, this, [this, vm] {
        // The target is copied and then cleared before the jump. Should clearing raise the signal
        // again, the nested call finds no target and returns, and a later click on the same
        // citation counts as a new change.
        const std::optional<QString> target = vm->pendingJumpTarget();
        if (!target)
            return;
        vm->setPendingJumpTarget(std::nullopt);
        m_controller->handleInAppLink(*target);
    });
}

void ReaderAreaView::slideDiscussColumn(bool open)
{
    m_slide.begin(open, m_controller->discussWidth());
    // While it slides the column is drawn over the reader's edge, out of the
    // layout; the reader keeps (opening) or takes (closing) the full width.
    m_body->removeWidget(m_discuss);
    m_discuss->show();
    m_discuss->raise();
    // Lays the body out now, without the column, so that the first step starts from current
    // geometry.
    m_body->activate();
    m_slideAnimation->stop();
    m_slideAnimation->start();
    applySlide(0);
}

void ReaderAreaView::applySlide(double progress)
{
    if (!m_slide.isSliding())
        return;
    const QRect body = m_body->geometry();
    const int width = int(m_controller->discussWidth());
    m_readerHost->setGeometry(body.translated(qRound(m_slide.readerShift(progress)), 0));
    // QRect::right() is the last pixel inside, hence the + 1. With a body 1200 wide at x 0 and a
    // column of 360, the left edge is 1199 + 1 - 360 = 840 at offset 0.
    m_discuss->setGeometry(body.right() + 1 - width + qRound(m_slide.columnOffset(progress)),
                           body.top(), width, body.height());
    placeCover();
}

void ReaderAreaView::finishSlide()
{
    if (!m_slide.isSliding())
        return;
    // Read before finish() ends the slide.
    const bool open = m_slide.phase() == DiscussColumnSlide::Phase::opening;
    m_slide.finish();
    // Back in the layout: an open column takes its room from the reader now.
    m_discuss->setVisible(open);
    // A closed column goes back too: the layout gives a hidden widget no room.
    if (m_body->indexOf(m_discuss) < 0)
        m_body->addWidget(m_discuss);
    m_body->invalidate();
    m_body->activate();
    placeCover();
}

void ReaderAreaView::resetDiscussWidth()
{
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_controller->discussWidth());
    animation->setEndValue(ReaderAreaController::defaultDiscussWidth);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step sets the width live; the commit comes once, when the animation has finished.
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_controller->setDiscussWidth(value.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        m_controller->commitDiscussWidth(ReaderAreaController::defaultDiscussWidth);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace folivo
