#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

namespace folivo {

// The records in which two canonical states differ, one line each
// ("books/<id>: expected ..., found ...").
QString describeDifferences(const QJsonObject &want, const QJsonObject &have);

// One line of a simulation's script: what a person did on a device, or what
// the world did to it (a sync run, a kill, a fault of the service).
struct SyncIntentStep
{
    QString op;
    int device = -1; // -1: not a device's (faults, barriers)
    QStringList args;

    QString toString() const;
    // The text toString() makes, read back.
    static SyncIntentStep fromString(const QString &text);
};

// What every record of the account must be after a script of a person's
// actions, computed from the script alone (and, per action, whether it
// changed anything on the device where it was made: the person adding a
// bookmark that is already there did nothing).
//
// Rules, written down here:
// - Books are named by the script's handles ("B0"...), collections by theirs
//   ("C0"...); the driver maps them to the devices' ids.
// - Per field, the person's later action wins: a book's title and author,
//   a collection's name, a bookmark being there or not, a book being in a
//   collection or not (so two devices' additions to one collection both stay:
//   the union of additions, less what either side removed after them). Times
//   are the script's order: each step happens later on every device's clock.
// - A collection keeps each book some device added, less those a later
//   removal took out: a removal on the device that added the book, or on
//   any device after a barrier that followed the addition, certainly saw the
//   addition and takes it out; a removal on another device with no barrier
//   between may or may not have seen it, and the book may then be in the
//   collection or not.
// - Where the account's rules settle two changes of one field made on two
//   devices that had not seen each other (no barrier between them), either
//   device's last value of that field is accepted for a book's title and
//   author (the first to reach the account wins there). Nothing else is.
// - A deletion wins over the title and author edits made before it that it
//   meets: an edit made before the deletion on another device, with no
//   barrier between them, may have reached the account after the deletion,
//   and then a restore brings the book back without it (the edit stays
//   among the engine's reviewed copies). Edits made after the deletion, and
//   those that reached the account before it, come back with the restore.
// - Only reading moves the reading position: "read" sets it, and so does a
//   "stay" on the place a device jumped to; a "jump" alone does not, nor
//   does a window's activation or a book's closing. The device
//   that jumped may show the jump's place as its own until it reads on or
//   the account brings another position; no other device and not the account.
// - A position is compared by its unit (the fraction goes with it).
// - Discussion messages are kept, each once.
// - "delete" puts the book in Recently Deleted (it wins over the edits made
//   before it); "restore" brings it back with its data, edits made before
//   the deletion included; "purge" removes it and everything of it for good.
//   A deleted or purged book's data is not compared.
// - A collection's books are compared among the books that are live.
// - Sign-out, sign-in, sync runs, pulls, kills and faults change nothing the
//   person did; a change made before a sign-out belongs to the account it
//   was made in, whatever account the device is signed in to meanwhile
//   ("signin other": the person's second account, which never holds it).
// - "deleteaccount" takes the account's records with it (collections,
//   positions, bookmarks, messages, titles and authors changed); the live
//   books stay on every device as imported, and the address's next account
//   (the next "signin" signs up) holds them all.
class SyncIntentModel
{
public:
    SyncIntentModel() = default;

    // Takes one executed step in: `changed` is false when the device said the
    // action changed nothing ("ok noop").
    void apply(const SyncIntentStep &step, bool changed);

    // The expected state, in the canonical form the driver builds from a
    // device's or the account's records (see canonicalForm in SyncSimulation).
    // Handles are replaced by ids through `ids`.
    QJsonObject expected(const QHash<QString, QString> &ids) const;
    // Whether `state` (canonical, of device `device`, or -1 for the account)
    // is what the rules allow; else a short account of the differences.
    bool accepts(const QJsonObject &state, int device, const QHash<QString, QString> &ids,
                 QString *why) const;

    // `state` (canonical, of device `device`) with a position this device may
    // show as its own (a jump it did not read on from) replaced by the
    // expected one, so devices can be compared with each other.
    QJsonObject withoutOwnJumps(QJsonObject state, int device,
                                const QHash<QString, QString> &ids) const;

    // The books and collections the script's handles name so far.
    QStringList liveBooks() const;

private:
    struct Field
    {
        QString value;
        int device = -1;
        int step = -1;
        // Per device: its last value of the field and when.
        QHash<int, QPair<QString, int>> lastByDevice;
        // Every value set, in order: (value, device, step).
        QList<std::tuple<QString, int, int>> history;
    };
    struct Book
    {
        enum State { absent, live, deleted, purged } state = absent;
        Field title;
        Field author;
        QString unit; // the reading position read to ("" none)
        QHash<int, QString> jumpedTo; // per device, a jump not read on from
        QSet<QString> bookmarks;
        QStringList messages;
        // Each deletion: (step, device).
        QList<QPair<int, int>> deletions;
    };
    struct Collection
    {
        bool exists = false;
        QString name;
        QSet<QString> books; // as the last action on each left it
        // Per book: each addition and removal (step, device, added).
        QHash<QString, QList<std::tuple<int, int, bool>>> changes;
    };
    // Whether the book must be in the collection (true), must not (false),
    // or may be either (the rules merge changes whose devices may or may
    // not have seen each other).
    std::optional<bool> member(const Collection &c, const QString &book) const;
    void set(Field &field, const QString &value, int device);
    QSet<QString> accepted(const Field &field, const Book &book) const;
    bool barrierBetween(int from, int to) const;

    int m_step = 0;
    QList<int> m_barriers; // the steps of the barriers so far
    QMap<QString, Book> m_books;
    QMap<QString, Collection> m_collections;
};

} // namespace folivo
