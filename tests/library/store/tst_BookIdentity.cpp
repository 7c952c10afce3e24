/*
 * Checks how a book's id is derived from its bytes: "user-" followed by the first 16 hex digits of
 * the file's SHA-256. The tests write byte patterns into one temporary home, ask for the id and
 * compare it with digests worked out beforehand. Others show that name and folder play no part,
 * that files which cannot be read give an access error, and which strings pass as ids. The home is
 * created once and shared, so files from earlier tests stay in place while later ones run.
 */
#include "FileSystemFailure.h"
#include "TestHome.h"
#include "library/store/BookIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace folivo;

namespace {

const QString FixtureDir = QStringLiteral(FOLIVO_FIXTURES_DIR "/library/store");

// Bytes (i * 7 + 3) mod 251, a pattern that differs in every 64 KiB piece.
QByteArray patternBytes(qsizetype n)
{
    // The array can start uninitialized because the loop sets every byte.
    QByteArray b(n, Qt::Uninitialized);
    // The values run 3, 10, 17 and so on and repeat after 251 bytes. As 65536 leaves 25 when
    // divided by 251, the second piece starts with 25 * 7 + 3 = 178 and not 3, so a piece that is
    // skipped, repeated or swapped changes the digest.
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 7 + 3) % 251);
    return b;
}

// Ends the whole run on failure, since callers use the returned path without a check. Opening with
// WriteOnly alone empties an existing file, which matters because the knownDigests rows all write
// to book.bin.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestBookIdentity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home.emplace(); }

    void knownDigests_data()
    {
        // Expected ids: the first 16 hex digits of `sha256sum` of the same bytes.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("id");
        // An empty file is valid input and gets the digest of zero bytes.
        QTest::newRow("empty file") << QByteArray() << "user-e3b0c44298fc1c14";
        QTest::newRow("exactly one 64 KiB piece") << patternBytes(65536) << "user-93d1a595bb5828c0";
        // The second read brings a single byte, which must still enter the digest.
        QTest::newRow("one byte past a piece") << patternBytes(65537) << "user-1f97534600bc110b";
        // 200000 bytes are three full pieces of 65536 and a rest of 3392.
        QTest::newRow("several pieces") << patternBytes(200000) << "user-d2979f63fc353288";
    }

    void knownDigests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, id);
        const QString path = writeFile(m_home->path(), QStringLiteral("book.bin"), bytes);
        const BookIdentityResult r = BookIdentity::userBookId(path);
        QVERIFY(r.ok());
        QCOMPARE(r.value(), id);
        QVERIFY(BookIdentity::isContentIdentity(r.value()));
    }

    void fixtureFile()
    {
        // sha256sum identity-sample.txt: b082f576854e6b1b6b9db8474568c71a...
        const BookIdentityResult r
            = BookIdentity::userBookId(FixtureDir + QStringLiteral("/identity-sample.txt"));
        QVERIFY(r.ok());
        QCOMPARE(r.value(), QStringLiteral("user-b082f576854e6b1b"));
        // Five characters for "user-" and 16 hex digits.
        QCOMPARE(r.value().size(), 21);
    }

    void sameBytesSameIdentityAnywhere()
    {
        QFile fixture(FixtureDir + QStringLiteral("/identity-sample.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray bytes = fixture.readAll();
        const QString a = writeFile(m_home->path() + QStringLiteral("/one"),
                                    QStringLiteral("Moby Dick.epub"), bytes);
        const QString b = writeFile(m_home->path() + QStringLiteral("/two/deeper"),
                                    QStringLiteral("copy"), bytes);
        QCOMPARE(BookIdentity::userBookId(a).value(), BookIdentity::userBookId(b).value());

        QByteArray changed = bytes;
        // Flips the lowest bit of the last byte, so the size stays equal and only the end of the
        // content differs.
        changed[changed.size() - 1] = changed.back() ^ 1;
        const QString c = writeFile(m_home->path(), QStringLiteral("changed"), changed);
        QVERIFY(BookIdentity::userBookId(a).value() != BookIdentity::userBookId(c).value());
    }

    void inaccessibleFails_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << QStringLiteral("/does/not/exist.pdf");
        QTest::newRow("folder") << QString(FixtureDir);
        QTest::newRow("empty path") << QString();
        // Opens, then every read fails (address 0 of the process is never mapped).
        QTest::newRow("read error") << QStringLiteral("/proc/self/mem");
    }

    // Four different causes, one error: callers cannot tell a missing file from a folder or a
    // failed read.
    void inaccessibleFails()
    {
        QFETCH(QString, path);
        const BookIdentityResult r = BookIdentity::userBookId(path);
        QVERIFY(!r.ok());
        QCOMPARE(r.error(), BookIdentityError::FileAccessError);
    }

    void unopenableFileFails()
    {
        // An entry that exists but that the file system will not open, for root too.
        const QString path = m_home->path() + QStringLiteral("/unopenable");
        QVERIFY(FileSystemFailure::makeUnopenableEntry(path));
        // Without this check the test could pass merely because the entry is missing, which the
        // "missing" row covers already.
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(BookIdentity::userBookId(path).error(), BookIdentityError::FileAccessError);
    }

    // A content identity is "user-" with exactly 16 lower case hex digits. A user book id needs
    // only the prefix in these rows, so "user-my-import" is a user book without being a content
    // identity.
    void contentIdentityForm_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<bool>("userBook");
        QTest::newRow("identity") << "user-0123456789abcdef" << true << true;
        QTest::newRow("one digit more") << "user-0123456789abcdef0" << false << true;
        QTest::newRow("one digit less") << "user-0123456789abcde" << false << true;
        QTest::newRow("not hex") << "user-0123456789abcdeg" << false << true;
        QTest::newRow("upper case hex") << "user-0123456789ABCDEF" << false << true;
        QTest::newRow("other user id") << "user-my-import" << false << true;
        QTest::newRow("builtin") << "builtin-0123456789abcdef" << false << false;
    }

    void contentIdentityForm()
    {
        QFETCH(QString, id);
        QFETCH(bool, identity);
        QFETCH(bool, userBook);
        QCOMPARE(BookIdentity::isContentIdentity(id), identity);
        QCOMPARE(BookIdentity::isUserBookId(id), userBook);
    }

private:
    // Optional so that the home is built in initTestCase() and not together with the test object.
    std::optional<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestBookIdentity)
#include "tst_BookIdentity.moc"
