#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariantList>

#include <optional>

namespace folivo {

class Defaults;

// A revision of a record and a time that goes with it.
struct SyncRevisionTime
{
    qint64 revision = 0;
    QDateTime at;
    friend bool operator==(const SyncRevisionTime &, const SyncRevisionTime &) = default;
};

// Writes the books whose cloud copy was last found complete to the
// preferences: under one key, a dictionary of book id -> [revision, seconds
// since 1970 (a real)]. A change of one book writes that book's entry only,
// so verifying every book of a large library costs each book its own entry.
// The first write under a key, and the first after forget(), writes the whole
// dictionary: it then also drops what loading left out, and the file is the
// one a write of the whole dictionary at every change would leave.
class VerifiedCopiesStore
{
public:
    using Copies = QHash<QString, SyncRevisionTime>;

    // What is written no longer follows the copies in hand (loaded again,
    // cleared): the next write hands over the whole dictionary.
    void forget() { m_writtenKey.reset(); }
    // Writes the book's entry from `copies` (absent there: the entry is removed).
    void write(Defaults &defaults, const QString &key, const Copies &copies, const QString &bookId);
    void writeAll(Defaults &defaults, const QString &key, const Copies &copies);

    // The entries made into stored form so far.
    quint64 encodedRecords() const { return m_encodedRecords; }
    static QVariantList record(const SyncRevisionTime &copy);

private:
    QVariantList encoded(const SyncRevisionTime &copy);

    std::optional<QString> m_writtenKey;
    quint64 m_encodedRecords = 0;
};

} // namespace folivo
