/*
 * Answers CJK phrase searches inside books from an SQLite FTS5 table that holds each book's rows
 * as one range of row ids. A search compares the book's stored stamp or signature with the
 * caller's and runs the phrase only if they agree; no value means the index cannot answer, an
 * empty list means no match. ensureIndexed queues builds on a one-thread pool, where rebuild
 * replaces a book's rows and its entry in one transaction. m_lock guards the writing connection
 * and m_readLock the reading one; where both are held, m_lock is taken first.
 */
#include "search/BookSearchIndex.h"

#include "search/SearchTextMatch.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace folivo {

namespace {

// How many rows a rebuild writes between two looks at its cancellation.
constexpr int cancelCheckEvery = 256;

// Owns one prepared statement and finalizes it on leaving scope, which covers the early returns of
// its users. Parameters count from 1 and columns from 0, as in SQLite.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_rc == SQLITE_OK && m_statement; }
    int prepareResult() const { return m_rc; }
    // Text is always bound, never spliced into the statement: it comes from
    // books, files and what the user types.
    bool bind(int index, qint64 value)
    {
        return sqlite3_bind_int64(m_statement, index, value) == SQLITE_OK;
    }
    bool bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, because utf8 is
        // gone by the time step() runs.
        return sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()),
                                 SQLITE_TRANSIENT)
            == SQLITE_OK;
    }
    int step() { return sqlite3_step(m_statement); }
    void reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    // An SQL NULL gives no value, an empty string an empty QString. The byte count is asked for
    // after the text, so it is the length of the UTF-8 form just fetched.
    std::optional<QString> text(int column) const
    {
        const unsigned char *value = sqlite3_column_text(m_statement, column);
        if (!value)
            return std::nullopt;
        return QString::fromUtf8(reinterpret_cast<const char *>(value),
                                 sqlite3_column_bytes(m_statement, column));
    }

private:
    sqlite3_stmt *m_statement = nullptr;
    int m_rc = SQLITE_ERROR;
};

// Sorts a query's code point three ways: blanks, punctuation and symbols are skipped (true,
// *collect false), CJK letters go into the phrase (true, *collect true), and anything else returns
// false, on which matchQuery gives up the whole query. In "第3章" the digit is neither skippable nor
// a letter, so the query is refused.
bool isCJKLetterOrSkippable(char32_t scalar, bool *collect)
{
    *collect = false;
    if (QChar::isSpace(scalar) || QChar::isPunct(scalar) || QChar::isSymbol(scalar))
        return true;
    if (QChar::isLetter(scalar) && SearchTextMatch::isCJKScalar(scalar)) {
        *collect = true;
        return true;
    }
    return false;
}

} // namespace

BookSearchIndex::BookSearchIndex(const QString &databasePath)
    : m_path(databasePath)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setThreadPriority(QThread::LowPriority);
    QMutexLocker lock(&m_lock);
    if (!openLocked())
        resetLocked();
}

// Cancels first so that a running build ends soon, then waits with neither lock held: a task takes
// m_lock in rebuild and m_buildLock at its end, so waiting under either would deadlock. The
// connections close last, since tasks use them.
BookSearchIndex::~BookSearchIndex()
{
    {
        QMutexLocker lock(&m_buildLock);
        for (const CancellationToken &token : std::as_const(m_building))
            token.cancel();
    }
    m_pool.waitForDone();
    QMutexLocker lock(&m_lock);
    closeLocked();
}

// Opens both connections and creates the tables if needed; the caller holds m_lock. When it
// returns false, both pointers are null and the file is closed, so it can be moved away.
bool BookSearchIndex::openLocked()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(
        QFile::encodeName(m_path).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    // The first statements read the file's header: a file that is not a
    // database, or whose schema cannot be read, fails here.
    const bool ok = execute("PRAGMA journal_mode=WAL") && execute("PRAGMA synchronous=NORMAL")
        && execute("CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(body, bookId UNINDEXED, "
                   "loc UNINDEXED, tokenize='unicode61 remove_diacritics 2')")
        && execute("CREATE TABLE IF NOT EXISTS indexed(bookId TEXT PRIMARY KEY, sig TEXT NOT "
                   "NULL, firstRow INTEGER NOT NULL, lastRow INTEGER NOT NULL, stamp TEXT)")
        && execute("SELECT count(*) FROM indexed");
    // An index written before each book's rows were found by their range
    // starts afresh; its books are rebuilt as they are searched.
    const bool current = ok
        && (execute("SELECT firstRow, lastRow, stamp FROM indexed LIMIT 0")
            || (execute("BEGIN") && execute("DROP TABLE indexed") && execute("DELETE FROM fts")
                && execute("CREATE TABLE indexed(bookId TEXT PRIMARY KEY, sig TEXT NOT NULL, "
                           "firstRow INTEGER NOT NULL, lastRow INTEGER NOT NULL, stamp TEXT)")
                && execute("COMMIT")));
    if (!current) {
        closeLocked();
        return false;
    }
    // Searches read through a connection of their own, so they never wait
    // for a rebuild's transaction (the log lets readers go on meanwhile).
    sqlite3 *reader = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &reader,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(reader);
        closeLocked();
        return false;
    }
    QMutexLocker readLock(&m_readLock);
    m_reader = reader;
    return true;
}

// Taking m_readLock waits for a search in progress, so the reader is not closed under it. A second
// call finds both pointers null and does nothing.
void BookSearchIndex::closeLocked()
{
    {
        QMutexLocker readLock(&m_readLock);
        if (m_reader)
            sqlite3_close(m_reader);
        m_reader = nullptr;
    }
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

// Starts a new, empty index file. The caller holds m_lock and must not hold m_readLock, which
// closeLocked takes. If reopening fails too, m_db and m_reader stay null: searches then give no
// value and rebuild returns false.
void BookSearchIndex::resetLocked()
{
    closeLocked();
    // Kept aside rather than deleted: it may tell what damaged it. Only the
    // latest damaged copy is kept; the index itself is rebuilt from the books.
    const QString aside = m_path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::rename(m_path, aside);
    QFile::remove(m_path);
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));
    openLocked();
}

// The low byte of an extended result code is its primary code: SQLITE_CORRUPT_VTAB is 267, and 267
// & 0xff gives 11, SQLITE_CORRUPT. Other failures, such as a locked database or a full disk, do
// not count as damage.
bool BookSearchIndex::isDamage(int resultCode)
{
    const int primary = resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool BookSearchIndex::isOpen() const
{
    QMutexLocker lock(&m_lock);
    return m_db != nullptr;
}

bool BookSearchIndex::execute(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The statement must take the book id as ?1 and no other parameter. bookId is UNINDEXED in fts, so
// a delete there reads through the table instead of looking the book up.
bool BookSearchIndex::deleteWhereBook(const char *sql, const QString &bookId)
{
    Statement statement(m_db, sql);
    if (!statement.ok() || !statement.bind(1, bookId))
        return false;
    return statement.step() == SQLITE_DONE;
}

// Works on either connection, under the lock that guards it. *damaged is not written on every
// path, so callers set it to false first. No value with *damaged false covers a book without an
// entry as well as failures that are not damage.
std::optional<BookSearchIndex::Entry>
BookSearchIndex::entryLocked(sqlite3 *db, const QString &bookId, bool *damaged)
{
    Statement statement(db, "SELECT sig, firstRow, lastRow, stamp FROM indexed WHERE bookId = ?1");
    if (!statement.ok()) {
        *damaged = isDamage(statement.prepareResult()) || isDamage(sqlite3_errcode(db));
        return std::nullopt;
    }
    statement.bind(1, bookId);
    const int rc = statement.step();
    if (rc == SQLITE_ROW) {
        const std::optional<QString> signature = statement.text(0);
        if (!signature)
            return std::nullopt;
        return Entry { *signature, statement.integer(1), statement.integer(2),
                       statement.text(3).value_or(QString()) };
    }
    *damaged = isDamage(rc);
    return std::nullopt;
}

std::optional<QStringList> BookSearchIndex::search(const QString &bookId, const QString &signature,
                                                   const QString &query)
{
    const std::optional<QString> phrase = matchQuery(query);
    if (!phrase)
        return std::nullopt;
    return search(
        bookId, QString(), [&signature] { return signature; }, query);
}

std::optional<QStringList> BookSearchIndex::search(const QString &bookId,
                                                   const QString &contentStamp,
                                                   const std::function<QString()> &signature,
                                                   const QString &query)
{
    const std::optional<QString> phrase = matchQuery(query);
    if (!phrase)
        return std::nullopt;
    bool damaged = false;
    std::optional<QStringList> locs
        = searchReader(bookId, contentStamp, signature, *phrase, &damaged);
    if (damaged) {
        // searchReader has released m_readLock by now, as resetLocked takes it again. The new file
        // is empty, so the book has to be indexed again.
        QMutexLocker lock(&m_lock);
        resetLocked();
        return std::nullopt;
    }
    return locs;
}

// Looks up the entry and runs the phrase under m_readLock. signature() is called with that lock
// held, and only when the stamps do not settle the matter, so a slow one delays other searches.
std::optional<QStringList> BookSearchIndex::searchReader(const QString &bookId,
                                                         const QString &contentStamp,
                                                         const std::function<QString()> &signature,
                                                         const QString &phrase, bool *damaged)
{
    QMutexLocker readLock(&m_readLock);
    if (!m_reader)
        return std::nullopt;
    // One read transaction, so the signature and the rows are of one state.
    if (sqlite3_exec(m_reader, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *damaged = isDamage(sqlite3_errcode(m_reader));
        return std::nullopt;
    }
    // A lambda, so that its early returns still reach the COMMIT below, with its statements
    // already finalized. A transaction left open would make the next BEGIN on this connection
    // fail.
    const auto answer = [&]() -> std::optional<QStringList> {
        const std::optional<Entry> stored = entryLocked(m_reader, bookId, damaged);
        if (!stored)
            return std::nullopt;
        // The same content file as indexed needs no hash of its text.
        const bool sameFile = !contentStamp.isEmpty() && stored->contentStamp == contentStamp;
        if (!sameFile && stored->signature != signature())
            return std::nullopt;
        // The book's rows are one range of row ids: a lookup by range reads
        // only this book's matches, not every book's.
        Statement statement(m_reader,
                            "SELECT loc FROM fts WHERE fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
                            "ORDER BY rowid");
        if (!statement.ok()) {
            *damaged = isDamage(statement.prepareResult());
            return std::nullopt;
        }
        statement.bind(1, phrase);
        // A book indexed without rows has the range 1 to 0, in which BETWEEN finds nothing, so the
        // answer is an empty list and not a missing one.
        statement.bind(2, stored->firstRow);
        statement.bind(3, stored->lastRow);
        QStringList locs;
        for (;;) {
            const int rc = statement.step();
            if (rc == SQLITE_DONE)
                return locs;
            if (rc != SQLITE_ROW) {
                *damaged = isDamage(rc);
                return std::nullopt;
            }
            const std::optional<QString> loc = statement.text(0);
            if (!loc)
                return std::nullopt;
            locs.append(*loc);
        }
    }();
    sqlite3_exec(m_reader, "COMMIT", nullptr, nullptr, nullptr);
    return answer;
}

// Searches many books in one pass over the matches. A book is in the result only if its given
// stamp is not empty and equals the stored one; without a match it maps to an empty list, which
// tells it apart from a book the index cannot answer for. Signatures play no part here.
std::optional<QHash<QString, QStringList>>
BookSearchIndex::searchLibrary(const QHash<QString, QString> &contentStamps, const QString &query)
{
    const std::optional<QString> phrase = matchQuery(query);
    if (!phrase)
        return std::nullopt;
    bool damaged = false;
    std::optional<QHash<QString, QStringList>> answer;
    {
        // The block around this lock ends before the reset below, which takes m_lock first and
        // then m_readLock.
        QMutexLocker readLock(&m_readLock);
        if (!m_reader)
            return std::nullopt;
        // One read transaction, so the stamps and the rows are of one state.
        if (sqlite3_exec(m_reader, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
            damaged = isDamage(sqlite3_errcode(m_reader));
        } else {
            answer = [&]() -> std::optional<QHash<QString, QStringList>> {
                struct Range
                {
                    qint64 first;
                    qint64 last;
                    QString bookId;
                };
                std::vector<Range> ranges;
                Statement entries(m_reader, "SELECT bookId, firstRow, lastRow, stamp FROM indexed");
                if (!entries.ok()) {
                    damaged = isDamage(entries.prepareResult());
                    return std::nullopt;
                }
                for (;;) {
                    const int rc = entries.step();
                    if (rc == SQLITE_DONE)
                        break;
                    if (rc != SQLITE_ROW) {
                        damaged = isDamage(rc);
                        return std::nullopt;
                    }
                    const std::optional<QString> id = entries.text(0);
                    if (!id)
                        continue;
                    const auto stamp = contentStamps.constFind(*id);
                    if (stamp == contentStamps.constEnd() || stamp->isEmpty()
                        || *stamp != entries.text(3).value_or(QString()))
                        continue;
                    ranges.push_back({ entries.integer(1), entries.integer(2), *id });
                }
                QHash<QString, QStringList> found;
                for (const Range &range : ranges)
                    found.insert(range.bookId, QStringList());
                if (ranges.empty())
                    return found;
                // Ranges do not overlap, because each rebuild writes its rows in one go under
                // m_lock. Sorting by first row therefore puts the last rows in order too.
                std::sort(ranges.begin(), ranges.end(),
                          [](const Range &a, const Range &b) { return a.first < b.first; });
                Statement match(m_reader,
                                "SELECT rowid, loc FROM fts WHERE fts MATCH ?1 ORDER BY rowid");
                if (!match.ok()) {
                    damaged = isDamage(match.prepareResult());
                    return std::nullopt;
                }
                match.bind(1, *phrase);
                // Rows and ranges both ascend: one walk pairs them.
                size_t at = 0;
                for (;;) {
                    const int rc = match.step();
                    if (rc == SQLITE_DONE)
                        return found;
                    if (rc != SQLITE_ROW) {
                        damaged = isDamage(rc);
                        return std::nullopt;
                    }
                    const qint64 row = match.integer(0);
                    // With ranges 1 to 100 and 150 to 200, row 120 moves past the first range but
                    // lies before the second, so it belongs to a book left out above and is
                    // skipped; row 160 then goes to the second book.
                    while (at < ranges.size() && ranges[at].last < row)
                        ++at;
                    if (at == ranges.size())
                        return found;
                    if (row < ranges[at].first)
                        continue;
                    const std::optional<QString> loc = match.text(1);
                    if (!loc)
                        return std::nullopt;
                    found[ranges[at].bookId].append(*loc);
                }
            }();
            sqlite3_exec(m_reader, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    if (damaged) {
        QMutexLocker lock(&m_lock);
        resetLocked();
        return std::nullopt;
    }
    return answer;
}

void BookSearchIndex::ensureIndexed(const QString &bookId, const QString &signature,
                                    RowsSource rows)
{
    ensureIndexed(
        bookId, QString(), [signature] { return signature; }, std::move(rows));
}

// Wraps signature and rows into one source. Both are called later on the pool thread, so whatever
// they capture must still be valid there.
void BookSearchIndex::ensureIndexed(const QString &bookId, const QString &contentStamp,
                                    std::function<QString()> signature, RowsSource rows)
{
    ensureIndexed(bookId,
                  [contentStamp, signature = std::move(signature),
                   rows = std::move(rows)]() -> std::optional<Source> {
                      QString hash = signature();
                      return Source { contentStamp, std::move(hash), rows() };
                  });
}

// Queues a build unless the book already has one queued or running; then the request is dropped
// and read is never called. When read gives no source, nothing is written and the book's old rows
// stay.
void BookSearchIndex::ensureIndexed(const QString &bookId,
                                    std::function<std::optional<Source>()> read)
{
    CancellationToken token;
    {
        QMutexLocker lock(&m_buildLock);
        if (m_building.contains(bookId))
            return;
        m_building.insert(bookId, token);
    }
    m_pool.start([this, bookId, read = std::move(read), token] {
        if (!token.isCancelled()) {
            if (const std::optional<Source> source = read(); source && !token.isCancelled())
                rebuild(bookId, source->signature, source->contentStamp, source->rows, token);
        }
        QMutexLocker lock(&m_buildLock);
        // Only this build's entry: a later request may have replaced it.
        if (m_building.value(bookId) == token)
            m_building.remove(bookId);
    });
}

// Only raises the flag. The entry stays in m_building until the task ends, so isBuilding remains
// true and new requests for the book are turned away until then.
void BookSearchIndex::cancelBuild(const QString &bookId)
{
    QMutexLocker lock(&m_buildLock);
    if (const auto it = m_building.constFind(bookId); it != m_building.constEnd())
        it->cancel();
}

bool BookSearchIndex::isBuilding(const QString &bookId) const
{
    QMutexLocker lock(&m_buildLock);
    return m_building.contains(bookId);
}

// Must not be called from a pool task, which would wait for itself.
void BookSearchIndex::waitForBuilds() { m_pool.waitForDone(); }

// Replaces the book's rows and its entry in one transaction. Searches on the other connection see
// the old state in full until COMMIT, and a cancelled build rolls back to it.
bool BookSearchIndex::rebuild(const QString &bookId, const QString &signature,
                              const QString &contentStamp, const Rows &rows,
                              const CancellationToken &token)
{
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return false;
    if (!execute("BEGIN")) {
        if (isDamage(sqlite3_errcode(m_db)))
            resetLocked();
        return false;
    }
    int failure = SQLITE_OK;
    std::pair<qint64, qint64> range;
    // The failure code is saved before this runs, because ROLLBACK changes what sqlite3_errcode
    // reports. After a cancellation failure is still SQLITE_OK, so only an error of the rollback
    // itself can lead to a reset.
    const auto rollBack = [&] {
        execute("ROLLBACK");
        if (isDamage(failure) || isDamage(sqlite3_errcode(m_db)))
            resetLocked();
        return false;
    };
    if (!deleteWhereBook("DELETE FROM fts WHERE bookId = ?1", bookId)) {
        failure = sqlite3_errcode(m_db);
        return rollBack();
    }
    {
        Statement insert(m_db, "INSERT INTO fts(body, bookId, loc) VALUES (?1, ?2, ?3)");
        if (!insert.ok()) {
            failure = insert.prepareResult();
            return rollBack();
        }
        int written = 0;
        qint64 firstRow = 1;
        qint64 lastRow = 0;
        for (const auto &[uid, text] : rows) {
            // The first look comes at row 256, before it is written, the next at 512; shorter
            // books are covered by the check after the loop.
            if (++written % cancelCheckEvery == 0 && token.isCancelled())
                return rollBack();
            insert.reset();
            if (!insert.bind(1, indexBody(text)) || !insert.bind(2, bookId)
                || !insert.bind(3, uid)) {
                failure = sqlite3_errcode(m_db);
                return rollBack();
            }
            const int rc = insert.step();
            if (rc != SQLITE_DONE) {
                failure = rc;
                return rollBack();
            }
            // FTS5 gives a new row the highest id plus one, and m_lock keeps this object's other
            // writes out, so the ids run on without gaps. The first and last id thus describe the
            // whole book.
            lastRow = sqlite3_last_insert_rowid(m_db);
            if (written == 1)
                firstRow = lastRow;
        }
        range = { firstRow, lastRow };
    }
    if (token.isCancelled())
        return rollBack();
    {
        Statement upsert(m_db,
                         "INSERT OR REPLACE INTO indexed(bookId, sig, firstRow, lastRow, stamp) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!upsert.ok() || !upsert.bind(1, bookId) || !upsert.bind(2, signature)
            || !upsert.bind(3, range.first) || !upsert.bind(4, range.second)
            || !upsert.bind(5, contentStamp)) {
            failure = upsert.prepareResult();
            return rollBack();
        }
        const int rc = upsert.step();
        if (rc != SQLITE_DONE) {
            failure = rc;
            return rollBack();
        }
    }
    if (!execute("COMMIT")) {
        failure = sqlite3_errcode(m_db);
        return rollBack();
    }
    return true;
}

// Cancels before taking m_lock, so a build that has not passed its last check leaves nothing
// behind. One already past it holds the lock until COMMIT, and the deletes below then remove what
// it wrote.
void BookSearchIndex::removeBook(const QString &bookId)
{
    cancelBuild(bookId);
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return;
    deleteWhereBook("DELETE FROM fts WHERE bookId = ?1", bookId);
    deleteWhereBook("DELETE FROM indexed WHERE bookId = ?1", bookId);
}

void BookSearchIndex::removeAll()
{
    {
        QMutexLocker lock(&m_buildLock);
        for (const CancellationToken &token : std::as_const(m_building))
            token.cancel();
    }
    // As in the destructor, the wait comes before m_lock is taken, since a running build needs
    // that lock to finish.
    m_pool.waitForDone();
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return;
    const bool ok = execute("BEGIN") && execute("DELETE FROM fts") && execute("DELETE FROM indexed")
        && execute("COMMIT");
    if (!ok) {
        execute("ROLLBACK");
        // What cannot be deleted row by row goes with the file.
        resetLocked();
        return;
    }
    // The deleted text must not linger in free pages or the log.
    execute("VACUUM");
    // VACUUM writes its new copy through the log, so the checkpoint has to follow it: it moves the
    // log's pages into the database file and cuts the log to zero bytes.
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

QString BookSearchIndex::contentSignature(const QList<Unit> &units)
{
    // Held through the hashing, so a second caller with the same list waits and takes the kept
    // result. Until the first result exists m_signature is empty, which keeps an empty first list
    // from passing as already signed.
    QMutexLocker lock(&m_signatureLock);
    // A list sharing our copy's data is the same content: shared data is never
    // changed in place (a change detaches it) and cannot be freed while we hold it.
    if (!m_signature.isEmpty() && units.size() == m_signedUnits.size()
        && units.constData() == m_signedUnits.constData())
        return m_signature;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Unit &unit : units) {
        const QByteArray uid = unit.uid.toUtf8();
        const QByteArray text = unit.text.toUtf8();
        // Lengths first, so no two unit lists hash the same bytes.
        const qint64 lengths[2] = { qint64(uid.size()), qint64(text.size()) };
        // Without the lengths, uid "a" with text "bc" and uid "ab" with text "c" would both feed
        // in "abc"; now 1 and 2 precede the first, 2 and 1 the second.
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(lengths), sizeof(lengths)));
        hash.addData(uid);
        hash.addData(text);
    }
    m_signedUnits = units;
    m_signature = QStringLiteral("reflow-sha256-") + QString::fromLatin1(hash.result().toHex());
    return m_signature;
}

// Turns a query into an FTS5 phrase of single characters. "你好，世界" becomes "你 好 世 界" inside double
// quotes, which matches these tokens side by side and in this order. Typed double quotes are
// punctuation and are dropped, so they cannot end the phrase early. A query without a CJK letter
// gives no value.
std::optional<QString> BookSearchIndex::matchQuery(const QString &query)
{
    QStringList characters;
    qsizetype i = 0;
    while (i < query.size()) {
        char32_t scalar = query.at(i).unicode();
        qsizetype length = 1;
        if (query.at(i).isHighSurrogate() && i + 1 < query.size()
            && query.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(query.at(i), query.at(i + 1));
            length = 2;
        }
        bool collect = false;
        if (!isCJKLetterOrSkippable(scalar, &collect))
            return std::nullopt;
        if (collect)
            characters.append(query.sliced(i, length));
        i += length;
    }
    if (characters.isEmpty())
        return std::nullopt;
    return QLatin1Char('"') + characters.join(QLatin1Char(' ')) + QLatin1Char('"');
}

// Puts blanks around each CJK character so that the unicode61 tokenizer makes it a token of its
// own; a run of ideographs would otherwise be one token, which a phrase from matchQuery could not
// find. "ab你c" becomes "ab 你 c".
QString BookSearchIndex::indexBody(const QString &text)
{
    QString body;
    body.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Every CJK range lies in the basic plane.
        if (SearchTextMatch::isCJKScalar(c.unicode())) {
            body.append(QLatin1Char(' '));
            body.append(c);
            body.append(QLatin1Char(' '));
        } else {
            body.append(c);
        }
    }
    return body;
}

// Counts on the writing connection, so it waits for a running rebuild. 0 stands for a closed index
// or a failed statement as well as for a book without rows.
int BookSearchIndex::rowCount(const QString &bookId)
{
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return 0;
    Statement statement(m_db, "SELECT count(*) FROM fts WHERE bookId = ?1");
    if (!statement.ok())
        return 0;
    statement.bind(1, bookId);
    if (statement.step() != SQLITE_ROW)
        return 0;
    return statement.text(0).value_or(QString()).toInt();
}

std::optional<QString> BookSearchIndex::storedSignature(const QString &bookId)
{
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return std::nullopt;
    bool damaged = false;
    const std::optional<Entry> entry = entryLocked(m_db, bookId, &damaged);
    if (!entry)
        return std::nullopt;
    return entry->signature;
}

} // namespace folivo
