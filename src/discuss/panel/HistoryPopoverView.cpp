/*
 * Draws the searchable conversation list as a popup and hands its input to a HistoryListModel,
 * which holds the query, the hover and the pending deletion. Typing and pointer moves go to the
 * model, and its changed() comes back to rebuild(), which remakes the rows when the threads differ
 * and otherwise just refreshes them. A row asks for a deletion, a panel below the list takes the
 * answer, and syncConfirmation() shows or hides that panel. Rows and popover hold the model by
 * reference, so it must outlive them.
 */
#include "discuss/panel/HistoryPopoverView.h"

#include "design/widgets/PopupPlacement.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/HistoryListModel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace folivo {

namespace {
constexpr int popoverWidth = 280;
// The list and the empty text take turns in the same place with different heights, which is why
// the popover is resized after each rebuild.
constexpr int listHeight = 250;
constexpr int emptyHeight = 200;
} // namespace

// ---- HistoryRow

HistoryRow::HistoryRow(DesignContext design, HistoryListModel &list, const DiscussThread &thread,
                       QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
    , m_list(list)
    , m_thread(thread)
    , m_delete(new ActionButtonMac(design, QStringLiteral("xmark"), tr("Delete this conversation"),
                                   this))
{
    setObjectName(QStringLiteral("history-row"));
    setCursor(Qt::PointingHandCursor);
    // Lets the arrow keys and Tab land on a row; paintEvent() marks the focused row with the hover
    // fill.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Stays hidden until sync() learns from the model that this row is hovered and not streaming.
    m_delete->hide();
    connect(this, &QAbstractButton::clicked, this, [this] { m_list.select(m_thread.id); });
    // The button is a child that takes its own clicks, so asking for deletion doesn't also select
    // the thread and close the popover.
    connect(m_delete, &QAbstractButton::clicked, this,
            [this] { m_list.requestDeletion(m_thread.id); });
}

QString HistoryRow::title() const { return HistoryListModel::displayTitle(m_thread); }

// Read again at each paint, so the age and the shared mark are those of that moment and not of the
// row's creation.
QStringList HistoryRow::captionParts() const { return m_list.caption(m_thread); }

void HistoryRow::sync()
{
    // Hover and streaming live in the model, so a row that is kept must be told to read them
    // again; update() then repaints the highlight and the check mark.
    m_delete->setVisible(m_list.showsDelete(m_thread.id));
    update();
}

QSize HistoryRow::sizeHint() const
{
    const QFontMetrics title(ThemePaint::font(13));
    const QFontMetrics caption(ThemePaint::font(11));
    // The sum mirrors paintEvent(): the title line, a gap of 4, the caption line, and 8 of padding
    // above and below. A change to one needs the same change in the other.
    return { popoverWidth - 12, title.height() + 4 + caption.height() + 16 };
}

void HistoryRow::resizeEvent(QResizeEvent *event)
{
    HoverButton::resizeEvent(event);
    // The button ends 8 inside the highlight, which itself ends 6 inside the row. In a row 280
    // wide, a button 20 wide goes to x = 280 - 6 - 8 - 20 = 246.
    m_delete->move(width() - 6 - 8 - m_delete->width(), (height() - m_delete->height()) / 2);
}

void HistoryRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool active = m_list.isActive(m_thread.id);
    const bool hovered = m_list.hoveredThreadId() == m_thread.id;
    const QColor accent = ThemePaint::accent(this, m_design);
    const QColor ink = ThemePaint::ink(this, m_design);
    // The highlight sits 6 points inside the row's edges.
    const QRectF band = QRectF(rect()).adjusted(6, 0, -6, 0);
    QPainterPath path;
    path.addRoundedRect(band, 6, 6);
    // The active fill wins over hover and focus, so an active row keeps its accent while the
    // pointer is on it.
    if (active) {
        QColor fill = accent;
        fill.setAlphaF(0.12);
        p.fillPath(path, fill);
    } else if (hovered || hasFocus()) {
        QColor fill = ink;
        fill.setAlphaF(0.06);
        p.fillPath(path, fill);
    }
    // For a row 280 wide the band runs from 6 to 274 and the content from 18 to 262, which leaves
    // 244 for text.
    const QRectF content = band.adjusted(12, 8, -12, -8);
    const QFont titleFont = ThemePaint::font(13, active ? QFont::DemiBold : QFont::Normal);
    const QFontMetricsF tm(titleFont);
    // Keeps room for the 11-point check mark or the delete button plus a gap of 8, so a long title
    // is cut before it runs under them: 244 - 19 = 225.
    const qreal trailing = hovered || active ? 11 + 8 : 0;
    p.setFont(titleFont);
    p.setPen(active ? accent : ink);
    // drawText() at a point places the baseline, hence the ascent added to the top edge here and
    // for the caption.
    p.drawText(QPointF(content.left(), content.top() + tm.ascent()),
               tm.elidedText(title(), Qt::ElideRight, content.width() - trailing));
    const QFont captionFont = ThemePaint::font(11);
    QColor secondary = ink;
    secondary.setAlphaF(0.55);
    p.setFont(captionFont);
    p.setPen(secondary);
    p.drawText(QPointF(content.left(),
                       content.top() + tm.height() + 4 + QFontMetricsF(captionFont).ascent()),
               captionParts().join(QStringLiteral("  ")));
    // Hovering takes the check mark away, since the delete button uses the same end of the row.
    if (!hovered && active) {
        const QPixmap check
            = IconLibrary::pixmap(QStringLiteral("checkmark"), 11, accent, devicePixelRatioF());
        // Turns device pixels into points: a check 22 pixels wide at ratio 2 measures 11, the size
        // used to place it.
        const QSizeF s = QSizeF(check.size()) / check.devicePixelRatio();
        p.drawPixmap(QPointF(content.right() - s.width(), band.center().y() - s.height() / 2),
                     check);
    }
}

void HistoryRow::enterEvent(QEnterEvent *event)
{
    // The model answers with changed(), which reaches every row through rebuild() and sync(), so
    // the row left behind drops its button too.
    m_list.pointerEntered(m_thread.id);
    HoverButton::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent *event)
{
    m_list.pointerLeft(m_thread.id);
    HoverButton::leaveEvent(event);
}

void HistoryRow::contextMenuEvent(QContextMenuEvent *event)
{
    // Share is the sole entry, so a thread with nothing to share opens no menu at all.
    if (!HistoryListModel::isShareable(m_thread))
        return;
    QMenu menu(this);
    const QString id = m_thread.id;
    menu.addAction(tr("Share"), this, [this, id] { m_list.share(id); });
    menu.exec(PopupPlacement::within(this, event->globalPos(), menu.sizeHint()));
}

// ---- HistoryPopoverView

HistoryPopoverView::HistoryPopoverView(DesignContext design, HistoryListModel &list,
                                       QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_design(design)
    , m_list(list)
    , m_search(new QLineEdit(this))
    , m_scroll(new QScrollArea(this))
    , m_listWidget(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_listWidget))
    , m_empty(new QLabel(this))
    , m_confirm(new QWidget(this))
    , m_confirmText(new QLabel(m_confirm))
{
    setObjectName(QStringLiteral("history-popover"));
    setAccessibleName(tr("Conversation History"));
    // Leaves the corners outside the rounded shape of paintEvent() see-through; otherwise the
    // window's square corners would show.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(popoverWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *searchRow = new QWidget(this);
    searchRow->setObjectName(QStringLiteral("history-search"));
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(12, 12, 12, 0);
    m_search->setPlaceholderText(tr("Search conversation history…"));
    m_search->setAccessibleName(tr("Search conversation history…"));
    m_search->setFont(ThemePaint::font(13));
    // The clear action shows only while there is text.
    QAction *clear
        = m_search->addAction(IconLibrary::icon(QStringLiteral("xmark.circle.fill"),
                                                DiscussColors::inkTertiary(), design.appearance),
                              QLineEdit::TrailingPosition);
    clear->setText(tr("Clear"));
    clear->setVisible(false);
    // Clearing fires textChanged just as typing does, so the query, the placeholder size and this
    // action's visibility all follow.
    connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, clear,
            [clear](const QString &text) { clear->setVisible(!text.isEmpty()); });
    connect(m_search, &QLineEdit::textChanged, this, &HistoryPopoverView::fitSearchPlaceholder);
    // The field's width isn't settled yet; eventFilter() fits the placeholder when the layout
    // resizes the field.
    m_search->installEventFilter(this);
    m_search->setFrame(false);
    m_search->setTextMargins(4, 4, 4, 4);
    m_search->addAction(IconLibrary::icon(QStringLiteral("magnifyingglass"),
                                          DiscussColors::inkSecondary(), design.appearance),
                        QLineEdit::LeadingPosition);
    searchLayout->addWidget(m_search);
    column->addWidget(searchRow);
    column->addSpacing(10);
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("history-divider"));
    divider->setFixedHeight(1);
    // A plain widget draws no line of its own, so eventFilter() paints the divider.
    divider->installEventFilter(this);
    column->addWidget(divider);

    m_scroll->setWidget(m_listWidget);
    // Rows take the width of the viewport instead of their size hint, in step with the horizontal
    // scroll bar being off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFixedHeight(listHeight);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns background filling on for the widget it is given.
    // With it on, the list would cover the popover's own background.
    m_listWidget->setAutoFillBackground(false);
    m_rowsLayout->setContentsMargins(0, 6, 0, 6);
    m_rowsLayout->setSpacing(2);
    column->addWidget(m_scroll);

    m_empty->setObjectName(QStringLiteral("history-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(ThemePaint::font(13));
    // Long texts (and other languages) wrap inside the popover.
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(16, 0, 16, 0);
    m_empty->setMinimumHeight(emptyHeight);
    column->addWidget(m_empty);

    // The delete confirmation stays inside the popover, which stays open.
    m_confirm->setObjectName(QStringLiteral("history-confirm"));
    auto *confirmLayout = new QVBoxLayout(m_confirm);
    confirmLayout->setContentsMargins(14, 10, 14, 12);
    confirmLayout->setSpacing(8);
    m_confirmText->setWordWrap(true);
    // The text is rich text because of the bold first line, so the translations are escaped: a "<"
    // or "&" in one would otherwise be read as markup.
    m_confirmText->setText(QStringLiteral("<b>%1</b><br>%2")
                               .arg(tr("Delete this conversation?").toHtmlEscaped(),
                                    tr("This cannot be undone.").toHtmlEscaped()));
    confirmLayout->addWidget(m_confirmText);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new CapsuleButton(design, m_confirm);
    cancel->setCaption(tr("Cancel"), ThemePaint::font(12, QFont::Medium));
    cancel->setPadding(QMargins(12, 6, 12, 6));
    cancel->setForeground(DiscussColors::inkSecondary());
    cancel->setFill(DiscussColors::fillSubtle());
    cancel->setAccessibleName(tr("Cancel"));
    auto *remove = new CapsuleButton(design, m_confirm);
    remove->setCaption(tr("Delete"), ThemePaint::font(12, QFont::DemiBold));
    remove->setPadding(QMargins(12, 6, 12, 6));
    remove->setForeground(ThemeColor(QColor(Qt::white)));
    remove->setFill(ThemeColor::dynamic(u"#FF5A4D", u"#B23A30"));
    remove->setAccessibleName(tr("Delete"));
    m_cancelDelete = cancel;
    m_confirmDelete = remove;
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    confirmLayout->addLayout(buttons);
    column->addWidget(m_confirm);
    m_confirm->hide();

    // Closes the loop for searching: the text goes to setQuery(), which emits changed() if it
    // differs, and the next connection rebuilds the rows.
    connect(m_search, &QLineEdit::textChanged, &m_list, &HistoryListModel::setQuery);
    connect(&m_list, &HistoryListModel::changed, this, &HistoryPopoverView::rebuild);
    connect(&m_list, &HistoryListModel::deletionRequested, this,
            &HistoryPopoverView::syncConfirmation);
    connect(&m_list, &HistoryListModel::dismissRequested, this, &QWidget::close);
    connect(m_cancelDelete, &QAbstractButton::clicked, this, [this] {
        // cancelDeletion() emits nothing, so the panel has to be synced by hand.
        m_list.cancelDeletion();
        syncConfirmation();
    });
    connect(m_confirmDelete, &QAbstractButton::clicked, this, [this] {
        // confirmDeletion() does emit changed(), but rebuild() leaves the panel alone, so it is
        // synced here as well.
        m_list.confirmDeletion();
        syncConfirmation();
    });
    // Fills the list and sets the colours before the first show, since the model may not signal
    // until something changes.
    rebuild();
}

HistoryPopoverView::~HistoryPopoverView() = default;

void HistoryPopoverView::rebuild()
{
    const QList<DiscussThread> threads = m_list.filteredThreads();
    QStringList shownIds;
    for (HistoryRow *row : std::as_const(m_rows))
        shownIds.append(row->thread().id);
    QStringList ids;
    for (const DiscussThread &t : threads)
        ids.append(t.id);
    // Equal id lists mean equal lengths, which keeps m_rows.at(i) in range below. The full
    // comparison then catches a thread whose content changed under the same id.
    bool same = shownIds == ids;
    for (int i = 0; same && i < threads.size(); ++i)
        same = m_rows.at(i)->thread() == threads.at(i);
    // Hover moves also arrive here through changed(). Keeping the rows when nothing differs spares
    // the one under the pointer, along with the keyboard focus and the scroll position.
    if (!same) {
        qDeleteAll(m_rows);
        m_rows.clear();
        // Deleted rows leave the layout by themselves; this removes what remains, such as the
        // closing stretch. takeAt() hands the item over, so it must be deleted.
        while (QLayoutItem *item = m_rowsLayout->takeAt(0))
            delete item;
        for (const DiscussThread &thread : threads) {
            auto *row = new HistoryRow(m_design, m_list, thread, m_listWidget);
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
        // Takes up the spare height, so a few rows stay together at the top.
        m_rowsLayout->addStretch(1);
    }
    // Runs for new rows as well, because a row starts with its delete button hidden even if the
    // pointer is already on its thread.
    for (HistoryRow *row : std::as_const(m_rows))
        row->sync();
    m_scroll->setVisible(!threads.isEmpty());
    m_empty->setVisible(threads.isEmpty());
    // The search field: the popover's ink on a faint fill, in both schemes.
    QPalette field = m_search->palette();
    const QColor ink = ThemePaint::ink(this, m_design);
    QColor fill = ink;
    fill.setAlphaF(0.06);
    field.setColor(QPalette::Base, fill);
    field.setColor(QPalette::Text, ink);
    field.setColor(QPalette::PlaceholderText,
                   ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design));
    m_search->setPalette(field);
    // The text depends on the query: a blank one means there is no history, any other means
    // nothing matched.
    m_empty->setText(m_list.emptyText());
    ThemePaint::tint(m_empty, ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    adjustSize();
}

void HistoryPopoverView::syncConfirmation()
{
    // The model's pending thread alone decides whether the panel shows, so this can be called
    // after a request, a cancel or a confirmation alike.
    m_confirm->setVisible(m_list.pendingDeletion().has_value());
    // isVisible() is true only when the popover itself is on screen, so focus isn't moved before
    // that. It goes to Cancel, the answer that keeps the thread.
    if (m_confirm->isVisible())
        m_cancelDelete->setFocus();
    adjustSize();
}

void HistoryPopoverView::popUp(QWidget *anchor)
{
    // The size has to be settled first, as the position below is worked out from width() and
    // size().
    adjustSize();
    // Lines up the right edges: an anchor 30 wide and a popover 280 wide give an offset of -250,
    // with a gap of 4 below the anchor.
    const QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height() + 4));
    move(PopupPlacement::within(anchor, at, size()));
    show();
    // Typing searches at once, without a click into the field.
    m_search->setFocus();
}

void HistoryPopoverView::fitSearchPlaceholder()
{
    // The placeholder is read whole: while the field is empty it is set a
    // little smaller where 13 points would cut it (never below 10); what the
    // user types is 13 points.
    qreal size = 13;
    if (m_search->text().isEmpty()) {
        // From where the text starts (the empty field's cursor) to its end.
        const int start = m_search->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        // With a field 256 wide, a right margin of 4 and text starting at 30, the room is 256 - 4
        // - 2 - 30 = 220. The loop then steps down by half a point until the placeholder fits or
        // the size reaches 10.
        const int room = m_search->width() - m_search->textMargins().right() - 2 - start;
        while (size > 10
               && QFontMetrics(ThemePaint::font(size), m_search)
                       .horizontalAdvance(m_search->placeholderText())
                   > room)
            size -= 0.5;
    }
    const QFont font = ThemePaint::font(size);
    // Setting an unchanged font is skipped, as this runs at each edit and resize and a font change
    // makes the field lay itself out again.
    if (m_search->font() != font)
        m_search->setFont(font);
}

bool HistoryPopoverView::eventFilter(QObject *watched, QEvent *event)
{
    // The event still goes on to the field afterwards; the filter just uses it as the moment when
    // the width is known.
    if (watched == m_search && event->type() == QEvent::Resize)
        fitSearchPlaceholder();
    // The divider under the search field is a hairline.
    if (event->type() == QEvent::Paint
        && watched->objectName() == QLatin1String("history-divider")) {
        auto *divider = static_cast<QWidget *>(watched);
        QPainter(divider).fillRect(divider->rect(),
                                   ThemePaint::resolve(DiscussColors::hairline(), this, m_design));
        // Ends the paint event here, so the widget's own painting doesn't follow.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryPopoverView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The outline is 1 wide and centred on the path; the half-point inset keeps it whole inside
    // the widget instead of cutting off its outer half.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, ThemePaint::resolve(m_design.themes.spec().bg, this, m_design));
    p.setPen(QPen(ThemePaint::resolve(DiscussColors::hairline(), this, m_design), 1));
    p.drawPath(path);
}

void HistoryPopoverView::keyPressEvent(QKeyEvent *event)
{
    // While the question is open, Escape answers it with no and the popover stays. Without a
    // question it reaches QWidget, which closes a popup on Escape.
    if (event->key() == Qt::Key_Escape && m_list.pendingDeletion()) {
        m_list.cancelDeletion();
        syncConfirmation();
        return;
    }
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && !m_rows.isEmpty()) {
        // Arrow keys move between the search field and the rows.
        const int at = int(m_rows.indexOf(qobject_cast<HistoryRow *>(focusWidget())));
        // `at` is -1 when no row has the focus, so Down from the search field gives row 0. With
        // three rows, Down on row 2 gives min(3, 2) = 2 and stays there; Up on row 0 gives -1,
        // which means the search field.
        const int next
            = event->key() == Qt::Key_Down ? std::min(at + 1, int(m_rows.size()) - 1) : at - 1;
        if (next < 0)
            m_search->setFocus();
        else
            m_rows.at(next)->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace folivo
