#pragma once

#include "import/ImportHandlers.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace folivo {

class ImportService;

// Makes a widget take dropped files and import them (source "drop"). A drop
// of more than 50 items, or of anything that is not a local file, imports
// nothing and reports its error; otherwise the files go to the import entry
// with the given onFailed and onSignInRequired handlers.
class ImportDropTarget : public QObject
{
    Q_OBJECT
public:
    // `target` accepts drops from now on; the drop target becomes its child.
    ImportDropTarget(QWidget *target, ImportService &service, ImportHandlers handlers);
    // Runs when a drop's files were read, before they are imported: the
    // window's earlier import error goes away.
    void setOnDropRead(std::function<void()> onDropRead) { m_onDropRead = std::move(onDropRead); }

    QWidget *target() const { return m_target; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_target;
    ImportService &m_service;
    ImportHandlers m_handlers;
    std::function<void()> m_onDropRead;
};

} // namespace folivo
