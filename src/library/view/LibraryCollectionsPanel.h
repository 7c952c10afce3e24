#pragma once

#include "library/view/LibraryPopupPanel.h"

namespace folivo {

class CollectionStore;
class FilterCheckRow;
class LibraryController;

// The Favorites panel: "All", the favorites folders (each deletable from
// its context menu) and "New Favorites Folder". Choosing "All" or a folder
// sets the library's scope and closes the panel; a new folder is named in
// a small dialog and is not chosen.
class LibraryCollectionsPanel : public LibraryPopupPanel
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;

    LibraryCollectionsPanel(DesignContext design, LibraryController &controller,
                            CollectionStore &collections, QWidget *parent = nullptr);

    // The new-folder dialog's "New": a name trimmed to nothing creates nothing.
    void createFolder(const QString &name);
    void deleteFolder(const QString &collectionId);
    void rebuild();

Q_SIGNALS:
    // The new-folder dialog is about to open (tests answer it).
    void newFolderDialogShown(QWidget *dialog);

private:
    void askForNewFolder();

    LibraryController &m_controller;
    CollectionStore &m_collections;
};

} // namespace folivo
