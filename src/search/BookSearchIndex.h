#pragma once

#include <QMutex>
#include <QString>

struct sqlite3;

namespace folivo {

// The per-book full-text index: one SQLite database with an FTS5 table of
// text units ("fts") and the signature each book was indexed from
// ("indexed"), shared by every account of the device: "search-index.sqlite"
// in the state folder, opened by the composition root, which has it forget
// the books the library deletes.
//
// So far it opens (creating the schema) and forgets books; searching and
// rebuilding come with the text search.
class BookSearchIndex
{
public:
    // Opens (or creates) the database at `databasePath`; isOpen() tells whether it worked.
    explicit BookSearchIndex(const QString &databasePath);
    ~BookSearchIndex();
    BookSearchIndex(const BookSearchIndex &) = delete;
    BookSearchIndex &operator=(const BookSearchIndex &) = delete;

    bool isOpen() const;

    // Deletes the book's rows and signature, under the index's lock. Errors are
    // ignored; nothing happens when the database is not open.
    void removeBook(const QString &bookId);

private:
    void execute(const char *sql);
    void deleteWhereBook(const char *sql, const QString &bookId);

    mutable QMutex m_lock;
    sqlite3 *m_db = nullptr;
};

} // namespace folivo
