#pragma once

#include "design/AppSkin.h"
#include "design/ThemeColor.h"

#include <QString>

namespace folivo {

// The colour set of one skin; every colour is dynamic (dark, light).
struct ThemeSpec
{
    AppSkin id;
    QString name; // localised display name
    ThemeColor bg;
    ThemeColor surface;
    ThemeColor ink;
    ThemeColor accent;
    ThemeColor onAccent;
    ThemeColor readBg;
    ThemeColor readInk;
};

} // namespace folivo
