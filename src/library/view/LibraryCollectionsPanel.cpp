/*
 * Fills a popup list with scopes and carries out what its rows ask for. Two sources feed it, the
 * collection store and the controller's scope; a change signal from either one makes rebuild()
 * throw the rows away and create them again, so the check marks are recomputed, not patched.
 * Naming a folder takes a detour: the panel turns into a tool window, a dialog opens without
 * blocking, and the dialog's finished signal turns the panel back into a popup. A flag shared by
 * holdOpen() and hideEvent() tells that change of window type from a real close.
 */
#include "library/view/LibraryCollectionsPanel.h"

#include "design/widgets/IconLibrary.h"
#include "design/widgets/PopupPlacement.h"
#include "library/store/CollectionStore.h"
#include "library/view/FilterCheckRow.h"
#include "library/window/LibraryController.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

LibraryCollectionsPanel::LibraryCollectionsPanel(DesignContext design,
                                                 LibraryController &controller,
                                                 CollectionStore &collections, QWidget *parent)
    : LibraryPopupPanel(design, 220, parent)
    , m_controller(controller)
    , m_collections(collections)
{
    setObjectName(QStringLiteral("libraryCollectionsPanel"));
    setAccessibleName(tr("Favorites"));
    connect(&collections, &CollectionStore::collectionsChanged, this,
            &LibraryCollectionsPanel::rebuild);
    connect(&controller, &LibraryController::scopeChanged, this, &LibraryCollectionsPanel::rebuild);
    // The signals connected above report later changes, so the first fill has to be done by hand.
    rebuild();
}

void LibraryCollectionsPanel::rebuild()
{
    clearColumn();
    const LibraryScope scope = m_controller.scope();
    auto *all = new FilterCheckRow(m_design, tr("All"), scope.isAll(), rowHeight, this);
    connect(all, &QAbstractButton::clicked, this, [this] {
        m_controller.setScope(LibraryScope::all());
        hide();
    });
    column()->addWidget(all);

    // Without folders the section's divider and header are left out too, and "All" is followed
    // directly by the divider of the last row.
    const QList<BookCollection> folders = m_collections.collections();
    if (!folders.isEmpty()) {
        addDivider(6, 8);
        addSectionHeader(tr("Favorites"), 12, 0);
        for (const BookCollection &folder : folders) {
            const LibraryScope folderScope = LibraryScope::collection(folder.id, folder.name);
            auto *row
                = new FilterCheckRow(m_design, folder.name, scope == folderScope, rowHeight, this);
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            // The handlers run long after this loop, when the local list is gone, so they capture
            // copies of the id and the scope and not a reference to the folder.
            const QString id = folder.id;
            connect(row, &QAbstractButton::clicked, this, [this, folderScope] {
                m_controller.setScope(folderScope);
                hide();
            });
            connect(row, &QWidget::customContextMenuRequested, this, [this, row, id](QPoint at) {
                QMenu menu(row);
                QAction *remove = menu.addAction(tr("Delete Favorites Folder"));
                remove->setIcon(IconLibrary::pixmap(QStringLiteral("trash"), 14, Qt::red));
                // exec() blocks until the menu closes and returns the chosen action, or null when
                // it is dismissed, so a dismissed menu deletes nothing.
                if (menu.exec(PopupPlacement::within(row, row->mapToGlobal(at), menu.sizeHint()))
                    == remove)
                    deleteFolder(id);
            });
            column()->addWidget(row);
        }
    }
    addDivider(6, 8);
    auto *create = new FilterCheckRow(m_design, tr("New Favorites Folder"), false, rowHeight, this);
    // Queued: the panel's window changes its type, which must not happen
    // inside the click on one of its rows.
    connect(create, &QAbstractButton::clicked, this, &LibraryCollectionsPanel::askForNewFolder,
            Qt::QueuedConnection);
    column()->addWidget(create);
    // The number of rows may differ from the last fill, so the panel is fitted to its content
    // again.
    adjustSize();
}

void LibraryCollectionsPanel::createFolder(const QString &name)
{
    // The trimmed text is what gets stored: "  Poems " becomes a folder called "Poems".
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty())
        m_collections.create(trimmed);
}

void LibraryCollectionsPanel::deleteFolder(const QString &collectionId)
{
    m_collections.deleteCollection(collectionId);
    // The scope is read after the deletion. If it still names the deleted folder the library goes
    // back to "All"; a scope on another folder is left as it is.
    const LibraryScope scope = m_controller.scope();
    if (!scope.isAll() && scope.id == collectionId)
        m_controller.setScope(LibraryScope::all());
}

// Returns early when the window type is already the wanted one, for instance holdOpen(false) on a
// panel that is still a popup, and when a hidden panel is asked to hold.
void LibraryCollectionsPanel::holdOpen(bool hold)
{
    // Held while it is a window of its own rather than a popup.
    if (hold == (windowType() == Qt::Tool) || (hold && !isVisible()))
        return;
    // Changing the flags of a window makes Qt hide it, so the geometry is saved first, then
    // restored before show() brings the panel back.
    const QRect frame = geometry();
    // Must be set before the flags change, because the hide event that this causes is handled by
    // hideEvent() below.
    m_changingType = true;
    setWindowFlags((hold ? Qt::Tool : Qt::Popup) | Qt::FramelessWindowHint);
    setGeometry(frame);
    show();
    m_changingType = false;
    if (!hold)
        activateWindow();
}

void LibraryCollectionsPanel::hideEvent(QHideEvent *event)
{
    if (m_changingType) {
        // Goes past the popup panel's own handler straight to QWidget, so a change of type is not
        // treated there as a close.
        QWidget::hideEvent(event);
        return;
    }
    LibraryPopupPanel::hideEvent(event);
}

void LibraryCollectionsPanel::askForNewFolder()
{
    // Comes before the dialog is created and opened, so the panel is no longer a popup by the time
    // the dialog appears.
    holdOpen(true);
    // Over the library window, whose panel stays in sight beside it.
    auto *dialog = new QDialog(parentWidget() ? parentWidget()->window() : this);
    dialog->setObjectName(QStringLiteral("newFavoritesFolderDialog"));
    dialog->setWindowTitle(tr("New Favorites Folder"));
    // The dialog frees itself once closed; no member keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(tr("New Favorites Folder"), dialog);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    layout->addWidget(title);
    auto *field = new QLineEdit(dialog);
    field->setPlaceholderText(tr("Favorite Folder Name"));
    field->setAccessibleName(tr("Favorite Folder Name"));
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *create = buttons->addButton(tr("New"), QDialogButtonBox::AcceptRole);
    create->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QPointer<LibraryCollectionsPanel> self(this);
    connect(dialog, &QDialog::accepted, this, [self, field] {
        if (self)
            self->createFolder(field->text());
    });
    // Queued: not inside the dialog's own button click.
    connect(
        dialog, &QDialog::finished, this, [this] { holdOpen(false); }, Qt::QueuedConnection);
    // Emitted once the dialog is fully built and connected, but before it is shown.
    Q_EMIT newFolderDialogShown(dialog);
    // open() returns at once, so the answer arrives through the accepted and finished connections
    // above.
    dialog->open();
}

} // namespace folivo
