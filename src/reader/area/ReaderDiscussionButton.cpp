/*
 * Paints a toolbar button and keeps track of whether its book has a current vector index. Showing
 * the widget, a digest notification for this book and a library change all lead to
 * checkReadiness(), which tests on a worker thread and takes the result back through a future
 * watcher. The active flag is separate: the owner sets it, and it affects only the painting.
 */
#include "reader/area/ReaderDiscussionButton.h"

#include "design/widgets/WidgetAppearance.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "library/store/LocalBookStore.h"
#include "platform/NotificationCenter.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent>

namespace folivo {

namespace {

const QString cloudDigestReady = QStringLiteral("folivo.cloudDigest.didBecomeReady");

} // namespace

ReaderDiscussionButton::ReaderDiscussionButton(QString bookId, DesignContext design,
                                               NotificationCenter &notifications, QWidget *parent)
    : QAbstractButton(parent)
    , m_bookId(std::move(bookId))
    , m_design(design)
{
    setObjectName(QStringLiteral("readerToolbar-discussToggle"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("Discussion"));
    setAccessibleDescription(readinessText());
    // The check touches widget state and creates a child object, so the observers must run on the
    // button's thread, not on the one that posts.
    notifications.addObserver(
        cloudDigestReady, this,
        [this](const Notification &n) {
            // The type is tested first because QVariant would turn other values into text: a
            // number 42 would match a book id "42".
            if (n.object.typeId() == QMetaType::QString && n.object.toString() == m_bookId)
                checkReadiness();
        },
        NotificationCenter::Delivery::ContextThread);
    notifications.addObserver(
        LocalBookStore::libraryDidChange, this, [this](const Notification &) { checkReadiness(); },
        NotificationCenter::Delivery::ContextThread);
    connect(&m_design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
}

void ReaderDiscussionButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

QString ReaderDiscussionButton::readinessText() const
{
    return m_ready ? tr("Digest Ready") : tr("Not Ready");
}

QSize ReaderDiscussionButton::sizeHint() const { return QSize(minimumWidth, minimumHeight); }

void ReaderDiscussionButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    checkReadiness();
}

void ReaderDiscussionButton::checkReadiness()
{
    // The test reads the book's index files: never on the GUI thread.
    const quint64 check = ++m_check;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, check] {
        watcher->deleteLater();
        if (check != m_check)
            return;
        const bool ready = watcher->result();
        if (ready == m_ready)
            return;
        m_ready = ready;
        setAccessibleDescription(readinessText());
        Q_EMIT readinessChanged(ready);
    });
    // The worker gets its own copy of the id, as it may still be running when the button is
    // destroyed.
    const QString bookId = m_bookId;
    watcher->setFuture(
        QtConcurrent::run([bookId] { return LocalBookStore::hasCurrentVectorIndex(bookId); }));
}

void ReaderDiscussionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The toolbar's scheme, which a black page makes dark.
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const QColor ink = m_design.themes.spec().ink.resolve(appearance);
    // The half-pixel inset turns a 40 × 32 widget into a 39 × 31 box, so the capsule's corner
    // radius is 15.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_active || isDown()) {
        QColor fill = ink;
        // Being pressed wins over being active, so pressing an active button still darkens it.
        fill.setAlphaF(isDown() ? 0.18 : 0.12);
        QPainterPath capsule;
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(capsule, fill);
    }
    const QPixmap icon = IconLibrary::pixmap(QStringLiteral("lucide_message-square"), iconSize, ink,
                                             devicePixelRatioF());
    const QSizeF size(iconSize, iconSize);
    // Centred in floating point: at 40 × 32 the centre is (20, 16) and the icon's corner (11.5,
    // 7.5). The integer QRect::center() would give (19, 15).
    const QPointF corner = QRectF(rect()).center() - QPointF(size.width() / 2, size.height() / 2);
    painter.drawPixmap(QRectF(corner, size), icon, QRectF(icon.rect()));
}

} // namespace folivo
