/*
 * Builds the acknowledgements dialog as two stacked pages: the list of components at index 0 and
 * one detail page that is reused for whichever entry is picked. The constructor lays out an empty
 * list and starts loading the catalogue on a worker thread; when that finishes, the entries are
 * grouped into cards of rows on the dialog's own thread and loaded() is emitted. A click on a row
 * hands its entry to showEntry, which fills the detail page before switching to it, and Back
 * returns through showList. A homepage click travels from the detail page through a callback to
 * the dialog's m_openUrl.
 */
#include "settings/LicensesView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/SettingsBlocks.h"
#include "settings/SheetCard.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace folivo {

namespace {

// Serves both as the card's fill and as the hover tint of LicenseRow, so a change here alters
// both. The two colours are nearly transparent: an alpha of 13 out of 255 is about 5 %, and 8
// about 3 %.
ThemeColor licenseCardFill()
{
    return ThemeColor::dynamicColors(QColor(255, 255, 255, 13), QColor(0, 0, 0, 8));
}

// Keeps the cards of both pages alike; only the divider's left inset differs, 44 for the list's
// cards and 0 for those of the detail page.
SheetCard::Style licenseCardStyle(int dividerLeft)
{
    SheetCard::Style style;
    style.radius = 16;
    style.fill = licenseCardFill();
    style.border = Theme::Colors::stroke();
    style.divider = Theme::Colors::stroke();
    style.dividerLeft = dividerLeft;
    return style;
}

// A scroll area on the skin's background whose content is a column.
QScrollArea *licenseScroll(QWidget *parent, QWidget *content)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why text can wrap and why the horizontal
    // bar can stay off. The scroll area takes ownership of the content in setWidget.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

// The homepage: a link-coloured text on one line, its middle elided when too
// long.
class LicenseLinkButton : public QAbstractButton
{
public:
    LicenseLinkButton(DesignContext design, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
    {
        // The size hints, the elision and the painting all measure with this font, so it is set on
        // the widget rather than on the painter.
        setFont(Theme::Typography::font(11));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Asks for the text's own width up to 360: a 200-pixel address asks for 200, a 500-pixel
        // one for 360, so a long address cannot widen the page. The Expanding policy still lets
        // the layout give it more.
        return { std::min(fontMetrics().horizontalAdvance(text()), 360), fontMetrics().height() };
    }
    QSize minimumSizeHint() const override { return { 40, fontMetrics().height() }; }
    // Elides to the width the layout really gave, not to the hint, so the shown text adapts on the
    // repaint after a resize.
    QString shownText() const { return fontMetrics().elidedText(text(), Qt::ElideMiddle, width()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is resolved on each paint, so nothing has to be stored or refreshed when the
        // skin or the appearance changes.
        p.setPen(
            WidgetAppearance::resolve(m_design.themes.accentSoft(), this, m_design.appearance));
        p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, shownText());
    }

private:
    DesignContext m_design;
};

} // namespace

// --- LicenseRow

LicenseRow::LicenseRow(DesignContext design, LicenseEntry entry, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_entry(std::move(entry))
{
    setObjectName(QStringLiteral("licenseRow"));
    // The row paints its texts itself and sets no button text, so assistive tools get the name and
    // the caption from these two properties.
    setAccessibleName(m_entry.name);
    setAccessibleDescription(LicenseCatalogue::caption(m_entry));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The row can be reached with the Tab key, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Adds 11 pixels of padding above and below the two text lines and 2 between them: with line
// heights of 16 and 14 the row is 11 + 16 + 2 + 14 + 11 = 54 high. The Fixed vertical policy makes
// this the real height. The fonts and the gap of 2 must match those in paintEvent, or the lines no
// longer fit.
QSize LicenseRow::sizeHint() const
{
    const QFontMetrics name(Theme::Typography::font(13, QFont::Medium));
    const QFontMetrics caption(Theme::Typography::font(11));
    return { 300, 11 + name.height() + 2 + caption.height() + 11 };
}

void LicenseRow::enterEvent(QEnterEvent *event)
{
    // The flag changes before update() so that the next paint, which reads it, draws the tint.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LicenseRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void LicenseRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    if (m_hovered)
        p.fillRect(rect(), licenseCardFill().resolve(a));
    // One colour for both icons and the caption, so the name alone stands out in the ink colour.
    const QColor tertiary = Theme::Colors::textTertiary().resolve(a);
    const qreal dpr = devicePixelRatioF();
    // The icons are centred on this line by subtracting half their size: 8 for the 16-pixel icon
    // on the left, 7 for the 14-pixel chevron on the right.
    const int mid = height() / 2;
    p.drawPixmap(QPointF(14, mid - 8),
                 IconLibrary::pixmap(QStringLiteral("lucide_file-text"), 16, tertiary, dpr));
    p.drawPixmap(QPointF(width() - 14 - 14, mid - 7),
                 IconLibrary::pixmap(QStringLiteral("lucide_chevron-right"), 14, tertiary, dpr));
    const QFont nameFont = Theme::Typography::font(13, QFont::Medium);
    const QFont captionFont = Theme::Typography::font(11);
    // Margin, icon and gap put the text at 40. On the right, the text leaves room for a gap of 10,
    // the chevron of 14 and a margin of 14: in a row 480 wide it gets 402 pixels and ends at 442,
    // and the chevron starts at 452.
    const int left = 14 + 16 + 10;
    const int textWidth = width() - left - 10 - 14 - 14;
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);
    // Centres the two lines as one block. At the height from sizeHint this gives back its padding
    // of 11: (54 - 16 - 2 - 14) / 2.
    const int top = (height() - nameMetrics.height() - 2 - captionMetrics.height()) / 2;
    p.setFont(nameFont);
    p.setPen(m_design.themes.spec().ink.resolve(a));
    p.drawText(QRect(left, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(m_entry.name, Qt::ElideRight, textWidth));
    p.setFont(captionFont);
    p.setPen(tertiary);
    p.drawText(
        QRect(left, top + nameMetrics.height() + 2, textWidth, captionMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(LicenseCatalogue::caption(m_entry), Qt::ElideRight, textWidth));
}

// --- LicenseDetailView

LicenseDetailView::LicenseDetailView(DesignContext design,
                                     std::function<void(const QUrl &)> openUrl, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_openUrl(std::move(openUrl))
{
    setObjectName(QStringLiteral("licenseDetail"));
    ThemeManager *themes = &design.themes;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *facts = new SheetCard(design, licenseCardStyle(0), this);
    facts->setObjectName(QStringLiteral("licenseFacts"));
    // The order matters: the first three labels get value texts appended to m_values, which
    // setEntry fills by index (0 name, 1 version, 2 licence). The fourth gets the link instead. A
    // label added or moved here needs the test on i and setEntry changed with it.
    const QStringList labels { tr("Name"), tr("Version"), tr("License"), tr("Homepage") };
    for (qsizetype i = 0; i < labels.size(); ++i) {
        auto *row = new QWidget(facts);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 8, 16, 8);
        auto *label = new ThemedText(
            design, labels.at(i), 11, QFont::Normal, [] { return Theme::Colors::textTertiary(); },
            row);
        label->setWordWrap(false);
        line->addWidget(label);
        line->addStretch(1);
        if (i < 3) {
            auto *value = new ThemedText(
                design, QString(), 11, QFont::Medium,
                [themes] { return SettingsColors::ink(*themes); }, row);
            value->setWordWrap(false);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse
                                           | Qt::TextSelectableByKeyboard);
            value->setAccessibleName(labels.at(i));
            line->addWidget(value);
            m_values.append(value);
        } else {
            auto *link = new LicenseLinkButton(design, row);
            link->setObjectName(QStringLiteral("licenseHomepage"));
            link->setAccessibleName(labels.at(i));
            // Reads m_entry at the time of the click, so this one connection serves each entry the
            // page is given later.
            connect(link, &QAbstractButton::clicked, this,
                    [this] { openHomepage(m_entry.homepage); });
            line->addWidget(link, 1);
            m_homepage = link;
        }
        facts->addRow(row);
    }
    column->addWidget(facts);

    auto *textBlock = new QVBoxLayout;
    textBlock->setSpacing(8);
    auto *heading = new ThemedText(
        design, tr("Full License Text"), 11, QFont::Bold,
        [] { return Theme::Colors::textTertiary(); }, this);
    heading->setContentsMargins(4, 0, 4, 0);
    textBlock->addWidget(heading);
    auto *textCard = new SheetCard(design, licenseCardStyle(0), this);
    textCard->rows()->setContentsMargins(12, 12, 12, 12);
    m_text = new QPlainTextEdit(textCard);
    m_text->setObjectName(QStringLiteral("licenseText"));
    m_text->setAccessibleName(tr("Full License Text"));
    m_text->setReadOnly(true);
    // Comes after setReadOnly, which sets interaction flags of its own and would overwrite these.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    // The edit, its viewport and the palette's base colour are all made see-through so that the
    // card's fill shows behind the text.
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setAutoFillBackground(false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(10);
    m_text->setFont(mono);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(palette);
    textCard->addRow(m_text);
    // The stretch factors here and on the block give the licence text the height that the facts
    // card leaves over; longer texts scroll inside the edit.
    textBlock->addWidget(textCard, 1);
    column->addLayout(textBlock, 1);

    // The text's colour follows the appearance.
    const auto recolour = [this] {
        // Starts from the current palette rather than a new one, which would lose the transparent
        // base colour set above.
        QPalette p = m_text->palette();
        p.setColor(
            QPalette::Text,
            WidgetAppearance::resolve(Theme::Colors::textSecondary(), this, m_design.appearance));
        m_text->setPalette(p);
    };
    connect(&design.appearance, &AppearanceManager::changed, this, recolour);
    // The signal reports later changes only, so the first colour has to be set by hand.
    recolour();
}

void LicenseDetailView::setEntry(const LicenseEntry &entry)
{
    // Keeps a copy, since the homepage click reads the address from it long after this call, when
    // the caller's entry may be gone.
    m_entry = entry;
    m_values.at(0)->setText(entry.name);
    m_values.at(1)->setText(entry.version);
    m_values.at(2)->setText(entry.license);
    m_homepage->setText(entry.homepage);
    m_homepage->setToolTip(entry.homepage);
    // The link's size hint depends on its text, so the layout has to measure it again.
    m_homepage->updateGeometry();
    m_text->setPlainText(entry.fullText);
    // Puts the cursor, and with it the view, at the start, so each entry opens at the top of its
    // licence.
    m_text->moveCursor(QTextCursor::Start);
}

void LicenseDetailView::openHomepage(const QString &homepage)
{
    // Strict parsing rejects malformed text instead of repairing it. The scheme is tested as well
    // because a plain word such as "none" parses as a valid relative address; it has no scheme, so
    // nothing opens.
    const QUrl url(homepage, QUrl::StrictMode);
    if (homepage.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return;
    // Calling an empty std::function throws, so a page built without a callback ignores the click.
    if (m_openUrl)
        m_openUrl(url);
}

// --- LicensesView

LicensesView::LicensesView(const DesignContext &design, QWidget *parent)
    : QDialog(parent)
    , m_design(design)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setWindowTitle(tr("Open Source Licenses"));
    setObjectName(QStringLiteral("licensesView"));
    setAccessibleName(tr("Open Source Licenses"));
    // Blocks input to the parent window while the dialog is open, but not to unrelated windows.
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 560);
    setAutoFillBackground(true);
    ThemeManager *themes = &m_design.themes;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 6);
    bar->setSpacing(8);
    auto *back = new QPushButton(tr("Back"), this);
    back->setObjectName(QStringLiteral("licensesBack"));
    back->setAccessibleName(tr("Back"));
    // Push buttons in a dialog are auto-default: Back would take over the default role from Done
    // as soon as showEntry gives it the focus.
    back->setAutoDefault(false);
    back->setVisible(false);
    connect(back, &QPushButton::clicked, this, &LicensesView::showList);
    m_back = back;
    bar->addWidget(back);
    m_title = new ThemedText(
        m_design, tr("Open Source Licenses"), 15, QFont::Bold,
        [themes] { return SettingsColors::ink(*themes); }, this);
    m_title->setWordWrap(false);
    m_title->setContentsMargins(8, 0, 0, 0);
    bar->addWidget(m_title, 1);
    auto *done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("licensesDone"));
    done->setAccessibleName(tr("Done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    m_done = done;
    bar->addWidget(done);
    outer->addLayout(bar);

    m_pages = new QStackedWidget(this);
    auto *listContent = new QWidget;
    listContent->setObjectName(QStringLiteral("licensesList"));
    m_list = new QVBoxLayout(listContent);
    m_list->setContentsMargins(20, 20, 20, 20);
    m_list->setSpacing(20);
    auto *intro = new ThemedText(
        m_design,
        tr("Folivo is built on the open source projects listed below. Thanks to every author "
           "for their contribution."),
        11, QFont::Normal, [] { return Theme::Colors::textSecondary(); }, listContent);
    intro->setContentsMargins(4, 0, 4, 0);
    m_list->addWidget(intro);
    // This stretch must stay the last item: it keeps the content at the top, and fill finds its
    // insertion point by counting back from the end.
    m_list->addStretch(1);
    // The list has to be added first, because showList and rows() address it as page 0.
    m_pages->addWidget(licenseScroll(m_pages, listContent));
    // Looks up m_openUrl at each click instead of passing a copy, so a function given to
    // setOpenUrl later also applies to the detail page built here. The page has no parent yet; the
    // stack adopts it below.
    m_detail = new LicenseDetailView(m_design, [this](const QUrl &url) {
        if (m_openUrl)
            m_openUrl(url);
    });
    m_pages->addWidget(m_detail);
    outer->addWidget(m_pages, 1);
    FolivoAppearanceModifier::apply(m_design, this);

    // The texts are read from the resources once per process, off this thread.
    auto *watcher = new QFutureWatcher<QList<LicenseEntry>>(this);
    // The watcher is a child of the dialog, so if the dialog is destroyed before loading ends,
    // fill is not called on a dead object.
    connect(watcher, &QFutureWatcher<QList<LicenseEntry>>::finished, this, [this, watcher] {
        fill(watcher->result());
        // Deletion is deferred because the watcher is still emitting the signal this slot answers.
        watcher->deleteLater();
    });
    // Set after connecting, so that a catalogue which is ready at once still triggers the slot.
    // The task captures nothing of the dialog and may therefore outlive it.
    watcher->setFuture(QtConcurrent::run([] { return LicenseCatalogue::catalogue(); }));
}

LicensesView::~LicensesView() = default;

void LicensesView::setOpenUrl(std::function<void(const QUrl &)> openUrl)
{
    // May be called at any time, also after the list is filled. An empty function turns homepage
    // clicks into no-ops.
    m_openUrl = std::move(openUrl);
}

void LicensesView::fill(const QList<LicenseEntry> &entries)
{
    QWidget *content = m_list->parentWidget();
    // Blocks go in before the trailing stretch. At first the layout holds the introduction and the
    // stretch, so count() is 2 and the first block lands at 1, the next at 2, with the stretch
    // moving down each time. A second call would add the sections again below the existing ones,
    // as nothing is cleared.
    const int stretchAt = m_list->count() - 1;
    int at = stretchAt;
    for (const LicenseSection &section : LicenseCatalogue::sections(entries)) {
        auto *block = new QWidget(content);
        block->setObjectName(QStringLiteral("licenseSection"));
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *title = new ThemedText(
            m_design, LicenseCatalogue::title(section.category), 11, QFont::Bold,
            [] { return Theme::Colors::textTertiary(); }, block);
        title->setObjectName(QStringLiteral("licenseSectionTitle"));
        title->setContentsMargins(4, 0, 4, 0);
        column->addWidget(title);
        auto *card = new SheetCard(m_design, licenseCardStyle(44), block);
        card->setAccessibleName(title->text());
        for (const LicenseEntry &entry : section.items) {
            auto *row = new LicenseRow(m_design, entry, card);
            // The entry is taken from the row, which holds its own copy; `entry` is a loop
            // reference into a temporary list that is gone once the loop ends.
            connect(row, &QAbstractButton::clicked, this, [this, row] { showEntry(row->entry()); });
            card->addRow(row);
        }
        column->addWidget(card);
        m_list->insertWidget(at++, block);
    }
    // Set before the signal, so a slot that asks isLoaded() gets true. Both happen for an empty
    // catalogue too.
    m_loaded = true;
    Q_EMIT loaded();
}

QList<LicenseRow *> LicensesView::rows() const
{
    // Searches the list page at any depth, since rows sit inside cards inside section blocks. The
    // result is empty until fill has run.
    return m_pages->widget(0)->findChildren<LicenseRow *>();
}

QStringList LicensesView::sectionTitles() const
{
    QStringList titles;
    for (int i = 0; i < m_list->count(); ++i) {
        // Null for the stretch, which is not a widget; the object name then rules out the
        // introduction.
        QWidget *block = m_list->itemAt(i)->widget();
        if (!block || block->objectName() != u"licenseSection")
            continue;
        if (auto *title = block->findChild<ThemedText *>(QStringLiteral("licenseSectionTitle")))
            titles << title->text();
    }
    return titles;
}

bool LicensesView::isShowingDetail() const { return m_pages->currentWidget() == m_detail; }

void LicensesView::showList()
{
    // The list page is only hidden while an entry is shown, so its rows are still there and need
    // no rebuilding.
    m_pages->setCurrentIndex(0);
    m_title->setText(tr("Open Source Licenses"));
    m_back->setVisible(false);
}

void LicensesView::showEntry(const LicenseEntry &entry)
{
    // Filled before the switch, so the previous entry's text does not appear on the page first.
    m_detail->setEntry(entry);
    m_pages->setCurrentWidget(m_detail);
    m_title->setText(entry.name);
    m_back->setVisible(true);
    // The clicked row is now on a hidden page, so the focus moves to a control that can be seen,
    // once Back has been made visible.
    m_back->setFocus();
}

} // namespace folivo
