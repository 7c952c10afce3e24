// The full-text index on a real SQLite file: which queries it serves, what it
// answers, each book's rows apart, the content-hash signature and the content
// file's stamp, an index of the earlier layout, one rebuild at a time, a failed or
// cancelled rebuild leaving the previous index, a damaged file rebuilt, and
// queries carrying FTS5 syntax bound as data.

#include "search/BookSearchIndex.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace folivo;

namespace {

BookSearchIndex::Rows rowsOf(const QStringList &texts, const QString &prefix = QStringLiteral("u"))
{
    BookSearchIndex::Rows rows;
    for (qsizetype i = 0; i < texts.size(); ++i)
        rows.append({ prefix + QString::number(i), texts.at(i) });
    return rows;
}

const QStringList bookText = {
    QStringLiteral("The boat came in at dusk, when the lamp was already lit."),
    QStringLiteral("灯塔守护者在风暴之后写下了最后一页。"),
    QStringLiteral("Rain arrived sideways. 风暴 came at night."),
    QStringLiteral("她爬上灯\n塔，点亮了灯。"),
};

// Runs `sql` on the database file through a connection of its own, as
// another program would.
void runOnFile(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

} // namespace

class tst_BookSearchIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const char *name) { return m_dir.filePath(QString::fromLatin1(name)); }

    void build(BookSearchIndex &index, const QString &book, const QString &sig,
               const QStringList &texts)
    {
        index.ensureIndexed(book, sig, [texts] { return rowsOf(texts); });
        index.waitForBuilds();
    }

private Q_SLOTS:
    void matchQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("two characters") << "灯塔"
                                        << "\"灯 塔\"";
        QTest::newRow("punctuation skipped") << "你好，世界"
                                             << "\"你 好 世 界\"";
        QTest::newRow("kana") << "ひらがな"
                              << "\"ひ ら が な\"";
        QTest::newRow("fts syntax skipped") << "\"灯塔\" * - : ^ ( ) + {}"
                                            << "\"灯 塔\"";
        QTest::newRow("mixed with Latin") << "iPhone 手机"
                                          << "";
        QTest::newRow("NEAR") << "灯塔 NEAR 风暴"
                              << "";
        QTest::newRow("digit") << "第1章"
                               << "";
        QTest::newRow("punctuation only") << " ，。!? "
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void matchQuery()
    {
        QFETCH(QString, query);
        QFETCH(QString, phrase);
        const std::optional<QString> got = BookSearchIndex::matchQuery(query);
        QCOMPARE(got.value_or(QString()), phrase);
    }

    void indexBodySpacesCJK()
    {
        QCOMPARE(BookSearchIndex::indexBody(QStringLiteral("第1章")), QStringLiteral(" 第 1 章 "));
        QCOMPARE(BookSearchIndex::indexBody(QStringLiteral("abc")), QStringLiteral("abc"));
    }

    void answersOnlyForItsSignature()
    {
        BookSearchIndex index(path("answers.sqlite"));
        QVERIFY(index.isOpen());
        const QString book = QStringLiteral("user-00000000000000b1");
        // Not indexed yet: no answer, the caller scans.
        QCOMPARE(index.search(book, "sig-1", QStringLiteral("灯塔")), std::nullopt);
        build(index, book, "sig-1", bookText);
        QCOMPARE(index.rowCount(book), 4);
        // Found across punctuation and a line break, in reading order.
        QCOMPARE(index.search(book, "sig-1", QStringLiteral("灯塔")), (QStringList { "u1", "u3" }));
        QCOMPARE(index.search(book, "sig-1", QStringLiteral("风暴")), (QStringList { "u1", "u2" }));
        // A current book with no matching unit answers with an empty list.
        QCOMPARE(index.search(book, "sig-1", QStringLiteral("月亮")), QStringList());
        // Other content: no answer until rebuilt.
        QCOMPARE(index.search(book, "sig-2", QStringLiteral("灯塔")), std::nullopt);
        // Latin queries are never served.
        QCOMPARE(index.search(book, "sig-1", QStringLiteral("lamp")), std::nullopt);
        // Another book's rows stay apart.
        build(index, QStringLiteral("other"), "sig-9", { QStringLiteral("灯塔") });
        QCOMPARE(index.search(book, "sig-1", QStringLiteral("灯塔")), (QStringList { "u1", "u3" }));
        index.removeBook(QStringLiteral("other"));
        QCOMPARE(index.search(QStringLiteral("other"), "sig-9", QStringLiteral("灯塔")),
                 std::nullopt);
        QCOMPARE(index.rowCount(book), 4);
    }

    // Each book's matches are read by its range of rows: a book rebuilt after
    // others (its rows now last) and the books around it keep their own answers.
    void booksWithTheSameTextStayApart()
    {
        BookSearchIndex index(path("apart.sqlite"));
        const QStringList books = { "a", "b", "c" };
        for (const QString &book : books) {
            index.ensureIndexed(book, "s", [book] { return rowsOf(bookText, book); });
            index.waitForBuilds();
        }
        index.ensureIndexed("b", "s2", [] { return rowsOf(bookText.mid(3), "b-new"); });
        index.waitForBuilds();
        QCOMPARE(index.search("a", "s", QStringLiteral("灯塔")), (QStringList { "a1", "a3" }));
        QCOMPARE(index.search("b", "s2", QStringLiteral("灯塔")), (QStringList { "b-new0" }));
        QCOMPARE(index.search("c", "s", QStringLiteral("灯塔")), (QStringList { "c1", "c3" }));
        // A book with no units answers with no units.
        index.ensureIndexed("d", "s", [] { return BookSearchIndex::Rows(); });
        index.waitForBuilds();
        QCOMPARE(index.search("d", "s", QStringLiteral("灯塔")), QStringList());
    }

    // The content file's stamp kept with the index stands for its text: the
    // text is hashed only when the file is another one.
    void contentStampSparesTheHash()
    {
        BookSearchIndex index(path("stamp.sqlite"));
        int hashed = 0;
        QString content = QStringLiteral("sig-1");
        const auto signature = [&] {
            ++hashed;
            return content;
        };
        index.ensureIndexed("b", "file-1", signature, [] { return rowsOf(bookText); });
        index.waitForBuilds();
        QCOMPARE(hashed, 1);
        QCOMPARE(index.search("b", "file-1", signature, QStringLiteral("灯塔")),
                 (QStringList { "u1", "u3" }));
        QCOMPARE(hashed, 1);
        // Another file with the same text is still answered, once hashed.
        QCOMPARE(index.search("b", "file-2", signature, QStringLiteral("灯塔")),
                 (QStringList { "u1", "u3" }));
        QCOMPARE(hashed, 2);
        // Another file with other text, or no stamp known: the hash decides.
        content = QStringLiteral("sig-2");
        QCOMPARE(index.search("b", "file-2", signature, QStringLiteral("灯塔")), std::nullopt);
        QCOMPARE(index.search("b", QString(), signature, QStringLiteral("灯塔")), std::nullopt);
        QCOMPARE(hashed, 4);
    }

    // The library's one read answers for each book indexed from the file it
    // names, with that book's units only, as a read per book would.
    void libraryReadAnswersBookByBook()
    {
        BookSearchIndex index(path("library.sqlite"));
        const auto signature = [] { return QStringLiteral("sig"); };
        for (const QString &book : { "a", "b", "c", "d" }) {
            index.ensureIndexed(book, book + "-file", signature, [book] {
                return rowsOf(book == "c" ? bookText.mid(3) : bookText, book);
            });
            index.waitForBuilds();
        }
        // "b" rebuilt later: its rows are a later range, "a" and "c" lie on either side of a gap.
        index.ensureIndexed(
            "b", "b-file2", [] { return QStringLiteral("sig-2"); },
            [] { return rowsOf(bookText.mid(1, 1), "b-new"); });
        index.waitForBuilds();
        const QHash<QString, QString> stamps
            = { { "a", "a-file" },  { "b", "b-file2" }, { "c", "c-file" },
                { "d", "d-other" }, { "e", "e-file" },  { "x", QString() } };
        const auto answer = index.searchLibrary(stamps, QStringLiteral("灯塔"));
        QVERIFY(answer);
        const QHash<QString, QStringList> expected
            = { { "a", { "a1", "a3" } }, { "b", { "b-new0" } }, { "c", { "c0" } } };
        QCOMPARE(*answer, expected);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(
                index.search(it.key(), stamps.value(it.key()), signature, QStringLiteral("灯塔")),
                std::optional<QStringList>(it.value()));
        // A term no book holds: every answered book has no units.
        const auto none = index.searchLibrary(stamps, QStringLiteral("鲸鱼"));
        QVERIFY(none);
        QCOMPARE(none->keys().size(), 3);
        for (const QStringList &uids : *none)
            QVERIFY(uids.isEmpty());
        // Not a CJK query: no answer.
        QCOMPARE(index.searchLibrary(stamps, QStringLiteral("lamp")), std::nullopt);
    }

    // An index written before books kept their row ranges and stamps starts
    // afresh rather than being taken for damage.
    void earlierLayoutStartsAfresh()
    {
        const QString file = path("earlier.sqlite");
        runOnFile(file,
                  "CREATE VIRTUAL TABLE fts USING fts5(body, bookId UNINDEXED, loc UNINDEXED, "
                  "tokenize='unicode61 remove_diacritics 2');"
                  "CREATE TABLE indexed(bookId TEXT PRIMARY KEY, sig TEXT NOT NULL);"
                  "INSERT INTO fts VALUES (' 灯  塔 ', 'b', 'u0');"
                  "INSERT INTO indexed VALUES ('b', 's');");
        BookSearchIndex index(file);
        QVERIFY(index.isOpen());
        QVERIFY(!QFile::exists(file + QStringLiteral(".damaged")));
        QCOMPARE(index.storedSignature("b"), std::nullopt);
        QCOMPARE(index.rowCount("b"), 0);
        build(index, "b", "s", bookText);
        QCOMPARE(index.search("b", "s", QStringLiteral("灯塔")), (QStringList { "u1", "u3" }));
    }

    // Queries that carry FTS5's own syntax, and extreme lengths, are data:
    // they give an answer or none, never an error or a statement of theirs.
    void hostileQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("quote") << "灯\"塔";
        QTest::newRow("star") << "灯塔*";
        QTest::newRow("minus") << "-灯塔";
        QTest::newRow("colon") << "body:灯塔";
        QTest::newRow("NEAR") << "NEAR(灯 塔)";
        QTest::newRow("sql") << "灯塔'); DROP TABLE indexed; --";
        QTest::newRow("empty") << "";
        QTest::newRow("10000 CJK") << QString(10000, QChar(0x706F));
        QTest::newRow("10000 mixed") << QStringLiteral("灯\"*-:").repeated(2000);
    }
    void hostileQueries()
    {
        QFETCH(QString, query);
        BookSearchIndex index(path("hostile.sqlite"));
        build(index, "b", "s", bookText);
        const std::optional<QStringList> answer = index.search("b", "s", query);
        if (answer)
            QVERIFY(answer->size() <= bookText.size());
        // The tables are all still there.
        QCOMPARE(index.storedSignature("b"), std::optional<QString>("s"));
        QCOMPARE(index.rowCount("b"), 4);
    }

    void oneRebuildAtATime()
    {
        BookSearchIndex index(path("once.sqlite"));
        QAtomicInt calls;
        QSemaphore release;
        index.ensureIndexed("b", "s", [&] {
            calls.fetchAndAddOrdered(1);
            release.acquire();
            return rowsOf(bookText);
        });
        QVERIFY(index.isBuilding("b"));
        index.ensureIndexed("b", "s", [&] {
            calls.fetchAndAddOrdered(1);
            return rowsOf(bookText);
        });
        release.release();
        index.waitForBuilds();
        QCOMPARE(calls.loadAcquire(), 1);
        QVERIFY(!index.isBuilding("b"));
        QCOMPARE(index.rowCount("b"), 4);
    }

    void contentSignatureSeesAnyChange()
    {
        BookSearchIndex index(path("sig.sqlite"));
        QList<Unit> units(3);
        for (int i = 0; i < 3; ++i) {
            units[i].uid = QStringLiteral("u%1").arg(i);
            units[i].text = QStringLiteral("abc");
        }
        const QString first = index.contentSignature(units);
        QVERIFY(first.startsWith(QStringLiteral("reflow-sha256-")));
        QCOMPARE(index.contentSignature(units), first);
        // The same count and byte length (what an old signature compared)
        // but other text: another signature.
        QList<Unit> edited = units;
        edited[1].text = QStringLiteral("abd");
        QVERIFY(index.contentSignature(edited) != first);
        QList<Unit> moved = units;
        moved[0].text = QStringLiteral("ab");
        moved[1].text = QStringLiteral("cabc");
        QVERIFY(index.contentSignature(moved) != first);
        QList<Unit> renamed = units;
        renamed[2].uid = QStringLiteral("u9");
        QVERIFY(index.contentSignature(renamed) != first);
        QCOMPARE(index.contentSignature(units), first);
    }

    void failedRebuildKeepsThePreviousIndex()
    {
        const QString file = path("rollback.sqlite");
        {
            BookSearchIndex index(file);
            build(index, "b", "old", bookText);
        }
        // Recording the new signature fails, after every row was written.
        runOnFile(file,
                  "CREATE TRIGGER refuse BEFORE INSERT ON indexed BEGIN SELECT "
                  "RAISE(ABORT, 'disk says no'); END");
        BookSearchIndex index(file);
        build(index, "b", "new", { QStringLiteral("新的内容") });
        QCOMPARE(index.storedSignature("b"), std::optional<QString>("old"));
        QCOMPARE(index.rowCount("b"), 4);
        QCOMPARE(index.search("b", "old", QStringLiteral("灯塔")), (QStringList { "u1", "u3" }));
        QCOMPARE(index.search("b", "new", QStringLiteral("新的")), std::nullopt);
        QVERIFY(!index.isBuilding("b"));
    }

    void cancelledRebuildKeepsThePreviousIndex()
    {
        BookSearchIndex index(path("cancel.sqlite"));
        build(index, "b", "old", bookText);
        QSemaphore started;
        QSemaphore release;
        index.ensureIndexed("b", "new", [&] {
            started.release();
            release.acquire();
            QStringList many;
            for (int i = 0; i < 5000; ++i)
                many.append(QStringLiteral("第%1页").arg(i));
            return rowsOf(many);
        });
        started.acquire();
        index.cancelBuild("b");
        release.release();
        index.waitForBuilds();
        QCOMPARE(index.storedSignature("b"), std::optional<QString>("old"));
        QCOMPARE(index.rowCount("b"), 4);
    }

    void damagedFileIsSetAsideAndRebuilt_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not a database")
            << QByteArray("this is not a database file\n").repeated(200);
        QTest::newRow("zeros") << QByteArray(8192, '\0');
        QTest::newRow("truncated header") << QByteArray("SQLite format 3\0", 16);
    }
    void damagedFileIsSetAsideAndRebuilt()
    {
        QFETCH(QByteArray, contents);
        const QString file = path("damaged.sqlite");
        QFile::remove(file);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
        }
        BookSearchIndex index(file);
        QVERIFY(index.isOpen());
        QCOMPARE(index.search("b", "s", QStringLiteral("灯塔")), std::nullopt);
        build(index, "b", "s", bookText);
        QCOMPARE(index.search("b", "s", QStringLiteral("灯塔")), (QStringList { "u1", "u3" }));
        QVERIFY(QFile::exists(file + QStringLiteral(".damaged")));
    }
};

QTEST_GUILESS_MAIN(tst_BookSearchIndex)
#include "tst_BookSearchIndex.moc"
