/*
 * Tests when a settings store publishes its on/off value and which service replies it lets change
 * that value. The tests build a store over HeldAPI, whose calls stay suspended until answer() is
 * given the index of a request, so replies can come late, out of order or not at all. Indexes
 * follow the order in which requests were sent, so the order of calls in a test matters. keep()
 * moves an outcome into an optional that stays empty while its call is suspended.
 */
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <QCoroTask>
#include <QTest>

#include <coroutine>
#include <deque>

using namespace folivo;

namespace {

// A service whose replies the test releases one by one.
class HeldAPI : public AutoTongduSettingsAPI
{
public:
    // Shared between the requests list and the awaiter inside the suspended coroutine, so the
    // entry lives on whichever of the two lets go first.
    struct Pending
    {
        bool isSave = false;
        bool sent = false;
        std::optional<Expected<bool>> reply;
        // Null until the coroutine has really suspended; answer() tests it before resuming.
        std::coroutine_handle<> waiter;
    };

    QCoro::Task<Expected<bool>> fetchEnabled() override { co_return co_await wait(false, false); }
    QCoro::Task<Expected<bool>> setEnabled(bool enabled) override
    {
        co_return co_await wait(true, enabled);
    }

    // The reply is stored before the resume because await_resume() dereferences it. The waiting
    // code runs inside resume(), so a test can check the store on the next line.
    void answer(int index, Expected<bool> reply)
    {
        // A copy of the pointer, since the resumed code may send another request and make the
        // vector reallocate. at() throws for an index that was never sent.
        auto pending = requests.at(index);
        pending->reply = std::move(reply);
        if (pending->waiter)
            pending->waiter.resume();
    }

    std::vector<std::shared_ptr<Pending>> requests;

private:
    struct Awaiter
    {
        std::shared_ptr<Pending> pending;
        bool await_ready() const { return pending->reply.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { pending->waiter = h; }
        Expected<bool> await_resume() const { return *pending->reply; }
    };
    QCoro::Task<Expected<bool>> wait(bool isSave, bool value)
    {
        auto pending = std::make_shared<Pending>();
        pending->isSave = isSave;
        pending->sent = value;
        // Listed before the suspension, so the request has its index as soon as the store's call
        // returns to the test.
        requests.push_back(pending);
        Awaiter awaiter { pending };
        co_return co_await awaiter;
    }
};

// `out` must outlive the task, which is why the tests declare their optionals ahead of it.
QCoro::Task<void> keep(QCoro::Task<Expected<void>> task, std::optional<Expected<void>> *out)
{
    out->emplace(co_await std::move(task));
}

Error failure() { return Error(QStringLiteral("folivo.service"), 1, QStringLiteral("offline")); }

} // namespace

// The account's automatic-processing switch: what is published before and
// after the service answers, and which replies are too late to count.
class TestAutoTongduSettingsStore : public QObject
{
    Q_OBJECT

    HeldAPI m_api;
    // The stores read this through a lambda, so assigning it switches accounts under a living
    // store; empty means signed out.
    std::optional<QString> m_account;

private Q_SLOTS:
    void init()
    {
        // Starts the indexes for answer() at 0 again.
        m_api.requests.clear();
        m_account = QStringLiteral("alice");
    }

    void aLoadBeforeASaveCannotUndoTheChoice()
    {
        AutoTongduSettingsStore store(m_api, [this] { return m_account; });
        QVERIFY(store.enabled());
        QVERIFY(!store.hasLoaded());
        std::optional<Expected<void>> load, save;
        auto a = keep(store.loadSnapshot(), &load);
        auto b = keep(store.saveEnabled(false), &save);
        QVERIFY(!store.enabled()); // moves at once
        m_api.answer(0, true); // the load's reply arrives after the save started
        QVERIFY(load && *load);
        QVERIFY(!store.enabled());
        // The overtaken load reports success to its caller, yet its value is dropped and does not
        // count as loaded.
        QVERIFY(!store.hasLoaded());
        m_api.answer(1, false);
        QVERIFY(save && *save);
        QVERIFY(!store.enabled());
        QVERIFY(store.hasLoaded());
    }

    void onlyTheLaterOfTwoSavesCounts()
    {
        AutoTongduSettingsStore store(m_api, [this] { return m_account; });
        std::optional<Expected<void>> first, second;
        auto a = keep(store.saveEnabled(false), &first);
        auto b = keep(store.saveEnabled(true), &second);
        m_api.answer(0, failure()); // the earlier failure does not roll back
        QVERIFY(first && !*first);
        QVERIFY(store.enabled());
        // The save asked for true and the service answers false: the answer is what gets
        // published.
        m_api.answer(1, false); // the service keeps it off
        QVERIFY(!store.enabled());
        QVERIFY(store.hasLoaded());
    }

    void aFailedSaveRestoresThePreviousValue()
    {
        AutoTongduSettingsStore store(m_api, [this] { return m_account; });
        std::optional<Expected<void>> save;
        auto a = keep(store.saveEnabled(false), &save);
        m_api.answer(0, failure());
        QVERIFY(save && !*save);
        QVERIFY(store.enabled()); // an unknown account's value: on
        QVERIFY(!store.hasLoaded());
    }

    void repliesForAFormerAccountWaitForIt()
    {
        AutoTongduSettingsStore store(m_api, [this] { return m_account; });
        std::optional<Expected<void>> load, other;
        auto a = keep(store.loadSnapshot(), &load);
        m_account = QStringLiteral("bob");
        auto b = keep(store.loadSnapshot(), &other); // follows Bob: defaults
        // Sent while Alice was signed in, so the reply is filed under her account and Bob's value
        // stays on.
        m_api.answer(0, false); // Alice's reply
        QVERIFY(store.enabled());
        m_account = QStringLiteral("alice");
        std::optional<Expected<void>> back;
        auto c = keep(store.loadSnapshot(), &back);
        QVERIFY(!store.enabled()); // known at once, before the new reply
        QVERIFY(store.hasLoaded());
    }

    // What the service last said for an account stands on this device
    // until a load succeeds: a switch turned off stays off after an offline
    // start. Only an account never known reads as on.
    void theLastKnownValueStandsUntilALoadSucceeds()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString path = home.filePath(QStringLiteral("defaults.json"));
        {
            // The block destroys this store and its Defaults, so the second pair can know only
            // what synchronize() wrote to the file.
            Defaults defaults(path);
            AutoTongduSettingsStore store(
                m_api, [this] { return m_account; }, &defaults);
            std::optional<Expected<void>> load;
            auto a = keep(store.loadSnapshot(), &load);
            m_api.answer(0, false);
            QVERIFY(!store.enabled());
            QVERIFY(defaults.synchronize());
        }
        Defaults defaults(path);
        AutoTongduSettingsStore store(
            m_api, [this] { return m_account; }, &defaults);
        QVERIFY(!store.enabled()); // known before any request
        QVERIFY(!store.hasLoaded());
        std::optional<Expected<void>> offline;
        auto b = keep(store.loadSnapshot(), &offline);
        // Index 1, because both stores share m_api and its list carries on from the first load.
        m_api.answer(1, failure());
        QVERIFY(offline && !*offline);
        QVERIFY(!store.enabled());

        // A save the service confirms is remembered too.
        std::optional<Expected<void>> save;
        auto c = keep(store.saveEnabled(true), &save);
        m_api.answer(2, true);
        QVERIFY(save && *save);
        // Built on the same Defaults object, so the confirmed value is found without another
        // synchronize().
        AutoTongduSettingsStore later(
            m_api, [this] { return m_account; }, &defaults);
        QVERIFY(later.enabled());

        m_account = QStringLiteral("bob");
        AutoTongduSettingsStore other(
            m_api, [this] { return m_account; }, &defaults);
        QVERIFY(other.enabled());
    }

    void signedOutSendsNothing()
    {
        AutoTongduSettingsStore store(m_api, [this] { return m_account; });
        std::optional<Expected<void>> load;
        auto a = keep(store.loadSnapshot(), &load);
        m_api.answer(0, false);
        QVERIFY(!store.enabled());
        m_account.reset();
        std::optional<Expected<void>> out, save;
        auto b = keep(store.loadSnapshot(), &out);
        auto c = keep(store.saveEnabled(false), &save);
        QVERIFY(out && *out && save && *save);
        // The one request is the load from before the sign-out; both later calls finish at once
        // and successfully without reaching the service.
        QCOMPARE(m_api.requests.size(), size_t(1));
        QVERIFY(store.enabled()); // the default snapshot
        QVERIFY(!store.hasLoaded());
    }
};

QTEST_GUILESS_MAIN(TestAutoTongduSettingsStore)
#include "tst_AutoTongduSettingsStore.moc"
