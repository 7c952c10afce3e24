/*
 * Shows the ask menu as a popup card and provides the button that opens it. AskPlusButton creates
 * a menu for a click or for a picker request from the view model, and the menu destroys itself on
 * closing. Inside, clicks go to the AskMenuModel, whose attachingChanged signal makes showPage()
 * swap the main list for a newly built picker page or back, and whose dismissRequested signal
 * closes the popup. The two switches bypass the drafts and write straight to the view model's
 * choices.
 */
#include "discuss/composer/AskPlusMenu.h"

#include "design/widgets/PopupKeeper.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/composer/ReflowScreenPicker.h"
#include "discuss/engine/DiscussViewModel.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace folivo {

namespace {

// Resolves the colour once, into a fixed string, so the label does not follow a later change of
// theme by itself. Each opening builds a new menu and resolves again. HexArgb keeps the alpha of
// translucent inks.
QString css(const ThemeColor &color, const QWidget *widget, const AppearanceManager &appearance)
{
    return QStringLiteral("color: %1;")
        .arg(WidgetAppearance::resolve(color, widget, appearance).name(QColor::HexArgb));
}

QLabel *label(const QString &text, qreal size, QFont::Weight weight, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(Theme::Typography::font(size, weight));
    return l;
}

// A whole-row button whose label is a layout of ordinary widgets.
class RowButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;
    // A row without a layout returns an invalid size, which leaves its size to the minimum height
    // and the surrounding layout.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override { }
    // Every child widget is made transparent to the mouse as it is added, so a press on the icon
    // or a label reaches the button itself. Without this the labels would lie over the clickable
    // area. It covers widgets parented directly to the row, so new contents should take the row as
    // their parent.
    void childEvent(QChildEvent *event) override
    {
        if (event->added() && event->child()->isWidgetType())
            static_cast<QWidget *>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
        QAbstractButton::childEvent(event);
    }
};

// The left margin of 16 lines the rule up with the rows' contents, which start at the same inset.
QFrame *divider(DesignContext design, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; margin-left: 16px;")
            .arg(WidgetAppearance::resolve(DiscussColors::hairline(), parent, design.appearance)
                     .name(QColor::HexArgb)));
    return line;
}

} // namespace

AskPlusMenu::AskPlusMenu(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                         PdfPageStripPicker::Thumbnails thumbnails, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_design(design)
    , m_menu(std::make_unique<AskMenuModel>(std::move(model)))
    , m_thumbnails(std::move(thumbnails))
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("composer-ask-menu"));
    // The window itself stays see-through, so the corners outside the rounded card drawn in
    // paintEvent() show what lies behind.
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing destroys the menu together with its AskMenuModel and the drafts in it. AskPlusButton
    // therefore holds the menu in a QPointer, which turns null by itself.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(menuWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);
    m_main = buildMainList();
    m_pages->addWidget(m_main);
    // Connected before presented(), which may switch to the picker at once. The main list must
    // exist by then too, since showPage() falls back to it.
    connect(m_menu.get(), &AskMenuModel::attachingChanged, this, &AskPlusMenu::showPage);
    connect(m_menu.get(), &AskMenuModel::dismissRequested, this, &QWidget::close);
    m_menu->presented();
    // Needed for the plain case, where the menu starts on the main list and no change of page need
    // be signalled. If the picker page is already up, this second call returns early.
    showPage();
}

// Defined here, where AskMenuModel is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
AskPlusMenu::~AskPlusMenu() = default;

// Runs once per menu, from the constructor. The attach title, whether attaching is possible and
// the switches' states are all read here and not refreshed while the menu is open.
QWidget *AskPlusMenu::buildMainList()
{
    // Parented at once: the colours resolve against the menu's appearance.
    auto *page = new QWidget(m_pages);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);

    auto *attach = new RowButton(page);
    attach->setObjectName(QStringLiteral("composer-attach"));
    attach->setAccessibleName(m_menu->attachTitle());
    attach->setMinimumHeight(48);
    attach->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(attach);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    auto *icon = new FolivoIcon(m_design, QStringLiteral("doc.text"), 16, attach);
    icon->setFixedWidth(22);
    icon->setColor(m_design.themes.spec().ink);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = label(m_menu->attachTitle(), 15, QFont::Normal, attach);
    title->setStyleSheet(css(m_design.themes.spec().ink, this, m_design.appearance));
    texts->addWidget(title);
    const bool can = m_menu->canAttach();
    // A row that cannot be used says why in a second line.
    if (!can) {
        auto *hint = label(tr("Available in page-turning mode"), 12, QFont::Normal, attach);
        hint->setStyleSheet(css(DiscussColors::inkTertiary(), this, m_design.appearance));
        texts->addWidget(hint);
    }
    row->addLayout(texts, 1);
    auto *chevron = new FolivoIcon(m_design, QStringLiteral("chevron.right"), 12, attach);
    chevron->setColor(DiscussColors::inkTertiary());
    row->addWidget(chevron);
    attach->setEnabled(can);
    // The labels carry fixed style sheet colours, which do not fade when the row is disabled, so
    // the effect dims the row as a whole.
    if (!can) {
        auto *effect = new QGraphicsOpacityEffect(attach);
        effect->setOpacity(0.5);
        attach->setGraphicsEffect(effect);
    }
    connect(attach, &QAbstractButton::clicked, this, [this] { m_menu->openPicker(); });
    column->addWidget(attach);
    m_attach = attach;
    column->addWidget(divider(m_design, page));

    // Builds one switch row, adds it to the column and returns its switch. The setter is a
    // template parameter because each caller passes its own lambda type. The title doubles as the
    // name given to the switch.
    auto option = [&](const QString &titleText, const QString &subtitle, const QString &id, bool on,
                      auto setter) {
        auto *rowWidget = new QWidget(page);
        rowWidget->setObjectName(id);
        rowWidget->setMinimumHeight(56);
        auto *h = new QHBoxLayout(rowWidget);
        h->setContentsMargins(16, 8, 16, 8);
        h->setSpacing(12);
        auto *v = new QVBoxLayout;
        v->setSpacing(2);
        auto *t = label(titleText, 15, QFont::Normal, rowWidget);
        t->setStyleSheet(css(m_design.themes.spec().ink, this, m_design.appearance));
        auto *s = label(subtitle, 12, QFont::Normal, rowWidget);
        s->setWordWrap(true);
        s->setStyleSheet(css(DiscussColors::inkTertiary(), this, m_design.appearance));
        v->addWidget(t);
        v->addWidget(s);
        h->addLayout(v, 1);
        h->addSpacing(8);
        auto *sw = new FolivoSwitch(m_design, titleText, rowWidget);
        // Set before the connection below, so that showing the current state does not write it
        // back to the view model.
        sw->setChecked(on);
        connect(sw, &QAbstractButton::toggled, this, setter);
        h->addWidget(sw);
        column->addWidget(rowWidget);
        return sw;
    };
    // A plain pointer is enough for the setters: the AskMenuModel shares ownership of the view
    // model for as long as the menu lives.
    DiscussViewModel *vm = &m_menu->model();
    m_extend = option(tr("Extended answers"), tr("Beyond the book, use the model's own knowledge"),
                      QStringLiteral("composer-extend"), vm->choices().askExtend(),
                      [vm](bool on) { vm->choices().setAskExtend(on); });
    column->addWidget(divider(m_design, page));
    m_web = option(tr("Web search"), tr("Search the web on every question, this session only"),
                   QStringLiteral("composer-web"), vm->choices().webSearchEnabled(),
                   [vm](bool on) { vm->choices().setWebSearchEnabled(on); });
    return page;
}

// Brings the stack in line with attaching(). The picker page exists only while attaching, and is
// built anew each time so that it starts from the current drafts and render mode. Calling this
// again without a change of page builds nothing.
void AskPlusMenu::showPage()
{
    if (!m_menu->attaching()) {
        if (m_pickerPage) {
            // The size hint of a stacked widget covers all its pages, so the picker page has to
            // leave the stack before adjustSize() can shrink the popup to the main list.
            m_pages->removeWidget(m_pickerPage);
            // Deferred, because this can run inside the click of the Back button, which is a child
            // of this page and must outlive its own signal.
            m_pickerPage->deleteLater();
            m_pickerPage = nullptr;
            m_picker = nullptr;
        }
        m_pages->setCurrentWidget(m_main);
        adjustSize();
        return;
    }
    // The page is already up, for example when a picker request reaches a menu that shows its
    // picker.
    if (m_pickerPage)
        return;
    m_pickerPage = new QWidget(m_pages);
    auto *column = new QVBoxLayout(m_pickerPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    auto *back = new CapsuleButton(m_design, m_pickerPage);
    back->setIcon(QStringLiteral("chevron.left"), 12);
    back->setCaption(m_menu->attachTitle(), Theme::Typography::font(15, QFont::DemiBold));
    back->setForeground(m_design.themes.spec().ink);
    back->setMinimumHeight(44);
    // Replaces the name taken from the caption: the button shows the attach title but acts as
    // Back.
    back->setAccessibleName(tr("Back"));
    connect(back, &QAbstractButton::clicked, this, [this] { m_menu->closePicker(); });
    auto *done = new CapsuleButton(m_design, m_pickerPage);
    done->setCaption(tr("Done"), Theme::Typography::font(15, QFont::DemiBold));
    done->setForeground(m_design.themes.spec().accent);
    done->setMinimumHeight(44);
    connect(done, &QAbstractButton::clicked, this, [this] { m_menu->commitPicker(); });
    header->addWidget(back);
    header->addStretch(1);
    header->addWidget(done);
    column->addLayout(header);
    m_back = back;
    m_done = done;
    // Both pickers work on the same AskMenuModel, so their taps change the drafts that Done
    // commits and Back drops. The thumbnails matter for PDF pages only.
    if (m_menu->model().renderMode() == RenderMode::Pdf)
        m_picker = new PdfPageStripPicker(m_design, *m_menu, m_thumbnails, m_pickerPage);
    else
        m_picker = new ReflowScreenPicker(m_design, *m_menu, m_pickerPage);
    column->addWidget(m_picker);
    m_pages->addWidget(m_pickerPage);
    m_pages->setCurrentWidget(m_pickerPage);
    // The popup grows to hold the new page; the width stays at menuWidth, so only the height
    // changes.
    adjustSize();
}

// The constructor leaves the menu hidden, so a new menu needs this call to appear. The anchor is
// set before show(), so the keeper knows it when the popup first comes up.
void AskPlusMenu::popUp(QWidget *anchor)
{
    // Below the button, or above it where the window has no room below;
    // either way over the window it belongs to, also once the picker page
    // or its loaded list makes it taller.
    PopupKeeper::of(this, anchor)->setAnchor(anchor, PopupPlacement::Edge::leading, 6);
    adjustSize();
    show();
}

void AskPlusMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the border of width 1 falls on whole pixels: at a width of 320 the
    // left edge lies at 0.5 and the stroke covers 0 to 1.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    p.fillPath(
        path,
        WidgetAppearance::resolve(DiscussColors::composerBackground(), this, m_design.appearance));
    p.setPen(
        QPen(WidgetAppearance::resolve(DiscussColors::hairline(), this, m_design.appearance), 1));
    p.drawPath(path);
}

AskPlusButton::AskPlusButton(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                             QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(model))
    , m_button(new CapsuleButton(design, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    m_button->setObjectName(QStringLiteral("composer-plus"));
    m_button->setIcon(QStringLiteral("plus"), 16);
    m_button->setForeground(DiscussColors::inkSecondary());
    m_button->setFixedSize(44, 44);
    m_button->setAccessibleName(tr("Attach and options"));
    m_button->setToolTip(tr("Attach pages, Extended answers, Web search"));
    connect(m_button, &QAbstractButton::clicked, this, &AskPlusButton::showMenu);
    // The signal reports any change of the request, so the flag is checked and its clearing opens
    // nothing.
    connect(&m_model->choices(), &DiscussAskChoices::attachPickerRequestedChanged, this, [this] {
        if (m_model->choices().attachPickerRequested())
            showMenu();
    });
}

// At most one menu is tracked at a time. A request that arrives while none is open needs no
// special step here, because the new menu calls presented() in its constructor.
void AskPlusButton::showMenu()
{
    if (m_open) {
        // Already open: a picker request moves it to its picker.
        if (m_model->choices().attachPickerRequested())
            m_open->menu().presented();
        return;
    }
    // The menu gets its own copy of the thumbnails, so a later setThumbnails() shows only in the
    // next menu.
    m_open = new AskPlusMenu(m_design, m_model, m_thumbnails, window());
    m_open->popUp(m_button);
}

} // namespace folivo
