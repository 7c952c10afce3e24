#include "settings/SettingsPageFactories.h"

#include <QWidget>

// The page is still to come: this file goes when it is built.
namespace folivo {

QWidget *createMemoryPage(const SettingsEnvironment &, QWidget *parent)
{
    return new QWidget(parent);
}

} // namespace folivo
