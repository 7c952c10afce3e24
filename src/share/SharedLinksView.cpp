/*
 * Shows the account's links in a fixed-size sheet: a bar, a scroll area holding a spinner, an
 * empty notice or a card of rows, and a toast floating above. Input goes to the model, and its
 * signals come back: rebuildRows() makes the rows anew when the links change, and sync() brings
 * visibility, colours and toast in line with the model. rebuildRows() ends in sync(), so either
 * leaves the view up to date. The card reads the view's row list by reference, and the rows call
 * back with their index in it, so list and widgets must change together.
 */
#include "share/SharedLinksView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/CapsuleButton.h"
#include "share/ShareDestinations.h"
#include "share/ShareLinkSheet.h"
#include "share/ShareLook.h"
#include "share/ShareManager.h"
#include "share/ShareSheetChrome.h"
#include "share/ShareToast.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace folivo {

namespace {

constexpr int menuBox = 28;

// One link of the list, drawn whole: its title and second line, and at the
// trailing end the "Copied" mark and the menu's ellipsis.
class LinkRow : public QWidget
{
public:
    // The row keeps its own copy of the link, so it still paints and offers the right one if the
    // manager's list changes before the rows are made again. The model is held by reference for
    // the second line and the copied mark.
    LinkRow(DesignContext design, SharedLinksModel &model, ShareItem link,
            std::function<void()> copy, std::function<void()> menu, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_model(model)
        , m_link(std::move(link))
        , m_copy(std::move(copy))
        , m_menu(std::move(menu))
    {
        setObjectName(QStringLiteral("shared-link-row"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_link.title);
        setAccessibleDescription(m_model.detailLine(m_link));
        setToolTip(m_link.url);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(12 + QFontMetrics(titleFont()).height() + 3
                       + QFontMetrics(detailFont()).height() + 12);
    }

    const ShareItem &link() const { return m_link; }
    // Where the menu's ellipsis sits; the rest of the row copies.
    QRect menuRect() const
    {
        // In a row 400 wide and 58 high the box is 28 square at x 358, y 15.
        return { width() - 14 - menuBox, (height() - menuBox) / 2, menuBox, menuBox };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto resolve = [this](const ThemeColor &c) {
            return WidgetAppearance::resolve(c, this, m_design.appearance);
        };
        const ThemeSpec spec = m_design.themes.spec();
        if (hasFocus()) {
            QPainterPath focus;
            focus.addRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 12, 12);
            p.fillPath(focus, resolve(ShareLook::hairline()));
        }
        const QRect menu = menuRect();
        int right = menu.left() - 12;
        // An unset mark equals no id. With the menu box at x 358 and a mark 40 wide, "Copied"
        // spans 314 to 354 and the text must end at 302; without the mark it may run to 346.
        if (m_model.copiedId() == m_link.id) {
            const QFont mark = Theme::Typography::font(12);
            const QString copied = SharedLinksModel::tr("Copied");
            const int w = QFontMetrics(mark).horizontalAdvance(copied);
            p.setFont(mark);
            p.setPen(resolve(spec.accent));
            p.drawText(QRect(menu.left() - 4 - w, 0, w, height()), Qt::AlignVCenter, copied);
            right = menu.left() - 4 - w - 12;
        }
        const QPixmap dots
            = IconLibrary::pixmap(QStringLiteral("ellipsis"), 14,
                                  resolve(ShareLook::secondaryText()), devicePixelRatioF());
        // QRect::center() rounds down, to 13 past the edge of a 28 box, so the 14-wide dots span
        // 6.5 to 20.5, within half a pixel of the middle.
        p.drawPixmap(QPointF(menu.center().x() - 6.5, menu.center().y() - 6.5), dots);

        const int left = 14;
        // Never negative, even when the mark takes more room than the row has.
        const int textWidth = std::max(0, right - left);
        const QFontMetrics tm(titleFont());
        const QFontMetrics dm(detailFont());
        // Both lines are plain text on one line each, cut at their end.
        p.setFont(titleFont());
        p.setPen(resolve(spec.ink));
        p.drawText(QPoint(left, 12 + tm.ascent()),
                   tm.elidedText(oneLine(m_link.title), Qt::ElideRight, textWidth));
        p.setFont(detailFont());
        p.setPen(resolve(ShareLook::secondaryText()));
        p.drawText(QPoint(left, 12 + tm.height() + 3 + dm.ascent()),
                   dm.elidedText(oneLine(m_model.detailLine(m_link)), Qt::ElideRight, textWidth));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // The row acts on the press, not the release. Focus is taken first, so the arrow keys
        // carry on from the row that was clicked.
        setFocus(Qt::MouseFocusReason);
        // The target reaches 4 past the box on each side, which makes it 36 square; a near miss
        // opens the menu instead of copying.
        if (menuRect().adjusted(-4, -4, 4, 4).contains(event->position().toPoint()))
            m_menu();
        else
            m_copy();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter do what a click on the row does; Space, the Menu key and Shift+F10 open
        // the menu. Keys not used here fall through to the base class.
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_copy();
            return;
        case Qt::Key_Space:
        case Qt::Key_Menu:
            m_menu();
            return;
        case Qt::Key_F10:
            if (event->modifiers() & Qt::ShiftModifier) {
                m_menu();
                return;
            }
            break;
        // Rows share one object name, which tells them from other widgets in the focus chain. Up
        // on the first row or Down on the last meets a different name, so focus stays and the key
        // goes to the base class. A changed name or tab order would break this.
        case Qt::Key_Down:
        case Qt::Key_Up:
            // Between the rows of the card; Tab leaves it.
            if (QWidget *next
                = event->key() == Qt::Key_Down ? nextInFocusChain() : previousInFocusChain();
                next && next->objectName() == objectName()) {
                next->setFocus(Qt::OtherFocusReason);
                return;
            }
            break;
        default:
            break;
        }
        QWidget::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
        // Keep the focused row in sight.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
            // The row sits several parents below the scroll area, so the nearest one is searched
            // for; 8 is the space kept above and below the row.
            if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
                scroll->ensureWidgetVisible(this, 0, 8);
                break;
            }
        }
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    // Line breaks and other control characters of a title never break the
    // row, and direction overrides never turn its text around.
    static QString oneLine(const QString &text)
    {
        QString line;
        line.reserve(text.size());
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // Embeddings, overrides and isolates are dropped without a trace, while a control
            // character turns into a space so that words stay apart: "One", a line break and "Two"
            // become "One Two".
            if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
                continue;
            line.append(c.category() == QChar::Other_Control ? QChar(u' ') : c);
        }
        return line;
    }
    static QFont titleFont() { return Theme::Typography::font(14, QFont::Medium); }
    static QFont detailFont() { return Theme::Typography::font(12); }

    DesignContext m_design;
    SharedLinksModel &m_model;
    ShareItem m_link;
    std::function<void()> m_copy;
    std::function<void()> m_menu;
};

// The card of rows: its fill and hairline, and a separator before every row
// but the first, indented 14.
class LinkCard : public QWidget
{
public:
    LinkCard(DesignContext design, const QList<QWidget *> &rows, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_rows(rows)
    {
        setObjectName(QStringLiteral("shared-links-card"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto resolve = [this](const ThemeColor &c) {
            return WidgetAppearance::resolve(c, this, m_design.appearance);
        };
        // Only the exposed band is drawn: a card of thousands of rows is
        // taller than the rasteriser's coordinates reach. The band runs on
        // past the exposed part, so its corners show only at the card's ends.
        const QRect exposed = event->rect();
        // Must stay larger than the corner radius of 16, so that corners at a cut end fall outside
        // the clip. Exposed 500 to 600 of a card 5000 high gives a band from 476 to 624, whose
        // corners end at 492 and begin at 608, out of sight. Near the card's real top the band
        // stops at 0, and there the corners do show.
        const int margin = 24;
        const int top = exposed.top() - margin > 0 ? exposed.top() - margin : 0;
        const int bottom
            = exposed.bottom() + margin < height() ? exposed.bottom() + margin : height();
        p.setClipRect(exposed);
        QPainterPath path;
        // The inset of 0.25 is half the outline's width, which keeps the whole line inside the
        // card.
        path.addRoundedRect(
            QRectF(0, top, width(), bottom - top).adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
        p.fillPath(path, resolve(ShareLook::cardFill()));
        const QColor line = resolve(ShareLook::hairline());
        // Starts at the second row. Rows outside the band are skipped, so only separators near the
        // exposed part are filled.
        for (int i = 1; i < m_rows.size(); ++i) {
            const int y = m_rows.at(i)->y();
            if (y >= top && y <= bottom)
                p.fillRect(QRectF(14, y - 0.5, width() - 14, 0.5), line);
        }
        p.setPen(QPen(line, 0.5));
        p.drawPath(path);
    }

private:
    DesignContext m_design;
    // A reference to the view's own list, so the card sees new rows without being told. The list
    // has to outlive any painting of the card.
    const QList<QWidget *> &m_rows;
};

// "Delete all shared links": the card's look, red text, or a red spinner
// while the deletion runs.
class DeleteAllButton : public HoverButton
{
public:
    DeleteAllButton(DesignContext design, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
    {
        setObjectName(QStringLiteral("shared-links-delete-all"));
        setText(SharedLinksModel::tr("Delete all shared links"));
        setAccessibleName(text());
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The first 4 is empty space above the drawn card; resizeEvent() and paintEvent() leave
        // the same strip out.
        setFixedHeight(4 + 12 + QFontMetrics(font14()).height() + 12);
        m_spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, this);
        m_spinner->hide();
    }

    void setBusy(bool busy)
    {
        m_spinner->setVisible(busy);
        // Disabled as long as the deletion runs, so a second click can't ask again.
        setEnabled(!busy);
        update();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!ShareSheetChrome::clickOnReturn(this, event))
            HoverButton::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *) override
    {
        const QSize s = m_spinner->sizeHint();
        // Centred in the part below the strip: at height 45 a spinner 16 high sits at 4 + 25 / 2 =
        // 16, in whole pixels.
        m_spinner->setGeometry((width() - s.width()) / 2, 4 + (height() - 4 - s.height()) / 2,
                               s.width(), s.height());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto resolve = [this](const ThemeColor &c) {
            return WidgetAppearance::resolve(c, this, m_design.appearance);
        };
        const QRectF card = QRectF(rect()).adjusted(0.25, 4.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(card, 16, 16);
        p.fillPath(path, resolve(ShareLook::cardFill()));
        // Hovering lays the same fill on again, which shows only as far as the colour is
        // translucent.
        if (isHovering() && isEnabled())
            p.fillPath(path, resolve(ShareLook::cardFill()));
        p.setPen(QPen(hasFocus() ? resolve(m_design.themes.spec().accent)
                                 : resolve(ShareLook::hairline()),
                      hasFocus() ? 1.5 : 0.5));
        p.drawPath(path);
        const QColor red = resolve(Theme::Colors::danger());
        m_spinner->setColor(red);
        // The spinner takes the caption's place, so the text is left out while it shows.
        if (m_spinner->isVisible())
            return;
        p.setFont(font14());
        p.setPen(red);
        p.drawText(card, Qt::AlignCenter, text());
    }

private:
    static QFont font14() { return Theme::Typography::font(14, QFont::Medium); }

    DesignContext m_design;
    ProgressSpinner *m_spinner;
};

} // namespace

SharedLinksView::SharedLinksView(DesignContext design, std::unique_ptr<SharedLinksModel> model,
                                 QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("shared-links"));
    setAccessibleName(tr("Shared links"));
    // The dialog's layout takes its size from this view, so this fixes the size of the sheet as
    // well.
    setFixedSize(viewSize);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const ShareSheetChrome::Bar bar
        = ShareSheetChrome::makeBar(design, this, tr("Shared links"), 16);
    m_title = bar.title;
    m_done = bar.done;
    column->addLayout(bar.layout);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("shared-links-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(14);

    m_loading = new QWidget(content);
    m_loading->setObjectName(QStringLiteral("shared-links-loading"));
    m_loading->setMinimumHeight(200);
    auto *loading = new QVBoxLayout(m_loading);
    m_spinner = new ProgressSpinner(ProgressSpinner::ControlSize::regular, m_loading);
    m_spinner->setAccessibleName(tr("Loading"));
    loading->addWidget(m_spinner, 0, Qt::AlignCenter);
    inner->addWidget(m_loading);

    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("shared-links-empty"));
    m_empty->setMinimumHeight(200);
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(24, 0, 24, 0);
    empty->setSpacing(8);
    empty->addStretch(1);
    m_emptyTitle = new QLabel(tr("No shared links"), m_empty);
    m_emptyTitle->setFont(Theme::Typography::font(15, QFont::DemiBold));
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    empty->addWidget(m_emptyTitle);
    m_emptyHint = new QLabel(
        tr("Tap the share icon in the discussion panel to create a public link."), m_empty);
    m_emptyHint->setFont(Theme::Typography::font(12));
    m_emptyHint->setAlignment(Qt::AlignHCenter);
    m_emptyHint->setWordWrap(true);
    empty->addWidget(m_emptyHint);
    empty->addStretch(1);
    inner->addWidget(m_empty);

    // m_rows is still empty here; rebuildRows() fills it later and the card follows through its
    // reference.
    m_card = new LinkCard(design, m_rows, content);
    m_rowsLayout = new QVBoxLayout(m_card);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    inner->addWidget(m_card);

    m_note = new QLabel(tr("Anyone with the link can view these conversations. Once deleted, the "
                           "link will show \"This shared conversation has been deleted\". Tap an "
                           "item to copy the link or delete it."),
                        content);
    m_note->setObjectName(QStringLiteral("shared-links-note"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setFont(Theme::Typography::font(12));
    m_note->setContentsMargins(6, 0, 6, 0);
    inner->addWidget(m_note);

    m_deleteAll = new DeleteAllButton(design, content);
    inner->addWidget(m_deleteAll);
    // Takes up the spare height, so a short list stays at the top.
    inner->addStretch(1);
    m_scroll->setWidget(content);
    // The sheet's background shows through (setWidget fills the content).
    content->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    // Kept out of the layouts on purpose: the toast floats over the list, and placeInParent() puts
    // it in place.
    m_toast = new ShareToast(design, ShareToast::Style::accent, this);

    connect(m_deleteAll, &QAbstractButton::clicked, m_model.get(),
            &SharedLinksModel::requestDeleteAll);
    connect(m_model.get(), &SharedLinksModel::linksChanged, this, &SharedLinksView::rebuildRows);
    connect(m_model.get(), &SharedLinksModel::changed, this, &SharedLinksView::sync);
    connect(m_model.get(), &SharedLinksModel::shareRequested, this, &SharedLinksView::presentSheet);
    // A new appearance or skin changes colours only, so sync() is enough and the rows, with their
    // focus, stay.
    connect(&design.appearance, &AppearanceManager::changed, this, &SharedLinksView::sync);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, &SharedLinksView::sync);
    // Shows what the manager already holds, before the reload that the first showing starts.
    rebuildRows();
}

// The link sheet is presented over the window, not inside this view, so it is closed here by hand.
SharedLinksView::~SharedLinksView()
{
    if (m_sheet)
        m_sheet->close();
}

QDialog *SharedLinksView::present(QWidget *parent, DesignContext design,
                                  SharedLinksModel::Services services)
{
    QDialog *dialog = ShareSheetChrome::makeDialog(design, parent);
    // Taken before `services` is moved from. It refers to the centre itself, not to a part of the
    // struct, so it stays valid after the move.
    LivoDialogCenter &dialogs = services.dialogs;
    auto *view = new SharedLinksView(
        design, std::make_unique<SharedLinksModel>(std::move(services)), dialog);
    // The confirmations show over the list, which blocks the window under it.
    LivoDialogHost::install(design, dialog, dialogs);
    return ShareSheetChrome::show(dialog, view, tr("Shared links"),
                                  QStringLiteral("shared-links-dialog"), view->doneButton());
}

QColor SharedLinksView::color(const ThemeColor &c) const
{
    return WidgetAppearance::resolve(c, this, m_design.appearance);
}

QList<QWidget *> SharedLinksView::rows() const { return m_rows; }

QMenu *SharedLinksView::rowMenu() const { return m_menu; }

QDialog *SharedLinksView::linkSheet() const { return m_sheet; }

void SharedLinksView::rebuildRows()
{
    // Asked before the old rows are hidden, since hiding a focused row makes it lose the focus.
    const bool hadFocus = std::any_of(m_rows.begin(), m_rows.end(),
                                      [](const QWidget *row) { return row->hasFocus(); });
    for (QWidget *row : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(row);
        // The deferred delete leaves the row alive for a while, so it is hidden to keep it from
        // showing beside the new ones.
        row->hide();
        row->deleteLater(); // the click that led here may be the row's own
    }
    // Cleared at once, so that the card and the index checks no longer meet the old rows.
    m_rows.clear();
    const QList<ShareItem> &links = m_model->links();
    m_rows.reserve(links.size());
    for (int i = 0; i < links.size(); ++i) {
        // The callbacks hold a position, not a link. This works because rows are made anew when
        // the links change; copyRow() and openMenu() still check the range, as a callback may come
        // from an old row.
        auto *row = new LinkRow(
            m_design, *m_model, links.at(i), [this, i] { copyRow(i); }, [this, i] { openMenu(i); },
            m_card);
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    // Tab leaves the last row for "Delete all", then "Done".
    if (!m_rows.isEmpty())
        setTabOrder(m_rows.last(), m_deleteAll);
    setTabOrder(m_deleteAll, m_done);
    // The first row takes the focus when the list first arrives, and stays
    // the focused row's place when the rows are made again.
    if ((hadFocus || m_focusFirstRow) && !m_rows.isEmpty()) {
        m_rows.first()->setFocus(Qt::OtherFocusReason);
        // Cleared only once a row has taken the focus, so a first build without links leaves it
        // for the listing that brings some.
        m_focusFirstRow = false;
    }
    sync();
}

// Derives everything from the model's present state and keeps none of its own, so it may be called
// any number of times and in any order with other changes. A new model state that shows on screen
// needs its line here.
void SharedLinksView::sync()
{
    const SharedLinksModel::Content content = m_model->content();
    m_loading->setVisible(content == SharedLinksModel::Content::loading);
    m_empty->setVisible(content == SharedLinksModel::Content::empty);
    const bool list = content == SharedLinksModel::Content::list;
    m_card->setVisible(list);
    m_note->setVisible(list);
    m_deleteAll->setVisible(list);
    // The cast holds because the constructor makes this button as a DeleteAllButton.
    static_cast<DeleteAllButton *>(m_deleteAll)->setBusy(m_model->isDeletingAll());

    const ThemeSpec spec = m_design.themes.spec();
    ShareSheetChrome::tint(m_title, color(spec.ink));
    m_done->setForeground(spec.accent);
    m_spinner->setColor(color(spec.accent));
    ShareSheetChrome::tint(m_emptyTitle, color(ShareLook::emptyTitle()));
    ShareSheetChrome::tint(m_emptyHint, color(ShareLook::secondaryText()));
    ShareSheetChrome::tint(m_note, color(ShareLook::secondaryText()));
    // Rows look up the copied mark and the colours as they paint, so a repaint brings them up to
    // date.
    for (QWidget *row : std::as_const(m_rows))
        row->update();
    m_card->update();

    // The text comes before the placing, because the toast's width, and with it the centred
    // position, depends on the text.
    if (m_model->toastMessage()) {
        m_toast->setText(*m_model->toastMessage());
        m_toast->show();
        m_toast->placeInParent(24);
    } else {
        m_toast->hide();
    }
    update();
}

void SharedLinksView::copyRow(int index)
{
    if (index >= 0 && index < m_model->links().size())
        m_model->copyLink(m_model->links().at(index));
}

void SharedLinksView::openMenu(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    auto *row = static_cast<LinkRow *>(m_rows.at(index));
    // A copy, because the menu stays open after this returns and the row may be replaced and
    // deleted meanwhile.
    const ShareItem link = row->link();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("shared-link-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(link.title);
    const ThemeColor ink = m_design.themes.spec().ink;
    const AppearanceManager &appearance = m_design.appearance;
    // The actions check this pointer before each use, so a choice made after the model is gone
    // does nothing.
    QPointer<SharedLinksModel> model(m_model.get());
    if (m_model->canOpen(link)) {
        menu->addAction(IconLibrary::icon(QStringLiteral("safari"), ink, appearance),
                        tr("Open link"), this, [model, link] {
                            if (model)
                                model->openLink(link);
                        });
    }
    menu->addAction(IconLibrary::icon(QStringLiteral("doc.on.doc"), ink, appearance),
                    tr("Copy link"), this, [model, link] {
                        if (model)
                            model->copyLink(link);
                    });
    menu->addAction(IconLibrary::icon(QStringLiteral("square.and.arrow.up"), ink, appearance),
                    tr("Share…"), this, [model, link] {
                        if (model)
                            model->share(link);
                    });
    menu->addSeparator();
    QAction *remove = menu->addAction(
        IconLibrary::icon(QStringLiteral("trash"), Theme::Colors::danger(), appearance),
        tr("Delete link"), this, [model, link] {
            if (model)
                model->requestDelete(link);
        });
    // Settled when the menu opens. A deletion that starts while it is up doesn't grey the entry,
    // but requestDelete() checks again and ignores the choice.
    remove->setEnabled(!m_model->isDeleting(link.id));
    m_menu = menu;
    const QRect anchor = row->menuRect();
    // popup() returns at once, unlike exec(), so the list keeps running under the menu.
    // QRect::bottom() is the last pixel inside, so the + 2 leaves one pixel free below the box.
    menu->popup(row->mapToGlobal(QPoint(anchor.left(), anchor.bottom() + 2)));
}

void SharedLinksView::presentSheet(const ShareItem &link)
{
    // One link sheet at a time: a second choice closes the first.
    if (m_sheet)
        m_sheet->close();
    const SharedLinksModel::Services &services = m_model->services();
    // The sheet's link check captures the manager alone, so it doesn't depend on this view or its
    // model, though the manager must outlive the sheet.
    ShareManager *shares = &services.shares;
    ShareLinkSheetModel::Services sheet {
        services.clock, services.copyText,
        [shares](const QString &url) { return shares->isServiceLink(url); }, services.openURL
    };
    m_sheet = ShareLinkSheet::present(
        window(), m_design, std::make_unique<ShareLinkSheetModel>(link, std::move(sheet)));
    QPointer<SharedLinksModel> model(m_model.get());
    // destroyed() comes whichever way the sheet ended, so the model's shared item doesn't stay
    // set. The guard matters during teardown: the view's members, the model among them, go before
    // its QObject part cuts the connection.
    connect(m_sheet, &QObject::destroyed, this, [model] {
        if (model)
            model->sheetClosed();
    });
}

void SharedLinksView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The scroll area's viewport and content don't fill themselves, so this colour is what shows
    // behind the card.
    p.fillRect(rect(), color(m_design.themes.spec().bg));
}

void SharedLinksView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each opening reloads the list; the last one shows meanwhile.
    m_model->appear();
}

void SharedLinksView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden toast needs no care here, as sync() places it when it is shown.
    if (m_toast->isVisible())
        m_toast->placeInParent(24);
}

} // namespace folivo
