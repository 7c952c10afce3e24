/*
 * Lays out the search line: a painted frame holding the icon, the text field, a clear button, the
 * scope chip and the key hint, with an optional cancel button beside it. User actions leave as
 * signals and aren't acted on here, so a click on clear doesn't empty the field by itself. Typing
 * is reported through textEdited, while setText() isn't, so an owner can write the query back
 * without starting a loop. applyColors() sets the field, chip and cancel colours and runs at
 * construction, on show and on skin, palette or style changes.
 */
#include "search/views/SearchInputBar.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/SearchColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace folivo {

namespace {

// The rounded field: field fill, a 1-point border, radius 10; a click
// anywhere on it focuses the text.
class FieldFrame : public QWidget
{
public:
    FieldFrame(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        setCursor(Qt::IBeamCursor);
    }
    // May be left empty, as mousePressEvent() checks it before the call.
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a unit in on each side, so that the 1-wide border isn't cut off at the widget's
        // edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = SurfacePainter::roundedRect(r, 10);
        p.fillPath(shape,
                   WidgetAppearance::resolve(SearchColors::fieldFill(), this, m_design.appearance));
        p.setPen(
            QPen(WidgetAppearance::resolve(SearchColors::border(), this, m_design.appearance), 1));
        p.drawPath(shape);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (onClick)
            onClick();
        QWidget::mousePressEvent(event);
    }

private:
    DesignContext m_design;
};

// A small rounded label: the scope chip and the key hint.
class Chip : public QLabel
{
public:
    Chip(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        // A chip keeps its own size: the field, not the chip, gives way.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // applyColors() fills in the two colours after construction; until then they are invalid. The
    // radius stays at 12 unless it is set, as the key hint does with 4.
    qreal radius = 12;
    QColor fill;
    QColor outline;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape
            = SurfacePainter::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
        p.fillPath(shape, fill);
        p.setPen(QPen(outline, 1));
        p.drawPath(shape);
        // The painter has to end before QLabel paints, since a widget can't have two active
        // painters at once. The label's text then goes on top of the fill.
        p.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

SearchInputBar::SearchInputBar(DesignContext design, SearchScope scope, bool showsKeyHints,
                               bool hasCancel, qreal height, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);

    auto *frame = new FieldFrame(design, this);
    // Capturing this is fine, as the frame is the bar's child and goes away with it.
    frame->onClick = [this] { focusField(); };
    frame->setFixedHeight(qRound(height));
    m_frame = frame;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);

    m_icon = new FolivoIcon(design, QStringLiteral("magnifyingglass"), 14, frame);
    m_icon->setColor(SearchColors::secondary());
    row->addWidget(m_icon);

    m_field = new QLineEdit(frame);
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setFont(Theme::Typography::font(14));
    m_field->setPlaceholderText(scope == SearchScope::thisFile ? tr("In this file...")
                                                               : tr("In all files..."));
    m_field->setAccessibleName(scope == SearchScope::thisFile ? tr("Search in this file")
                                                              : tr("Search in all files"));
    // Lets eventFilter() see the field's focus events and select its text.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);

    auto *clear = new LivoButton(design, LivoButton::Style::icon, frame);
    clear->setIconSymbol(QStringLiteral("xmark"), 11);
    clear->setIconColor(SearchColors::secondary());
    clear->setAccessibleName(tr("Clear"));
    clear->setToolTip(tr("Clear"));
    clear->setFocusPolicy(Qt::NoFocus);
    clear->setCursor(Qt::PointingHandCursor);
    m_clear = clear;
    row->addWidget(clear);

    auto *chip
        = new Chip(scope == SearchScope::thisFile ? tr("This File") : tr("All Files"), frame);
    chip->setFont(Theme::Typography::font(11, Theme::FontWeight::bold));
    chip->setContentsMargins(8, 2, 8, 2);
    chip->setAccessibleName(chip->text());
    m_scope = chip;
    row->addWidget(chip, 0, Qt::AlignVCenter);

    auto *hint = new Chip(QStringLiteral("esc"), frame);
    hint->radius = 4;
    hint->setFont(Theme::Typography::font(10.5));
    hint->setContentsMargins(6, 1, 6, 1);
    hint->setAccessibleName(tr("Escape closes the search"));
    // The hint is created even when it stays hidden, so applyColors() can use m_keyHint without a
    // check. The cancel button exists only with hasCancel and is checked there.
    hint->setVisible(showsKeyHints);
    m_keyHint = hint;
    row->addWidget(hint, 0, Qt::AlignVCenter);

    outer->addWidget(frame, 1);

    if (hasCancel) {
        auto *cancel = new QPushButton(tr("Cancel"), this);
        cancel->setFlat(true);
        cancel->setObjectName(QStringLiteral("search-panel-cancel"));
        cancel->setAccessibleName(tr("Cancel"));
        cancel->setFont(Theme::Typography::font(15, Theme::FontWeight::medium));
        cancel->setCursor(Qt::PointingHandCursor);
        m_cancel = cancel;
        outer->addWidget(cancel);
        connect(cancel, &QPushButton::clicked, this, &SearchInputBar::cancelRequested);
    }

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        updateClear();
        Q_EMIT textEdited(text);
    });
    // Also covers setText(), which doesn't raise textEdited, so the cross appears and goes with
    // text set from code too.
    connect(m_field, &QLineEdit::textChanged, this, [this] { updateClear(); });
    connect(m_field, &QLineEdit::returnPressed, this, &SearchInputBar::submitted);
    connect(clear, &QAbstractButton::clicked, this, &SearchInputBar::clearRequested);
    // With this as the context the connection ends with the bar, so a later skin change can't
    // reach a destroyed one.
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, [this] { applyColors(); });
    updateClear();
    applyColors();
}

QString SearchInputBar::text() const { return m_field->text(); }

void SearchInputBar::setText(const QString &text)
{
    // Setting equal text again would still move the cursor to the end and clear the selection and
    // undo history, which would disturb someone typing in the middle of a query.
    if (m_field->text() != text)
        m_field->setText(text);
}

void SearchInputBar::focusField() { m_field->setFocus(Qt::OtherFocusReason); }

// Asks for focus at once, on the next turn of the event loop and after 100 and 300 ms, as a
// request made while a window is still appearing can get lost. Each try checks again that the
// panel is visible, so one closed in the meantime doesn't pull the focus back. With a null panel
// nothing happens.
void SearchInputBar::focusFieldWhileShown(QWidget *panel)
{
    // A QPointer turns null when its object is destroyed, so the delayed tries can tell that the
    // panel is gone.
    QPointer<QWidget> shown(panel);
    QPointer<SearchInputBar> self(this);
    const auto focus = [shown, self] {
        if (shown && self && shown->isVisible())
            self->focusField();
    };
    focus();
    QTimer::singleShot(0, this, focus);
    QTimer::singleShot(100, this, focus);
    QTimer::singleShot(300, this, focus);
}

void SearchInputBar::updateClear() { m_clear->setVisible(!m_field->text().isEmpty()); }

bool SearchInputBar::eventFilter(QObject *watched, QEvent *event)
{
    // Selecting the text means that typing replaces the old query. The repeated tries of
    // focusFieldWhileShown() raise no new FocusIn while the field already has the focus, so they
    // don't select what was typed between them.
    if (watched == m_field && event->type() == QEvent::FocusIn) {
        // On the next turn, as a click would otherwise place the cursor over it.
        QTimer::singleShot(0, m_field, [field = m_field] { field->selectAll(); });
    }
    return QWidget::eventFilter(watched, event);
}

void SearchInputBar::changeEvent(QEvent *event)
{
    // applyColors() sets palettes on the child widgets and not on the bar, so it doesn't trigger
    // this branch again and can't loop.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QWidget::changeEvent(event);
}

void SearchInputBar::showEvent(QShowEvent *event)
{
    // Catches up with an appearance that changed while the bar was hidden.
    applyColors();
    QWidget::showEvent(event);
}

void SearchInputBar::applyColors()
{
    const auto resolve = [this](const ThemeColor &c) {
        return WidgetAppearance::resolve(c, this, m_design.appearance);
    };
    const ThemeSpec spec = m_design.themes.spec();
    QPalette field = m_field->palette();
    field.setColor(QPalette::Text, resolve(spec.ink));
    // Transparent, so that the fill painted by FieldFrame shows through the text field.
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::PlaceholderText, resolve(SearchColors::secondary()));
    field.setColor(QPalette::Highlight, resolve(spec.accent.withOpacity(0.3)));
    field.setColor(QPalette::HighlightedText, resolve(spec.ink));
    m_field->setPalette(field);

    // This cast, like the one for the hint, is unchecked and holds only because the constructor
    // stores a Chip in each of these members.
    auto *scope = static_cast<Chip *>(m_scope);
    const QColor accent = resolve(spec.accent);
    QPalette sp = scope->palette();
    sp.setColor(QPalette::WindowText, accent);
    scope->setPalette(sp);
    scope->fill = resolve(spec.accent.withOpacity(0.1));
    scope->outline = resolve(spec.accent.withOpacity(0.35));

    auto *hint = static_cast<Chip *>(m_keyHint);
    QPalette hp = hint->palette();
    hp.setColor(QPalette::WindowText, resolve(SearchColors::secondary()));
    hint->setPalette(hp);
    hint->fill = resolve(SearchColors::keyFill());
    hint->outline = resolve(SearchColors::border());

    if (m_cancel) {
        QPalette cp = m_cancel->palette();
        cp.setColor(QPalette::ButtonText, accent);
        m_cancel->setPalette(cp);
    }
    // Assigning a chip's fill and outline schedules no repaint, as they are plain fields. Updating
    // the bar also repaints the children within its area.
    update();
}

} // namespace folivo
