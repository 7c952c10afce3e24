/*
 * Tests the batch record's derived values and the store that keeps a list of records per account
 * as JSON in the defaults. Records are built at a fixed time, then pruned, counted or saved and
 * loaded again. Some tests look at the stored JSON directly or write changed JSON into the
 * defaults, which shows what load() does with input that save() did not write. Each test has its
 * own defaults file in a temporary directory.
 */
#include "cloud/batch/CloudBatchLedgerStore.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

namespace {

using State = CloudBatchRecord::MemberState;

// A fixed UTC time, so ages and stored seconds do not depend on the machine's clock or time zone.
const QDateTime t0(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Makes a pending member with no job that is not excluded, unless told otherwise. The key is an
// absolute path because load() drops members whose key is relative.
CloudBatchRecord::Member member(const QString &name, State state = State::pending,
                                std::optional<QString> jobId = std::nullopt, bool excluded = false)
{
    CloudBatchRecord::Member m;
    m.key = QStringLiteral("/tmp/cloud-imports/A/") + name;
    m.filename = name;
    m.jobId = std::move(jobId);
    m.state = state;
    m.excluded = excluded;
    return m;
}

// Makes a record with a single pending member, which is enough where the test is about the
// record's age, account or storage.
CloudBatchRecord batch(const QString &id, const QString &account = QStringLiteral("user-a"),
                       const QDateTime &created = t0)
{
    return CloudBatchRecord(id, account, created, { member(QStringLiteral("a.epub")) });
}

// Parses the stored bytes without going through load(), so a test sees the format itself. Bytes
// that are no JSON list give an empty array.
QJsonArray storedArray(const Defaults &defaults, const QString &account)
{
    return QJsonDocument::fromJson(defaults.data(CloudBatchLedgerStore::key(account))).array();
}

} // namespace

// The store is used through static calls on a Defaults object, so that object and its directory
// are all the state a test has.
class TestCloudBatchLedgerStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<Defaults>(m_dir->filePath(QStringLiteral("defaults.json")));
    }
    void cleanup()
    {
        // The defaults go before the directory that holds their file.
        m_defaults.reset();
        m_dir.reset();
    }

    void pruneKeepsYoungerThanFourteenDays_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<std::optional<qint64>>("consumedAgeSeconds");
        QTest::addColumn<bool>("kept");
        // 14 days are 14 times 86,400 s, which is 1,209,600 s. A record one second younger is
        // kept, and one of exactly that age is dropped.
        QTest::newRow("created 1,209,599 s ago")
            << qint64(1'209'599) << std::optional<qint64>() << true;
        QTest::newRow("created 1,209,600 s ago")
            << qint64(1'209'600) << std::optional<qint64>() << false;
        // Once a batch is consumed its age runs from that time: 13 days are under the limit,
        // although the batch was created 30 days ago.
        QTest::newRow("created 30 d ago, consumed 13 d ago")
            << qint64(30 * 86'400) << std::optional<qint64>(13 * 86'400) << true;
        QTest::newRow("consumed 1,209,600 s ago")
            << qint64(20 * 86'400) << std::optional<qint64>(1'209'600) << false;
        // The time of consumption decides even when it lies before the creation, so the younger
        // creation time does not save the record.
        QTest::newRow("created 1 d ago, consumed 15 d ago (clock moved)")
            << qint64(86'400) << std::optional<qint64>(15 * 86'400) << false;
    }
    void pruneKeepsYoungerThanFourteenDays()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(std::optional<qint64>, consumedAgeSeconds);
        QFETCH(bool, kept);
        CloudBatchRecord record
            = batch(QStringLiteral("b1"), QStringLiteral("user-a"), t0.addSecs(-ageSeconds));
        if (consumedAgeSeconds)
            record.consumedAt = t0.addSecs(-*consumedAgeSeconds);
        // This record has age 0 and stays in every row. It shows that pruning takes out single
        // records and keeps the rest at the front of the list.
        const QList<CloudBatchRecord> young { batch(QStringLiteral("b0")) };
        const QList<CloudBatchRecord> pruned
            = CloudBatchLedgerStore::prune(young + QList<CloudBatchRecord> { record }, t0);
        // Two records when the one under test is kept, otherwise just b0.
        QCOMPARE(pruned.size(), kept ? 2 : 1);
        QCOMPARE(pruned.first().batchId, QStringLiteral("b0"));
    }

    void overdueAfterTwoDays_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<bool>("overdue");
        // The limit is 2 times 86,400 s, which is 172,800 s, and it has to be passed: exactly two
        // days are not overdue yet, while one second more is.
        QTest::newRow("172,800 s") << qint64(172'800) << false << false;
        QTest::newRow("172,801 s") << qint64(172'801) << false << true;
        // A consumed batch has nothing left to give up, so it does not become overdue at any age
        // tried here.
        QTest::newRow("172,801 s, consumed") << qint64(172'801) << true << false;
        QTest::newRow("10 days, consumed") << qint64(864'000) << true << false;
    }
    void overdueAfterTwoDays()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, consumed);
        QFETCH(bool, overdue);
        CloudBatchRecord record = batch(QStringLiteral("b1"), QStringLiteral("user-a"), t0);
        // Only the presence of this time matters to the check, so its value can be the same in all
        // rows.
        if (consumed)
            record.consumedAt = t0.addSecs(1);
        QCOMPARE(record.isOverdue(t0.addSecs(ageSeconds)), overdue);
    }

    void derivedCounts()
    {
        // The members mix state, job and exclusion so that each count below has to leave some of
        // them out.
        CloudBatchRecord record(QStringLiteral("b1"), QStringLiteral("user-a"), t0,
                                { member("a", State::ready, QStringLiteral("job-1")),
                                  member("b", State::failed, QStringLiteral("job-2")),
                                  member("c", State::failed), member("d", State::cancelled),
                                  member("e", State::cancelled, QStringLiteral("job-3")),
                                  member("f", State::pending, std::nullopt, true),
                                  member("g", State::ready, QStringLiteral("job-4"), true) });
        // Taken from the length of the member list, so excluded members are part of it.
        QCOMPARE(record.expectedCount, 7);
        QCOMPARE(record.readyCount(), 1); // the excluded ready one does not count
        // b and c. A failure counts for the user whether or not the file had a job.
        QCOMPARE(record.failedCount(), 2);
        // Members with a job id are not counted at the seal, whatever their state.
        QCOMPARE(record.submissionFailedCount(), 1);
        // Just d, since e was cancelled after it got job-3. In the same way only c counts as a
        // failed submission above, not b.
        QCOMPARE(record.cancelledCount(), 1);
        // The excluded pending member has no job and is not closed.
        QVERIFY(!record.unsubmittedMembersClosed());
        QVERIFY(record.isSettled()); // only an excluded member is pending
        QVERIFY(!record.allCancelled());

        // A batch without members meets every condition on its members, which would make it look
        // finished. isSettled() and allCancelled() therefore have to refuse it, while
        // unsubmittedMembersClosed() may hold.
        CloudBatchRecord empty(QStringLiteral("b2"), QStringLiteral("user-a"), t0, {});
        QVERIFY(!empty.isSettled());
        QVERIFY(empty.unsubmittedMembersClosed());
        QVERIFY(!empty.allCancelled());

        CloudBatchRecord cancelled(QStringLiteral("b3"), QStringLiteral("user-a"), t0,
                                   { member("a", State::cancelled, QStringLiteral("job-1")),
                                     member("b", State::cancelled, std::nullopt, true) });
        // An excluded member does not get in the way here: both are cancelled, one with a job and
        // one excluded without a job.
        QVERIFY(cancelled.allCancelled());
    }

    void roundTripKeepsEveryField()
    {
        // The 123 ms here and the 7 ms below check that a time keeps its fraction when it is
        // stored as a number of seconds.
        CloudBatchRecord full(QStringLiteral("b1"), QStringLiteral("user-a"), t0.addMSecs(123),
                              { member("a", State::ready, QStringLiteral("job-1")),
                                member("b", State::cancelled, std::nullopt, true) });
        full.members[0].bookId = QStringLiteral("user-0123456789abcdef");
        full.registered = true;
        full.sealed = true;
        full.consumedAt = t0.addSecs(5).addMSecs(7);
        full.deliveredAt = t0.addSecs(5);
        full.deliveredReady = 1;
        // Has none of the optional values, so the pair covers both a present and an absent value
        // for most of them.
        const CloudBatchRecord bare = batch(QStringLiteral("b2"));
        CloudBatchLedgerStore::save({ full, bare }, QStringLiteral("user-a"), *m_defaults);

        // Compares whole records, so a field that is written but not read back shows up here, as
        // does a change in the order of the list.
        QCOMPARE(CloudBatchLedgerStore::load(QStringLiteral("user-a"), *m_defaults),
                 (QList<CloudBatchRecord> { full, bare }));
        // Absent optionals are left out; dates are seconds since 2001.
        const QJsonObject stored
            = storedArray(*m_defaults, QStringLiteral("user-a")).at(1).toObject();
        QVERIFY(!stored.contains("consumedAt"));
        QVERIFY(!stored.contains("deliveredAt"));
        QVERIFY(!stored.value("members").toArray().at(0).toObject().contains("bookId"));
        // From 1 January 2001 to 1 March 2026 are 9,190 days, which make 794,016,000 s. The 12
        // hours up to noon add 43,200 s, so the stored number is 794,059,200.
        QCOMPARE(stored.value("createdAt").toDouble(),
                 double(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(t0)));
        // The state is stored as a word, so the order of the enum's values can change without
        // changing the meaning of stored ledgers.
        QCOMPARE(stored.value("members").toArray().at(0).toObject().value("state").toString(),
                 QStringLiteral("pending"));
    }

    void emptySaveRemovesTheKey()
    {
        CloudBatchLedgerStore::save({ batch(QStringLiteral("b1")) }, QStringLiteral("user-a"),
                                    *m_defaults);
        // Checked first, so that the missing key further down is the work of the empty save.
        QVERIFY(m_defaults->contains(CloudBatchLedgerStore::key(QStringLiteral("user-a"))));
        CloudBatchLedgerStore::save({}, QStringLiteral("user-a"), *m_defaults);
        QVERIFY(!m_defaults->contains(CloudBatchLedgerStore::key(QStringLiteral("user-a"))));
        // A missing key reads as an empty ledger and not as a failure.
        QVERIFY(CloudBatchLedgerStore::load(QStringLiteral("user-a"), *m_defaults).isEmpty());
    }

    void accountsNeverMix()
    {
        // The list saved for user-a contains a record that belongs to user-b, as a mixed-up ledger
        // would.
        CloudBatchLedgerStore::save(
            { batch(QStringLiteral("a1")), batch(QStringLiteral("x1"), QStringLiteral("user-b")) },
            QStringLiteral("user-a"), *m_defaults);
        CloudBatchLedgerStore::save({ batch(QStringLiteral("b1"), QStringLiteral("user-b")) },
                                    QStringLiteral("user-b"), *m_defaults);
        // The account id is part of the key, so each account has an entry of its own. The text is
        // spelled out because a changed key would leave stored ledgers unread.
        QCOMPARE(CloudBatchLedgerStore::key(QStringLiteral("user-a")),
                 QStringLiteral("folivo.cloudBatch.ledger.user-a"));
        const auto a = CloudBatchLedgerStore::load(QStringLiteral("user-a"), *m_defaults);
        QCOMPARE(a.size(), 1); // another account's record inside a's list is not returned
        QCOMPARE(a.first().batchId, QStringLiteral("a1"));
        const auto b = CloudBatchLedgerStore::load(QStringLiteral("user-b"), *m_defaults);
        // x1 does not turn up here either: a foreign record is left out and not moved to its
        // owner's list.
        QCOMPARE(b.size(), 1);
        QCOMPARE(b.first().batchId, QStringLiteral("b1"));
    }

    // Stored bytes are outside input: a malformed ledger reads as empty, and
    // ids that could steer a request or a path are dropped.
    void storedValuesAreChecked_data()
    {
        // The prefix chooses where the change is made: in the first record or in that record's
        // first member.
        QTest::addColumn<QString>("field"); // "record.<key>" or "member.<key>"
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("members");
        // A missing field or a wrong type makes the whole ledger read as empty, so the untouched
        // second record is lost as well.
        QTest::newRow("member without excluded")
            << "member.excluded" << QJsonValue(QJsonValue::Undefined) << 0 << 0;
        QTest::newRow("unknown state") << "member.state" << QJsonValue("done") << 0 << 0;
        QTest::newRow("date as text") << "record.createdAt" << QJsonValue("yesterday") << 0 << 0;
        QTest::newRow("registered missing")
            << "record.registered" << QJsonValue(QJsonValue::Undefined) << 0 << 0;
        QTest::newRow("count as text") << "record.expectedCount" << QJsonValue("1") << 0 << 0;
        // A well-formed record with an unusable id is dropped alone, which leaves b2. The member
        // count is not looked at in this row.
        QTest::newRow("batch id with a slash") << "record.batchId" << QJsonValue("../b1") << 1 << 2;
        // An unusable value inside a member costs that member alone: both records stay, and b1 has
        // one of its two members left.
        QTest::newRow("job id with a slash") << "member.jobId" << QJsonValue("job/../x") << 2 << 1;
        QTest::newRow("book id with a path")
            << "member.bookId" << QJsonValue("../../etc") << 2 << 1;
        QTest::newRow("relative key") << "member.key" << QJsonValue("a.epub") << 2 << 1;
        // The path starts at the root like a good key, so the check has to look at its parts and
        // not just at the first character.
        QTest::newRow("key climbing out")
            << "member.key" << QJsonValue("/tmp/x/../../etc/passwd") << 2 << 1;
        QTest::newRow("key with a newline") << "member.key" << QJsonValue("/tmp/a\nb") << 2 << 1;
        // The control row: the same kind of change with a good value keeps everything.
        QTest::newRow("valid ids") << "member.jobId" << QJsonValue("job-7_x") << 2 << 2;
    }
    void storedValuesAreChecked()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(int, records);
        QFETCH(int, members);
        // Two members, so that dropping one leaves a record that can still be told from an emptied
        // one.
        CloudBatchRecord first(QStringLiteral("b1"), QStringLiteral("user-a"), t0,
                               { member("a"), member("b") });
        const QList<CloudBatchRecord> written { first, batch(QStringLiteral("b2")) };
        // Starts from what the store itself encodes and changes one field, so the result of a row
        // can only come from that field.
        QJsonArray array = QJsonDocument::fromJson(CloudBatchLedgerStore::encode(written)).array();
        QJsonObject record = array.at(0).toObject();
        // The part after the dot: "record.batchId" gives "batchId".
        const QString name = field.section(QLatin1Char('.'), 1);
        if (field.startsWith(QLatin1String("record."))) {
            if (value.isUndefined())
                record.remove(name);
            else
                record.insert(name, value);
        } else {
            QJsonArray list = record.value("members").toArray();
            QJsonObject m = list.at(0).toObject();
            if (value.isUndefined())
                m.remove(name);
            else
                m.insert(name, value);
            // Qt's JSON values are copies, so the changed member has to be put back into its list,
            // the list into the record and the record into the array.
            list.replace(0, m);
            record.insert("members", list);
        }
        array.replace(0, record);
        // Written to the defaults directly, past save(), in the way that changed bytes in the file
        // would arrive.
        m_defaults->setValue(CloudBatchLedgerStore::key(QStringLiteral("user-a")),
                             QJsonDocument(array).toJson());

        const auto loaded = CloudBatchLedgerStore::load(QStringLiteral("user-a"), *m_defaults);
        QCOMPARE(loaded.size(), records);
        int memberCount = 0;
        // Adds up the members of b1 alone, as b2 has one of its own that no row touches.
        for (const CloudBatchRecord &r : loaded)
            memberCount += r.batchId == QStringLiteral("b1") ? int(r.members.size()) : 0;
        // With one record left it has to be b2, since b1 was the one changed. With none left there
        // is nothing more to compare.
        if (records == 1)
            QCOMPARE(loaded.first().batchId, QStringLiteral("b2"));
        else if (records == 2)
            QCOMPARE(memberCount, members);
    }

    void notAListReadsEmpty()
    {
        const QString key = CloudBatchLedgerStore::key(QStringLiteral("user-a"));
        // Three ways to be no ledger: valid JSON that is not a list, text that is not JSON, and a
        // list whose element is not an object.
        for (const QByteArray &bytes :
             { QByteArray("{}"), QByteArray("not json"), QByteArray("[1]") }) {
            m_defaults->setValue(key, bytes);
            // The bytes are passed as the message, so a failure names the input that caused it.
            QVERIFY2(CloudBatchLedgerStore::load(QStringLiteral("user-a"), *m_defaults).isEmpty(),
                     bytes.constData());
        }
    }
};

// Needs no window system. The moc file follows because the test class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestCloudBatchLedgerStore)
#include "tst_CloudBatchLedgerStore.moc"
