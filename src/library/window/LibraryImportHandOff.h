#pragma once

#include "import/ImportHandlers.h"
#include "import/ImportSource.h"
#include "library/window/BookListItem.h"
#include "library/window/LibraryImportEntry.h"

#include <QStringList>

namespace folivo {

class LibraryController;

// What the library hands to the import: the files chosen or dropped, the
// import panel and the shelf's import entry, and the import placeholders'
// actions. Part of the controller.
class LibraryImportHandOff
{
public:
    explicit LibraryImportHandOff(LibraryController &controller);

    // The import's callbacks: failures to the banner, sign-in to the sheet.
    ImportHandlers importHandlers();
    // Asks the window for the import panel (the import command, the empty
    // library's button, the cloud failure dialog's "choose a file").
    void presentImportPanel();
    // The shelf's import entry was activated: the import panel for
    // "Import", the folder's book picker for "Add Books".
    void handleImportEntry(LibraryImportEntry entry);
    // Files chosen in the import panel, or dropped on the library.
    void importFiles(const QStringList &filePaths);
    void importDroppedFiles(const QStringList &filePaths);
    // A placeholder's one action, as its "Remove" or "Cancel" says (chosen
    // by its source): the failure is dismissed, or the file's import is
    // stopped. Nothing is asked or shown; the placeholder goes with its
    // source when the items are rebuilt.
    void removeOrCancel(const BookPlaceholderItem &item);
    // A click on a placeholder: what it stands for, in the toast.
    void explainPlaceholder(const BookPlaceholderItem &item);

private:
    void importFrom(const QStringList &filePaths, ImportSource source);

    LibraryController &m_controller;
};

} // namespace folivo
