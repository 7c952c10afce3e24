/*
 * Shows how much cloud storage the account uses and lets the user free some of it. The page builds
 * its widgets once, then copies the model's state into them in refresh(), which runs at
 * construction and on each changed signal; coming on screen starts a load. Destructive actions
 * take a detour: a row's menu or the "Empty Now" button only sets a pending field in the model,
 * refresh() finds it and raises a dialog, and the dialog's callback clears the field before it
 * starts the operation. The list, its delegate, the text button and the usage bar paint
 * themselves, with colours resolved at paint time.
 */
#include "settings/CloudSpacePage.h"

#include "design/AppearanceManager.h"
#include "design/LivoDialogCenter.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>

namespace folivo {

namespace {

// Repaints `widget` whenever the skin or the appearance changes.
void cloudSpaceRepaintOnDesignChange(QWidget *widget, DesignContext design)
{
    // The widget is the context object of both connections, so they end with it and the captured
    // pointer is not used after its death. DesignContext is passed by value, yet it refers to the
    // shared managers, since QObjects cannot be copied.
    QObject::connect(&design.appearance, &AppearanceManager::changed, widget,
                     [widget] { widget->update(); });
    QObject::connect(&design.themes, &ThemeManager::currentSkinChanged, widget,
                     [widget] { widget->update(); });
}

// A row of a card with 12 points above and below its content.
SettingsDividedRow *cloudSpaceCardRow(DesignContext design, QLayout *content)
{
    // setLayout() hands the layout to the row and makes the row the parent of the widgets in it,
    // which is why callers may create their labels without a parent. The row itself has no parent
    // until a card takes it.
    auto *row = new SettingsDividedRow(design);
    content->setContentsMargins(0, 12, 0, 12);
    row->setLayout(content);
    return row;
}

// Draws a book row: the title in ink on one line, cut with an ellipsis, and
// the size in the tertiary colour at the trailing edge; a hairline under
// every row but the last.
class CloudSpaceBookDelegate : public QStyledItemDelegate
{
public:
    CloudSpaceBookDelegate(DesignContext design, CloudSpaceBookList *list)
        : QStyledItemDelegate(list)
        , m_design(design)
        , m_list(list)
    {
    }

    // The height comes from the list, the same source fitHeight() uses, so the rows add up exactly
    // to the list's fixed height.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return { 100, m_list->rowHeight() };
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // One painter serves all the rows of a paint pass; save() and restore() keep this row's
        // font and pen from reaching the next one.
        p->save();
        const QRect r = option.rect;
        const bool enabled = option.state & QStyle::State_Enabled;
        // A selected row is tinted only while the list has the keyboard focus. The base class's
        // paint() is not called, so without this fill nothing marks the current row.
        if ((option.state & QStyle::State_HasFocus)
            || (option.state & QStyle::State_Selected && m_list->hasFocus())) {
            QColor fill = WidgetAppearance::resolve(Theme::Colors::accent(m_design.themes), m_list,
                                                    m_design.appearance);
            fill.setAlphaF(0.12);
            QPainterPath path;
            path.addRoundedRect(QRectF(r).adjusted(-8, 2, 8, -2), 6, 6);
            p->fillPath(path, fill);
        }
        const QFont titleFont = Theme::Typography::font(13);
        QFont sizeFont = Theme::Typography::font(11);
        const QString size = index.data(CloudSpaceBookRows::sizeRole).toString();
        const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
        QColor ink = WidgetAppearance::resolve(SettingsColors::ink(m_design.themes), m_list,
                                               m_design.appearance);
        QColor tertiary
            = WidgetAppearance::resolve(SettingsColors::tertiary(), m_list, m_design.appearance);
        // The alpha is scaled, not replaced, so a colour that is already translucent keeps its
        // relation to the others: 0.6 becomes 0.3.
        if (!enabled) {
            ink.setAlphaF(ink.alphaF() * 0.5);
            tertiary.setAlphaF(tertiary.alphaF() * 0.5);
        }
        // The size keeps its room; the title takes the rest, 12 points apart
        // and at least 8 of space between them.
        const QRect sizeRect(r.right() - sizeWidth + 1, r.top(), sizeWidth, r.height());
        // In a row 300 wide from x = 0 with a size text 40 wide, the size covers 260 to 299
        // (right() is the last pixel inside, hence the + 1 above) and the title gets 300 - 40 - 20
        // = 240. A very narrow row gives the title a width of 0, never a negative one.
        const QRect titleRect(r.left(), r.top(), std::max(0, r.width() - sizeWidth - 20),
                              r.height());
        p->setFont(titleFont);
        p->setPen(ink);
        const QString title = QFontMetrics(titleFont).elidedText(
            index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width());
        // The title is shown as the account holds it, in its own direction.
        p->drawText(titleRect, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, title);
        p->setFont(sizeFont);
        p->setPen(tertiary);
        p->drawText(sizeRect, Qt::AlignTrailing | Qt::AlignVCenter, size);
        // The line fills the row's own last pixel row, so it takes no extra height.
        if (index.row() < index.model()->rowCount() - 1) {
            p->fillRect(
                QRectF(r.left(), r.bottom(), r.width(), 1),
                WidgetAppearance::resolve(SettingsColors::hairline(), m_list, m_design.appearance));
        }
        p->restore();
    }

private:
    DesignContext m_design;
    // The list is also the delegate's parent, so this pointer stays valid for as long as the
    // delegate lives.
    CloudSpaceBookList *m_list;
};

// A title shown on one line: control characters (a line break, a tab)
// become spaces, so a title cannot break the row or hide what follows.
QString cloudSpaceOneLine(const QString &title)
{
    // Each control character gives one space and nothing is trimmed or merged: "A\r\nB" becomes A,
    // two spaces, B.
    QString line = title;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

// --- CloudSpaceBookRows

CloudSpaceBookRows::CloudSpaceBookRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

// The two lists run in parallel: titles must hold an entry for each book, because data() looks
// both up by the same row. The reset makes attached views drop their current index and selection,
// so a caller who wants to keep the current row has to save it first.
void CloudSpaceBookRows::setBooks(const QList<CloudSpacePageModel::Book> &books,
                                  const QStringList &titles)
{
    beginResetModel();
    m_books = books;
    m_titles = titles;
    endResetModel();
}

int CloudSpaceBookRows::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_books.size());
}

// The delegate draws the title from DisplayRole and the size from sizeRole. The accessible text
// joins the two, as in "Title, size", because a screen reader would otherwise miss the size. The
// tooltip repeats the title in full for rows where the delegate had to cut it.
QVariant CloudSpaceBookRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_books.size())
        return {};
    const QString size = CloudSpacePageModel::formatStorageBytes(m_books.at(index.row()).bytes);
    switch (role) {
    case Qt::DisplayRole:
        return m_titles.at(index.row());
    case sizeRole:
        return size;
    case Qt::AccessibleTextRole:
        return m_titles.at(index.row()) + QStringLiteral(", ") + size;
    case Qt::ToolTipRole:
        return m_titles.at(index.row());
    default:
        return {};
    }
}

// --- CloudSpaceBookList

CloudSpaceBookList::CloudSpaceBookList(DesignContext design, QWidget *parent)
    : QListView(parent)
    , m_design(design)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No scroll bars: fitHeight() makes the list as tall as all its rows, and the page around it
    // does the scrolling.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view measure one row and use that size for the rest; this holds because the
    // delegate's sizeHint() does not depend on the index.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // setItemDelegate() does not take ownership; the delegate is freed as a child of the list.
    setItemDelegate(new CloudSpaceBookDelegate(design, this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("By Book"));
    setAccessibleDescription(tr("Books in cloud storage. Open a book's menu to delete its cloud "
                                "copy or clear its chats."));
    // An item view paints its rows on the viewport, so that is the widget to update when the
    // design changes.
    cloudSpaceRepaintOnDesignChange(viewport(), design);
}

int CloudSpaceBookList::rowHeight() const
{
    // The text gets at least 24 points, plus 12 above and 12 below: a font height of 17 gives 48,
    // and one of 30 gives 54. Larger fonts therefore grow the row instead of being clipped.
    const int text = QFontMetrics(Theme::Typography::font(13)).height();
    return std::max(24, text) + 24;
}

// Must be called after each change of the rows, as nothing here does it automatically. Three rows
// of 48 give 144; an empty list, or one without a model, still keeps the height of one row.
void CloudSpaceBookList::fitHeight()
{
    setFixedHeight(std::max(1, model() ? model()->rowCount() : 0) * rowHeight());
}

QMenu *CloudSpaceBookList::openMenu() const { return m_menu; }

// Opens the menu for one book. A mouse request picks the row under the pointer and does nothing
// over empty space; a keyboard request has no useful position, so it takes the current row, or the
// first if there is none, and opens at that row's centre. A disabled list, which is how the page
// shows that it is busy, opens no menu.
void CloudSpaceBookList::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex index = indexAt(event->pos());
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        if (!index.isValid() && model() && model()->rowCount() > 0)
            index = model()->index(0, 0);
        at = viewport()->mapToGlobal(visualRect(index).center());
    }
    if (!index.isValid() || !isEnabled())
        return;
    // Makes the row current before the menu opens, so the highlight shows which book the actions
    // apply to.
    setCurrentIndex(index);
    const int row = index.row();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(tr("Book actions"));
    QAction *expire = menu->addAction(tr("Delete Cloud Copy"));
    QAction *clear = menu->addAction(tr("Clear Chats for This Book"));
    // popup() returns at once, so the choice arrives later from the event loop. The signal carries
    // the row number taken when the menu opened; the page checks it against the row count before
    // using it.
    connect(expire, &QAction::triggered, this, [this, row] { Q_EMIT expireRequested(row); });
    connect(clear, &QAction::triggered, this, [this, row] { Q_EMIT clearRequested(row); });
    m_menu = menu;
    menu->popup(at);
    event->accept();
}

void CloudSpaceBookList::keyPressEvent(QKeyEvent *event)
{
    // The menu key and Shift+F10 open the current row's menu (accepted
    // here, so the window does not send a second request for it).
    const bool menuKey = event->key() == Qt::Key_Menu
        || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (!menuKey) {
        QListView::keyPressEvent(event);
        return;
    }
    // The position can stay empty, since contextMenuEvent() works out its own for the Keyboard
    // reason. Calling the handler directly gives keys and mouse the same path.
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), mapToGlobal(QPoint()),
                              event->modifiers());
    contextMenuEvent(&request);
    event->accept();
}

void CloudSpaceBookList::wheelEvent(QWheelEvent *event)
{
    // The page scrolls, not the list (it is as tall as its rows).
    event->ignore();
}

void CloudSpaceBookList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The base class must still run, as it keeps the view's own state and repaints the rows
    // involved.
    QListView::currentChanged(current, previous);
    if (!current.isValid())
        return;
    // Keys move through rows the page may have scrolled away: bring the
    // current one into the page's view.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        // The nearest scroll area up the parent chain is the page's. Its widget is an ancestor of
        // this list, which mapTo() requires.
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            if (!area->widget())
                break;
            const QRect rect = visualRect(current);
            const QPoint centre = viewport()->mapTo(area->widget(), rect.center());
            // The point is the row's centre and the vertical margin a full row height, so the
            // whole row becomes visible with half a row to spare: for a height of 48, 24 points
            // reach the row's edge and 24 more lie beyond it. The horizontal margin is 0, as only
            // vertical movement matters.
            area->ensureVisible(centre.x(), centre.y(), 0, rect.height());
            break;
        }
    }
}

// --- CloudSpaceTextButton

CloudSpaceTextButton::CloudSpaceTextButton(DesignContext design, const QString &text,
                                           QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
{
    setText(text);
    setFont(Theme::Typography::font(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
    cloudSpaceRepaintOnDesignChange(this, design);
}

QSize CloudSpaceTextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()) + 4, metrics.height() + 2 };
}

// QAbstractButton draws nothing itself, so each state has to show here: disabled fades to 0.4 and
// wins over pressed, which fades to 0.7, and an underline marks keyboard focus. The underline goes
// on a copy of the font, which leaves the widget's font and sizeHint() alone.
void CloudSpaceTextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor color = WidgetAppearance::resolve(Theme::Colors::accent(m_design.themes), this,
                                             m_design.appearance);
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4);
    else if (isDown())
        color.setAlphaF(color.alphaF() * 0.7);
    QFont f = font();
    f.setUnderline(hasFocus());
    p.setFont(f);
    p.setPen(color);
    p.drawText(rect(), Qt::AlignTrailing | Qt::AlignVCenter, text());
}

// --- CloudSpaceUsageBar

CloudSpaceUsageBar::CloudSpaceUsageBar(DesignContext design, const CloudSpacePageModel &model,
                                       QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
{
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cloudSpaceRepaintOnDesignChange(this, design);
}

// The 2-point gap is added only after a books segment. With widths of 120 and 40 the result is 0
// to 120 and 122 to 162; with chats alone, a single segment starts at 0. A part with no width gets
// no rectangle, so the list holds zero to two entries.
QList<QRectF> CloudSpaceUsageBar::segments() const
{
    const CloudSpacePageModel::BarWidths widths = m_model.barWidths(width());
    QList<QRectF> out;
    qreal x = 0;
    if (widths.books > 0) {
        out.append(QRectF(x, 0, widths.books, height()));
        x += widths.books + 2;
    }
    if (widths.chats > 0)
        out.append(QRectF(x, 0, widths.chats, height()));
    return out;
}

void CloudSpaceUsageBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(capsule,
               WidgetAppearance::resolve(SettingsColors::hairline(), this, m_design.appearance));
    // Clipping to the capsule rounds the outer ends of the segments, while the edges at the gap
    // between them stay straight.
    p.setClipPath(capsule);
    const QColor accent = WidgetAppearance::resolve(Theme::Colors::accent(m_design.themes), this,
                                                    m_design.appearance);
    const CloudSpacePageModel::BarWidths widths = m_model.barWidths(width());
    const QList<QRectF> rects = segments();
    // segments() leaves out empty parts, so a rectangle's index depends on which parts exist:
    // chats are at 1 after books, but at 0 without them. The tests here must stay the same as
    // those in segments(), or at() would read the wrong entry or run past the end.
    int i = 0;
    if (widths.books > 0)
        p.fillRect(rects.at(i++), accent);
    if (widths.chats > 0) {
        QColor soft = accent;
        soft.setAlphaF(accent.alphaF() * 0.45);
        p.fillRect(rects.at(i), soft);
    }
}

// --- CloudSpacePage

CloudSpacePage::CloudSpacePage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(
          new CloudSpacePageModel({ environment.sync, environment.trash, environment.api }, this))
{
    setAccessibleName(tr("Cloud Storage"));
    // The widgets must exist before the first refresh(), which uses them without null checks. That
    // first call puts the page in the model's initial form without waiting for a signal.
    build();
    connect(m_model, &CloudSpacePageModel::changed, this, &CloudSpacePage::refresh);
    refresh();
}

CloudSpacePage::~CloudSpacePage() = default;

// Creates every widget once and leaves visibility and figures to refresh(). The colour functions
// outlive this call, so they capture pointers by value, not references to locals.
void CloudSpacePage::build()
{
    const DesignContext design = m_environment.design;
    ThemeManager *themes = &design.themes;
    const CloudSpacePageModel *model = m_model;
    const auto ink = [themes] { return SettingsColors::ink(*themes); };
    const auto tertiary = [] { return SettingsColors::tertiary(); };

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);

    m_spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, this);
    m_spinner->setAccessibleName(tr("Loading cloud storage"));
    m_layout->addWidget(m_spinner, 0, Qt::AlignLeading);

    m_unavailable = new ThemedText(design, tr("Cloud storage is currently unavailable."), 13,
                                   QFont::Normal, tertiary, this);
    m_layout->addWidget(m_unavailable);

    // The over-quota banner.
    {
        auto *banner = new QWidget(this);
        auto *layout = new QHBoxLayout(banner);
        layout->setContentsMargins(12, 8, 12, 8);
        auto *text = new ThemedText(
            design, tr("Over quota"), 11, QFont::Normal, [] { return SettingsColors::warning(); },
            banner);
        layout->addWidget(text);
        banner->setAttribute(Qt::WA_StyledBackground, false);
        // The banner is a plain QWidget; eventFilter() paints its rounded background.
        banner->installEventFilter(this);
        m_banner = banner;
        m_layout->addWidget(banner);
    }

    // The usage card: the summary, then the legend.
    m_usageCard = new SettingsCard(design, this);
    {
        auto *summary = new QVBoxLayout;
        summary->setSpacing(8);
        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new ThemedText(design, tr("Cloud Storage"), 13, QFont::DemiBold, ink), 0,
                          Qt::AlignBaseline);
        header->addStretch(1);
        // The colour function asks the model each time it runs, so the figures change colour when
        // the account goes over quota without being built again.
        m_figures = new ThemedText(design, QString(), 13, QFont::Normal, [model] {
            return model->isOverQuota() ? SettingsColors::warning() : SettingsColors::secondary();
        });
        m_figures->setWordWrap(false);
        m_figures->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        m_figures->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        header->addWidget(m_figures, 0, Qt::AlignBaseline);
        summary->addLayout(header);
        m_bar = new CloudSpaceUsageBar(design, *m_model);
        m_bar->setAccessibleName(tr("Cloud storage used"));
        summary->addWidget(m_bar);
        m_usageCard->addRow(cloudSpaceCardRow(design, summary));

        // Adds one legend row and hands its value label back through the last argument. The
        // opacity travels as a dynamic property on the dot, where eventFilter() reads it; 1.0 and
        // 0.45 match the two shades in CloudSpaceUsageBar::paintEvent(), so change them together.
        // Capturing by reference is fine because the lambda is called only inside build().
        const auto legend = [&](const QString &label, qreal opacity, SettingsValue **value) {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            auto *dot = new QWidget;
            dot->setFixedSize(8, 8);
            dot->installEventFilter(this);
            dot->setProperty("cloudSpaceDotOpacity", opacity);
            row->addWidget(dot, 0, Qt::AlignVCenter);
            row->addWidget(new ThemedText(design, label, 13, QFont::Normal, ink), 0,
                           Qt::AlignVCenter);
            row->addStretch(1);
            *value = new SettingsValue(design, QString());
            (*value)->setWordWrap(false);
            (*value)->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
            row->addWidget(*value, 0, Qt::AlignVCenter);
            SettingsDividedRow *divided = cloudSpaceCardRow(design, row);
            m_usageCard->addRow(divided);
            return divided;
        };
        m_booksLegend = legend(tr("Books"), 1.0, &m_booksValue);
        m_chatsLegend = legend(tr("Chats & Memory"), 0.45, &m_chatsValue);
    }
    m_layout->addWidget(m_usageCard);

    m_empty = new ThemedText(design, tr("Nothing in cloud storage yet"), 13, QFont::Normal,
                             tertiary, this);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The layout already puts 16 points between items, so 12 more here make 28 above the text.
    m_empty->setContentsMargins(0, 28 - 16, 0, 0);
    m_layout->addWidget(m_empty);

    // "By Book".
    {
        m_byBook = new QWidget(this);
        auto *column = new QVBoxLayout(m_byBook);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *header = new ThemedText(design, tr("By Book"), 11, QFont::DemiBold, tertiary);
        header->setContentsMargins(4, 0, 4, 0);
        column->addWidget(header);
        auto *card = new SettingsCard(design);
        m_rows = new CloudSpaceBookRows(this);
        m_list = new CloudSpaceBookList(design);
        m_list->setModel(m_rows);
        card->addRow(m_list);
        column->addWidget(card);
        // Nothing is deleted here: the slot only records the book in the model, and refresh()
        // raises the confirmation from that.
        connect(m_list, &CloudSpaceBookList::expireRequested, this, [this](int row) {
            if (row < m_rows->rowCount())
                m_model->setPendingExpire(m_rows->book(row));
        });
        connect(m_list, &CloudSpaceBookList::clearRequested, this, [this](int row) {
            if (row < m_rows->rowCount())
                m_model->setPendingClear(m_rows->book(row));
        });
        m_layout->addWidget(m_byBook);
    }

    // Recently Deleted.
    {
        auto *card = new SettingsCard(design, this);
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        auto *leading = new QVBoxLayout;
        leading->setSpacing(2);
        leading->addWidget(new ThemedText(design, tr("Recently Deleted"), 13, QFont::Normal, ink));
        leading->addWidget(new ThemedText(
            design, tr("Still uses cloud space. Cleared automatically after 7 days."), 11,
            QFont::Normal, tertiary));
        row->addLayout(leading, 1);
        auto *trailing = new QVBoxLayout;
        trailing->setSpacing(2);
        m_trashSize = new ThemedText(design, QString(), 11, QFont::Normal, tertiary);
        m_trashSize->setWordWrap(false);
        m_trashSize->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        trailing->addWidget(m_trashSize, 0, Qt::AlignTrailing);
        m_emptyNow = new CloudSpaceTextButton(design, tr("Empty Now"));
        m_emptyNow->setAccessibleDescription(
            tr("Permanently delete the books in Recently Deleted"));
        connect(m_emptyNow, &QAbstractButton::clicked, this,
                [this] { m_model->setShowsEmptyTrash(true); });
        trailing->addWidget(m_emptyNow, 0, Qt::AlignTrailing);
        row->addLayout(trailing);
        auto *content = new QWidget;
        row->setContentsMargins(0, 12, 0, 12);
        content->setLayout(row);
        card->addRow(content);
        m_trashCard = card;
        m_layout->addWidget(card);
    }

    m_error = new ThemedText(
        design, QString(), 11, QFont::Normal, [] { return SettingsColors::warning(); }, this);
    m_layout->addWidget(m_error);
    // Takes up the spare height, so the cards stay at the top when the page is taller than its
    // content.
    m_layout->addStretch(1);
}

// Paints the banner's background and the legend dots, which have no paintEvent() of their own.
// Other events pass through untouched. The cast holds because the filter is installed on widgets
// only.
bool CloudSpacePage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint)
        return QWidget::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    const DesignContext design = m_environment.design;
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    if (widget == m_banner) {
        QColor fill
            = WidgetAppearance::resolve(SettingsColors::warning(), widget, design.appearance);
        fill.setAlphaF(0.12);
        QPainterPath path;
        path.addRoundedRect(QRectF(widget->rect()), 10, 10);
        p.fillPath(path, fill);
        // Returning false lets the banner's normal painting go on after the fill; for a dot, the
        // true below ends the event, as the circle is all there is to draw.
        return false;
    }
    // A legend's dot.
    QColor fill = WidgetAppearance::resolve(Theme::Colors::accent(design.themes), widget,
                                            design.appearance);
    fill.setAlphaF(fill.alphaF() * widget->property("cloudSpaceDotOpacity").toReal());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(widget->rect()));
    return true;
}

void CloudSpacePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each time the page comes on screen; the model drops the reply when
    // the page has gone meanwhile.
    (void)m_model->load();
}

// Brings every widget in line with the model and may run at any time. In the loading and
// unavailable forms only the spinner or the notice shows. Once loaded, the usage card is always
// there, and an empty account gets the "nothing yet" text in place of the legend, the books and
// the trash card.
void CloudSpacePage::refresh()
{
    const CloudSpacePageModel::Form form = m_model->form();
    const bool loaded = form == CloudSpacePageModel::Form::loaded;
    const bool empty = m_model->isEmpty();
    const bool busy = m_model->isBusy();
    m_spinner->setVisible(form == CloudSpacePageModel::Form::loading);
    m_unavailable->setVisible(form == CloudSpacePageModel::Form::unavailable);
    m_banner->setVisible(loaded && m_model->isOverQuota());
    m_usageCard->setVisible(loaded);
    m_figures->setText(m_model->figuresText());
    m_figures->setAccessibleName(tr("Used %1").arg(m_model->figuresText()));
    m_bar->setAccessibleDescription(m_model->figuresText());
    m_booksLegend->setVisible(loaded && !empty);
    m_chatsLegend->setVisible(loaded && !empty);
    m_booksValue->setText(CloudSpacePageModel::formatStorageBytes(m_model->booksAmount()));
    m_chatsValue->setText(CloudSpacePageModel::formatStorageBytes(m_model->chatsAmount()));
    m_empty->setVisible(loaded && empty);

    const QList<CloudSpacePageModel::Book> active = m_model->activeBooks();
    m_byBook->setVisible(loaded && !empty && !active.isEmpty());
    if (m_shownStatus != m_model->status()) {
        // The rows are filled again only when the status changed: a busy
        // flag or an open dialog keeps the list, its focus and current row.
        m_shownStatus = m_model->status();
        QStringList titles;
        titles.reserve(active.size());
        for (const CloudSpacePageModel::Book &book : active)
            titles.append(cloudSpaceOneLine(m_model->displayTitle(book)));
        // The reset in setBooks() clears the current index, so the row number is saved first and
        // set again afterwards. If row 2 of 5 was deleted, row 2 is now the book that followed it;
        // if row 4 was current and 3 rows remain, no row becomes current.
        const int current = m_list->currentIndex().row();
        m_rows->setBooks(active, titles);
        m_list->fitHeight();
        if (current >= 0 && current < m_rows->rowCount())
            m_list->setCurrentIndex(m_rows->index(current));
    }
    m_list->setEnabled(!busy);

    const QList<CloudSpacePageModel::Book> trashed = m_model->trashedBooks();
    m_trashCard->setVisible(loaded && !empty && !trashed.isEmpty());
    m_trashSize->setText(CloudSpacePageModel::formatStorageBytes(m_model->trashBytes()));
    m_emptyNow->setEnabled(!busy);

    const std::optional<QString> &error = m_model->errorMessage();
    m_error->setVisible(loaded && error.has_value());
    m_error->setText(error.value_or(QString()));
    // The bar reads its widths from the model only when it paints, and the figures' colour depends
    // on the quota state, so both need a repaint even where no text changed.
    m_bar->update();
    m_figures->update();

    // The confirmations, each raised once while its field is set.
    if (const std::optional<CloudSpacePageModel::Book> &book = m_model->pendingExpire();
        book && !m_expireShown) {
        // The flag is set before the dialog is presented. The field stays set while the dialog is
        // open, and any change of the model runs refresh() again; without the flag each run would
        // raise another dialog. Both callbacks of the dialog reset it.
        m_expireShown = true;
        confirmExpire(*book);
    }
    if (const std::optional<CloudSpacePageModel::Book> &book = m_model->pendingClear();
        book && !m_clearShown) {
        m_clearShown = true;
        confirmClear(*book);
    }
    if (m_model->showsEmptyTrash() && !m_emptyShown) {
        m_emptyShown = true;
        confirmEmptyTrash();
    }
}

// The callbacks hold their own copy of the book, because clearing the pending field may end the
// life of the one passed in.
void CloudSpacePage::confirmExpire(const CloudSpacePageModel::Book &book)
{
    LivoDialogSpec spec;
    spec.title = m_model->expireTitle(book);
    spec.message = CloudSpacePageModel::expireMessage(book);
    // The dialog can outlive the page, for instance when the settings close under it; the QPointer
    // turns null then and the callbacks do nothing.
    QPointer<CloudSpacePage> self(this);
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("Delete"), LivoDialogSpec::Action::Role::destructive,
                                     [self, book](const LivoDialogSpec::Outcome &) {
                                         if (!self)
                                             return;
                                         self->m_expireShown = false;
                                         // The field must be empty once the flag is down: with the
                                         // field set and the flag false, the next refresh() would
                                         // ask again. Both are settled before the operation
                                         // starts, as it may change the model and so run
                                         // refresh().
                                         self->m_model->setPendingExpire(std::nullopt);
                                         self->m_model->expireCloudCopy(book);
                                     }));
    spec.cancelTitle = tr("Cancel");
    spec.onCancel = [self] {
        if (!self)
            return;
        self->m_expireShown = false;
        // Cancelling clears the request too, or the same dialog would return at the next
        // refresh(). The test skips a needless write when the field is already empty.
        if (self->m_model->pendingExpire())
            self->m_model->setPendingExpire(std::nullopt);
    };
    m_environment.dialogs.present(spec);
}

// Follows the same steps as confirmExpire(), with its own flag and pending field, so the two
// requests do not disturb each other.
void CloudSpacePage::confirmClear(const CloudSpacePageModel::Book &book)
{
    LivoDialogSpec spec;
    spec.title = m_model->clearTitle(book);
    spec.message = CloudSpacePageModel::clearMessage(book);
    QPointer<CloudSpacePage> self(this);
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("Clear"), LivoDialogSpec::Action::Role::destructive,
                                     [self, book](const LivoDialogSpec::Outcome &) {
                                         if (!self)
                                             return;
                                         self->m_clearShown = false;
                                         self->m_model->setPendingClear(std::nullopt);
                                         self->m_model->clearChats(book);
                                     }));
    spec.cancelTitle = tr("Cancel");
    spec.onCancel = [self] {
        if (!self)
            return;
        self->m_clearShown = false;
        if (self->m_model->pendingClear())
            self->m_model->setPendingClear(std::nullopt);
    };
    m_environment.dialogs.present(spec);
}

// Here the request is a plain bool and no book is captured. The message is taken from the model
// when the dialog is raised and does not follow later changes.
void CloudSpacePage::confirmEmptyTrash()
{
    LivoDialogSpec spec;
    spec.title = CloudSpacePageModel::emptyTrashTitle();
    spec.message = m_model->emptyTrashMessage();
    QPointer<CloudSpacePage> self(this);
    spec.actions.append(LivoDialogSpec::Action::make(tr("Empty"),
                                                     LivoDialogSpec::Action::Role::destructive,
                                                     [self](const LivoDialogSpec::Outcome &) {
                                                         if (!self)
                                                             return;
                                                         self->m_emptyShown = false;
                                                         self->m_model->setShowsEmptyTrash(false);
                                                         self->m_model->emptyRecentlyDeleted();
                                                     }));
    spec.cancelTitle = tr("Cancel");
    spec.onCancel = [self] {
        if (!self)
            return;
        self->m_emptyShown = false;
        if (self->m_model->showsEmptyTrash())
            self->m_model->setShowsEmptyTrash(false);
    };
    m_environment.dialogs.present(spec);
}

// Returns the page as a plain QWidget, so callers need not know its class. The parent owns it;
// with a null parent, the caller does.
QWidget *createCloudSpacePage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new CloudSpacePage(environment, parent);
}

} // namespace folivo
