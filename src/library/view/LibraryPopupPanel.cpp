#include "library/view/LibraryPopupPanel.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/FilterCheckRow.h"
#include "library/view/LibraryColors.h"

#include <QGuiApplication>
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
    , m_column(new QVBoxLayout(this))
{
    setFixedWidth(width);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(0);
    m_column->setSizeConstraint(QLayout::SetFixedSize);
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void LibraryPopupPanel::popup(QWidget *anchor)
{
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height() + 6));
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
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

void LibraryPopupPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    p.fillRect(rect(), m_design.themes.spec().surface.resolve(a));
    p.setPen(LibraryColors::importBorder().resolve(a));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void LibraryPopupPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

} // namespace folivo
