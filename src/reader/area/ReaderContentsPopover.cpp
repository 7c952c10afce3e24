/*
 * Shows a book's chapters or PDF outline and its bookmarks in one popup, with two buttons to
 * switch between them. The bookmark list holds no book logic: it emits the position of a row to
 * jump to or remove, and the popover passes that to the controller. A rebuild derives everything
 * shown from the controller, the outline and the chosen segment; it runs after a segment click, a
 * new outline or a change of bookmarks. A jump also emits done(), a removal does not.
 */
#include "reader/area/ReaderAreaView.h"

#include "design/AppearanceManager.h"
#include "design/widgets/ElidedLabel.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/PopupPlacement.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/panel/DiscussPanel.h"
#include "library/store/Bookmarks.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/ReaderInputFilter.h"
#include "reader/epub/ReflowTOCModel.h"
#include "reader/epub/ReflowTOCView.h"
#include "reader/pdf/PdfTOCView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace folivo {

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
    // A single click does not count as activation on every platform, so clicks are connected as
    // well; the keyboard comes through itemActivated.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        Q_EMIT jumpRequested(item->data(Qt::UserRole).toString());
    });
}

// Replaces all rows. The function giving a bookmark's place may be empty, and an empty answer
// leaves the row with its label alone. It is called only during this method and not kept, so it
// may refer to the caller's locals.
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
            // Disabled for its muted look; the label takes no input anyway.
            detail->setEnabled(false);
            lines->addWidget(label);
            lines->addWidget(detail);
            // With its width hint ignored, the stack takes what the date and the button leave over
            // and can shrink, so its labels elide instead of widening the row.
            stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            title = stack;
        }
        // Converted to local time before the date is taken: a bookmark made at 23:30 UTC shows the
        // next day's date for a reader two hours ahead.
        auto *date = new QLabel(
            QLocale().toString(entry.createdAt.toLocalTime().date(), QLocale::ShortFormat), row);
        date->setEnabled(false);
        auto *remove = new QToolButton(row);
        remove->setText(QStringLiteral("×"));
        remove->setAutoRaise(true);
        // The label is part of the accessible name, because the buttons of all rows would
        // otherwise be announced alike.
        remove->setAccessibleName(tr("Remove Bookmark %1").arg(entry.displayLabel()));
        remove->setToolTip(tr("Remove Bookmark"));
        // The button outlives this loop, so its handler keeps a copy of the position and not a
        // reference to the entry.
        const QString position = entry.position;
        connect(remove, &QToolButton::clicked, this,
                [this, position] { Q_EMIT removeRequested(position); });
        layout->addWidget(title, 1);
        layout->addWidget(date);
        layout->addWidget(remove);
        // Never wider than the list: the texts give way, not the date and the button.
        item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
        // The row was made without a parent; from here the list owns it, and clear() at the next
        // call disposes of it.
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
    // The width is fixed, so rebuilding and opening change only the height.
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

    // A segment click just records the choice; rebuild() decides what is shown from it.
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
    // The list is not touched here: the controller's bookmarksChanged signal brings the rebuild,
    // and the popover stays open for further removals.
    connect(m_bookmarks, &BookmarkListView::removeRequested, this,
            [this](const QString &position) { m_controller.removeBookmark(position); });
    connect(&m_controller, &ReaderAreaController::bookmarksChanged, this,
            &ReaderContentsPopover::rebuild);
    rebuild();
}

// Replaces the earlier outline and its view. An empty outline leaves no view, and for a PDF the
// rebuild then falls back to the bookmarks.
void ReaderContentsPopover::setPdfOutline(const QList<PDFOutlineItem> &items)
{
    m_pdfOutline = items;
    delete m_pdfContents;
    m_pdfContents = nullptr;
    if (!items.isEmpty()) {
        m_pdfContents = new PdfTOCView(items, m_design.themes, this);
        m_pdfContents->setColorAppearance(m_design.appearance.current());
        // Index 1 lies between the row of segment buttons and the bookmark list; the chapters are
        // inserted at the same place.
        static_cast<QVBoxLayout *>(layout())->insertWidget(1, m_pdfContents, 1);
        connect(m_pdfContents, &PdfTOCView::pageSelected, this, [this](int page) {
            m_controller.jumpToPage(page);
            Q_EMIT done();
        });
    }
    rebuild();
}

// Does nothing while the popover is hidden, shows bookmarks or belongs to a PDF, since the chapter
// list is not visible then.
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
    // A book without contents shows its bookmarks whatever was chosen. The choice itself is left
    // alone, so an outline that arrives later appears at once unless bookmarks had been picked.
    const bool showBookmarks = !hasContents || m_showingBookmarks;
    m_chaptersButton->setVisible(hasContents);
    m_bookmarksButton->setVisible(hasContents);
    // A checked button of an exclusive pair ignores setChecked(false); checking the other one is
    // what releases it. Neither call emits clicked(), so rebuild() is not entered again.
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
        // The list is made once, but the reader moves on, so the current chapter is set again at
        // each rebuild.
        m_chapterContents->model()->setCurrentChapterId(m_controller.currentChapterId());
        m_chapterContents->setVisible(!showBookmarks && !pdf);
    }
    if (m_pdfContents)
        m_pdfContents->setVisible(!showBookmarks && pdf);
    m_bookmarks->setVisible(showBookmarks);
    // Without content this is an empty list that lives until the method returns, long enough for
    // the lambda that refers to it.
    const auto &units = content ? content->units : QList<Unit>();
    m_bookmarks->setBookmarks(m_controller.bookmarks(), [&units](const QString &position) {
        // A position counts as a page only with the "page-" prefix and a readable number; anything
        // else is looked up among the units by uid.
        if (const auto page = Bookmarks::pageNumber(position);
            page && position.startsWith(QLatin1String("page-")))
            return tr("Page %1").arg(*page);
        for (const Unit &unit : units) {
            if (unit.uid != position)
                continue;
            // Line breaks and runs of spaces become single spaces first, so the limit counts what
            // is seen. A text of 36 characters stays whole; one of 50 is cut to its first 36,
            // loses a trailing space and gets an ellipsis.
            const QString text = unit.text.simplified();
            constexpr qsizetype shown = 36;
            return text.size() <= shown ? text : text.left(shown).trimmed() + QStringLiteral("…");
        }
        // An unknown position, or content not yet loaded, gives no second line.
        return QString();
    });
    // Fits the height to the view now showing; opening the popover afterwards may still cut it to
    // the room in the window.
    adjustSize();
}

} // namespace folivo
