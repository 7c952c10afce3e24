#pragma once

#include "design/DesignContext.h"
#include "import/ImportHandlers.h"

class QFileDialog;
class QWidget;

namespace folivo {

class Defaults;
class ImportService;

// The open panel for importing: the eight book types, several files but no
// folders, opening in the folder of the last batch chosen here. The chosen
// files go to the import entry with the source "picker". The panel is
// window-modal, set apart from its window by the sheets' rim and shadow,
// and never blocks the event loop.
namespace ImportOpenPanel {

QFileDialog *open(DesignContext design, QWidget *parent, ImportService &service,
                  const Defaults &defaults, ImportHandlers handlers);

} // namespace ImportOpenPanel

} // namespace folivo
