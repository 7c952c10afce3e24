/*
 * Builds a file dialog, shows it without waiting, and hands the chosen files to the import service
 * when the dialog reports them. Cancelling reports no files, so nothing is imported.
 */
#include "intake/ImportOpenPanel.h"

#include "design/widgets/SheetShadow.h"
#include "import/ImportLastFolder.h"
#include "import/ImportPolicy.h"
#include "intake/ImportService.h"

#include <QFileDialog>

namespace folivo {

QFileDialog *ImportOpenPanel::open(DesignContext design, QWidget *parent, ImportService &service,
                                   const Defaults &defaults, ImportHandlers handlers)
{
    auto *panel
        = new QFileDialog(parent, QCoreApplication::translate("ImportOpenPanel", "Import Books"));
    // The dialog deletes itself when closed, so the returned pointer is valid only until then.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // A dialog is a window of its own: without this it keeps the light
    // palette when the window it belongs to is dark.
    panel->setAttribute(Qt::WA_WindowPropagation);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilters(ImportPolicy::openPanelNameFilters());
    // With no remembered folder the dialog keeps its own starting directory.
    if (const std::optional<QString> folder = ImportLastFolder::path(defaults))
        panel->setDirectory(*folder);
    ImportService *entry = &service;
    // The service is also the connection's context object: if it is destroyed first, the
    // connection ends and the captured pointer is not used.
    QObject::connect(panel, &QFileDialog::filesSelected, &service,
                     [entry, handlers](const QStringList &files) {
                         ImportHandlers forwarded;
                         forwarded.onFailed = handlers.onFailed;
                         forwarded.onSignInRequired = handlers.onSignInRequired;
                         entry->importFiles(files, ImportSource::picker, false, forwarded);
                     });
    panel->setWindowModality(Qt::WindowModal);
    SheetShadow::cast(design, panel);
    panel->open();
    return panel;
}

} // namespace folivo
