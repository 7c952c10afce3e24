/*
 * Shows the primer's offer as a panel over the host widget and tells the primer about cloud work.
 * NotificationPrimerModifier passes on the first state when the host is shown, then the flips
 * signalled by the import coordinator. When the primer's visibility changes, follow() creates or
 * removes the banner, and place() sets its geometry. A button click travels back through the
 * banner's signals to the primer, whose change of visibility then removes the banner.
 */
#include "notifications/NotificationPrimerBanner.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "notifications/NotificationPrimer.h"
#include "settings/SettingsBlocks.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace folivo {

namespace {

constexpr int maxPrimerBannerWidth = 520;

// Keeps the alpha channel, which the default name() format would drop: QColor(40, 40, 42, 242)
// gives "#f228282a".
QString primerColorText(const QColor &color) { return color.name(QColor::HexArgb); }

} // namespace

NotificationPrimerBanner::NotificationPrimerBanner(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_question(new QLabel(tr("Get notified when reading is done?"), this))
    , m_dismiss(new QPushButton(tr("Not Now"), this))
    , m_accept(new QPushButton(tr("Turn On"), this))
{
    setObjectName(QStringLiteral("notificationPrimer"));
    setAccessibleName(tr("Get notified when reading is done?"));
    // Wrapping makes the banner's height depend on its width, which is why place() asks
    // heightForWidth().
    m_question->setWordWrap(true);
    m_dismiss->setAccessibleName(tr("Not Now"));
    m_accept->setAccessibleName(tr("Turn On"));
    for (QPushButton *button : { m_dismiss, m_accept }) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(m_question, 1);
    row->addWidget(m_dismiss);
    row->addWidget(m_accept);
    connect(m_accept, &QPushButton::clicked, this, &NotificationPrimerBanner::accepted);
    connect(m_dismiss, &QPushButton::clicked, this, &NotificationPrimerBanner::dismissed);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &NotificationPrimerBanner::restyle);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &NotificationPrimerBanner::restyle);
    restyle();
}

// Runs from the constructor and again when the appearance or skin changes, since the resolved
// colours are written into the style sheets as fixed text.
void NotificationPrimerBanner::restyle()
{
    const Appearance appearance = m_design.appearance.current();
    QFont subheadline = font();
    subheadline.setPointSizeF(11);
    m_question->setFont(subheadline);
    m_dismiss->setFont(subheadline);
    QFont strong = subheadline;
    strong.setWeight(QFont::DemiBold);
    m_accept->setFont(strong);
    m_question->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(primerColorText(SettingsColors::ink(m_design.themes).resolve(appearance))));
    const QString button
        = QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; "
                         "background: transparent; }");
    m_dismiss->setStyleSheet(
        button.arg(primerColorText(SettingsColors::secondary().resolve(appearance))));
    m_accept->setStyleSheet(
        button.arg(primerColorText(m_design.themes.accent().resolve(appearance))));
    update();
}

void NotificationPrimerBanner::paintEvent(QPaintEvent *)
{
    // The regular material: a near-opaque sheet of the window's colour with
    // a hairline, so the banner reads over any content under it.
    const bool dark = m_design.appearance.current().dark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-wide outline inside the widget; on the bare rect its outer
    // half would be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, dark ? QColor(40, 40, 42, 242) : QColor(250, 250, 250, 242));
    painter.setPen(QPen(SettingsColors::hairline().resolve(m_design.appearance.current()), 1));
    painter.drawPath(path);
}

NotificationPrimerModifier::NotificationPrimerModifier(DesignContext design,
                                                       NotificationPrimer &primer,
                                                       CloudImportCoordinator &cloudImport,
                                                       QWidget *host)
    : QObject(host)
    , m_design(design)
    , m_primer(primer)
    , m_cloudImport(cloudImport)
    , m_host(host)
{
    host->installEventFilter(this);
    // Only a flip of the list's emptiness counts: progress updates of a
    // running book never restart the wait.
    connect(&m_cloudImport, &CloudImportCoordinator::inFlightChanged, this, [this] {
        const bool hasWork = !m_cloudImport.inFlight().isEmpty();
        // Flips before the first Show are dropped, because eventFilter() reads the list itself
        // then. Later, going from one book in flight to two leaves hasWork true and is ignored,
        // while going to none calls evaluate(false).
        if (!m_started || hasWork == m_hadWork)
            return;
        m_hadWork = hasWork;
        m_primer.evaluate(hasWork);
    });
    connect(&m_primer, &NotificationPrimer::visibleChanged, this,
            &NotificationPrimerModifier::follow);
    // The primer may already be visible, and then no signal would come to create the banner.
    follow();
}

void NotificationPrimerModifier::setKeepClear(std::function<QWidget *()> widget)
{
    m_keepClear = std::move(widget);
    place();
}

void NotificationPrimerModifier::relayout() { place(); }

bool NotificationPrimerModifier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedClear && watched != m_host) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show
            || type == QEvent::Hide)
            place();
        return QObject::eventFilter(watched, event);
    }
    if (watched == m_host) {
        if (event->type() == QEvent::Show && !m_started) {
            // The first value: work already in flight when the window shows.
            m_started = true;
            m_hadWork = !m_cloudImport.inFlight().isEmpty();
            m_primer.evaluate(m_hadWork);
        } else if (event->type() == QEvent::Resize) {
            place();
        }
    }
    return QObject::eventFilter(watched, event);
}

void NotificationPrimerModifier::follow()
{
    if (m_primer.isVisible() && !m_banner) {
        m_banner = new NotificationPrimerBanner(m_design, m_host);
        connect(m_banner, &NotificationPrimerBanner::accepted, &m_primer,
                &NotificationPrimer::accept);
        connect(m_banner, &NotificationPrimerBanner::dismissed, &m_primer,
                &NotificationPrimer::dismiss);
        place();
        m_banner->show();
        m_banner->raise();
    } else if (!m_primer.isVisible() && m_banner) {
        m_banner->hide();
        // A click on a banner button leads here while that button's signal is still being
        // delivered, so deletion waits for the event loop. The pointer is cleared by hand because
        // QPointer would hold the hidden banner until then, and an offer made meanwhile would get
        // no new one.
        m_banner->deleteLater();
        m_banner = nullptr;
    }
}

void NotificationPrimerModifier::place()
{
    if (!m_banner)
        return;
    // The part of the host the banner may stand in: all of it, or the wider
    // side beside the widget to keep clear while that one shows.
    QWidget *clear = m_keepClear ? m_keepClear() : nullptr;
    // The filter stays on a hidden widget so that its Show places the banner again. A destroyed
    // widget has already turned m_watchedClear null, so it is not touched here.
    if (clear != m_watchedClear) {
        if (m_watchedClear)
            m_watchedClear->removeEventFilter(this);
        m_watchedClear = clear;
        if (clear)
            clear->installEventFilter(this);
    }
    int left = 0;
    int right = m_host->width();
    // mapTo() needs an ancestor, so a widget outside the host is disregarded.
    if (clear && clear->isVisible() && m_host->isAncestorOf(clear)) {
        const QRect covered(clear->mapTo(m_host, QPoint(0, 0)), clear->size());
        if (covered.intersects(m_host->rect())) {
            // QRect::right() is the last covered column, hence the 1s. In a host 1000 wide, a
            // widget at x 640 with width 360 covers 640 to 999: 640 columns are free on the left,
            // 0 on the right, so `right` becomes 640. Equal sides choose the left.
            if (covered.left() >= m_host->width() - covered.right() - 1)
                right = covered.left();
            else
                left = covered.right() + 1;
        }
    }
    // The 32 leaves 16 on either side where there is room, and max() keeps a narrow gap from
    // giving a negative width. With 0 to 640 free, min(520, 608) gives 520 and x becomes 60.
    const int width = std::max(0, std::min(maxPrimerBannerWidth, right - left - 32));
    const int height = m_banner->heightForWidth(width) > 0 ? m_banner->heightForWidth(width)
                                                           : m_banner->sizeHint().height();
    m_banner->setGeometry(left + (right - left - width) / 2, m_host->height() - 12 - height, width,
                          height);
    m_banner->raise();
}

} // namespace folivo
