#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

// The library's backup exports, one at a time in the order they were asked
// for. Each job writes one book's package file through the writer, by
// default the book bundles' export (BookBundleManager::exportBackup), which
// does its file work off the main thread; tests may hand over another.
// Main thread.
class BackupExportQueue : public QObject
{
    Q_OBJECT
public:
    // Writes the book's package to the path.
    using Writer = std::function<QCoro::Task<Expected<void>>(const QString &bookId,
                                                             const QString &destinationPath)>;
    using Completion = std::function<void(const Expected<QString> &written)>;
    using Toast = std::function<void(const QString &text)>;

    struct Job
    {
        QString bookId;
        QString title;
        QString destination;
        Completion completion;
    };

    // The extension of a backup package.
    static inline const QString packageExtension = QStringLiteral("folivo");

    explicit BackupExportQueue(Writer writer = {}, QObject *parent = nullptr);
    ~BackupExportQueue() override;

    // An empty writer puts the book bundles' export back.
    void setWriter(Writer writer);

    const QList<Job> &pending() const { return m_pending; }
    const std::optional<QString> &runningId() const { return m_runningId; }
    // Where the pending jobs and the running one write.
    QStringList destinations() const;
    // Whether the book is being exported or waits for its turn.
    bool isExporting(const QString &bookId) const;

    // Adds the job unless the book is already exporting ("Already exporting
    // this file"); tells through `toast` whether it starts or waits, and
    // starts the next job. False when nothing was added.
    bool enqueue(const QString &bookId, const QString &title, const QString &destination,
                 const Toast &toast, Completion completion);
    // The same without the check and the toast (a bulk export checks first).
    void append(Job job);
    // "Exporting backup: <title>…" for the only job, else "Queued for export:
    // <title> (<n> ahead)".
    QString queuedText(const QString &title) const;
    void runNext();

    // The title as one file name: no folder separators or control characters,
    // never empty.
    static QString safeFileName(const QString &title);
    // "<folder>/<safe title>.folivo", or with " 2", " 3"... before the
    // extension when that name is taken by a file or by another name in
    // `taken` (which the chosen path joins).
    static QString uniquePackagePath(const QString &folder, const QString &title,
                                     QStringList &taken);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(Job job);

    Writer m_writer;
    QList<Job> m_pending;
    std::optional<QString> m_runningId;
    QString m_runningDestination;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
