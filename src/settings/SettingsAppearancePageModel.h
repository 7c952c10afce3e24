#pragma once

#include "design/AppAppearance.h"
#include "design/AppSkin.h"
#include "platform/AppLanguage.h"

#include <QObject>
#include <QString>

#include <functional>

namespace folivo {

class Defaults;
class ThemeManager;

// What the Appearance page shows and does. Appearance, skin and the answer
// font size are written at once and every observer follows; the interface
// language is stored at once and offers a restart, as it only applies then.
// The font size is shared with the discussion panel and the zoom commands:
// 12 to 20 points in steps of 1, 15 by default. Main thread.
class SettingsAppearancePageModel : public QObject
{
    Q_OBJECT
public:
    static constexpr double minFontSize = 12;
    static constexpr double maxFontSize = 20;
    static constexpr double defaultFontSize = 15;

    // `relaunch` starts a new instance and quits this one (false when it
    // could not start one).
    SettingsAppearancePageModel(Defaults &defaults, ThemeManager &themes,
                                std::function<bool()> relaunch, QObject *parent = nullptr);

    // "app_appearance" as stored ("system" while absent).
    QString appearanceRaw() const;
    // Stores the raw value of an appearance ("system", "light", "dark").
    void setAppearance(AppAppearance appearance);

    AppSkin currentSkin() const;
    void applySkin(AppSkin skin);

    // The stored size, read as the zoom commands read it: a missing value
    // (or a stored 0) is 15, and so is a value that is no finite number.
    double fontSize() const;
    // The size as the page shows it: a whole number, the fraction dropped.
    int shownFontSize() const;
    bool canDecreaseFontSize() const { return fontSize() > minFontSize; }
    bool canIncreaseFontSize() const { return fontSize() < maxFontSize; }
    bool showsFontSizeReset() const { return fontSize() != defaultFontSize; }
    // One point down or up, into 12...20 (a size outside it comes in).
    void decreaseFontSize();
    void increaseFontSize();
    void resetFontSize();

    // The language the picker shows: the stored one when the page was built,
    // then each one picked.
    AppLanguage selectedLanguage() const { return m_language; }
    // Picks a language; true when it differs from the stored one, which it
    // then replaces: the page offers the restart.
    bool selectLanguage(AppLanguage language);
    // "Restart Now"; false when no new instance could be started.
    bool restartNow();

Q_SIGNALS:
    void changed();

private:
    void storeFontSize(double size);

    Defaults &m_defaults;
    ThemeManager &m_themes;
    std::function<bool()> m_relaunch;
    AppLanguage m_language;
};

} // namespace folivo
