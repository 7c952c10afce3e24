// Placeholder for the Notifications page until its own page lands.
#include "settings/SettingsBlocks.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPageFactories.h"

#include <QBoxLayout>

namespace folivo {

namespace {

// The Notifications page: this application posts no desktop notifications
// yet, and says so rather than offering switches that would do nothing.
class SettingsNotificationsPage : public QWidget
{
public:
    SettingsNotificationsPage(const SettingsEnvironment &environment, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setAccessibleName(QObject::tr("Notifications"));
        const DesignContext design = environment.design;
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *card = new SettingsCard(design);
        card->addRow(new SettingsNoteRow(
            design, QObject::tr("Folivo doesn't post desktop notifications yet.")));
        layout->addWidget(
            new SettingsSection(design, QObject::tr("Notifications"), std::nullopt, card));
    }
};

} // namespace

QWidget *createNotificationsPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsNotificationsPage(environment, parent);
}

} // namespace folivo
