#pragma once

#include "app/FileOpenRouter.h"
#include "import/ImportHandlers.h"
#include "platform/RequiredMembers.h"

#include <QObject>
#include <QString>

#include <functional>

namespace folivo {

class ImportService;
class NotificationCenter;

// A window's side of files opened from outside: the files of each batch the
// router sends that this window claims are imported together, as one batch
// with one question (files inside the sync folder of book bundles are left
// alone), and a book the import made ready to reveal is opened in every
// window.
class OpenedFileImporter : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        FileOpenRouter *router = nullptr;
        ImportService *importService = nullptr;
        NotificationCenter *center = nullptr;
        // The folder of synced book bundles (never imported from).
        QString bundlesRoot;
        // Opens the book in the window.
        std::function<void(const QString &bookId)> openBook;
        // Shows why a file did not import (the window's failure banner), so
        // that a refused file leaves no failed row in the library; empty:
        // the cloud import coordinator's failure record shows it.
        ImportFailureCallback showError;

        // The required members left empty.
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("router", router)
                .require("importService", importService)
                .require("center", center)
                .require("bundlesRoot", bundlesRoot)
                .require("openBook", openBook)
                .unset();
        }
    };

    explicit OpenedFileImporter(Services services, QObject *parent = nullptr);
    ~OpenedFileImporter() override;

    // The window's content has appeared: requests held until now arrive.
    void windowAppeared();
    // Imports the files of one batch that are not a bundle's and that no
    // other window claimed, as one import batch.
    void importOpened(const QList<FileOpenRouter::Request> &requests);

private:
    Services m_services;
};

} // namespace folivo
