#pragma once

namespace folivo {

class AppearanceManager;
class ThemeManager;

// What a design view draws with, handed to it by whoever builds it (in the
// end the composition root): the skin in use and the application's
// appearance, each with its change signal. Both outlive every view.
struct DesignContext
{
    ThemeManager &themes;
    AppearanceManager &appearance;
};

} // namespace folivo
