// folivo-sync-device: one device of an account, for trying and testing the
// account sync across processes. It builds the application's composition
// root over FOLIVO_HOME (as the environment gives it), an in-memory keychain
// holding the account's token and a manual clock, signs the account in and
// then obeys lines on stdin, answering each with one line ("ok ..." or
// "error ..."):
//
//   import PATH                  a fixture book into the library
//   progress BOOK UNIT PCT       the reader's position in the book
//   bookmark BOOK POSITION       adds a bookmark
//   unbookmark BOOK POSITION     removes it
//   collection NAME              creates a collection (answers its id)
//   collect COLLECTION BOOK      puts the book in the collection
//   uncollection COLLECTION      deletes the collection
//   open BOOK                    the reader opens the book (its position's baseline)
//   read BOOK UNIT PCT           the reader records its position and hands it on
//   offer BOOK                   another device's position on offer: "ok none", or
//                                "ok UNIT PCT MESSAGE"
//   record                       lets the 0.3 s of user-data recording pass
//   publish                      publishes the journal's queued changes
//   pull                         pulls the account's changes
//   download BOOK                brings the book's files from the account
//   bookfiles BOOK               "ok SHA256 readable|unreadable": the book's
//                                original here ("none" without one)
//   importfile PATH              imports a real book file as the application does
//                                (answers its id)
//   publishbook BOOK             puts the book's files and record into the account
//   delete BOOK                  the library's delete: the book moves into
//                                Recently Deleted (and the refresh it asks for runs)
//   trash                        Recently Deleted as its window lists it, as
//                                {"stay": the line above the list, "rows":
//                                [{"id", "title", "days"}], "entries": [ids of
//                                the trash index]}
//   restore BOOK                 the window's restore of one row (from the
//                                trash here or from the account's cloud trash),
//                                failed only as the window would show it,
//                                and the refresh it asks for
//   refresh                      a refresh of Recently Deleted, to its end
//   dump                         the stores and the journal as one JSON line
//   state                        the same with the books' titles and authors
//                                ("books"), their messages ("messages") and the
//                                ids in Recently Deleted ("deleted")
//   quit
//
// A person's actions, each through the code the window uses:
//
//   rename BOOK TITLE...         the book's title, as its details sheet saves it
//   author BOOK AUTHOR...        the book's author, the same way
//   uncollect COLLECTION BOOK    takes the book out of the collection
//   crename COLLECTION NAME...   renames the collection
//   jump BOOK UNIT PCT           the open reader jumps there (a citation, a
//                                bookmark or a search hit), as the reader does
//   stay BOOK                    the person stays on the place jumped to (20 s,
//                                the window active): it counts as read
//   activate                     the window becomes active: every open reader
//                                saves the position it shows, as it does then
//   close BOOK                   the reader of the book closes (saving as it does)
//   message BOOK TEXT...         a message of the person in the book's discussion
//   purge BOOK                   Recently Deleted's "Permanently Delete" of the book
//   signout                      the account's sign-out
//   signin EMAIL CODE            the e-mail sign-in with the code the service sent;
//                                answers "ok TOKEN", the new session's token (the
//                                keychain is this process's: a restart is given it;
//                                "--token -" starts the device signed out)
//   signup EMAIL CODE            the same as a new account's sign-up: answers "ok
//                                USER TOKEN"
//   deleteaccount                Settings' Delete Account
//   session                      once what the last command started has settled:
//                                "ok signed-in USER", or "ok signed-out" followed
//                                by "removed" or "deleted" after a forced sign-out
//   sync                         one sync run, as the scheduler runs it, to its
//                                saved journal
//   at DATE                      the clock moves on to DATE (never back)
//
// The changing commands answer "ok noop" when what the person did changed
// nothing here (a bookmark already there, a book already in the collection,
// a collection this device does not hold), so a script's model can leave
// them out.
//
// The clock moves only when a command waits on it (record, publish, pull:
// whenever nothing else happens, to the next deadline), so a change made and
// not recorded stays inside its 0.3 s window until the process is killed.

#include "SyncClockDriver.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "import/ImportLibrary.h"
#include "library/store/BookFiles.h"
#include "library/store/BookIdentity.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreTrash.h"
#include "library/trash/RecentlyDeletedModel.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThreadPool>
#include <QUuid>

#include <cstdio>
#include <iostream>

#include <string>
#include <unistd.h>

using namespace folivo;

namespace {

// Runs a task of the engine to its end, moving the clock to the next
// deadline whenever nothing has happened for a while. The service is another
// process: a request on its way keeps nothing here busy, so "a while" is long
// enough for loopback answers to arrive, and longer still while a request is
// in flight (its time-out is on the clock too): a second of silence then
// means the service stalled it.
std::optional<Expected<void>> runOnClock(QCoro::Task<Expected<void>> task, ManualClock &clock,
                                         const QNetworkAccessManager &network)
{
    SyncClockDriver::Pace pace;
    pace.quietMs = 25;
    pace.stallMs = 1000;
    pace.timeoutMs = 60000;
    return SyncClockDriver::run(std::move(task), clock, network, nullptr, pace);
}

class Device
{
public:
    Device(const QUrl &service, const QString &user, const QString &token, const QString &deviceId,
           const QDateTime &start, const QString &email)
        : m_user(user)
        , m_token(token)
        , m_deviceId(deviceId)
    {
        m_clock = std::make_shared<ManualClock>(start);
        auto keychain = std::make_shared<KeychainMemoryBackend>();
        AppServices::Setup setup;
        setup.keychainBackend = keychain;
        setup.clock = m_clock;
        setup.serviceAddress = service;
        setup.watchDesktopSettings = false;
        m_root = std::make_unique<AppServices>(std::move(setup));
        Keychain &chain = m_root->keychain();
        // "-": the device was left signed out (the keychain is this
        // process's, so a restart is told).
        if (token != QLatin1String("-")) {
            chain.saveString(token, Keychain::tokenKey);
            chain.saveString(user, Keychain::userIdKey);
            chain.saveString(QStringLiteral("1"), Keychain::signedInKey);
            // As the e-mail sign-in stored it.
            if (!email.isEmpty())
                chain.saveString(email, Keychain::userEmailKey);
        }
        chain.saveString(deviceId, Keychain::deviceIdKey);
        Defaults &defaults = m_root->defaults();
        defaults.setValue(QStringLiteral("folivo.accountTermsVersion.") + user,
                          SessionStore::consentVersion);
        defaults.setValue(QStringLiteral("folivo.accountAIConsentVersion.") + user,
                          SessionStore::consentVersion);
        // Account storage is switched on by the sign-in flow, which this
        // program has not: it says so itself at the first start, as the
        // engine's tests do. A restart keeps what the device holds since
        // (an account's deletion switches it off).
        if (!defaults.contains(AccountSyncStorage::storageActivatedKey))
            defaults.setValue(AccountSyncStorage::storageActivatedKey, true);
        defaults.setValue(AccountSyncStorage::syncConsentKey(user), true);
        // The stores were opened before the account's storage was: they read
        // the account's own files now.
        m_root->library().collections.reload();
        m_limiter = std::make_unique<AccountSyncRequestLimiter>(*m_clock);
        m_client = std::make_unique<AccountSyncClient>(m_root->transport(), *m_limiter);
        Keychain *tokens = &chain;
        m_root->library().syncCoordinator.turnOn().setSyncClient(
            m_client.get(), [tokens] { return tokens->readString(Keychain::tokenKey); });
    }

    ~Device()
    {
        m_root->syncJournal().waitForWrites();
        m_client.reset();
        m_limiter.reset();
    }

    // Loads the signed-in account's journal (recording the books a killed
    // run left waiting); the error's text otherwise.
    QString start()
    {
        // The session's start-up, as the application's launch runs it.
        if (const QString booted = outcome(runOnClock(bootstrap(), *m_clock, m_root->network()));
            booted != QLatin1String("ok"))
            return booted;
        // Left signed out (after a sign-out or the account's deletion): no
        // account's journal to load.
        if (!m_root->session().isSignedIn()) {
            settle();
            return QString();
        }
        const Expected<QString> loaded = m_root->syncRecorder().loadCurrentAccount();
        settle();
        return loaded ? QString() : loaded.error().toString();
    }

    QString run(const QString &line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return QStringLiteral("error empty command");
        const QString command = words.first();
        const auto arg = [&words](int i) { return i < words.size() ? words.at(i) : QString(); };
        LibraryServices &library = m_root->library();
        QString answer = QStringLiteral("ok");
        if (command == QLatin1String("import") && words.size() == 2) {
            answer = importBook(arg(1));
        } else if (command == QLatin1String("progress") && words.size() == 4) {
            const AccountSyncStorage &storage = library.storage;
            const auto key = [&](const char *field) {
                return storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + arg(1)
                                                 + QLatin1Char('.') + QLatin1String(field));
            };
            Defaults &defaults = m_root->defaults();
            defaults.setValue(key("unitUid"), arg(2));
            defaults.setValue(key("pct"), arg(3).toDouble());
            defaults.setValue(key("updatedAt"), m_clock->now());
            (void)library.syncTrigger.bookUserDataDidChange(arg(1));
        } else if (command == QLatin1String("open") && words.size() == 2) {
            openReader(arg(1));
        } else if (command == QLatin1String("read") && words.size() == 4) {
            if (!m_shown.contains(arg(1)))
                openReader(arg(1));
            // The reader's save of the page it shows (ReaderAreaController::recordProgress).
            m_shown.insert(arg(1), { arg(2), arg(3).toDouble() });
            library.readingProgress.recordLocalReadingProgress(arg(1), arg(2), arg(3).toDouble());
            library.readingProgress.pushReadingProgressIfDirty(arg(1));
        } else if (command == QLatin1String("jump") && words.size() == 4) {
            if (!m_shown.contains(arg(1)))
                openReader(arg(1));
            // The reader lands on the place jumped to; its first save there
            // is a jump's (ReaderAreaController::noteJump), not reading.
            m_shown.insert(arg(1), { arg(2), arg(3).toDouble() });
            library.readingProgress.recordJumpPosition(arg(1), arg(2), arg(3).toDouble());
        } else if (command == QLatin1String("stay") && words.size() == 2) {
            // ReaderAreaController's stay on a jump's place.
            const auto shown = m_shown.constFind(arg(1));
            if (shown == m_shown.cend() || !library.readingProgress.holdsJump(arg(1))) {
                answer = QStringLiteral("ok noop");
            } else {
                library.readingProgress.recordLocalReadingProgress(arg(1), shown->first,
                                                                   shown->second);
                library.readingProgress.pushReadingProgressIfDirty(arg(1));
            }
        } else if (command == QLatin1String("activate") && words.size() == 1) {
            // ReaderAreaController::applicationDeactivated/activation: the
            // position shown is saved again and handed on when it changed;
            // a jump's place not read on from is not reading.
            for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
                if (library.readingProgress.holdsJump(it.key()))
                    continue;
                library.readingProgress.recordLocalReadingProgress(it.key(), it->first, it->second);
                library.readingProgress.pushReadingProgressIfDirty(it.key());
            }
        } else if (command == QLatin1String("close") && words.size() == 2) {
            // ReaderAreaController::leave.
            if (const auto shown = m_shown.constFind(arg(1)); shown != m_shown.cend()) {
                if (!library.readingProgress.holdsJump(arg(1))) {
                    library.readingProgress.recordLocalReadingProgress(arg(1), shown->first,
                                                                       shown->second);
                    library.readingProgress.pushReadingProgressIfDirty(arg(1));
                }
                m_shown.remove(arg(1));
            }
        } else if (command == QLatin1String("rename") && words.size() >= 3) {
            answer = editDetails(arg(1), words.mid(2).join(' '), std::nullopt);
        } else if (command == QLatin1String("author") && words.size() >= 3) {
            answer = editDetails(arg(1), std::nullopt, words.mid(2).join(' '));
        } else if (command == QLatin1String("uncollect") && words.size() == 3) {
            if (!inCollection(arg(1), arg(2)))
                answer = QStringLiteral("ok noop");
            library.collections.removeBook(arg(2), arg(1));
        } else if (command == QLatin1String("crename") && words.size() >= 3) {
            library.collections.rename(arg(1), words.mid(2).join(' '));
        } else if (command == QLatin1String("message") && words.size() >= 3) {
            answer = addMessage(arg(1), words.mid(2).join(' '));
        } else if (command == QLatin1String("purge") && words.size() == 2) {
            answer = outcome(runOnClock(purgeBook(arg(1)), *m_clock, m_root->network()));
        } else if (command == QLatin1String("signout") && words.size() == 1) {
            answer = outcome(runOnClock(signOut(), *m_clock, m_root->network()));
        } else if (command == QLatin1String("signin") && words.size() == 3) {
            answer = outcome(runOnClock(signIn(arg(1), arg(2)), *m_clock, m_root->network()));
            if (answer == QLatin1String("ok"))
                answer += QLatin1Char(' ') + token();
        } else if (command == QLatin1String("signup") && words.size() == 3) {
            answer
                = outcome(runOnClock(signIn(arg(1), arg(2), false), *m_clock, m_root->network()));
            if (answer == QLatin1String("ok"))
                answer += QLatin1Char(' ') + m_root->session().userId().value_or(QString())
                    + QLatin1Char(' ') + token();
        } else if (command == QLatin1String("deleteaccount") && words.size() == 1) {
            answer = outcome(runOnClock(deleteAccount(), *m_clock, m_root->network()));
        } else if (command == QLatin1String("session") && words.size() == 1) {
            answer = outcome(runOnClock(sessionSettled(), *m_clock, m_root->network()));
            const SessionStore &session = m_root->session();
            if (session.isSignedIn())
                answer += QStringLiteral(" signed-in ") + session.userId().value_or(QString());
            else if (session.wasDeviceRemoved())
                answer += session.wasAccountDeleted() ? QStringLiteral(" signed-out deleted")
                                                      : QStringLiteral(" signed-out removed");
            else
                answer += QStringLiteral(" signed-out");
        } else if (command == QLatin1String("sync") && words.size() == 1) {
            answer = outcome(runOnClock(syncRun(), *m_clock, m_root->network()));
        } else if (command == QLatin1String("at") && words.size() == 2) {
            const QDateTime at = QDateTime::fromString(arg(1), Qt::ISODateWithMs);
            if (!at.isValid())
                return QStringLiteral("error invalid date");
            if (at > m_clock->now())
                m_clock->advance(std::chrono::milliseconds(m_clock->now().msecsTo(at)));
        } else if (command == QLatin1String("offer") && words.size() == 2) {
            const std::optional<RemoteProgressPrompt> offer
                = library.readingProgress.remoteProgressOffer(arg(1));
            answer = offer ? QStringLiteral("ok %1 %2 %3")
                                 .arg(offer->unitUid)
                                 .arg(offer->pct)
                                 .arg(offer->messageText())
                           : QStringLiteral("ok none");
        } else if (command == QLatin1String("bookmark") && words.size() == 3) {
            QList<BookmarkEntry> bookmarks = Bookmarks::load(arg(1));
            if (std::any_of(bookmarks.cbegin(), bookmarks.cend(),
                            [&](const BookmarkEntry &b) { return b.position == arg(2); })) {
                // Already there: the person changed nothing, so nothing is re-dated.
                answer = QStringLiteral("ok noop");
            } else {
                bookmarks.append(BookmarkEntry { arg(2), arg(2), m_clock->now() });
                Bookmarks::save(bookmarks, arg(1));
                (void)library.syncTrigger.bookUserDataDidChange(arg(1));
            }
        } else if (command == QLatin1String("unbookmark") && words.size() == 3) {
            QList<BookmarkEntry> bookmarks = Bookmarks::load(arg(1));
            if (bookmarks.removeIf([&](const BookmarkEntry &b) { return b.position == arg(2); })
                == 0)
                answer = QStringLiteral("ok noop");
            Bookmarks::save(bookmarks, arg(1));
            (void)library.syncTrigger.bookUserDataDidChange(arg(1));
        } else if (command == QLatin1String("collection") && words.size() >= 2) {
            answer = QStringLiteral("ok ") + library.collections.create(words.mid(1).join(' ')).id;
        } else if ((command == QLatin1String("collect") || command == QLatin1String("uncollect")
                    || command == QLatin1String("crename")
                    || command == QLatin1String("uncollection"))
                   && words.size() >= 2 && !hasCollection(arg(1))) {
            // Not here (yet): the person cannot act on it.
            answer = QStringLiteral("ok noop");
        } else if (command == QLatin1String("collect") && words.size() == 3) {
            if (inCollection(arg(1), arg(2)))
                answer = QStringLiteral("ok noop");
            library.collections.addBook(arg(2), arg(1));
        } else if (command == QLatin1String("uncollection") && words.size() == 2) {
            library.collections.deleteCollection(arg(1));
        } else if (command == QLatin1String("record")) {
            m_clock->advance(AccountSyncRecorder::userDataDelay * 2);
        } else if (command == QLatin1String("publish")) {
            AccountSyncCoordinator &sync = library.syncCoordinator;
            answer = outcome(runOnClock(
                sync.publishing().publishPendingMutations(*m_client, token(), m_deviceId), *m_clock,
                m_root->network()));
        } else if (command == QLatin1String("pull")) {
            AccountSyncCoordinator &sync = library.syncCoordinator;
            answer = outcome(runOnClock(sync.pull().pullRemoteChanges(*m_client, token()), *m_clock,
                                        m_root->network()));
        } else if (command == QLatin1String("download") && words.size() == 2) {
            answer = outcome(runOnClock(library.syncCoordinator.bookFiles().downloadBook(arg(1)),
                                        *m_clock, m_root->network()));
        } else if (command == QLatin1String("bookfiles") && words.size() == 2) {
            LocalBookStore::invalidateCaches(arg(1));
            const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(arg(1));
            QString digest = QStringLiteral("none");
            if (meta && meta->format) {
                const Expected<QString> path = localBookFilePath(arg(1), *meta->format);
                const Expected<FileDigest> hashed
                    = path ? sha256HexOfFile(*path) : Expected<FileDigest>(path.error());
                if (hashed)
                    digest = hashed->sha256;
            }
            answer = QStringLiteral("ok ") + digest
                + (LocalBookStore::isLocallyReadable(arg(1)) ? QStringLiteral(" readable")
                                                             : QStringLiteral(" unreadable"));
        } else if (command == QLatin1String("importfile") && words.size() == 2) {
            const Expected<QString> imported
                = m_root->importLibrary().importFile(arg(1), QFileInfo(arg(1)).fileName(), nullptr);
            answer = imported ? QStringLiteral("ok ") + *imported
                              : QStringLiteral("error ") + imported.error().toString();
        } else if (command == QLatin1String("publishbook") && words.size() == 2) {
            answer = outcome(runOnClock(publishBook(arg(1)), *m_clock, m_root->network()));
        } else if (command == QLatin1String("delete") && words.size() == 2) {
            answer = outcome(runOnClock(deleteBook(arg(1)), *m_clock, m_root->network()));
        } else if (command == QLatin1String("trash")) {
            answer = QStringLiteral("ok ")
                + QString::fromUtf8(QJsonDocument(trash()).toJson(QJsonDocument::Compact));
        } else if (command == QLatin1String("restore") && words.size() == 2) {
            answer = outcome(runOnClock(restoreBook(arg(1)), *m_clock, m_root->network()));
        } else if (command == QLatin1String("refresh")) {
            answer = outcome(runOnClock(refreshTrash(), *m_clock, m_root->network()));
        } else if (command == QLatin1String("dump")) {
            answer = QStringLiteral("ok ")
                + QString::fromUtf8(QJsonDocument(dump(false)).toJson(QJsonDocument::Compact));
        } else if (command == QLatin1String("state")) {
            answer = QStringLiteral("ok ")
                + QString::fromUtf8(QJsonDocument(dump(true)).toJson(QJsonDocument::Compact));
        } else {
            return QStringLiteral("error unknown command: ") + line;
        }
        settle();
        return answer;
    }

private:
    QString token() const
    {
        return m_root->keychain().readString(Keychain::tokenKey).value_or(QString());
    }

    // The reader opens the book where it was left (ReaderAreaController's load).
    void openReader(const QString &bookId)
    {
        ReadingProgress &progress = m_root->library().readingProgress;
        progress.beginReadingProgress(bookId);
        // This computer's place, else the account's position.
        const std::optional<ReadingPlace> place = progress.placeHere(bookId);
        m_shown.insert(bookId, { place ? place->unitUid : QString(), place ? place->pct : 0.0 });
    }

    bool hasCollection(const QString &collectionId)
    {
        const QList<BookCollection> all = m_root->library().collections.collections();
        return std::any_of(all.cbegin(), all.cend(),
                           [&](const BookCollection &c) { return c.id == collectionId; });
    }

    bool inCollection(const QString &collectionId, const QString &bookId)
    {
        for (const BookCollection &c : m_root->library().collections.collections()) {
            if (c.id == collectionId)
                return c.bookIds.contains(bookId);
        }
        return false;
    }

    // The book's details sheet saving a title or an author (the other kept).
    QString editDetails(const QString &bookId, const std::optional<QString> &title,
                        const std::optional<QString> &author)
    {
        LocalBookStore::invalidateCaches(bookId);
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
        if (!meta)
            return QStringLiteral("error no book ") + bookId;
        if (!LocalBookStore::updateTitleAuthor(bookId, title.value_or(meta->title),
                                               author.value_or(meta->author), true))
            return QStringLiteral("error not saved");
        return QStringLiteral("ok");
    }

    // The person's message in the book's discussion: a turn of its first
    // thread (a new thread when it has none), saved as the panel saves it.
    QString addMessage(const QString &bookId, const QString &text)
    {
        DiscussThreadStore &threads = m_root->library().threads;
        QList<DiscussThread> list = threads.load(bookId);
        if (list.isEmpty()) {
            DiscussThread thread;
            thread.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            thread.title = text.left(40);
            list.append(thread);
        }
        UiTurn turn;
        turn.id = QUuid::createUuid();
        turn.role = QStringLiteral("user");
        turn.content = text;
        turn.createdAt = m_clock->now();
        list.first().turns.append(turn);
        list.first().updatedAt = m_clock->now();
        threads.save(bookId, list);
        threads.waitForWrites();
        return QStringLiteral("ok");
    }

    QCoro::Task<Expected<void>> purgeBook(QString bookId)
    {
        RecentlyDeletedModel window(m_root->library().trash,
                                    m_root->library().syncCoordinator.trash());
        co_await window.purgeBooks({ bookId });
        if (!window.errorMessage().isEmpty())
            co_return Error(QStringLiteral("folivo.trash"), 2, window.errorMessage());
        co_return co_await refreshTrash();
    }

    QCoro::Task<Expected<void>> signOut()
    {
        co_await m_root->session().signOut();
        co_await m_clock->sleepFor(std::chrono::milliseconds(1));
        co_return Expected<void>();
    }

    QCoro::Task<Expected<void>> signIn(QString email, QString code, bool existingOnly = true)
    {
        SessionStore &session = m_root->session();
        const std::optional<QString> purpose
            = existingOnly ? std::nullopt : std::optional<QString>(QStringLiteral("signup"));
        const Expected<void> sent = co_await session.requestEmailCode(email, purpose);
        if (!sent)
            co_return sent;
        const Expected<void> verified
            = co_await session.verifyEmailCode(email, code, true, existingOnly);
        co_await m_clock->sleepFor(std::chrono::milliseconds(1));
        co_return verified;
    }

    QCoro::Task<Expected<void>> deleteAccount()
    {
        const Expected<void> deleted = co_await m_root->session().deleteAccount();
        co_await m_clock->sleepFor(std::chrono::milliseconds(1));
        co_return deleted;
    }

    // The session check a refused request started, and the sign-out it led
    // to, run to their end.
    QCoro::Task<Expected<void>> sessionSettled()
    {
        for (int turn = 0; turn < 20; ++turn) {
            co_await m_clock->sleepFor(std::chrono::milliseconds(1));
            if (turn > 2 && !SyncClockDriver::requestInFlight(m_root->network())
                && QThreadPool::globalInstance()->activeThreadCount() == 0)
                break;
        }
        co_await m_root->session().untilBootstrapped();
        co_return Expected<void>();
    }

    QCoro::Task<Expected<void>> bootstrap()
    {
        co_await m_root->session().bootstrap();
        co_return Expected<void>();
    }

    // The scheduler's run (runSyncTask) without its status line.
    QCoro::Task<Expected<void>> syncRun()
    {
        AccountSyncCoordinator &sync = m_root->library().syncCoordinator;
        const Expected<QList<LibraryBook>> body = co_await sync.run().runSyncBody(false);
        if (!body)
            co_return body.error();
        co_return co_await sync.journalKeeper().saveStateAndConfirm();
    }

    // Lets what the command started run (queued notices, the recorder, the
    // journal's writes) without moving the clock, and writes the stores'
    // files: a command's change is on disk before it is answered.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            while (!ClockDriver::quietFor(2)) { }
            m_root->syncJournal().waitForWrites();
        }
        m_root->defaults().synchronize();
    }

    QCoro::Task<Expected<void>> publishBook(QString bookId)
    {
        const AccountSyncResult<AccountSyncBookFiles::BookFilesPublished> published
            = co_await m_root->library().syncCoordinator.bookFiles().publishBookFiles(
                bookId, m_user, token());
        if (!published)
            co_return published.failure().error;
        co_return Expected<void>();
    }

    QCoro::Task<Expected<void>> deleteBook(QString bookId)
    {
        const Expected<void> moved = co_await LocalBookStore::moveToRecentlyDeleted(bookId);
        if (!moved)
            co_return moved;
        co_return co_await refreshTrash();
    }

    // One book as the Recently Deleted window restores it: from the trash
    // here when it has the book's entry, else from the account's cloud trash.
    // A failure is one the window would show: not one whose book is live in
    // the account or whose restore the journal keeps for the next run (the
    // window's 90 seconds are left out, as this clock jumps). What the
    // refresh after it meets is the refresh's.
    QCoro::Task<Expected<void>> restoreBook(QString bookId)
    {
        AccountSyncCoordinator &sync = m_root->library().syncCoordinator;
        // The window lists the entries on the disk (this process may have
        // started after the deletion).
        m_root->library().trash.reloadIndex();
        RecentlyDeletedModel window(m_root->library().trash, sync.trash());
        const Expected<void> restored = co_await window.restoreOneBook(bookId);
        if (!restored && !sync.trash().isLiveInCloud(bookId)
            && !sync.trash().hasQueuedRestore(bookId))
            co_return restored;
        (void)co_await refreshTrash();
        co_return Expected<void>();
    }

    // Asks for a refresh and waits until no pass runs any more, the passes
    // other work asked for included.
    QCoro::Task<Expected<void>> refreshTrash()
    {
        BookTrashStore &trash = m_root->library().trash;
        // Requests made on the loop's next turn (after a move or a restore).
        co_await m_clock->sleepFor(std::chrono::milliseconds(1));
        co_await trash.requestRefresh();
        while (trash.isRefreshing())
            co_await m_clock->sleepFor(std::chrono::milliseconds(50));
        if (!trash.errorMessage().isEmpty())
            co_return Error(QStringLiteral("folivo.trash"), 1, trash.errorMessage());
        co_return Expected<void>();
    }

    QJsonObject trash()
    {
        BookTrashStore &store = m_root->library().trash;
        RecentlyDeletedModel window(store, m_root->library().syncCoordinator.trash());
        const QList<BookTrashStore::Entry> rows = window.visibleEntries();
        QJsonArray listed;
        for (const BookTrashStore::Entry &row : rows)
            listed.append(QJsonObject {
                { "id", row.id }, { "title", row.title }, { "days", window.remainingDays(row) } });
        store.reloadIndex();
        QJsonArray entries;
        for (const BookTrashStore::Entry &entry : store.entries())
            entries.append(entry.id);
        return QJsonObject { { "stay", window.stayText(rows) },
                             { "rows", listed },
                             { "entries", entries } };
    }

    static QString outcome(const std::optional<Expected<void>> &done)
    {
        if (!done)
            return QStringLiteral("error the task did not end");
        if (!*done)
            return QStringLiteral("error ") + done->error().toString();
        return QStringLiteral("ok");
    }

    QString importBook(const QString &path)
    {
        const BookIdentityResult id = BookIdentity::userBookId(path);
        if (!id)
            return QStringLiteral("error cannot read ") + path;
        BookContentResponse content;
        content.book.id = id.value();
        content.book.source = BookSource::User;
        content.book.title = QFileInfo(path).completeBaseName();
        content.book.format = QFileInfo(path).suffix().toLower();
        content.book.fileName = QFileInfo(path).fileName();
        content.book.importedAt = m_clock->now();
        if (const Expected<void> saved = LocalBookStore::saveContent(content); !saved)
            return QStringLiteral("error ") + saved.error().toString();
        return QStringLiteral("ok ") + id.value();
    }

    // `full`: the books' details, their discussions' messages and Recently Deleted too.
    QJsonObject dump(bool full)
    {
        LibraryServices &library = m_root->library();
        const AccountSyncStorage &storage = library.storage;
        const Defaults &defaults = m_root->defaults();
        QJsonObject progress;
        QJsonObject bookmarks;
        QJsonObject books;
        QJsonObject messages;
        for (const QString &bookId : m_books()) {
            LocalBookStore::invalidateCaches(bookId);
            if (const std::optional<LocalBookStore::BookMeta> meta
                = LocalBookStore::loadMeta(bookId))
                books.insert(bookId,
                             QJsonObject { { "title", meta->title }, { "author", meta->author } });
            QStringList texts;
            for (const DiscussThread &thread : library.threads.load(bookId)) {
                for (const UiTurn &turn : thread.turns)
                    texts.append(turn.content);
            }
            texts.sort();
            if (!texts.isEmpty())
                messages.insert(bookId, QJsonArray::fromStringList(texts));
            const auto key = [&](const char *field) {
                return storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + bookId
                                                 + QLatin1Char('.') + QLatin1String(field));
            };
            const QVariant unit = defaults.value(key("unitUid"));
            if (unit.isValid() && !unit.toString().isEmpty())
                progress.insert(bookId,
                                QJsonObject { { "unitUid", unit.toString() },
                                              { "pct", defaults.real(key("pct"), 0.0) } });
            QStringList positions;
            for (const BookmarkEntry &b : Bookmarks::load(bookId))
                positions.append(b.position);
            positions.sort();
            if (!positions.isEmpty())
                bookmarks.insert(bookId, QJsonArray::fromStringList(positions));
        }
        QJsonObject collections;
        for (const BookCollection &c : library.collections.collections()) {
            QStringList books = c.bookIds;
            books.sort();
            collections.insert(
                c.id,
                QJsonObject { { "name", c.name }, { "books", QJsonArray::fromStringList(books) } });
        }
        const AccountSyncCoordinator &sync = library.syncCoordinator;
        library.trash.reloadIndex();
        QStringList deleted;
        for (const BookTrashStore::Entry &entry : library.trash.entries())
            deleted.append(entry.id);
        deleted.sort();
        QJsonObject out { { "progress", progress },
                          { "bookmarks", bookmarks },
                          { "collections", collections },
                          { "pending", int(sync.journalKeeper().pendingMutations().size()) },
                          { "conflicts", int(sync.resolver().conflicts().size()) } };
        if (full) {
            out.insert("books", books);
            out.insert("messages", messages);
            out.insert("deleted", QJsonArray::fromStringList(deleted));
        }
        return out;
    }

    QStringList m_books() const
    {
        QStringList ids;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
            ids.append(book.id);
        ids.sort();
        return ids;
    }

    QString m_user;
    QString m_token;
    QString m_deviceId;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<AppServices> m_root;
    std::unique_ptr<AccountSyncRequestLimiter> m_limiter;
    std::unique_ptr<AccountSyncClient> m_client;
    // Per open reader: the position it shows (unit, fraction).
    QHash<QString, std::pair<QString, double>> m_shown;
};

} // namespace

int main(int argc, char *argv[])
{
    // The answers keep standard output to themselves: what the application
    // prints there (its diagnostics) goes to standard error instead.
    const int answers = ::dup(STDOUT_FILENO);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;
    FILE *answerFile = ::fdopen(answers, "w");
    if (!answerFile)
        return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("folivo-sync-device"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("One device of an account, driven by lines on stdin (see the source)."));
    parser.addHelpOption();
    const QCommandLineOption serviceOption(
        QStringLiteral("service"), QStringLiteral("The service's address."), QStringLiteral("URL"));
    const QCommandLineOption userOption(
        QStringLiteral("user"), QStringLiteral("The account's user id."), QStringLiteral("ID"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
                                         QStringLiteral("The account's bearer token."),
                                         QStringLiteral("TOKEN"));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
                                          QStringLiteral("This device's id."), QStringLiteral("ID"),
                                          QStringLiteral("device"));
    const QCommandLineOption clockOption(
        QStringLiteral("clock"), QStringLiteral("Where the manual clock starts (ISO date; now)."),
        QStringLiteral("DATE"));
    const QCommandLineOption emailOption(QStringLiteral("email"),
                                         QStringLiteral("The account's e-mail address."),
                                         QStringLiteral("ADDRESS"));
    parser.addOptions(
        { serviceOption, userOption, tokenOption, deviceOption, clockOption, emailOption });
    parser.process(app);
    QTextStream err(stderr);
    if (qEnvironmentVariableIsEmpty("FOLIVO_HOME")) {
        err << "folivo-sync-device: set FOLIVO_HOME to the device's own folder\n";
        return 2;
    }
    const QUrl service(parser.value(serviceOption));
    if (!service.isValid() || service.isEmpty() || parser.value(userOption).isEmpty()
        || parser.value(tokenOption).isEmpty()) {
        err << "folivo-sync-device: --service, --user and --token are needed\n";
        return 2;
    }
    const QDateTime start = parser.isSet(clockOption)
        ? QDateTime::fromString(parser.value(clockOption), Qt::ISODateWithMs)
        : QDateTime::currentDateTimeUtc();
    if (!start.isValid()) {
        err << "folivo-sync-device: invalid --clock\n";
        return 2;
    }

    Device device(service, parser.value(userOption), parser.value(tokenOption),
                  parser.value(deviceOption), start, parser.value(emailOption));
    QFile answerOut;
    if (!answerOut.open(answerFile, QIODevice::WriteOnly))
        return 2;
    QTextStream out(&answerOut);
    if (const QString failed = device.start(); !failed.isEmpty()) {
        out << "error " << failed << Qt::endl;
        return 1;
    }
    out << "ready" << Qt::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line).trimmed();
        if (command == QLatin1String("quit"))
            break;
        // One line per answer, whatever an error's text holds.
        QString answer = device.run(command);
        answer.replace(QLatin1Char('\n'), QLatin1Char(' '));
        out << answer << Qt::endl;
    }
    return 0;
}
