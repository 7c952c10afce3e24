/*
 * Builds the reader screen's widgets and keeps them in step with the ReaderAreaController, which
 * holds the book's state. The constructor lays out the toolbar, the reader column, the discussion
 * column and an opening cover, connects the signals and then asks the controller to open the book.
 * When that is done, showReader() makes either a PDF or a reflowing reader, once, and hands it the
 * place to open at. From then on the controller's changed signal leads to sync(), which reads the
 * state afresh and sets it on the widgets, while applyColors() does the same for skins and reading
 * appearance and ends in sync(). The cover, the arrows and the resize strip are in no layout, so
 * placeCover() and placeOverlays() must run whenever the geometry changes.
 */
#include "reader/area/ReaderAreaView.h"

#include "design/widgets/PopupPlacement.h"
#include "library/store/Bookmarks.h"

#include "library/view/BookJacketView.h"
#include "library/view/CoverImageCache.h"

#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/ChevronButton.h"
#include "design/widgets/ElidedLabel.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/Defaults.h"
#include "reader/area/DiscussSplitterStrip.h"
#include "reader/area/ReaderDiscussionButton.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/ReaderInputFilter.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/epub/ReflowTOCModel.h"
#include "reader/epub/ReflowTOCView.h"
#include "reader/layout/ReaderAppearance.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfAllPagesSheet.h"
#include "reader/pdf/PdfTOCView.h"
#include "reader/pdf/PdfThumbCache.h"
#include "reader/pdf/PdfThumbRenderer.h"
#include "reader/pdf/PdfViewState.h"
#include "search/SearchInputDevice.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace folivo {

namespace {

// The toolbar's height is its buttons' 32 pixels plus the 6 pixel margins above and below them, so
// changing one of these means changing the others.
constexpr int toolbarHeight = 44;
constexpr int chevronIconSize = 24;
constexpr int chevronPadding = 8;

// A one-pixel line in the skin's ink at an opacity: under the toolbar, and
// on the discussion column's leading edge.
class Rule : public QWidget
{
public:
    Rule(DesignContext design, qreal opacity, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_opacity(opacity)
    {
        // The line just paints; mouse events on it pass to whatever lies under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setOpacity(qreal opacity)
    {
        // Setting the same opacity again, as happens on each step of a drag, schedules no repaint.
        // The comparison is relative and therefore unsuited to zero; the values used here are 0.12
        // at rest and 0.25 while dragging.
        if (qFuzzyCompare(opacity, m_opacity))
            return;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The ink is resolved at each paint, so a new skin or scheme needs no call on this class.
        // The opacity multiplies the ink's own alpha: an opaque ink at 0.12 is drawn at 0.12, one
        // with alpha 0.5 at 0.06.
        QColor color = m_design.themes.spec().ink.resolve(m_design.appearance.current());
        color.setAlphaF(color.alphaF() * m_opacity);
        QPainter(this).fillRect(rect(), color);
    }

private:
    DesignContext m_design;
    qreal m_opacity;
};

// The opening cover's surface, which paints the jacket's shadow itself: a
// graphics effect on the jacket blurred it again on every frame of the
// spinner below (its shadow reaches under the spinner, so each frame's small
// repaint took in the whole effect). Here the blurred shadow is one pixmap,
// made again only when the jacket's size, the screen's pixel ratio or the
// colour changes, and a spinner frame repaints just the spinner's rectangle.
class OpeningCoverSurface : public QWidget
{
public:
    static constexpr qreal jacketCornerRadius = 8; // BookCoverPainter's default
    // A Gaussian of sigma 11, what a drop-shadow effect of radius 44 drew.
    static constexpr qreal shadowBlur = 22;
    static constexpr QPointF shadowOffset { 0, 10 };

    explicit OpeningCoverSurface(QWidget *parent)
        : QWidget(parent)
    {
    }

    // The jacket is held weakly and painted around, not owned. Until one is set, or once it is
    // gone, paintEvent() draws nothing.
    void setJacket(BookJacketView *jacket) { m_jacket = jacket; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_jacket || !m_jacket->isVisible())
            return;
        // The cover's rectangle is in the jacket's coordinates; adding the jacket's position gives
        // this surface's, which is right as long as the jacket is a direct child of the surface.
        const QRectF cover = m_jacket->coverRect().translated(m_jacket->pos());
        if (cover.isEmpty())
            return;
        const qreal extent = SurfacePainter::shadowExtent(shadowBlur, shadowOffset);
        const QRectF area = cover.adjusted(-extent, -extent, extent, extent);
        // A repaint that does not touch the shadow's area ends here, before the cached pixmap is
        // looked at.
        if (!event->region().intersects(area.toAlignedRect()))
            return;
        const qreal dpr = devicePixelRatioF();
        const QColor color(0, 0, 0, 77);
        if (m_shadow.isNull() || m_shadowSize != cover.size() || m_shadowRatio != dpr
            || m_shadowColor != color) {
            // The pixmap is sized in device pixels but painted in logical ones: an area of 400 by
            // 600 at a pixel ratio of 2 takes 800 by 1200 pixels, and setDevicePixelRatio() makes
            // the painter below scale by two. Without it the shadow would fill a quarter of the
            // pixmap.
            QPixmap shadow((area.size() * dpr).toSize());
            shadow.setDevicePixelRatio(dpr);
            shadow.fill(Qt::transparent);
            QPainter p(&shadow);
            // The cover's rectangle starts at (extent, extent) within the pixmap because the area
            // was widened by extent on all sides. Drawing the pixmap at the area's top left corner
            // therefore puts the shadow exactly behind the cover.
            SurfacePainter::paintShadow(p, QRectF(QPointF(extent, extent), cover.size()),
                                        jacketCornerRadius, color, shadowBlur, shadowOffset);
            // Painting ends before the pixmap is copied into the member, so the copy shares
            // finished pixels instead of being taken from under an active painter.
            p.end();
            m_shadow = shadow;
            m_shadowSize = cover.size();
            m_shadowRatio = dpr;
            m_shadowColor = color;
        }
        QPainter(this).drawPixmap(area.topLeft(), m_shadow);
    }

private:
    QPointer<BookJacketView> m_jacket;
    QPixmap m_shadow;
    QSizeF m_shadowSize;
    qreal m_shadowRatio = 0;
    QColor m_shadowColor;
};

} // namespace

// ---- Reader screen -------------------------------------------------------------------

ReaderAreaView::ReaderAreaView(std::unique_ptr<ReaderAreaController> controller, Services services,
                               std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_services(std::move(services))
    , m_onBack(std::move(onBack))
    , m_quotes(std::make_unique<QuoteHolder>())
    , m_pdfState(std::make_unique<PdfViewState>())
    , m_thumbs(std::make_unique<PdfThumbCache>())
    , m_thumbRenderer(std::make_unique<PdfThumbRenderer>())
{
    // A PDF's file opens on its own thread while this screen is built and
    // the content is read, not after: the first page is drawn that much sooner.
    if (const std::optional<int> page = m_controller->earlyPdfPage()) {
        m_pdfOpening = new DarkReadingPDFDocument(m_controller->pdfFilePath(),
                                                  m_controller->pdfDarkReading(), this);
        // The controller counts pages from 1 and the document from 0, so page 12 is asked for as
        // 11. The document belongs to this screen until showReader() either takes it over or
        // deletes it.
        m_pdfOpening->open(QString(), *page - 1);
    }
    setObjectName(QStringLiteral("readerArea"));
    setAccessibleName(tr("Reader"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildToolbar();
    outer->addWidget(m_toolbar);
    m_toolbarDivider = new Rule(m_services.design, 0.12, this);
    m_toolbarDivider->setObjectName(QStringLiteral("toolbarDivider"));
    m_toolbarDivider->setFixedHeight(1);
    outer->addWidget(m_toolbarDivider);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_body = body;
    m_slideAnimation = new QVariantAnimation(this);
    m_slideAnimation->setDuration(DiscussColumnSlide::durationMs);
    m_slideAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation carries a plain fraction from 0 to 1, whichever way the column moves;
    // applySlide() turns it into a position.
    m_slideAnimation->setStartValue(0.0);
    m_slideAnimation->setEndValue(1.0);
    connect(m_slideAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { applySlide(v.toDouble()); });
    connect(m_slideAnimation, &QVariantAnimation::finished, this, &ReaderAreaView::finishSlide);
    m_readerHost = new QWidget(this);
    m_readerHost->setObjectName(QStringLiteral("readerColumn"));
    m_readerHost->setAutoFillBackground(true);
    m_readerStack = new QStackedLayout(m_readerHost);
    m_readerStack->setContentsMargins(0, 0, 0, 0);

    // The message shown instead of a reader: a PDF whose file is gone, or a
    // book that cannot be opened at all.
    m_problem = new QWidget(m_readerHost);
    auto *problemLayout = new QVBoxLayout(m_problem);
    problemLayout->setSpacing(12);
    problemLayout->addStretch(1);
    m_problemHeadline = new QLabel(m_problem);
    m_problemHeadline->setAlignment(Qt::AlignCenter);
    QFont headline = m_problemHeadline->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.3);
    headline.setWeight(QFont::DemiBold);
    m_problemHeadline->setFont(headline);
    m_problemDetail = new QLabel(m_problem);
    m_problemDetail->setAlignment(Qt::AlignCenter);
    m_problemDetail->setWordWrap(true);
    m_problemBack = new QPushButton(tr("Back to Library"), m_problem);
    m_problemBack->setAccessibleName(tr("Back to Library"));
    connect(m_problemBack, &QPushButton::clicked, this, &ReaderAreaView::goBack);
    problemLayout->addWidget(m_problemHeadline);
    problemLayout->addWidget(m_problemDetail);
    problemLayout->addWidget(m_problemBack, 0, Qt::AlignHCenter);
    problemLayout->addStretch(1);
    m_readerStack->addWidget(m_problem);

    // The reader column has the stretch and the discussion column none, so the discussion keeps
    // the width sync() gives it and the reader takes what is left.
    body->addWidget(m_readerHost, 1);
    buildDiscussColumn();
    body->addWidget(m_discuss);
    outer->addLayout(body, 1);

    // The opening cover lies over the reader column until the reader is ready.
    auto *coverSurface = new OpeningCoverSurface(this);
    m_cover = coverSurface;
    m_cover->setObjectName(QStringLiteral("openingCover"));
    m_cover->setAutoFillBackground(true);
    auto *coverLayout = new QVBoxLayout(m_cover);
    coverLayout->setSpacing(28);
    coverLayout->addStretch(1);
    // The book's jacket: its cover, or one made of its title and author.
    CoverImageCache *covers = m_services.covers;
    // The services may come without a cover cache. The jacket needs one in any case, so the screen
    // then makes its own and keeps it in m_ownCovers.
    if (!covers) {
        m_ownCovers = std::make_unique<CoverImageCache>();
        covers = m_ownCovers.get();
    }
    m_jacket = new BookJacketView(m_services.design, *covers, CoverTier::large, m_cover);
    m_jacket->setObjectName(QStringLiteral("openingJacket"));
    coverSurface->setJacket(m_jacket);
    m_spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, m_cover);
    coverLayout->addWidget(m_jacket, 0, Qt::AlignHCenter);
    coverLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    coverLayout->addStretch(1);

    // The PDF's page-turn arrows lie over its reader, at its edges.
    m_prevChevron = new ChevronButton(ChevronButton::Direction::left, m_services.design,
                                      chevronIconSize, std::nullopt, std::nullopt, m_readerHost);
    m_nextChevron = new ChevronButton(ChevronButton::Direction::right, m_services.design,
                                      chevronIconSize, std::nullopt, std::nullopt, m_readerHost);
    m_prevChevron->setAccessibleName(tr("Previous Page"));
    m_nextChevron->setAccessibleName(tr("Next Page"));
    for (ChevronButton *chevron : { m_prevChevron, m_nextChevron })
        chevron->hide();
    // The arrows exist from the start but the PDF reader does not, and a reflowing book never gets
    // one, hence the checks.
    connect(m_prevChevron, &QAbstractButton::clicked, this, [this] {
        if (m_pdf && m_pdf->pdfView())
            m_pdf->pdfView()->goToPreviousPage();
    });
    connect(m_nextChevron, &QAbstractButton::clicked, this, [this] {
        if (m_pdf && m_pdf->pdfView())
            m_pdf->pdfView()->goToNextPage();
    });
    for (auto signal : { &PdfViewState::canGoToNextChanged, &PdfViewState::canGoToPrevChanged }) {
        connect(m_pdfState.get(), signal, this, &ReaderAreaView::syncPdfChevrons);
    }
    connect(m_pdfState.get(), &PdfViewState::hoverEdgeChanged, this,
            &ReaderAreaView::syncPdfChevrons);
    connect(m_pdfState.get(), &PdfViewState::fitModeChanged, this,
            &ReaderAreaView::syncPdfChevrons);
    // The PDF reader asks for the toolbar and away from inside its own event
    // handling: the toolbar follows on the next turn of the event loop.
    connect(m_pdfState.get(), &PdfViewState::toolbarVisibilityRequested, m_controller.get(),
            &ReaderAreaController::setPdfToolbarVisible, Qt::QueuedConnection);
    connect(m_controller.get(), &ReaderAreaController::pdfToolbarVisibleChanged, this,
            [this](bool visible) {
                m_toolbar->setVisible(visible);
                m_toolbarDivider->setVisible(visible);
            });

    m_popover = new ReaderContentsPopover(*m_controller, m_services.design, this);
    m_popover->hide();
    buildTextSizePopover();
    m_discuss->installEventFilter(this);
    m_readerHost->installEventFilter(this);
    m_popover->installEventFilter(this);
    m_textSize->installEventFilter(this);
    connect(m_popover, &ReaderContentsPopover::done, m_popover, &QWidget::hide);

    ReaderAreaController *c = m_controller.get();
    connect(c, &ReaderAreaController::changed, this, &ReaderAreaView::sync);
    connect(c, &ReaderAreaController::opened, this, &ReaderAreaView::showReader);
    // A target that arrives before the reflowing reader exists is dropped, not queued. That is why
    // showReader() asks for the opening place itself once it has made the reader.
    connect(c, &ReaderAreaController::scrollRequested, this,
            [this](const ReflowScrollTarget &target) {
                if (m_reflow)
                    m_reflow->scrollTo(target);
            });
    // The page is bound both ways, and equality ends the round. If the controller goes from page 5
    // to 12, the state still has 5 and is set to 12; when it reports 12 back through the
    // connection below, setSelectedPage() finds its page unchanged and returns without a signal.
    connect(c, &ReaderAreaController::selectedPageChanged, this, [this](int page) {
        if (m_pdfState->currentPage() != page)
            m_pdfState->setCurrentPage(page);
    });
    connect(m_pdfState.get(), &PdfViewState::currentPageChanged, c,
            &ReaderAreaController::setSelectedPage);
    connect(c, &ReaderAreaController::citedPageShown, this, [this](int page) {
        // Cited pages count from 1 and the view's from 0: citing page 7 flashes index 6.
        if (m_pdf && m_pdf->pdfView())
            m_pdf->pdfView()->flashPage(page - 1);
    });
    connect(&m_services.design.appearance, &AppearanceManager::changed, this,
            &ReaderAreaView::applyColors);
    connect(&m_services.design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderAreaView::applyColors);
    connect(
        &m_services.reader.defaults, &Defaults::changed, this,
        [this](const QString &key) {
            // Other settings are of no concern to the colours. The connection is queued, so the
            // palettes are worked out after the code that changed the setting has returned.
            if (key == ReaderAppearanceSetting::storageKey)
                applyColors();
        },
        Qt::QueuedConnection);

    // The PDF state takes the stored choices before a reader exists, because showReader() builds
    // the PDF reader on this state and also reads the dark reading choice from it when it has to
    // open the file itself.
    m_pdfState->setFitMode(c->pdfFitMode());
    m_pdfState->setTwoUp(c->pdfIsTwoUp());
    m_pdfState->setDarkReading(c->pdfDarkReading());
    // The order of these last steps matters. applyColors() and sync() use the popover, the cover's
    // jacket, the arrows and the discussion button without null checks, so they come after all of
    // these are built, and openBook() comes last so that its signals find their connections in
    // place.
    buildSearch();
    applyColors();
    sync();
    c->openBook();
}

// The members held by unique_ptr are destroyed before QWidget deletes its child widgets. Left to
// QWidget, the panel, the sheet and the readers would outlive the quote holder, the PDF state and
// the thumbnail objects they use, so they are deleted by hand here while those still exist.
ReaderAreaView::~ReaderAreaView()
{
    // This cannot be left to hideEvent(): by the time QWidget's own destructor runs, this class's
    // override is no longer called.
    installKeys(false);
    // The panel uses the quote holder and calls back into the screen.
    delete m_discussPanel;
    // The sheet holds the thumbnail cache and renderer, and the readers hold
    // the state and the quote holder: they go first.
    delete m_pagesSheet;
    delete m_reflow;
    delete m_pdf;
    dropSearch();
}

// Makes a toolbar button with the shared size, hover look and focus rule. The name is what a
// screen reader announces; the tip serves both as its longer description and as the tooltip, and
// callers may replace either afterwards, as sync() does for the bookmark button.
QToolButton *ReaderAreaView::toolButton(const QString &symbol, const QString &name,
                                        const QString &tip)
{
    auto *button = new QToolButton(m_toolbar);
    button->setAutoRaise(true);
    button->setFixedSize(40, 32);
    button->setIconSize(QSize(17, 17));
    // Drawn in the toolbar's scheme, which the reading appearance sets.
    button->setIcon(IconLibrary::icon(symbol, m_services.design.themes.spec().ink,
                                      m_services.design.appearance, m_toolbar));
    button->setAccessibleName(name);
    button->setAccessibleDescription(tip);
    button->setToolTip(tip);
    // Tab reaches the button but a click does not focus it, so after a click the keyboard focus
    // stays where it was, normally in the page.
    button->setFocusPolicy(Qt::TabFocus);
    HoverHighlight::attach(m_services.design, button, HoverHighlight::Style::toolbar);
    return button;
}

void ReaderAreaView::buildToolbar()
{
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("readerToolbar"));
    // The toolbar's hover highlight is the buttons' only hover look.
    m_toolbar->setStyleSheet(
        QStringLiteral("QToolButton, QPushButton { border: none; background: transparent; }"));
    m_toolbar->setFixedHeight(toolbarHeight);
    auto *layout = new QHBoxLayout(m_toolbar);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(2);
    m_backButton
        = toolButton(QStringLiteral("lucide_chevron-left"), tr("Back"), tr("Back to Library"));
    m_contentsButton
        = toolButton(QStringLiteral("lucide_list"), tr("Chapters"), tr("View Contents"));
    m_pageButton = new QPushButton(m_toolbar);
    m_pageButton->setFlat(true);
    m_pageButton->setMinimumSize(40, 32);
    m_pageButton->setContentsMargins(10, 0, 10, 0);
    m_pageButton->setFocusPolicy(Qt::TabFocus);
    m_pageButton->setToolTip(tr("All Pages"));
    m_pageButton->setAccessibleDescription(tr("View all pages"));
    QFont pageFont = m_pageButton->font();
    pageFont.setPointSizeF(9);
    pageFont.setWeight(QFont::Medium);
    pageFont.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_pageButton->setFont(pageFont);
    HoverHighlight::attach(m_services.design, m_pageButton, HoverHighlight::Style::toolbar);
    m_title = new QLabel(m_toolbar);
    m_title->setObjectName(QStringLiteral("reader-title"));
    m_title->setTextFormat(Qt::PlainText); // the book's title
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    // Set up by hand instead of through toolButton(): its icon area is wider, 30 by 20 against 17
    // by 17, and it gets no library symbol here.
    m_textSizeButton = new QToolButton(m_toolbar);
    m_textSizeButton->setAutoRaise(true);
    m_textSizeButton->setFixedSize(40, 32);
    m_textSizeButton->setIconSize(QSize(30, 20));
    m_textSizeButton->setAccessibleName(tr("Text Size & Appearance"));
    m_textSizeButton->setToolTip(tr("Set Text Size & Appearance"));
    m_textSizeButton->setFocusPolicy(Qt::TabFocus);
    HoverHighlight::attach(m_services.design, m_textSizeButton, HoverHighlight::Style::toolbar);
    m_searchButton
        = toolButton(QStringLiteral("lucide_search"), tr("Search"), tr("Search file contents"));
    m_searchButton->setToolTip(tr("Search"));
    m_bookmarkButton
        = toolButton(QStringLiteral("lucide_bookmark"), tr("Bookmarks"), tr("Add Bookmark"));
    m_discussButton = new ReaderDiscussionButton(m_controller->bookId(), m_services.design,
                                                 m_services.reader.notifications, m_toolbar);
    m_discussButton->setFixedSize(40, 32);
    m_discussButton->setToolTip(tr("Toggle AI Q&A Panel"));
    HoverHighlight::attach(m_services.design, m_discussButton, HoverHighlight::Style::toolbar);
    layout->addWidget(m_backButton);
    layout->addWidget(m_contentsButton);
    layout->addWidget(m_pageButton);
    // The title alone has a stretch, so it takes the free width and pushes the buttons after it to
    // the far edge, also when the page button is hidden.
    layout->addWidget(m_title, 1);
    layout->addWidget(m_textSizeButton);
    layout->addWidget(m_searchButton);
    layout->addWidget(m_bookmarkButton);
    layout->addWidget(m_discussButton);

    connect(m_backButton, &QToolButton::clicked, this, &ReaderAreaView::goBack);
    connect(m_contentsButton, &QToolButton::clicked, this, &ReaderAreaView::openContents);
    connect(m_pageButton, &QPushButton::clicked, this, &ReaderAreaView::showAllPages);
    connect(m_textSizeButton, &QToolButton::clicked, this, &ReaderAreaView::openTextSize);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { m_controller->openSearchBar(); });
    // The button's accessible description contains the readiness text and is put together in
    // sync(), so a change of readiness has to go through there.
    connect(m_discussButton, &ReaderDiscussionButton::readinessChanged, this,
            &ReaderAreaView::sync);
    connect(m_bookmarkButton, &QToolButton::clicked, this,
            [this] { m_controller->toggleCurrentBookmark(); });
    connect(m_discussButton, &QAbstractButton::clicked, this,
            [this] { m_controller->toggleDiscussPanel(); });
}

void ReaderAreaView::buildDiscussColumn()
{
    // The column's controls; the discussion itself comes with its panel.
    m_discuss = new QWidget(this);
    m_discuss->setObjectName(QStringLiteral("discuss-panel"));
    m_discuss->setAccessibleName(tr("Discussion"));
    m_discuss->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(m_discuss);
    layout->setContentsMargins(8, 8, 8, 8);
    // The controls stand in until the discussion panel is attached.
    m_discussControls = new QWidget(m_discuss);
    auto *controls = new QHBoxLayout(m_discussControls);
    controls->setContentsMargins(0, 0, 0, 0);
    auto *fullScreen = new QToolButton(m_discuss);
    fullScreen->setAutoRaise(true);
    // The icon is tied to the column, not to the button, because the column is the widget whose
    // scheme applyColors() pins to the chrome's.
    fullScreen->setIcon(IconLibrary::icon(QStringLiteral("lucide_maximize-2"),
                                          m_services.design.themes.spec().ink,
                                          m_services.design.appearance, m_discuss));
    fullScreen->setAccessibleName(tr("Full Screen"));
    fullScreen->setToolTip(tr("Full Screen"));
    auto *close = new QToolButton(m_discuss);
    close->setAutoRaise(true);
    close->setText(QStringLiteral("×"));
    close->setAccessibleName(tr("Close Discussion"));
    close->setToolTip(tr("Close"));
    controls->addStretch(1);
    controls->addWidget(fullScreen);
    controls->addWidget(close);
    layout->addWidget(m_discussControls);
    layout->addStretch(1);

    // The leading edge: a line, and over it the strip that resizes the
    // column (neither in full screen).
    m_columnDivider = new Rule(m_services.design, 0.12, m_discuss);
    m_columnDivider->setObjectName(QStringLiteral("columnDivider"));
    m_splitter = new DiscussSplitterStrip(this);
    m_splitter->setAccessibleName(tr("Resize Discussion"));
    // While the strip is dragged the width goes to the controller, and sync() reads it back from
    // there for the column. The line darkens to 0.25 until the drag is committed. The cast holds
    // because the divider is made as a Rule just above; Rule is local to this file, so the member
    // has a wider type.
    connect(m_splitter, &DiscussSplitterStrip::widthChanged, this, [this](double width) {
        m_controller->setDiscussWidth(width);
        static_cast<Rule *>(m_columnDivider)->setOpacity(0.25);
    });
    connect(m_splitter, &DiscussSplitterStrip::committed, this, [this](double width) {
        static_cast<Rule *>(m_columnDivider)->setOpacity(0.12);
        m_controller->commitDiscussWidth(width);
    });
    connect(m_splitter, &DiscussSplitterStrip::resetToDefault, this,
            &ReaderAreaView::resetDiscussWidth);

    connect(close, &QToolButton::clicked, this, [this] {
        // Full screen is switched off before the panel closes. Left on, the flag would still be
        // set at the next opening, and sync() would hide the reader behind a full screen
        // discussion.
        m_controller->setDiscussFullScreen(false);
        m_controller->setDiscussPanelOpen(false);
    });
    connect(fullScreen, &QToolButton::clicked, this,
            [this] { m_controller->setDiscussFullScreen(!m_controller->isDiscussFullScreen()); });
}

// Makes the reader for the book's format, at most once, although opened may be signalled again;
// the discussion panel gets its chance to attach each time. A failed opening returns before
// m_readerMade is set, so a later successful one can still make the reader.
void ReaderAreaView::showReader()
{
    ReaderAreaController &c = *m_controller;
    attachDiscussPanel();
    if (m_readerMade)
        return;
    // An early opening serves only the PDF reader made below.
    const auto dropEarlyOpening = qScopeGuard([this] { delete m_pdfOpening.data(); });
    if (c.opening() == ReaderAreaController::Opening::failed) {
        sync();
        return;
    }
    m_readerMade = true;
    if (c.isPdfBook()) {
        if (c.isPdfFileMissing()) {
            m_problemHeadline->setText(tr("Cannot find local PDF file"));
            m_problemDetail->setText(tr("Please try importing the file again"));
            m_problemBack->hide();
            m_readerStack->setCurrentWidget(m_problem);
        } else {
            // The page is set before the PDF reader is built on the state, so the reader starts
            // there instead of at the first page.
            m_pdfState->setCurrentPage(c.selectedPage());
            DarkReadingPDFDocument *document = m_pdfOpening.data();
            m_pdfOpening = nullptr;
            // The early document is used only when it was opened from the path the controller now
            // gives. Otherwise it is replaced by a fresh one, opened with the state's dark reading
            // choice.
            if (!document || document->path() != c.pdfFilePath()) {
                delete document;
                document = new DarkReadingPDFDocument(c.pdfFilePath(), m_pdfState->darkReading());
            }
            m_pdf = new PdfView(c.bookId(), document, *m_pdfState, m_quotes.get(), m_services.pdf,
                                m_readerHost);
            m_pdf->setColorAppearance(m_services.design.appearance.current());
            connect(m_pdf->document(), &DarkReadingPDFDocument::statusChanged, this, [this] {
                if (!m_pdf || !m_pdf->document())
                    return;
                // The count also settles the page: setPdfPageCount() takes a restored page 300 in
                // a document of 250 pages to page 250. Until a count above zero arrives,
                // isPositionKnown() is false and no position is saved.
                m_controller->setPdfPageCount(m_pdf->document()->pageCount());
                if (m_pdf->document()->isReady())
                    m_popover->setPdfOutline(m_pdf->document()->tableOfContents());
            });
            // The outline is read after the first page is drawn.
            connect(m_pdf->document(), &DarkReadingPDFDocument::fullyRead, this, [this] {
                if (m_pdf && m_pdf->document())
                    m_popover->setPdfOutline(m_pdf->document()->tableOfContents());
            });
            // A file that opened while the content was read: what it found so far.
            if (m_pdf->document()->status() != DarkReadingPDFDocument::Status::loading) {
                // The status changed before the connection above was made, so its signal was
                // missed and the same steps are taken here. Repeating them does no harm, since
                // setPdfPageCount() returns at once for a count it already has.
                m_controller->setPdfPageCount(m_pdf->document()->pageCount());
                if (m_pdf->document()->isReady())
                    m_popover->setPdfOutline(m_pdf->document()->tableOfContents());
            }
            m_readerStack->addWidget(m_pdf);
            m_readerStack->setCurrentWidget(m_pdf);
            syncPdfChevrons();
        }
    } else {
        // The reader is given the controller's own tracker. readerProgressChanged() takes no
        // arguments and looks up the place in that tracker, so the two must share one object.
        m_reflow
            = new ReflowReaderView(m_services.reader, *c.content(), c.takePreloadedReaderHtml(),
                                   c.visibleTracker(), m_quotes.get(), m_readerHost);
        connect(m_reflow, &ReflowReaderView::readerReady, &c,
                &ReaderAreaController::setReaderReady);
        connect(m_reflow, &ReflowReaderView::readerFailed, &c,
                &ReaderAreaController::setReaderFailed);
        connect(m_reflow, &ReflowReaderView::progressChanged, &c,
                &ReaderAreaController::readerProgressChanged);
        // Page keys and the paged wheel are taken before this screen sees them.
        connect(m_reflow->inputFilter(), &ReaderInputFilter::turned, &c,
                &ReaderAreaController::notePersonMove);
        m_readerStack->addWidget(m_reflow);
        m_readerStack->setCurrentWidget(m_reflow);
        // The position chosen while the reader did not exist yet: a jump
        // from the library search, else the saved one.
        m_reflow->setSearchQuery(c.search().highlightedQuery());
        // Both ways of choosing the place can end in a scroll request, which needs m_reflow to be
        // set already. Just one of them runs, or the saved position could scroll the reader away
        // from the search result.
        if (!c.search().replayOpeningJump())
            c.restoreReadingPosition();
    }
    // The format is known now: the reader's colour follows it.
    applyColors();
}

// Sets everything the screen shows from the controller's present state, without keeping track of
// what changed. It runs on every page turn among other things, so each step has to be harmless
// when repeated.
void ReaderAreaView::sync()
{
    ReaderAreaController &c = *m_controller;
    const bool pdf = c.effectiveFormat() == QStringLiteral("pdf");
    m_title->setText(c.title());
    m_pageButton->setVisible(pdf);
    // Every book is searched, a PDF's pages too, once it is open.
    m_searchButton->setEnabled(c.isFindEnabled());
    // Until the file is open its page count is 0, and the count from the book's details stands in,
    // so the button reads "12 / 300" and not "12 / 0" during opening. Zero remains when neither is
    // known.
    const int count = c.pdfPageCount() > 0
        ? c.pdfPageCount()
        : int(c.jacketMeta() ? c.jacketMeta()->pageCount.value_or(0) : 0);
    m_pageButton->setText(tr("%1 / %2").arg(c.selectedPage()).arg(count));
    m_pageButton->setAccessibleName(
        tr("Page %1 of %2").arg(c.selectedPage()).arg(c.pdfPageCount()));

    const bool marked = c.isCurrentBookmarked();
    const ThemeSpec spec = m_services.design.themes.spec();
    m_bookmarkButton->setIcon(IconLibrary::icon(
        marked ? QStringLiteral("lucide_bookmark-fill") : QStringLiteral("lucide_bookmark"),
        marked ? spec.accent : spec.ink, m_services.design.appearance, m_toolbar));
    const QString hint = marked ? tr("Remove Bookmark") : tr("Add Bookmark");
    m_bookmarkButton->setToolTip(hint);
    m_bookmarkButton->setAccessibleDescription(hint);
    // A bookmark needs a place: for a PDF that means a page count, for a reflowing book the first
    // position report.
    m_bookmarkButton->setEnabled(c.isPositionKnown());

    const bool open = c.isDiscussPanelOpen();
    const bool fullScreen = open && c.isDiscussFullScreen();
    m_discussButton->setActive(open);
    m_discussButton->setAccessibleName(open ? tr("Hide AI Panel") : tr("Show AI Panel"));
    m_discussButton->setAccessibleDescription(
        (open ? tr("Hide Discussion Panel") : tr("Show Discussion Panel")) + QStringLiteral(", ")
        + m_discussButton->readinessText());
    // This is where the column is heading, not how it looks now: opening counts as shown, closing
    // as not shown. If the panel is reopened while it is closing, open and shown differ and a new
    // slide starts; if it is already opening, neither branch below applies and the running slide
    // goes on.
    const bool shown = m_slide.phase() == DiscussColumnSlide::Phase::open
        || m_slide.phase() == DiscussColumnSlide::Phase::opening;
    if (!m_slideKnown || fullScreen || (open == shown && !m_slide.isSliding()) || !isVisible()) {
        // At rest, in full screen, or not on screen: no slide.
        if (m_slide.isSliding()) {
            // Stopping an animation early does not emit finished, so finishSlide() is called by
            // hand before the phase is reset.
            m_slideAnimation->stop();
            finishSlide();
        }
        m_slide.reset(open);
        m_slideKnown = true;
        m_discuss->setVisible(open);
    } else if (open != shown) {
        slideDiscussColumn(open);
    }
    m_readerHost->setVisible(!fullScreen);
    if (fullScreen) {
        // setFixedWidth() in the other branch sets both the minimum and the maximum, so both have
        // to be released before the column can fill the screen.
        m_discuss->setMinimumWidth(0);
        m_discuss->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_discuss->setFixedWidth(int(c.discussWidth()));
    }
    m_columnDivider->setVisible(!fullScreen);
    m_splitter->setVisible(open && !fullScreen);
    // During a drag the strip itself is the source of the width; writing the controller's value
    // back would interfere with the pointer.
    if (!m_splitter->isDragging())
        m_splitter->setCurrentWidth(c.discussWidth());

    const auto meta = c.jacketMeta();
    BookJacketView::Book jacket;
    jacket.id = m_controller->bookId();
    jacket.title = meta ? meta->title : QString();
    jacket.author = meta ? meta->author : QString();
    jacket.tone = meta ? meta->tone : std::nullopt;
    jacket.coverPath = m_controller->jacketCoverPath();
    // Compared first because sync() runs far more often than the book's details change; a page
    // turn should not set the jacket up again.
    if (jacket.id != m_jacket->book().id || jacket.title != m_jacket->book().title
        || jacket.author != m_jacket->book().author
        || jacket.coverPath != m_jacket->book().coverPath)
        m_jacket->setBook(jacket);
    const bool failed = c.opening() == ReaderAreaController::Opening::failed;
    if (failed && m_readerStack->currentWidget() != m_problem)
        showFailure();
    // A failure hides the cover as well, since it would otherwise lie over the message and its
    // button in the reader column.
    m_cover->setVisible(!c.isCoverDismissed() && !failed);
    if (m_cover->isVisible())
        m_cover->raise();
    m_pdfState->setFitMode(c.pdfFitMode());
    placeCover();
    syncPdfChevrons();
}

void ReaderAreaView::showFailure()
{
    // In place of the reader (which may have been made and never got ready).
    m_problemHeadline->setText(tr("Cannot open this book"));
    m_problemDetail->setText(m_controller->failureText());
    // showReader() hides this button for a missing PDF file, so it has to be shown again
    // explicitly.
    m_problemBack->show();
    m_readerStack->setCurrentWidget(m_problem);
    m_problemBack->setFocus(Qt::OtherFocusReason);
}

// Works out three palettes: the chrome's for the screen, toolbar and discussion column, the
// application's for the contents popover, and the reader's for the page column and the cover. The
// screen's palette is set first because it spreads to the children; the others then override it
// where they differ.
void ReaderAreaView::applyColors()
{
    const Appearance appearance = m_services.design.appearance.current();
    const ThemeSpec spec = m_services.design.themes.spec();
    // The chrome around the page (toolbar, discussion column) takes the
    // scheme of the reading appearance: a black page gets dark chrome also
    // while the application is light.
    const ColorScheme chromeScheme
        = *ReaderAppearanceSetting(m_services.reader.defaults)
               .panelScheme(appearance.dark ? ColorScheme::Dark : ColorScheme::Light, false);
    Appearance chrome = appearance;
    chrome.dark = chromeScheme == ColorScheme::Dark;
    // The scheme is pinned as well as the palette because the icons are drawn from the widget's
    // scheme and would otherwise keep the application's: dark ink on dark chrome when a black page
    // is read in a light application.
    WidgetAppearance::pin(m_toolbar, chromeScheme);
    WidgetAppearance::pin(m_discuss, chromeScheme);
    const QColor skin = spec.bg.resolve(chrome);
    QPalette palette = FolivoAppearanceModifier::palette(chrome, m_services.design.themes);
    palette.setColor(QPalette::Window, skin);
    palette.setColor(QPalette::WindowText, spec.ink.resolve(chrome));
    palette.setColor(QPalette::Text, spec.ink.resolve(chrome));
    palette.setColor(QPalette::ButtonText, spec.ink.resolve(chrome));
    palette.setColor(QPalette::Button, skin);
    setPalette(palette);
    // The toolbar has a style sheet, which stops the palette propagating.
    m_toolbar->setPalette(palette);
    for (QWidget *child : m_toolbar->findChildren<QWidget *>())
        child->setPalette(palette);
    m_discuss->setPalette(palette);
    // The contents popover is a window of its own: palettes do not reach it.
    // It draws in the application's scheme, not the reading appearance's.
    QPalette popover = FolivoAppearanceModifier::palette(appearance, m_services.design.themes);
    popover.setColor(QPalette::Window, spec.bg.resolve(appearance));
    popover.setColor(QPalette::WindowText, spec.ink.resolve(appearance));
    popover.setColor(QPalette::Text, spec.ink.resolve(appearance));
    popover.setColor(QPalette::ButtonText, spec.ink.resolve(appearance));
    popover.setColor(QPalette::Button, spec.bg.resolve(appearance));
    // The bookmark list draws its rows on the base colour: the popover's.
    popover.setColor(QPalette::Base, spec.bg.resolve(appearance));
    m_popover->setPalette(popover);
    // The reader column and the cover over it take the reader's colour.
    QPalette reader = palette;
    const QColor readerColor = readerBackgroundColor();
    reader.setColor(QPalette::Window, readerColor);
    if (m_controller->effectiveFormat() != QStringLiteral("pdf")) {
        // A reflowing book's text colour goes with its own background. A PDF keeps the chrome's
        // text colours, and just the window colour is replaced.
        const QColor text
            = ReaderAppearanceSetting(m_services.reader.defaults)
                  .resolvedAppearance(appearance.dark ? ColorScheme::Dark : ColorScheme::Light)
                  .textColor();
        reader.setColor(QPalette::WindowText, text);
        reader.setColor(QPalette::Text, text);
    }
    m_readerHost->setPalette(reader);
    m_cover->setPalette(reader);
    m_pdfState->setBackgroundColor(spec.bg.resolve(appearance));
    drawTextSizeLabel();
    if (m_pdf)
        m_pdf->setColorAppearance(appearance);
    // The bookmark icon is made in sync() from the skin's accent or ink, so it has to be made
    // again after the colours change.
    sync();
}

// A PDF lies on the skin's background in the application's scheme, a reflowing book on the
// background of its reading appearance. Before the format is known the answer may change, which is
// why showReader() applies the colours again.
QColor ReaderAreaView::readerBackgroundColor() const
{
    const Appearance appearance = m_services.design.appearance.current();
    if (m_controller->effectiveFormat() == QStringLiteral("pdf"))
        return m_services.design.themes.spec().bg.resolve(appearance);
    return ReaderAppearanceSetting(m_services.reader.defaults)
        .resolvedAppearance(appearance.dark ? ColorScheme::Dark : ColorScheme::Light)
        .background();
}

void ReaderAreaView::placeCover()
{
    if (!m_cover || !m_readerHost)
        return;
    // The cover and the reader column share this screen as their parent, so the geometry can be
    // copied without mapping coordinates.
    m_cover->setGeometry(m_readerHost->geometry());
    // The jacket takes 0.62 of the height (280 to 720), two thirds as wide.
    const int jacketHeight = std::clamp(int(m_cover->height() * 0.62), 280, 720);
    // A cover 1000 high gives a jacket of 413 by 620. At 400 the share would be 248 and is raised
    // to 280, making it 186 wide; at 1300 it would be 806 and is held to 720, making it 480 wide.
    m_jacket->setFixedSize(jacketHeight * 2 / 3, jacketHeight);
    placeOverlays();
    placeSearch();
}

void ReaderAreaView::placeOverlays()
{
    // The line is a child of the discussion column and is placed in its coordinates, while the
    // strip below is a child of the screen and needs the column's position added.
    if (m_columnDivider)
        m_columnDivider->setGeometry(0, 0, 1, m_discuss->height());
    if (m_splitter) {
        const QRect column = m_discuss->geometry();
        m_splitter->setGeometry(column.x(), column.y(), DiscussSplitterStrip::stripWidth,
                                column.height());
        m_splitter->raise();
    }
    if (m_columnDivider)
        m_columnDivider->raise();
    if (!m_nextChevron || !m_prevChevron)
        return;
    const QSize size = m_nextChevron->sizeHint();
    const int y = (m_readerHost->height() - size.height()) / 2;
    m_prevChevron->setGeometry(chevronPadding, y, size.width(), size.height());
    // Both arrows are centred in height and keep the same gap to their edge. In a column 800 wide,
    // an arrow 32 wide starts at 800 - 8 - 32 = 760 and so ends 8 pixels before the edge.
    m_nextChevron->setGeometry(m_readerHost->width() - chevronPadding - size.width(), y,
                               size.width(), size.height());
}

void ReaderAreaView::syncPdfChevrons()
{
    // Only over a PDF shown a page at a time (fit to page or a custom
    // scale); fit to width scrolls instead.
    const bool paged = m_pdf && m_pdfState->fitMode() != PdfFitMode::width;
    const PdfHoverEdge edge = m_pdfState->hoverEdge();
    // Whether an arrow is there depends on there being a page to go to; the pointer near an edge
    // just changes how it looks. On the first page the left arrow stays hidden even with the
    // pointer beside it.
    m_prevChevron->setVisible(paged && m_pdfState->canGoToPrev());
    m_nextChevron->setVisible(paged && m_pdfState->canGoToNext());
    m_prevChevron->setParentHovered(edge == PdfHoverEdge::left);
    m_nextChevron->setParentHovered(edge == PdfHoverEdge::right);
    // The reader is added to the same host after the arrows were made, and the stack brings its
    // current widget to the front, so the arrows are lifted above it again each time.
    m_prevChevron->raise();
    m_nextChevron->raise();
}

void ReaderAreaView::goBack()
{
    // The controller saves the place and hands it on before the callback runs, because the
    // callback may take this screen down. For the same reason nothing here touches the screen
    // after it. A second call of leave() does nothing.
    m_controller->leave();
    if (m_onBack)
        m_onBack();
}

void ReaderAreaView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The key handling is installed just while the screen is shown, with hideEvent() as the
    // counterpart, so a hidden reader does not react to keys meant for another screen.
    installKeys(true);
    placeCover();
}

void ReaderAreaView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    installKeys(false);
}

void ReaderAreaView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout has already moved the columns when this runs, so the cover, arrows and strip can
    // be placed from their new geometry.
    placeCover();
}

} // namespace folivo
