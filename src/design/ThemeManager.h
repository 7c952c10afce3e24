#pragma once

#include "design/AppSkin.h"
#include "design/ThemeColor.h"
#include "design/ThemeSpec.h"

#include <QObject>

namespace folivo {

class Defaults;

// The application-wide skin state. `currentSkin` is kept equal to the
// defaults key DesignKeys::selectedSkin; the skin chosen through apply() is
// also kept under DesignKeys::preferredDarkSkin. Main thread only; observers repaint on
// currentSkinChanged().
class ThemeManager : public QObject
{
    Q_OBJECT
public:
    // Runs the start-up of the skin state: an absent or unknown stored skin
    // gives New Leaf and is rewritten as "newleaf".
    explicit ThemeManager(Defaults &defaults, QObject *parent = nullptr);

    // Stored properties, read from and written to the defaults.
    QString skinRawValue() const;
    void setSkinRawValue(const QString &raw);
    QString preferredDarkSkinRaw() const;
    void setPreferredDarkSkinRaw(const QString &raw);

    AppSkin currentSkin() const { return m_currentSkin; }
    // Notifies observers and writes the raw value back when it differs.
    void setCurrentSkin(AppSkin skin);

    // `preferredDarkSkinRaw` as a skin, New Leaf when it names none.
    AppSkin preferredDarkSkin() const;
    void setPreferredDarkSkin(AppSkin skin);

    ThemeSpec spec() const { return m_currentSkin.spec(); }
    // What the skin picker calls.
    void apply(AppSkin skin);

    ThemeColor accent() const { return spec().accent; }
    ThemeColor accentSoft() const { return m_currentSkin.accentSoft(); }
    ThemeColor accentStrong() const { return m_currentSkin.accentStrong(); }

Q_SIGNALS:
    void currentSkinChanged(AppSkin skin);

private:
    void writeBack();

    Defaults &m_defaults;
    AppSkin m_currentSkin = AppSkin::newleaf;
};

} // namespace folivo

Q_DECLARE_METATYPE(folivo::AppSkin)
