/*
 * Connects two privacy switches to SettingsPrivacyPageModel and keeps both in step with it. A
 * click calls the model and then refresh(), which reads both values again; the model's changed
 * signal runs the same refresh(), so changes made elsewhere show too. When the model reports a
 * failed consent update, that signal also opens an alert, and closing it clears the failure in the
 * model.
 */
#include "settings/SettingsPrivacyPage.h"

#include "design/LivoDialogCenter.h"
#include "design/widgets/FolivoSwitch.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"
#include "settings/SettingsPrivacyPageModel.h"

#include <QBoxLayout>
#include <QPointer>
#include <QSignalBlocker>

namespace folivo {

SettingsPrivacyPage::SettingsPrivacyPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(new SettingsPrivacyPageModel(environment.session, environment.defaults,
                                           environment.keychain, this))
{
    setAccessibleName(tr("Privacy"));
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *card = new SettingsCard(design);
    m_ai = new SettingsToggleRow(design, tr("AI Data Sharing"),
                                 tr("Required for AI chat. Never used for training."));
    m_helpImprove = new SettingsToggleRow(design, tr("Help Improve Folivo"),
                                          tr("Sends anonymous usage and crash data."));
    card->addRow(m_ai);
    card->addRow(m_helpImprove);
    layout->addWidget(new SettingsSection(design, tr("Data"), std::nullopt, card));

    // The switches show the model's values, never their own: a click asks
    // the model, and each switch is then set from it again.
    connect(m_ai->switchControl(), &QAbstractButton::clicked, this, [this](bool on) {
        (void)m_model->setAIDataSharing(on);
        // Needed when the model drops the click because an update is already running: it then
        // emits nothing, and the switch would stay where the click left it.
        refresh();
    });
    connect(m_helpImprove->switchControl(), &QAbstractButton::clicked, this, [this](bool on) {
        m_model->setHelpImprove(on);
        refresh();
    });
    connect(m_model, &SettingsPrivacyPageModel::changed, this, [this] {
        refresh();
        // changed can fire again while the alert is open and the failure flag still set, for
        // instance when the session's consent changes; m_failureShown keeps a second alert from
        // opening.
        if (m_model->consentUpdateFailed() && !m_failureShown)
            presentFailure();
    });
    refresh();
}

void SettingsPrivacyPage::refresh()
{
    {
        // Blocked so that whoever listens to the switch doesn't take this copy of the model's
        // value for a change by the user.
        const QSignalBlocker block(m_ai->switchControl());
        m_ai->setOn(m_model->aiDataSharing());
    }
    m_ai->setLoading(m_model->isUpdatingAIConsent());
    const QSignalBlocker block(m_helpImprove->switchControl());
    m_helpImprove->setOn(m_model->helpImprove());
}

void SettingsPrivacyPage::presentFailure()
{
    m_failureShown = true;
    LivoDialogSpec spec;
    spec.title = SettingsPrivacyPageModel::failureTitle();
    spec.message = SettingsPrivacyPageModel::failureMessage();
    spec.cancelTitle = tr("OK");
    // The alert may be closed after the page is gone, so the callback checks this pointer before
    // it touches the page.
    QPointer<SettingsPrivacyPage> self(this);
    spec.onCancel = [self] {
        if (!self)
            return;
        self->m_failureShown = false;
        self->m_model->dismissFailure();
    };
    m_environment.dialogs.present(spec);
}

QWidget *createPrivacyPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsPrivacyPage(environment, parent);
}

} // namespace folivo
