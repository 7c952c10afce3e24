/*
 * Shows the trashed books in a sheet, as a list or an empty state, and turns clicks into calls on
 * a RecentlyDeletedModel it owns. A button calls the model, the model emits changed, and
 * refreshView reads everything anew, rebuilding the rows rather than patching them. Permanent
 * deletion takes one step more: askToPurge leaves ids in the model, syncConfirmation opens a
 * dialog for them, and its buttons confirm or cancel. Skin and appearance changes use the same
 * refreshView, because colours are stored resolved in palettes. present wraps the view in a dialog
 * that deletes itself on closing, and the view's destructor then closes the model.
 */
#include "library/trash/window/RecentlyDeletedView.h"

#include "design/AppearanceManager.h"
#include "design/LivoDialogCenter.h"
#include "design/LivoDialogSpec.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/SheetShadow.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/trash/BookTrashStore.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The window's text buttons: tinted text ("Restore"), plain text ("Restore
// All"), red text ("Permanently Delete All") or filled with the accent ("Done").
class SheetButton : public HoverButton
{
public:
    enum class Kind { tinted, plain, destructive, prominent };

    SheetButton(DesignContext design, const QString &text, Kind kind, QWidget *parent = nullptr)
        : HoverButton(parent)
        , m_design(design)
        , m_kind(kind)
    {
        setText(text);
        setAccessibleName(text);
        setFont(Theme::Typography::font(13,
                                        kind == Kind::prominent ? Theme::FontWeight::semibold
                                                                : Theme::FontWeight::regular));
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, while a mouse click leaves the keyboard focus where it was, so
        // clicking brings up no focus ring.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // With the fixed size policy this is the size the layouts give the button. The padding covers
    // both sides together: a caption 41.3 wide gives 42 + 12 = 54 by 26, or 42 + 32 = 74 by 30 for
    // the prominent kind.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        const int padding = m_kind == Kind::prominent ? 32 : 12;
        return QSize(qCeil(metrics.horizontalAdvance(text())) + padding,
                     m_kind == Kind::prominent ? 30 : 26);
    }

protected:
    // The base class's painting is not called, so every state the user should see has to be drawn
    // here. The layers go from back to front: fill or hover wash, focus ring, caption.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
        // Half a pixel inwards, so that the antialiased edge is not cut off at the widget's
        // border.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = SurfacePainter::roundedRect(bounds, 7);
        QColor caption;
        switch (m_kind) {
        case Kind::prominent: {
            QColor fill = m_design.themes.accent().resolve(appearance);
            // The prominent kind shows a press by a darker fill (its brightness divided by 1.12),
            // because the wash below leaves this kind out.
            if (isDown())
                fill = fill.darker(112);
            p.fillPath(shape, fill);
            caption = m_design.themes.spec().onAccent.resolve(appearance);
            break;
        }
        case Kind::tinted:
            caption = m_design.themes.accent().resolve(appearance);
            break;
        case Kind::destructive:
            caption = Theme::Colors::red().resolve(appearance);
            break;
        case Kind::plain:
            caption = m_design.themes.spec().ink.resolve(appearance);
            break;
        }
        // A press doubles the wash from 0.06 to 0.12. isDown is tested beside isHovering so that a
        // press from the keyboard, with the pointer elsewhere, shows as well.
        if (m_kind != Kind::prominent && (isHovering() || isDown()) && isEnabled()) {
            p.fillPath(shape,
                       Theme::Colors::textPrimary(m_design.themes)
                           .withOpacity(isDown() ? 0.12 : 0.06)
                           .resolve(appearance));
        }
        // Multiplied and not set, so a colour that is already translucent fades further: 0.8
        // becomes 0.32. It has to happen before the caption becomes the pen.
        if (!isEnabled())
            caption.setAlphaF(caption.alphaF() * 0.4f);
        if (hasFocus()) {
            p.setPen(FocusRing::pen(m_design, this, 0.6, 1.5));
            p.drawPath(SurfacePainter::roundedRect(bounds.adjusted(1, 1, -1, -1), 6));
        }
        p.setPen(caption);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    DesignContext m_design;
    Kind m_kind;
};

QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Book titles and error texts pass through here. By default QLabel guesses whether a text is
    // rich, and a title such as "<b>x</b>" would be shown as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setAccessibleName(text);
    return l;
}

// Only reserves a line one pixel high in the layout. The view's paintEvent fills the geometry of
// the widgets in m_dividers, so a divider that is not appended there stays invisible.
QWidget *divider(QWidget *parent, int indent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setContentsMargins(indent, 0, 0, 0);
    line->setAutoFillBackground(false);
    return line;
}

// The dynamic property that ties a row widget to its book: rebuildRows writes it and row()
// searches by it.
const char *rowIdProperty = "folivoBookId";

} // namespace

RecentlyDeletedView::RecentlyDeletedView(DesignContext design, LivoDialogCenter &dialogs,
                                         BookTrashStore &trash, RecentlyDeletedSync &sync,
                                         QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_dialogs(dialogs)
    , m_model(trash, sync)
{
    setFixedWidth(viewWidth);
    setAccessibleName(tr("Recently Deleted"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Keeps the view at its layout's size hint, so hiding a part or changing the list's height
    // resizes it. present sets the same constraint on the dialog, which lets the sheet follow.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *header = new QWidget(this);
    header->setFixedSize(viewWidth, 72);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 0, 24, 0);
    m_title = label(tr("Recently Deleted"),
                    Theme::Typography::font(18, Theme::FontWeight::semibold), header);
    m_count = label(QString(), Theme::Typography::caption(), header);
    headerRow->addWidget(m_title);
    headerRow->addStretch(1);
    headerRow->addWidget(m_count);
    column->addWidget(header);
    m_dividers.append(divider(this, 0));
    column->addWidget(m_dividers.last());

    // A first text only: refreshView, at the end of this constructor, replaces it with the model's
    // stayText.
    m_hint = label(tr("Books stay here for 7 days."), Theme::Typography::caption(), this);
    m_hint->setContentsMargins(24, 15, 24, 4);
    m_hint->setFixedWidth(viewWidth);
    column->addWidget(m_hint);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("recentlyDeletedList"));
    m_list->setAccessibleName(tr("Recently Deleted Books"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The rows take the viewport's width, so long titles wrap instead of widening the content,
    // which could not be reached with the horizontal bar off.
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFixedWidth(viewWidth);
    m_list->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(24, 0, 24, 0);
    m_rowsLayout->setSpacing(0);
    // setWidget takes ownership of m_rows and turns its background filling on, so the filling has
    // to be turned off after this call and not before.
    m_list->setWidget(m_rows);
    // The list lies on the window's own surface, with overlay scroll bars.
    m_rows->setAutoFillBackground(false);
    new OverlayScrollerEnforcer(m_rows);
    column->addWidget(m_list);

    // Shares the column with the list; refreshView shows one of the two, depending on whether
    // there are rows.
    m_empty = new QWidget(this);
    m_empty->setFixedWidth(viewWidth);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setSpacing(12);
    emptyColumn->setAlignment(Qt::AlignCenter);
    auto *emptyIcon = new FolivoIcon(design, QStringLiteral("lucide_trash"), 48, m_empty);
    emptyIcon->setColor(Theme::Colors::textSecondary());
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    m_emptyTitle = label(tr("No Recently Deleted Books"),
                         Theme::Typography::font(18, Theme::FontWeight::semibold), m_empty);
    emptyColumn->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyHint = label(tr("Books stay here for 7 days."), Theme::Typography::font(13), m_empty);
    emptyColumn->addWidget(m_emptyHint, 0, Qt::AlignHCenter);
    column->addWidget(m_empty);

    m_dividers.append(divider(this, 0));
    column->addWidget(m_dividers.last());

    auto *footer = new QWidget(this);
    footer->setFixedSize(viewWidth, 68);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 0, 24, 0);
    footerRow->setSpacing(16);
    m_restoreAll = new SheetButton(design, tr("Restore All"), SheetButton::Kind::plain, footer);
    m_deleteAll = new SheetButton(design, tr("Permanently Delete All"),
                                  SheetButton::Kind::destructive, footer);
    m_done = new SheetButton(design, tr("Done"), SheetButton::Kind::prominent, footer);
    footerRow->addWidget(m_restoreAll);
    footerRow->addWidget(m_deleteAll);
    footerRow->addSpacing(12);
    footerRow->addStretch(1);
    footerRow->addWidget(m_done);
    column->addWidget(footer);

    m_error = label(QString(), Theme::Typography::caption(), this);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(16, 8, 16, 12);
    m_error->setFixedWidth(viewWidth);
    column->addWidget(m_error);

    // The ids are collected at the click and not when the rows were built, so the action covers
    // what the model lists at that moment.
    connect(m_restoreAll, &QAbstractButton::clicked, this, [this] {
        QStringList ids;
        for (const RecentlyDeletedModel::Entry &entry : m_model.visibleEntries())
            ids.append(entry.id);
        m_model.performAction(ids, false);
    });
    // Unlike Restore All, this only hands the ids to the model for confirmation; the deletion
    // itself starts from the dialog that syncConfirmation opens.
    connect(m_deleteAll, &QAbstractButton::clicked, this, [this] {
        QStringList ids;
        for (const RecentlyDeletedModel::Entry &entry : m_model.visibleEntries())
            ids.append(entry.id);
        m_model.askToPurge(ids);
    });
    connect(m_done, &QAbstractButton::clicked, this, &RecentlyDeletedView::doneRequested);
    connect(&m_model, &RecentlyDeletedModel::changed, this, &RecentlyDeletedView::refreshView);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this,
            &RecentlyDeletedView::refreshView);
    // The texts are painted in the appearance's colours: a switch between
    // light and dark while the sheet is open paints them again.
    connect(&design.appearance, &AppearanceManager::changed, this,
            &RecentlyDeletedView::refreshView);
    // Has to come last, since it writes to the widgets made above. It gives the labels, heights
    // and rows their first real values.
    refreshView();
}

RecentlyDeletedView::~RecentlyDeletedView()
{
    m_model.close();
    // The dialog's callbacks capture this view, so a confirmation that is still open must not
    // outlast it.
    if (m_confirming)
        m_dialogs.dismiss();
}

// `dialogs`, `trash` and `sync` must outlive the sheet: the model holds references to the last
// two, and the view's destructor may still use the first. The sheet frees itself on closing, so a
// caller that keeps the returned pointer has to watch it, with a QPointer for example.
QDialog *RecentlyDeletedView::present(QWidget *parent, DesignContext design,
                                      LivoDialogCenter &dialogs, BookTrashStore &trash,
                                      RecentlyDeletedSync &sync)
{
    auto *sheet = new QDialog(parent);
    sheet->setWindowTitle(tr("Recently Deleted"));
    sheet->setWindowModality(Qt::WindowModal);
    SheetShadow::cast(design, sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // Makes the dialog follow the view's size, for instance when the last row goes and the empty
    // state takes the list's place.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *view = new RecentlyDeletedView(design, dialogs, trash, sync, sheet);
    layout->addWidget(view);
    LivoDialogHost::install(design, sheet, dialogs);
    // accept closes the dialog, WA_DeleteOnClose then deletes it, and the view goes with it as its
    // child.
    connect(view, &RecentlyDeletedView::doneRequested, sheet, &QDialog::accept);
    sheet->show();
    return sheet;
}

// The result holds for the present appearance only. Colours put into palettes therefore have to be
// resolved and set again after a change, which refreshView does.
QColor RecentlyDeletedView::color(const ThemeColor &color) const
{
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

// Relies on rebuildRows clearing the object name of discarded rows. They stay children of m_rows
// until the event loop deletes them, and one with the same book id could otherwise be found first.
QWidget *RecentlyDeletedView::row(const QString &bookId) const
{
    for (QWidget *child : m_rows->findChildren<QWidget *>(QStringLiteral("recentlyDeletedRow"))) {
        if (child->property(rowIdProperty).toString() == bookId)
            return child;
    }
    return nullptr;
}

// Null for a book without a row, and also for one being restored, whose row has a spinner in the
// button's place.
QAbstractButton *RecentlyDeletedView::restoreButton(const QString &bookId) const
{
    QWidget *r = row(bookId);
    return r ? r->findChild<QAbstractButton *>(QStringLiteral("restoreButton")) : nullptr;
}

QAbstractButton *RecentlyDeletedView::trashButton(const QString &bookId) const
{
    QWidget *r = row(bookId);
    return r ? r->findChild<QAbstractButton *>(QStringLiteral("trashButton")) : nullptr;
}

// Discards all rows and builds them from `rows` and from what the model says now about busy,
// covers and running restores, so a row never has to be updated in place.
void RecentlyDeletedView::rebuildRows(const QList<RecentlyDeletedModel::Entry> &rows)
{
    // Later: a row's button may be the one whose click led here.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        // takeAt hands the item over, hence the delete below. The stretch at the end of the layout
        // arrives here as an item without a widget.
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so until then the old row is hidden from the user
            // and, by losing its name, from row().
            widget->hide();
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
    const QColor secondary = color(Theme::Colors::textSecondary());
    const QColor primary = color(Theme::Colors::textPrimary(m_design.themes));
    const QColor separator = color(Theme::Colors::separator());
    for (int i = 0; i < rows.size(); ++i) {
        const RecentlyDeletedModel::Entry &entry = rows.at(i);
        // Separators stand between rows only. Their left margin of 50 is the cover's 36 plus the
        // spacing of 14, which lines them up with the titles.
        if (i > 0) {
            auto *line = new QWidget(m_rows);
            line->setFixedHeight(1);
            auto *lineRow = new QHBoxLayout(line);
            lineRow->setContentsMargins(50, 0, 0, 0);
            auto *stroke = new QWidget(line);
            stroke->setFixedHeight(1);
            stroke->setAutoFillBackground(true);
            QPalette palette = stroke->palette();
            palette.setColor(QPalette::Window, separator);
            stroke->setPalette(palette);
            lineRow->addWidget(stroke);
            m_rowsLayout->addWidget(line);
            line->show();
        }
        auto *rowWidget = new QWidget(m_rows);
        rowWidget->setObjectName(QStringLiteral("recentlyDeletedRow"));
        rowWidget->setProperty(rowIdProperty, entry.id);
        rowWidget->setAccessibleName(entry.title);
        // Disabling the row disables its buttons too, so no second action starts from a row while
        // the model is busy.
        rowWidget->setEnabled(!m_model.busy());
        auto *line = new QHBoxLayout(rowWidget);
        // 17 + 50 for the cover + 17 gives 84, and the separator makes it 85, the model's
        // rowHeight. listHeight counts on that sum, so these numbers have to change together.
        line->setContentsMargins(0, 17, 0, 17);
        line->setSpacing(14);

        auto *cover = new QLabel(rowWidget);
        cover->setFixedSize(36, 50);
        cover->setAlignment(Qt::AlignCenter);
        const auto image = m_model.covers().constFind(entry.id);
        if (image != m_model.covers().constEnd()) {
            // Scaled in device pixels so that the cover stays sharp: at a ratio of 2 the box is 72
            // by 100, an image of 600 by 1000 becomes 60 by 100, and the ratio set on the pixmap
            // shows it as 30 by 50.
            const qreal dpr = devicePixelRatioF();
            QPixmap pixmap = QPixmap::fromImage(
                image->scaled(QSize(36, 50) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(dpr);
            cover->setPixmap(pixmap);
        } else {
            // No cover yet: a symbol takes its place and the load is started without waiting for
            // it. The picture appears in a later rebuild, once covers() holds it; until then each
            // rebuild comes through here and asks again.
            auto *symbol = new FolivoIcon(m_design, QStringLiteral("book.closed"), 22, cover);
            symbol->setColor(Theme::Colors::textSecondary());
            auto *coverLayout = new QHBoxLayout(cover);
            coverLayout->setContentsMargins(0, 0, 0, 0);
            coverLayout->addWidget(symbol, 0, Qt::AlignCenter);
            (void)m_model.loadCover(entry);
        }
        line->addWidget(cover);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(6);
        auto *title = label(entry.title, Theme::Typography::font(14, Theme::FontWeight::semibold),
                            rowWidget);
        title->setWordWrap(true);
        // Room for two lines, and a longer title is cut off. A line spacing of 17.2 gives
        // ceil(34.4) + 1 = 36.
        title->setMaximumHeight(qCeil(QFontMetricsF(title->font()).lineSpacing() * 2) + 1);
        QPalette titlePalette = title->palette();
        titlePalette.setColor(QPalette::WindowText, primary);
        title->setPalette(titlePalette);
        auto *days
            = label(tr("Remaining days: ") + QLocale().toString(m_model.remainingDays(entry)),
                    Theme::Typography::caption(), rowWidget);
        QPalette daysPalette = days->palette();
        daysPalette.setColor(QPalette::WindowText, secondary);
        days->setPalette(daysPalette);
        texts->addWidget(title);
        texts->addWidget(days);
        line->addLayout(texts, 1);

        // Asked per row and apart from busy(), because a restore that waits in the account's
        // journal keeps its row in this state with no run going on.
        if (m_model.isRestoring(entry.id)) {
            auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, rowWidget);
            spinner->setColor(secondary);
            auto *restoring = label(tr("Restoring…"), Theme::Typography::caption(), rowWidget);
            QPalette palette = restoring->palette();
            palette.setColor(QPalette::WindowText, secondary);
            restoring->setPalette(palette);
            auto *busyRow = new QHBoxLayout;
            busyRow->setSpacing(6);
            busyRow->addWidget(spinner);
            busyRow->addWidget(restoring);
            line->addLayout(busyRow);
        } else {
            auto *restore
                = new SheetButton(m_design, tr("Restore"), SheetButton::Kind::tinted, rowWidget);
            restore->setObjectName(QStringLiteral("restoreButton"));
            // Copied for the lambda: `entry` refers into the caller's list, which is gone by the
            // time of the click.
            const QString id = entry.id;
            connect(restore, &QAbstractButton::clicked, this,
                    [this, id] { m_model.performAction({ id }, false); });
            line->addWidget(restore);
        }
        auto *trash = new LivoButton(m_design, LivoButton::Style::icon, rowWidget);
        trash->setObjectName(QStringLiteral("trashButton"));
        trash->setIconSymbol(QStringLiteral("lucide_trash"), 18);
        trash->setIconColor(Theme::Colors::textSecondary());
        trash->setFixedSize(32, 32);
        trash->setToolTip(tr("Permanently Delete"));
        trash->setAccessibleName(tr("Permanently Delete"));
        const QString id = entry.id;
        connect(trash, &QAbstractButton::clicked, this, [this, id] { m_model.askToPurge({ id }); });
        line->addWidget(trash);
        m_rowsLayout->addWidget(rowWidget);
        // A child made while its parent is already visible starts out hidden, as happens at each
        // refresh of an open sheet.
        rowWidget->show();
    }
    // Takes the surplus height so that the rows stay at the top. Two rows need 84 + 1 + 84 = 169
    // of the 170 that listHeight gives them.
    m_rowsLayout->addStretch(1);
}

// Whatever caused a change, it reaches the widgets through here. The view keeps no copy of the
// rows, so texts, visibility, heights and enabled states are all set from the model again.
void RecentlyDeletedView::refreshView()
{
    const QList<RecentlyDeletedModel::Entry> rows = m_model.visibleEntries();
    const int n = int(rows.size());
    m_model.noteRowCount(n);
    const QColor primary = color(Theme::Colors::textPrimary(m_design.themes));
    const QColor secondary = color(Theme::Colors::textSecondary());
    // QLabel draws its text in the palette's WindowText role, so that is the one to set.
    const auto paint = [](QWidget *w, const QColor &c) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, c);
        w->setPalette(palette);
    };
    paint(m_title, primary);
    paint(m_emptyTitle, primary);
    paint(m_count, secondary);
    paint(m_hint, secondary);
    paint(m_emptyHint, secondary);
    paint(m_error, color(Theme::Colors::red()));

    m_count->setVisible(n > 0);
    m_count->setText(QLocale().toString(n));
    m_count->setAccessibleName(m_count->text());
    m_hint->setVisible(n > 0);
    m_hint->setText(m_model.stayText(rows));
    m_hint->setAccessibleName(m_hint->text());
    m_emptyHint->setText(m_model.emptyStayText());
    m_list->setVisible(n > 0);
    m_empty->setVisible(n == 0);
    m_restoreAll->setVisible(n > 0);
    m_deleteAll->setVisible(n > 0);
    m_restoreAll->setEnabled(!m_model.busy());
    m_deleteAll->setEnabled(!m_model.busy());
    // One to three rows get their full 85, 170 or 255; four would need 340, are held at 330, and
    // the list scrolls. Only the part that is visible gets a new height.
    if (n > 0)
        m_list->setFixedHeight(RecentlyDeletedModel::listHeight(n));
    else
        m_empty->setFixedHeight(m_model.emptyStateHeight());
    rebuildRows(rows);

    const QString error = m_model.displayedError();
    m_error->setText(error);
    m_error->setAccessibleName(error);
    m_error->setVisible(!error.isEmpty());
    syncConfirmation();
    update();
}

// Brings the dialog in line with the model: purgeIDs says whether it should be open, m_confirming
// whether it is. When both agree nothing happens, so refreshes during an open confirmation do not
// present it again. The dialog names no book and confirmPurge takes no ids, so what gets deleted
// is decided by the model's list.
void RecentlyDeletedView::syncConfirmation()
{
    const bool wanted = !m_model.purgeIDs().isEmpty();
    if (wanted == m_confirming)
        return;
    // Set before dismiss and present, so that a refresh triggered from inside either call finds
    // both sides equal and returns.
    m_confirming = wanted;
    if (!wanted) {
        m_dialogs.dismiss();
        return;
    }
    LivoDialogSpec spec;
    spec.title = tr("Permanently delete these books?");
    spec.message = tr("This cannot be undone.");
    spec.actions.append(LivoDialogSpec::Action::make(tr("Permanently Delete"),
                                                     LivoDialogSpec::Action::Role::destructive,
                                                     [this](const LivoDialogSpec::Outcome &) {
                                                         // Cleared before the model is called: when
                                                         // confirmPurge empties the ids and changed leads
                                                         // back to syncConfirmation, both sides are already
                                                         // false and no further dismiss follows. Cancel keeps
                                                         // the same order.
                                                         m_confirming = false;
                                                         m_model.confirmPurge();
                                                     }));
    spec.cancelTitle = tr("Cancel");
    spec.onCancel = [this] {
        m_confirming = false;
        m_model.cancelPurge();
    };
    m_dialogs.present(spec);
}

// Fills the surface first, which shows through the list because its viewport and rows do not fill
// their own background. The dividers are direct children of the view, so geometry() is already in
// its coordinates.
void RecentlyDeletedView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color(m_design.themes.spec().surface));
    const QColor separator = color(Theme::Colors::separator());
    for (QWidget *line : std::as_const(m_dividers))
        p.fillRect(line->geometry(), separator);
}

// Return and Enter act as Done wherever the focused widget leaves the key unhandled. They are not
// passed on, so the dialog around the view does not act on them as well.
void RecentlyDeletedView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_done->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecentlyDeletedView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, for example after its window was minimised. The flag
    // limits the model's appear, which asks the store for a refresh, to the first time.
    if (!m_appeared) {
        m_appeared = true;
        m_model.appear();
    }
}

} // namespace folivo
