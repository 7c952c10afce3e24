#include "library/view/LibraryPopupPanel.h"

#include "design/widgets/PopupKeeper.h"
#include "design/widgets/PopupScrollArea.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/FilterCheckRow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace folivo {

namespace {

// A rule 0.5 high in the divider colour.
class PanelRule : public QWidget
{
public:
    PanelRule(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        setFixedHeight(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(
            QRectF(0, 0, width(), 0.5),
            LibraryColors::divider().resolve(WidgetAppearance::of(this, m_design.appearance)));
    }

private:
    DesignContext m_design;
};

// The section header in the header colour, repainted with the appearance.
class PanelHeader : public QLabel
{
public:
    PanelHeader(DesignContext design, const QString &text, int pixelSize, QWidget *parent)
        : QLabel(text, parent)
        , m_design(design)
    {
        QFont f = font();
        f.setPixelSize(pixelSize);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPalette pal = palette();
        pal.setColor(
            QPalette::WindowText,
            LibraryColors::headerText().resolve(WidgetAppearance::of(this, m_design.appearance)));
        setPalette(pal);
        QLabel::paintEvent(event);
    }

private:
    DesignContext m_design;
};

} // namespace

LibraryPopupPanel::LibraryPopupPanel(DesignContext design, int width, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_design(design)
    , m_body(new QWidget)
    , m_column(new QVBoxLayout(m_body))
{
    setFixedWidth(width);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(0);
    // As tall as its rows where the window has room; cut to the window
    // (and scrolled) where it has not.
    m_scroll = new PopupScrollArea(m_body, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void LibraryPopupPanel::popup(QWidget *anchor)
{
    PopupKeeper::of(this, anchor)->setAnchor(anchor, PopupPlacement::Edge::trailing, 6);
    adjustSize();
    show();
    activateWindow();
}

void LibraryPopupPanel::addSectionHeader(const QString &title, int pixelSize, int topPadding)
{
    auto *header = new PanelHeader(m_design, title, pixelSize, this);
    header->setContentsMargins(10, topPadding, 10, 1);
    m_column->addWidget(header);
}

void LibraryPopupPanel::addDivider(int verticalPadding, int sidePadding)
{
    m_column->addSpacing(verticalPadding);
    auto *rule = new PanelRule(m_design, this);
    rule->setContentsMargins(sidePadding, 0, sidePadding, 0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->addWidget(rule);
    m_column->addLayout(row);
    m_column->addSpacing(verticalPadding);
}

QList<FilterCheckRow *> LibraryPopupPanel::rows() const
{
    QList<FilterCheckRow *> out;
    for (int i = 0; i < m_column->count(); ++i)
        if (auto *row = qobject_cast<FilterCheckRow *>(m_column->itemAt(i)->widget()))
            out.append(row);
    return out;
}

FilterCheckRow *LibraryPopupPanel::row(const QString &text) const
{
    for (FilterCheckRow *row : rows())
        if (row->text() == text)
            return row;
    return nullptr;
}

void LibraryPopupPanel::clearColumn()
{
    // The row with the focus (chosen by key, say) comes back with the
    // focus: the new rows show from the event loop, and the focus goes to
    // the row in the same place with the same text (texts repeat across
    // sections), else the first with that text. A second rebuild before the
    // first's rows show keeps the place the first took.
    const QList<FilterCheckRow *> before = shownRows();
    const auto focused = std::find_if(before.cbegin(), before.cend(),
                                      [](const FilterCheckRow *row) { return row->hasFocus(); });
    if (focused != before.cend())
        m_refocus = Refocus { focused - before.cbegin(), (*focused)->text(), 0 };
    if (m_refocus) {
        m_refocus->attempts = 0;
        QMetaObject::invokeMethod(this, &LibraryPopupPanel::refocus, Qt::QueuedConnection);
    }
    while (QLayoutItem *item = m_column->takeAt(0)) {
        // Hidden at once: a row may be the one whose click is being handled,
        // so it is deleted later, but it must not show meanwhile.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (QWidget *w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }
}

void LibraryPopupPanel::refocus()
{
    if (!m_refocus)
        return;
    const QList<FilterCheckRow *> rows = shownRows();
    if (!isVisible() || std::any_of(rows.cbegin(), rows.cend(), [](const FilterCheckRow *row) {
            return row->hasFocus();
        })) {
        m_refocus.reset();
        return;
    }
    const qsizetype at = m_refocus->at;
    FilterCheckRow *same = at < rows.size() && rows[at]->text() == m_refocus->text
        ? rows[at]
        : (rows.isEmpty() ? nullptr : row(m_refocus->text));
    if (same && same->isVisible()) {
        m_refocus.reset();
        same->setFocus(Qt::TabFocusReason);
        return;
    }
    // The rebuilt rows have not shown yet: they post their showing.
    if (++m_refocus->attempts < 50)
        QMetaObject::invokeMethod(this, &LibraryPopupPanel::refocus, Qt::QueuedConnection);
    else
        m_refocus.reset();
}

void LibraryPopupPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    p.fillRect(rect(), m_design.themes.spec().surface.resolve(a));
    p.setPen(LibraryColors::importBorder().resolve(a));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QList<FilterCheckRow *> LibraryPopupPanel::shownRows() const
{
    QList<FilterCheckRow *> shown;
    for (FilterCheckRow *row : rows())
        if (row->isVisible() && row->isEnabled())
            shown.append(row);
    return shown;
}

void LibraryPopupPanel::keyPressEvent(QKeyEvent *event)
{
    const QList<FilterCheckRow *> shown = shownRows();
    const auto focused = std::find_if(shown.cbegin(), shown.cend(),
                                      [](const FilterCheckRow *row) { return row->hasFocus(); });
    const qsizetype at = focused != shown.cend() ? focused - shown.cbegin() : -1;
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        if (shown.isEmpty())
            break;
        const bool down = event->key() == Qt::Key_Down;
        const qsizetype next = at < 0 ? (down ? 0 : shown.size() - 1) : at + (down ? 1 : -1);
        FilterCheckRow *target = shown[std::clamp<qsizetype>(next, 0, shown.size() - 1)];
        target->setFocus(Qt::TabFocusReason);
        // A panel cut to its window scrolls to the row.
        m_scroll->ensureWidgetVisible(target, 0, 0);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (at >= 0) {
            shown[at]->click();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void LibraryPopupPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

} // namespace folivo
