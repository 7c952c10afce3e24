/*
 * Shows one dialog at a time and queues the rest in order of arrival. Holds keep new dialogs from
 * appearing, and registered hosts decide whether there is anywhere to show them. While nothing is
 * held, the queue only waits behind a current dialog; dismiss() and release() keep this true by
 * moving the next one up.
 */
#include "design/LivoDialogCenter.h"

#include <QMetaObject>
#include <QPointer>

namespace folivo {

LivoDialogCenter::LivoDialogCenter(QObject *parent)
    : QObject(parent)
{
}

void LivoDialogCenter::present(const LivoDialogSpec &spec)
{
    if (!m_current && m_holds == 0) {
        m_current = spec;
        Q_EMIT currentChanged();
    } else {
        m_queue.append(spec);
    }
}

void LivoDialogCenter::dismiss()
{
    // Under a hold the current dialog goes away but the queue stays put until release().
    if (m_queue.isEmpty() || m_holds > 0)
        m_current.reset();
    else
        m_current = m_queue.takeFirst();
    Q_EMIT currentChanged();
}

void LivoDialogCenter::hold() { ++m_holds; }

void LivoDialogCenter::release()
{
    // Surplus releases are ignored, so the count never drops below zero.
    if (m_holds == 0)
        return;
    --m_holds;
    if (m_holds == 0 && !m_current && !m_queue.isEmpty()) {
        m_current = m_queue.takeFirst();
        Q_EMIT currentChanged();
    }
}

void LivoDialogCenter::registerHost(const QUuid &hostId)
{
    // Counts registrations per host: one that registers twice stays on the stack until it has
    // unregistered twice, and keeps its place there.
    m_hostCounts[hostId] += 1;
    if (!m_hostStack.contains(hostId)) {
        m_hostStack.append(hostId);
        Q_EMIT hostStackChanged();
    }
}

void LivoDialogCenter::unregisterHost(const QUuid &hostId)
{
    const int count = m_hostCounts.value(hostId, 1);
    if (count > 1) {
        m_hostCounts[hostId] = count - 1;
        return;
    }
    m_hostCounts.remove(hostId);
    m_hostStack.removeAll(hostId);
    Q_EMIT hostStackChanged();
    if (m_hostStack.isEmpty()) {
        // Deferred: a window whose content is rebuilt registers again within
        // the same turn, and then nothing is cancelled.
        QPointer<LivoDialogCenter> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->cancelPendingIfNoHost();
            },
            Qt::QueuedConnection);
    }
}

void LivoDialogCenter::cancelPendingIfNoHost()
{
    if (!m_hostStack.isEmpty())
        return;
    QList<LivoDialogSpec> pending;
    if (m_current)
        pending.append(*m_current);
    pending.append(m_queue);
    if (pending.isEmpty())
        return;
    // State is emptied and announced before the callbacks run on the local copy, so an onCancel
    // that presents a new dialog neither disturbs the loop nor loses that dialog.
    m_current.reset();
    m_queue.clear();
    Q_EMIT currentChanged();
    for (const LivoDialogSpec &spec : pending) {
        if (spec.onCancel)
            spec.onCancel();
    }
}

} // namespace folivo
