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
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedLayout>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

namespace folivo {

namespace {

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
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setOpacity(qreal opacity)
    {
        if (qFuzzyCompare(opacity, m_opacity))
            return;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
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

    void setJacket(BookJacketView *jacket) { m_jacket = jacket; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_jacket || !m_jacket->isVisible())
            return;
        const QRectF cover = m_jacket->coverRect().translated(m_jacket->pos());
        if (cover.isEmpty())
            return;
        const qreal extent = SurfacePainter::shadowExtent(shadowBlur, shadowOffset);
        const QRectF area = cover.adjusted(-extent, -extent, extent, extent);
        if (!event->region().intersects(area.toAlignedRect()))
            return;
        const qreal dpr = devicePixelRatioF();
        const QColor color(0, 0, 0, 77);
        if (m_shadow.isNull() || m_shadowSize != cover.size() || m_shadowRatio != dpr
            || m_shadowColor != color) {
            QPixmap shadow((area.size() * dpr).toSize());
            shadow.setDevicePixelRatio(dpr);
            shadow.fill(Qt::transparent);
            QPainter p(&shadow);
            SurfacePainter::paintShadow(p, QRectF(QPointF(extent, extent), cover.size()),
                                        jacketCornerRadius, color, shadowBlur, shadowOffset);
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

bool isTextField(QWidget *widget)
{
    return qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget)
        || qobject_cast<QPlainTextEdit *>(widget);
}

} // namespace

// ---- Bookmark list -------------------------------------------------------------------

BookmarkListView::BookmarkListView(QWidget *parent)
    : QWidget(parent)
    , m_list(new QListWidget(this))
    , m_empty(new QLabel(tr("No Bookmarks"), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list->setAccessibleName(tr("Bookmarks"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(80);
    layout->addWidget(m_list);
    layout->addWidget(m_empty);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        Q_EMIT jumpRequested(item->data(Qt::UserRole).toString());
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        Q_EMIT jumpRequested(item->data(Qt::UserRole).toString());
    });
}

void BookmarkListView::setBookmarks(const QList<BookmarkEntry> &bookmarks,
                                    const std::function<QString(const QString &)> &where)
{
    m_list->clear();
    for (const BookmarkEntry &entry : bookmarks) {
        auto *item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, entry.position);
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 4, 4);
        // The label is the book's own text (a heading, a line of it); what
        // does not fit beside the date ends in an ellipsis.
        auto *label = new ElidedLabel(entry.displayLabel(), row);
        // Two bookmarks of one chapter differ by where they point.
        const QString place = where ? where(entry.position) : QString();
        QWidget *title = label;
        if (!place.isEmpty()) {
            auto *stack = new QWidget(row);
            auto *lines = new QVBoxLayout(stack);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(1);
            label->setParent(stack);
            auto *detail = new ElidedLabel(place, stack);
            detail->setEnabled(false);
            lines->addWidget(label);
            lines->addWidget(detail);
            stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            title = stack;
        }
        auto *date = new QLabel(
            QLocale().toString(entry.createdAt.toLocalTime().date(), QLocale::ShortFormat), row);
        date->setEnabled(false);
        auto *remove = new QToolButton(row);
        remove->setText(QStringLiteral("×"));
        remove->setAutoRaise(true);
        remove->setAccessibleName(tr("Remove Bookmark %1").arg(entry.displayLabel()));
        remove->setToolTip(tr("Remove Bookmark"));
        const QString position = entry.position;
        connect(remove, &QToolButton::clicked, this,
                [this, position] { Q_EMIT removeRequested(position); });
        layout->addWidget(title, 1);
        layout->addWidget(date);
        layout->addWidget(remove);
        // Never wider than the list: the texts give way, not the date and the button.
        item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
        m_list->setItemWidget(item, row);
    }
    m_list->setVisible(!bookmarks.isEmpty());
    m_empty->setVisible(bookmarks.isEmpty());
}

// ---- Contents popover ----------------------------------------------------------------

ReaderContentsPopover::ReaderContentsPopover(ReaderAreaController &controller, DesignContext design,
                                             QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_controller(controller)
    , m_design(design)
    , m_chaptersButton(new QPushButton(tr("Chapters"), this))
    , m_bookmarksButton(new QPushButton(tr("Bookmarks"), this))
    , m_bookmarks(new BookmarkListView(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(tr("Contents"));
    setFixedWidth(314);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 4);
    layout->setSpacing(8);
    auto *segments = new QHBoxLayout;
    segments->setContentsMargins(4, 0, 4, 0);
    segments->setSpacing(0);
    for (QPushButton *button : { m_chaptersButton, m_bookmarksButton }) {
        button->setCheckable(true);
        button->setAutoExclusive(true);
        segments->addWidget(button, 1);
    }
    layout->addLayout(segments);
    layout->addWidget(m_bookmarks, 1);

    connect(m_chaptersButton, &QPushButton::clicked, this, [this] {
        m_showingBookmarks = false;
        rebuild();
    });
    connect(m_bookmarksButton, &QPushButton::clicked, this, [this] {
        m_showingBookmarks = true;
        rebuild();
    });
    connect(m_bookmarks, &BookmarkListView::jumpRequested, this, [this](const QString &position) {
        m_controller.jumpToBookmark(position);
        Q_EMIT done();
    });
    connect(m_bookmarks, &BookmarkListView::removeRequested, this,
            [this](const QString &position) { m_controller.removeBookmark(position); });
    connect(&m_controller, &ReaderAreaController::bookmarksChanged, this,
            &ReaderContentsPopover::rebuild);
    rebuild();
}

void ReaderContentsPopover::setPdfOutline(const QList<PDFOutlineItem> &items)
{
    m_pdfOutline = items;
    delete m_pdfContents;
    m_pdfContents = nullptr;
    if (!items.isEmpty()) {
        m_pdfContents = new PdfTOCView(items, m_design.themes, this);
        m_pdfContents->setColorAppearance(m_design.appearance.current());
        static_cast<QVBoxLayout *>(layout())->insertWidget(1, m_pdfContents, 1);
        connect(m_pdfContents, &PdfTOCView::pageSelected, this, [this](int page) {
            m_controller.jumpToPage(page);
            Q_EMIT done();
        });
    }
    rebuild();
}

void ReaderContentsPopover::revealCurrentChapter()
{
    if (m_chapterContents && m_chapterContents->isVisible())
        m_chapterContents->revealCurrent();
}

void ReaderContentsPopover::rebuild()
{
    const auto &content = m_controller.content();
    const bool pdf = m_controller.effectiveFormat() == QStringLiteral("pdf");
    // A PDF has contents when it has an outline; every other book has its
    // chapters (listed once its content is loaded).
    const bool hasContents = pdf ? !m_pdfOutline.isEmpty() : true;
    const bool showBookmarks = !hasContents || m_showingBookmarks;
    m_chaptersButton->setVisible(hasContents);
    m_bookmarksButton->setVisible(hasContents);
    m_chaptersButton->setChecked(!showBookmarks);
    m_bookmarksButton->setChecked(showBookmarks);
    if (content && !pdf && !m_chapterContents) {
        // The chapters never change while the book is open: made once.
        m_chapterContents = new ReflowTOCView(m_design, content->chapters, std::nullopt, this);
        static_cast<QVBoxLayout *>(layout())->insertWidget(1, m_chapterContents, 1);
        connect(m_chapterContents, &ReflowTOCView::chapterSelected, this,
                [this](const Chapter &chapter) {
                    m_controller.jumpToChapter(chapter.id);
                    Q_EMIT done();
                });
    }
    if (m_chapterContents) {
        m_chapterContents->model()->setCurrentChapterId(m_controller.currentChapterId());
        m_chapterContents->setVisible(!showBookmarks && !pdf);
    }
    if (m_pdfContents)
        m_pdfContents->setVisible(!showBookmarks && pdf);
    m_bookmarks->setVisible(showBookmarks);
    const auto &units = content ? content->units : QList<Unit>();
    m_bookmarks->setBookmarks(m_controller.bookmarks(), [&units](const QString &position) {
        if (const auto page = Bookmarks::pageNumber(position);
            page && position.startsWith(QLatin1String("page-")))
            return tr("Page %1").arg(*page);
        for (const Unit &unit : units) {
            if (unit.uid != position)
                continue;
            const QString text = unit.text.simplified();
            constexpr qsizetype shown = 36;
            return text.size() <= shown ? text : text.left(shown).trimmed() + QStringLiteral("…");
        }
        return QString();
    });
    adjustSize();
}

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
    connect(c, &ReaderAreaController::scrollRequested, this,
            [this](const ReflowScrollTarget &target) {
                if (m_reflow)
                    m_reflow->scrollTo(target);
            });
    connect(c, &ReaderAreaController::selectedPageChanged, this, [this](int page) {
        if (m_pdfState->currentPage() != page)
            m_pdfState->setCurrentPage(page);
    });
    connect(m_pdfState.get(), &PdfViewState::currentPageChanged, c,
            &ReaderAreaController::setSelectedPage);
    connect(c, &ReaderAreaController::citedPageShown, this, [this](int page) {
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
            if (key == ReaderAppearanceSetting::storageKey)
                applyColors();
        },
        Qt::QueuedConnection);

    m_pdfState->setFitMode(c->pdfFitMode());
    m_pdfState->setTwoUp(c->pdfIsTwoUp());
    m_pdfState->setDarkReading(c->pdfDarkReading());
    buildSearch();
    applyColors();
    sync();
    c->openBook();
}

ReaderAreaView::~ReaderAreaView()
{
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
        m_controller->setDiscussFullScreen(false);
        m_controller->setDiscussPanelOpen(false);
    });
    connect(fullScreen, &QToolButton::clicked, this,
            [this] { m_controller->setDiscussFullScreen(!m_controller->isDiscussFullScreen()); });
}

void ReaderAreaView::setDiscussion(Discussion discussion)
{
    m_discussion = std::move(discussion);
    attachDiscussPanel();
}

void ReaderAreaView::attachDiscussPanel()
{
    ReaderAreaController &c = *m_controller;
    if (m_discussPanel || !m_discussion.makeModel || !c.content())
        return;
    DiscussViewModel::Setup setup;
    setup.bookId = c.bookId();
    setup.source = c.content()->book.source;
    setup.renderMode = c.isPdfBook() ? RenderMode::Pdf : RenderMode::Reflow;
    const std::shared_ptr<VisibleTracker> tracker = c.visibleTracker();
    setup.reader.visibleUids = [tracker] {
        return tracker ? QStringList(tracker->ids.cbegin(), tracker->ids.cend()) : QStringList();
    };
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
    while (layout->count() > 0)
        delete layout->takeAt(0);
    layout->addWidget(m_discussPanel, 1);
    m_discussPanel->setFullScreen(c.isDiscussFullScreen());
    connect(m_controller.get(), &ReaderAreaController::changed, m_discussPanel,
            [this] { m_discussPanel->setFullScreen(m_controller->isDiscussFullScreen()); });
    // A discussion hit picked in the search: its thread, scrolled to the turn.
    DiscussViewModel *vm = m_discussModel.get();
    connect(&m_controller->search(), &ReaderSearchController::discussionTurnRequested, vm,
            [vm](const QString &threadId, const QString &turnId) {
                vm->selectThread(threadId);
                const QUuid turn(turnId);
                if (!turn.isNull())
                    vm->setScrollRequestTurnId(turn);
            });
    // A citation or quote click moves the reader.
    connect(vm, &DiscussViewModel::pendingJumpTargetChanged, this, [this, vm] {
        const std::optional<QString> target = vm->pendingJumpTarget();
        if (!target)
            return;
        vm->setPendingJumpTarget(std::nullopt);
        m_controller->handleInAppLink(*target);
    });
}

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
            m_pdfState->setCurrentPage(c.selectedPage());
            DarkReadingPDFDocument *document = m_pdfOpening.data();
            m_pdfOpening = nullptr;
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
                m_controller->setPdfPageCount(m_pdf->document()->pageCount());
                if (m_pdf->document()->isReady())
                    m_popover->setPdfOutline(m_pdf->document()->tableOfContents());
            }
            m_readerStack->addWidget(m_pdf);
            m_readerStack->setCurrentWidget(m_pdf);
            syncPdfChevrons();
        }
    } else {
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
        if (!c.search().replayOpeningJump())
            c.restoreReadingPosition();
    }
    // The format is known now: the reader's colour follows it.
    applyColors();
}

void ReaderAreaView::sync()
{
    ReaderAreaController &c = *m_controller;
    const bool pdf = c.effectiveFormat() == QStringLiteral("pdf");
    m_title->setText(c.title());
    m_pageButton->setVisible(pdf);
    // Every book is searched, a PDF's pages too, once it is open.
    m_searchButton->setEnabled(c.isFindEnabled());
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
    m_bookmarkButton->setEnabled(c.isPositionKnown());

    const bool open = c.isDiscussPanelOpen();
    const bool fullScreen = open && c.isDiscussFullScreen();
    m_discussButton->setActive(open);
    m_discussButton->setAccessibleName(open ? tr("Hide AI Panel") : tr("Show AI Panel"));
    m_discussButton->setAccessibleDescription(
        (open ? tr("Hide Discussion Panel") : tr("Show Discussion Panel")) + QStringLiteral(", ")
        + m_discussButton->readinessText());
    const bool shown = m_slide.phase() == DiscussColumnSlide::Phase::open
        || m_slide.phase() == DiscussColumnSlide::Phase::opening;
    if (!m_slideKnown || fullScreen || (open == shown && !m_slide.isSliding()) || !isVisible()) {
        // At rest, in full screen, or not on screen: no slide.
        if (m_slide.isSliding()) {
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
        m_discuss->setMinimumWidth(0);
        m_discuss->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_discuss->setFixedWidth(int(c.discussWidth()));
    }
    m_columnDivider->setVisible(!fullScreen);
    m_splitter->setVisible(open && !fullScreen);
    if (!m_splitter->isDragging())
        m_splitter->setCurrentWidth(c.discussWidth());

    const auto meta = c.jacketMeta();
    BookJacketView::Book jacket;
    jacket.id = m_controller->bookId();
    jacket.title = meta ? meta->title : QString();
    jacket.author = meta ? meta->author : QString();
    jacket.tone = meta ? meta->tone : std::nullopt;
    jacket.coverPath = m_controller->jacketCoverPath();
    if (jacket.id != m_jacket->book().id || jacket.title != m_jacket->book().title
        || jacket.author != m_jacket->book().author
        || jacket.coverPath != m_jacket->book().coverPath)
        m_jacket->setBook(jacket);
    const bool failed = c.opening() == ReaderAreaController::Opening::failed;
    if (failed && m_readerStack->currentWidget() != m_problem)
        showFailure();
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
    m_problemBack->show();
    m_readerStack->setCurrentWidget(m_problem);
    m_problemBack->setFocus(Qt::OtherFocusReason);
}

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
    sync();
}

QColor ReaderAreaView::readerBackgroundColor() const
{
    const Appearance appearance = m_services.design.appearance.current();
    if (m_controller->effectiveFormat() == QStringLiteral("pdf"))
        return m_services.design.themes.spec().bg.resolve(appearance);
    return ReaderAppearanceSetting(m_services.reader.defaults)
        .resolvedAppearance(appearance.dark ? ColorScheme::Dark : ColorScheme::Light)
        .background();
}

void ReaderAreaView::slideDiscussColumn(bool open)
{
    m_slide.begin(open, m_controller->discussWidth());
    // While it slides the column is drawn over the reader's edge, out of the
    // layout; the reader keeps (opening) or takes (closing) the full width.
    m_body->removeWidget(m_discuss);
    m_discuss->show();
    m_discuss->raise();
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
    m_discuss->setGeometry(body.right() + 1 - width + qRound(m_slide.columnOffset(progress)),
                           body.top(), width, body.height());
    placeCover();
}

void ReaderAreaView::finishSlide()
{
    if (!m_slide.isSliding())
        return;
    const bool open = m_slide.phase() == DiscussColumnSlide::Phase::opening;
    m_slide.finish();
    // Back in the layout: an open column takes its room from the reader now.
    m_discuss->setVisible(open);
    if (m_body->indexOf(m_discuss) < 0)
        m_body->addWidget(m_discuss);
    m_body->invalidate();
    m_body->activate();
    placeCover();
}

void ReaderAreaView::placeCover()
{
    if (!m_cover || !m_readerHost)
        return;
    m_cover->setGeometry(m_readerHost->geometry());
    // The jacket takes 0.62 of the height (280 to 720), two thirds as wide.
    const int jacketHeight = std::clamp(int(m_cover->height() * 0.62), 280, 720);
    m_jacket->setFixedSize(jacketHeight * 2 / 3, jacketHeight);
    placeOverlays();
    placeSearch();
}

void ReaderAreaView::placeOverlays()
{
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
    m_nextChevron->setGeometry(m_readerHost->width() - chevronPadding - size.width(), y,
                               size.width(), size.height());
}

void ReaderAreaView::syncPdfChevrons()
{
    // Only over a PDF shown a page at a time (fit to page or a custom
    // scale); fit to width scrolls instead.
    const bool paged = m_pdf && m_pdfState->fitMode() != PdfFitMode::width;
    const PdfHoverEdge edge = m_pdfState->hoverEdge();
    m_prevChevron->setVisible(paged && m_pdfState->canGoToPrev());
    m_nextChevron->setVisible(paged && m_pdfState->canGoToNext());
    m_prevChevron->setParentHovered(edge == PdfHoverEdge::left);
    m_nextChevron->setParentHovered(edge == PdfHoverEdge::right);
    m_prevChevron->raise();
    m_nextChevron->raise();
}

void ReaderAreaView::resetDiscussWidth()
{
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_controller->discussWidth());
    animation->setEndValue(ReaderAreaController::defaultDiscussWidth);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_controller->setDiscussWidth(value.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        m_controller->commitDiscussWidth(ReaderAreaController::defaultDiscussWidth);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

PdfAllPagesSheet *ReaderAreaView::pagesSheet() const { return m_pagesSheet; }

void ReaderAreaView::showAllPages()
{
    DarkReadingPDFDocument *document = m_pdf ? m_pdf->document() : nullptr;
    if (!document || (m_pagesSheet && m_pagesSheet->isVisible()))
        return;
    // A sheet only hidden (not closed) would otherwise refuse every later ask.
    delete m_pagesSheet.data();
    if (!document->isReady()) {
        // Still opening (or opening again in another look): the sheet the
        // person asked for opens once it is ready.
        if (!m_pagesWait)
            m_pagesWait = connect(document, &DarkReadingPDFDocument::statusChanged, this, [this] {
                DarkReadingPDFDocument *waited = m_pdf ? m_pdf->document() : nullptr;
                if (waited && !waited->isReady())
                    return;
                QObject::disconnect(m_pagesWait);
                if (waited)
                    showAllPages();
            });
        return;
    }
    QObject::disconnect(m_pagesWait);
    m_pagesSheet = new PdfAllPagesSheet(*document, m_controller->selectedPage() - 1, *m_thumbs,
                                        *m_thumbRenderer, m_services.design.themes,
                                        m_services.design.appearance.current(), this);
    m_pagesSheet->setAttribute(Qt::WA_DeleteOnClose);
    m_pagesSheet->resize(650, 560);
    connect(m_pagesSheet, &PdfAllPagesSheet::jumpRequested, this, [this](int index) {
        m_controller->notePersonMove();
        m_controller->setSelectedPage(index + 1);
    });
    m_pagesSheet->open();
}

void ReaderAreaView::showNavigation()
{
    if (!m_controller->isNavigationEnabled())
        return;
    if (m_controller->isPdfBook())
        showAllPages();
    else
        openContents();
}

void ReaderAreaView::openContents()
{
    m_popover->rebuild();
    const QPoint below = m_contentsButton->mapToGlobal(QPoint(0, m_contentsButton->height() + 4));
    // The list fits between its button and the window's bottom edge.
    const QRect area = PopupPlacement::area(this);
    m_popover->adjustSize();
    m_popover->resize(m_popover->width(),
                      std::min(m_popover->height(), std::max(160, area.bottom() - below.y())));
    m_popover->move(PopupPlacement::within(this, below, m_popover->size()));
    m_popover->show();
    m_popover->revealCurrentChapter();
}

void ReaderAreaView::buildTextSizePopover()
{
    m_textSize = new ReaderTextSizePopover(*m_controller, *m_pdfState, m_services.reader.defaults,
                                           m_services.design, m_services.fonts, this);
    m_textSize->hide();
}

void ReaderAreaView::openTextSize()
{
    m_textSize->rebuild();
    const QPoint below = m_textSizeButton->mapToGlobal(
        QPoint(m_textSizeButton->width() - m_textSize->width(), m_textSizeButton->height() + 4));
    m_textSize->move(PopupPlacement::within(this, below, m_textSize->size()));
    m_textSize->show();
}

void ReaderAreaView::drawTextSizeLabel()
{
    // A large and a small "A" on one baseline, in the toolbar's ink.
    const qreal dpr = devicePixelRatioF();
    const QSize size = m_textSizeButton->iconSize();
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(WidgetAppearance::resolve(m_services.design.themes.spec().ink, m_toolbar,
                                             m_services.design.appearance));
    QFont large = font();
    large.setPixelSize(16);
    large.setWeight(QFont::Medium);
    QFont small = large;
    small.setPixelSize(11);
    const QFontMetricsF largeMetrics(large);
    const QFontMetricsF smallMetrics(small);
    const qreal width
        = largeMetrics.horizontalAdvance(u'A') + 1 + smallMetrics.horizontalAdvance(u'A');
    const qreal baseline = (size.height() + largeMetrics.capHeight()) / 2;
    qreal x = (size.width() - width) / 2;
    painter.setFont(large);
    painter.drawText(QPointF(x, baseline), QStringLiteral("A"));
    x += largeMetrics.horizontalAdvance(u'A') + 1;
    painter.setFont(small);
    painter.drawText(QPointF(x, baseline), QStringLiteral("A"));
    painter.end();
    m_textSizeButton->setIcon(QIcon(pixmap));
}

void ReaderAreaView::goBack()
{
    m_controller->leave();
    if (m_onBack)
        m_onBack();
}

void ReaderAreaView::installKeys(bool install)
{
    if (install == m_keysInstalled || !qApp)
        return;
    m_keysInstalled = install;
    if (install)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ReaderAreaView::closePopoverFor(QWidget *popup, const QMouseEvent &press,
                                     const QWidget *toggle)
{
    if (!popup->isVisible() || popup->rect().contains(press.position().toPoint()))
        return false;
    popup->close();
    m_pressPassedOn = false;
    // The popover's own button would open it again: that press only closes.
    const QPointF global = press.globalPosition();
    QWidget *target = QApplication::widgetAt(global.toPoint());
    if (!target || target->window() != window() || target == toggle
        || (toggle && toggle->isAncestorOf(target)))
        return true;
    // A button (the back arrow, another toolbar button) is clicked at once:
    // the release that ends the click still comes through the popup's window
    // and does not always reach it. Queued: the back arrow may delete this
    // screen.
    if (auto *button = qobject_cast<QAbstractButton *>(target)) {
        if (button->isEnabled() && press.button() == Qt::LeftButton)
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return true;
    }
    QWindow *handle = window()->windowHandle();
    if (!handle)
        return true;
    // Through the window, as the press came: the window gives it to the
    // widget under it and sends that widget the release that follows.
    const QPointF local = handle->mapFromGlobal(global);
    QMouseEvent replay(QEvent::MouseButtonPress, local, local, global, press.button(),
                       press.buttons(), press.modifiers());
    QCoreApplication::sendEvent(handle, &replay);
    // The pointer's release still comes through the popup's window (the
    // press grabbed the pointer for it), placed in that window: it is given
    // to this window as it is, where the press went.
    if (QWindow *popupWindow = popup->windowHandle()) {
        popupWindow->installEventFilter(this);
        m_pressPassedOn = true;
    }
    return true;
}

bool ReaderAreaView::releaseAfterPassedPress(QObject *watched, const QMouseEvent &release)
{
    if (!m_pressPassedOn)
        return false;
    for (QWidget *popup :
         { static_cast<QWidget *>(m_popover), static_cast<QWidget *>(m_textSize) }) {
        if (!popup || watched != popup->windowHandle() || popup->isVisible())
            continue;
        m_pressPassedOn = false;
        QWindow *handle = window()->windowHandle();
        if (!handle)
            return false;
        const QPointF global = release.globalPosition();
        const QPointF local = handle->mapFromGlobal(global);
        QMouseEvent moved(QEvent::MouseButtonRelease, local, local, global, release.button(),
                          release.buttons(), release.modifiers());
        QCoreApplication::sendEvent(handle, &moved);
        return true;
    }
    return false;
}

bool ReaderAreaView::eventFilter(QObject *watched, QEvent *event)
{
    // The window system gives every press to the open popup, which would only
    // close: a click on another control (the back arrow) took two.
    if (event->type() == QEvent::MouseButtonRelease
        && releaseAfterPassedPress(watched, *static_cast<QMouseEvent *>(event)))
        return true;
    if (event->type() == QEvent::MouseButtonPress
        && (watched == m_popover || watched == m_textSize))
        return closePopoverFor(static_cast<QWidget *>(watched), *static_cast<QMouseEvent *>(event),
                               watched == m_popover ? static_cast<QWidget *>(m_contentsButton)
                                                    : m_textSizeButton);
    // The overlays follow the columns as the layout moves them.
    if ((watched == m_discuss || watched == m_readerHost)
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move
            || event->type() == QEvent::Show)) {
        placeCover();
        return false;
    }
    if (event->type() == QEvent::ApplicationDeactivate) {
        m_controller->applicationDeactivated();
        return false;
    }
    if (event->type() == QEvent::ApplicationActivate) {
        m_controller->applicationActivated();
        return false;
    }
    // A click (a link, a chevron, the scrubber, a scroll bar), a touch and
    // each swipe of it, or the wheel over the book is the person's hand on
    // the reading place.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel
         || event->type() == QEvent::TouchBegin || event->type() == QEvent::TouchUpdate)
        && m_readerHost) {
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && (target == m_readerHost || m_readerHost->isAncestorOf(target)))
            m_controller->notePersonMove();
    }
    // A click in the book gives the text-size commands back to the reader
    // (a click in the discussion took them).
    if (event->type() == QEvent::MouseButtonPress && m_discussPanel && m_readerHost) {
        auto *pressed = qobject_cast<QWidget *>(watched);
        if (pressed && (pressed == m_readerHost || m_readerHost->isAncestorOf(pressed)))
            m_discussPanel->panelModel().setLastTapWasInPanel(false);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window())
        return false;
    // A press passed on reaches this filter again for each parent; only the
    // presses this screen takes are consumed, so each acts once.
    auto *key = static_cast<QKeyEvent *>(event);
    ReaderKeyContext context;
    context.inReaderWindow = widget->window() == window();
    context.sheetShown = QApplication::activeModalWidget() != nullptr
        || QApplication::activePopupWidget() != nullptr;
    context.textFieldFocused = isTextField(QApplication::focusWidget());
    context.discussFocused = m_discuss && QApplication::focusWidget()
        && m_discuss->isAncestorOf(QApplication::focusWidget());
    const ReaderKeyAction action = m_controller->handleKey(key->key(), key->modifiers(), context);
    // With the focus nowhere the press goes to the window, past this screen:
    // it is still the screen's last resort.
    if (action == ReaderKeyAction::pass && watched == window() && watched != this
        && !QApplication::focusWidget() && isVisible()) {
        keyPressEvent(key);
        return key->isAccepted();
    }
    // Page keys are the reflowable reader's own (its input filter turns them).
    return action == ReaderKeyAction::closeSearchBar
        || action == ReaderKeyAction::closeSearchCapsule || action == ReaderKeyAction::openSearch
        || action == ReaderKeyAction::findNext || action == ReaderKeyAction::findPrevious
        || action == ReaderKeyAction::exitDiscussFullScreen
        || action == ReaderKeyAction::toggleDiscussPanel;
}

void ReaderAreaView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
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
    placeCover();
}

// An Escape that no control, panel or overlay of the screen took (the screen's
// key handling passes it when it has nothing to close) reaches the screen
// itself last, and leaves for the library as the back button does. Typing in
// a field never leaves the book.
void ReaderAreaView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers chord = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() != Qt::Key_Escape || chord != Qt::NoModifier
        || QApplication::activeModalWidget() || QApplication::activePopupWidget()
        || isTextField(QApplication::focusWidget())) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Queued: the back action may delete this screen, which is still inside
    // its key event here.
    QMetaObject::invokeMethod(this, &ReaderAreaView::goBack, Qt::QueuedConnection);
}

} // namespace folivo
