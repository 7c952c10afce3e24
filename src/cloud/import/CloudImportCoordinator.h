#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace folivo {

// Sends imported books to the service for processing and brings the results
// back.
//
// So far it keeps the books it holds (queued, waiting to resume, being
// prepared, active) and stops a book's processing on request; uploads, jobs
// and polling come with cloud import. The composition root has it follow the
// library's events (a deleted book, a removed download). Main thread.
class CloudImportCoordinator : public QObject
{
    Q_OBJECT
public:
    explicit CloudImportCoordinator(QObject *parent = nullptr);

    // Stops any cloud processing of the book and records the cancellation for
    // the service; nothing for a book being re-imported.
    virtual void cancel(const QString &bookId);

    void enqueue(const QString &bookId) { m_queued.insert(bookId); }
    void setReimporting(const QString &bookId, bool reimporting);
    bool isHolding(const QString &bookId) const { return m_queued.contains(bookId); }
    // Cancellations not yet told to the service, in the order they were made.
    QStringList pendingCancellations() const { return m_cancellations; }

private:
    QSet<QString> m_queued;
    QSet<QString> m_reimporting;
    QStringList m_cancellations;
};

} // namespace folivo
