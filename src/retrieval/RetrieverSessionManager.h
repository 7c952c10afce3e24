#pragma once

#include "retrieval/RetrieverSession.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The sessions of the three most recently used books, most recent first. A book's session
// is dropped (clearSession) whenever the store says its index files changed (the
// composition root connects it); nothing else expires. Every operation is atomic under one lock and
// safe from any thread.
class RetrieverSessionManager
{
public:
    static constexpr int capacity = 3;

    RetrieverSessionManager() = default;
    RetrieverSessionManager(const RetrieverSessionManager &) = delete;
    RetrieverSessionManager &operator=(const RetrieverSessionManager &) = delete;

    // The book's session, moved to the front; nothing when the book has none.
    std::optional<RetrieverSession> getSession(const QString &bookId);
    // Stores the session at the front, replacing the book's earlier one and dropping the
    // least recently used beyond three.
    void addSession(const RetrieverSession &session);
    // Drops every session of the book.
    void clearSession(const QString &bookId);
    void clearAll();
    // Empties the cache and says so on standard output.
    void handleMemoryWarning();

    // The cached books, most recently used first.
    QStringList bookIds() const;

private:
    mutable QMutex m_lock;
    QList<RetrieverSession> m_sessions;
};

} // namespace folivo
