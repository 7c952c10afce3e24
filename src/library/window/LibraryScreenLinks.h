#pragma once

namespace folivo {

class LibraryController;

// The library's controls that lead to screens outside it: the settings
// (the top bar's Settings), the update check, Recently Deleted, and whether
// the settings, sign-in and update screens exist to lead to (a control
// leading to a missing screen is hidden). Part of the controller, whose
// `settingsRequested` and `recentlyDeletedRequested` the window hears.
class LibraryScreenLinks
{
public:
    explicit LibraryScreenLinks(LibraryController &controller);

    void openSettings();
    void checkForUpdates();
    void showRecentlyDeleted();
    bool offersSettings() const;
    bool offersSignIn() const;
    bool offersUpdateCheck() const;

private:
    LibraryController &m_controller;
};

} // namespace folivo
