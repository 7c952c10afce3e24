#pragma once

#include "library/view/LibraryPopupPanel.h"

namespace folivo {

class CollectionStore;
class FilterCheckRow;
class LibraryController;

// The Favorites panel: "All", the favorites folders (each deletable from
// its context menu) and "New Favorites Folder". Choosing "All" or a folder
// sets the library's scope and closes the panel; a new folder is named in
// a small dialog and is not chosen; the panel stays open behind the dialog.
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

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void askForNewFolder();
    // While the dialog is up the panel is an ordinary window in the same
    // place: a popup would take every key and click the dialog needs, and
    // the dialog would close it. It is a popup again once the dialog closes.
    void holdOpen(bool hold);

    // The window type is changing: the panel is not closing.
    bool m_changingType = false;

    LibraryController &m_controller;
    CollectionStore &m_collections;
};

} // namespace folivo
