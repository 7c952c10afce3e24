#include "app/UrlSchemes.h"

#include "reader/epub/EpubSchemeHandler.h"

namespace folivo {

void registerUrlSchemes()
{
    // WebEngine only accepts scheme registrations before the application
    // object exists; every reader scheme is registered from here.
    registerReaderUrlSchemes();
}

} // namespace folivo
