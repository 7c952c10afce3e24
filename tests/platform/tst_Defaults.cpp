/*
 * Checks a typed key-value store kept in one JSON file, mostly by writing values through one
 * Defaults object and reading them through a second one opened on the same path. The inner braces
 * in many tests matter: closing them destroys the first object, which saves its values, before the
 * second one loads the file. The _data slots hold tables that feed the slot of the same name, one
 * run for each row, and a new TestHome is made for each run because the tests count on starting
 * with no stored values. Other tests plant a damaged file, wait for the delayed save, or write
 * from several threads.
 */
#include "FileSystemFailure.h"
#include "TestHome.h"
#include "platform/Defaults.h"

#include <QPoint>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace folivo;

class TestDefaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // The file sits one directory below the home. Tests that plant a file themselves create that
    // directory first, while the others leave it to the store.
    QString path() const { return m_home->path() + QStringLiteral("/prefs/defaults.json"); }

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so rows can
    // share the key "k" without seeing each other's values.
    void init() { m_home = std::make_unique<TestHome>(); }
    void cleanup() { m_home.reset(); }

    // Each row is one key with one value, chosen so that a lossy step in saving or loading shows
    // up as a changed value or a changed kind.
    void valuesKeepTheirKindAcrossReopen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // A leap day just before midnight with 123 ms: dropping the milliseconds or shifting the
        // time zone would change the value.
        const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::UTC);
        QTest::newRow("string") << "folivo.reader.fontFamily"
                                << QVariant(QStringLiteral("Noto Serif 思源"));
        QTest::newRow("empty string") << "folivo.empty" << QVariant(QString());
        // Key and value both hold quotes, a backslash and control characters, so escaping has to
        // work for JSON names as well as for JSON strings.
        QTest::newRow("string escapes")
            << "key \"quoted\"\n\t\\"
            << QVariant(QStringLiteral("\"q\" \\ back\nline\ttab\x01\x1f\u007f end \u2028"));
        QTest::newRow("bool true") << "helpImproveFolivo" << QVariant(true);
        QTest::newRow("bool false") << "aiDataSharingConsented" << QVariant(false);
        QTest::newRow("integer") << "folivo.discuss.fontSize" << QVariant(qlonglong(15));
        QTest::newRow("int64 max") << "i.max" << QVariant(std::numeric_limits<qlonglong>::max());
        QTest::newRow("int64 min") << "i.min" << QVariant(std::numeric_limits<qlonglong>::min());
        // 9007199254740993 is the first positive integer a double cannot hold. Passing it through
        // a double on the way would give back ...992.
        QTest::newRow("2^53+1") << "i.big" << QVariant(qlonglong((qint64(1) << 53) + 1));
        QTest::newRow("real") << "folivo.pdf.zoom" << QVariant(1.25);
        // A whole real may be printed as a plain 2 in JSON. It must still come back as a double
        // and not as an integer.
        QTest::newRow("real integral") << "folivo.pdf.scale" << QVariant(2.0);
        // The smallest positive double: rounding it to zero or writing too few digits would lose
        // it.
        QTest::newRow("real tiny") << "r.tiny" << QVariant(5e-324);
        // JSON has no literal for infinity, so the store needs another way to write it and still
        // has to return a double.
        QTest::newRow("real inf") << "r.inf" << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("date ms") << "folivo.collections.deletedAt" << QVariant(when);
        // The length 5 is given explicitly because the first byte is zero and would otherwise end
        // the data at once.
        QTest::newRow("data binary") << "d.bin" << QVariant(QByteArray("\x00\xff\x01zz", 5));
        QTest::newRow("data empty") << "d.empty" << QVariant(QByteArray(""));
        QTest::newRow("string list")
            << "AppleLanguages" << QVariant(QStringList { "zh-Hans", "en" });
        QTest::newRow("empty string list") << "sl.empty" << QVariant(QStringList {});
        // Puts the kinds next to each other in one array, so each element has to carry its own
        // kind, including the empty list and the string list inside the list.
        QTest::newRow("array mixed")
            << "folivo.locally_removed_book_ids"
            << QVariant(QVariantList { QStringLiteral("a"), qlonglong(3), 0.5, true, when,
                                       QByteArray("x"), QVariantList {}, QStringList { "q" } });
        // The inner key holds a slash and a dot, which must stay part of the name and not be taken
        // as a path into deeper maps.
        QTest::newRow("dictionary nested")
            << "folivo.bookmarks.user-0011223344556677"
            << QVariant(QVariantMap {
                   { "page", qlonglong(12) },
                   { "at", when },
                   { "tags", QStringList { "a", "b" } },
                   { "nested", QVariantMap { { "deep/key.x", QVariantList { 1.5 } } } } });
        QTest::newRow("key with slash and unicode")
            << "folivo.a/b\\c.日本[0] =;#" << QVariant(qlonglong(-7));
    }

    // Reads the value twice: from the object that set it, then from a new object that has to load
    // it from the file. The second read covers both saving and parsing.
    void valuesKeepTheirKindAcrossReopen()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        {
            Defaults d(path());
            QVERIFY(d.setValue(key, value));
            QCOMPARE(d.value(key), value);
        } // destruction writes
        Defaults reopened(path());
        const QVariant back = reopened.value(key);
        // QVariant compares numbers by value across types, so an integer 2 would equal 2.0. The
        // type is therefore checked on its own before the value.
        QCOMPARE(back.typeId(), value.typeId());
        QCOMPARE(back, value);
        // Exactly one key with its exact spelling: a key that was split, escaped twice or stored a
        // second time would show here.
        QCOMPARE(reopened.allKeys(), QStringList { key });
    }

    // NaN is not equal to itself, so it cannot be a row in the table above, which compares
    // variants. The type and std::isnan are checked instead.
    void nanSurvivesReopen()
    {
        {
            Defaults d(path());
            d.setValue("r.nan", std::numeric_limits<double>::quiet_NaN());
            QVERIFY(d.synchronize());
        }
        Defaults reopened(path());
        QCOMPARE(reopened.value("r.nan").typeId(), QMetaType::Double);
        QVERIFY(std::isnan(reopened.real("r.nan")));
    }

    // setValue reduces related types to a small set of stored kinds. Each row pairs what a caller
    // may pass with what the store must hand back.
    void valuesAreNormalised_data()
    {
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("int") << QVariant(int(42)) << QVariant(qlonglong(42));
        // 4000000000 is above the int maximum of 2147483647, so it has to be widened to 64 bits
        // without passing through int.
        QTest::newRow("uint") << QVariant(uint(4000000000u)) << QVariant(qlonglong(4000000000LL));
        // 0.5 has an exact form in both float and double, so widening cannot add a rounding
        // difference.
        QTest::newRow("float") << QVariant(float(0.5f)) << QVariant(0.5);
        QTest::newRow("const char*") << QVariant("text") << QVariant(QStringLiteral("text"));
        // The space stays a space: the stored text is the readable form of the URL and not the
        // percent-encoded one.
        QTest::newRow("url") << QVariant(QUrl("https://x.test/a b"))
                             << QVariant(QStringLiteral("https://x.test/a b"));
        const QDateTime local(QDate(2023, 6, 1), QTime(12, 0), Qt::OffsetFromUTC, 3600 * 5);
        // 12:00 at five hours ahead of UTC is 07:00 UTC. The instant is kept while the offset
        // itself is not.
        QTest::newRow("offset date to UTC")
            << QVariant(local) << QVariant(QDateTime(QDate(2023, 6, 1), QTime(7, 0), Qt::UTC));
        QTest::newRow("hash to map") << QVariant(QVariantHash { { "k", int(1) } })
                                     << QVariant(QVariantMap { { "k", qlonglong(1) } });
        // Normalising goes down into containers, so the int inside the list is widened like one at
        // the top level.
        QTest::newRow("nested int in list")
            << QVariant(QVariantList { int(1) }) << QVariant(QVariantList { qlonglong(1) });
    }

    void valuesAreNormalised()
    {
        QFETCH(QVariant, given);
        QFETCH(QVariant, stored);
        // The value is read from the same object that took it, which shows that normalising
        // happens on setting and not just when the file is loaded.
        Defaults d(path());
        QVERIFY(d.setValue("k", given));
        QCOMPARE(d.value("k").typeId(), stored.typeId());
        QCOMPARE(d.value("k"), stored);
    }

    void unsupportedValuesAreRefused_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("point") << QVariant(QPoint(1, 2));
        // The QVariant is valid and holds an invalid date. That is refused, unlike an invalid
        // QVariant, which removes the key.
        QTest::newRow("invalid date") << QVariant(QDateTime());
        // One unsupported element refuses the whole array; it is not dropped to store the rest.
        QTest::newRow("point inside array") << QVariant(QVariantList { QPoint(1, 2) });
        // 18446744073709551615 does not fit a signed 64-bit integer and would wrap to -1 if it
        // were simply cast.
        QTest::newRow("huge unsigned") << QVariant(std::numeric_limits<qulonglong>::max());
    }

    // A refused setValue returns false and leaves the earlier value as it was, so a caller loses
    // nothing by trying.
    void unsupportedValuesAreRefused()
    {
        QFETCH(QVariant, value);
        Defaults d(path());
        d.setValue("k", QStringLiteral("before"));
        QVERIFY(!d.setValue("k", value));
        QCOMPARE(d.string("k"), QStringLiteral("before"));
    }

    void removeContainsAndKeys()
    {
        Defaults d(path());
        QVERIFY(!d.contains("a"));
        QVERIFY(!d.value("a").isValid());
        d.setValue("a", 1);
        d.setValue("b.c/d", QStringLiteral("x"));
        QVERIFY(d.contains("a"));
        QStringList keys = d.allKeys();
        // Sorting keeps the test independent of the order in which allKeys answers.
        keys.sort();
        QCOMPARE(keys, (QStringList { "a", "b.c/d" }));
        d.remove("a");
        QVERIFY(!d.contains("a"));
        d.setValue("b.c/d", QVariant()); // an invalid value removes
        QVERIFY(d.allKeys().isEmpty());
        QVERIFY(d.synchronize());
        // A second store opens the file while d is still alive, so it shows that synchronize has
        // already written the removals.
        QVERIFY(Defaults(path()).allKeys().isEmpty());
    }

    // One stored value per row, with the answer expected from each of the four readers. A reader
    // that cannot convert the value answers the default it was given.
    void typedReadersConvert_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("asString");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asReal");
        // Defaults used for the readers: "def", true(!) is not usable for bool, so bool
        // default is false, integer -1, real -1.
        QTest::newRow("absent") << QVariant() << "def" << false << qint64(-1) << -1.0;
        QTest::newRow("bool true") << QVariant(true) << "1" << true << qint64(1) << 1.0;
        QTest::newRow("integer 0") << QVariant(0) << "0" << false << qint64(0) << 0.0;
        QTest::newRow("integer 7") << QVariant(7) << "7" << true << qint64(7) << 7.0;
        // Reals become integers by cutting the fraction off toward zero: 2.75 gives 2 and, in the
        // next row, -2.75 gives -2 and not -3.
        QTest::newRow("real 2.75") << QVariant(2.75) << "2.75" << true << qint64(2) << 2.75;
        QTest::newRow("real -2.75") << QVariant(-2.75) << "-2.75" << true << qint64(-2) << -2.75;
        // Infinity has no integer value, so that reader falls back to -1, yet as a number other
        // than zero it reads as true.
        QTest::newRow("real inf") << QVariant(std::numeric_limits<double>::infinity()) << "inf"
                                  << true << qint64(-1) << std::numeric_limits<double>::infinity();
        QTest::newRow("text YES") << QVariant("YES") << "YES" << true << qint64(-1) << -1.0;
        // With a default of false, the asBool column cannot tell a word read as false from one
        // that was not understood.
        QTest::newRow("text no") << QVariant("no") << "no" << false << qint64(-1) << -1.0;
        // Spaces around a number are ignored when reading it as a number, but the string reader
        // returns the text with its spaces.
        QTest::newRow("text number") << QVariant(" 12 ") << " 12 " << false << qint64(12) << 12.0;
        QTest::newRow("text real") << QVariant("3.5") << "3.5" << false << qint64(3) << 3.5;
        QTest::newRow("text other") << QVariant("maybe") << "maybe" << false << qint64(-1) << -1.0;
        // Bytes are not treated as text: although they spell 1, all four readers answer their
        // defaults. The list in the next row behaves the same.
        QTest::newRow("data") << QVariant(QByteArray("1")) << "def" << false << qint64(-1) << -1.0;
        QTest::newRow("list") << QVariant(QStringList { "1" }) << "def" << false << qint64(-1)
                              << -1.0;
    }

    void typedReadersConvert()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, asString);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asReal);
        Defaults d(path());
        // An invalid variant stands for a key that was never set, so the setValue call is skipped
        // for that row.
        if (stored.isValid())
            QVERIFY(d.setValue("k", stored));
        QCOMPARE(d.string("k", QStringLiteral("def")), asString);
        QCOMPARE(d.boolean("k", false), asBool);
        QCOMPARE(d.integer("k", -1), asInteger);
        QCOMPARE(d.real("k", -1.0), asReal);
    }

    // These readers accept their own kind and answer an empty value or the fallback for another.
    // The exception is lists of strings, which can be read both as a string list and as an array.
    void collectionReaders()
    {
        Defaults d(path());
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        d.setValue("date", when);
        d.setValue("data", QByteArray("abc"));
        d.setValue("strings", QStringList { "a", "b" });
        d.setValue("array of strings", QVariantList { "a", "b" });
        d.setValue("mixed", QVariantList { "a", 1 });
        d.setValue("map", QVariantMap { { "x", true } });
        QCOMPARE(d.date("date"), when);
        QVERIFY(!d.date("data").isValid());
        QCOMPARE(d.data("data"), QByteArray("abc"));
        QVERIFY(d.data("date").isNull());
        QCOMPARE(d.stringList("strings"), (QStringList { "a", "b" }));
        QCOMPARE(d.stringList("array of strings"), (QStringList { "a", "b" }));
        // The number 1 spoils the whole list: the fallback is returned, not a shortened list with
        // just "a".
        QCOMPARE(d.stringList("mixed", { "fallback" }), QStringList { "fallback" });
        QCOMPARE(d.array("strings"), (QVariantList { "a", "b" }));
        QCOMPARE(d.array("map"), QVariantList {});
        QCOMPARE(d.dictionary("map"), (QVariantMap { { "x", true } }));
        QCOMPARE(d.dictionary("strings"), QVariantMap {});
        // The stored kind is kept: a list of strings set as an array stays an array.
        QCOMPARE(d.value("array of strings").typeId(), QMetaType::QVariantList);
    }

    // Seven calls give three signals: the first set, the change of kind from integer to real, and
    // the first remove.
    void changedIsEmittedOnRealChangesOnly()
    {
        Defaults d(path());
        QSignalSpy spy(&d, &Defaults::changed);
        d.setValue("k", 1);
        d.setValue("k", 1); // same value
        d.setValue("k", qlonglong(1)); // same after normalising
        // 1 and 1.0 are equal as numbers, so the store has to compare kinds as well as values to
        // see this as a change.
        d.setValue("k", 1.0); // other kind: a change
        d.remove("k");
        d.remove("k"); // already gone
        d.remove("never");
        QCOMPARE(spy.count(), 3);
        for (const auto &args : spy)
            QCOMPARE(args.at(0).toString(), QStringLiteral("k"));
    }

    // A value set on a worker thread must reach a listener on the main thread through that
    // thread's event loop.
    void changedCrossesThreadsQueued()
    {
        Defaults d(path());
        QStringList seen;
        QThread *mainThread = QThread::currentThread();
        bool onMain = true;
        connect(
            &d, &Defaults::changed, this,
            [&](const QString &key) {
                seen.append(key);
                // The && makes a single call on a wrong thread stick, even if later calls arrive
                // on the right one.
                onMain = onMain && QThread::currentThread() == mainThread;
            },
            Qt::QueuedConnection);
        std::unique_ptr<QThread> t(QThread::create([&] { d.setValue("from.worker", true); }));
        t->start();
        // wait blocks without running events, so the queued call is still pending here. It is
        // delivered by the next line, which processes events while it polls.
        QVERIFY(t->wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList { "from.worker" }, 5000);
        QVERIFY(onMain);
    }

    // d stays alive and synchronize is not called, so neither can be what saves the value. The
    // QTRY macros run the event loop meanwhile, which lets a delayed save happen.
    void unsavedChangesReachTheFileWithoutSynchronize()
    {
        Defaults d(path());
        d.setValue("k", QStringLiteral("v"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path()), 5000);
        // The expression is evaluated again on each try, so every attempt opens a new store and
        // reads the file afresh.
        QTRY_COMPARE_WITH_TIMEOUT(Defaults(path()).string("k"), QStringLiteral("v"), 5000);
    }

    // The rows differ in how far loading gets: bytes that are not JSON, JSON cut short, a valid
    // document that is not an object, and an object whose "values" has the wrong type.
    void corruptFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("\x01\x02not json{{{");
        QTest::newRow("truncated") << QByteArray("{\"values\": {\"a\": {\"type\": \"string\"");
        QTest::newRow("wrong shape") << QByteArray("[1,2,3]");
        QTest::newRow("values not object") << QByteArray("{\"values\": 3}");
        QTest::newRow("empty") << QByteArray("");
    }

    void corruptFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        // QFile does not create missing directories, so the directory must exist before the file
        // can be opened for writing.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        {
            Defaults d(path());
            QVERIFY(d.allKeys().isEmpty());
            const QStringList aside = QDir(QFileInfo(path()).absolutePath())
                                          .entryList({ "defaults.json.corrupt-*" }, QDir::Files);
            // Besides checking for a single copy, this guards the aside.first() below, because
            // QCOMPARE leaves the function on failure and first() needs a list that is not empty.
            QCOMPARE(aside.size(), 1);
            QFile kept(QFileInfo(path()).absolutePath() + "/" + aside.first());
            QVERIFY(kept.open(QIODevice::ReadOnly));
            // The set-aside file must hold the original bytes unchanged, so that its content can
            // still be recovered by hand.
            QCOMPARE(kept.readAll(), content);
            // The store must stay usable after a failed load. This value is saved to the normal
            // path when d is destroyed.
            d.setValue("fresh", true);
        }
        QVERIFY(Defaults(path()).boolean("fresh"));
    }

    void fileThatCannotBeOpenedIsKeptAside()
    {
        // An entry that exists but that open() refuses whatever the user's
        // rights (as an unreadable file or an I/O error would): the store
        // starts empty, and its first save must not take the entry's place.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QVERIFY(FileSystemFailure::makeUnopenableEntry(path()));
        {
            Defaults d(path());
            QVERIFY(d.allKeys().isEmpty());
            d.setValue("fresh", true);
            QVERIFY(d.synchronize());
        }
        // QDir::System is needed because the planted entry is not a regular file, and a listing
        // with QDir::Files alone would leave it out.
        const QStringList aside
            = QDir(QFileInfo(path()).absolutePath())
                  .entryList({ "defaults.json.corrupt-*" }, QDir::Files | QDir::System);
        QCOMPARE(aside.size(), 1);
        // The entry that was moved is still not a regular file, so it is the planted one and not a
        // new file under that name.
        QVERIFY(!QFileInfo(QFileInfo(path()).absolutePath() + "/" + aside.first()).isFile());
        QVERIFY(Defaults(path()).boolean("fresh"));
    }

    void badEntryIsSkippedAndOriginalKept()
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // "good" loads as 5. "bad" claims to be an integer but holds 1.5, and "odd" names an
        // unknown type, so both are skipped without rejecting the whole file.
        f.write(R"({"values": {"good": {"type": "integer", "value": 5},
                               "bad": {"type": "integer", "value": 1.5},
                               "odd": {"type": "spaceship", "value": 1}}})");
        f.close();
        Defaults d(path());
        QCOMPARE(d.allKeys(), QStringList { "good" });
        QCOMPARE(d.integer("good"), 5);
        // The copy exists while d is still open and before anything has been set, so the skipped
        // entries survive a later save that no longer contains them.
        QCOMPARE(QDir(QFileInfo(path()).absolutePath())
                     .entryList({ "defaults.json.corrupt-*" }, QDir::Files)
                     .size(),
                 1);
    }

    // Eight threads write 250 different keys each into one store. All 2000 must be in the file
    // afterwards, although saves run between the writes.
    void concurrentWritersLoseNothing()
    {
        constexpr int threads = 8;
        constexpr int perThread = 250;
        {
            Defaults d(path());
            std::vector<std::unique_ptr<QThread>> workers;
            for (int t = 0; t < threads; ++t) {
                // t is captured by value because the loop changes it while the threads run. d is
                // captured by reference because sharing it is the point of the test.
                workers.emplace_back(QThread::create([&d, t] {
                    for (int i = 0; i < perThread; ++i) {
                        const QString key = QStringLiteral("t%1.k%2").arg(t).arg(i);
                        d.setValue(key, i);
                        // No other thread writes this key, so a different answer means the write
                        // was lost or not yet visible to its own thread.
                        if (d.integer(key, -1) != i)
                            qFatal("read-after-write mismatch");
                        // True for i = 0, 50, 100, 150 and 200, so the threads ask for 40 saves in
                        // total, mixed in with the writes of the others.
                        if (i % 50 == 0)
                            d.synchronize();
                    }
                }));
                workers.back()->start();
            }
            // Every worker must finish before the scope ends, because they all use d by reference.
            for (auto &w : workers)
                QVERIFY(w->wait(30000));
        }
        Defaults reopened(path());
        QCOMPARE(reopened.allKeys().size(), threads * perThread);
        QCOMPARE(reopened.integer("t7.k249"), 249);
    }

    // A typed key answers its default when absent or stored as another kind,
    // and reads back what was set, also after a reopen.
    void typedKeysReadTheirDefaultAndWhatWasSet()
    {
        // The defaults differ from the empty values of their types, so an answer that ignored the
        // default would be noticed. The date key has none and answers an invalid date.
        const DefaultsKey<bool> flag { QStringLiteral("folivo.flag"), true };
        const DefaultsKey<qint64> count { QStringLiteral("folivo.count"), 7 };
        const DefaultsKey<double> zoom { QStringLiteral("folivo.zoom"), 1.5 };
        const DefaultsKey<QString> name { QStringLiteral("folivo.name"), QStringLiteral("x") };
        const DefaultsKey<QStringList> langs { QStringLiteral("langs"), { "en" } };
        const DefaultsKey<QDateTime> when { QStringLiteral("folivo.when") };
        const DefaultsKey<QByteArray> blob { QStringLiteral("folivo.blob"), "d" };
        {
            Defaults d(path());
            QCOMPARE(d.get(flag), true);
            QCOMPARE(d.get(count), 7);
            QCOMPARE(d.get(zoom), 1.5);
            QCOMPARE(d.get(name), QStringLiteral("x"));
            QCOMPARE(d.get(langs), QStringList { "en" });
            QVERIFY(!d.get(when).isValid());
            QCOMPARE(d.get(blob), QByteArray("d"));
            // Reading a key answers its default without storing it.
            QVERIFY(!d.contains(flag));

            // The untyped setter is used on purpose, to put text under a key whose type is
            // integer. The typed read then answers 7.
            d.setValue(count.name, QStringLiteral("not a number"));
            QCOMPARE(d.get(count), 7);

            const QDateTime at(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
            QVERIFY(d.set(flag, false));
            QVERIFY(d.set(count, qint64(-3)));
            QVERIFY(d.set(zoom, 0.25));
            QVERIFY(d.set(name, QStringLiteral("y")));
            QVERIFY(d.set(langs, QStringList { "zh-Hans", "fr" }));
            QVERIFY(d.set(when, at));
            QVERIFY(d.set(blob, QByteArray("\x00\x01", 2)));
        }
        Defaults d(path());
        QCOMPARE(d.get(flag), false);
        QCOMPARE(d.value(flag.name).typeId(), int(QMetaType::Bool));
        QCOMPARE(d.get(count), -3);
        QCOMPARE(d.get(zoom), 0.25);
        QCOMPARE(d.get(name), QStringLiteral("y"));
        QCOMPARE(d.get(langs), (QStringList { "zh-Hans", "fr" }));
        QCOMPARE(d.get(when), QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC));
        QCOMPARE(d.get(blob), QByteArray("\x00\x01", 2));
        // reset removes the entry and does not store the default, so contains is false while get
        // answers true again.
        d.reset(flag);
        QVERIFY(!d.contains(flag.name));
        QCOMPARE(d.get(flag), true);
    }

    // Account keys go under the prefix the storage scope answers at each
    // call; device keys never do. A family builds each member's name once.
    void accountKeysFollowTheScopePrefix()
    {
        Defaults d(path());
        const DefaultsKeyFamily<bool> pinned {
            QStringLiteral("folivo.pinned."), {}, false, DefaultsScope::Account
        };
        const DefaultsKey<bool> device { QStringLiteral("folivo.device"), false };

        // No prefix function has been set yet, so even an account key is stored under its bare
        // name.
        QVERIFY(d.set(pinned(QStringLiteral("book-1")), true));
        QVERIFY(d.contains(QStringLiteral("folivo.pinned.book-1")));

        QString prefix;
        // The lambda holds prefix by reference. Changing the string later changes where account
        // keys go, without setting the function again.
        d.setAccountKeyPrefix([&prefix] { return prefix; });
        prefix = QStringLiteral("folivo.account.abc.");
        // The lookup now goes to the prefixed name, which is absent, so the default answers
        // although the bare name still holds true.
        QCOMPARE(d.get(pinned(QStringLiteral("book-1"))), false);
        QVERIFY(d.set(pinned(QStringLiteral("book-1")), true));
        QVERIFY(d.set(device, true));
        QVERIFY(d.contains(QStringLiteral("folivo.account.abc.folivo.pinned.book-1")));
        QVERIFY(d.contains(QStringLiteral("folivo.device")));
        QVERIFY(!d.contains(QStringLiteral("folivo.account.abc.folivo.device")));

        // With an empty prefix the bare name is used again, and the value stored at the start is
        // found untouched.
        prefix.clear();
        QCOMPARE(d.get(pinned(QStringLiteral("book-1"))), true);

        QString part;
        QVERIFY(pinned.matches(QStringLiteral("folivo.pinned.book-2"), &part));
        QCOMPARE(part, QStringLiteral("book-2"));
        QVERIFY(!pinned.matches(QStringLiteral("folivo.pin.book-2")));
        const DefaultsKeyFamily<QString> suffixed { QStringLiteral("folivo.ocr."),
                                                    QStringLiteral(".language") };
        QCOMPARE(suffixed(QStringLiteral("b")).name, QStringLiteral("folivo.ocr.b.language"));
        // The name starts with the prefix and ends with the suffix, but the two would share one
        // dot: 11 and 9 characters do not fit into 19. There is no member part, so it must not
        // match.
        QVERIFY(!suffixed.matches(QStringLiteral("folivo.ocr.language")));
    }
};

// Creates a QCoreApplication without a GUI, which gives the tests the event loop that queued
// signals and delayed saves depend on.
QTEST_GUILESS_MAIN(TestDefaults)
#include "tst_Defaults.moc"
