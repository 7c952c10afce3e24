#include "app/UrlSchemes.h"

#include "reader/epub/EpubSchemeHandler.h"

void registerUrlSchemes()
{
    // WebEngine only accepts scheme registrations before the application
    // object exists; every reader scheme is registered from here.
    registerReaderUrlSchemes();
}
