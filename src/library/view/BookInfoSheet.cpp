/*
 * Fills a fixed-size window with facts about one book in two passes. The constructor builds the
 * bar, the scroll area and a first set of rows without file figures; the first show starts
 * loadInto, which reads those on the thread pool, then stores them and rebuilds. rebuildGroups
 * alone makes the header and rows: it discards the old widgets and works from m_book, the loaded
 * members and a fresh call of facts. A colour change only repaints, as the drawn widgets resolve
 * their colours while painting. m_alive, shared with the coroutine, keeps a late result from
 * reaching a destroyed sheet.
 */
#include "library/view/BookInfoSheet.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/SheetShadow.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/view/BookJacketView.h"
#include "platform/WorkGate.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <QtMath>

namespace folivo {

namespace {

// Stands in for a missing value in the painted row, its accessible name and shownValue alike, so
// the three agree.
const QString emDash = QStringLiteral("\u2014");

// "label grey": "#F2F2F2" at 0.62 dark, "#5C5C61" light.
const ThemeColor &labelGrey() { return LibraryColors::checkmark(); }
// "secondary grey": "#F2F2F2" at 0.4 (0.62) dark, "#6E6E73" ("#5C5C61") light.
const ThemeColor &secondaryGrey() { return LibraryColors::headerText(); }

// Text wrapped to at most `maxLines` lines, the last one elided.
class LinesLabel : public QWidget
{
public:
    LinesLabel(DesignContext design, const QString &text, const QFont &font, int maxLines,
               QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_text(text)
        , m_maxLines(maxLines)
    {
        setFont(font);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The full text, since the painted lines may end in an ellipsis.
        setAccessibleName(text);
    }
    // Keeps the theme colour unresolved; paintEvent resolves it against the current appearance, so
    // a switch between light and dark needs a repaint and no new call.
    void setColor(const ThemeColor &color)
    {
        m_color = color;
        update();
    }
    // Tells the layout to ask heightForWidth; the size policy set in the constructor does not
    // carry that flag.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return qCeil(lines(width).size() * lineHeight());
    }
    QSize sizeHint() const override { return { 200, heightForWidth(200) }; }
    // The small minimum width lets a long title wrap or elide instead of forcing the content wider
    // than the sheet.
    QSize minimumSizeHint() const override { return { 40, qCeil(lineHeight()) }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(m_color.resolve(WidgetAppearance::of(this, m_design.appearance)));
        p.setFont(font());
        const QFontMetricsF metrics(font());
        // drawText with a point places the baseline there, so the first line starts one ascent
        // down and the next ones follow at line spacing, the same step heightForWidth multiplies.
        qreal y = metrics.ascent();
        for (const QString &line : lines(width())) {
            p.drawText(QPointF(0, y), line);
            y += lineHeight();
        }
    }

private:
    qreal lineHeight() const { return QFontMetricsF(font()).lineSpacing(); }
    // Breaks the text for a given width; heightForWidth and paintEvent both call it, so the height
    // reserved matches the lines drawn. With a maximum of 3, two lines are taken as the layout
    // breaks them, and the third holds all the remaining text, elided. With a maximum of 1 the
    // whole text goes straight to the eliding step.
    QStringList lines(int width) const
    {
        QStringList out;
        QTextLayout layout(m_text, font());
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The line has no extent until it is given a width; textLength below depends on this
            // call.
            line.setLineWidth(width);
            if (out.size() == m_maxLines - 1) {
                // Takes everything from this line's start, not just what fits on it, so that the
                // ellipsis appears when more text follows. simplified() turns inner line breaks
                // into spaces, keeping the result on one line.
                const QString rest = m_text.mid(line.textStart());
                out.append(
                    QFontMetricsF(font()).elidedText(rest.simplified(), Qt::ElideRight, width));
                break;
            }
            out.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out;
    }

    DesignContext m_design;
    QString m_text;
    int m_maxLines;
    ThemeColor m_color;
};

// One fact: the label on the left, the value on the right (wrapping,
// trailing-aligned), a divider along the top. The failed Digest row is a
// button.
class InfoRowView : public HoverButton
{
public:
    InfoRowView(DesignContext design, const BookInfoRow &row, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
        , m_row(row)
    {
        setFont(Theme::Typography::font(14));
        setObjectName(QStringLiteral("infoRow-") + row.id);
        setAccessibleName(row.label + QStringLiteral(": ") + row.value.value_or(emDash));
        // A disabled button emits no click, so an ordinary row is inert. It does not look greyed
        // out, because paintEvent picks its own pens.
        setEnabled(row.opensDigestDetail);
        setFocusPolicy(row.opensDigestDetail ? Qt::TabFocus : Qt::NoFocus);
        if (row.opensDigestDetail)
            setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QString valueText() const { return m_row.value.value_or(emDash); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QFontMetricsF metrics(font());
        const qreal valueWidth = valueRectWidth(width);
        // The height of 10000 is just room to measure in: the value wraps at valueWidth and its
        // full height comes back.
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, valueWidth, 10000),
                                                   Qt::AlignRight | Qt::TextWordWrap, valueText());
        // At least one line high, plus 14 for the 7 pixels that paintEvent leaves free above and
        // below the text. Change both together.
        return qCeil(std::max(bounds.height(), metrics.height())) + 14;
    }
    QSize sizeHint() const override { return { 340, heightForWidth(340) }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        p.fillRect(QRectF(0, 0, width(), 1), LibraryColors::divider().resolve(a));
        p.setFont(font());
        const QFontMetricsF metrics(font());
        p.setPen(labelGrey().resolve(a));
        p.drawText(QRectF(0, 7, labelWidth(), height() - 14), Qt::AlignLeft | Qt::AlignTop,
                   m_row.label);
        QColor value;
        // The order matters: a missing value is grey even in a row that opens the Digest's
        // details; red is for such a row with a value.
        if (!m_row.value)
            value = secondaryGrey().resolve(a);
        else if (m_row.opensDigestDetail)
            value = Theme::Colors::danger().resolve(a);
        else
            value = Theme::Colors::textPrimary(m_design.themes).resolve(a);
        p.setPen(value);
        const qreal w = valueRectWidth(width());
        p.drawText(QRectF(width() - w, 7, w, height() - 14),
                   Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, valueText());
        Q_UNUSED(metrics);
    }

private:
    // The extra pixel keeps fractional text widths from cutting the label's last letter.
    qreal labelWidth() const { return QFontMetricsF(font()).horizontalAdvance(m_row.label) + 1; }
    // What the label leaves, less a gap of 12, but never under 40. In a row 340 wide, a label
    // measured at 81 leaves 340 - 81 - 12 = 247; one at 301 would leave 27, so the value gets 40.
    // Measuring and painting share this so that they wrap alike.
    qreal valueRectWidth(int width) const { return std::max<qreal>(40, width - labelWidth() - 12); }

    DesignContext m_design;
    BookInfoRow m_row;
};

// The toolbar's "Close", in the accent colour.
class CloseButton : public HoverButton
{
public:
    CloseButton(DesignContext design, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
    {
        setText(QCoreApplication::translate("BookInfoSheet", "Close"));
        setAccessibleName(text());
        setFont(Theme::Typography::font(13, Theme::FontWeight::medium));
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab but not focused by a mouse click, so clicking does not bring up the
        // focus ring.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        return { qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 16, 28 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor accent = Theme::Colors::accent(m_design.themes)
                                  .resolve(WidgetAppearance::of(this, m_design.appearance));
        QColor pen = accent;
        if (isHovering() || isDown())
            pen.setAlphaF(0.75f);
        p.setPen(pen);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(FocusRing::pen(m_design, this, 0.5, 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }

private:
    DesignContext m_design;
};

// What the pool job hands back to the GUI thread. A default-made one is the result when the gate
// gives no pass.
struct Loaded
{
    BookInfoDetails details;
    std::optional<QDateTime> digestCompletedAt;
};

// Takes its arguments by value because they must outlive the caller's statement: the coroutine is
// suspended while the job runs. Everything up to co_await runs at once on the calling thread, and
// the code after it resumes there.
QCoro::Task<void> loadInto(LibraryBook book, std::shared_ptr<bool> alive,
                           std::function<void(Loaded)> apply)
{
    const BookInfoDetails::Language language = BookInfoDetails::Language::current();
    const QString bookId = book.id;
    const bool pdf = BookInfoDetails::isPdf(book);
    // The store is read on the pool under a pass of its gate: a root going
    // meanwhile waits for the job, or the job reads nothing.
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    auto job = [gate, bookId, pdf, language] {
        // Held until the result has been built, so both reads below happen under the same pass.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        // The empty result is still applied, so the sheet then holds default details rather than
        // none.
        if (!pass)
            return Loaded();
        return Loaded { BookInfoDetails::compute(bookId, pdf, language),
                        LocalBookStore::vectorIndexModifiedAt(bookId) };
    };
    Loaded loaded = co_await QtConcurrent::run(std::move(job));
    // apply captures a bare pointer to the sheet, which may have been destroyed during the wait;
    // the shared flag outlives it and is checked first. Both sides use the flag on the GUI thread,
    // so it needs no lock.
    if (*alive)
        apply(std::move(loaded));
}

} // namespace

// The initialisers depend on the order of the members in the class: m_close uses m_services, and
// m_groupsLayout is installed on m_content.
BookInfoSheet::BookInfoSheet(Services services, const LibraryBook &book, QWidget *parent)
    : QDialog(parent)
    , m_services(std::move(services))
    , m_book(book)
    , m_close(new CloseButton(m_services.design, this))
    , m_content(new QWidget)
    , m_groupsLayout(new QVBoxLayout(m_content))
{
    DesignAccessibility::install();
    setObjectName(QStringLiteral("bookInfoSheet"));
    setWindowTitle(tr("Book Info"));
    setAccessibleName(tr("Book Info"));
    setWindowModality(Qt::WindowModal);
    SheetShadow::cast(m_services.design, this);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(380, 520);
    // A window of its own: the stock parts (the scroll bar) take the
    // appearance's palette only from here.
    FolivoAppearanceModifier::apply(m_services.design, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bookInfoBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 4);
    barLayout->addWidget(m_close);
    auto *title = new QLabel(tr("Book Info"), bar);
    title->setObjectName(QStringLiteral("bookInfoTitle"));
    title->setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    title->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(title, 1);
    // Balances the Close button so the title stands in the middle.
    auto *balance = new QWidget(bar);
    balance->setFixedWidth(m_close->sizeHint().width());
    barLayout->addWidget(balance);
    column->addWidget(bar);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long values wrap; with the horizontal bar off
    // there would be no way to scroll to them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    m_groupsLayout->setContentsMargins(16, 0, 16, 16);
    m_groupsLayout->setSpacing(0);
    // m_content was made without a parent; the scroll area owns it from here.
    scroll->setWidget(m_content);
    column->addWidget(scroll, 1);

    new OverlayScrollerEnforcer(m_content);
    // Calls facts already during construction, so whatever it reads must be ready before the sheet
    // is made.
    rebuildGroups();
    connect(&m_services.design.appearance, &AppearanceManager::changed, this,
            &BookInfoSheet::applyColors);
    connect(&m_services.design.themes, &ThemeManager::currentSkinChanged, this,
            &BookInfoSheet::applyColors);
    // The two signals report later changes only; this sets the first palette.
    applyColors();
}

BookInfoSheet::~BookInfoSheet() { *m_alive = false; }

void BookInfoSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The sheet holds the focus, so no button wears a focus ring until
    // the keyboard moves to it.
    setFocus(Qt::OtherFocusReason);
    loadDetails();
}

// Loads once in the sheet's lifetime: the flag is never reset, so showing the sheet again, or
// calling this before the first show, starts no second job.
void BookInfoSheet::loadDetails()
{
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    (void)loadInto(m_book, m_alive, [this](Loaded loaded) {
        // Both values are stored before the rebuild, which reads them from the members.
        m_details = loaded.details;
        m_digestCompletedAt = loaded.digestCompletedAt;
        rebuildGroups();
    });
}

// An unchanged path, including none again, returns early; otherwise the whole content is rebuilt,
// which also reads the facts afresh.
void BookInfoSheet::setCoverPath(const std::optional<QString> &path)
{
    if (path == m_services.coverPath)
        return;
    m_services.coverPath = path;
    rebuildGroups();
}

// Searches the stored groups, not the widgets, so it answers before the sheet is ever shown.
QString BookInfoSheet::shownValue(const QString &rowId) const
{
    for (const BookInfoGroup &group : m_groups)
        for (const BookInfoRow &row : group.rows)
            if (row.id == rowId)
                return row.value.value_or(emDash);
    return QString();
}

void BookInfoSheet::applyColors()
{
    const Appearance a = WidgetAppearance::of(this, m_services.design.appearance);
    // Starts from the current palette so that the other roles stay as they are. The bar's title is
    // a plain label and takes WindowText from here.
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::Colors::background(m_services.design.themes).resolve(a));
    p.setColor(QPalette::WindowText,
               Theme::Colors::textPrimary(m_services.design.themes).resolve(a));
    setPalette(p);
    setAutoFillBackground(true);
    update();
    // The drawn rows and labels use no palette role for their text, so each is told to repaint.
    for (QWidget *w : findChildren<QWidget *>())
        w->update();
}

void BookInfoSheet::paintEvent(QPaintEvent *event) { QDialog::paintEvent(event); }

void BookInfoSheet::rebuildGroups()
{
    // Empties the layout from the front until takeAt returns null. The closing stretch is an item
    // without a widget, so only the item itself is deleted.
    while (QLayoutItem *item = m_groupsLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, which keeps a row alive if its own click led
            // here; hiding it now stops it from showing among the new rows meanwhile.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const DesignContext design = m_services.design;
    // Header: the cover, the title (3 lines at most) and the author (2).
    auto *header = new QWidget(m_content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 12, 0, 0);
    headerRow->setSpacing(16);
    auto *jacket = new BookJacketView(design, m_services.covers, CoverTier::standard, header);
    jacket->setFixedSize(44, 66);
    jacket->setBook({ m_book.id, m_book.title, m_book.author, m_book.tone, m_services.coverPath });
    headerRow->addWidget(jacket, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new LinesLabel(
        design, m_book.title, Theme::Typography::font(16, Theme::FontWeight::semibold), 3, header);
    title->setObjectName(QStringLiteral("bookInfoBookTitle"));
    title->setColor(Theme::Colors::textPrimary(design.themes));
    texts->addWidget(title);
    // An author of nothing but spaces gets no label, so no blank line or spacing is left under the
    // title.
    if (!m_book.author.trimmed().isEmpty()) {
        auto *author
            = new LinesLabel(design, m_book.author, Theme::Typography::font(12), 2, header);
        author->setObjectName(QStringLiteral("bookInfoAuthor"));
        author->setColor(secondaryGrey());
        texts->addWidget(author);
    }
    // The texts take the width beside the cover: 380 less margins of 32, the cover's 44 and the
    // gap of 16 makes 288, before any room the scroll bar takes.
    headerRow->addLayout(texts, 1);
    m_groupsLayout->addWidget(header);

    // Called unchecked; an empty function would throw here.
    BookInfoGroup::Facts facts = m_services.facts();
    // Replaces whatever facts returned for this field; it stays empty until the load has finished.
    facts.digestCompletedAt = m_digestCompletedAt;
    m_groups = BookInfoGroup::groups(m_book, m_details, facts);
    const QString bookId = m_book.id;
    for (const BookInfoGroup &group : std::as_const(m_groups)) {
        auto *groupTitle = new LinesLabel(design, group.title,
                                          Theme::Typography::font(11, Theme::FontWeight::semibold),
                                          1, m_content);
        groupTitle->setColor(secondaryGrey());
        auto *titleBox = new QWidget(m_content);
        auto *titleBoxLayout = new QVBoxLayout(titleBox);
        titleBoxLayout->setContentsMargins(0, 14, 0, 4);
        // Moves the label from m_content into titleBox, so deleting the box in the next rebuild
        // deletes the label too.
        titleBoxLayout->addWidget(groupTitle);
        m_groupsLayout->addWidget(titleBox);
        for (const BookInfoRow &row : group.rows) {
            auto *view = new InfoRowView(design, row, m_content);
            if (row.opensDigestDetail)
                connect(view, &QAbstractButton::clicked, this,
                        [this, bookId] { Q_EMIT digestDetailRequested(bookId); });
            m_groupsLayout->addWidget(view);
        }
    }
    // Takes up spare height, so a short list stays at the top instead of spreading its rows apart.
    m_groupsLayout->addStretch(1);
}

bool BookInfoSheet::event(QEvent *event)
{
    // The base class handles the event first, and its answer is returned unchanged; recolouring
    // does not consume the event.
    const bool handled = QDialog::event(event);
    // Pinned to a scheme (a preview or a render of both): colours again.
    if (event->type() == QEvent::DynamicPropertyChange)
        applyColors();
    return handled;
}

} // namespace folivo
