/*
 * Lets the user choose screens of a reflowed book for the ask menu's draft. The constructor shows
 * a spinner and starts loadScreens; its snapshot arrives in finishLoad, which may preselect the
 * current screen and then has rebuild show either the rows or the unavailable note. Clicks change
 * the draft in the menu, and draftScreensChanged brings the result back to the rows through
 * syncRows. Screens are matched by id throughout.
 */
#include "discuss/composer/ReflowScreenPicker.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace folivo {

namespace {

// One screen: its title ("Current screen" or "Screen N"), its first words,
// and a checkmark while chosen.
class ScreenRow : public QAbstractButton
{
public:
    // The row keeps its own copy of the screen. title() may be called here because m_screen and
    // m_current are set before the body runs.
    ScreenRow(DesignContext design, const ReflowScreen &screen, bool current, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
        , m_screen(screen)
        , m_current(current)
    {
        setMinimumHeight(48);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title() + QStringLiteral(": ") + screen.preview);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QString title() const
    {
        return m_current ? ReflowScreenPicker::tr("Current screen")
                         : ReflowScreenPicker::tr("Screen %1").arg(m_screen.id);
    }
    const ReflowScreen &screen() const { return m_screen; }
    void setChosen(bool chosen)
    {
        if (chosen == m_chosen)
            return;
        m_chosen = chosen;
        update();
    }
    // The height of 52 is also used by rebuild to size the list; change both together.
    QSize sizeHint() const override { return { 288, 52 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink
            = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
        QColor accent
            = WidgetAppearance::resolve(m_design.themes.spec().accent, this, m_design.appearance);
        const QColor tertiary
            = WidgetAppearance::resolve(DiscussColors::inkTertiary(), this, m_design.appearance);
        if (m_chosen) {
            QColor tint = accent;
            tint.setAlphaF(0.08f);
            p.fillRect(rect(), tint);
        }
        // A chosen row gives up 24 on the right for the checkmark. In a row 320 wide the text ends
        // at 280 and the 14 wide mark fills 290 to 304.
        const qreal right = width() - 16 - (m_chosen ? 24 : 0);
        const QFont titleFont
            = Theme::Typography::font(11, m_current ? QFont::DemiBold : QFont::Normal);
        const QFont previewFont = Theme::Typography::font(14);
        const QFontMetrics tm(titleFont);
        const QFontMetrics pm(previewFont);
        // Both lines and the gap of 2 are centred as one group. With line heights of 14 and 18 the
        // group is 34 high and starts at 9 in a row of 52.
        const qreal total = tm.height() + 2 + pm.height();
        qreal y = (height() - total) / 2;
        p.setFont(titleFont);
        p.setPen(m_current ? accent : tertiary);
        p.drawText(QRectF(16, y, right - 16, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   title());
        y += tm.height() + 2;
        p.setFont(previewFont);
        p.setPen(ink);
        // The preview is cut to the same width as its box, so a long one ends in an ellipsis
        // before the checkmark.
        p.drawText(QRectF(16, y, right - 16, pm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   pm.elidedText(m_screen.preview, Qt::ElideRight, int(right - 16)));
        if (m_chosen) {
            const QPixmap check
                = IconLibrary::pixmap(QStringLiteral("checkmark"), 14, accent, devicePixelRatioF());
            p.drawPixmap(QPointF(width() - 16 - 14, (height() - 14) / 2.0), check);
        }
    }

private:
    DesignContext m_design;
    ReflowScreen m_screen;
    bool m_current;
    bool m_chosen = false;
};

// The coroutine holds its arguments by value while it waits: the shared pointer keeps the model
// alive until the snapshot arrives, and the QPointer tells whether the picker is still there to
// receive it.
QCoro::Task<void> loadScreens(QPointer<ReflowScreenPicker> picker,
                              std::shared_ptr<DiscussViewModel> model,
                              std::function<void(std::optional<ReflowScreensSnapshot>)> done)
{
    std::optional<ReflowScreensSnapshot> snapshot = co_await model->book().reflowScreensSnapshot();
    if (picker)
        done(std::move(snapshot));
}

} // namespace

ReflowScreenPicker::ReflowScreenPicker(DesignContext design, AskMenuModel &menu, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_menu(menu)
    , m_column(new QVBoxLayout(this))
    , m_spinner(new ProgressSpinner(ProgressSpinner::ControlSize::regular, this))
    , m_list(new QScrollArea(this))
    , m_hint(new QLabel(tr("Tap screens to add or remove (up to 10)"), this))
    , m_unavailable(new QLabel(tr("Available in page-turning mode"), this))
{
    setObjectName(QStringLiteral("composer-screen-picker"));
    m_column->setContentsMargins(0, 8, 0, 8);
    m_column->setSpacing(8);
    m_spinner->setMinimumHeight(120);
    m_column->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    m_column->addWidget(m_list);
    const QString tertiary
        = WidgetAppearance::resolve(DiscussColors::inkTertiary(), this, design.appearance)
              .name(QColor::HexArgb);
    m_hint->setFont(Theme::Typography::font(11));
    m_hint->setStyleSheet(QStringLiteral("color: %1; padding: 0 16px;").arg(tertiary));
    m_column->addWidget(m_hint);
    m_unavailable->setFont(Theme::Typography::font(13));
    m_unavailable->setStyleSheet(QStringLiteral("color: %1; padding: 16px;").arg(tertiary));
    m_unavailable->setWordWrap(true);
    m_column->addWidget(m_unavailable);
    // Hidden until the load ends; rebuild then shows the list with its hint, or the note.
    m_list->hide();
    m_hint->hide();
    m_unavailable->hide();
    connect(&m_menu, &AskMenuModel::draftScreensChanged, this, &ReflowScreenPicker::syncRows);
    // Comes last because the coroutine starts at once and could finish within this call, and
    // finishLoad uses the widgets set up above.
    load();
}

// Null for an id without a row, and for any id until the rows are built.
QWidget *ReflowScreenPicker::row(int screenId) const { return m_rows.value(screenId); }

void ReflowScreenPicker::load()
{
    QPointer<ReflowScreenPicker> self(this);
    // shared_from_this needs a model that is already owned by a shared_ptr; otherwise it throws.
    std::shared_ptr<DiscussViewModel> model = m_menu.model().shared_from_this();
    auto task = loadScreens(self, model, [self](std::optional<ReflowScreensSnapshot> snapshot) {
        if (self)
            self->finishLoad(std::move(snapshot));
    });
    Q_UNUSED(task);
}

void ReflowScreenPicker::finishLoad(std::optional<ReflowScreensSnapshot> snapshot)
{
    m_snapshot = std::move(snapshot);
    m_loaded = true;
    // Only an empty draft gets a default, so screens chosen earlier are kept. If the current id is
    // not among the screens, the draft stays empty.
    if (m_snapshot && m_menu.draftScreens().isEmpty() && m_snapshot->currentID) {
        for (const ReflowScreen &s : m_snapshot->screens) {
            if (s.id == *m_snapshot->currentID) {
                m_menu.setDraftScreens({ s });
                break;
            }
        }
    }
    // Follows the preselection, so that the new rows already show it; listeners of loadFinished
    // then find the finished list.
    rebuild();
    Q_EMIT loadFinished();
}

void ReflowScreenPicker::rebuild()
{
    m_spinner->hide();
    // A missing snapshot and one without screens are treated alike.
    const bool any = m_snapshot && !m_snapshot->screens.isEmpty();
    m_unavailable->setVisible(!any);
    m_list->setVisible(any);
    m_hint->setVisible(any);
    if (!any)
        return;
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // setWidget below deletes the content it held before, so pointers to earlier rows must not
    // stay in the map.
    m_rows.clear();
    for (const ReflowScreen &s : m_snapshot->screens) {
        const bool current = m_snapshot->currentID && *m_snapshot->currentID == s.id;
        auto *row = new ScreenRow(m_design, s, current, content);
        // The screen is captured by value, because the loop's reference does not last until the
        // click.
        connect(row, &QAbstractButton::clicked, this, [this, s] { m_menu.toggleScreen(s); });
        rows->addWidget(row);
        m_rows.insert(s.id, row);
    }
    // Takes up spare height, so that a few rows stay together at the top of a taller list.
    rows->addStretch(1);
    m_list->setWidget(content);
    const int natural = int(m_snapshot->screens.size()) * 52;
    // Two screens need 104 and get 200, five get their 260, and ten need 520 but get 320 and
    // scroll.
    m_list->setFixedHeight(std::clamp(natural, 200, 320));
    // New rows start unchosen, so the present draft is applied here; later changes arrive by
    // signal.
    syncRows();
    if (m_snapshot->currentID) {
        if (QWidget *current = m_rows.value(*m_snapshot->currentID)) {
            // Lays the rows out now; otherwise the centre would be read from a row that has no
            // position yet. The scroll bar limits the value near either end.
            content->adjustSize();
            m_list->verticalScrollBar()->setValue(current->geometry().center().y()
                                                  - m_list->viewport()->height() / 2);
        }
    }
}

void ReflowScreenPicker::syncRows()
{
    // The ids are gathered once, so that checking a row is a lookup and not a walk through the
    // draft.
    QSet<int> chosen;
    for (const ReflowScreen &s : m_menu.draftScreens())
        chosen.insert(s.id);
    // Visits the unchosen rows as well, which clears the mark of a screen that left the draft.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        static_cast<ScreenRow *>(it.value())->setChosen(chosen.contains(it.key()));
}

} // namespace folivo
