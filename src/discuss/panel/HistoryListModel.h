#pragma once

#include "discuss/engine/DiscussThread.h"

#include <QDateTime>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;

// The history popover, headless: the book's threads in the engine's order,
// filtered by the search text (titles and every turn's text), each with its
// display title and caption, the hovered row, the delete confirmation and
// the share routing. Selecting a thread asks the popover to close.
class HistoryListModel : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        // The root's clock. Required.
        std::function<QDateTime()> now;
        std::function<bool()> isSignedIn;
        // The threads that have a public link.
        std::function<QSet<QString>()> sharedThreadIds;
    };

    HistoryListModel(std::shared_ptr<DiscussViewModel> model, Services services,
                     QObject *parent = nullptr);

    DiscussViewModel &model() const { return *m_model; }

    const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    QList<DiscussThread> filteredThreads() const;
    static QList<DiscussThread> filter(const QList<DiscussThread> &threads, const QString &query);
    // "No conversation history" or "No matching conversations found".
    QString emptyText() const;

    static QString displayTitle(const DiscussThread &thread);
    // The caption line: "Page 12", the age, and "· Shared".
    QStringList caption(const DiscussThread &thread) const;
    static QString relativeAge(const QDateTime &then, const QDateTime &now);
    static bool isShareable(const DiscussThread &thread);
    bool isActive(const QString &threadId) const;
    bool isStreaming(const QString &threadId) const;
    bool isShared(const QString &threadId) const;
    // A hovered row shows the delete button unless its answer streams.
    bool showsDelete(const QString &threadId) const;

    const std::optional<QString> &hoveredThreadId() const { return m_hovered; }
    void pointerEntered(const QString &threadId);
    // Clears the hover only when it is still this row's.
    void pointerLeft(const QString &threadId);

    void select(const QString &threadId);
    const std::optional<DiscussThread> &pendingDeletion() const { return m_pendingDeletion; }
    void requestDeletion(const QString &threadId);
    void confirmDeletion();
    void cancelDeletion();
    void share(const QString &threadId);

Q_SIGNALS:
    void changed();
    void dismissRequested();
    void deletionRequested();
    void shareRequested(const folivo::DiscussThread &thread);
    void signInRequested();

private:
    std::optional<DiscussThread> threadOf(const QString &threadId) const;

    std::shared_ptr<DiscussViewModel> m_model;
    Services m_services;
    QString m_query;
    std::optional<QString> m_hovered;
    std::optional<DiscussThread> m_pendingDeletion;
};

} // namespace folivo
