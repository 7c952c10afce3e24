/*
 * Fills the Digest page with a single section and creates the model behind it from
 * environment.autoTongdu and the defaults. The section's constructor is handed the model, so
 * m_model must stay declared before m_section. The page is the parent of both and frees them.
 */
#include "settings/SettingsShellPages.h"

#include "cloud/processing/AutoTongduSettingsSection.h"
#include "cloud/processing/AutoTongduSettingsSectionModel.h"
#include "design/Theme.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"

#include <QBoxLayout>

namespace folivo {

// --- Digest

SettingsDigestPage::SettingsDigestPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_model(
          new AutoTongduSettingsSectionModel(environment.autoTongdu, environment.defaults, this))
    , m_section(new AutoTongduSettingsSection(environment.design, *m_model, this))
{
    setAccessibleName(tr("Digest"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_section);
}

QWidget *createDigestPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsDigestPage(environment, parent);
}

} // namespace folivo
