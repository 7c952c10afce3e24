/*
 * Turns drags over a widget into imports through an event filter, so the widget needs no subclass.
 * While dragging, only the presence of URLs is checked; the drop reads the paths and passes them
 * to the import service, or their error to onFailed.
 */
#include "intake/ImportDropTarget.h"

#include "import/ImportFileSelection.h"
#include "intake/ImportService.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace folivo {

ImportDropTarget::ImportDropTarget(QWidget *target, ImportService &service, ImportHandlers handlers)
    : QObject(target)
    , m_target(target)
    , m_service(service)
    , m_handlers(std::move(handlers))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool ImportDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    // The filter could be installed on other objects too; their events pass through untouched.
    if (watched != m_target)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        if (drag->mimeData() && drag->mimeData()->hasUrls()) {
            drag->acceptProposedAction();
            return true;
        }
        return false;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasUrls())
            return false;
        drop->acceptProposedAction();
        const Expected<QStringList> paths
            = ImportFileSelection::droppedPaths(drop->mimeData()->urls());
        if (!paths) {
            if (m_handlers.onFailed)
                m_handlers.onFailed(paths.error(), QString());
            // The refused drop still counts as handled, so the widget does not process it again.
            return true;
        }
        if (m_onDropRead)
            m_onDropRead();
        // Just these two callbacks are passed on; anything else set in m_handlers stays here.
        ImportHandlers handlers;
        handlers.onFailed = m_handlers.onFailed;
        handlers.onSignInRequired = m_handlers.onSignInRequired;
        m_service.importFiles(*paths, ImportSource::drop, false, handlers);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace folivo
