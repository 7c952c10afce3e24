/*
 * Shows the chapters as a scrolling column of buttons, or a short notice when there are none. The
 * rows pass pointer moves and clicks to the model, which keeps the current and hovered chapter and
 * signals back; the view then repaints the rows or passes the chosen chapter on. Rows are built
 * once, in the model's order, so an index means the same chapter in the model, in the view's row
 * list and in the row itself. Colours are looked up again when the appearance or skin changes.
 */
#include "reader/epub/ReflowTOCView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/epub/ReflowTOCModel.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The secondary text of an empty list: dark "#F2F2F2" at 40 % (62 % with
// increased contrast), light "#6E6E73" ("#5C5C61").
ThemeColor secondaryText()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#F2F2F2"), 0.4 }, ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
        { QStringLiteral("#6E6E73"), 1.0 }, ThemeColor::Entry { QStringLiteral("#5C5C61"), 1.0 });
}

} // namespace

class ReflowTOCView::Row : public QAbstractButton
{
public:
    Row(ReflowTOCView *view, const Chapter &chapter, qsizetype index, QWidget *parent)
        : QAbstractButton(parent)
        , m_view(view)
        , m_chapter(chapter)
        , m_index(index)
    {
        setText(chapter.title);
        setAccessibleName(chapter.title);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Mouse, keyboard and accessibility activation all end in clicked, so this is the one
        // place where a row is chosen.
        connect(this, &QAbstractButton::clicked, this,
                [this] { m_view->model()->select(m_index); });
    }

    QSize sizeHint() const override
    {
        // Leaves room for the text and the 6 pixels above and below it that paintEvent cuts off: a
        // text height of 16 gives a row of 28. The 8 taken from the width are the list's two side
        // margins of 4.
        const QFontMetrics fm(Theme::Typography::font(13));
        return QSize(listWidth - 8, fm.height() + 12);
    }

    const Chapter &chapter() const { return m_chapter; }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        m_view->model()->pointerEntered(m_chapter.id);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_view->model()->pointerLeft(m_chapter.id);
        QAbstractButton::leaveEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter choose the row at once; other keys, such as Space, are left to the base
        // class further down.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        // Moves the focus one row and scrolls that row into view. At either end the key is still
        // consumed: with 3 rows, Down on index 2 gives 3, which is out of range, and the focus
        // stays where it is.
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
            const QList<QWidget *> rows = m_view->rows();
            const qsizetype next = m_index + (event->key() == Qt::Key_Down ? 1 : -1);
            if (next >= 0 && next < rows.size()) {
                rows.at(next)->setFocus(Qt::TabFocusReason);
                m_view->scrollArea()->ensureWidgetVisible(rows.at(next));
            }
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeSpec spec = m_view->m_design.themes.spec();
        QColor background = Qt::transparent;
        // The current chapter's accent fill takes precedence, so hovering over it or focusing it
        // does not change its background. A row with keyboard focus gets the same fill as a
        // hovered one.
        if (m_view->model()->isCurrent(m_chapter))
            background = WidgetAppearance::resolve(spec.accent.withOpacity(0.14), this,
                                                   m_view->m_design.appearance);
        else if (m_view->model()->isHovered(m_chapter) || hasFocus())
            background = WidgetAppearance::resolve(
                ThemeColor::dynamic(u"#FFFFFF", u"#000000").withOpacity(0.08), this,
                m_view->m_design.appearance);
        if (background.alpha() > 0) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            p.fillPath(path, background);
        }
        const QFont font = Theme::Typography::font(13);
        p.setFont(font);
        p.setPen(WidgetAppearance::resolve(spec.ink, this, m_view->m_design.appearance));
        // The same insets as in sizeHint. The title is elided to this width, so a long one ends in
        // dots inside the rounded background.
        const QRect textRect = rect().adjusted(8, 6, -8, -6);
        p.drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(m_chapter.title, Qt::ElideRight, textRect.width()));
    }

private:
    ReflowTOCView *m_view;
    Chapter m_chapter;
    qsizetype m_index;
};

ReflowTOCView::ReflowTOCView(DesignContext design, const QList<Chapter> &chapters,
                             std::optional<QString> currentChapterId, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(new ReflowTOCModel(chapters, std::move(currentChapterId), this))
{
    setAccessibleName(tr("Chapters"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_header = new QLabel(tr("Chapters"), this);
    m_header->setFont(Theme::Typography::font(14, QFont::Bold));
    m_header->setContentsMargins(8, 4, 8, 0);
    column->addWidget(m_header);
    // The texts follow the application's appearance and skin as they change.
    connect(&m_design.appearance, &AppearanceManager::changed, this, &ReflowTOCView::applyColors);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, &ReflowTOCView::applyColors);

    // With no chapters the constructor ends here and no scroll area is made, which is why
    // revealCurrent tests m_scroll first.
    if (m_model->isEmpty()) {
        m_empty = new QLabel(tr("No Table of Contents"), this);
        m_empty->setFont(Theme::Typography::font(13));
        m_empty->setContentsMargins(8, 0, 8, 0);
        m_empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_empty->setFixedSize(listWidth, 60);
        column->addWidget(m_empty);
        applyColors();
        return;
    }

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(m_scroll);
    list->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(4, 0, 4, 0);
    rows->setSpacing(1);
    // The loop index is handed to the row and is also its place in m_rows. Arrow keys, select()
    // and revealCurrent rely on the two being equal.
    for (qsizetype i = 0; i < m_model->rows().size(); ++i) {
        auto *row = new Row(this, m_model->rows().at(i), i, list);
        rows->addWidget(row);
        m_rows.append(row);
    }
    rows->addStretch(1);
    m_scroll->setWidget(list);
    // The height is fixed from the content once, after all rows are in: a short list takes only
    // the room it needs, and a longer one stops at maxListHeight and scrolls.
    const int contentHeight = list->sizeHint().height();
    m_scroll->setFixedWidth(listWidth);
    m_scroll->setFixedHeight(std::min(maxListHeight, contentHeight));
    column->addWidget(m_scroll);

    connect(m_model, &ReflowTOCModel::chapterSelected, this, &ReflowTOCView::chapterSelected);
    // A change can affect two rows, the one that loses the hover or current mark and the one that
    // gains it. The signal names neither, so all are repainted.
    connect(m_model, &ReflowTOCModel::changed, this, [this] {
        for (QWidget *row : std::as_const(m_rows))
            row->update();
    });
    applyColors();
}

void ReflowTOCView::revealCurrent()
{
    if (!m_scroll)
        return;
    // Rows have no final positions until their layout has run, which may not have happened before
    // the view is first shown. Activating it now gives ensureWidgetVisible real coordinates.
    if (QLayout *rows = m_scroll->widget()->layout())
        rows->activate();
    for (qsizetype i = 0; i < m_rows.size() && i < m_model->rows().size(); ++i) {
        if (m_model->isCurrent(m_model->rows().at(i))) {
            // A vertical margin of half the list's height brings the row to about the middle: in a
            // list 300 high, 150 pixels are asked for above and below it. Near the ends the scroll
            // range limits this.
            m_scroll->ensureWidgetVisible(m_rows.at(i), 0, m_scroll->height() / 2);
            return;
        }
    }
    // No row matches the current chapter, or none is set, so the list starts at the top.
    m_scroll->verticalScrollBar()->setValue(0);
}

// The labels draw with their palette's WindowText, so they need a new palette. The rows resolve
// their colours while painting, and a repaint is enough for them.
void ReflowTOCView::applyColors()
{
    QPalette header = m_header->palette();
    header.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
    m_header->setPalette(header);
    if (m_empty) {
        QPalette empty = m_empty->palette();
        empty.setColor(QPalette::WindowText,
                       WidgetAppearance::resolve(secondaryText(), this, m_design.appearance));
        m_empty->setPalette(empty);
    }
    for (QWidget *row : std::as_const(m_rows))
        row->update();
}

} // namespace folivo
