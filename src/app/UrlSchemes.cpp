#include "app/UrlSchemes.h"

void registerUrlSchemes()
{
    // Each reader that serves documents over a scheme of its own adds its
    // QWebEngineUrlScheme::registerScheme call here.
}
