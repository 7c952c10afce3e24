/*
 * Builds the sheet's widgets once in the constructor and from then on refreshes them through a
 * single sync(), which reads the model and the current skin afresh. A press on the copy button
 * goes to the model, whose changed signal comes back to sync(); appearance and skin changes arrive
 * there by the same route. The "Send to" tiles call the model's send() directly. The background
 * and the link row's fill are not stored anywhere but resolved while painting, so sync() ends by
 * asking for a repaint.
 */
#include "share/ShareLinkSheet.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/CapsuleButton.h"
#include "share/ShareDestinations.h"
#include "share/ShareLook.h"
#include "share/ShareSheetChrome.h"
#include "share/ShareToast.h"

#include <QAbstractButton>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace folivo {

// Widgets come first, then the connections, then the tab order, and sync() last, because sync()
// touches the title, note, link, both buttons and the toast and needs them all to exist.
ShareLinkSheet::ShareLinkSheet(DesignContext design, std::unique_ptr<ShareLinkSheetModel> model,
                               QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("share-link-sheet"));
    setAccessibleName(tr("Share this discussion"));
    setFixedSize(sheetSize);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The navigation bar: the title, and "Done" at the trailing end.
    const ShareSheetChrome::Bar bar
        = ShareSheetChrome::makeBar(design, this, tr("Share this discussion"), 18);
    m_title = bar.title;
    m_done = bar.done;
    column->addLayout(bar.layout);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(18, 18, 18, 18);
    content->setSpacing(14);

    // A plain QWidget whose rounded fill is drawn by eventFilter(), which is why the sheet
    // installs itself as its filter.
    m_linkRow = new QWidget(this);
    m_linkRow->setObjectName(QStringLiteral("share-sheet-link-row"));
    m_linkRow->installEventFilter(this);
    auto *row = new QHBoxLayout(m_linkRow);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(10);
    m_link = new QLabel(m_linkRow);
    m_link->setObjectName(QStringLiteral("share-sheet-link"));
    m_link->setTextFormat(Qt::PlainText);
    m_link->setFont(Theme::Typography::font(13));
    // With an ignored width hint the link's text cannot widen the row. The label gets what the
    // copy button leaves, and setting a shortened text does not start another round of layout.
    m_link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The visible text loses its scheme and perhaps its middle, so the tooltip and the accessible
    // name carry the whole address.
    m_link->setToolTip(m_model->item().url);
    m_link->setAccessibleName(m_model->item().url);
    m_link->installEventFilter(this);
    row->addWidget(m_link, 1);
    m_copy = new CapsuleButton(design, m_linkRow);
    m_copy->setObjectName(QStringLiteral("share-sheet-copy"));
    m_copy->setPadding(QMargins(12, 7, 12, 7));
    // A floor under the width, so that captions which fit in 84 leave the link's share of the row
    // unchanged when the button switches between them.
    m_copy->setMinimumWidth(84);
    m_copy->setFocusPolicy(Qt::StrongFocus);
    m_copy->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_copy);
    content->addWidget(m_linkRow);

    m_note = new QLabel(tr("Anyone with the link can view these questions, answers, and book "
                           "title. Your name will not be shown."),
                        this);
    m_note->setObjectName(QStringLiteral("share-sheet-note"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setFont(Theme::Typography::font(12));
    content->addWidget(m_note);

    if (m_model->showsDestinations()) {
        // The lambda keeps a plain pointer. The sheet owns the model and is the parent of the row,
        // so the two end together with it.
        ShareLinkSheetModel *sheet = m_model.get();
        m_destinations = new ShareDestinations(
            design, [sheet](ShareDestination::Kind kind) { sheet->send(kind); }, this);
        content->addWidget(m_destinations);
    }
    // Takes up the spare height, which keeps the rows at the top when there is no "Send to" row.
    content->addStretch(1);
    column->addLayout(content, 1);

    // The toast is in no layout: it floats over the sheet and has to be placed by hand, in sync()
    // and resizeEvent(). Its text is fixed here; only its visibility follows the model.
    m_toast = new ShareToast(design, ShareToast::Style::dark, this);
    m_toast->setText(tr("Link copied"), QStringLiteral("checkmark"));

    connect(m_copy, &QAbstractButton::clicked, m_model.get(), &ShareLinkSheetModel::copyLink);
    connect(m_model.get(), &ShareLinkSheetModel::changed, this, &ShareLinkSheet::sync);
    connect(&design.appearance, &AppearanceManager::changed, this, &ShareLinkSheet::sync);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, &ShareLinkSheet::sync);
    // Tab goes from the copy button along the row to "Done".
    QWidget *previous = m_copy;
    for (QAbstractButton *tile :
         m_destinations ? m_destinations->tiles() : QList<QAbstractButton *>()) {
        setTabOrder(previous, tile);
        previous = tile;
    }
    // Without destinations the loop runs over an empty list and `previous` is still the copy
    // button, so Tab goes from there straight to "Done".
    setTabOrder(previous, m_done);
    // No signal has fired yet, so captions, colours and the link's text get their first values
    // here.
    sync();
}

ShareLinkSheet::~ShareLinkSheet() = default;

// The sheet is created as a child of the dialog, so it and the model it owns are deleted along
// with the dialog.
QDialog *ShareLinkSheet::present(QWidget *parent, DesignContext design,
                                 std::unique_ptr<ShareLinkSheetModel> model)
{
    QDialog *dialog = ShareSheetChrome::makeDialog(design, parent);
    auto *sheet = new ShareLinkSheet(design, std::move(model), dialog);
    return ShareSheetChrome::show(dialog, sheet, tr("Share this discussion"),
                                  QStringLiteral("share-link-dialog"), sheet->doneButton());
}

// The answer holds only for the appearance at the time of the call. Keep the ThemeColor and
// resolve again after a change instead of storing the QColor.
QColor ShareLinkSheet::color(const ThemeColor &c) const
{
    return WidgetAppearance::resolve(c, this, m_design.appearance);
}

void ShareLinkSheet::sync()
{
    const ThemeSpec spec = m_design.themes.spec();
    ShareSheetChrome::tint(m_title, color(spec.ink));
    ShareSheetChrome::tint(m_note, color(ShareLook::secondaryText()));
    // The buttons are handed the theme colour itself, while the labels above get one already
    // resolved for this sheet.
    m_done->setForeground(spec.accent);
    m_copy->setCaption(m_model->copyButtonText(), Theme::Typography::font(13, QFont::Bold));
    m_copy->setAccessibleName(m_model->copyButtonText());
    // Idle is the skin's on-accent colour over solid accent; copied is accent text over the same
    // accent at 16 percent. Both calls must test the same flag, or text and fill could end up in
    // one colour.
    m_copy->setForeground(m_model->isCopied() ? spec.accent : spec.onAccent);
    m_copy->setFill(m_model->isCopied() ? spec.accent.withOpacity(0.16) : spec.accent);
    syncLink();
    // Visibility is set before the test below. Since isVisible() is also false while the sheet
    // itself is hidden, the constructor's call places nothing.
    m_toast->setVisible(m_model->showToast());
    if (m_toast->isVisible())
        m_toast->placeInParent(14);
    update();
}

// Shortens from the model's full text, never from what the label shows, so a wider label gets its
// characters back. Widths under 40 count as 40: a label 12 wide is cut for 40, one 260 wide for
// 260.
void ShareLinkSheet::syncLink()
{
    ShareSheetChrome::tint(m_link, color(ShareLook::linkText()));
    m_link->setText(
        QFontMetrics(m_link->font())
            .elidedText(m_model->displayLink(), Qt::ElideMiddle, std::max(40, m_link->width())));
}

void ShareLinkSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color(m_design.themes.spec().bg));
}

void ShareLinkSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The copy button has the focus when the sheet opens, once its window
    // has settled its own.
    QPointer<CapsuleButton> copy = m_copy;
    // Queued, so the focus moves only after this show event has been handled. The call is dropped
    // if the sheet is gone by then, and the QPointer covers the button.
    QMetaObject::invokeMethod(
        this,
        [copy] {
            if (copy)
                copy->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void ShareLinkSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_toast->isVisible())
        m_toast->placeInParent(14);
}

// Returning true for the row's Paint replaces its own painting; the label and button inside still
// get paint events of their own. The label's Resize is only observed and goes on to the label.
bool ShareLinkSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_linkRow && event->type() == QEvent::Paint) {
        QPainter p(m_linkRow);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_linkRow->rect()), 12, 12);
        p.fillPath(path, color(ShareLook::fieldFill()));
        return true;
    }
    // The link is cut in its middle to the width its label was given.
    if (watched == m_link && event->type() == QEvent::Resize)
        syncLink();
    return QWidget::eventFilter(watched, event);
}

} // namespace folivo
