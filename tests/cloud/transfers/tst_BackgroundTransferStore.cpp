// The records of background transfers in the key-value defaults: the key
// rules, tampered values, and what survives a reopened store.

#include "cloud/transfers/BackgroundTransferStore.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace folivo;

// QTest calls init() and cleanup() around each data row as well as around each plain test, so no
// row sees what another has stored. Several tests write through m_defaults and read through
// m_store, which lets in keys and values that the store's own setters, with their typed arguments,
// could not produce.
class tst_BackgroundTransferStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Declared before m_store because members are destroyed in reverse order: the store, built
    // over *m_defaults, then goes first.
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<BackgroundTransferStore> m_store;

    // init() and the reopening test must name the same file, or the second Defaults would start
    // empty.
    QString defaultsPath() const { return m_dir.filePath(QStringLiteral("defaults.json")); }

    static UploadSessionRecord sampleRecord()
    {
        UploadSessionRecord record;
        record.uploadId = QStringLiteral("up-1");
        record.type = UploadSessionRecord::SessionType::accountSync;
        record.totalParts = 3;
        record.fileURLPath = QStringLiteral("/data/books/b.epub");
        record.filename = QStringLiteral("b.epub");
        record.bookId = QStringLiteral("book-1");
        record.accountID = QStringLiteral("user-1");
        record.baseURLString = QStringLiteral("http://127.0.0.1:1/");
        // The odd 123 ms is deliberate: it shows whether fractions of a second survive the round
        // trip through JSON.
        record.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        record.batchId = QStringLiteral("batch-9");
        return record;
    }

private Q_SLOTS:
    void init()
    {
        // m_dir outlives the single tests, so a file written by an earlier synchronize() would
        // otherwise be loaded here. A missing file is fine, since the result of the removal is not
        // checked.
        QFile::remove(defaultsPath());
        m_defaults = std::make_unique<Defaults>(defaultsPath());
        m_store = std::make_unique<BackgroundTransferStore>(*m_defaults);
    }
    void cleanup()
    {
        // Same order as the destructor would use: the store goes before the defaults it was given
        // by reference.
        m_store.reset();
        m_defaults.reset();
    }

    void taskKeys_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("listed");
        // Compared only in rows with listed set; the 0 in the other rows is a filler and not an
        // expected id.
        QTest::addColumn<qint64>("id");
        QTest::newRow("plain") << "7" << true << qint64(7);
        // A sign is accepted, so the key text and the id are not one to one: "+8" and "8" both
        // stand for task 8.
        QTest::newRow("plus sign") << "+8" << true << qint64(8);
        QTest::newRow("minus sign") << "-9" << true << qint64(-9);
        QTest::newRow("largest") << "9223372036854775807" << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << "-9223372036854775808" << true
                                  << std::numeric_limits<qint64>::min();
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("trailing letter") << "12a" << false << qint64(0);
        QTest::newRow("25 digits") << "1234567890123456789012345" << false << qint64(0);
        // 2^63 does not fit in qint64. The key has to be left out, not wrapped round to the
        // smallest value or cut to the largest.
        QTest::newRow("one past the largest") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("lone sign") << "+" << false << qint64(0);
        QTest::newRow("space") << " 5" << false << qint64(0);
        // U+0661 counts as a decimal digit in Unicode, but only the ASCII digits may form an id.
        QTest::newRow("arabic-indic digit") << QString(QChar(0x0661)) << false << qint64(0);
    }
    void taskKeys()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, listed);
        QFETCH(qint64, id);
        // Written past the store, because setTaskMetadata() takes a number and could never make a
        // key such as "12a". The empty object has no record fields, so a listed id comes from the
        // key alone.
        m_defaults->setValue(BackgroundTransferStore::taskPrefix + suffix, QByteArray("{}"));
        const QSet<qint64> ids = m_store->allTaskIdentifiers();
        QCOMPARE(ids.size(), listed ? 1 : 0);
        if (listed)
            QVERIFY(ids.contains(id));
        // removeAll removes it whatever its id part says.
        m_store->removeAll();
        // The key written above is the sole one since init(). In the unlisted rows this shows that
        // removeAll() cannot be working from allTaskIdentifiers(), which leaves these keys out.
        QVERIFY(m_defaults->allKeys().isEmpty());
    }

    void taskRecords()
    {
        BackgroundTaskMetadata download;
        download.type = BackgroundTaskMetadata::TransferType::cloudDigestDownload;
        download.uploadOrFileId = QStringLiteral("file-1");
        download.targetPath = QStringLiteral("/tmp/x");
        download.expectedSha256 = QString(64, QLatin1Char('a'));
        // 2^40 = 1099511627776 needs more than 32 bits, so a size squeezed through an int would
        // show. The cast comes before the shift because shifting a plain int by 40 is undefined.
        download.expectedByteSize = qint64(1) << 40;
        m_store->setTaskMetadata(download, 42);
        QCOMPARE(m_store->taskMetadata(42), download);
        const QJsonObject json = download.toJson();
        QVERIFY(!json.contains(QStringLiteral("partNumber"))); // absent, not null
        QCOMPARE(json.value(QStringLiteral("type")).toString(),
                 QStringLiteral("cloudDigestDownload"));

        // An unknown type, bytes that are no JSON, and a number where the
        // bytes belong all read as absent, and stay where they are.
        m_defaults->setValue(BackgroundTransferStore::taskPrefix + QStringLiteral("1"),
                             QByteArray(R"({"type":"upload","uploadOrFileId":"u"})"));
        m_defaults->setValue(BackgroundTransferStore::taskPrefix + QStringLiteral("2"),
                             QByteArray("not json"));
        m_defaults->setValue(BackgroundTransferStore::taskPrefix + QStringLiteral("3"), 17);
        QVERIFY(!m_store->taskMetadata(1));
        QVERIFY(!m_store->taskMetadata(2));
        QVERIFY(!m_store->taskMetadata(3));
        // Listing goes by key and reading by content: ids 1, 2 and 3 are listed although
        // taskMetadata() has just returned nothing for them. Code that walks the ids must
        // therefore expect an empty result. The parentheses keep the commas inside the braces from
        // splitting the macro's arguments.
        QCOMPARE(m_store->allTaskIdentifiers(), (QSet<qint64> { 1, 2, 3, 42 }));
        m_store->removeTaskMetadata(42);
        QVERIFY(!m_store->taskMetadata(42));
    }

    void completedParts_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QList<qint64>>("parts");
        // An invalid QVariant tells the test to write nothing at all.
        QTest::newRow("absent") << QVariant() << QList<qint64>();
        QTest::newRow("number instead of dictionary") << QVariant(12) << QList<qint64>();
        // A key that is no number costs just its own entry; part 1 beside it is kept.
        QTest::newRow("keys 1, x and empty")
            << QVariant(QVariantMap { { "1", "e1" }, { "x", "ex" }, { "", "e0" } })
            << QList<qint64> { 1 };
        // A value that is not text costs the whole dictionary: part 1 is well formed here, yet the
        // expected list is empty.
        QTest::newRow("a number as a value")
            << QVariant(QVariantMap { { "1", "e1" }, { "2", 5 } }) << QList<qint64>();
        // Part keys follow the same rule as task keys: "+2" reads as 2 and "12a" is dropped.
        QTest::newRow("signed keys")
            << QVariant(QVariantMap { { "+2", "e2" }, { "12a", "e" } }) << QList<qint64> { 2 };
    }
    void completedParts()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<qint64>, parts);
        const QString key = BackgroundTransferStore::partsPrefix + QStringLiteral("up");
        if (stored.isValid())
            m_defaults->setValue(key, stored);
        // keys() of a QMap comes in ascending order, so the expected lists must be sorted too.
        QCOMPARE(m_store->completedParts(QStringLiteral("up")).keys(), parts);
        // Recording a part over a value of the wrong shape starts afresh.
        m_store->recordCompletedPart(QStringLiteral("up"), 9, QStringLiteral("e9"));
        QCOMPARE(m_store->completedParts(QStringLiteral("up")).value(9), QStringLiteral("e9"));
    }

    void recordingParts()
    {
        const QString up = QStringLiteral("up");
        m_store->recordCompletedPart(up, 2, QStringLiteral("b"));
        m_store->recordCompletedPart(up, 1, QStringLiteral("a"));
        m_store->recordCompletedPart(up, 3, QStringLiteral("c"));
        // Part 3 is recorded twice and the later text wins, so a repeated part neither fails nor
        // adds an entry.
        m_store->recordCompletedPart(up, 3, QStringLiteral("c2"));
        const QMap<qint64, QString> expected { { 1, "a" }, { 2, "b" }, { 3, "c2" } };
        QCOMPARE(m_store->completedParts(up), expected);
        m_store->removeCompletedParts(up);
        QVERIFY(m_store->completedParts(up).isEmpty());
    }

    void uploadSessionsSurviveAReopenedStore()
    {
        const UploadSessionRecord record = sampleRecord();
        m_store->setUploadSession(record);
        m_store->setJobId(QStringLiteral("job-1"), record.uploadId);
        m_store->setResumeData(QByteArray("4096"), QStringLiteral("file-1"));
        // The values must be in the file before the next Defaults reads it. In the assignment
        // below, the new object is constructed while the old one still exists, so nothing done in
        // the old one's destructor could come in time.
        QVERIFY(m_defaults->synchronize());
        // Dropped first, because the assignment to m_defaults destroys the object this store was
        // built on.
        m_store.reset();
        m_defaults = std::make_unique<Defaults>(defaultsPath());
        m_store = std::make_unique<BackgroundTransferStore>(*m_defaults);

        QCOMPARE(m_store->uploadSession(record.uploadId), record);
        QCOMPARE(m_store->allUploadSessions(), QList<UploadSessionRecord> { record });
        QCOMPARE(m_store->jobId(record.uploadId), std::optional<QString>(QStringLiteral("job-1")));
        QCOMPARE(m_store->resumeData(QStringLiteral("file-1")),
                 std::optional<QByteArray>(QByteArray("4096")));
        // createdAt is seconds since 2001 in the JSON.
        const QJsonObject json = record.toJson();
        // 978307200 is the number of seconds from 1970 to 2001 in UTC, which gives 721692800.123
        // here. QCOMPARE allows a relative error of 1e-12 on doubles, about 0.0007 s at this size,
        // so a lost millisecond still fails.
        QCOMPARE(json.value(QStringLiteral("createdAt")).toDouble(),
                 1'700'000'000.123 - 978'307'200.0);

        // A record missing a required field is skipped by the listing.
        QJsonObject broken = json;
        broken.remove(QStringLiteral("accountID"));
        // The id is changed to match the key it is stored under, which leaves the missing
        // accountID as the one reason to refuse the record.
        broken.insert(QStringLiteral("uploadId"), QStringLiteral("up-2"));
        m_defaults->setValue(BackgroundTransferStore::sessionPrefix + QStringLiteral("up-2"),
                             QJsonDocument(broken).toJson());
        // The sound record up-1 is still listed: a broken neighbour is passed over and does not
        // end the listing.
        QCOMPARE(m_store->allUploadSessions().size(), 1);
        QVERIFY(!m_store->uploadSession(QStringLiteral("up-2")));
    }

    void shaTexts()
    {
        m_store->setSha(QStringLiteral("abc"), QStringLiteral("k"));
        QCOMPARE(m_store->sha(QStringLiteral("k")), std::optional<QString>(QStringLiteral("abc")));
        // Setting no value is how a text is deleted. The check on the raw key below makes sure
        // that the entry is gone and not stored as an empty one.
        m_store->setSha(std::nullopt, QStringLiteral("k"));
        QVERIFY(!m_store->sha(QStringLiteral("k")));
        QVERIFY(!m_defaults->contains(BackgroundTransferStore::shaPrefix + QStringLiteral("k")));
    }

    // The keys are spelled out instead of being built from the store's prefix constants, so a
    // changed constant shows up as a failure.
    void removeAllPrefix_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("removed");
        QTest::newRow("task") << "folivo.bgtransfer.task.5" << true;
        QTest::newRow("parts") << "folivo.bgtransfer.parts.up" << true;
        // Removal goes by the common prefix, so kinds the store has no accessor for are cleared as
        // well.
        QTest::newRow("unknown kind") << "folivo.bgtransfer.other" << true;
        QTest::newRow("the prefix alone") << "folivo.bgtransfer." << true;
        // The final dot belongs to the prefix. Without it, "folivo.bgtransfers.task.5" in the next
        // row would match too.
        QTest::newRow("without the final dot") << "folivo.bgtransfer" << false;
        QTest::newRow("longer word") << "folivo.bgtransfers.task.5" << false;
        QTest::newRow("other subsystem") << "folivo.cloudImport.pendingJobs.u" << false;
        // The prefix counts only at the start of the key.
        QTest::newRow("prefix inside") << "x.folivo.bgtransfer.task.5" << false;
    }
    void removeAllPrefix()
    {
        QFETCH(QString, key);
        QFETCH(bool, removed);
        m_defaults->setValue(key, QStringLiteral("v"));
        m_store->removeAll();
        QCOMPARE(m_defaults->contains(key), !removed);
    }
};

QTEST_GUILESS_MAIN(tst_BackgroundTransferStore)
#include "tst_BackgroundTransferStore.moc"
