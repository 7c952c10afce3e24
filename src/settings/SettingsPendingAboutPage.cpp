// Placeholder for the About page until its own page lands.
#include "app/BuildStamp.h"
#include "design/Theme.h"
#include "settings/LegalLinks.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPageFactories.h"

#include <QAbstractButton>
#include <QBoxLayout>

namespace folivo {

namespace {

// The About page as far as this build goes: the application's name and
// version, and the legal web pages.
class SettingsAboutPage : public QWidget
{
public:
    // Builds the whole page at once, an identity card above a card of legal links, and reads the
    // environment only during construction.
    SettingsAboutPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    // "Version " and the application's version.
    static QString versionText();
};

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
    // Replaces the row's title font so that the application's name stands out from the version
    // beneath the same row's settings.
    name->titleLabel()->setFont(Theme::Typography::font(13, QFont::DemiBold));
    identity->addRow(name);
    layout->addWidget(identity);

    auto *legal = new SettingsCard(design);
    // The function is copied, and each handler below captures its own copy. A click comes long
    // after construction, when the environment passed in by reference may no longer exist.
    // Capturing the reference instead would tie the links to the caller's object.
    const std::function<void(const QUrl &)> open = environment.openUrl;
    auto *terms = new SettingsLinkRow(design, tr("Terms of Use"));
    // The address is asked for at the click, not when the row is built.
    connect(terms, &QAbstractButton::clicked, this, [open] { open(LegalLinks::termsURL()); });
    auto *privacy = new SettingsLinkRow(design, tr("Privacy Policy"));
    connect(privacy, &QAbstractButton::clicked, this, [open] { open(LegalLinks::privacyURL()); });
    legal->addRow(terms);
    legal->addRow(privacy);
    layout->addWidget(new SettingsSection(design, tr("Legal"), std::nullopt, legal));
}

// Only the prefix is translated, and its trailing space separates it from the number, so a
// translation has to keep that space.
QString SettingsAboutPage::versionText() { return QObject::tr("Version ") + BuildStamp::version(); }

} // namespace

// The class is local to this file, so this function is the way for other code to make the page.
QWidget *createAboutPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsAboutPage(environment, parent);
}

} // namespace folivo
