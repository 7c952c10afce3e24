/*
 * Builds the settings page for AI answers and memory from three cards and an error line, and keeps
 * them in step with a model it owns. Clicks call the model's coroutines, the model reports back
 * through its changed signal, and refresh copies the model's state into the widgets. The widgets
 * hold no state of their own that counts, so a refused or failed change disappears at the next
 * refresh. Clearing takes a detour through a confirmation dialog before the model is asked.
 */
#include "settings/SettingsMemoryPage.h"

#include "account/SessionStore.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/ProgressSpinner.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsMemoryPageModel.h"
#include "settings/SettingsPageFactories.h"

#include <QBoxLayout>
#include <QPointer>
#include <QSignalBlocker>

namespace folivo {

// The model is made in the initialiser list as a child of the page, so it exists before the
// connections below and goes away with the page. The memory cache comes from the session store,
// the other three services straight from the environment.
SettingsMemoryPage::SettingsMemoryPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(
          new SettingsMemoryPageModel({ environment.api, environment.defaults, environment.keychain,
                                        environment.session.memoryStatusCache() },
                                      this))
{
    setAccessibleName(tr("AI"));
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *answers = new SettingsCard(design);
    m_extend = new SettingsToggleRow(design, tr("Extended answers"),
                                     tr("When on, new chats use Extended answers by default. You "
                                        "can still turn it off in + for a single chat."));
    answers->addRow(m_extend);
    layout->addWidget(new SettingsSection(design, tr("Answers"), std::nullopt, answers));

    auto *memory = new SettingsCard(design);
    m_memory = new SettingsToggleRow(design, tr("Remember My Reading"),
                                     tr("Remembers your reading and chats across files."));
    memory->addRow(m_memory);
    layout->addWidget(new SettingsSection(design, tr("Memory"), std::nullopt, memory));

    auto *clearing = new SettingsCard(design);
    m_clear = new SettingsRowButton(design, tr("Clear All Memory"),
                                    tr("Permanently clears cloud memory."));
    m_clear->setObjectName(QStringLiteral("clearAllMemory"));
    m_clear->setAccessibleName(tr("Clear All Memory"));
    m_clear->row()->setDanger(true);
    clearing->addRow(m_clear);
    layout->addWidget(new SettingsSection(design, std::nullopt, std::nullopt, clearing));

    m_error = new ThemedText(
        design, QString(), 11, QFont::Normal, [] { return SettingsColors::danger(); }, this);
    m_error->setWordWrap(true);
    // Plain text keeps an error description that happens to contain markup characters from being
    // rendered as rich text.
    m_error->setTextFormat(Qt::PlainText);
    layout->addWidget(m_error);

    // The switches show the model's values, never their own.
    connect(m_extend->switchControl(), &QAbstractButton::clicked, this, [this](bool on) {
        (void)m_model->setDefaultExtend(on);
        // The click has already flipped the switch, while the setter returns without a signal when
        // an earlier change is still running. Refreshing here puts the switch back to the model's
        // value in that case.
        refresh();
    });
    connect(m_memory->switchControl(), &QAbstractButton::clicked, this, [this](bool on) {
        (void)m_model->setMemoryEnabled(on);
        // Needed for the same reason as above: an ignored click emits no changed signal to correct
        // the switch.
        refresh();
    });
    connect(m_clear, &QAbstractButton::clicked, this, &SettingsMemoryPage::confirmClearing);
    connect(m_model, &SettingsMemoryPageModel::changed, this, &SettingsMemoryPage::refresh);
    // Shows the stored and cached values before load starts, since its answers arrive only after
    // the service has replied.
    refresh();
    (void)m_model->load();
}

void SettingsMemoryPage::refresh()
{
    {
        // Setting the value from the model must not look like a user's action, so the control's
        // signals stay blocked until the end of this scope.
        const QSignalBlocker block(m_extend->switchControl());
        m_extend->setOn(m_model->defaultExtend());
    }
    m_extend->setLoading(m_model->isUpdatingExtend());
    {
        const QSignalBlocker block(m_memory->switchControl());
        // A value not yet known is drawn as off, and memoryRowLoading is true at the same time, so
        // the row shows as loading rather than as a settled "off".
        m_memory->setOn(m_model->memoryEnabled().value_or(false));
    }
    m_memory->setLoading(m_model->memoryRowLoading());

    const bool clearing = m_model->isClearing();
    // Acts only when the spinner's presence and the clearing state disagree. On the first refresh
    // while clearing, true differs from false and a spinner is made; on the next, both are true
    // and the running spinner is left alone.
    if (clearing != bool(m_clear->row()->trailing())) {
        ProgressSpinner *spinner = nullptr;
        if (clearing) {
            spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small);
            spinner->setAccessibleName(tr("Clearing"));
        }
        // A null pointer here, once clearing has ended, leaves the row without a trailing widget.
        m_clear->row()->setTrailing(spinner);
    }
    m_clear->setEnabled(!clearing);

    const std::optional<QString> error = m_model->errorMessage();
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void SettingsMemoryPage::confirmClearing()
{
    // The method is public, so the disabled button alone does not rule out a call during a
    // clearing.
    if (m_model->isClearing())
        return;
    LivoDialogSpec spec;
    spec.title = tr("Clear all memory?");
    spec.message = tr("All cloud memory will be permanently deleted.");
    // The dialog is presented by a service that outlives the panel, and its action may run after
    // the page and its model are gone. The guarded pointer then reads null and the action does
    // nothing.
    QPointer<SettingsMemoryPageModel> model(m_model);
    spec.actions.append(LivoDialogSpec::Action::make(tr("Clear"),
                                                     LivoDialogSpec::Action::Role::destructive,
                                                     [model](const LivoDialogSpec::Outcome &) {
                                                         if (model)
                                                             (void)model->clearAllMemory();
                                                     }));
    spec.cancelTitle = tr("Cancel");
    m_environment.dialogs.present(spec);
}

QWidget *createMemoryPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsMemoryPage(environment, parent);
}

} // namespace folivo
