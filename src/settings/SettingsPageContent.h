#pragma once

#include "settings/SettingsPage.h"

class QWidget;

namespace folivo {

struct SettingsEnvironment;

// Turns a page into its view: a plain switch over the page, each case
// handing its view the inputs it uses from the environment. Every call
// builds the page afresh, so its own state starts as new.
namespace SettingsPageContent {

QWidget *create(SettingsPage page, const SettingsEnvironment &environment, QWidget *parent);

} // namespace SettingsPageContent

} // namespace folivo
