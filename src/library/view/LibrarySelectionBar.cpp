/*
 * Builds and paints the library's selection bar: the count at the left, then, past a stretch, the
 * pills with thin rules between their groups. The constructor makes the children once; after that
 * setCounts() changes only their texts and enabled states, and clicks leave as signals for the
 * owner to act on. Colours are resolved while painting, so a change of skin or appearance needs
 * only an update().
 */
#include "library/view/LibrarySelectionBar.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/ThemeManager.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace folivo {

namespace {

QWidget *separator(DesignContext design, QWidget *parent)
{
    class Rule : public QWidget
    {
    public:
        Rule(DesignContext d, QWidget *p)
            : QWidget(p)
            , m_design(d)
        {
            // The line is drawn in the middle of the width: 4 clear, 1 drawn, 4 clear. With the
            // row's spacing of 8 it stands 12 from the pill on either side.
            setFixedSize(9, 16);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            p.fillRect(
                QRectF(4, 0, 1, 16),
                LibraryColors::divider().resolve(WidgetAppearance::of(this, m_design.appearance)));
        }

    private:
        DesignContext m_design;
    };
    return new Rule(design, parent);
}

} // namespace

LibrarySelectionBar::LibrarySelectionBar(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_count(new QLabel(this))
{
    setObjectName(QStringLiteral("librarySelectionBar"));
    setAccessibleName(tr("Selection"));
    setFixedHeight(52);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(8);

    m_count->setObjectName(QStringLiteral("selection-count"));
    QFont countFont = m_count->font();
    countFont.setPixelSize(15);
    countFont.setWeight(QFont::Bold);
    m_count->setFont(countFont);
    m_count->setContentsMargins(2, 0, 0, 0);
    row->addWidget(m_count);
    row->addStretch(1);

    // This pill gets no caption here; the setCounts() call that ends the constructor supplies it.
    m_toggle = makePill(QStringLiteral("selection-toggle-all"), false, std::nullopt, nullptr);
    connect(m_toggle, &QAbstractButton::clicked, this, &LibrarySelectionBar::toggleAll);
    row->addWidget(m_toggle);
    row->addWidget(separator(design, this));
    // The pills stand in the order that all() gives. Each goes into m_actions too, through which
    // setCounts() enables and disables it.
    for (const BookSelectionAction action : BookSelectionActions::all()) {
        LivoButton *pill = action == BookSelectionAction::deleteBooks
            ? makePill(BookSelectionActions::accessibilityIdentifier(action), false,
                       LibraryColors::dangerRed(), nullptr)
            : makePill(BookSelectionActions::accessibilityIdentifier(action), false, std::nullopt,
                       &LibraryColors::checkmark());
        pill->setText(BookSelectionActions::title(action));
        pill->setAccessibleName(BookSelectionActions::title(action));
        // `action` is captured by copy, as the loop variable is gone by the time of a click.
        connect(pill, &QAbstractButton::clicked, this,
                [this, action] { Q_EMIT actionTriggered(action); });
        m_actions.insert(action, pill);
        row->addWidget(pill);
    }
    row->addWidget(separator(design, this));
    m_done = makePill(QStringLiteral("selection-done"), true, std::nullopt, nullptr);
    m_done->setText(tr("Done"));
    m_done->setAccessibleName(tr("Done"));
    connect(m_done, &QAbstractButton::clicked, this, &LibrarySelectionBar::done);
    row->addWidget(m_done);

    connect(&design.themes, &ThemeManager::currentSkinChanged, this, qOverload<>(&QWidget::update));
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
    // This comes last because it writes through m_toggle and m_done, which have no value until the
    // pills above are made.
    setCounts(0, false, false);
}

// Makes a pill without a caption, which the caller sets. A fixed tint wins over `tint`, and a
// prominent pill ignores both and uses the accent. The tint is copied, so the pointer need not
// outlive the call.
LivoButton *LibrarySelectionBar::makePill(const QString &objectName, bool prominent,
                                          std::optional<QColor> fixedTint, const ThemeColor *tint)
{
    auto *pill = new LivoButton(m_design, LivoButton::Style::normal, this);
    pill->setObjectName(objectName);
    pill->setCursor(Qt::PointingHandCursor);
    QFont font = pill->font();
    font.setPixelSize(13);
    font.setWeight(prominent ? QFont::Medium : QFont::Normal);
    pill->setCaptionFont(font);
    pill->setPadding(QMargins(10, 5, 10, 5));
    std::optional<ThemeColor> tintColor;
    if (fixedTint)
        tintColor = ThemeColor(*fixedTint);
    else if (tint)
        tintColor = *tint;
    LivoButton *raw = pill;
    DesignContext design = m_design;
    // The painter runs long after this function returns, so it captures by value. It reads the
    // caption from the button at each paint, and so follows later setText() calls.
    pill->setLabelPainter(
        [raw, design, prominent, tintColor, font](QPainter &p, const QRectF &label) {
            const Appearance a = WidgetAppearance::of(raw, design.appearance);
            // These margins repeat the padding set above, so the capsule fills the padded button.
            // A label of 40 by 16 gives a capsule of 60 by 26 with a corner radius of 13.
            const QRectF capsule = label.marginsAdded(QMarginsF(10, 5, 10, 5));
            QColor fill = prominent ? design.themes.accent().resolve(a)
                                    : LibraryColors::pillFill().resolve(a);
            if (prominent)
                fill.setAlphaF(0.1f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            p.setFont(font);
            p.setPen(tintColor && !prominent ? tintColor->resolve(a)
                                             : design.themes.accent().resolve(a));
            p.drawText(label, Qt::AlignCenter, raw->text());
        });
    return pill;
}

QString LibrarySelectionBar::countText(int selectedCount)
{
    return tr("Selected %1").arg(std::max(selectedCount, 0));
}

QString LibrarySelectionBar::toggleAllTitle(bool allSelected)
{
    return allSelected ? tr("Deselect All") : tr("Select All");
}

// `canSelectAll` governs the toggle under both captions, so it must be true for Deselect All to be
// clickable as well.
void LibrarySelectionBar::setCounts(int selectedCount, bool allSelected, bool canSelectAll)
{
    m_count->setText(countText(selectedCount));
    m_toggle->setText(toggleAllTitle(allSelected));
    m_toggle->setAccessibleName(toggleAllTitle(allSelected));
    m_toggle->setEnabled(canSelectAll);
    for (LivoButton *pill : std::as_const(m_actions))
        pill->setEnabled(selectedCount > 0);
    // The captions differ in length between states, so the layout is told to ask for the sizes
    // again.
    for (LivoButton *pill : { m_toggle, m_done })
        pill->updateGeometry();
    for (LivoButton *pill : std::as_const(m_actions))
        pill->updateGeometry();
    update();
}

void LibrarySelectionBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    p.fillRect(rect(), m_design.themes.spec().bg.resolve(a));
    // The label paints itself from its palette, so the ink is set here, before the child's turn to
    // paint.
    QPalette pal = m_count->palette();
    pal.setColor(QPalette::WindowText, m_design.themes.spec().ink.resolve(a));
    m_count->setPalette(pal);
}

} // namespace folivo
