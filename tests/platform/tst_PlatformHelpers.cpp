/*
 * Tests the small platform helpers: whole-file replacement, SHA-256, values that may be errors,
 * log categories and diagnostic lines, the regular expression cache, and counting and cutting text
 * by visible characters. Tests that touch the disk work under one home folder, made once before
 * the first test, and each uses its own paths there so that they do not disturb one another. The
 * SHA-256 file tests write their input with AtomicFile, so a fault there shows up in them too.
 * Where several threads take part, they are all joined before any result is judged.
 */
#include "FileSystemFailure.h"
#include "TestHome.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/Error.h"
#include "platform/Expected.h"
#include "platform/LogCategories.h"
#include "platform/RegexCache.h"
#include "platform/Sha256.h"
#include "platform/TextCount.h"

#include <QCryptographicHash>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <unistd.h>

using namespace folivo;

namespace {
// Gives the Expected tests one function with both outcomes; the value and the Error each convert
// to the return type by themselves. "12" yields 12, while "-3" parses but is not positive and so
// ends in the same error, code 7, as text that is no number.
Expected<int> parsePositive(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v <= 0)
        return Error(QStringLiteral("folivo.test"), 7, QStringLiteral("not positive: ") + text);
    return v;
}

// The case without a value: success is an empty pair of braces, and only the failure carries
// content.
Expected<void> check(bool good)
{
    if (good)
        return {};
    return Error(QStringLiteral("folivo.test"), 1, QStringLiteral("bad"));
}

// Runs `fn` with standard output sent to a file, and returns what it printed.
QByteArray captureStdout(const QString &scratch, const std::function<void()> &fn)
{
    // Anything still buffered belongs to the real output and must leave before the switch, or it
    // would end up in the scratch file.
    std::fflush(stdout);
    // Keeps a second descriptor to the real output, the only way back once descriptor 1 points at
    // the file.
    const int saved = ::dup(STDOUT_FILENO);
    FILE *file = std::fopen(QFile::encodeName(scratch).constData(), "w+");
    ::dup2(::fileno(file), STDOUT_FILENO);
    fn();
    // Flushed while descriptor 1 still points at the file; after the switch back, the buffered
    // text would go to the real output and be missing from the result.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Closed before the file is read again by name, so nothing holds it open for writing any more.
    std::fclose(file);
    QFile f(scratch);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

class TestPlatformHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_home = std::make_unique<TestHome>(); }

    // --- AtomicFile

    void atomicWriteCreatesFoldersAndReplaces()
    {
        // None of the folders a, b and c exists yet, so the first write has to create the whole
        // chain.
        const QString path = m_home->path() + "/a/b/c/file.json";
        QVERIFY(AtomicFile::write(path, "first"));
        QVERIFY(AtomicFile::write(path, "second, longer"));
        // The second write must replace the content completely. The listing below includes hidden
        // files, so a leftover temporary file with a leading dot would be noticed as well.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second, longer"));
        // No temporary files are left beside it.
        QCOMPARE(QDir(m_home->path() + "/a/b/c").entryList(QDir::Files | QDir::Hidden),
                 QStringList { "file.json" });
        // Empty content is a valid write, not a failure: the file stays and its size becomes 0.
        QVERIFY(AtomicFile::write(path, QByteArray()));
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void atomicWriteFailureKeepsTheOldFile()
    {
        const QString path = m_home->path() + "/full/keep.txt";
        // Written before the limit is set, so there is an old version to lose.
        QVERIFY(AtomicFile::write(path, "old"));
        QString error;
        {
            // The file system refuses the new bytes, for root as for anyone.
            const FileSystemFailure::FileSizeLimit full(4);
            // Without this check, a limit that never took effect would look like a fault in
            // AtomicFile.
            QVERIFY(full.isActive());
            // The new text is 30 bytes against a limit of 4, so the write breaks off partway. The
            // limit ends with this block, before the file is read back.
            QVERIFY(!AtomicFile::write(path, "new and longer than four bytes", &error));
        }
        QVERIFY(!error.isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
        // The failed attempt must also clean up after itself: only the old file may remain in the
        // folder.
        QCOMPARE(QDir(m_home->path() + "/full").entryList(QDir::Files | QDir::Hidden),
                 QStringList { "keep.txt" });
    }

    void atomicWriteIntoAFileInsteadOfAFolderFails()
    {
        const QString blocker = m_home->path() + "/blocker";
        QVERIFY(AtomicFile::write(blocker, "x"));
        QString error;
        // The parent path is a regular file, so no folder can be made there. The write must return
        // false and give a reason.
        QVERIFY(!AtomicFile::write(blocker + "/child.txt", "y", &error));
        QVERIFY(!error.isEmpty());
    }

    // --- Sha256

    void sha256_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("hex");
        QTest::newRow("empty")
            << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc")
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // The message is 56 bytes long. Padding needs at least 9 more, which makes 65 and spills
        // into a second 64-byte block.
        QTest::newRow("two blocks")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    }

    void sha256()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, hex);
        // Hex text, raw digest and file digest must all agree with the known answer. Each row
        // overwrites the same input file, so the file digest also has to follow the new content.
        QCOMPARE(Sha256::hex(input), hex);
        QCOMPARE(Sha256::digest(input).toHex(), hex.toLatin1());
        const QString path = m_home->path() + "/sha-input";
        QVERIFY(AtomicFile::write(path, input));
        QCOMPARE(Sha256::fileHex(path), std::optional<QString>(hex));
    }

    void sha256OfAFileLargerThanOneChunk()
    {
        // 3.5 MiB of varied bytes, across several read chunks.
        QByteArray big;
        big.reserve(3 * 1024 * 1024 + 512 * 1024);
        // i * 131 alone would repeat every 256 bytes; adding i >> 8 shifts each further run of
        // 256, so neighbouring runs differ. The product stays below 500 million and fits an int.
        for (int i = 0; big.size() < 3 * 1024 * 1024 + 512 * 1024; ++i)
            big.append(char((i * 131 + (i >> 8)) & 0xff));
        const QString path = m_home->path() + "/big.bin";
        QVERIFY(AtomicFile::write(path, big));
        // The file is compared with the digest of the same bytes in memory, so a chunk lost or
        // read twice shows up as a difference.
        QCOMPARE(Sha256::fileHex(path), std::optional<QString>(Sha256::hex(big)));
        QCOMPARE(Sha256::fileDigest(path), std::optional<QByteArray>(Sha256::digest(big)));
    }

    // Fed in uneven pieces, across block edges, the digest is the one of
    // the whole (and Qt's own); a hasher starts afresh after its result.
    void sha256FedInPiecesMatchesTheWhole()
    {
        QByteArray bytes;
        for (int i = 0; bytes.size() < 200'003; ++i)
            bytes.append(char((i * 7919 + (i >> 5)) & 0xff));
        const QByteArray whole = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        Sha256::Hasher hasher;
        qsizetype at = 0;
        // The sizes are chosen around the 64-byte block: 1 and 63 fill one block together, 64 is a
        // whole block, and 65 leaves one byte over for the next piece to complete.
        for (const qsizetype piece : { 1, 63, 64, 65, 4096, 100'000 }) {
            hasher.addData(QByteArrayView(bytes).sliced(at, piece));
            at += piece;
        }
        // The pieces add up to 104,289 bytes, so the remaining 95,714 of the 200,003 go in here.
        hasher.addData(QByteArrayView(bytes).sliced(at));
        QCOMPARE(hasher.result().toHex(), whole.toHex());
        // result() must have reset the state: the digest of "abc" comes out right only if nothing
        // of the earlier bytes remains.
        hasher.addData(QByteArray("abc"));
        QCOMPARE(hasher.result().toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // A hasher that was never fed gives the digest of empty input.
        QCOMPARE(Sha256::Hasher().result().toHex(),
                 QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void sha256OfAMissingFileIsNone()
    {
        // A file that cannot be read must give no digest at all. The digest of empty input would
        // make it look like a real, empty file.
        QVERIFY(!Sha256::fileHex(m_home->path() + "/nope").has_value());
        QVERIFY(!Sha256::fileHex(m_home->path()).has_value()); // a folder
    }

    // --- Error and Expected

    void expectedHoldsValueOrError()
    {
        const auto good = parsePositive("12");
        QVERIFY(good);
        QCOMPARE(*good, 12);
        // valueOr returns the held value and ignores the fallback; for the error below it returns
        // the fallback, -1.
        QCOMPARE(good.valueOr(-1), 12);

        const auto bad = parsePositive("-3");
        QVERIFY(!bad);
        QCOMPARE(bad.error().domain, QStringLiteral("folivo.test"));
        QCOMPARE(bad.error().code, 7);
        QCOMPARE(bad.error().localizedDescription, QStringLiteral("not positive: -3"));
        QCOMPARE(bad.valueOr(-1), -1);
        // The printed form is domain, code in brackets, then the description.
        QCOMPARE(bad.error().toString(), QStringLiteral("folivo.test(7): not positive: -3"));

        Expected<QString> text = QStringLiteral("moved");
        // Calling value() on an rvalue lets the text be moved out of the Expected, so text is not
        // read again afterwards.
        QString taken = std::move(text).value();
        QCOMPARE(taken, QStringLiteral("moved"));
        Expected<QStringList> list = QStringList { "a" };
        QCOMPARE(list->size(), 1);

        QVERIFY(check(true));
        QVERIFY(!check(false));
        QCOMPARE(check(false).error().code, 1);
        // Errors compare by content, not identity, and a different code alone makes them unequal.
        QVERIFY(Error("d", 1, "x") == Error("d", 1, "x"));
        QVERIFY(Error("d", 1, "x") != Error("d", 2, "x"));
    }

    // --- Logging and diagnostics

    void logCategoriesAreNamed()
    {
        // Logging rules select categories by these names, so a renamed category would silently
        // slip out of existing filters.
        QCOMPARE(QString::fromLatin1(lcRestore().categoryName()), QStringLiteral("folivo.restore"));
        QCOMPARE(QString::fromLatin1(lcFileOpen().categoryName()),
                 QStringLiteral("folivo.fileopen"));
        QCOMPARE(QString::fromLatin1(lcUpdate().categoryName()), QStringLiteral("folivo.update"));
    }

    void diagnosticsPrintOneLinePerCall()
    {
        const QByteArray out = captureStdout(m_home->path() + "/stdout.txt", [] {
            // The parts are joined without a separator, and the line break inside the second
            // becomes a space; otherwise one call would produce two lines.
            Diagnostics::print(QStringLiteral("[folivo:err] Cloud copy verification failed: "),
                               QStringLiteral("checksum mismatch\nsecond line"));
            Diagnostics::print(QStringLiteral("Failed to save chunks: 磁盘已满"));
            // Four threads print 50 long lines each at the same time, to show whether a line can
            // be torn apart by another.
            std::vector<std::unique_ptr<QThread>> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back(QThread::create([t] {
                    for (int i = 0; i < 50; ++i)
                        Diagnostics::print(
                            QStringLiteral("[folivo:import] thread %1 line %2 ").arg(t).arg(i),
                            QString(200, QLatin1Char('x')));
                }));
                threads.back()->start();
            }
            // The threads must end inside the captured function, since standard output is switched
            // back as soon as it returns.
            for (auto &th : threads)
                th->wait();
        });
        const QList<QByteArray> lines = out.split('\n');
        QCOMPARE(lines.size(), 2 + 200 + 1); // the last is empty, after the final newline
        QCOMPARE(lines[0],
                 QByteArray("[folivo:err] Cloud copy verification failed: checksum "
                            "mismatch second line"));
        QCOMPARE(QString::fromUtf8(lines[1]), QStringLiteral("Failed to save chunks: 磁盘已满"));
        // The order of the threads' lines is not fixed, so only their two ends are checked. A line
        // mixed with another would lose its prefix or its closing run of 200 x.
        for (int i = 2; i < 202; ++i) {
            QVERIFY(lines[i].startsWith("[folivo:import] thread "));
            QVERIFY(lines[i].endsWith(QByteArray(200, 'x')));
        }
    }

    // --- RegexCache

    void regexIsUnicodeAware_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("captured");
        // By default \d matches only ASCII digits in QRegularExpression. This row and the
        // following ones pass only if Unicode properties are switched on.
        QTest::newRow("full-width digits") << R"(\d+)"
                                           << "第１２３页"
                                           << "１２３";
        QTest::newRow("arabic-indic digits") << R"(\d+)"
                                             << "ص ٤٥"
                                             << "٤٥";
        QTest::newRow("ideographic space") << R"(a\sb)"
                                           << "a\u3000b"
                                           << "a\u3000b";
        QTest::newRow("no-break space") << R"(\s)"
                                        << "x\u00a0y"
                                        << "\u00a0";
        QTest::newRow("word of accented letters") << R"(\w+)"
                                                  << "¡Café!"
                                                  << "Café";
        // \b follows from what \w accepts, so the word edges are right only if Cyrillic letters
        // count as word characters.
        QTest::newRow("word of Cyrillic") << R"(\b\w+\b)"
                                          << "— книга —"
                                          << "книга";
    }

    void regexIsUnicodeAware()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(QString, captured);
        // No option is passed here: Unicode matching has to be the default of the cache.
        const auto match = RegexCache::get(pattern).match(subject);
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(0), captured);
    }

    void regexIsCachedByPatternAndOptions()
    {
        const auto a = RegexCache::get(QStringLiteral("chapter\\s+(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption);
        // The caller asked only for case-insensitive matching; the Unicode option must be added to
        // it, not replaced by it.
        QVERIFY(a.patternOptions().testFlag(QRegularExpression::UseUnicodePropertiesOption));
        QVERIFY(a.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption));
        // Needs both options at once: upper case against a lower-case pattern, and a full-width
        // digit for \d.
        QVERIFY(a.match("CHAPTER ７").hasMatch());
        // The cache is shared by the whole process and earlier tests have filled it, so only
        // changes in its size are compared, not absolute numbers.
        const int size = RegexCache::size();
        const auto again = RegexCache::get(QStringLiteral("chapter\\s+(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
        QCOMPARE(RegexCache::size(), size);
        QCOMPARE(again, a);
        // The same pattern with other options is a separate entry. If the options were left out of
        // the key, this call would return the case-insensitive expression and match "CHAPTER 7".
        const auto sensitive = RegexCache::get(QStringLiteral("chapter\\s+(\\d+)"));
        QVERIFY(!sensitive.match("CHAPTER 7").hasMatch());
        QCOMPARE(RegexCache::size(), size + 1);
    }

    void regexInvalidPatternIsReported()
    {
        // Must be announced before the call that prints the warning. It also turns into a failure
        // if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid pattern"));
        const auto re = RegexCache::get(QStringLiteral("(unclosed"));
        QVERIFY(!re.isValid());
        // An invalid pattern stays usable as an object: it matches nothing.
        QVERIFY(!re.match("unclosed").hasMatch());
    }

    void regexCacheIsBoundedAndThreadSafe()
    {
        std::vector<std::unique_ptr<QThread>> threads;
        // The workers only count their failures, and the main thread judges the sum after joining
        // them, because QVERIFY only returns from the function it stands in.
        std::atomic<int> failures { 0 };
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([t, &failures] {
                // Four threads with 400 words each ask for 1600 different patterns, far more than
                // the 512 allowed, so the cache must drop entries while others use it.
                for (int i = 0; i < 400; ++i) {
                    const QString word = QStringLiteral("w%1x%2").arg(t).arg(i);
                    const auto re = RegexCache::get(QStringLiteral("\\b%1\\b").arg(word));
                    if (!re.match(QStringLiteral("a %1 b").arg(word)).hasMatch())
                        ++failures;
                    // All threads ask for this same pattern over and over while the others push
                    // entries out; the copy they hold must keep working. For i = 7 the subject is
                    // "n7" and the match is "7".
                    const auto shared = RegexCache::get(QStringLiteral("\\d+"));
                    if (shared.match(QStringLiteral("n%1").arg(i)).captured(0)
                        != QString::number(i))
                        ++failures;
                }
            }));
            threads.back()->start();
        }
        for (auto &th : threads)
            QVERIFY(th->wait(20000));
        QCOMPARE(failures.load(), 0);
        // The bound must hold after the crowding, whatever order the threads ran in.
        QVERIFY(RegexCache::size() <= 512);
    }

    // --- TextCount

    void textCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("graphemes");
        QTest::addColumn<qsizetype>("codePoints");
        QTest::newRow("empty") << QString() << qsizetype(0) << qsizetype(0);
        QTest::newRow("ascii") << "Hello" << qsizetype(5) << qsizetype(5);
        QTest::newRow("CJK") << "读书笔记" << qsizetype(4) << qsizetype(4);
        // Each accent is a code point of its own but joins the e before it: five code points,
        // three visible characters.
        QTest::newRow("combining accent") << "e\u0301te\u0301" << qsizetype(3) << qsizetype(5);
        // The letter takes two UTF-16 units, so the string's size is 3, yet both counts are 2.
        QTest::newRow("astral letter") << "𝒜b" << qsizetype(2) << qsizetype(2);
        QTest::newRow("emoji with skin tone") << "👍🏽!" << qsizetype(2) << qsizetype(3);
        // Three people and two joiners between them make five code points, shown as one picture.
        QTest::newRow("family ZWJ") << "👨‍👩‍👧" << qsizetype(1) << qsizetype(5);
        // A flag is a pair of regional indicators, so four code points give two flags.
        QTest::newRow("flag") << "🇫🇷🇯🇵" << qsizetype(2) << qsizetype(4);
        // A carriage return followed by a line feed counts as one grapheme but two code points.
        QTest::newRow("CRLF") << "a\r\nb" << qsizetype(3) << qsizetype(4);
        QTest::newRow("hangul jamo") << "\u1100\u1161\u11A8" << qsizetype(1) << qsizetype(3);
    }

    void textCounts()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, graphemes);
        QFETCH(qsizetype, codePoints);
        QCOMPARE(TextCount::graphemes(text), graphemes);
        QCOMPARE(TextCount::codePoints(text), codePoints);
    }

    void cuttingByGraphemes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("truncated");
        QTest::newRow("shorter") << "abc" << 5 << "abc"
                                 << "abc"
                                 << "abc";
        QTest::newRow("exact") << "abc" << 3 << "abc"
                               << "abc"
                               << "abc";
        // The mark is added on top of the count: four characters are kept and the result has five.
        QTest::newRow("longer") << "abcdef" << 4 << "abcd"
                                << "cdef"
                                << "abcd…";
        // With a count of 0 nothing is kept, but text was cut off, so the mark stands alone.
        QTest::newRow("zero") << "abc" << 0 << ""
                              << ""
                              << "…";
        // Nothing is cut from an empty text, so no mark appears.
        QTest::newRow("empty text") << "" << 3 << ""
                                    << ""
                                    << "";
        // The accent must stay with its letter from either end: two characters from the front are
        // three code points here, and so are two from the back.
        QTest::newRow("keeps the accent") << "ae\u0301b" << 2 << "ae\u0301"
                                          << "e\u0301b"
                                          << "ae\u0301…";
        QTest::newRow("keeps the family") << "x👨‍👩‍👧y" << 2 << "x👨‍👩‍👧"
                                          << "👨‍👩‍👧y"
                                          << "x👨‍👩‍👧…";
        // Both ends have to be cut between pairs of indicators; a cut by code points would leave
        // half a flag.
        QTest::newRow("keeps the flag") << "🇫🇷🇯🇵🇩🇪" << 1 << "🇫🇷"
                                        << "🇩🇪"
                                        << "🇫🇷…";
    }

    void cuttingByGraphemes()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        QFETCH(QString, truncated);
        QCOMPARE(TextCount::prefixGraphemes(text, count), prefix);
        QCOMPARE(TextCount::suffixGraphemes(text, count), suffix);
        QCOMPARE(TextCount::truncatedGraphemes(text, count, QStringLiteral("…")), truncated);
    }

    void prefixByCodePointsKeepsSurrogatePairs()
    {
        // The first letter is two UTF-16 units, so a cut after one unit would leave half of it.
        QCOMPARE(TextCount::prefixCodePoints(QStringLiteral("𝒜𝒝c"), 1), QStringLiteral("𝒜"));
        QCOMPARE(TextCount::prefixCodePoints(QStringLiteral("𝒜𝒝c"), 2),
                 QStringLiteral("𝒜𝒝"));
        // A count beyond the end returns the whole text, and 0 returns an empty one.
        QCOMPARE(TextCount::prefixCodePoints(QStringLiteral("ab"), 9), QStringLiteral("ab"));
        QCOMPARE(TextCount::prefixCodePoints(QStringLiteral("ab"), 0), QString());
        // A lone surrogate counts as one.
        const QString lone = QString(QChar(0xD835)) + QStringLiteral("x");
        QCOMPARE(TextCount::codePoints(lone), 2);
        QCOMPARE(TextCount::prefixCodePoints(lone, 1), QString(QChar(0xD835)));
    }

private:
    // Created in initTestCase and kept until the test object is destroyed, so its path is valid in
    // every test.
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestPlatformHelpers)
#include "tst_PlatformHelpers.moc"
