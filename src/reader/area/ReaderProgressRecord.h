#pragma once

#include <QString>

#include <utility>

namespace folivo {

class AccountSyncStorage;
class AccountSyncTrigger;
class Clock;
class Defaults;
class ReadingProgress;

// Where the reader screen writes a book's reading position and reads it back:
// the account's reading progress when there is one, else the defaults (then a
// new position is handed to the account sync once, when told to push). Main
// thread only; neither store waits on the disk here.
class ReaderProgressRecord
{
public:
    struct Stores
    {
        Defaults &defaults;
        Clock &clock;
        const AccountSyncStorage &storage;
        ReadingProgress *readingProgress = nullptr;
        AccountSyncTrigger *syncTrigger = nullptr;
    };

    ReaderProgressRecord(QString bookId, Stores stores);

    // Where the book reopens (this computer's place, else the stored
    // position) and its unit's first character shown (-1: none).
    std::pair<QString, qint64> storedPlace() const;
    // Writes `position` as read; `lastWritten` is the one written before it.
    void record(const QString &position, double fraction, qint64 offset,
                const QString &lastWritten);
    // Hands a position written since the last push to the account.
    void pushIfDirty();

private:
    QString m_bookId;
    Stores m_stores;
    bool m_dirty = false;
};

} // namespace folivo
