/*
 * Shows the model's font rows in a scrolling list and sends clicks back to the model. A row widget
 * holds a copy of its model row and paints from it, so new state arrives only through setRow().
 * When the model reports a change, the panel updates the widgets in place if the same fonts stand
 * under the same headings, and otherwise builds the list anew. A choice runs after the click has
 * returned, because its effects can come back as signals that delete the clicked row. Failure
 * messages take a separate path to the label under the list.
 */
#include "reader/panels/ReaderFontPanel.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/panels/ReaderPanelColors.h"
#include "reader/panels/ReaderPanelHeader.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

namespace {

using Accessory = ReaderFontPanelModel::Accessory;

// Says in words what paintEvent() draws at the trailing end; a download at 0.5 reads "Downloading
// 50%". A row without an accessory gets an empty description.
QString accessibleState(const ReaderFontPanelModel::Row &row)
{
    switch (row.accessory) {
    case Accessory::checkmark:
        return ReaderFontPanel::tr("Selected");
    case Accessory::progress:
        return ReaderFontPanel::tr("Downloading %1").arg(row.accessoryText);
    case Accessory::download:
        return ReaderFontPanel::tr("Download %1").arg(row.accessoryText);
    case Accessory::none:
        break;
    }
    return {};
}

} // namespace

ReaderFontRow::ReaderFontRow(DesignContext design, const ReaderFontPanelModel::Row &row,
                             QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_spin(new QTimer(this))
{
    setFixedHeight(46);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take focus, so the focus ring appears for keyboard users and not
    // after each click.
    setFocusPolicy(Qt::TabFocus);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    // The indeterminate indicator turns while the download runs.
    m_spin->setInterval(80);
    // At 80 ms this asks for about 12 repaints a second. The repaint is all the timer does; the
    // arc's angle comes from the clock in paintEvent().
    connect(m_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setRow(row);
}

// Brings everything derived from the row up to date together: text, accessibility, checked state
// and spinner. It is used both at construction and for in-place updates, so it must be fine to
// call repeatedly.
void ReaderFontRow::setRow(const ReaderFontPanelModel::Row &row)
{
    m_row = row;
    setText(row.name);
    setAccessibleName(row.name);
    setAccessibleDescription(accessibleState(row));
    setChecked(row.selected);
    // Starting a running timer begins its 80 ms again. Frequent progress reports do not freeze the
    // arc, because the update() below repaints it anyway.
    if (row.accessory == Accessory::progress)
        m_spin->start();
    else
        m_spin->stop();
    QWidget::update();
}

// Lays the row out from the trailing end: each accessory part takes its space and moves `right`
// leftwards, and the name gets what remains. The accessory must therefore be drawn before the
// name.
void ReaderFontRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    // Set before any fill, so the tint's plain rectangle comes out with rounded corners.
    p.setClipPath(shape);
    const QColor accent
        = WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance);
    const QColor secondary
        = WidgetAppearance::resolve(ReaderPanelColors::secondaryText(), this, m_design.appearance);
    if (m_row.selected) {
        QColor tint = accent;
        // Scales the accent's own alpha instead of replacing it: an opaque accent becomes 8% and a
        // half transparent one 4%.
        tint.setAlphaF(tint.alphaF() * 0.08f);
        p.fillRect(rect(), tint);
    }
    if (hasFocus()) {
        p.setPen(FocusRing::pen(m_design, this, 0.7, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    const QRect inner = rect().adjusted(8, 0, -8, 0);
    // QRect::right() is the last pixel inside, hence the +1 below. In a row 200 wide `right`
    // starts at 191, a 12-pixel icon covers 180 to 191, and `right` becomes 176. A note 30 wide
    // then covers 147 to 176 and leaves `right` at 142.
    int right = inner.right();
    const auto icon = [&](const QString &symbol) {
        const QRect box(right - 12 + 1, inner.center().y() - 6, 12, 12);
        p.drawPixmap(box, IconLibrary::pixmap(symbol, 12, accent, devicePixelRatioF()));
        right = box.left() - 4;
    };
    QFont small = font();
    small.setPixelSize(10);
    const QFontMetrics smallMetrics(small);
    const auto note = [&](const QString &text) {
        p.setFont(small);
        p.setPen(secondary);
        const int w = smallMetrics.horizontalAdvance(text);
        p.drawText(QRect(right - w + 1, inner.top(), w, inner.height()),
                   Qt::AlignRight | Qt::AlignVCenter, text);
        right -= w + 4;
    };
    switch (m_row.accessory) {
    case Accessory::checkmark:
        icon(QStringLiteral("checkmark"));
        break;
    case Accessory::download:
        icon(QStringLiteral("icloud.and.arrow.down"));
        note(m_row.accessoryText);
        break;
    case Accessory::progress: {
        note(m_row.accessoryText);
        // A small indeterminate spinner: an arc that turns.
        const QRectF spin(right - 12 + 1, inner.center().y() - 6, 12, 12);
        p.setPen(QPen(secondary, 1.5, Qt::SolidLine, Qt::RoundCap));
        // The clock gives the angle, so no phase is stored and all spinners turn in step, once
        // every 1080 ms. At 900 ms past midnight the angle is 300 degrees. QPainter counts in
        // sixteenths of a degree and anticlockwise, hence the factor 16 and the minus sign that
        // makes the arc turn clockwise.
        const int start = int((QTime::currentTime().msecsSinceStartOfDay() / 3) % 360) * 16;
        p.drawArc(spin, -start, 270 * 16);
        right = int(spin.left()) - 4;
        break;
    }
    case Accessory::none:
        break;
    }
    p.setFont(font());
    p.setPen(WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
    // Never negative, even when the accessory fills a narrow row. With `right` at 142 and the
    // inner left edge at 8, the name has 130 pixels before it is elided.
    const QRect nameRect(inner.left(), inner.top(), std::max(right - inner.left() - 4, 0),
                         inner.height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_row.name, Qt::ElideRight, nameRect.width()));
}

// The layout is created on m_content, so m_content has to stay declared before m_rows in the
// class: members are initialised in declaration order. The content starts without a parent and
// belongs to the scroll area after setWidget().
ReaderFontPanel::ReaderFontPanel(DesignContext design, std::unique_ptr<ReaderFontPanelModel> model,
                                 std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(model))
    , m_header(new ReaderPanelHeader(design, tr("Font"), std::move(onBack), this))
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_rows(new QVBoxLayout(m_content))
    , m_message(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(12);
    column->addWidget(m_header);
    column->addWidget(m_scroll);
    column->addWidget(m_message);
    column->addStretch(1);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    // Has to follow setWidget(), which turns background filling on for the widget it receives;
    // earlier, this call would be undone.
    m_content->setAutoFillBackground(false);
    new OverlayScrollerEnforcer(m_content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    m_message->setWordWrap(true);
    m_message->setAccessibleName(tr("Font download problem"));
    QFont small = m_message->font();
    small.setPixelSize(12);
    m_message->setFont(small);
    m_message->hide();
    connect(m_model.get(), &ReaderFontPanelModel::changed, this, &ReaderFontPanel::refreshRows);
    connect(m_model.get(), &ReaderFontPanelModel::messageChanged, this,
            &ReaderFontPanel::showMessage);
    // Colour changes rebuild, because refreshRows() leaves the colours of headings and message
    // alone when the list is unchanged.
    connect(&m_design.appearance, &AppearanceManager::changed, this, &ReaderFontPanel::rebuild);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, &ReaderFontPanel::rebuild);
    rebuild();
}

ReaderFontPanel::~ReaderFontPanel() = default;

// Keeps the row widgets, and with them focus and scroll position, while a download reports
// progress. Ids and headings are compared place by place, so a font added, removed or moved leads
// to a rebuild.
void ReaderFontPanel::refreshRows()
{
    const QList<ReaderFontPanelModel::Row> now = m_model->rows();
    const QList<ReaderFontRow *> shown = rows();
    bool sameList = now.size() == shown.size();
    // `sameList` in the condition also protects the indexing: when the sizes differ the loop never
    // starts.
    for (qsizetype i = 0; sameList && i < now.size(); ++i)
        sameList = now.at(i).option.id == shown.at(i)->row().option.id
            && now.at(i).heading == shown.at(i)->row().heading;
    if (!sameList) {
        rebuild();
        return;
    }
    for (qsizetype i = 0; i < now.size(); ++i)
        shown.at(i)->setRow(now.at(i));
}

void ReaderFontPanel::rebuild()
{
    // Keep the keyboard on the same font across the rebuild.
    QString focused;
    for (ReaderFontRow *r : rows()) {
        if (r->hasFocus())
            focused = r->row().option.id;
    }
    // A layout item does not own its widget, so both are deleted. Deletion is immediate because
    // rows() searches the children of m_content and would still find rows that were merely
    // scheduled to go. The trailing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ReaderFontPanelModel::Row &row : m_model->rows()) {
        if (!row.heading.isEmpty()) {
            auto *heading = new QLabel(row.heading, m_content);
            QFont f = heading->font();
            f.setPixelSize(11);
            heading->setFont(f);
            // With the layout's spacing of 2 a heading takes 30 pixels, the figure the model's
            // listHeight() counts with.
            heading->setFixedHeight(28);
            heading->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
            heading->setContentsMargins(8, 8, 8, 0);
            m_rows->addWidget(heading);
        }
        auto *button = new ReaderFontRow(m_design, row, m_content);
        // Copied for the lambda, since `row` refers to a temporary list that is gone by the time
        // of a click.
        const QString id = row.option.id;
        // The model is the timer's context object, so if the page is destroyed before the timer
        // fires, the pending choice is dropped with it.
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            // The rows are rebuilt by the choice; act after this click returns.
            QTimer::singleShot(0, m_model.get(),
                               [model = m_model.get(), id] { model->choose(id); });
        });
        m_rows->addWidget(button);
        if (id == focused)
            button->setFocus();
    }
    // Keeps short lists at the top instead of spreading the rows over the height.
    m_rows->addStretch(1);
    m_scroll->setFixedHeight(m_model->listHeight());
    applyColors();
}

// Covers only the labels, whose palettes hold fixed colours. Font rows resolve theirs at every
// paint.
void ReaderFontPanel::applyColors()
{
    const QColor secondary
        = WidgetAppearance::resolve(ReaderPanelColors::secondaryText(), this, m_design.appearance);
    for (QLabel *heading : headings()) {
        QPalette palette = heading->palette();
        palette.setColor(QPalette::WindowText, secondary);
        heading->setPalette(palette);
    }
    QPalette palette = m_message->palette();
    palette.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
    m_message->setPalette(palette);
}

void ReaderFontPanel::showMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

// Children come back in the order they were created, which is the model's order, and refreshRows()
// relies on that when it pairs them by index.
QList<ReaderFontRow *> ReaderFontPanel::rows() const
{
    return m_content->findChildren<ReaderFontRow *>(QString(), Qt::FindDirectChildrenOnly);
}

ReaderFontRow *ReaderFontPanel::row(const QString &fontId) const
{
    for (ReaderFontRow *r : rows()) {
        if (r->row().option.id == fontId)
            return r;
    }
    return nullptr;
}

// Finds only labels placed directly in the list; the message label belongs to the panel and is not
// among them.
QList<QLabel *> ReaderFontPanel::headings() const
{
    return m_content->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

void ReaderFontPanel::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QWidget::showEvent(event);
}

} // namespace folivo
