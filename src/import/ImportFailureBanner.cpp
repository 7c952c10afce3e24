/*
 * Shows one failure text at a time from two sources: this window's errors through `showError()`
 * and the coordinator's failure through its change signal. Both end in `showText()`, where the
 * latest replaces the earlier, and `m_showsCoordinator` records whose text is up. That flag
 * decides whether a cleared coordinator failure hides the banner and whether dismissing also
 * clears the coordinator.
 */
#include "import/ImportFailureBanner.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace folivo {

ImportFailureBanner::ImportFailureBanner(DesignContext design, CloudImportCoordinator &cloud,
                                         QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_cloud(cloud)
{
    setObjectName(QStringLiteral("importFailureBanner"));
    setAccessibleName(tr("Import problem"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Keeps a layout from stretching the banner above the height its text needs.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(12);
    m_message = new QLabel(this);
    // Markup characters in an error text are shown literally instead of being read as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(Theme::Typography::font(13));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_message, 1);
    m_dismiss = new QPushButton(tr("Dismiss"), this);
    m_dismiss->setAccessibleName(tr("Dismiss import problem"));
    m_dismiss->setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    connect(m_dismiss, &QAbstractButton::clicked, this, &ImportFailureBanner::dismiss);

    connect(&m_cloud, &CloudImportCoordinator::failureChanged, this,
            &ImportFailureBanner::followCoordinator);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ImportFailureBanner::applyColors);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ImportFailureBanner::applyColors);
    applyColors();
    hide();
    // Comes after `hide()`, so that a failure already standing in the coordinator shows at once.
    followCoordinator();
}

void ImportFailureBanner::showError(const Error &error)
{
    // This replaces the text on screen but leaves a standing coordinator failure set in the
    // coordinator.
    showText(error.localizedDescription, false);
}

void ImportFailureBanner::followCoordinator()
{
    const std::optional<CloudImportCoordinator::Failure> &failure = m_cloud.failure();
    if (!failure) {
        // When the window's own error is showing, the coordinator's clearing must not take it
        // away.
        if (m_showsCoordinator) {
            m_showsCoordinator = false;
            hide();
        }
        return;
    }
    QString text = failure->message;
    // The suggestion goes on a second line; a missing or empty one adds no blank line.
    if (failure->recoverySuggestion && !failure->recoverySuggestion->isEmpty())
        text += QLatin1Char('\n') + *failure->recoverySuggestion;
    showText(text, true);
}

void ImportFailureBanner::showText(const QString &text, bool fromCoordinator)
{
    m_showsCoordinator = fromCoordinator;
    m_message->setText(text);
    m_message->setAccessibleName(text);
    show();
}

void ImportFailureBanner::dismiss()
{
    // The flag is saved and reset before `setFailure()`, whose change signal may call
    // `followCoordinator()` again; that call then finds nothing left to hide. Dismissing a window
    // error leaves the coordinator as it is.
    const bool clearCoordinator = m_showsCoordinator;
    m_showsCoordinator = false;
    hide();
    if (clearCoordinator)
        m_cloud.setFailure(std::nullopt);
}

void ImportFailureBanner::applyColors()
{
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    // The palette is set on the label, not on the banner, so this doesn't send the banner another
    // palette change and loop through `changeEvent()`.
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, m_design.themes.spec().ink.resolve(appearance));
    m_message->setPalette(palette);
    // The background's colours are resolved while painting, so a new skin or appearance needs a
    // repaint as well.
    update();
}

void ImportFailureBanner::changeEvent(QEvent *event)
{
    // A new parent, or the window's palette following a new appearance
    // (also one pinned on the window): the text takes its ink again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void ImportFailureBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    // The outline is 1 wide and centred on its path, so half a unit of inset keeps it inside: a
    // width of 200 is drawn from 0.5 to 199.5.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = SurfacePainter::roundedRect(bounds, 10);
    // Fill and outline share the danger colour, at 12% and 45% opacity, so the content beneath
    // shows through.
    p.fillPath(shape, Theme::Colors::danger().withOpacity(0.12).resolve(appearance));
    p.setPen(QPen(Theme::Colors::danger().withOpacity(0.45).resolve(appearance), 1));
    p.drawPath(shape);
}

} // namespace folivo
