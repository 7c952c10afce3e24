#pragma once

#include "platform/CancellationToken.h"
#include "service/Unit.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <utility>

struct sqlite3;

namespace folivo {

// The per-book full-text index: one SQLite database with an FTS5 table of
// text units ("fts") and the signature each book was indexed from
// ("indexed"), shared by every account of the device: "search-index.sqlite"
// in the state folder, opened by the composition root, which has it forget
// the books the library deletes.
//
// It answers only queries written in CJK characters: every CJK character of
// the indexed text is set apart by spaces, so the unicode61 tokenizer makes
// each one a token, and a query becomes the phrase of its characters. (The
// trigram tokenizer cannot match a term shorter than three characters, and
// most Chinese words are two.) The index is an accelerator: when it cannot
// answer, the caller scans the book itself and asks for a rebuild.
//
// Every use of the connection is serialised by one lock; searches read through
// a second connection with a lock of its own, so a running rebuild never
// holds them up. Each book's rows are one range of row ids, recorded with its
// signature, so a search reads only that book's matches. Rebuilds run on the
// index's own background thread, one at a time, in one transaction each: a
// rebuild that fails at any step or is cancelled rolls back, leaving the
// book's previous rows and signature as they were. A database file that is
// not a database or is found damaged is set aside and created afresh; its
// books are then rebuilt as they are searched.
class BookSearchIndex
{
public:
    // (uid, text) of each unit, in reading order.
    using Rows = QList<std::pair<QString, QString>>;
    using RowsSource = std::function<Rows()>;

    // Opens (or creates) the database at `databasePath`; isOpen() tells whether it worked.
    explicit BookSearchIndex(const QString &databasePath);
    // Cancels the running rebuilds and waits for them.
    ~BookSearchIndex();
    BookSearchIndex(const BookSearchIndex &) = delete;
    BookSearchIndex &operator=(const BookSearchIndex &) = delete;

    bool isOpen() const;
    QString databasePath() const { return m_path; }

    // The uids of the only units that can hold `query`, in reading order; an
    // empty list is an answer (no unit can). Nothing when the index cannot
    // answer: the query is not purely CJK, the book is not indexed or was
    // indexed from other content (`signature` differs), or the database failed.
    std::optional<QStringList> search(const QString &bookId, const QString &signature,
                                      const QString &query);
    // The same where the book's content file is known by its stamp (size,
    // modification time, file number; empty when not known): when the index
    // was built from the file with that stamp, `signature` is not called.
    std::optional<QStringList> search(const QString &bookId, const QString &contentStamp,
                                      const std::function<QString()> &signature,
                                      const QString &query);

    // For a search of the whole library: the uids of the only units that can
    // hold `query` in each book of `contentStamps` (id and the stamp of its
    // content file, taken before the file is read) whose index was built from
    // the file with that stamp, in reading order, from one read of the index
    // rather than one per book (each read's cost grows with the whole index).
    // A book left out of the answer is not answered for (not indexed, another
    // file, no stamp). Nothing when the query is not purely CJK or the
    // database failed.
    std::optional<QHash<QString, QStringList>>
    searchLibrary(const QHash<QString, QString> &contentStamps, const QString &query);

    // Starts a rebuild of the book in the background unless one is running;
    // `rows` is called there.
    void ensureIndexed(const QString &bookId, const QString &signature, RowsSource rows);
    // The same with the content file's stamp kept beside the signature, which
    // is computed on the index's thread.
    void ensureIndexed(const QString &bookId, const QString &contentStamp,
                       std::function<QString()> signature, RowsSource rows);
    // What a rebuild is made from.
    struct Source
    {
        QString contentStamp; // empty when not known
        QString signature;
        Rows rows;
    };
    // The same with the book read on the index's thread when its rebuild
    // starts (nothing when it cannot be read: no rebuild), so no book's text
    // is held while it waits its turn.
    void ensureIndexed(const QString &bookId, std::function<std::optional<Source>()> read);
    // Stops the book's running rebuild (it rolls back).
    void cancelBuild(const QString &bookId);
    // Whether a rebuild of the book is queued or running.
    bool isBuilding(const QString &bookId) const;
    // Waits until every rebuild started so far has ended (tests, shutdown).
    void waitForBuilds();

    // Deletes the book's rows and signature (after stopping its rebuild).
    void removeBook(const QString &bookId);
    // Deletes every book's rows and signatures (the account was deleted).
    void removeAll();

    // The signature the book's index is kept under: a SHA-256 of every unit's
    // uid and text, so any change of the text, however small, is seen.
    // The last answer is kept for the same unit list, so searching one open
    // book again does not hash it again.
    QString contentSignature(const QList<Unit> &units);

    // The FTS5 phrase for a query made only of CJK letters (white space,
    // punctuation and symbols skipped): the characters joined by spaces in
    // double quotes. Nothing when anything else is in it (a Latin letter, a
    // digit) or no character is left.
    static std::optional<QString> matchQuery(const QString &query);
    // The text with every CJK character set apart by spaces.
    static QString indexBody(const QString &text);

    // Rows and books stored, for tests and the benchmark.
    int rowCount(const QString &bookId);
    std::optional<QString> storedSignature(const QString &bookId);

private:
    bool openLocked();
    void closeLocked();
    // Sets the damaged file aside and creates a fresh database.
    void resetLocked();
    bool execute(const char *sql);
    bool deleteWhereBook(const char *sql, const QString &bookId);
    struct Entry
    {
        QString signature;
        qint64 firstRow = 1; // the book's rows in "fts" (none when lastRow < firstRow)
        qint64 lastRow = 0;
        QString contentStamp; // the content file indexed, when known
    };
    static std::optional<Entry> entryLocked(sqlite3 *db, const QString &bookId, bool *damaged);
    std::optional<QStringList> searchReader(const QString &bookId, const QString &contentStamp,
                                            const std::function<QString()> &signature,
                                            const QString &phrase, bool *damaged);
    // The rebuild itself; false when it rolled back.
    bool rebuild(const QString &bookId, const QString &signature, const QString &contentStamp,
                 const Rows &rows, const CancellationToken &token);
    static bool isDamage(int resultCode);

    const QString m_path;
    mutable QMutex m_lock; // guards the connection; taken before m_readLock
    sqlite3 *m_db = nullptr;
    QMutex m_readLock; // guards the searches' connection
    sqlite3 *m_reader = nullptr;

    mutable QMutex m_buildLock; // guards m_building
    QHash<QString, CancellationToken> m_building;
    QThreadPool m_pool;

    QMutex m_signatureLock; // guards the two below
    QList<Unit> m_signedUnits;
    QString m_signature;
};

} // namespace folivo
