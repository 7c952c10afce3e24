/*
 * Plays a seeded list of steps on several device processes that share one account on a service
 * double, then checks that they still agree. script() draws the steps and tracks which books and
 * collections a device may touch; Run starts the service and devices, carries the steps out while
 * faults disturb the replies, stops the faults and lets the devices settle. Device states and the
 * account's records are brought into one canonical JSON form, compared with each other first and
 * with the intent model second. Disagreement among them is reported as diverged, agreement on
 * something the model refuses as lost. runSeed() ties this together and can search for a shorter
 * failing prefix of the script.
 */
#include "SyncSimulation.h"

#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "SyncFaults.h"
#include "SyncServiceState.h"

#include "platform/AccountSyncStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <random>

namespace folivo {

namespace {

const QString email = QStringLiteral("reader@example.org");
// The service is given this as its fixed code in setUp(), and the sign-in and sign-up commands
// send it, so both sides must use the same constant.
const QString signInCode = QStringLiteral("246810");
// The person's second account ("signin other").
const QString otherEmail = QStringLiteral("second@example.org");
// B0 to B2 are on every device when the script begins, B3 and B4 start absent and enter through an
// import step. setupBooks must not exceed allBooks, because the set-up indexes the files written
// for allBooks.
constexpr int setupBooks = 3;
constexpr int allBooks = 5;

// Turns the event loop (the double lives in this process) until `done` or
// `ms` pass.
template <typename Done> bool turnUntil(Done done, int ms)
{
    // The condition is tested before the clock, so one that already holds returns true without
    // turning the loop. On a timeout the result is false, and callers that ignore it simply go on
    // with what they have.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // processEvents returns as soon as nothing is waiting, so alone it would spin at full
        // speed. The short nested loop below sleeps for about 2 ms between turns while still
        // serving the sockets and processes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One device process, spoken to line by line.
class Device
{
public:
    // Nothing is started here. The arguments are kept because start() reuses them for a restart,
    // with whatever setArgument() has changed since.
    Device(QString program, QString home, QStringList arguments)
        : m_program(std::move(program))
        , m_home(std::move(home))
        , m_arguments(std::move(arguments))
    {
    }
    ~Device() { kill(); }

    // Starts a fresh process in the same home, so files left there by a killed predecessor are
    // there for it to find. It succeeds only once the process prints "ready"; an early exit or a
    // timeout yields some other line, usually an empty one, and so false.
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FOLIVO_HOME"), m_home);
        m_process->setProcessEnvironment(env);
        // Standard output carries the answers line by line, so log output must not mix into it.
        // Standard error goes to a file instead, opened for appending so that a restart keeps the
        // log of the process before it.
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(m_home + QStringLiteral("/device.log"), QIODevice::Append);
        m_process->start(m_program, m_arguments);
        return m_process->waitForStarted(10000) && readLine() == QLatin1String("ready");
    }
    // Sends without waiting for the answer. The line that comes back has to be read, or the
    // process killed, before the next send(), which would otherwise take the old answer for its
    // own.
    void post(const QString &command) { m_process->write(command.toUtf8() + '\n'); }
    QString send(const QString &command)
    {
        post(command);
        const QString answer = readLine();
        if (verbose)
            std::fprintf(stderr, "%s> %s\n  %s\n", qPrintable(QFileInfo(m_home).fileName()),
                         qPrintable(command), qPrintable(answer.left(2000)));
        return answer;
    }
    bool verbose = false;
    // Ends the process at once, giving it no chance to save or finish a request, which is what the
    // "kill" step relies on. Afterwards m_process is null, so start() has to come before the next
    // command.
    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
        m_process.reset();
    }
    // Looks whether a full line has arrived without consuming it, so a kill step can notice that
    // the posted run ended early.
    bool answered() const { return m_process && m_process->canReadLine(); }
    // The session a restart starts with (after a sign-in).
    // ("-": signed out).
    void setToken(const QString &token) { setArgument(QStringLiteral("--token"), token); }
    // Replaces the value that follows the name in the argument list. The running process does not
    // notice; the value counts from the next start(). A name that is not in the list is ignored,
    // so new arguments have to be put there by Run::arguments().
    void setArgument(const QString &name, const QString &value)
    {
        const qsizetype at = m_arguments.indexOf(name);
        if (at >= 0 && at + 1 < m_arguments.size())
            m_arguments[at + 1] = value;
    }
    // Waits for a full line, for the end of the process or for 120 seconds, whichever comes first.
    // A process that died or hangs therefore gives an empty or partial answer instead of blocking
    // the run, and callers treat that as a failure because it does not match the "ok" they expect.
    QString readLine()
    {
        turnUntil(
            [this] { return m_process->canReadLine() || m_process->state() != QProcess::Running; },
            120000);
        return QString::fromUtf8(m_process->readLine()).trimmed();
    }
    // An answer without "ok " becomes an object holding just the error. Its "pending" is then
    // missing, and the callers' toInt(-1) turns that into -1, which counts as not settled rather
    // than as nothing pending.
    QJsonObject state()
    {
        const QString answer = send(QStringLiteral("state"));
        return answer.startsWith(QLatin1String("ok "))
            ? QJsonDocument::fromJson(answer.mid(3).toUtf8()).object()
            : QJsonObject { { "error", answer } };
    }

private:
    QString m_program;
    QString m_home;
    QStringList m_arguments;
    std::unique_ptr<QProcess> m_process;
};

// JSON arrays compare by order, so lists whose order carries no meaning are sorted before
// comparison. Duplicates stay: a bookmark held twice differs from one held once.
QJsonArray sorted(QStringList values)
{
    values.sort();
    return QJsonArray::fromStringList(values);
}

// A value that is missing or not an array gives an empty list, so callers need no check of their
// own.
QStringList strings(const QJsonValue &array)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out.append(v.toString());
    return out;
}

// A device's "state" in the canonical form of SyncIntentModel::expected.
QJsonObject canonicalDevice(const QJsonObject &state)
{
    // The books in the library decide what else counts. Progress, bookmarks, messages and
    // collection members of a book outside it are dropped, so a device that still keeps such
    // leftovers for a deleted book compares equal to one that does not.
    const QJsonObject books = state.value("books").toObject();
    QJsonObject progress, bookmarks, messages, collections;
    const QJsonObject p = state.value("progress").toObject();
    for (auto it = p.begin(); it != p.end(); ++it) {
        if (books.contains(it.key()))
            progress.insert(it.key(), it->toObject().value("unitUid"));
    }
    for (const char *field : { "bookmarks", "messages" }) {
        const QJsonObject all = state.value(field).toObject();
        QJsonObject kept;
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (books.contains(it.key()))
                kept.insert(it.key(), sorted(strings(*it)));
        }
        (QLatin1String(field) == QLatin1String("bookmarks") ? bookmarks : messages) = kept;
    }
    const QJsonObject c = state.value("collections").toObject();
    for (auto it = c.begin(); it != c.end(); ++it) {
        QStringList members;
        // Members are filtered and sorted, yet the collection itself stays even when no member is
        // left, because an empty shelf is still something the person made.
        for (const QString &book : strings(it->toObject().value("books"))) {
            if (books.contains(book))
                members.append(book);
        }
        collections.insert(
            it.key(),
            QJsonObject { { "name", it->toObject().value("name") }, { "books", sorted(members) } });
    }
    return QJsonObject {
        { "books", books },       { "deleted", sorted(strings(state.value("deleted"))) },
        { "progress", progress }, { "bookmarks", bookmarks },
        { "messages", messages }, { "collections", collections }
    };
}

// The account's records as the double holds them, in the same form.
QJsonObject canonicalAccount(const SyncServiceState::Account &account)
{
    // The records are walked twice: the other kinds are kept or dropped by whether their book is
    // live, and the entity order does not promise that a book comes before what belongs to it.
    QJsonObject books;
    QStringList deleted;
    for (const QJsonObject &e : account.entities) {
        if (e.value("kind") != QLatin1String("book"))
            continue;
        const QJsonObject payload = e.value("payload").toObject();
        const QString id = e.value("id").toString();
        // A deleted book with a purgeAfter date belongs to Recently Deleted. One without it is
        // neither live nor listed as deleted, so it leaves no trace in the canonical form.
        if (e.contains("deletedAt") && !e.value("deletedAt").isNull()) {
            if (e.contains("purgeAfter") && !e.value("purgeAfter").isNull())
                deleted.append(id);
            continue;
        }
        // toString() turns a missing or null author into an empty string, so the field is a string
        // for each book in the result.
        books.insert(id,
                     QJsonObject { { "title", payload.value("title") },
                                   { "author", payload.value("author").toString() } });
    }
    QJsonObject progress, collections;
    QHash<QString, QStringList> positions, texts;
    for (const QJsonObject &e : account.entities) {
        // Records that are deleted, or whose id the service would not accept as valid, take no
        // part in the comparison.
        if ((e.contains("deletedAt") && !e.value("deletedAt").isNull())
            || !SyncServiceState::isValidId(e.value("id").toString()))
            continue;
        const QString kind = e.value("kind").toString();
        const QJsonObject payload = e.value("payload").toObject();
        const QString book = e.value("bookId").toString();
        // A progress record carries the book's id as its own id, unlike bookmarks and messages,
        // which name their book in bookId.
        if (kind == QLatin1String("progress") && books.contains(e.value("id").toString())) {
            progress.insert(e.value("id").toString(), payload.value("unitUid"));
        } else if (kind == QLatin1String("bookmark") && books.contains(book)) {
            // Each record adds an entry, so two live bookmark records for the same position show
            // up as two and do not match a device holding one.
            positions[book].append(payload.value("position").toString());
        } else if (kind == QLatin1String("message") && books.contains(book)) {
            texts[book].append(payload.value("content").toString());
        } else if (kind == QLatin1String("collection")) {
            QStringList members;
            for (const QString &b : strings(payload.value("bookIds"))) {
                if (books.contains(b))
                    members.append(b);
            }
            collections.insert(
                e.value("id").toString(),
                QJsonObject { { "name", payload.value("name") }, { "books", sorted(members) } });
        }
    }
    QJsonObject bookmarks, messages;
    for (auto it = positions.cbegin(); it != positions.cend(); ++it)
        bookmarks.insert(it.key(), sorted(*it));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        messages.insert(it.key(), sorted(*it));
    return QJsonObject { { "books", books },       { "deleted", sorted(deleted) },
                         { "progress", progress }, { "bookmarks", bookmarks },
                         { "messages", messages }, { "collections", collections } };
}

// What the generator knows of the world at a point of the script.
struct Knowledge
{
    // A book handle moves between live, deleted and absent and is in just one of them at a time.
    // The generator has to update the sets together at each step that moves a book, since later
    // picks are drawn from them.
    QSet<QString> live; // book handles
    QSet<QString> deleted;
    QSet<QString> absent; // never imported or purged
    QHash<QString, QSet<int>> holders; // book -> devices that have it
    // Holds back things whose latest change the other devices may not have seen yet. Steps drawn
    // for them would have an outcome that depends on who synced when, which the generator cannot
    // predict.
    QSet<QString> frozen; // books and collections, until the next barrier
    QHash<QString, int> deleter; // a frozen book's deleting device, whose trash holds it
    QStringList collections; // live collection handles
    QHash<QString, QSet<int>> collectionHolders; // collection -> devices that have it
    int nextCollection = 1;
    QSet<int> signedOut;
};

} // namespace

// Builds the steps from the seed and options alone, without running anything, so the same seed can
// be replayed and cut to a prefix. It keeps its own picture of the world in Knowledge and proposes
// an action only where that picture allows it.
QList<SyncIntentStep> SyncSimulation::script(quint64 seed, const Options &options)
{
    // For example seed 2 gives 2 * 7919 + 17 = 15855. The arithmetic is unsigned, so a very large
    // seed wraps round without harm.
    std::mt19937_64 random(seed * 7919 + 17);
    // Gives 0 to n - 1 and needs n to be at least 1. The standard leaves the distribution's
    // algorithm to the library, so a seed can give another script when built with another standard
    // library.
    const auto roll
        = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    Knowledge k;
    for (int b = 0; b < allBooks; ++b) {
        const QString handle = QStringLiteral("B%1").arg(b);
        if (b < setupBooks) {
            k.live.insert(handle);
            for (int d = 0; d < options.devices; ++d)
                k.holders[handle].insert(d);
        } else {
            k.absent.insert(handle);
        }
    }
    // C0 is put first and is held by every device. The "cdelete" step depends on that position to
    // leave it alone.
    k.collections.append(QStringLiteral("C0"));
    for (int d = 0; d < options.devices; ++d)
        k.collectionHolders["C0"].insert(d);

    // Person's actions and the world's, by weight.
    struct Weighted
    {
        const char *op;
        int weight;
    };
    // Weights are shares of their sum, 91: "sync" is drawn in 12 of 91 picks. The shares in the
    // finished script differ, because a pick that is impossible at the moment is dropped. Changing
    // a weight or the order of the rows changes the script of existing seeds.
    static constexpr Weighted ops[] = {
        { "rename", 6 },     { "author", 3 },  { "favourite", 3 }, { "bookmark", 6 },
        { "unbookmark", 4 }, { "ccreate", 2 }, { "crename", 2 },   { "cadd", 5 },
        { "cremove", 3 },    { "cdelete", 1 }, { "read", 8 },      { "jump", 4 },
        { "activate", 3 },   { "close", 2 },   { "message", 3 },   { "delete", 2 },
        { "restore", 2 },    { "purge", 1 },   { "import", 2 },    { "signout", 1 },
        { "sync", 12 },      { "publish", 4 }, { "pull", 4 },      { "kill", 4 },
        { "barrier", 2 },    { "invalid", 1 }, { "stale", 1 },
    };
    int total = 0;
    for (const Weighted &w : ops)
        total += w.weight;

    QList<SyncIntentStep> steps;
    // A pick that cannot be carried out adds no step, so the number of turns is bounded as well.
    // If the bound is reached first, the script comes out shorter than options.steps.
    int guard = 0;
    while (steps.size() < options.steps && ++guard < options.steps * 50) {
        const int device = roll(options.devices);
        SyncIntentStep step;
        step.device = device;
        // A signed-out device has nothing else to do: when it is drawn again, its step is the
        // sign-in, and no action is rolled for it.
        if (k.signedOut.contains(device)) {
            step.op = QStringLiteral("signin");
            k.signedOut.remove(device);
            steps.append(step);
            continue;
        }
        int pick = roll(total);
        QString op;
        // Walks the table, taking off weights until the pick falls inside a row. A pick of 7
        // passes "rename" (7 - 6 = 1) and lands in "author", since 1 is below 3.
        for (const Weighted &w : ops) {
            if (pick < w.weight) {
                op = QLatin1String(w.op);
                break;
            }
            pick -= w.weight;
        }
        step.op = op;
        // The books this device may act on now.
        QStringList mine;
        for (const QString &b : std::as_const(k.live)) {
            if (k.holders.value(b).contains(device) && !k.frozen.contains(b))
                mine.append(b);
        }
        // The iteration order of a QSet can change from one process to the next. Without the sort
        // the same roll would choose a different book and the seed would no longer reproduce its
        // script.
        mine.sort();
        QStringList collections;
        // This list keeps the order of creation, so it is reproducible without sorting, and C0
        // stays at index 0.
        for (const QString &c : std::as_const(k.collections)) {
            if (!k.frozen.contains(c) && k.collectionHolders.value(c).contains(device))
                collections.append(c);
        }
        // Needs a book in the list, as roll(0) has no valid range. The needsBook check below
        // ensures that, so an action that calls this has to be named there.
        const auto anyBook = [&]() { return mine.at(roll(int(mine.size()))); };
        // One of `books` that nothing holds back now, or none.
        const auto pickUnfrozen = [&](const QSet<QString> &books) {
            QStringList candidates;
            for (const QString &b : books) {
                if (!k.frozen.contains(b))
                    candidates.append(b);
            }
            // Sorted for the same reason as the books above: the candidates come out of a QSet.
            candidates.sort();
            return candidates.isEmpty() ? QString() : candidates.at(roll(int(candidates.size())));
        };
        // The position this step will have in the script. Put into titles, names and reading
        // units, it makes each written value unique: a rename at step 12 writes "Title 12", so a
        // value found at the end can be traced to the step that wrote it.
        const QString n = QString::number(steps.size());
        const bool needsBook = op == "rename" || op == "author" || op == "favourite"
            || op == "bookmark" || op == "unbookmark" || op == "cadd" || op == "cremove"
            || op == "read" || op == "jump" || op == "stay" || op == "close" || op == "message"
            || op == "delete" || op == "invalid";
        if (needsBook && mine.isEmpty())
            continue;
        if (op == "rename") {
            step.args = { anyBook(), "Title", n };
        } else if (op == "author") {
            step.args = { anyBook(), "Author", n };
        } else if (op == "favourite") {
            if (!collections.contains("C0"))
                continue;
            step.args = { "C0", anyBook() };
        } else if (op == "bookmark" || op == "unbookmark") {
            // There are just four positions, p0 to p3, so devices often touch the same one and an
            // "unbookmark" has a fair chance of meeting a bookmark that exists.
            step.args = { anyBook(), QStringLiteral("p%1").arg(roll(4)) };
        } else if (op == "ccreate") {
            // The number grows and is not reused, so a deleted collection's handle does not come
            // back for a new one. Until the next barrier only the creating device is known to have
            // it.
            const QString c = QStringLiteral("C%1").arg(k.nextCollection++);
            k.collections.append(c);
            k.collectionHolders[c] = { device };
            step.args = { c, "Shelf", n };
        } else if (op == "crename") {
            if (collections.isEmpty())
                continue;
            step.args = { collections.at(roll(int(collections.size()))), "Shelf", n, "renamed" };
        } else if (op == "cadd" || op == "cremove") {
            if (collections.isEmpty())
                continue;
            step.args = { collections.at(roll(int(collections.size()))), anyBook() };
        } else if (op == "cdelete") {
            // One entry is C0, which must survive, so there has to be a second. With three
            // entries, 1 + roll(2) gives index 1 or 2 and never 0.
            if (collections.size() < 2)
                continue;
            const QString c = collections.at(1 + roll(int(collections.size()) - 1));
            k.collections.removeAll(c);
            k.frozen.insert(c);
            step.args = { c };
        } else if (op == "read") {
            // The fraction lies between 0.01 and 0.98, so neither the very start nor the very end
            // of a book is drawn.
            step.args
                = { anyBook(), QStringLiteral("u") + n, QString::number(0.01 * (1 + roll(98))) };
        } else if (op == "jump") {
            step.args
                = { anyBook(), QStringLiteral("j") + n, QString::number(0.01 * (1 + roll(98))) };
        } else if (op == "close" || op == "message" || op == "stay") {
            step.args = { anyBook() };
            if (op == "message")
                step.args << "Note" << n;
        } else if (op == "delete") {
            const QString b = anyBook();
            k.live.remove(b);
            k.deleted.insert(b);
            // From here the other devices leave the book alone until a barrier. The deleter entry
            // is the one exception: it lets the deleting device restore the book before that.
            k.frozen.insert(b);
            k.deleter.insert(b, device);
            step.args = { b };
        } else if (op == "restore" || op == "purge") {
            // The deleting device may restore the book at once, its deletion
            // perhaps still queued: the book is in its Recently Deleted.
            QString b = pickUnfrozen(k.deleted);
            // A purge does not take this path: it needs a book that is no longer frozen, meaning a
            // barrier has passed since its deletion. The hash is unordered, so the device's own
            // deletions are sorted before the roll.
            if (op == "restore" && b.isEmpty()) {
                QStringList own;
                for (auto it = k.deleter.cbegin(); it != k.deleter.cend(); ++it) {
                    if (it.value() == device && k.deleted.contains(it.key()))
                        own.append(it.key());
                }
                own.sort();
                if (!own.isEmpty())
                    b = own.at(roll(int(own.size())));
            }
            if (b.isEmpty())
                continue;
            k.deleted.remove(b);
            k.deleter.remove(b);
            // The restored or purged book rests until the next barrier. For a purged one this also
            // stops an import from picking it out of the absent set too early.
            k.frozen.insert(b);
            if (op == "restore") {
                k.live.insert(b);
            } else {
                // Once purged, the book counts as if it had not been imported, and no device holds
                // it. A later import sets its holders anew.
                k.absent.insert(b);
                k.holders.remove(b);
            }
            step.args = { b };
        } else if (op == "import") {
            const QString b = pickUnfrozen(k.absent);
            if (b.isEmpty())
                continue;
            k.absent.remove(b);
            k.live.insert(b);
            // Even the importing device cannot act on the book yet, as it is frozen as well. The
            // next barrier gives it to the remaining devices and releases it.
            k.holders[b] = { device };
            k.frozen.insert(b);
            step.args = { b };
        } else if (op == "signout") {
            k.signedOut.insert(device);
        } else if (op == "kill") {
            // Half of the kills hit a device at rest. The others name a number of requests,
            // "sync:1" to "sync:4", after which execute() cuts a running sync off.
            step.args = { roll(2) == 0 ? QStringLiteral("idle")
                                       : QStringLiteral("sync:%1").arg(1 + roll(4)) };
        } else if (op == "barrier" || op == "stale") {
            // These steps belong to no device, and -1 says so. execute() must handle them before
            // it indexes m_devices.
            step.device = -1;
            if (op == "barrier") {
                if (!k.signedOut.isEmpty())
                    continue; // every device takes part in a barrier
                // After a barrier the devices are taken to know the same things: nothing is
                // frozen, and each live book and collection is held by every device.
                k.frozen.clear();
                k.deleter.clear();
                for (int d = 0; d < options.devices; ++d) {
                    for (const QString &b : std::as_const(k.live))
                        k.holders[b].insert(d);
                    for (const QString &c : std::as_const(k.collections))
                        k.collectionHolders[c].insert(d);
                }
            }
        } else if (op == "invalid") {
            step.device = -1;
            step.args = { anyBook() };
        }
        steps.append(step);
    }
    return steps;
}

// Gives each op name once and sorted, whatever the order or number of steps.
QStringList SyncSimulation::opsOf(const QList<SyncIntentStep> &script)
{
    QStringList out;
    for (const SyncIntentStep &s : script) {
        if (!out.contains(s.op))
            out.append(s.op);
    }
    out.sort();
    return out;
}

namespace {

// One run of one script. An object is meant for a single go(): the home directory, the service,
// the devices and the model all start empty and are filled as the run goes on.
class Run
{
public:
    Run(quint64 seed, const SyncSimulation::Options &options)
        : m_seed(seed)
        , m_options(options)
    {
    }

    // Goes through set-up, the steps, the return of stray devices to the first account, settling
    // without faults, and the checks. A failure in set-up or in a step ends the run as diverged,
    // since the later checks would have nothing sound to compare.
    SyncSimulation::Outcome go(const QList<SyncIntentStep> &script, int length)
    {
        SyncSimulation::Outcome out;
        // A verbose run keeps the devices' homes (and their logs) for a look.
        m_dir.setAutoRemove(!m_options.verbose);
        if (m_options.verbose)
            std::fprintf(stderr, "homes in %s\n", qPrintable(m_dir.path()));
        if (!setUp(&out.why)) {
            out.diverged = true;
            return out;
        }
        // A negative length means the whole script, and a length beyond its end is cut to it.
        const int steps = length < 0 ? int(script.size()) : std::min<int>(length, script.size());
        for (int i = 0; i < steps; ++i) {
            // A copy, because execute() writes the title and author of an imported book into the
            // step. The model is told of the step afterwards and so receives the completed one.
            SyncIntentStep step = script.at(i);
            QString failure;
            const bool changed = execute(step, i, &failure);
            if (!failure.isEmpty()) {
                out.diverged = true;
                out.why = QStringLiteral("step %1 (%2): %3").arg(i).arg(step.toString(), failure);
                return out;
            }
            // The model hears of the step in script order, along with whether it changed
            // something. An action the device answered with "ok noop" must not count as the
            // person's change.
            m_model.apply(step, changed);
        }
        // A device the script left in the person's second account comes
        // back to the first, and one left signed out signs in again: the
        // person's changes there are the account's.
        for (int d : QSet<int>(m_onOther)) {
            // The loop runs over a copy, since execute() removes the device from m_onOther. The
            // sign-out puts it among the signed-out devices, so the last loop below signs it in to
            // the first account. Passing `steps` as the index puts the time after the script's
            // last step.
            SyncIntentStep signOut { QStringLiteral("signout"), d, {} };
            QString failure;
            execute(signOut, steps, &failure);
        }
        // A device still signed in to a deleted account learns of it now.
        for (int d : m_unaware.keys()) {
            // The sync gives the device the request through which it can find out.
            // learnOfDeletion() then moves it to the signed-out devices, so this loop must come
            // before the one that signs them in. keys() is a copy, so entries may be taken out
            // meanwhile.
            m_devices[d]->send(QStringLiteral("sync"));
            learnOfDeletion(d);
        }
        for (int d : QSet<int>(m_signedOut)) {
            // Without an argument the sign-in uses the first address, which signs up anew if its
            // account is gone.
            SyncIntentStep signIn { QStringLiteral("signin"), d, {} };
            QString failure;
            execute(signIn, steps, &failure);
            if (!failure.isEmpty()) {
                out.diverged = true;
                out.why = QStringLiteral("d%1's last sign-in: %2").arg(d).arg(failure);
                return out;
            }
        }
        // The faults stop; every device runs until nothing is pending.
        out.faults = m_faultsUsed;
        for (auto it = sync().faults.counts().cbegin(); it != sync().faults.counts().cend(); ++it)
            out.faults.append(it.key());
        // The same kind can have been gathered at several pauses as well as from the current
        // counts.
        out.faults.removeDuplicates();
        out.faults.sort();
        // The mix and the queue are separate: without clearing the queue too, an injected fault
        // that no request has met yet would still strike while the devices settle.
        sync().faults.setMix({}, 0.0, m_seed);
        sync().faults.clearQueued();
        QList<QJsonObject> states;
        QStringList lastAnswers(m_options.devices);
        // There are at least two rounds and at most eight. In the first, d0 runs before d1 has
        // published, so it can take in d1's last changes in the second at the earliest. Reaching
        // the limit is no error here; the checks below judge the last states taken.
        for (int round = 0; round < 8; ++round) {
            for (int d = 0; d < m_options.devices; ++d) {
                lastAnswers[d] = m_devices[d]->send(QStringLiteral("sync"));
                // Recently Deleted as the person finds it when they open it.
                m_devices[d]->send(QStringLiteral("refresh"));
            }
            states.clear();
            bool settled = true;
            for (int d = 0; d < m_options.devices; ++d) {
                const QJsonObject s = m_devices[d]->state();
                // The default of -1 makes a missing number, as from a device that gave no proper
                // state, count as unsettled.
                settled = settled && s.value("pending").toInt(-1) == 0
                    && s.value("conflicts").toInt(-1) == 0;
                states.append(s);
            }
            bool equal = true;
            for (int d = 1; d < m_options.devices; ++d)
                equal = equal && comparable(states[d], d) == comparable(states[0], 0);
            if (settled && equal && round > 0)
                break;
        }
        // Gathers everything found instead of stopping at the first, so one report shows the
        // pending work, the differences between devices and those of the account together.
        QStringList problems;
        for (int d = 0; d < m_options.devices; ++d) {
            if (states[d].value("pending").toInt(-1) != 0
                || states[d].value("conflicts").toInt(-1) != 0)
                problems.append(
                    QStringLiteral("d%1 keeps %2 pending, %3 conflicts (its last run: %4)")
                        .arg(d)
                        .arg(states[d].value("pending").toInt(-1))
                        .arg(states[d].value("conflicts").toInt(-1))
                        .arg(lastAnswers[d].left(300)));
        }
        // d0 is merely the point of reference. When it is the one that went astray, the report
        // shows the other devices as differing from it.
        const QJsonObject first = comparable(states[0], 0);
        for (int d = 1; d < m_options.devices; ++d) {
            if (comparable(states[d], d) != first)
                problems.append(QStringLiteral("d%1 differs from d0 (expected: d0's):\n%2")
                                    .arg(d)
                                    .arg(describeDifferences(first, comparable(states[d], d))));
        }
        // m_user is the first address's current account, which may be newer than the one made in
        // setUp() if the script deleted that one.
        const QJsonObject account = canonicalAccount(sync().account(m_user));
        if (account != first)
            problems.append(QStringLiteral("the account differs from d0 (expected: d0's):\n%1")
                                .arg(describeDifferences(first, account)));
        if (!m_followedStale.isEmpty())
            problems.append(m_followedStale);
        if (!m_stranded.isEmpty())
            problems.append(m_stranded);
        // The second account holds nothing of the first's.
        if (const std::optional<DoubleAccounts::Account> other
            = m_service->accounts().accountByEmail(otherEmail)) {
            const QJsonObject held = canonicalAccount(sync().account(other->userId));
            for (const char *field : { "books", "deleted", "progress", "bookmarks", "messages" }) {
                // "deleted" is an array and the other fields are objects. Converting to the wrong
                // type gives an empty value, so testing both covers either shape.
                const QJsonValue value = held.value(QLatin1String(field));
                if (!value.toObject().isEmpty() || !value.toArray().isEmpty())
                    problems.append(QStringLiteral("the second account holds %1: %2")
                                        .arg(QLatin1String(field),
                                             QString::fromUtf8(QJsonDocument(held).toJson(
                                                 QJsonDocument::Compact))));
            }
        }
        if (!problems.isEmpty()) {
            out.diverged = true;
            out.why = problems.join(QLatin1Char('\n'));
            return out;
        }
        // Reached only when devices and account agree. They may still agree on the wrong thing,
        // for example when a rename vanished everywhere, and only the model can tell that.
        QStringList lost;
        for (int d = 0; d < m_options.devices; ++d) {
            QString why;
            if (!m_model.accepts(canonicalDevice(states[d]), d, m_ids, &why))
                lost.append(QStringLiteral("d%1 against the model:\n%2").arg(d).arg(why));
        }
        QString why;
        // The index -1 stands for the account, where the devices are checked under their own
        // numbers.
        if (!m_model.accepts(account, -1, m_ids, &why))
            lost.append(QStringLiteral("the account against the model:\n") + why);
        if (!lost.isEmpty()) {
            out.lost = true;
            out.why = lost.join(QLatin1Char('\n'));
            return out;
        }
        out.passed = true;
        return out;
    }

private:
    SyncServiceState &sync() { return m_service->sync(); }

    // A device's state as the others must hold it too.
    QJsonObject comparable(const QJsonObject &state, int device) const
    {
        // A jump counts for the device that made it, so it is taken out before devices are
        // compared with each other. The check against the model uses the full state instead.
        return m_model.withoutOwnJumps(canonicalDevice(state), device, m_ids);
    }

    // Needs the service running, m_user and m_start set. Device replaces the token, user and email
    // later on; the device name and the clock stay the same over restarts.
    QStringList arguments(int d, const QString &token) const
    {
        return QStringList { "--service", m_service->baseUrl().toString(),
                             "--user",    m_user,
                             "--token",   token,
                             "--email",   email,
                             "--device",  QStringLiteral("device-%1").arg(d),
                             "--clock",   m_start.toString(Qt::ISODateWithMs) };
    }

    // The order matters: the service gives the address and tokens that the devices' arguments
    // need, the devices must run before they can import, and the faults come last so that set-up
    // itself meets none.
    bool setUp(QString *why)
    {
        m_service = std::make_unique<ServiceDouble>();
        m_service->installDefaultRoutes();
        if (!m_service->start()) {
            *why = QStringLiteral("the double did not start");
            return false;
        }
        m_service->accounts().fixedCode = signInCode;
        m_user = m_service->accounts().createAccount(email);
        m_start = QDateTime::currentDateTimeUtc();
        for (int b = 0; b < allBooks; ++b) {
            const QString path = m_dir.filePath(QStringLiteral("book%1.txt").arg(b));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // The number in the text makes each book's content different, so the files are not
            // copies of one another.
            file.write(QByteArray("Chapter one.\nThe book numbered ") + QByteArray::number(b)
                       + QByteArray(" of the simulation.\n"));
            m_paths.append(path);
        }
        for (int d = 0; d < m_options.devices; ++d) {
            const QString home = m_dir.filePath(QStringLiteral("device-%1").arg(d));
            QDir().mkpath(home);
            const QString token
                = m_service->accounts().signIn(m_user, QStringLiteral("device-%1").arg(d));
            // Device cannot be copied or moved, since it owns its process and declares a
            // destructor, so the vector holds pointers. arguments() and the home both use the same
            // number d.
            m_devices.push_back(
                std::make_unique<Device>(m_options.program, home, arguments(d, token)));
            m_devices.back()->verbose = m_options.verbose;
            if (!m_devices.back()->start()) {
                *why = QStringLiteral("device %1 did not start").arg(d);
                return false;
            }
        }
        // The set-up's books, real files imported on every device (readable
        // there, so Recently Deleted can put them back), and one favourites
        // folder; the barrier below brings them into the account.
        for (int b = 0; b < setupBooks; ++b) {
            QString id;
            for (int d = 0; d < m_options.devices; ++d) {
                const QString answer = m_devices[d]->send("importfile " + m_paths[b]);
                if (!answer.startsWith(QLatin1String("ok "))) {
                    *why = QStringLiteral("set-up import: ") + answer;
                    return false;
                }
                // Each device's answer replaces the one before, which takes for granted that
                // importing the same file yields the same id on all of them.
                id = answer.mid(3);
            }
            const QString handle = QStringLiteral("B%1").arg(b);
            m_ids.insert(handle, id);
            const QJsonObject book
                = m_devices[0]->state().value("books").toObject().value(id).toObject();
            // The model learns the title and author as the first device read them from the file,
            // not values assumed here, and hears of one import although each device did it.
            m_model.apply(
                { QStringLiteral("import"),
                  0,
                  { handle, book.value("title").toString(), book.value("author").toString() } },
                true);
        }
        // Created on device 0 alone; the others receive it through the barrier. It is the script's
        // C0, so that handle has to be mapped to the id in the answer.
        const QString favourites = m_devices[0]->send(QStringLiteral("collection Favorites"));
        if (!favourites.startsWith(QLatin1String("ok "))) {
            *why = QStringLiteral("set-up collection: ") + favourites;
            return false;
        }
        m_ids.insert(QStringLiteral("C0"), favourites.mid(3));
        m_model.apply({ QStringLiteral("ccreate"), 0, { "C0", "Favorites" } }, true);
        // Brings the set-up to all devices while no faults are set yet. The mix must follow it, so
        // that the script starts from a state every device shares.
        barrier();
        m_model.apply({ QStringLiteral("barrier"), -1, {} }, true);
        // The result of parseList() is used without a check, so the names in this list must be
        // ones it knows. The run's seed also seeds the mix.
        sync().faults.setMix(*SyncFaults::parseList("502,503,429,429-date,cut,refused,applied-502,"
                                                    "applied-cut,page-twice"),
                             m_options.faultRate, m_seed);
        // Every fault of the mix at least once in every run, on the first
        // requests of the endpoints where it can happen.
        sync().faults.inject(QStringLiteral("mutations"),
                             *SyncFaults::parseList("applied-502,502,applied-cut,429"));
        sync().faults.inject(QStringLiteral("changes"),
                             *SyncFaults::parseList("page-twice,503,cut,429-date,refused"));
        return true;
    }

    // The service answers every request as it should until the returned
    // faults are put back: the mix paused, the faults queued for the next
    // requests held back, and a refusal of connections under way over.
    SyncFaults pauseFaults()
    {
        // Notes the kinds that have struck so far, as the report lists them. The copy taken next
        // keeps the mix, the queue and the counts together for resumeFaults().
        m_faultsUsed += sync().faults.counts().keys();
        SyncFaults saved = sync().faults;
        sync().faults.setMix({}, 0.0, m_seed);
        sync().faults.clearQueued();
        // A "refused" fault can have the service not listening for a while. Without this wait, the
        // first request after the pause could still be turned away.
        turnUntil([this] { return m_service->isListening(); }, 5000);
        return saved;
    }
    void resumeFaults(const SyncFaults &saved)
    {
        // Faults counted during the pause would be lost when the saved object replaces the current
        // one, so their kinds are taken first.
        m_faultsUsed += sync().faults.counts().keys();
        sync().faults = saved;
    }

    // Every device runs until nothing is pending (faults paused): a round
    // settles when every device's two runs ended well and nothing is left
    // pending, so each device has taken in what the others published.
    void barrier()
    {
        const SyncFaults saved = pauseFaults();
        for (int round = 0; round < 4; ++round) {
            bool settled = true;
            // Two passes are needed for changes to travel both ways. In the first, d0 publishes
            // and d1 takes that in and publishes its own; only in the second can d0 receive d1's.
            for (int pass = 0; pass < 2; ++pass) {
                for (size_t d = 0; d < m_devices.size(); ++d) {
                    const bool ok
                        = m_devices[d]->send(QStringLiteral("sync")) == QLatin1String("ok");
                    // A signed-out device cannot end its run with "ok" and must not keep the
                    // barrier from settling. After four rounds the barrier goes on in any case,
                    // and what is still wrong shows in the final checks.
                    settled = settled && (ok || m_signedOut.contains(int(d)));
                }
            }
            for (const auto &device : m_devices) {
                const QJsonObject s = device->state();
                settled = settled && s.value("pending").toInt(-1) == 0;
            }
            if (settled)
                break;
        }
        // The mix goes on where it was.
        resumeFaults(saved);
    }

    // Maps a script handle such as "B1" to the id the devices use. A handle without an entry is
    // returned as it is.
    QString id(const QString &handle) const { return m_ids.value(handle, handle); }

    // The new process starts with the current arguments, so the token of the last sign-in must
    // have been stored with setToken() before.
    bool restart(int d)
    {
        m_devices[d]->kill();
        return m_devices[d]->start();
    }

    // Carries the step out; false when it changed nothing on its device.
    bool execute(SyncIntentStep &step, int index, QString *failure)
    {
        const QString &op = step.op;
        const auto arg
            = [&step](int i) { return i < step.args.size() ? step.args.at(i) : QString(); };
        // Joins the arguments back into the free text at the end of a command: { "B1", "Title",
        // "12" } from 1 on gives "Title 12".
        const auto rest = [&step](int from) { return step.args.mid(from).join(QLatin1Char(' ')); };
        if (op == "barrier") {
            barrier();
            return true;
        }
        if (op == "stale") {
            // Queued rather than mixed in, so it strikes the next request for changes, whichever
            // device makes it.
            sync().faults.inject(QStringLiteral("changes"), { SyncFaults::Fault::StaleMore });
            return true;
        }
        if (op == "bare401") {
            // From now on the service tells a deleted account's device only
            // the status: the device cannot know its account went, and its
            // books wait in the account's folder for the address's sign-up.
            m_service->accounts().answersAccountGone = false;
            return true;
        }
        if (op == "invalid") {
            sync().seedInvalidRecord(m_user, id(arg(0)));
            return true;
        }
        Device &device = *m_devices[step.device];
        // Steps lie ten minutes apart on the simulated clock: step 0 happens at start + 600 s,
        // step 5 at start + 3600 s. This gives changes on different devices distinct times in
        // script order, however fast the run is.
        const QDateTime at = m_start.addSecs(600 * (index + 1));
        device.send(QStringLiteral("at ") + at.toString(Qt::ISODateWithMs));
        QString command;
        if (op == "import") {
            // The digit in the handle picks the file: "B3" takes m_paths[3].
            const QString answer = device.send("importfile " + m_paths[arg(0).mid(1).toInt()]);
            if (!answer.startsWith(QLatin1String("ok "))) {
                *failure = answer;
                return false;
            }
            // Must be set before later steps name the book, because id() would otherwise send the
            // bare handle. Importing a purged book again overwrites the old entry.
            m_ids.insert(arg(0), answer.mid(3));
            // The person sees the book in the library once the import ends.
            const QJsonObject books = device.state().value("books").toObject();
            if (!books.contains(answer.mid(3))) {
                *failure = QStringLiteral("the imported book is not in the library");
                return false;
            }
            const QJsonObject book = books.value(answer.mid(3)).toObject();
            // Completes the step for the model, which go() calls after this and which cannot know
            // what the device read from the file.
            step.args = { arg(0), book.value("title").toString(), book.value("author").toString() };
            return true;
        }
        if (op == "rename" || op == "author") {
            command = op + ' ' + id(arg(0)) + ' ' + rest(1);
        } else if (op == "favourite" || op == "cadd") {
            // Both have the collection first and the book second; "favourite" is simply an
            // addition to C0.
            command = "collect " + id(arg(0)) + ' ' + id(arg(1));
        } else if (op == "cremove") {
            command = "uncollect " + id(arg(0)) + ' ' + id(arg(1));
        } else if (op == "bookmark" || op == "unbookmark") {
            command = op + ' ' + id(arg(0)) + ' ' + arg(1);
        } else if (op == "ccreate") {
            const QString answer = device.send("collection " + rest(1));
            if (!answer.startsWith(QLatin1String("ok "))) {
                *failure = answer;
                return false;
            }
            m_ids.insert(arg(0), answer.mid(3));
            return true;
        } else if (op == "crename") {
            command = "crename " + id(arg(0)) + ' ' + rest(1);
        } else if (op == "cdelete") {
            command = "uncollection " + id(arg(0));
        } else if (op == "read" || op == "jump") {
            command = op + ' ' + id(arg(0)) + ' ' + arg(1) + ' ' + arg(2);
        } else if (op == "activate") {
            command = op;
        } else if (op == "close" || op == "stay") {
            command = op + ' ' + id(arg(0));
        } else if (op == "message") {
            command = "message " + id(arg(0)) + ' ' + rest(1);
        } else if (op == "delete" || op == "restore" || op == "purge") {
            command = op + ' ' + id(arg(0));
        } else if (op == "signout") {
            command = op;
        } else if (op == "deleteaccount") {
            command = op;
        } else if (op == "signin") {
            // An address no account holds (its account deleted, or the
            // person's second one not made yet) signs up, as the person
            // would, with the same address.
            const QString address = arg(0) == QLatin1String("other") ? otherEmail : email;
            // The service is asked directly whether the address has an account, because the script
            // cannot know it once accounts are deleted or the second one has yet to be made.
            const bool known = m_service->accounts().accountByEmail(address).has_value();
            command = (known ? "signin " : "signup ") + address + ' ' + signInCode;
        } else if (op == "sync" || op == "publish" || op == "pull") {
            // The counter runs for the whole simulation, so the answers to this one command are
            // the difference: from 3 to 5 means two stale answers in one run, which is reported.
            // One is allowed, as the device must meet it before it can refuse it. Only the first
            // case is kept.
            const int stale = sync().faults.staleAnswers();
            device.send(op); // a fault may end it: the next run goes on
            if (m_unaware.contains(step.device))
                learnOfDeletion(step.device);
            // One pull takes a feed that says "more" without moving its
            // cursor as a bad reply, not as a page to ask for again.
            if (sync().faults.staleAnswers() - stale > 1 && m_followedStale.isEmpty())
                m_followedStale = QStringLiteral("step %1: one %2 asked a feed that answered "
                                                 "\"more\" with its cursor unchanged %3 times")
                                      .arg(index)
                                      .arg(op)
                                      .arg(sync().faults.staleAnswers() - stale);
            return true;
        } else if (op == "kill") {
            if (arg(0).startsWith(QLatin1String("sync:"))) {
                const int requests = arg(0).mid(5).toInt();
                const qsizetype before = m_service->requests().size();
                // Posted instead of sent, as waiting for the answer would mean the run is over.
                // For "sync:3" the kill comes once the service has seen three more requests, or
                // earlier if the device answers first; after 30 seconds it comes anyway.
                device.post(QStringLiteral("sync"));
                turnUntil(
                    [&] {
                        return device.answered()
                            || m_service->requests().size() >= before + requests;
                    },
                    30000);
            }
            if (!restart(step.device))
                *failure = QStringLiteral("the device did not start again");
            return true;
        } else {
            *failure = QStringLiteral("unknown step");
            return false;
        }
        QString answer = device.send(command);
        if (op == "signin" && command.startsWith(QLatin1String("signup "))
            && answer.startsWith(QLatin1String("ok "))) {
            // "ok USER TOKEN": the address's new account.
            const QStringList words = answer.split(QLatin1Char(' '));
            if (arg(0) != QLatin1String("other") && words.size() == 3)
                m_user = words.at(1);
            // Brings the sign-up's answer into the form of a sign-in's, so the branch below
            // handles both: "ok u7 t9" becomes "ok t9".
            answer = QStringLiteral("ok ") + words.value(2);
        }
        if (op == "signin" && answer.startsWith(QLatin1String("ok "))) {
            // The running device is signed in already; the token, user and email are stored for
            // the next restart, which would otherwise come up with the old session. The answer is
            // cut to "ok" for the common checks further down.
            device.setToken(answer.mid(3));
            answer = QStringLiteral("ok");
            const bool other = arg(0) == QLatin1String("other");
            device.setArgument(QStringLiteral("--user"),
                               other ? m_service->accounts().accountByEmail(otherEmail)->userId
                                     : m_user);
            device.setArgument(QStringLiteral("--email"), other ? otherEmail : email);
            // A sign-in with the address takes in the books of its former
            // accounts left on the device.
            if (arg(0) != QLatin1String("other")) {
                // take() removes the accounts from the list, so the check happens once, at the
                // first sign-in with the address after the deletion.
                for (const QString &former : m_formerAccounts.take(step.device))
                    checkBooksReturned(step.device, former);
            }
        }
        if ((op == "signout" || op == "deleteaccount") && answer == QLatin1String("ok")) {
            // Without this a restart after the sign-out would start with the old token and be
            // signed in again.
            device.setToken(QStringLiteral("-"));
            m_signedOut.insert(step.device);
            m_onOther.remove(step.device);
        }
        if (op == "deleteaccount" && answer == QLatin1String("ok")) {
            // The others signed in to it learn of it at their next request.
            for (int d = 0; d < m_options.devices; ++d) {
                // Devices that are signed out or in the second account have no session in the
                // deleted one and are left out.
                if (d != step.device && !m_signedOut.contains(d) && !m_onOther.contains(d))
                    m_unaware.insert(d, m_user);
            }
            checkBooksReturned(step.device, m_user);
        }
        if (op == "signin" && answer == QLatin1String("ok")) {
            m_signedOut.remove(step.device);
            if (arg(0) == QLatin1String("other"))
                m_onOther.insert(step.device);
            else
                m_onOther.remove(step.device);
        }
        // The device found nothing to change, for example a bookmark that was not there. This is
        // no failure, but the model must not record it as a change.
        if (answer == QLatin1String("ok noop"))
            return false;
        if (answer != QLatin1String("ok")) {
            // A person's action that a fault of the service ended (a purge
            // through the account, a sign-in or -out) is tried again a few
            // minutes later, once the service answers, as the person would.
            // A deletion that moved the book into Recently Deleted is done,
            // whatever the refresh of the account's trash after it met.
            if (op == "delete" && strings(device.state().value("deleted")).contains(id(arg(0))))
                return true;
            // A restore is not: one the service refused stays asked for and
            // the window says nothing is wrong, so the person has no reason to
            // try again; the engine's own runs are to carry it to the account,
            // and the end state says whether they did. A restore the window
            // reports as failed ends the run here.
            if (op == "purge" || op == "signin" || op == "signout") {
                // Half of the ten minutes between steps, so the second try is later than the first
                // and still earlier than the next step.
                device.send(QStringLiteral("at ") + at.addSecs(300).toString(Qt::ISODateWithMs));
                // With the faults paused a second refusal is not one of theirs, so it may count as
                // a real failure. They are put back directly after the one command.
                const SyncFaults saved = pauseFaults();
                const QString again = device.send(command);
                resumeFaults(saved);
                if (op == "signin" && again.startsWith(QLatin1String("ok "))) {
                    device.setToken(again.mid(3));
                    m_signedOut.remove(step.device);
                    return true;
                }
                if (op == "signout" && again == QLatin1String("ok")) {
                    m_signedOut.insert(step.device);
                    device.setToken(QStringLiteral("-"));
                }
                if (again == QLatin1String("ok"))
                    return true;
                // A purge the service or the client's limiter refused stays
                // queued (the trash hands it on at every refresh, the journal
                // at every run): the end state says whether it was done.
                if (op == "purge")
                    return true;
                *failure = answer + QStringLiteral(" / again: ") + again;
            } else {
                *failure = answer;
            }
            return false;
        }
        return true;
    }

    // A device of the deleted account learns of it at its next request: it
    // is signed out, told why, and the account's books are back in its own
    // library.
    void learnOfDeletion(int d)
    {
        const QString answer = m_devices[d]->send(QStringLiteral("session"));
        // While the device still believes it is signed in, it stays in m_unaware and is asked
        // again after its next sync, publish or pull.
        if (!answer.startsWith(QLatin1String("ok signed-out")))
            return;
        const QString deleted = m_unaware.take(d);
        m_signedOut.insert(d);
        m_onOther.remove(d);
        m_devices[d]->setToken(QStringLiteral("-"));
        // The two ways of being told have different expected answers: "removed" when the service
        // gave only the status, "deleted" when it named the reason. Books have to be back at once
        // only in the second case.
        const bool bare = !m_service->accounts().answersAccountGone;
        if (bare) {
            // Told nothing but 401: the books stay until the sign-up.
            if (answer != QLatin1String("ok signed-out removed") && m_stranded.isEmpty())
                m_stranded = QStringLiteral("d%1 after a bare 401: %2").arg(d).arg(answer);
            // A set, since the address can lose more than one account before this device signs in
            // with it again.
            m_formerAccounts[d].insert(deleted);
            return;
        }
        if (answer != QLatin1String("ok signed-out deleted") && m_stranded.isEmpty())
            m_stranded = QStringLiteral("d%1 was signed out without being told its account "
                                        "was deleted: %2")
                             .arg(d)
                             .arg(answer);
        checkBooksReturned(d, deleted);
    }

    // No book file is left in the deleted account's folder on the device.
    void checkBooksReturned(int d, const QString &deleted)
    {
        // Only the first finding is kept, as later ones may merely follow from it.
        if (!m_stranded.isEmpty())
            return;
        // Mirrors the layout a device uses on disk, where the account's folder is named by the
        // SHA-256 of its user id. If that layout changes, this path must change too: a folder that
        // does not exist holds no files and passes the check.
        const QString folder = m_dir.filePath(QStringLiteral("device-%1/data/accounts/").arg(d))
            + AccountSyncStorage::sha256Hex(deleted) + QStringLiteral("/localBooks");
        // Hidden files and subfolders are included, so a leftover counts however deep or
        // inconspicuous it is.
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        if (files.hasNext())
            m_stranded = QStringLiteral("d%1 left %2 in the deleted account's folder")
                             .arg(d)
                             .arg(QFileInfo(files.next()).fileName());
    }

    quint64 m_seed;
    SyncSimulation::Options m_options;
    SyncIntentModel m_model;
    // Members are destroyed in reverse order: first the devices, whose destructors kill the
    // processes, then the service, then this directory. The homes are therefore no longer in use
    // when they are deleted, so keep this order of declaration.
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceDouble> m_service;
    // The account of the first address. A sign-up after its deletion replaces it.
    QString m_user;
    QDateTime m_start;
    // The index is the number in the book's handle.
    QStringList m_paths;
    std::vector<std::unique_ptr<Device>> m_devices;
    // Script handles of books and collections to the ids the devices gave them. The model's checks
    // need it to translate between the two.
    QHash<QString, QString> m_ids;
    QStringList m_faultsUsed;
    QString m_followedStale;
    // Kept in step with the sessions by execute() and learnOfDeletion(). The barrier excuses these
    // devices, and go() signs them in at the end.
    QSet<int> m_signedOut;
    // Devices signed in to the person's second account.
    QSet<int> m_onOther;
    // Devices signed in to a deleted account that have not asked the
    // service anything since, with that account.
    QHash<int, QString> m_unaware;
    // Deleted accounts whose books a device keeps in their folders, not told
    // of the deletion (a bare 401), until the address signs in there.
    QHash<int, QSet<QString>> m_formerAccounts;
    QString m_stranded;
};

} // namespace

SyncSimulation::Outcome SyncSimulation::run(const QList<SyncIntentStep> &script, quint64 seed,
                                            const Options &options, int length)
{
    // Each call builds its own directory, service and processes, so repeated runs of a script do
    // not influence one another.
    Run run(seed, options);
    return run.go(script, length);
}

// Returns a passing outcome as it is. For a failing one it rewrites `why` into a report with the
// seed, the steps and the reason, so the failure can be replayed.
SyncSimulation::Outcome SyncSimulation::runSeed(quint64 seed, const Options &options, bool shrink)
{
    const QList<SyncIntentStep> steps = script(seed, options);
    Outcome outcome = run(steps, seed, options);
    if (outcome.passed)
        return outcome;
    int shortest = int(steps.size());
    QString why = outcome.why;
    if (shrink) {
        // Halves the prefix while it still fails, then walks down from there.
        int low = 0;
        int high = shortest;
        // Keeps `high` at a length known to fail and `low` at one that passed, or 0, which is not
        // tried. With 40 steps and failure from 13 on, it tries 20, 10, 15, 12 and 13 and ends at
        // 13. The result is the shortest prefix only if longer ones fail as well; otherwise it is
        // still one that failed.
        while (low + 1 < high) {
            const int mid = (low + high) / 2;
            const Outcome tried = run(steps, seed, options, mid);
            if (!tried.passed) {
                high = mid;
                // The reason has to match the steps listed in the report, so it comes from the
                // shortest run that failed and not from the full one.
                why = tried.why;
            } else {
                low = mid;
            }
        }
        shortest = high;
    }
    QStringList lines;
    for (int i = 0; i < shortest; ++i)
        lines.append(QStringLiteral("  %1 %2").arg(i).arg(steps.at(i).toString()));
    // The flags and fault kinds in the outcome remain those of the full run; the steps and the
    // reason are those of the prefix. Without shrinking, the two are the same.
    outcome.why
        = QStringLiteral("seed %1 %2; the shortest failing prefix (%3 of %4 steps):\n%5\n%6")
              .arg(seed)
              .arg(outcome.lost ? QStringLiteral("lost a change") : QStringLiteral("diverged"))
              .arg(shortest)
              .arg(steps.size())
              .arg(lines.join(QLatin1Char('\n')), why);
    return outcome;
}

} // namespace folivo
