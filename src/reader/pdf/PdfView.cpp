/*
 * Builds the PDF reader widget and keeps its page view and the shared state in step. The
 * constructor wires everything once, in an order that matters, because the saved page has to be
 * armed before the page view reports a page of its own. After that, changes of the state are
 * gathered into one updateView() per turn of the event loop, while the page view's signals reach
 * the state directly or through the coordinator. The document's status decides whether the pages
 * or the problem screen show.
 */
#include "reader/pdf/PdfView.h"

#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfDarkSwap.h"
#include "reader/pdf/PdfReaderPreferences.h"
#include "reader/pdf/PdfViewState.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

namespace {

ThemeColor letterbox() { return ThemeColor::dynamic(u"#000000", u"#E6E6E6"); }

} // namespace

PdfView::PdfView(const QString &bookId, const QString &path, PdfViewState &state,
                 QuoteHolder *quoteHolder, Services services, QWidget *parent)
    : PdfView(bookId, new DarkReadingPDFDocument(path, state.darkReading()), state, quoteHolder,
              services, parent)
{
}

// The document must not be null, as its path is read before anything else is built, and it belongs
// to this widget once make() has set its parent. The state is held by reference and must outlive
// the widget.
PdfView::PdfView(const QString &bookId, DarkReadingPDFDocument *opening, PdfViewState &state,
                 QuoteHolder *quoteHolder, Services services, QWidget *parent)
    : QWidget(parent)
    , m_bookId(bookId)
    , m_path(opening->path())
    , m_state(state)
    , m_services(services)
{
    setObjectName(QStringLiteral("readerPdf"));
    m_coordinator = new Coordinator(bookId, state, quoteHolder, services.notifications,
                                    services.visiblePages, services.clock, services.design, this);
    make(opening);
    connect(&m_state, &PdfViewState::changed, this, &PdfView::scheduleUpdate);
}

// The page view, document and coordinator are children and outlive this body, so what ties them
// together is cut here first. The coordinator's destructor runs teardown() again, which then finds
// nothing left to release.
PdfView::~PdfView()
{
    m_coordinator->teardown();
    if (m_view) {
        disconnect(m_view, nullptr, this, nullptr);
        // Cuts the coordinator connections made in make(), which attach() did not record and
        // teardown() therefore leaves.
        disconnect(m_view, nullptr, m_coordinator, nullptr);
        m_view->setDocument(nullptr);
    }
}

QString PdfView::migrateFitModeOnce(Defaults &defaults)
{
    return PdfReaderPreferences::migrateFitModeOnce(defaults);
}

bool PdfView::twoUpWanted() const
{
    // Width fit overrides the two-up wish without clearing it in the state, so leaving width fit
    // brings two pages back.
    return m_state.fitMode() != PdfFitMode::width && m_state.isTwoUp();
}

void PdfView::make(DarkReadingPDFDocument *opening)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    // 1-2: the view and its document.
    m_view = new FitAwarePdfView(m_services.clock, this);
    m_view->setObjectName(QStringLiteral("readerPdf-pages"));
    m_coordinator->attach(m_view);
    m_document = opening;
    m_document->setParent(this);
    m_document->setInverted(m_state.darkReading());
    // Notes what the document was just given, so the first updateView() sees no switch and starts
    // no swap.
    m_coordinator->appliedDark = m_state.darkReading();
    // A document taken over that began opening at the state's page is not
    // opened again.
    const int firstPage = std::max(0, m_state.currentPage() - 1);
    // Page indexes start at 0, the state's pages at 1. With the state at page 5, firstPage is 4: a
    // document that began opening at 4 is kept, one that began at 0 is opened again. State page 0
    // also gives index 0.
    const bool reopen = !m_document->isOpenStarted() || m_document->openingPage() != firstPage;
    // Any outcome counts here, also a failure or a missing password: its signal came before the
    // connection below, so it has to be applied by hand at the end.
    const bool alreadyOpen
        = !reopen && m_document->status() != DarkReadingPDFDocument::Status::loading;
    // Before the view hears of the opened file: the saved page is armed first,
    // so the view's first page report does not overwrite it with page 1.
    connect(m_document, &DarkReadingPDFDocument::statusChanged, this, &PdfView::onDocumentStatus);
    if (!alreadyOpen)
        m_view->setDocument(m_document);

    // 3: white page look, the letterbox around.
    m_view->setCurrentAppearance(ReaderAppearance::white);
    m_view->setLetterboxColor(letterbox());

    // 4: page mode, fit, two-up.
    m_view->setPageMode(m_state.pageMode());
    m_view->setFitMode(m_state.fitMode());
    m_view->setTwoUp(twoUpWanted());

    // 5: callbacks.
    connect(m_view, &FitAwarePdfView::toolbarVisibilityRequested, &m_state,
            &PdfViewState::toolbarVisibilityRequested);
    connect(m_view, &FitAwarePdfView::userScrolled, m_coordinator, &Coordinator::clearRestore);
    connect(m_view, &FitAwarePdfView::viewportChanged, m_coordinator,
            &Coordinator::onViewportChanged);
    connect(m_view, &FitAwarePdfView::hoverEdgeChanged, &m_state, &PdfViewState::setHoverEdge);

    // 6: zoom range.
    m_view->setMinScaleFactor(0.1);
    m_view->setMaxScaleFactor(4.0);

    // The password and problem screen.
    m_problem = new QWidget(this);
    m_problem->setObjectName(QStringLiteral("readerPdf-problem"));
    auto *column = new QVBoxLayout(m_problem);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(10);
    m_problemHeadline = new QLabel(m_problem);
    m_problemHeadline->setAlignment(Qt::AlignCenter);
    QFont headline = m_problemHeadline->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.25);
    headline.setBold(true);
    m_problemHeadline->setFont(headline);
    m_problemDetail = new QLabel(m_problem);
    m_problemDetail->setAlignment(Qt::AlignCenter);
    m_problemDetail->setWordWrap(true);
    m_password = new QLineEdit(m_problem);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("Password"));
    m_password->setAccessibleName(tr("PDF password"));
    m_password->setObjectName(QStringLiteral("readerPdf-password"));
    m_password->setMinimumWidth(240);
    m_password->setMaximumWidth(280);
    m_passwordButton = new QPushButton(tr("Open"), m_problem);
    m_passwordButton->setAccessibleName(tr("Open with this password"));
    m_passwordButton->setDefault(true);
    column->addWidget(m_problemHeadline);
    column->addWidget(m_problemDetail);
    column->addWidget(m_password, 0, Qt::AlignHCenter);
    column->addWidget(m_passwordButton, 0, Qt::AlignHCenter);
    connect(m_passwordButton, &QPushButton::clicked, this,
            [this] { submitPassword(m_password->text()); });
    // A default button answers Return only inside a QDialog, so Return in the field is connected
    // to the same step.
    connect(m_password, &QLineEdit::returnPressed, this,
            [this] { submitPassword(m_password->text()); });

    m_stack->addWidget(m_view);
    m_stack->addWidget(m_problem);
    m_stack->setCurrentWidget(m_view);

    // The problem screen sits on the letterbox colour from the start.
    setColorAppearance(m_colorAppearance);

    // 9: display configuration; the file opens on its own thread.
    applyDisplayConfiguration();
    // Comes last, so an outcome finds the problem screen and display configuration in place. A
    // document still loading takes neither branch; its statusChanged brings the result later.
    if (reopen) {
        m_document->open(QString(), firstPage);
    } else if (alreadyOpen) {
        // What it found is applied as if heard now, in the same order.
        onDocumentStatus();
        m_view->setDocument(m_document);
    }
}

void PdfView::setColorAppearance(const Appearance &appearance)
{
    m_colorAppearance = appearance;
    m_view->setColorAppearance(appearance);
    const QColor background = letterbox().resolve(appearance);
    QPalette palette = m_problem->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText,
                     appearance.dark ? QColor(0xEA, 0xEA, 0xE7) : QColor(0x1A, 0x1A, 0x1A));
    m_problem->setPalette(palette);
    m_problem->setAutoFillBackground(true);
}

void PdfView::onDocumentStatus()
{
    using Status = DarkReadingPDFDocument::Status;
    Presentation next = m_presentation;
    switch (m_document->status()) {
    case Status::loading:
        // Leaves screen and presentation as they are, so the password screen stays up while a
        // typed password is being tried.
        return;
    case Status::ready:
        next = Presentation::pages;
        m_stack->setCurrentWidget(m_view);
        m_services.visiblePages.setPageCount(m_bookId, m_document->pageCount());
        // A later ready status must not move a reader who has already been placed.
        if (!m_placed)
            initialPlacement();
        break;
    case Status::needsPassword:
        next = Presentation::password;
        showProblem(tr("This PDF is protected by a password"),
                    m_document->wrongPassword() ? tr("The password is incorrect. Try again.")
                                                : tr("Enter its password to read it."),
                    true);
        break;
    case Status::failed:
        next = Presentation::problem;
        showProblem(tr("This PDF cannot be opened"),
                    tr("The file is missing, damaged or not a PDF. Try importing it again."),
                    false);
        break;
    case Status::empty:
        next = Presentation::problem;
        showProblem(tr("This PDF has no pages"), tr("There is nothing in this file to read."),
                    false);
        break;
    }
    m_presentation = next;
}

void PdfView::showProblem(const QString &headline, const QString &detail, bool askPassword)
{
    m_problemHeadline->setText(headline);
    m_problemDetail->setText(detail);
    m_password->setVisible(askPassword);
    m_passwordButton->setVisible(askPassword);
    m_password->clear();
    m_stack->setCurrentWidget(m_problem);
    if (askPassword)
        m_password->setFocus();
}

QString PdfView::problemText() const
{
    if (m_presentation == Presentation::pages || m_presentation == Presentation::loading)
        return QString();
    return m_problemHeadline->text() + QLatin1Char('\n') + m_problemDetail->text();
}

void PdfView::submitPassword(const QString &password)
{
    if (m_document->status() != DarkReadingPDFDocument::Status::needsPassword)
        return;
    m_document->open(password, std::max(0, m_state.currentPage() - 1));
}

// Works in steps: the saved page is armed at once, the jump follows on the next turn, and the
// pages are uncovered one turn after that. A saved page past the end, such as 12 of 10, is neither
// armed nor jumped to.
void PdfView::initialPlacement()
{
    m_placed = true;
    const int currentPage = m_state.currentPage();
    const int count = m_document->pageCount();
    // 10: a restored page other than the first hides the view until it is placed.
    if (currentPage >= 2 && currentPage <= count) {
        m_view->setPendingInitialPageIndex(currentPage - 1);
        m_coordinator->lastSetPage = currentPage;
        m_coordinator->beginRestore(currentPage - 1);
        m_view->setConcealed(true);
        QPointer<FitAwarePdfView> weak(m_view);
        // A backstop that uncovers the pages after half a second, even if the placement below has
        // not done so.
        QTimer::singleShot(500, this, [weak] {
            if (weak)
                weak->setConcealed(false);
        });
    }
    // 11: the placement itself on the next turn.
    QPointer<PdfView> self(this);
    QTimer::singleShot(0, this, [self, currentPage] {
        if (!self)
            return;
        FitAwarePdfView *view = self->m_view;
        if (currentPage > 0 && view->hasPages() && view->pageCount() >= currentPage) {
            if (currentPage > 1)
                self->m_coordinator->beginRestore(currentPage - 1);
            view->goToPageTop(currentPage - 1);
            self->m_coordinator->lastSetPage = currentPage;
        }
        self->m_state.setCanGoToPrev(view->canGoToPreviousPage());
        self->m_state.setCanGoToNext(view->canGoToNextPage());
        self->m_coordinator->recordVisiblePages();
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->m_view->setConcealed(false);
        });
    });
}

// Several changes in one turn, such as page and fit together, lead to a single updateView() that
// reads the final state.
void PdfView::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a change of the state made during it queues another
        // instead of being lost.
        m_updateScheduled = false;
        updateView();
    });
}

void PdfView::applyDisplayConfiguration()
{
    const bool width = m_state.fitMode() == PdfFitMode::width;
    const bool twoUp = twoUpWanted();
    const PdfDisplayMode mode = width
        ? PdfDisplayMode::singlePageContinuous
        : (twoUp ? PdfDisplayMode::twoUp : PdfDisplayMode::singlePage);
    const PdfDisplayDirection direction
        = width ? PdfDisplayDirection::vertical : PdfDisplayDirection::horizontal;
    // Compared first, because this runs on every update and a needless change of configuration
    // would jump to the page top and lose the reader's place.
    const bool changeNeeded = m_view->displayMode() != mode
        || m_view->displayDirection() != direction || m_view->displaysAsBook() != twoUp;
    const int target = m_state.currentPage() < 2 ? 0 : m_state.currentPage() - 1;
    // Armed before anything below moves the pages, so page reports caused by the new layout do not
    // overwrite the state's page.
    if (changeNeeded)
        m_coordinator->beginRestore(target);
    m_view->setDisplaysPageBreaks(width);
    m_view->applyPageBreakMargins();
    if (changeNeeded) {
        m_view->setDisplayConfiguration(mode, direction, twoUp);
        if (target < m_view->pageCount()) {
            m_view->goToPageTop(target);
            QPointer<FitAwarePdfView> weak(m_view);
            QTimer::singleShot(0, this, [weak, target] {
                if (weak)
                    weak->goToPageTop(target);
            });
        }
    }
    // Needed even without a new configuration: a switch between two fits other than width can keep
    // mode and direction and still change the scale.
    m_view->applyFit();
}

void PdfView::updateView()
{
    FitAwarePdfView *view = m_view;
    // 1: dark reading switched.
    if (m_state.darkReading() != m_coordinator->appliedDark) {
        // Recorded before the swap starts, so another update in the meantime does not start a
        // second one.
        m_coordinator->appliedDark = m_state.darkReading();
        PdfDarkSwap::startDarkSwap(view, m_path, m_state.darkReading(), m_coordinator,
                                   m_state.currentPage(), m_services.notifications);
    }
    // 2: look, fit mode, two-up, page mode.
    view->setCurrentAppearance(ReaderAppearance::white);
    view->setLetterboxColor(letterbox());
    if (view->fitMode() != m_state.fitMode()) {
        m_coordinator->beginRestore(m_state.currentPage() < 2 ? 0 : m_state.currentPage() - 1);
        view->setFitMode(m_state.fitMode());
    }
    if (twoUpWanted() != view->isTwoUp())
        view->setTwoUp(twoUpWanted());
    view->setPageMode(m_state.pageMode());
    // 4: display configuration.
    applyDisplayConfiguration();
    // 5: the page the reader area asks for.
    if (view->hasPages()) {
        int viewIndex = view->currentPageIndex();
        // In the continuous strip the dominant visible page counts instead; it is numbered from 1,
        // so page 4 becomes index 3.
        if (view->fitMode() == PdfFitMode::width) {
            if (const std::optional<int> dominant = view->dominantVisiblePage())
                viewIndex = *dominant - 1;
        }
        const int wanted = m_state.currentPage() - 1;
        // In width fit, a state page equal to lastSetPage came from the view's own scrolling or an
        // earlier jump, and jumping again would pull the reader back to the page top. With
        // lastSetPage 4 and the state at 7, the page was asked for elsewhere, and the view goes to
        // index 6.
        if (wanted >= 0 && wanted < view->pageCount() && wanted != viewIndex
            && (view->fitMode() != PdfFitMode::width
                || m_coordinator->lastSetPage != m_state.currentPage())) {
            // Points a restore still in progress at the new page; otherwise it could send the view
            // back to the old one.
            if (m_coordinator->restoreGuard().isBeforeHardDeadline())
                m_coordinator->beginRestore(wanted);
            view->goToPageTop(wanted);
            m_coordinator->lastSetPage = m_state.currentPage();
        }
        if (const std::optional<PdfTextSelection> &hit = m_state.activeSearchSelection()) {
            view->setHighlightedSelections({ *hit });
            QPointer<PdfView> self(this);
            // The hit is applied once: clearing it lets the next update pass without highlighting
            // it again, and waiting a turn keeps the state unchanged during this update.
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->m_state.setActiveSearchSelection(std::nullopt);
            });
        }
        m_coordinator->recordVisiblePages();
    }
    // 6: back and forward.
    QPointer<PdfView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_state.setCanGoToPrev(self->m_view->canGoToPreviousPage());
        self->m_state.setCanGoToNext(self->m_view->canGoToNextPage());
    });
}

} // namespace folivo
