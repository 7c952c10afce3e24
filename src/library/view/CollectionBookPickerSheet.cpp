/*
 * Lets the user tick the books that belong to a collection and applies the changes in one go. The
 * model holds the book list, the search text and the ticks; the sheet passes input to it and
 * redraws from it. Each change signal runs rebuildRows and refreshFooter, so a click on a row
 * takes effect through the model and not in the row itself. Applying closes the sheet and then
 * reports the counts of added and removed books through the callback. The row, label and button
 * classes resolve their colours while painting, and the sheet's own palette is refreshed by
 * applyColors.
 */
#include "library/view/CollectionBookPickerSheet.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/SheetShadow.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/CollectionStore.h"
#include "library/view/BookJacketView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

namespace folivo {

namespace {

const ThemeColor &badgeFill() { return LibraryColors::pillFill(); }

// Text in a colour resolved when drawn (follows the appearance at once).
class TintedLabel : public QLabel
{
public:
    TintedLabel(DesignContext design, const QString &text, ThemeColor color, QWidget *parent)
        : QLabel(text, parent)
        , m_design(design)
        , m_color(std::move(color))
    {
    }

protected:
    // Replaces QLabel's own painting, so the text is neither wrapped nor elided here and the
    // caller must shorten it. contentsRect leaves out the margins, which is how the format badge
    // gets its space around the text.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(m_color.resolve(WidgetAppearance::of(this, m_design.appearance)));
        p.drawText(contentsRect(), int(alignment()), text());
    }

private:
    DesignContext m_design;
    ThemeColor m_color;
};

// One book: the check mark, the cover, the title and the format badge.
class PickerRow : public HoverButton
{
public:
    PickerRow(DesignContext design, CoverImageCache &covers, const LibraryBook &book,
              std::optional<QString> coverPath, bool checked, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
        , m_checked(checked)
    {
        // The name carries the book id: rowFor searches by it, and rebuildRows and applying marks
        // cut the id out again with mid(10), the length of "pickerRow-". A changed prefix has to
        // change there too.
        setObjectName(QStringLiteral("pickerRow-") + book.id);
        setAccessibleName(book.title);
        setCheckable(true);
        setChecked(checked);
        setFocusPolicy(Qt::TabFocus);
        auto *row = new QHBoxLayout(this);
        // The extra pixel at the bottom is the one paintEvent fills with the divider.
        row->setContentsMargins(20, 8, 20, 9);
        row->setSpacing(12);
        m_mark = new FolivoSelectionMark(design, checked, this);
        // The mark, the jacket and the labels all let the mouse through, so a press anywhere on
        // the row reaches the button itself.
        m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_mark);
        auto *jacket = new BookJacketView(design, covers, CoverTier::standard, this);
        // The jacket keeps its 2:3 shape inside this box, so the cover is 28 by 42 with one pixel
        // free on each side.
        jacket->setFixedSize(30, 42);
        jacket->setAttribute(Qt::WA_TransparentForMouseEvents);
        jacket->setBook({ book.id, book.title, book.author, book.tone, coverPath });
        row->addWidget(jacket);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        m_title
            = new TintedLabel(design, QString(), Theme::Colors::textPrimary(design.themes), this);
        // The font has to be set before the next step measures with it.
        m_title->setFont(Theme::Typography::font(13, Theme::FontWeight::medium));
        // The title is cut once, to a fixed width, which suits a sheet that cannot be resized. The
        // accessible name set above keeps the whole title.
        m_title->setText(
            QFontMetricsF(m_title->font()).elidedText(book.title, Qt::ElideRight, 320));
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(m_title);
        // Without a format there is no label, m_format stays null and paintEvent leaves the badge
        // out.
        if (const std::optional<QString> format = book.shownFormat();
            format && !format->isEmpty()) {
            m_format = new TintedLabel(design, format->toUpper(), LibraryColors::mutedGrey(), this);
            m_format->setFont(Theme::Typography::font(9, Theme::FontWeight::bold));
            m_format->setContentsMargins(4, 1, 4, 1);
            m_format->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(m_format, 0, Qt::AlignLeft);
        }
        row->addLayout(texts, 1);
        applyColors();
    }
    // The state is held in three places that have to agree: m_checked for the row's tint, the
    // button's checked state for assistive tools, and the mark. A click flips the button's own
    // state before the model answers, so the value set here is the one that counts.
    void setMarked(bool checked)
    {
        m_checked = checked;
        setChecked(checked);
        m_mark->setSelected(checked);
        update();
    }
    // The colours are looked up in paintEvent, so a repaint is enough to change them.
    void applyColors() { update(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        if (m_checked)
            p.fillRect(rect(), Theme::Colors::accent(m_design.themes).withOpacity(0.06).resolve(a));
        if (m_format) {
            // The row fills the badge behind the format label. A child is painted after its
            // parent, and the label draws only its text, so the fill shows through.
            const QRectF badge = QRectF(m_format->geometry());
            p.fillPath(SurfacePainter::roundedRect(badge, 3), badgeFill().resolve(a));
        }
        // The divider under the row, inset 64 from the leading edge.
        p.fillRect(QRectF(64, height() - 1, width() - 64, 1), LibraryColors::divider().resolve(a));
        if (hasFocus()) {
            p.setPen(FocusRing::pen(m_design, this, 0.5, 1.5));
            // The bottom edge is drawn in by 2 instead of 1 to leave the divider's pixel free.
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -2));
        }
    }

private:
    DesignContext m_design;
    bool m_checked;
    FolivoSelectionMark *m_mark;
    QLabel *m_title;
    QLabel *m_format = nullptr;
};

// The footer's apply button: white semibold text on the accent (at 0.4
// while there is nothing to apply).
class ApplyButton : public HoverButton
{
public:
    ApplyButton(DesignContext design, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
    {
        setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // Leaves 16 on each side of the text and 6 above and below. Rounding up keeps a fractional
    // text width from being cut off.
    QSize sizeHint() const override
    {
        const QFontMetricsF m(font());
        return { qCeil(m.horizontalAdvance(text())) + 32, qCeil(m.height()) + 12 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        p.fillPath(
            SurfacePainter::roundedRect(QRectF(rect()), 6),
            Theme::Colors::accent(m_design.themes).withOpacity(isEnabled() ? 1.0 : 0.4).resolve(a));
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    DesignContext m_design;
};

// A quiet icon button (close, clear) 24 by 24.
class IconButton : public HoverButton
{
public:
    // The button shows no text, so the name is given both to assistive tools and to the tooltip.
    IconButton(DesignContext design, const QString &symbol, qreal size, const QString &name,
               QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
        , m_symbol(symbol)
        , m_size(size)
    {
        setAccessibleName(name);
        setToolTip(name);
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        if (isHovering())
            p.fillPath(SurfacePainter::roundedRect(QRectF(rect()), 6),
                       LibraryColors::rowHover().resolve(a));
        const QPixmap icon = IconLibrary::pixmap(
            m_symbol, m_size, LibraryColors::mutedGrey().resolve(a), devicePixelRatioF());
        // Back from device pixels to widget units, without which the icon would sit off centre on
        // a scaled screen.
        const QSizeF s = QSizeF(icon.size()) / icon.devicePixelRatio();
        p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), icon);
    }

private:
    DesignContext m_design;
    QString m_symbol;
    qreal m_size;
};

// The search field's box: the surface colour with a hairline, radius 8.
class SearchBox : public QWidget
{
public:
    SearchBox(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        // A 1 pixel pen is centred on its path, so the half pixel inset puts the whole stroke
        // inside the widget and on full pixels.
        const QPainterPath shape
            = SurfacePainter::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        p.fillPath(shape, Theme::Colors::surface(m_design.themes).resolve(a));
        p.setPen(QPen(LibraryColors::divider().resolve(a), 1));
        p.drawPath(shape);
    }

private:
    DesignContext m_design;
};

// A system divider on the hairline colour.
class Hairline : public QWidget
{
public:
    Hairline(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(
            rect(),
            LibraryColors::divider().resolve(WidgetAppearance::of(this, m_design.appearance)));
    }

private:
    DesignContext m_design;
};

QWidget *hairline(DesignContext design, QWidget *parent) { return new Hairline(design, parent); }

} // namespace

// Builds the header, search box, list and footer from top to bottom, and only then connects the
// model and loads the books. The services are copied, but the cover cache and the design objects
// in them are used for as long as the sheet lives.
CollectionBookPickerSheet::CollectionBookPickerSheet(Services services, const QString &collectionId,
                                                     const QString &collectionName,
                                                     std::function<void(int, int)> onApply,
                                                     QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_model(services.collections, collectionId, collectionName)
    , m_onApply(std::move(onApply))
{
    DesignAccessibility::install();
    const DesignContext design = services.design;
    setObjectName(QStringLiteral("collectionBookPicker"));
    setWindowTitle(m_model.title());
    setAccessibleName(m_model.title());
    // Blocks only the window the sheet belongs to; other windows stay usable.
    setWindowModality(Qt::WindowModal);
    SheetShadow::cast(design, this);
    setFixedSize(480, 560);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 12);
    m_title = new QLabel(m_model.title(), this);
    m_title->setFont(Theme::Typography::font(15, Theme::FontWeight::bold));
    header->addWidget(m_title, 1);
    m_close = new IconButton(design, QStringLiteral("xmark"), 12, tr("Close"), this);
    header->addWidget(m_close);
    column->addLayout(header);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);

    auto *searchBox = new SearchBox(design, this);
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 6, 10, 6);
    searchRow->setSpacing(8);
    auto *glass = new FolivoIcon(design, QStringLiteral("lucide_search"), 14, searchBox);
    searchRow->addWidget(glass);
    m_search = new QLineEdit(searchBox);
    // Without its frame, and with the transparent base colour from applyColors, the field lets the
    // painted SearchBox show as its background.
    m_search->setFrame(false);
    m_search->setFont(Theme::Typography::font(13));
    m_search->setPlaceholderText(tr("Search by title or author…"));
    m_search->setAccessibleName(tr("Search by title or author…"));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchRow->addWidget(m_search, 1);
    m_clear
        = new IconButton(design, QStringLiteral("xmark.circle.fill"), 12, tr("Clear"), searchBox);
    // Hidden from the start because textChanged has not fired for the empty field.
    m_clear->hide();
    searchRow->addWidget(m_clear);
    auto *searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(20, 0, 20, 12);
    searchOuter->addWidget(searchBox);
    column->addLayout(searchOuter);
    // The clear button empties the field, which comes through here as well, so the filter is reset
    // and the button hides itself without further code.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        m_model.setSearchText(text);
    });
    connect(m_clear, &QAbstractButton::clicked, m_search, &QLineEdit::clear);

    column->addWidget(hairline(design, this));
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the width of the viewport, so the rows stretch across it and need no
    // horizontal scroll bar.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // No parent is given here because setWidget below takes ownership.
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll, 1);
    m_empty = new QLabel(tr("No matching books"), this);
    m_empty->setFont(Theme::Typography::font(13));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->hide();
    // Has the same stretch as the scroll area. rebuildRows shows one of the two at a time, so the
    // footer stays where it is.
    column->addWidget(m_empty, 1);
    column->addWidget(hairline(design, this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(20, 12, 20, 12);
    m_cancel = new QPushButton(tr("Cancel"), this);
    footer->addWidget(m_cancel);
    footer->addStretch(1);
    m_apply = new ApplyButton(design, this);
    footer->addWidget(m_apply);
    column->addLayout(footer);
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QAbstractButton::clicked, this, &CollectionBookPickerSheet::applyChanges);

    // Connected before loadBooks is called, so the first list also arrives through this path.
    connect(&m_model, &CollectionBookPickerModel::changed, this, [this] {
        rebuildRows();
        refreshFooter();
    });
    connect(&design.appearance, &AppearanceManager::changed, this,
            &CollectionBookPickerSheet::applyColors);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this,
            &CollectionBookPickerSheet::applyColors);
    applyColors();
    refreshFooter();
    // Comes last, so that a change signalled during the call finds each widget built and
    // connected.
    m_model.loadBooks();
}

// Compares object names one by one and returns null for a book the search has filtered out, since
// only listed books have a row. The pointer is good until the list next changes, when rebuildRows
// deletes the rows.
QAbstractButton *CollectionBookPickerSheet::rowFor(const QString &bookId) const
{
    for (QAbstractButton *row : m_rowButtons)
        if (row->objectName() == QStringLiteral("pickerRow-") + bookId)
            return row;
    return nullptr;
}

// Compares the ids on show, in order, with those the model now wants. If they match, only the
// marks are refreshed; any difference, even in order alone, rebuilds all the rows.
void CollectionBookPickerSheet::rebuildRows()
{
    const QList<LibraryBook> books = m_model.filteredBooks();
    // Checking a book changes only its mark: the rows stay when the list does.
    QStringList shownIds;
    for (QAbstractButton *row : std::as_const(m_rowButtons))
        shownIds.append(row->objectName().mid(10));
    QStringList ids;
    for (const LibraryBook &book : books)
        ids.append(book.id);
    // Keeping the widgets also keeps the keyboard focus on the row just toggled, and the row is
    // not deleted while its own clicked signal is still running. An empty list always goes on,
    // because the choice of what to show below depends on whether loading has finished.
    if (ids == shownIds && !ids.isEmpty()) {
        for (QAbstractButton *row : std::as_const(m_rowButtons))
            static_cast<PickerRow *>(row)->setMarked(m_model.isChecked(row->objectName().mid(10)));
        return;
    }
    // The rows are deleted as widgets, because a layout item does not own its widget. The loop
    // then removes what the layout still holds, such as the stretch from the last build.
    qDeleteAll(m_rowButtons);
    m_rowButtons.clear();
    while (QLayoutItem *item = m_rows->takeAt(0))
        delete item;
    for (const LibraryBook &book : books) {
        // The lookup function is optional. Without it, or without a path from it, the row shows
        // the generated jacket.
        const std::optional<QString> cover
            = m_services.coverPath ? m_services.coverPath(book.id) : std::nullopt;
        auto *row = new PickerRow(m_services.design, m_services.covers, book, cover,
                                  m_model.isChecked(book.id), m_list);
        // The handler needs its own copy, since book refers into a list that ends with this
        // function.
        const QString id = book.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { m_model.toggle(id); });
        m_rows->addWidget(row);
        m_rowButtons.append(row);
    }
    // Takes up the spare height, so a short list keeps its rows together at the top.
    m_rows->addStretch(1);
    // Until the books have loaded, an empty list leaves the blank scroll area on show, so the
    // message does not appear too early.
    const bool showEmpty = books.isEmpty() && m_model.hasLoadedBooks();
    m_scroll->setVisible(!showEmpty);
    m_empty->setVisible(showEmpty);
}

// The title comes from the model and may change in length, and the button's size hint follows its
// text, so the layout is asked to measure again.
void CollectionBookPickerSheet::refreshFooter()
{
    m_apply->setText(m_model.applyTitle());
    m_apply->setAccessibleName(m_model.applyTitle());
    m_apply->setEnabled(m_model.hasChanges());
    m_apply->updateGeometry();
}

void CollectionBookPickerSheet::applyChanges()
{
    // The Return key gets here even while the button is disabled, so the test is needed in
    // addition to the button's state.
    if (!m_model.hasChanges())
        return;
    // The result is taken before the sheet closes, and the callback runs after accept, so a
    // message it shows does not appear behind an open sheet. No result or no callback means
    // nothing is reported.
    const std::optional<CollectionBookPickerModel::Change> change = m_model.apply();
    accept();
    if (change && m_onApply)
        m_onApply(change->added, change->removed);
}

void CollectionBookPickerSheet::keyPressEvent(QKeyEvent *event)
{
    // Handled ahead of QDialog, which would answer Return by clicking its default push button, and
    // Cancel is the kind of button that can become one. Return pressed in the search field ends up
    // here too.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        applyChanges();
        return;
    }
    QDialog::keyPressEvent(event); // Escape rejects
}

// Unlike the painted rows, the sheet, its title, the search field and the Cancel button take their
// colours from the palette. They have to be set again whenever the appearance or the skin changes.
void CollectionBookPickerSheet::applyColors()
{
    const Appearance a = WidgetAppearance::of(this, m_services.design.appearance);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::Colors::background(m_services.design.themes).resolve(a));
    p.setColor(QPalette::WindowText,
               Theme::Colors::textPrimary(m_services.design.themes).resolve(a));
    p.setColor(QPalette::Text, Theme::Colors::textPrimary(m_services.design.themes).resolve(a));
    // Lets the rounded SearchBox show behind the text instead of a filled rectangle.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::PlaceholderText, LibraryColors::mutedGrey().resolve(a));
    // The standard Cancel button on the sheet's own surface.
    p.setColor(QPalette::Button, Theme::Colors::surface(m_services.design.themes).resolve(a));
    p.setColor(QPalette::ButtonText,
               Theme::Colors::textPrimary(m_services.design.themes).resolve(a));
    setPalette(p);
    // Taken after the sheet's palette is set, so the label starts from the new colours and differs
    // only in its muted text.
    QPalette muted = m_empty->palette();
    muted.setColor(QPalette::WindowText, LibraryColors::mutedGrey().resolve(a));
    m_empty->setPalette(muted);
    for (QAbstractButton *row : std::as_const(m_rowButtons))
        static_cast<PickerRow *>(row)->applyColors();
    update();
}

// The base class handles the event first and its answer is returned unchanged; the colours are an
// addition. applyColors sets no dynamic property itself, so it does not lead back here in a loop.
bool CollectionBookPickerSheet::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    // Pinned to a scheme (a preview or a render of both): colours again.
    if (event->type() == QEvent::DynamicPropertyChange)
        applyColors();
    return handled;
}

} // namespace folivo
