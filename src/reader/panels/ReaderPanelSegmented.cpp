/*
 * Draws a row of segments that splits its width evenly, and writes the clicked option's value
 * through a binding. The row owns the state: a click stores the value, then refresh() reads the
 * binding back and checks each segment whose option equals it, so the picture follows what was
 * stored rather than what was pressed. Segments and options are parallel lists joined by index. A
 * segment only paints itself from its checked and focus state, fitting its title by wrapping,
 * shrinking and finally cutting. Colours are resolved when painting, except the title label's,
 * which are set again on skin or appearance changes and on show.
 */
#include "reader/panels/ReaderPanelSegmented.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/panels/ReaderPanelColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace folivo {

namespace {

constexpr int titleSize = 13;

// The lines of `text` in `font` within `width`, at most `maxLines`; the last
// line is cut when the text does not fit.
QStringList wrapped(const QString &text, const QFont &font, qreal width, int maxLines, bool *fits)
{
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine() hands out the next line until the text is used up, and setLineWidth() is what
    // breaks it, so textStart() and textLength() mean something only after that call.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    *fits = lines.size() <= maxLines;
    if (!*fits) {
        const QString rest = QStringList(lines.mid(maxLines - 1)).join(u' ');
        lines = lines.mid(0, maxLines - 1);
        lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

} // namespace

ReaderPanelSegment::ReaderPanelSegment(DesignContext design, const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
{
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Ignored makes the layout disregard the hinted width, so with equal stretch the segments
    // share the bar evenly whatever their titles need.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ReaderPanelSegment::sizeHint() const { return { 60, 34 }; }

QSize ReaderPanelSegment::minimumSizeHint() const { return { 0, 34 }; }

void ReaderPanelSegment::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent
        = WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance);
    if (isChecked()) {
        QColor tint = accent;
        // Multiplies the accent's own alpha instead of replacing it, so an accent that is already
        // translucent gives a proportionally weaker tint.
        tint.setAlphaF(tint.alphaF() * 0.16f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(shape, tint);
    }
    if (hasFocus()) {
        p.setPen(FocusRing::pen(m_design, this, 0.7, 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
    p.setPen(isChecked() ? accent
                         : WidgetAppearance::resolve(m_design.themes.spec().ink, this,
                                                     m_design.appearance));
    // Up to two lines, then shrink down to 70 %, then cut.
    QFont f = font();
    // The weight is set before measuring because medium text runs wider, so a selected title may
    // wrap or shrink differently from an unselected one.
    f.setWeight(isChecked() ? QFont::Medium : QFont::Normal);
    const qreal width = std::max(this->width() - 8, 1);
    QStringList lines;
    // The sizes tried run 13, 12, 12, 11, 10, 10 and 9 pixels. The clamp to 0.7 keeps the last
    // pass at 9 even if repeated subtraction lands slightly beside 0.7, and that pass is accepted
    // whether or not the text fits.
    for (qreal scale = 1.0;; scale -= 0.05) {
        f.setPixelSize(std::max(1, qRound(titleSize * std::max(scale, 0.7))));
        bool fits = false;
        lines = wrapped(text(), f, width, 2, &fits);
        if (fits || scale <= 0.7)
            break;
    }
    p.setFont(f);
    const QFontMetricsF metrics(f);
    const qreal lineHeight = metrics.height();
    // Centres the block of lines as a whole: in a height of 34, two lines of 16 start at y = 1.
    qreal y = (height() - lineHeight * lines.size()) / 2;
    for (const QString &line : std::as_const(lines)) {
        p.drawText(QRectF(0, y, this->width(), lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
}

ReaderPanelSegmented::ReaderPanelSegmented(DesignContext design, const QString &title,
                                           PanelBinding<QVariant> selection, QList<Option> options,
                                           QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_selection(std::move(selection))
    , m_options(std::move(options))
    , m_title(new QLabel(title, this))
    , m_bar(new QWidget(this))
{
    setAccessibleName(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(titleSize);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    column->addWidget(m_bar);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(3, 3, 3, 3);
    bar->setSpacing(3);
    for (qsizetype i = 0; i < m_options.size(); ++i) {
        auto *segment = new ReaderPanelSegment(design, m_options.at(i).title, m_bar);
        bar->addWidget(segment, 1);
        m_segments.append(segment);
        // Listens to clicked, which setChecked() does not emit, so the refresh() here cannot
        // trigger another write.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            m_selection.set(m_options.at(i).value);
            refresh();
        });
    }
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderPanelSegmented::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderPanelSegmented::applyColors);
    applyColors();
    refresh();
}

void ReaderPanelSegmented::refresh()
{
    const QVariant selected = m_selection.get();
    // Nothing ends up checked when the stored value matches no option.
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments.at(i)->setChecked(m_options.at(i).value == selected);
    update();
}

void ReaderPanelSegmented::applyColors()
{
    QPalette palette = m_title->palette();
    palette.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(ReaderPanelColors::secondaryText(), this, m_design.appearance));
    m_title->setPalette(palette);
    update();
}

void ReaderPanelSegmented::paintEvent(QPaintEvent *)
{
    // The bar's background: the card fill in a rounded rectangle of radius 9.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The row paints the fill behind m_bar, whose geometry is already in the row's coordinates;
    // the segments then draw over it as children.
    shape.addRoundedRect(QRectF(m_bar->geometry()), 9, 9);
    p.fillPath(shape,
               WidgetAppearance::resolve(ReaderPanelColors::cardFill(), this, m_design.appearance));
}

void ReaderPanelSegmented::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QWidget::showEvent(event);
}

} // namespace folivo
