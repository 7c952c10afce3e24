// The remembered verifications of cloud copies: a change of one book writes
// that book's entry, and the preferences file is byte for byte the one a
// write of the whole dictionary at every change leaves.

#include "platform/Defaults.h"
#include "sync/engine/VerifiedCopiesStore.h"

#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

const QString key = QStringLiteral("user-1/folivo.sync.verifiedCopies");

SyncRevisionTime copyAt(qint64 revision, qint64 msecs)
{
    return SyncRevisionTime { revision, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) };
}

// The dictionary as the whole write makes it, independently of the store.
QVariantMap wholeDictionary(const VerifiedCopiesStore::Copies &copies)
{
    QVariantMap all;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        all.insert(
            it.key(),
            QVariantList { double(it->revision), double(it->at.toMSecsSinceEpoch()) / 1000.0 });
    return all;
}

QByteArray fileOf(Defaults &defaults)
{
    if (!defaults.synchronize())
        return {};
    QFile file(defaults.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_VerifiedCopiesStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Step by step (a book verified, verified again, forgotten, the store
    // reloaded, the dictionary removed behind its back), the file equals the
    // one of a fresh whole write; a step of one book encodes one entry.
    void oneBookWritesItsEntry_data()
    {
        QTest::addColumn<QStringList>("steps"); // "+id:rev", "-id", "forget", "drop"
        QTest::addColumn<QList<int>>("encoded"); // entries encoded by each step
        QTest::newRow("add to a written dictionary")
            << QStringList { "+book-d:4" } << QList<int> { 1 };
        QTest::newRow("verified again at a new revision")
            << QStringList { "+book-b:9", "+book-b:10" } << QList<int> { 1, 1 };
        QTest::newRow("removed, then an unknown one removed")
            << QStringList { "-book-a", "-book-zz" } << QList<int> { 0, 0 };
        QTest::newRow("reloaded: the first write is whole")
            << QStringList { "forget", "+book-e:1", "+book-f:2" } << QList<int> { 0, 4, 1 };
        // The entry is made, refused, and the whole dictionary written.
        QTest::newRow("dictionary removed from the preferences")
            << QStringList { "drop", "+book-g:3" } << QList<int> { 0, 1 + 4 };
    }
    void oneBookWritesItsEntry()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, encoded);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Defaults incremental(dir.filePath("incremental.json"));
        Defaults whole(dir.filePath("whole.json"));

        VerifiedCopiesStore::Copies copies { { "book-a", copyAt(1, 1'700'000'000'123) },
                                             { "book-b", copyAt(2, 1'700'000'100'456) },
                                             { "book-c", copyAt(3, 1'700'000'200'789) } };
        VerifiedCopiesStore store;
        store.writeAll(incremental, key, copies);
        QCOMPARE(store.encodedRecords(), quint64(3));
        QVERIFY(whole.setValue(key, wholeDictionary(copies)));
        QCOMPARE(fileOf(incremental), fileOf(whole));

        qint64 msecs = 1'700'001'000'001;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString step = steps.at(i);
            const quint64 before = store.encodedRecords();
            if (step == QLatin1String("forget")) {
                store.forget();
            } else if (step == QLatin1String("drop")) {
                incremental.remove(key);
                whole.remove(key);
            } else {
                const QString bookId = step.mid(1).section(':', 0, 0);
                if (step.startsWith('+'))
                    copies.insert(bookId, copyAt(step.section(':', 1).toLongLong(), msecs += 777));
                else
                    copies.remove(bookId);
                store.write(incremental, key, copies, bookId);
                QVERIFY(whole.setValue(key, wholeDictionary(copies)));
            }
            QCOMPARE(store.encodedRecords() - before, quint64(encoded.at(i)));
            QCOMPARE(incremental.value(key), whole.value(key));
            QCOMPARE(fileOf(incremental), fileOf(whole));
        }
        // What the file holds comes back after a restart as written.
        QCOMPARE(Defaults(dir.filePath("incremental.json")).value(key),
                 QVariant(wholeDictionary(copies)));
    }

    // Another account's key is written whole the first time, and the first
    // account's dictionary stays as it was.
    void anotherKeyIsWrittenWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Defaults defaults(dir.filePath("defaults.json"));
        VerifiedCopiesStore store;
        VerifiedCopiesStore::Copies first { { "book-a", copyAt(1, 1'700'000'000'000) } };
        store.writeAll(defaults, key, first);
        const QString otherKey = QStringLiteral("user-2/folivo.sync.verifiedCopies");
        VerifiedCopiesStore::Copies second { { "book-x", copyAt(5, 1'700'000'000'500) },
                                             { "book-y", copyAt(6, 1'700'000'000'600) } };
        store.write(defaults, otherKey, second, QStringLiteral("book-y"));
        QCOMPARE(defaults.value(otherKey), QVariant(wholeDictionary(second)));
        QCOMPARE(defaults.value(key), QVariant(wholeDictionary(first)));
    }

    // The entry of one book changes one entry of the preferences' dictionary;
    // a key holding no dictionary, or a value of no stored kind, is refused
    // and changes nothing.
    void dictionaryEntry()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Defaults defaults(dir.filePath("defaults.json"));
        QVERIFY(!defaults.setDictionaryEntry("absent", "a", 1));
        QVERIFY(!defaults.contains("absent"));
        QVERIFY(defaults.setValue("text", QStringLiteral("t")));
        QVERIFY(!defaults.setDictionaryEntry("text", "a", 1));
        QCOMPARE(defaults.value("text"), QVariant(QStringLiteral("t")));

        QVERIFY(defaults.setValue("map", QVariantMap { { "a", 1 }, { "b", 2 } }));
        const QVariant shared = defaults.value("map"); // a reader's copy stays as read
        const quint64 generation = defaults.generation();
        QVERIFY(defaults.setDictionaryEntry("map", "b", 2)); // the same value: no change
        QCOMPARE(defaults.generation(), generation);
        QVERIFY(defaults.setDictionaryEntry("map", "c", 3));
        QVERIFY(defaults.setDictionaryEntry("map", "a", QVariant()));
        QVERIFY(!defaults.setDictionaryEntry("map", "d", QPoint(1, 1))); // no kind stored
        QCOMPARE(defaults.value("map"),
                 QVariant(QVariantMap { { "b", qint64(2) }, { "c", qint64(3) } }));
        QCOMPARE(shared, QVariant(QVariantMap { { "a", qint64(1) }, { "b", qint64(2) } }));
        QVERIFY(defaults.generation() > generation);
    }
};

QTEST_GUILESS_MAIN(tst_VerifiedCopiesStore)
#include "tst_VerifiedCopiesStore.moc"
