/*
 * Shows the digest card's current face as Qt widgets and passes button clicks on to the model.
 * Each changed() runs rebuild(), which discards the old face, builds a new one from a single View
 * and then calls restyle(). Labels and the divider are kept in m_tinted with unresolved theme
 * colours, so a change of appearance needs restyle() but no rebuild. m_retry, m_stop and the
 * entries of m_tinted point into m_face, so they are reset whenever it is deleted. A null button
 * pointer means the face has no such button, and painting, focus and restyle() rely on that.
 */
#include "cloud/processing/TongduDetailCardView.h"

#include "cloud/processing/TongduDetailCard.h"
#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

namespace {

constexpr int cardWidth = 296;

// Secondary text, detail rows and the track share the library's greys.
const ThemeColor &cardSecondaryText() { return LibraryColors::checkmark(); }
const ThemeColor &cardDetailRow() { return LibraryColors::mutedGrey(); }
const ThemeColor &cardTrack() { return LibraryColors::pillFill(); }

const ThemeColor &cardDanger()
{
    static const ThemeColor c = ThemeColor::dynamic(u"#FF5A4D", u"#B23A30");
    return c;
}

// The Digest sparkles of the card's header, in the skin's accent.
FolivoIcon *makeCardSparkle(DesignContext design, QWidget *parent)
{
    auto *icon = new FolivoIcon(design, QStringLiteral("sparkles"), 16, parent);
    icon->setColor(design.themes.accent());
    return icon;
}

// The bar: a track capsule and an accent fill never narrower than 4.
class CardProgressBar : public QWidget
{
public:
    // The fill is fixed for the bar's lifetime; new progress arrives as a rebuilt face with a new
    // bar.
    CardProgressBar(DesignContext design, double fill, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_fill(fill)
    {
        setFixedHeight(4);
        setAccessibleName(tr("Digest progress"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The appearance is looked up on each paint, so the bar follows a switch without an entry
        // in m_tinted.
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        p.setBrush(cardTrack().resolve(a));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        // In the card the bar is 264 wide, 296 less two margins of 16. A fill of 0.25 gives 66,
        // while 0.005 would give 1.32 and is raised to 4, the least width at which both ends of
        // radius 2 are round. A queued book therefore still shows a dot.
        const qreal w = std::max<qreal>(4, width() * m_fill);
        const QColor accent = m_design.themes.accent().resolve(a);
        // The gradient spans the filled part rather than the whole track, so its faded end moves
        // along with the progress.
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, accent);
        QColor faded = accent;
        // The fade scales the accent's own alpha, so a translucent accent stays in proportion.
        faded.setAlphaF(accent.alphaF() * 0.6f);
        g.setColorAt(1, faded);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, w, height()), 2, 2);
    }

private:
    DesignContext m_design;
    double m_fill;
};

QFont cardFont(qreal pointSize, int weight)
{
    return Theme::Typography::font(pointSize, QFont::Weight(weight));
}

// Retry in the design's filled button, so that it follows the appearance.
LivoButton *makeCardRetryButton(DesignContext design, QWidget *parent)
{
    auto *button = new LivoButton(design, LivoButton::Style::normal, parent);
    LivoButton::makeFilled(button, TongduDetailCardView::tr("Retry"), cardFont(13, QFont::DemiBold),
                           QMargins(18, 7, 18, 7), 8);
    return button;
}

} // namespace

// The card is held by reference and has to outlive this view.
TongduDetailCardView::TongduDetailCardView(DesignContext design, TongduDetailCard &card,
                                           QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_card(card)
{
    setFixedWidth(cardWidth);
    setAccessibleName(tr("Digest"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    connect(&card, &TongduDetailCard::changed, this, &TongduDetailCardView::rebuild);
    // window() is the top-level widget around this view, or the view itself when it stands alone,
    // so the popup or sheet closes as a whole.
    connect(&card, &TongduDetailCard::dismissRequested, this, [this] { window()->close(); });
    connect(&design.appearance, &AppearanceManager::changed, this, &TongduDetailCardView::restyle);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this,
            &TongduDetailCardView::restyle);
    // If the facts have not arrived yet this leaves the card empty; the changed() that follows
    // loading fills it.
    rebuild();
}

// Needs m_face to exist: the label becomes its child and is deleted with it on the next rebuild.
QLabel *TongduDetailCardView::addLabel(QLayout *layout, const QString &text, qreal pointSize,
                                       int weight, const ThemeColor &color, bool wrap)
{
    auto *label = new QLabel(text, m_face);
    label->setFont(cardFont(pointSize, weight));
    label->setWordWrap(wrap);
    // Failure and stage texts come from outside the widget; as plain text, any markup in them is
    // shown literally instead of being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    layout->addWidget(label);
    // The colour is stored unresolved so that restyle() can resolve it again for another
    // appearance.
    m_tinted.append({ label, color });
    return label;
}

void TongduDetailCardView::rebuild()
{
    // Deleting the face also deletes its labels, icons and buttons and takes it out of the layout.
    // The pointers below must be reset before restyle() or paintEvent() runs again, or they would
    // dangle.
    delete m_face;
    m_face = nullptr;
    m_retry = nullptr;
    m_stop = nullptr;
    m_tinted.clear();
    if (!m_card.isLoaded())
        return;

    // One snapshot serves the whole face, so its texts and button states belong together even if
    // the coordinator moves on.
    const TongduDetailCard::View v = m_card.view();
    const ThemeColor ink = m_design.themes.spec().ink;
    const ThemeColor accent = m_design.themes.accent();
    m_face = new QWidget(this);
    auto *column = new QVBoxLayout(m_face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    switch (v.face) {
    case TongduDetailCard::Face::ready: {
        m_face->setAccessibleName(tr("Digest Ready"));
        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(makeCardSparkle(m_design, m_face));
        addLabel(header, tr("Digest Ready"), 14, QFont::Bold, ink, false);
        header->addStretch(1);
        column->addLayout(header);
        column->addSpacing(10);
        addLabel(column, v.description, 12.5, QFont::Normal, cardSecondaryText());
        column->addSpacing(12);
        auto *divider = new QFrame(m_face);
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        column->addWidget(divider);
        // Entered by hand because addLabel() covers labels only; restyle() gives the divider its
        // colour by filling its background.
        m_tinted.append({ divider, cardTrack() });
        column->addSpacing(12);
        for (const TongduDetailCard::DetailRow &row : v.rows) {
            auto *line = new QHBoxLayout;
            line->setSpacing(7);
            // Icons receive their theme colour directly through setColor() and stay out of
            // m_tinted.
            auto *icon = new FolivoIcon(m_design, row.icon, 11, m_face);
            icon->setColor(cardDetailRow());
            icon->setContentsMargins(0, 2, 0, 0);
            // Top alignment keeps the icon beside the first line when the row's text wraps.
            line->addWidget(icon, 0, Qt::AlignTop);
            addLabel(line, row.text, 11.5, QFont::Normal, cardDetailRow());
            column->addLayout(line);
            column->addSpacing(7);
        }
        break;
    }
    case TongduDetailCard::Face::progress: {
        m_face->setAccessibleName(tr("Digest progress"));
        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(makeCardSparkle(m_design, m_face));
        addLabel(header, v.title, 14, QFont::Bold, ink, false);
        header->addStretch(1);
        if (!v.trailingLabel.isEmpty()) {
            QLabel *trailing = addLabel(header, v.trailingLabel, 12, QFont::Bold, accent, false);
            // A percentage is set in a monospaced font, whose digits share one width, so the
            // header does not shift as the number changes. Words such as "Queued" keep the card's
            // font; the closing percent sign tells the two apart.
            QFont f = trailing->font();
            f.setFamilies({ QStringLiteral("monospace") });
            f.setStyleHint(QFont::Monospace);
            if (v.trailingLabel.endsWith(QLatin1Char('%')))
                trailing->setFont(f);
        }
        column->addLayout(header);
        column->addSpacing(12);
        column->addWidget(new CardProgressBar(m_design, v.fill, m_face));
        column->addSpacing(10);
        // The label is made with the full text first, so its accessible name stays complete when
        // the visible text is cut to the 264 left between the margins.
        QLabel *hint = addLabel(column, v.hint, 11.5, QFont::Normal, cardSecondaryText(), false);
        // One line: a long stage text ends in an ellipsis.
        hint->setText(hint->fontMetrics().elidedText(v.hint, Qt::ElideRight, cardWidth - 32));
        hint->setToolTip(v.hint);
        column->addSpacing(12);
        m_stop = new QPushButton(tr("Stop"), m_face);
        m_stop->setAccessibleName(tr("Stop"));
        m_stop->setFont(cardFont(12, QFont::DemiBold));
        // A flat button leaves its background to the card: paintEvent() draws the rounded fill
        // beneath it.
        m_stop->setFlat(true);
        m_stop->setCursor(Qt::PointingHandCursor);
        m_stop->setMinimumHeight(28);
        // The click only asks; the card stays open until the dialog's stop action sends
        // dismissRequested().
        connect(m_stop, &QPushButton::clicked, &m_card, &TongduDetailCard::requestStop);
        column->addWidget(m_stop);
        break;
    }
    case TongduDetailCard::Face::failed: {
        m_face->setAccessibleName(QStringLiteral("digest-failure-details"));
        auto *header = new QHBoxLayout;
        header->setSpacing(6);
        auto *icon = new FolivoIcon(m_design, QStringLiteral("exclamationmark.circle"), 14, m_face);
        icon->setColor(cardDanger());
        header->addWidget(icon);
        addLabel(header, tr("Digest Failed"), 14, QFont::DemiBold, cardDanger(), false);
        header->addStretch(1);
        column->addLayout(header);
        column->addSpacing(12);
        addLabel(column, v.message, 13, QFont::Normal, ink);
        if (v.suggestion) {
            column->addSpacing(12);
            addLabel(column, *v.suggestion, 12, QFont::Normal, cardSecondaryText());
        }
        if (v.showsRetry) {
            column->addSpacing(12);
            m_retry = makeCardRetryButton(m_design, m_face);
            // A disabled Retry still tells the reader that the original is there but processing
            // may not start now.
            m_retry->setEnabled(v.retryEnabled);
            connect(m_retry, &QAbstractButton::clicked, &m_card, &TongduDetailCard::retry);
            column->addWidget(m_retry, 0, Qt::AlignLeft);
        }
        break;
    }
    }
    layout()->addWidget(m_face);
    // A child created after its parent was shown stays hidden until it is shown explicitly, and
    // layouts leave hidden widgets out when they measure.
    m_face->show();
    restyle();
    // The width is fixed; the height follows the face's wrapped texts.
    layout()->activate();
    // Wrapped labels make the height depend on the width, so the layout is asked for the height at
    // 296; a face without such texts uses its size hint.
    resize(cardWidth,
           layout()->hasHeightForWidth() ? layout()->heightForWidth(cardWidth)
                                         : sizeHint().height());
    // The old button took the focus with it, and keyPressEvent() needs a focused button for
    // Return. At most one of the two exists: Retry on the failed face, Stop on the progress face.
    if (m_retry)
        m_retry->setFocus();
    else if (m_stop)
        m_stop->setFocus();
}

// Null unless the failed face offers Retry. The pointer goes stale at the next rebuild, so callers
// should ask again rather than keep it.
QAbstractButton *TongduDetailCardView::retryButton() const { return m_retry; }

void TongduDetailCardView::restyle()
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    for (const auto &[widget, color] : std::as_const(m_tinted)) {
        QPalette pal = widget->palette();
        // Labels draw their text with WindowText, while the divider's filled background uses
        // Window; setting both lets one loop serve the two kinds.
        pal.setColor(QPalette::WindowText, color.resolve(a));
        pal.setColor(QPalette::Window, color.resolve(a));
        widget->setPalette(pal);
        // QLabel derives from QFrame and has to be excluded: filled with its own text colour, a
        // label would be unreadable.
        if (auto *frame = qobject_cast<QFrame *>(widget); frame && !qobject_cast<QLabel *>(widget))
            frame->setAutoFillBackground(true);
    }
    // Handled apart from m_tinted because a button draws its text with ButtonText.
    if (m_stop) {
        QPalette pal = m_stop->palette();
        pal.setColor(QPalette::ButtonText, cardSecondaryText().resolve(a));
        m_stop->setPalette(pal);
    }
    // Repaints the card's surface and the Stop fill, whose colours are resolved in paintEvent()
    // and not stored in a palette.
    update();
}

bool TongduDetailCardView::event(QEvent *event)
{
    // Queued so that restyle() runs after this event has been dealt with. It sets palettes on
    // child widgets only, so it does not send this view another PaletteChange and loop.
    if (event->type() == QEvent::DynamicPropertyChange || event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &TongduDetailCardView::restyle, Qt::QueuedConnection);
    return QWidget::event(event);
}

void TongduDetailCardView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    p.fillRect(rect(), m_design.themes.spec().surface.resolve(a));
    if (m_stop) {
        // The Stop button's rounded fill, across the card's content.
        p.setPen(Qt::NoPen);
        p.setBrush(cardTrack().resolve(a));
        // The button sits inside m_face, so its origin has to be mapped into this widget's
        // coordinates. A parent paints before its children, which puts the fill under the button's
        // text.
        const QRect r(m_stop->mapTo(this, QPoint(0, 0)), m_stop->size());
        p.drawRoundedRect(QRectF(r), 8, 8);
    }
}

// Keys that the focused child ignores arrive here. When the view is embedded in another widget,
// Escape goes on to the base class, which leaves it to the parent.
void TongduDetailCardView::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the card as it closes any sheet.
    if (event->key() == Qt::Key_Escape && isWindow()) {
        close();
        return;
    }
    // Return presses the focused button, as in a dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The cast gives null when the focus is not on a button, and the key is then passed on; a
        // disabled button is not pressed either.
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget());
            button && button->isEnabled() && isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace folivo
