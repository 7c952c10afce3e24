// The Cloud Storage page's model: byte sizes as the page writes them, the
// rows in the service's order, the figures and the bar of a status, and the
// actions against the service double (each reloading the status, one at a
// time), with the account changing while the status loads.

#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/AuthTokenStore.h"
#include "settings/CloudSpacePageModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace folivo;

namespace {

using CloudBook = CloudSpacePageModel::Book;
// The upper end of the range, used where sums and differences have to stop instead of wrapping
// round.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();

// Adapts load() to the result type the fixture's run() takes. It reports success whatever the load
// did, so tests read a failed load from the model's form.
QCoro::Task<Expected<void>> loadModel(CloudSpacePageModel *model)
{
    co_await model->load();
    co_return Expected<void>();
}

// Starts an action through `start` and waits until the model is no longer
// busy, looking again at every step of the manual clock.
QCoro::Task<Expected<void>> actAndSettle(CloudSpacePageModel *model, Clock *clock,
                                         std::function<bool()> start)
{
    // A false return means the model refused to start; without this check a dropped action would
    // look like one that had finished.
    if (!start())
        co_return Error(QStringLiteral("test"), 1, QStringLiteral("the action was dropped"));
    // The sleep hands control back so that the request and the reload can go on. An action that
    // has already ended is not waited for.
    while (model->isBusy())
        co_await clock->sleepFor(std::chrono::milliseconds(10));
    co_return Expected<void>();
}

} // namespace

// A test signs in, writes the account's storage into the double, calls load() and reads the model.
// Actions go through act(), which returns once the action and its reload are over, so results and
// request counts can be compared directly. The fixture is started once and reset for each test,
// and a new model is built on it each time. Widgets are not involved; the page itself is tested
// separately.
class tst_CloudSpacePageModel : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    // Refers into m_sync, so m_sync has to stay declared before it: members are initialised in the
    // order of declaration.
    ServiceFixture &m_fixture = m_sync.fixture;
    std::unique_ptr<CloudSpacePageModel> m_model;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    CloudSpaceState::Account &cloud() { return m_sync.service().cloudSpace.account(m_sync.user); }
    CloudSpacePageModel &model() { return *m_model; }

    // Has to run before load() in tests that need an account. A failure inside returns from this
    // helper only, though the test is marked as failed.
    void signIn()
    {
        QVERIFY(m_sync.signInHere());
        // Copied so that the callback below keeps this token by value and does not depend on the
        // fixture's member.
        const QString token = m_sync.token;
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token] { return std::optional<QString>(token); });
        // The API client's requests carry the session's token too.
        m_fixture.root().sessionToken().setToken(token);
    }
    void load() { QVERIFY(m_sync.run(loadModel(m_model.get()))); }
    // Blocks until the model has settled, so a lambda passed in may capture the caller's locals by
    // reference.
    void act(std::function<bool()> start)
    {
        const Expected<void> done
            = m_sync.run(actAndSettle(m_model.get(), &m_fixture.clock(), std::move(start)));
        // The error is read only when there is one; a successful result has none to turn into
        // text.
        QVERIFY2(done, done ? "" : qPrintable(done.error().toString()));
    }
    // Collects the raw paths, in which percent-encoding is still visible, so tests can check how
    // an id was escaped.
    QStringList requests(const QByteArray &method, const QString &pattern)
    {
        QStringList out;
        for (const ServiceRequest &r : m_fixture.service().requests(method, pattern))
            out.append(QString::fromLatin1(r.rawPath()));
        return out;
    }
    // Tests take this number before an action and expect exactly one more after it, which is the
    // reload.
    int statusRequests() { return m_fixture.service().requestCount("GET", "/api/sync/v1/status"); }
    static QStringList ids(const QList<CloudBook> &books)
    {
        QStringList out;
        for (const CloudBook &b : books)
            out.append(b.bookId);
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init()
    {
        QVERIFY(m_sync.reset());
        LibraryServices &library = m_sync.library();
        // Built after reset(), from the services the fixture has at that point.
        m_model = std::make_unique<CloudSpacePageModel>(
            CloudSpacePageModel::Services { sync(), library.trash, m_fixture.root().api() });
    }
    void cleanup()
    {
        // The model goes before the fixture ends, as it works on the fixture's services.
        m_model.reset();
        m_sync.end();
    }

    void formatStorageBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 MB";
        QTest::newRow("negative") << qint64(-5) << "0 MB";
        // Amounts below zero are written as zero, down to the smallest value, whose negation does
        // not fit the type.
        QTest::newRow("int64 minimum") << std::numeric_limits<qint64>::min() << "0 MB";
        // One byte would round to 0.0; it is raised to 0.1 so that a small amount does not read as
        // nothing.
        QTest::newRow("one byte") << qint64(1) << "0.1 MB";
        // Halves round up: 0.15 becomes 0.2. A decimal of zero is left out, as in “12 MB” below.
        QTest::newRow("150 kB") << qint64(150'000) << "0.2 MB";
        QTest::newRow("1.5 MB") << qint64(1'500'000) << "1.5 MB";
        QTest::newRow("12 MB") << qint64(12'000'000) << "12 MB";
        QTest::newRow("12.34 MB") << qint64(12'340'000) << "12.3 MB";
        // 99.95 rounds to 100.0, which is written without a decimal, like amounts from 100 up:
        // 123.456789 becomes 123.
        QTest::newRow("99.95 MB") << qint64(99'950'000) << "100 MB";
        QTest::newRow("123456789") << qint64(123'456'789) << "123 MB";
        QTest::newRow("just below a GB") << qint64(999'499'999) << "999 MB";
        // The unit is chosen after rounding: 999.5 MB would round to 1000 MB, so it is written as
        // 1 GB, while one byte less stays at 999 MB.
        QTest::newRow("rounds to a GB") << qint64(999'500'000) << "1 GB";
        QTest::newRow("1.25 GB") << qint64(1'250'000'000) << "1.3 GB";
        // Units are decimal: 5 GiB is 5,368,709,120 bytes, hence 5.4 GB.
        QTest::newRow("5 GiB") << (qint64(5) << 30) << "5.4 GB";
        QTest::newRow("99.95 GB") << qint64(99'950'000'000) << "100 GB";
        QTest::newRow("123.4 GB") << qint64(123'400'000'000) << "123 GB";
        // There is no unit above GB, so the largest value is a long number, and rounding must not
        // overflow on the way.
        QTest::newRow("int64 maximum") << int64Max << "9223372037 GB";
    }
    void formatStorageBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(CloudSpacePageModel::formatStorageBytes(bytes), text);
    }

    // The rows keep the order the service sent: books in use, then those in
    // Recently Deleted, each in that order; nothing is re-sorted by size or name.
    void rowsKeepTheServiceOrder()
    {
        signIn();
        // Neither the ids, the titles nor the sizes are in sorted order, so a sort by one of them
        // would show. The last book has the largest possible size, to push the sum for Recently
        // Deleted past the range.
        cloud().books = { { "z", "Zebra", 1, std::nullopt, false },
                          { "t1", "In trash", 9'000'000, std::nullopt, true },
                          { "a", "Aardvark", 50'000'000, std::nullopt, false },
                          { "m", "", 3, 1, false },
                          { "t2", "Also trash", int64Max, std::nullopt, true } };
        load();
        QCOMPARE(ids(model().activeBooks()), (QStringList { "z", "a", "m" }));
        QCOMPARE(ids(model().trashedBooks()), (QStringList { "t1", "t2" }));
        // The trash's total stops at the end of the range.
        QCOMPARE(model().trashBytes(), int64Max);
        // No title here and none in the library: the id.
        QCOMPARE(model().displayTitle(model().activeBooks().at(2)), QStringLiteral("m"));
        // Counts both deleted books and formats the capped total, so the message stays readable
        // even there.
        QCOMPARE(model().emptyTrashMessage(),
                 QStringLiteral(
                     "2 books, 9223372037 GB, will be permanently deleted. This can’t be undone."));
    }

    void figuresAndBar_data()
    {
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QList<qint64>>("books"); // bytes of each book in use
        QTest::addColumn<qint64>("chats"); // of the first book
        QTest::addColumn<QString>("figures");
        QTest::addColumn<bool>("over");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<double>("booksWidth"); // in a bar 300 wide
        QTest::addColumn<double>("chatsWidth");

        QTest::newRow("zero quota, nothing used")
            << qint64(0) << qint64(0) << QList<qint64>() << qint64(0) << "0 MB / 0 MB" << false
            << true << 0.0 << 0.0;
        // With no quota the scale is the use of 4,000,000. Books less chats are 3,000,000, so 300
        // × 3/4 = 225, and the chats get the other 75. A zero quota is not reported as exceeded.
        QTest::newRow("zero quota with data: scaled to the use")
            << qint64(0) << qint64(4'000'000) << QList<qint64> { 4'000'000 } << qint64(1'000'000)
            << "4 MB / 0 MB" << false << false << 225.0 << 75.0;
        // The scale is the larger of quota and use, here 2,000,000, so the books fill the 300
        // exactly instead of running to 600.
        QTest::newRow("over quota")
            << qint64(1'000'000) << qint64(2'000'000) << QList<qint64> { 2'000'000 } << qint64(0)
            << "2 MB / 1 MB" << true << false << 300.0 << 0.0;
        // Reaching the quota is not exceeding it. Of 2,000,000 bytes the listed book explains
        // half, hence 150.
        QTest::newRow("use equal to quota")
            << qint64(2'000'000) << qint64(2'000'000) << QList<qint64> { 1'000'000 } << qint64(0)
            << "2 MB / 2 MB" << false << false << 150.0 << 0.0;
        // By proportion one byte of 5 GB would be far below a point, so a part that isn't zero is
        // raised to 3. The chats, being zero, stay at 0.
        QTest::newRow("one byte shows 3 points")
            << qint64(5'000'000'000) << qint64(1) << QList<qint64> { 1 } << qint64(0)
            << "0.1 MB / 5 GB" << false << false << 3.0 << 0.0;
        // A listed book keeps the account from counting as empty even at size 0, and a zero part
        // gets no minimum width.
        QTest::newRow("use 0 while books are listed")
            << qint64(1'000'000) << qint64(0) << QList<qint64> { 0 } << qint64(0) << "0 MB / 1 MB"
            << false << false << 0.0 << 0.0;
        // Taken book by book, the first is all chats and leaves 0, and the second adds the
        // maximum. Books and chats then both equal the scale, and each is limited to 300 by
        // itself.
        QTest::newRow("int64 maximum everywhere")
            << int64Max << int64Max << QList<qint64> { int64Max, int64Max } << int64Max
            << "9223372037 GB / 9223372037 GB" << false << false << 300.0 << 300.0;
        // Negative sizes give zero figures and widths, and neither the banner nor the empty text,
        // since one book is listed.
        QTest::newRow("negative sizes")
            << qint64(-1) << qint64(-1) << QList<qint64> { -10 } << qint64(0) << "0 MB / 0 MB"
            << false << false << 0.0 << 0.0;
    }
    // The figures, the banner's condition, the empty text's and the bar.
    void figuresAndBar()
    {
        QFETCH(qint64, quota);
        QFETCH(qint64, used);
        QFETCH(QList<qint64>, books);
        QFETCH(qint64, chats);
        signIn();
        cloud().quotaBytes = quota;
        cloud().usedBytes = used;
        // Only the first book carries the chats value; the others send none. With an empty list
        // the value goes unused.
        for (qsizetype i = 0; i < books.size(); ++i)
            cloud().books.append({ QStringLiteral("b%1").arg(i), QStringLiteral("Book %1").arg(i),
                                   books.at(i),
                                   i == 0 ? std::optional<qint64>(chats) : std::nullopt, false });
        load();
        QCOMPARE(model().form(), CloudSpacePageModel::Form::loaded);
        QTEST(model().figuresText(), "figures");
        QTEST(model().isOverQuota(), "over");
        QTEST(model().isEmpty(), "empty");
        // Asked for at 300 because the expected widths in the table are worked out for that.
        const CloudSpacePageModel::BarWidths widths = model().barWidths(300);
        QTEST(widths.books, "booksWidth");
        QTEST(widths.chats, "chatsWidth");
    }

    // A status without books or breakdown: empty lists and zero amounts.
    void statusWithoutListsCountsAsEmpty()
    {
        signIn();
        // Replaces the double's own status answer with one that lacks the lists.
        m_sync.service().statusBody = QByteArray(R"({"quotaBytes":100,"usedBytes":40})");
        load();
        // The 40 bytes in use are enough for the account not to count as empty, even with no book
        // listed.
        QVERIFY(!model().isEmpty());
        QCOMPARE(model().booksAmount(), qint64(0));
        QCOMPARE(model().chatsAmount(), qint64(0));
        QVERIFY(model().activeBooks().isEmpty());
        QCOMPARE(CloudSpacePageModel::formatStorageBytes(model().booksAmount()),
                 QStringLiteral("0 MB"));
    }

    // The dialogs' texts and what deleting the cloud copy frees.
    void confirmationTexts()
    {
        // Made directly, without a load, since these texts depend on the book alone. Deleting the
        // cloud copy leaves the chats, so 5,000,000 less 2,000,000 is freed: 3 MB.
        const CloudBook book { "b", "Война и мир", 5'000'000, 2'000'000, std::nullopt };
        QCOMPARE(CloudSpacePageModel::expireMessage(book),
                 QStringLiteral("This book stays on this device. Frees 3 MB. Other devices can no "
                                "longer download it from the cloud."));
        QCOMPARE(model().expireTitle(book),
                 QStringLiteral("Delete the cloud copy of “Война и мир”?"));
        // Chats larger than the book would give 1 − 5 = −4; the result stops at zero.
        QCOMPARE(CloudSpacePageModel::freedByExpiry({ "b", "T", 1, 5, std::nullopt }), qint64(0));
        // Subtracting a negative chat size this large would overflow, so the result stops at the
        // maximum.
        QCOMPARE(
            CloudSpacePageModel::freedByExpiry({ "b", "T", int64Max, -int64Max, std::nullopt }),
            int64Max);
        // A missing chat size counts as zero, and only the chats are freed by clearing, not the
        // book's own byte.
        QCOMPARE(CloudSpacePageModel::clearMessage({ "b", "T", 1, std::nullopt, std::nullopt }),
                 QStringLiteral("Chats and memory for this book will be cleared. This can’t be "
                                "undone. Frees 0 MB."));
        QCOMPARE(model().clearTitle(book), QStringLiteral("Clear chats for “Война и мир”?"));
    }

    // "Delete Cloud Copy" of an id with a space: "%20" in the path, then a
    // reload without the book. A second action meanwhile is dropped.
    void deleteCloudCopyReloads()
    {
        signIn();
        cloud().books = { { "my book", "Mine", 4'000'000, std::nullopt, false },
                          { "other", "Other", 1'000'000, std::nullopt, false } };
        load();
        QCOMPARE(model().activeBooks().size(), 2);
        // A copy, not a reference: the reload replaces the list while the lambda still uses the
        // book.
        const CloudBook book = model().activeBooks().first();
        const int before = statusRequests();
        act([&] {
            // The two other actions are tried right after the first starts, before its reply can
            // arrive, so they meet a busy model.
            const bool started = model().expireCloudCopy(book);
            // Busy: the next request is dropped, not queued.
            return started && model().isBusy() && !model().clearChats(book)
                && !model().emptyRecentlyDeleted();
        });
        QCOMPARE(requests("POST", "/api/sync/v1/books/{id}/expire-cloud"),
                 QStringList { "/api/sync/v1/books/my%20book/expire-cloud" });
        // Shows that the dropped clearing sent nothing, and was not held back and sent later
        // either.
        QVERIFY(requests("DELETE", "/api/memory/book/{id}").isEmpty());
        QCOMPARE(statusRequests(), before + 1);
        QCOMPARE(ids(model().activeBooks()), QStringList { "other" });
        QVERIFY(!model().errorMessage());
        QVERIFY(!model().isBusy());
    }

    // A failed action leaves its text, the page still reloads; the next
    // action clears the text, a successful reload does not.
    void failedActionShowsItsText()
    {
        signIn();
        cloud().books = { { "a/b", "Slashed", 1'000'000, 500'000, false } };
        load();
        const CloudBook book = model().activeBooks().first();
        // Makes the expiry request fail while the status requests go on working, so the reload can
        // succeed.
        m_sync.service().faults.inject(QStringLiteral("expire-cloud"),
                                       { SyncFaults::Fault::Unavailable });
        const int before = statusRequests();
        act([&] { return model().expireCloudCopy(book); });
        // The slash is sent as %2F; unescaped, it would split the id into two path segments.
        // value(0) gives an empty string instead of asserting if no request was made.
        QCOMPARE(requests("POST", "/api/sync/v1/books/{id}/expire-cloud").value(0),
                 QStringLiteral("/api/sync/v1/books/a%2Fb/expire-cloud"));
        QCOMPARE(
            model().errorMessage(),
            QStringLiteral("Cloud files are still being prepared. Sync will retry automatically."));
        QCOMPARE(statusRequests(), before + 1);
        load();
        // The reload inside the action and this separate one both succeeded, yet the text stays
        // for the reader to see.
        QVERIFY(model().errorMessage());

        // Clearing the chats succeeds: the message goes, the book's chats too.
        act([&] { return model().clearChats(book); });
        QVERIFY(!model().errorMessage());
        QCOMPARE(requests("DELETE", "/api/memory/book/{id}"),
                 QStringList { "/api/memory/book/a%2Fb" });
        QCOMPARE(model().activeBooks().first().chatBytes, std::optional<qint64>(0));
        // The size includes the chats, so clearing 500,000 of 1,000,000 bytes leaves 500,000.
        QCOMPARE(model().activeBooks().first().bytes, qint64(500'000));
        QCOMPARE(model().chatsAmount(), qint64(0));
    }

    // Books with an entry in Recently Deleted here go through it; the others
    // are purged in the account; then the page reloads.
    void emptyRecentlyDeletedPurgesTheRest()
    {
        signIn();
        // Neither deleted book has an entry in this device's Recently Deleted, so both have to be
        // purged in the account.
        cloud().books = { { "kept", "Kept", 1, std::nullopt, false },
                          { "gone-1", "Gone", 2'000'000, std::nullopt, true },
                          { "gone-2", "Gone too", 3'000'000, std::nullopt, true } };
        load();
        QCOMPARE(model().trashBytes(), qint64(5'000'000));
        QCOMPARE(
            model().emptyTrashMessage(),
            QStringLiteral("2 books, 5 MB, will be permanently deleted. This can’t be undone."));
        const int before = statusRequests();
        act([&] { return model().emptyRecentlyDeleted(); });
        // The purges went to the account in one batch.
        const QList<ServiceRequest> sent
            = m_fixture.service().requests("POST", "/api/sync/v1/mutations");
        QCOMPARE(sent.size(), 1);
        QStringList purged;
        // Looks only at the purge operations, so others in the same batch would not disturb the
        // comparison.
        for (const QJsonValue &op : sent.first().json().object().value("operations").toArray()) {
            if (op.toObject().value("action").toString() == QLatin1String("purge"))
                purged.append(op.toObject().value("id").toString());
        }
        // Both deleted books in the order they were listed, and not “kept”, which is in use.
        QCOMPARE(purged, (QStringList { "gone-1", "gone-2" }));
        QCOMPARE(statusRequests(), before + 1);
        QVERIFY(!model().errorMessage());
    }

    // The first load failing: unavailable. A later failure keeps the figures.
    void failedLoads()
    {
        signIn();
        cloud().quotaBytes = 10'000'000;
        // Queues a single failing answer; once it is used up, the double answers from the account
        // again, and the second load succeeds.
        m_fixture.service().enqueue("GET", QStringLiteral("/api/sync/v1/status"),
                                    { ServiceReply::error(500, QStringLiteral("internal")) });
        QCOMPARE(model().form(), CloudSpacePageModel::Form::loading);
        load();
        QCOMPARE(model().form(), CloudSpacePageModel::Form::unavailable);
        load();
        QCOMPARE(model().form(), CloudSpacePageModel::Form::loaded);
        QCOMPARE(model().figuresText(), QStringLiteral("0 MB / 10 MB"));
        m_fixture.service().enqueue("GET", QStringLiteral("/api/sync/v1/status"),
                                    { ServiceReply::error(500, QStringLiteral("internal")) });
        // Changed along with the failure, so that the old 10 MB in the figures proves that they
        // were kept and not loaded again.
        cloud().quotaBytes = 20'000'000;
        load();
        QCOMPARE(model().form(), CloudSpacePageModel::Form::loaded);
        // With figures to show, a failed reload is not reported as a failed load, and the form
        // stays loaded.
        QVERIFY(!model().loadFailed());
        QCOMPARE(model().figuresText(), QStringLiteral("0 MB / 10 MB"));
    }

    // The account switches while the status loads: the old account's reply
    // is dropped, nothing of it is shown or published.
    void accountSwitchDropsTheOldReply()
    {
        signIn();
        cloud().quotaBytes = 123'000'000;
        cloud().books = { { "old", "Old account's book", 1, std::nullopt, false } };
        Keychain &keychain = m_fixture.root().keychain();
        // Changes the stored user id when the status request arrives at the double, so the switch
        // falls between the request and the handling of its reply.
        connect(&m_fixture.service(), &ServiceDouble::requestReceived, this,
                [&](const ServiceRequest &request) {
                    if (request.path.endsWith(QLatin1String("/status")))
                        keychain.saveString(QStringLiteral("someone-else"), Keychain::userIdKey);
                });
        load();
        // The lambda refers to locals of this test and would go on switching accounts in later
        // ones, so it is removed as soon as the load is over.
        disconnect(&m_fixture.service(), &ServiceDouble::requestReceived, this, nullptr);
        QVERIFY(!model().status());
        QVERIFY(model().activeBooks().isEmpty());
        // The coordinator's quota stays at 0 instead of taking the old account's 123,000,000.
        QCOMPARE(sync().quotaBytes(), qint64(0));
    }

    // Ten thousand books load and keep their order.
    void tenThousandBooks()
    {
        signIn();
        // Each tenth book, from b-0 on, is in Recently Deleted: 1,000 there and 9,000 in use, so
        // the books in use run from b-1 to b-9999.
        for (int i = 0; i < 10'000; ++i)
            cloud().books.append({ QStringLiteral("b-%1").arg(i), QStringLiteral("Book %1").arg(i),
                                   qint64(i) * 1000, std::nullopt, i % 10 == 0 });
        load();
        QCOMPARE(model().activeBooks().size(), 9000);
        QCOMPARE(model().trashedBooks().size(), 1000);
        QCOMPARE(model().activeBooks().first().bookId, QStringLiteral("b-1"));
        QCOMPARE(model().activeBooks().last().bookId, QStringLiteral("b-9999"));
    }
};

// A QCoreApplication is enough, since the model needs no window system.
QTEST_GUILESS_MAIN(tst_CloudSpacePageModel)
#include "tst_CloudSpacePageModel.moc"
