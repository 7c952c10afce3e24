#include "search/BookSearchIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace folivo {

BookSearchIndex::BookSearchIndex(const QString &databasePath)
{
    QDir().mkpath(QFileInfo(databasePath).absolutePath());
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(
        QFile::encodeName(databasePath).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    m_db = db;
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");
    execute("CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(body, bookId UNINDEXED, loc "
            "UNINDEXED, tokenize='unicode61 remove_diacritics 2')");
    execute("CREATE TABLE IF NOT EXISTS indexed(bookId TEXT PRIMARY KEY, sig TEXT NOT NULL)");
}

BookSearchIndex::~BookSearchIndex()
{
    if (m_db)
        sqlite3_close(m_db);
}

bool BookSearchIndex::isOpen() const
{
    QMutexLocker lock(&m_lock);
    return m_db != nullptr;
}

void BookSearchIndex::removeBook(const QString &bookId)
{
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return;
    deleteWhereBook("DELETE FROM fts WHERE bookId = ?1", bookId);
    deleteWhereBook("DELETE FROM indexed WHERE bookId = ?1", bookId);
}

void BookSearchIndex::execute(const char *sql)
{
    sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

void BookSearchIndex::deleteWhereBook(const char *sql, const QString &bookId)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    // Bound, never spliced into the statement: ids come from files and the service.
    const QByteArray id = bookId.toUtf8();
    sqlite3_bind_text(statement, 1, id.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

} // namespace folivo
