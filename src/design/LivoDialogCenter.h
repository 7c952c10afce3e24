#pragma once

#include "design/LivoDialogSpec.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

namespace folivo {

// The application-wide service through which subsystems raise dialogs. One
// dialog is current; the others wait first in, first out. Dialog hosts (one
// per main window) register while on screen and draw the current dialog.
// When the last host leaves and none registers before the event loop's next
// turn, every pending dialog is cancelled (onCancel only), so no caller is
// left without an answer. Main thread only.
class LivoDialogCenter : public QObject
{
    Q_OBJECT
public:
    explicit LivoDialogCenter(QObject *parent = nullptr);

    // Shows the dialog at once when nothing is current, else queues it.
    void present(const LivoDialogSpec &spec);
    // Ends the current dialog and makes the next waiting one current. Only
    // the dialog view calls it, before it runs the answer's callback.
    void dismiss();

    // A question shown outside the centre (a window-modal sheet) holds the
    // centre while it is on screen: dialogs presented meanwhile wait, so only
    // one question shows at a time. Holds count; the last release shows the
    // next waiting dialog.
    void hold();
    void release();
    bool isHeld() const { return m_holds > 0; }

    void registerHost(const QUuid &hostId);
    void unregisterHost(const QUuid &hostId);

    const std::optional<LivoDialogSpec> &current() const { return m_current; }
    const QList<QUuid> &hostStack() const { return m_hostStack; }
    const QList<LivoDialogSpec> &queue() const { return m_queue; }
    int hostCount(const QUuid &hostId) const { return m_hostCounts.value(hostId); }

Q_SIGNALS:
    void currentChanged();
    void hostStackChanged();

private:
    // The deferred clean-up scheduled when the last host leaves.
    void cancelPendingIfNoHost();

    std::optional<LivoDialogSpec> m_current;
    QList<QUuid> m_hostStack;
    QList<LivoDialogSpec> m_queue;
    QHash<QUuid, int> m_hostCounts;
    int m_holds = 0;
};

} // namespace folivo
