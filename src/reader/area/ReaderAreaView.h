#pragma once

#include "reader/area/DiscussColumnSlide.h"

#include "cloud/processing/TongduConfirmDialogModifier.h"

#include "design/DesignContext.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/panel/DiscussSharing.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/epub/EpubReaderEnvironment.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/panels/ReaderTextSizePopover.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PDFOutlineItem.h"
#include "reader/pdf/PdfView.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
class QListWidget;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace folivo {

class ChevronButton;
class CloudImportCoordinator;
class DiscussPanel;
class DiscussSplitterStrip;
class PdfTOCView;
class PdfViewState;
class PdfAllPagesSheet;
class PdfThumbCache;
class PdfThumbRenderer;
class ProgressSpinner;
class QuoteHolder;
class BookJacketView;
class CoverImageCache;
class ReaderDiscussionButton;
class ReflowReaderView;
class ReflowTOCView;
class SearchCapsuleView;
class SearchInputDevice;
class SearchSidebarPanel;

// A book's bookmarks as a list: each row jumps to its bookmark when clicked
// and has a remove button; an empty list says so.
class BookmarkListView : public QWidget
{
    Q_OBJECT
public:
    explicit BookmarkListView(QWidget *parent = nullptr);
    // `where` tells a bookmark's place apart from others of its chapter (the
    // page, or the first words there); empty when it knows nothing more.
    void setBookmarks(const QList<BookmarkEntry> &bookmarks,
                      const std::function<QString(const QString &position)> &where = {});
    QListWidget *list() const { return m_list; }

Q_SIGNALS:
    void jumpRequested(const QString &position);
    void removeRequested(const QString &position);

private:
    QListWidget *m_list;
    QLabel *m_empty;
};

// The contents popover: the chapters of a reflowable book or the outline of
// a PDF, or the bookmarks, switched by two segments; a book without contents
// (a PDF without an outline) shows its bookmarks. The segment chosen stays
// while the screen lives.
class ReaderContentsPopover : public QFrame
{
    Q_OBJECT
public:
    ReaderContentsPopover(ReaderAreaController &controller, DesignContext design,
                          QWidget *parent = nullptr);
    void rebuild();
    // Once shown: the chapter list scrolled to the chapter being read.
    void revealCurrentChapter();
    // The open PDF's table of contents (empty: none).
    void setPdfOutline(const QList<PDFOutlineItem> &items);
    PdfTOCView *pdfContents() const { return m_pdfContents; }
    BookmarkListView *bookmarkList() const { return m_bookmarks; }
    QPushButton *chaptersSegment() const { return m_chaptersButton; }
    QPushButton *bookmarksSegment() const { return m_bookmarksButton; }
    // The chapters of a reflowable book, once its content is loaded.
    ReflowTOCView *chapterContents() const { return m_chapterContents; }

Q_SIGNALS:
    void done();

private:
    ReaderAreaController &m_controller;
    DesignContext m_design;
    bool m_showingBookmarks = false;
    QList<PDFOutlineItem> m_pdfOutline;
    QPushButton *m_chaptersButton;
    QPushButton *m_bookmarksButton;
    ReflowTOCView *m_chapterContents = nullptr;
    PdfTOCView *m_pdfContents = nullptr;
    BookmarkListView *m_bookmarks;
};

// The reader screen of one book: the toolbar, the reader (PDF or
// reflowable, chosen once the content is loaded), the opening cover over it,
// the page-missing and cannot-open messages, and the discussion column
// beside it. Everything it shows comes from its ReaderAreaController.
class ReaderAreaView : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        EpubReaderEnvironment reader;
        PdfView::Services pdf;
        DesignContext design;
        // What the font page downloads with; none offers no downloads.
        LayoutView::Fonts fonts {};
        // The window's cover cache, for the opening cover's jacket; none: the
        // screen keeps one of its own.
        CoverImageCache *covers = nullptr;
    };

    ReaderAreaView(std::unique_ptr<ReaderAreaController> controller, Services services,
                   std::function<void()> onBack, QWidget *parent = nullptr);
    ~ReaderAreaView() override;

    // What the discussion column needs to hold the book's discussion panel,
    // built once the book's content is loaded; without it the column shows
    // only its controls.
    struct Discussion
    {
        std::function<std::shared_ptr<DiscussViewModel>(DiscussViewModel::Setup)> makeModel;
        CloudImportCoordinator *cloudImport = nullptr;
        std::function<bool()> isSignedIn;
        std::optional<TongduConfirmDialogModifier::Services> processing = std::nullopt;
        // The public links of threads; none: Share is not offered.
        DiscussSharing sharing = {};
        // Opens the window's sign-in sheet.
        std::function<void()> requestSignIn;
        // Page thumbnails of a PDF file (path, page index from 0).
        std::function<QCoro::Task<std::optional<QImage>>(QString path, int pageIndex)> thumbnail;
    };
    void setDiscussion(Discussion discussion);
    DiscussPanel *discussPanel() const { return m_discussPanel; }

    ReaderAreaController &controller() const { return *m_controller; }
    ReflowReaderView *reflowReader() const { return m_reflow; }
    PdfView *pdfReader() const { return m_pdf; }
    QWidget *cover() const { return m_cover; }
    QWidget *discussColumn() const { return m_discuss; }
    ReaderContentsPopover *contentsPopover() const { return m_popover; }
    QToolButton *bookmarkButton() const { return m_bookmarkButton; }
    QToolButton *contentsButton() const { return m_contentsButton; }
    QToolButton *backButton() const { return m_backButton; }
    ReaderDiscussionButton *discussButton() const { return m_discussButton; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *textSizeButton() const { return m_textSizeButton; }
    ReaderTextSizePopover *textSizePopover() const { return m_textSize; }
    QPushButton *pageButton() const { return m_pageButton; }
    DiscussSplitterStrip *splitter() const { return m_splitter; }
    QWidget *columnDivider() const { return m_columnDivider; }
    QWidget *toolbar() const { return m_toolbar; }
    QWidget *toolbarDivider() const { return m_toolbarDivider; }
    ChevronButton *previousPageChevron() const { return m_prevChevron; }
    ChevronButton *nextPageChevron() const { return m_nextChevron; }
    // The all-pages sheet of a PDF while it is open.
    PdfAllPagesSheet *pagesSheet() const;
    // The colour behind the reader: the skin's for a PDF, the reading
    // appearance's for every other book (and while no format is known).
    QColor readerBackgroundColor() const;

    // The in-book search panel while it is open, and the capsule that keeps
    // the query after a jump (null when not shown).
    SearchSidebarPanel *searchPanel() const;
    SearchCapsuleView *searchCapsule() const;

    // The page button's action: the sheet of all pages of the open PDF.
    void showAllPages();

    // "Contents & Navigation": the sheet of all pages of a PDF, the contents
    // popover of any other book.
    void showNavigation();

    // Leaves the reader: saves the position once and calls the back action.
    void goBack();
    // The contents and bookmarks popover (the toolbar's button, the menu).
    void openContents();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QToolButton *toolButton(const QString &symbol, const QString &name, const QString &tip);
    void buildToolbar();
    void buildDiscussColumn();
    void attachDiscussPanel();
    void showReader();
    void showFailure();
    void sync();
    void applyColors();
    void placeCover();
    void openTextSize();
    void buildTextSizePopover();
    void drawTextSizeLabel();
    void installKeys(bool install);
    // A press beside an open popover (`popup`, opened by `toggle`): closes
    // it and passes the press on to what lies under it.
    bool closePopoverFor(QWidget *popup, const QMouseEvent &press, const QWidget *toggle);
    // The release of a press passed on, which arrives at the closed
    // popover's window: given to this window, where the press went.
    bool releaseAfterPassedPress(QObject *watched, const QMouseEvent &release);
    void placeOverlays();
    void syncPdfChevrons();
    void resetDiscussWidth();
    // The discussion column's slide (ReaderAreaView.cpp).
    void slideDiscussColumn(bool open);
    void applySlide(double progress);
    void finishSlide();
    // The in-book search (ReaderAreaViewSearch.cpp).
    void buildSearch();
    void syncSearch();
    void placeSearch();
    // Deletes the panel and the capsule before the controller and its model go.
    void dropSearch();
    void clearPdfHighlights(bool animated);
    // `storedText`: the stored text of the page that the range is of, when
    // it is not QtPdf's own.
    void selectPdfRange(int pageIndex, int location, int length, const QString &storedText = {});
    void showPdfSelection(const PdfTextSelection &selection);
    void selectPdfPageMatch(int pageIndex, const QString &query);

    std::unique_ptr<ReaderAreaController> m_controller;
    Services m_services;
    std::function<void()> m_onBack;
    std::unique_ptr<QuoteHolder> m_quotes;
    std::unique_ptr<PdfViewState> m_pdfState;

    QWidget *m_toolbar = nullptr;
    QToolButton *m_backButton = nullptr;
    // A press beside a popover was passed on; its release is still to come.
    bool m_pressPassedOn = false;
    QToolButton *m_contentsButton = nullptr;
    QPushButton *m_pageButton = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_textSizeButton = nullptr;
    ReaderTextSizePopover *m_textSize = nullptr;
    QToolButton *m_bookmarkButton = nullptr;
    ReaderDiscussionButton *m_discussButton = nullptr;
    QWidget *m_toolbarDivider = nullptr;
    QWidget *m_columnDivider = nullptr;
    DiscussSplitterStrip *m_splitter = nullptr;
    ChevronButton *m_prevChevron = nullptr;
    ChevronButton *m_nextChevron = nullptr;
    std::unique_ptr<PdfThumbCache> m_thumbs;
    std::unique_ptr<PdfThumbRenderer> m_thumbRenderer;
    QPointer<PdfAllPagesSheet> m_pagesSheet;
    // Waits for the document asked for the sheet while it was still opening.
    QMetaObject::Connection m_pagesWait;
    QWidget *m_readerHost = nullptr;
    QStackedLayout *m_readerStack = nullptr;
    QWidget *m_problem = nullptr;
    QLabel *m_problemHeadline = nullptr;
    QLabel *m_problemDetail = nullptr;
    QPushButton *m_problemBack = nullptr;
    QWidget *m_cover = nullptr;
    BookJacketView *m_jacket = nullptr;
    std::unique_ptr<CoverImageCache> m_ownCovers;
    ProgressSpinner *m_spinner = nullptr;
    QWidget *m_discuss = nullptr;
    // The column's slide in and out (it leaves the layout while it moves).
    QHBoxLayout *m_body = nullptr;
    DiscussColumnSlide m_slide;
    bool m_slideKnown = false;
    QVariantAnimation *m_slideAnimation = nullptr;
    QWidget *m_discussControls = nullptr;
    Discussion m_discussion;
    std::shared_ptr<DiscussViewModel> m_discussModel;
    DiscussPanel *m_discussPanel = nullptr;
    QPointer<ReflowReaderView> m_reflow;
    QPointer<PdfView> m_pdf;
    // A PDF's file, opening while the book's content is read; the reader
    // takes it over (none once taken, or when the format was not known).
    QPointer<DarkReadingPDFDocument> m_pdfOpening;
    ReaderContentsPopover *m_popover = nullptr;
    bool m_readerMade = false;
    bool m_keysInstalled = false;
    std::unique_ptr<SearchInputDevice> m_searchDevice;
    QPointer<SearchSidebarPanel> m_searchPanel;
    QPointer<SearchCapsuleView> m_capsule;
    quint64 m_searchSelection = 0;
};

} // namespace folivo
