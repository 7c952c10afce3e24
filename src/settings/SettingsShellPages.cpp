#include "settings/SettingsShellPages.h"

#include "app/BuildStamp.h"
#include "cloud/processing/AutoTongduSettingsSection.h"
#include "cloud/processing/AutoTongduSettingsSectionModel.h"
#include "design/Theme.h"
#include "settings/LegalLinks.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"

#include <QBoxLayout>

namespace folivo {

// --- Digest

SettingsDigestPage::SettingsDigestPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_model(new AutoTongduSettingsSectionModel(environment.autoTongdu, environment.defaults,
                                                 this))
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

// --- About

SettingsAboutPage::SettingsAboutPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(tr("About"));
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *identity = new SettingsCard(design);
    auto *name = new SettingsRow(design, QStringLiteral("Folivo"), versionText());
    name->titleLabel()->setFont(Theme::Typography::font(13, QFont::DemiBold));
    identity->addRow(name);
    layout->addWidget(identity);

    auto *legal = new SettingsCard(design);
    const std::function<void(const QUrl &)> open = environment.openUrl;
    m_terms = new SettingsLinkRow(design, tr("Terms of Use"));
    connect(m_terms, &QAbstractButton::clicked, this, [open] { open(LegalLinks::termsURL()); });
    m_privacy = new SettingsLinkRow(design, tr("Privacy Policy"));
    connect(m_privacy, &QAbstractButton::clicked, this,
            [open] { open(LegalLinks::privacyURL()); });
    legal->addRow(m_terms);
    legal->addRow(m_privacy);
    layout->addWidget(new SettingsSection(design, tr("Legal"), std::nullopt, legal));
}

QString SettingsAboutPage::versionText()
{
    return tr("Version ") + BuildStamp::version();
}

QWidget *createAboutPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsAboutPage(environment, parent);
}

// --- Notifications

SettingsNotificationsPage::SettingsNotificationsPage(const SettingsEnvironment &environment,
                                                     QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(tr("Notifications"));
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new SettingsCard(design);
    card->addRow(new SettingsNoteRow(
        design, tr("Folivo doesn't post desktop notifications yet.")));
    layout->addWidget(new SettingsSection(design, tr("Notifications"), std::nullopt, card));
}

QWidget *createNotificationsPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsNotificationsPage(environment, parent);
}

} // namespace folivo
