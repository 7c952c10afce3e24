/*
 * Builds the rows of the settings page once and from then on only updates them from a model that
 * the page owns. A click on a switch goes to the matching setter of the model, and refresh() then
 * copies the model's state into the widgets. The model's changed signal leads to the same
 * refresh(), so changes made elsewhere take the same path back.
 */
#include "notifications/NotificationSettingsContent.h"

#include "design/widgets/FolivoSwitch.h"
#include "notifications/NotificationSettingsModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QSignalBlocker>

namespace folivo {

// The model keeps references to the three services taken from the environment, so these must
// outlive the page. The model itself is a child of the page and goes with it.
NotificationSettingsContent::NotificationSettingsContent(const SettingsEnvironment &environment,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_model(new NotificationSettingsModel(environment.defaults, environment.pushNotifications,
                                            environment.bookNotifications, this))
{
    setAccessibleName(tr("Notifications"));
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *masterCard = new SettingsCard(design);
    m_enabled = new SettingsToggleRow(design, tr("Allow Notifications"), tr("This device only."));
    masterCard->addRow(m_enabled);
    layout->addWidget(new SettingsSection(design, std::nullopt, std::nullopt, masterCard));

    // Kept as a member so that refresh() can enable or disable both content rows in one call.
    m_contentCard = new SettingsCard(design);
    m_completed
        = new SettingsToggleRow(design, tr("Digest Complete"), tr("When it's ready to discuss"));
    m_failed = new SettingsToggleRow(design, tr("Digest Failed"), tr("When it needs your action"));
    m_contentCard->addRow(m_completed);
    m_contentCard->addRow(m_failed);
    layout->addWidget(new SettingsSection(
        design, tr("Content"), tr("Only on the device that started the digest."), m_contentCard));

    auto *styleCard = new SettingsCard(design);
    m_sound = new SettingsToggleRow(design, tr("Sound"));
    // Starts empty, as does the note below; the first refresh() fills in both.
    m_permission = new SettingsValue(design, QString());
    // Without its own name the value would be announced as a bare "Allowed", with nothing to say
    // what is allowed.
    m_permission->setAccessibleName(tr("Desktop Notifications"));
    auto *permissionRow
        = new SettingsRow(design, tr("Desktop Notifications"), std::nullopt, m_permission);
    m_note = new SettingsNoteRow(design, QString());
    styleCard->addRow(m_sound);
    styleCard->addRow(permissionRow);
    styleCard->addRow(m_note);
    layout->addWidget(new SettingsSection(design, tr("Alert Style"), std::nullopt, styleCard));
    layout->addStretch(1);

    // Each switch shows the model's value; a click asks the model.
    const auto follow
        = [this](SettingsToggleRow *row, void (NotificationSettingsModel::*set)(bool)) {
              // Unlike toggled, clicked is not emitted by setChecked(), so only a real click
              // reaches the setter.
              connect(row->switchControl(), &QAbstractButton::clicked, this, [this, set](bool on) {
                  (m_model->*set)(on);
                  // The button has already flipped itself by now. A setter that finds nothing to
                  // change emits no signal, so this call is what brings the switch back in line
                  // with the model.
                  refresh();
              });
          };
    follow(m_enabled, &NotificationSettingsModel::setEnabled);
    follow(m_completed, &NotificationSettingsModel::setCompleted);
    follow(m_failed, &NotificationSettingsModel::setFailed);
    follow(m_sound, &NotificationSettingsModel::setSound);
    connect(m_model, &NotificationSettingsModel::changed, this,
            &NotificationSettingsContent::refresh);
    // The user may have started or stopped a notification service while
    // away: asked again each time the application comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    m_model->refreshPermission();
            });
    // Fills the rows from the stored values at once, as the availability asked for next is
    // reported by a signal.
    refresh();
    m_model->refreshPermission();
}

void NotificationSettingsContent::refresh()
{
    const auto show = [](SettingsToggleRow *row, bool on) {
        // Keeps the control silent while it is set from the model, so showing a value is not taken
        // for a user's change. The block ends with each call.
        const QSignalBlocker block(row->switchControl());
        row->setOn(on);
    };
    show(m_enabled, m_model->enabled());
    show(m_completed, m_model->completed());
    show(m_failed, m_model->failed());
    show(m_sound, m_model->sound());
    // Only the Content card and the Sound row are disabled; the permission value and its note stay
    // active, since they matter with notifications off too.
    m_contentCard->setEnabled(m_model->detailsEnabled());
    m_sound->setEnabled(m_model->detailsEnabled());
    m_permission->setText(m_model->permissionText());
    m_note->setText(m_model->permissionNote());
    m_note->setTone(m_model->isAvailable() ? SettingsNoteRow::Tone::normal
                                           : SettingsNoteRow::Tone::warn);
}

QWidget *createNotificationsPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new NotificationSettingsContent(environment, parent);
}

} // namespace folivo
