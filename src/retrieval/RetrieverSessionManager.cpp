/*
 * Keeps a short list of per-book retrieval sessions in memory, where list order stands for recency
 * of use. Lookups and inserts both put the book at the front, so the entry at the back is the one
 * to drop. Callers get copies, so a session in use outlives its removal here.
 */
#include "retrieval/RetrieverSessionManager.h"

#include <QMutexLocker>

#include <cstdio>

namespace folivo {

std::optional<RetrieverSession> RetrieverSessionManager::getSession(const QString &bookId)
{
    QMutexLocker locker(&m_lock);
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions.at(i).bookId == bookId) {
            m_sessions.move(i, 0);
            return m_sessions.first();
        }
    }
    return std::nullopt;
}

void RetrieverSessionManager::addSession(const RetrieverSession &session)
{
    QMutexLocker locker(&m_lock);
    // Earlier adds went through this same search, so a book has at most one entry and the loop can
    // stop at the first.
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions.at(i).bookId == session.bookId) {
            m_sessions.removeAt(i);
            break;
        }
    }
    m_sessions.prepend(session);
    while (m_sessions.size() > capacity)
        m_sessions.removeLast();
}

void RetrieverSessionManager::clearSession(const QString &bookId)
{
    QMutexLocker locker(&m_lock);
    m_sessions.removeIf([&bookId](const RetrieverSession &s) { return s.bookId == bookId; });
}

void RetrieverSessionManager::clearAll()
{
    QMutexLocker locker(&m_lock);
    m_sessions.clear();
}

void RetrieverSessionManager::handleMemoryWarning()
{
    QMutexLocker locker(&m_lock);
    m_sessions.clear();
    std::fputs("[RetrieverSessionManager] Received memory warning, cleared all sessions.\n",
               stdout);
    std::fflush(stdout);
}

QStringList RetrieverSessionManager::bookIds() const
{
    QMutexLocker locker(&m_lock);
    QStringList ids;
    for (const RetrieverSession &s : m_sessions)
        ids.append(s.bookId);
    return ids;
}

} // namespace folivo
