#pragma once

namespace folivo {

// Registers the application's custom URL schemes with the web engine.
// The web engine reads its scheme table once, when the application object is
// built: call this before the QApplication exists, and only once.
void registerUrlSchemes();

} // namespace folivo
