/*
 * Builds and paints the settings sheet: a header with title and close button above a sidebar, a
 * divider and one scrollable page. A sidebar selection goes to the panel model, whose changed()
 * signal brings SettingsView::sync() to refresh the sidebar and, if the effective page differs,
 * replace the page through showPage(). Closing passes through SettingsWindow::done(), which tells
 * the router that the panel is no longer presented. Colours are resolved at paint time, so a
 * change of appearance or skin needs only a repaint here.
 */
#include "settings/SettingsWindow.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageContent.h"
#include "settings/SettingsPanelModel.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSidebar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace folivo {

namespace {

// The divider between the sidebar and the page: half a point of the
// hairline colour (stronger with increased contrast).
class SettingsColumnDivider : public QWidget
{
public:
    // A column one point wide that lets mouse events through. It first fills itself with the
    // window background, because the hairline covers only its left half.
    SettingsColumnDivider(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        setFixedWidth(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor content = WidgetAppearance::resolve(Theme::Colors::windowBackground(), this,
                                                         m_design.appearance);
        p.fillRect(rect(), content);
        p.fillRect(
            QRectF(0, 0, 0.5, height()),
            WidgetAppearance::resolve(SettingsColors::hairline(), this, m_design.appearance));
    }

private:
    DesignContext m_design;
};

// Used for the header widget and for the column strips painted behind it, which must end at the
// same height.
constexpr int kSettingsHeaderHeight = 48;

} // namespace

// --- SettingsView

SettingsView::SettingsView(const SettingsEnvironment &environment, SettingsPanelModel &model,
                           QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(model)
    , m_sidebar(new SettingsSidebar(environment.design, environment.updates, this))
    , m_divider(new SettingsColumnDivider(environment.design, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sidebar);
    layout->addWidget(m_divider);
    // The sidebar does not switch the page itself. The selection takes the round trip through the
    // model, so a page change from elsewhere follows the same path.
    connect(m_sidebar, &SettingsSidebar::pageSelected, &model, &SettingsPanelModel::select);
    connect(&model, &SettingsPanelModel::changed, this, &SettingsView::sync);
    DesignContext design = environment.design;
    connect(&design.appearance, &AppearanceManager::changed, this, [this] {
        update();
        m_divider->update();
    });
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, [this] { update(); });
    // Builds the first page now, as no changed() signal need arrive after construction.
    sync();
}

void SettingsView::sync()
{
    m_sidebar->setPages(m_model.visiblePages(), m_model.selectedRow());
    // m_shown starts as the account page, so comparing pages alone would never build that page
    // when it comes first; m_built covers this case. Later signals that leave the page unchanged
    // keep its widgets and scroll position.
    const SettingsPage page = m_model.effectivePage();
    if (!m_built || page != m_shown)
        showPage(page);
}

void SettingsView::showPage(SettingsPage page)
{
    m_built = true;
    m_shown = page;
    // The old scroll area leaves the layout and is hidden at once, so the new one can take its
    // place. deleteLater() waits for the event loop, which lets a handler of the old page that is
    // still on the call stack finish.
    if (m_scroll) {
        layout()->removeWidget(m_scroll);
        m_scroll->deleteLater();
        m_scroll->hide();
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settings-page-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so content is laid out to fit the column; with the
    // horizontal bar off, anything wider would be cut.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setAccessibleName(SettingsPages::title(page));

    auto *holder = new QWidget;
    holder->setAttribute(Qt::WA_TranslucentBackground);
    auto *padding = new QVBoxLayout(holder);
    padding->setContentsMargins(20, 20, 20, 20);
    padding->setSpacing(0);
    auto *enforcer = new OverlayScrollerEnforcer(holder);
    enforcer->lower();
    m_page = SettingsPageContent::create(page, m_environment, holder);
    m_page->setObjectName(QStringLiteral("settings-page-%1").arg(SettingsPages::rawValue(page)));
    padding->addWidget(m_page);
    // The stretch takes up spare height, keeping a short page at the top.
    padding->addStretch(1);
    // The scroll area takes ownership of the holder, so the page in m_page is destroyed with it.
    // setWidget() also turns on the holder's background fill, which is why the reset has to come
    // after this call.
    m_scroll->setWidget(holder);
    // The scroll area fills its page with the palette; the panel paints the column.
    holder->setAutoFillBackground(false);
    // QLayout::addWidget() takes no stretch, hence the cast to the QHBoxLayout set in the
    // constructor. Stretch 1 gives the page the width left by the sidebar and divider.
    static_cast<QHBoxLayout *>(layout())->addWidget(m_scroll, 1);
    // A child created after its parent became visible stays hidden until it is shown.
    m_scroll->show();
}

void SettingsView::paintEvent(QPaintEvent *)
{
    // The page column's background; the sidebar tints its own column.
    QPainter p(this);
    p.fillRect(rect(),
               WidgetAppearance::resolve(Theme::Colors::windowBackground(), this,
                                         m_environment.design.appearance));
}

// --- SettingsWindow

SettingsWindow::SettingsWindow(const SettingsEnvironment &environment, QWidget *parent)
    : QDialog(parent)
    , m_environment(environment)
    , m_model(new SettingsPanelModel(environment.router, environment.session, this))
{
    setObjectName(QStringLiteral("settings-window"));
    setWindowTitle(tr("Settings"));
    setAccessibleName(tr("Settings"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize);
    // The dialog deletes itself after closing, so code that opens it must not keep a plain pointer
    // beyond that.
    setAttribute(Qt::WA_DeleteOnClose);

    DesignContext design = environment.design;
    // A window of its own: the stock parts (the page's scroll bar) take the
    // appearance's palette only from here.
    FolivoAppearanceModifier::apply(design, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("settings-header"));
    header->setFixedHeight(kSettingsHeaderHeight);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    ThemeManager *themes = &design.themes;
    auto *title = new ThemedText(
        design, tr("Settings"), 15, QFont::Bold, [themes] { return SettingsColors::ink(*themes); },
        header);
    title->setWordWrap(false);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);
    m_close = new LivoButton(design, LivoButton::Style::icon, header);
    m_close->setObjectName(QStringLiteral("settings-close"));
    m_close->setFixedSize(24, 24);
    // The "xmark" at size 10 on a 24-point circle of the neutral fill.
    LivoButton *close = m_close;
    // The painter runs at each repaint and resolves its colours then, so it follows the current
    // appearance.
    m_close->setLabelPainter([close, design](QPainter &p, const QRectF &circle) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(
            WidgetAppearance::resolve(SettingsColors::neutralCapsule(), close, design.appearance));
        p.drawEllipse(circle);
        const QColor ink
            = WidgetAppearance::resolve(SettingsColors::secondary(), close, design.appearance);
        // Centres the 10-point mark: in a 24-point circle starting at 0 the centre is 12, so the
        // mark runs from 7 to 17 on both axes.
        const QRectF mark(circle.center() - QPointF(5, 5), QSizeF(10, 10));
        p.drawPixmap(
            mark.toRect(),
            IconLibrary::pixmap(QStringLiteral("xmark"), 10, ink, close->devicePixelRatioF()));
    });
    m_close->setAccessibleName(tr("Close"));
    m_close->setAccessibleDescription(tr("Close settings panel"));
    m_close->setToolTip(tr("Close"));
    // reject() ends in done(), the same path as Escape, so the router is informed there and not
    // here.
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    headerLayout->addWidget(m_close);
    layout->addWidget(header);

    m_view = new SettingsView(environment, *m_model, this);
    // The view takes the height left under the header: 560 - 48 = 512 points.
    layout->addWidget(m_view, 1);

    // Confirmations and alerts of the pages show over this sheet.
    LivoDialogHost::install(design, this, environment.dialogs);

    connect(&design.appearance, &AppearanceManager::changed, this, [this] { update(); });
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, [this] { update(); });
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::done(int result)
{
    // Deletion on close is deferred to the event loop, so m_environment is still valid after the
    // base call.
    QDialog::done(result);
    // However it closed (the button, Escape, the window manager), the
    // router hears it; a router already closed is left as it is.
    m_environment.router.setPresented(false);
}

void SettingsWindow::paintEvent(QPaintEvent *)
{
    // The header repeats the panel's columns: the sidebar's tint, the
    // divider and the content background.
    QPainter p(this);
    const AppearanceManager &appearance = m_environment.design.appearance;
    const QColor content
        = WidgetAppearance::resolve(Theme::Colors::windowBackground(), this, appearance);
    // The background goes first over the whole sheet, then the sidebar tint and hairline on top.
    // The header widget fills no background of its own, so these strips show through it.
    p.fillRect(rect(), content);
    const QRectF sidebar(0, 0, SettingsSidebar::sidebarWidth, kSettingsHeaderHeight);
    p.fillRect(sidebar,
               WidgetAppearance::resolve(Theme::Colors::overlaySubtle(), this, appearance));
    p.fillRect(QRectF(SettingsSidebar::sidebarWidth, 0, 0.5, kSettingsHeaderHeight),
               WidgetAppearance::resolve(SettingsColors::hairline(), this, appearance));
}

} // namespace folivo
