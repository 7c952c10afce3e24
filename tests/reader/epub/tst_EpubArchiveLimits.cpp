/*
 * Builds small ZIP archives in a temporary directory and checks which ones the EPUB limits let
 * through: by number of entries, form and depth of names, size of an entry and size of the whole.
 * Most tests go through vet, which writes the archive, opens it and validates it; those that must
 * alter the written bytes or extract an entry open the file themselves. Boundaries are tested on
 * both sides, at the limit and one past it. Refusals for exceeding a limit are kept apart from
 * errors in the archive's own data. Each test writes its archives before reading them.
 */
#include "EpubTestArchive.h"
#include "TestHome.h"

#include "reader/epub/EpubArchiveLimits.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

using namespace EpubArchiveLimits;

class tst_EpubArchiveLimits : public QObject
{
    Q_OBJECT

    TestHome m_home;
    // Removed with its files when the test object is destroyed, so the fixtures last for the whole
    // run.
    QTemporaryDir m_dir;

    // Every limit a thousand times smaller or so than the application's, so
    // each boundary is reached with a fixture of a few kilobytes.
    static constexpr Limits small { 20, 4, 1024, 2048, 8192 };

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Returns nothing when the archive passes. A fixture that cannot be written or opened comes
    // back as an Archive error, so a row that expects a pass fails on it too. `known` hands over
    // bytes the caller already holds, by entry name.
    std::optional<EpubArchiveError> vet(const EpubTestArchive &a,
                                        const QString &name = u"a.epub"_qs,
                                        const Limits &limits = small,
                                        const KnownEntries &known = {})
    {
        if (!a.write(path(name)))
            return EpubArchiveError { EpubArchiveError::Kind::Archive, u"could not write"_qs };
        auto archive = ZipArchiveReader::open(path(name));
        if (!archive)
            return EpubArchiveError { EpubArchiveError::Kind::Archive, u"could not open"_qs };
        return validateArchive(*archive, limits, known);
    }

private Q_SLOTS:
    void defaultLimits();
    void budget_data();
    void budget();
    void entryCount_data();
    void entryCount();
    void pathDepth_data();
    void pathDepth();
    void symbolicLinkFails();
    void entrySizes_data();
    void entrySizes();
    void understatedSizeStopsDuringInflation();
    void totalSizeLimit();
    void extractEntry();
    void corruptEntryPassesTheReaderError();
};

void tst_EpubArchiveLimits::defaultLimits()
{
    const Limits limits;
    QCOMPARE(limits.maxEntries, 20000);
    QCOMPARE(limits.maxPathComponents, 32);
    QCOMPARE(limits.maxMarkupEntryBytes, 16LL * 1024 * 1024);
    QCOMPARE(limits.maxOtherEntryBytes, 32LL * 1024 * 1024);
    QCOMPARE(limits.maxTotalBytes, 512LL * 1024 * 1024);
    QCOMPARE(chunkBytes, 64LL * 1024);
    // The ending is matched whatever its case, as "a.HTM" and "s/style.Css" show.
    for (const QString &markup : { u"a.html"_qs, u"a.HTM"_qs, u"a.xhtml"_qs, u"META-INF/c.xml"_qs,
                                   u"content.opf"_qs, u"toc.ncx"_qs, u"s/style.Css"_qs })
        QCOMPARE(limits.capForPath(markup), limits.maxMarkupEntryBytes);
    // "html" has no extension and "html.d/x" has it only in a directory's name; neither counts as
    // markup.
    for (const QString &other : { u"img/cover.jpg"_qs, u"font.ttf"_qs, u"html"_qs, u"html.d/x"_qs })
        QCOMPARE(limits.capForPath(other), limits.maxOtherEntryBytes);
}

void tst_EpubArchiveLimits::budget_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("charge");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("usedAfter");
    QTest::newRow("fits") << 10LL << 0LL << 4LL << true << 4LL;
    QTest::newRow("reaches the limit exactly") << 10LL << 6LL << 4LL << true << 10LL;
    // 7 + 4 would be 11, over 10, so the charge is refused whole and 7 stays.
    QTest::newRow("one over leaves used unchanged") << 10LL << 7LL << 4LL << false << 7LL;
    // A used-up budget still accepts a charge of nothing.
    QTest::newRow("zero at the limit") << 10LL << 10LL << 0LL << true << 10LL;
}

void tst_EpubArchiveLimits::budget()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, used);
    QFETCH(qint64, charge);
    Budget b { limit, used };
    // The charge has to run before `used` is compared, since it is what changes it.
    QTEST(b.charge(charge), "ok");
    QTEST(b.used, "usedAfter");
}

void tst_EpubArchiveLimits::entryCount_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("withDirectory");
    QTest::addColumn<bool>("passes");
    QTest::newRow("as many files as allowed") << 20 << false << true;
    QTest::newRow("one file more") << 21 << false << false;
    // Directories count as entries: 19 files and one directory make the 20 allowed, and the next
    // row's 20 and one make 21.
    QTest::newRow("one file less and a directory") << 19 << true << true;
    QTest::newRow("as many files and a directory") << 20 << true << false;
}

void tst_EpubArchiveLimits::entryCount()
{
    QFETCH(int, files);
    QFETCH(bool, withDirectory);
    QFETCH(bool, passes);
    EpubTestArchive a;
    if (withDirectory)
        a.directory(u"d"_qs);
    // The files are empty and two components deep, within the other limits of `small`, so only
    // their number can cause a refusal.
    for (int i = 0; i < files; ++i)
        a.file(u"f/"_qs + QString::number(i), {});
    const auto error = vet(a);
    QCOMPARE(!error.has_value(), passes);
    if (error)
        QVERIFY(error->isResourceLimit());
}

void tst_EpubArchiveLimits::pathDepth_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("passes");
    QStringList parts;
    for (int i = 0; i < 33; ++i)
        parts << u"a"_qs;
    QTest::newRow("32 components") << parts.mid(0, 32).join(u'/') << true;
    QTest::newRow("33 components") << parts.join(u'/') << false;
    // 31 names joined by "//" and then "/b" make 32 components; the 30 empty ones between the
    // slashes add nothing.
    QTest::newRow("empty components are not counted")
        << parts.mid(0, 31).join(u"//"_qs) + u"/b"_qs << true;
    // The closing slash does not open a 33rd component.
    QTest::newRow("a directory counts only its components")
        << parts.mid(0, 32).join(u'/') + u"/"_qs << true;
    // A name that would unpack outside the book's tree fails whatever its depth.
    QTest::newRow("absolute path") << u"/OEBPS/a.css"_qs << false;
    // Only four components deep, but it climbs one level above the root: down into OEBPS, then up
    // twice.
    QTest::newRow("parent component") << u"OEBPS/../../a.css"_qs << false;
    QTest::newRow("parent directory") << u"../"_qs << false;
    // Only a component that is exactly ".." is refused; dots at the start or in the middle of a
    // name are ordinary characters.
    QTest::newRow("dots inside a name") << u"OEBPS/..a/b..css"_qs << true;
}

void tst_EpubArchiveLimits::pathDepth()
{
    QFETCH(QString, entry);
    QFETCH(bool, passes);
    QCOMPARE(pathComponentCount(u"a//b"_qs), 2);
    QCOMPARE(pathComponentCount(u"/a/b"_qs), 2);
    EpubTestArchive a;
    if (entry.endsWith(u'/'))
        a.directory(entry);
    else
        a.file(entry, "x");
    // The default limits are needed here: `small` allows four components and would refuse the rows
    // of 32.
    const auto error = vet(a, u"a.epub"_qs, Limits {});
    QCOMPARE(!error.has_value(), passes);
}

void tst_EpubArchiveLimits::symbolicLinkFails()
{
    EpubTestArchive a;
    // The link's content is a single byte, so it is refused for being a link and not for its size,
    // though it is reported as a resource limit.
    a.file(u"OEBPS/ch1.xhtml"_qs, "<p>hi</p>").link(u"OEBPS/tiny"_qs, "x");
    const auto error = vet(a);
    QVERIFY(error);
    QVERIFY(error->isResourceLimit());
    QCOMPARE(
        error->userText(),
        u"This EPUB contains resources that are too large to read safely. Please try a smaller edition."_qs);
}

void tst_EpubArchiveLimits::entrySizes_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("passes");
    QTest::newRow("markup of exactly its cap")
        << u"chapter.XHTML"_qs << small.maxMarkupEntryBytes << true;
    QTest::newRow("markup one byte over")
        << u"chapter.XHTML"_qs << small.maxMarkupEntryBytes + 1 << false;
    QTest::newRow("style sheet one byte over")
        << u"s/style.css"_qs << small.maxMarkupEntryBytes + 1 << false;
    // 1524 bytes: too many for markup (1024) but within the 2048 for other entries, so the cap has
    // to follow the name.
    QTest::newRow("image over the markup cap")
        << u"img/cover.jpg"_qs << small.maxMarkupEntryBytes + 500 << true;
    QTest::newRow("image one byte over its cap")
        << u"img/cover.jpg"_qs << small.maxOtherEntryBytes + 1 << false;
}

void tst_EpubArchiveLimits::entrySizes()
{
    QFETCH(QString, entry);
    QFETCH(qint64, size);
    QFETCH(bool, passes);
    EpubTestArchive a;
    // A run of one repeated byte deflates to far less than its length, so the cap has to be
    // measured on the inflated bytes.
    const QByteArray bytes(size, 'a');
    a.file(entry, bytes);
    QCOMPARE(!vet(a).has_value(), passes);
    // Bytes the caller holds (it wrote the archive) are held to the same cap.
    QCOMPARE(!vet(a, u"known.epub"_qs, small, { { entry, bytes } }).has_value(), passes);
}

void tst_EpubArchiveLimits::understatedSizeStopsDuringInflation()
{
    EpubTestArchive a;
    // Larger than a chunk, so inflation is stopped part-way.
    a.file(u"img/bomb.png"_qs, QByteArray(3 * chunkBytes, '\0'));
    QVERIFY(a.write(path(u"bomb.epub"_qs)));
    // Patched after writing, because the archive must hold 196608 bytes while declaring 100.
    QVERIFY(EpubTestArchive::patchDeclaredSize(path(u"bomb.epub"_qs), u"img/bomb.png"_qs, 100));
    auto archive = ZipArchiveReader::open(path(u"bomb.epub"_qs));
    QVERIFY(archive);
    // The reader repeats the false size, which is below the cap of 2048; the refusal that follows
    // can only come from counting bytes as they are inflated.
    QCOMPARE(archive->entry(0).declaredSize, 100);
    const auto error = validateArchive(*archive, small);
    QVERIFY(error);
    QVERIFY2(error->isResourceLimit(), qPrintable(error->detail));

    // Bounded extraction stops at the first chunk over its cap as well.
    const Extraction x = EpubArchiveLimits::extractEntry(*archive, 0, chunkBytes);
    QVERIFY(!x.ok());
    QVERIFY(x.error->isResourceLimit());
    // What was inflated before the stop is not handed back.
    QVERIFY(x.bytes.isEmpty());
}

void tst_EpubArchiveLimits::totalSizeLimit()
{
    // Four entries at their cap are exactly the total allowed.
    const QByteArray block(small.maxOtherEntryBytes, '\0');
    EpubTestArchive exact;
    for (int i = 0; i < 4; ++i)
        exact.file(u"media/"_qs + QString::number(i) + u".bin"_qs, block);
    QVERIFY(!vet(exact, u"exact.epub"_qs).has_value());
    // The fifth entry is within its own cap and adds one byte: 4 * 2048 + 1 = 8193, over the total
    // of 8192.
    exact.file(u"media/one-more.bin"_qs, "x");
    const auto error = vet(exact, u"over.epub"_qs);
    QVERIFY(error);
    QVERIFY(error->isResourceLimit());
    // Entries held by the caller count toward the total as inflated ones do.
    const auto known = vet(exact, u"known.epub"_qs, small,
                           { { u"media/0.bin"_qs, block }, { u"media/one-more.bin"_qs, "x" } });
    // The two entries held make 2049 bytes and the three inflated ones 6144, again 8193; leaving
    // either group out would let the archive pass.
    QVERIFY(known);
    QVERIFY(known->isResourceLimit());
}

void tst_EpubArchiveLimits::extractEntry()
{
    EpubTestArchive a;
    a.directory(u"OEBPS"_qs)
        .file(u"empty.txt"_qs, {})
        .file(u"one.txt"_qs, "1")
        .file(u"text.txt"_qs, "hello");
    QVERIFY(a.write(path(u"x.epub"_qs)));
    auto archive = ZipArchiveReader::open(path(u"x.epub"_qs));
    QVERIFY(archive);
    // A directory is stored with a closing slash, even though it was added without one.
    const auto dir = archive->indexOf(u"OEBPS/"_qs);
    QVERIFY(dir);
    const Extraction d = EpubArchiveLimits::extractEntry(*archive, *dir, 1000);
    // A directory cannot be extracted, however large the cap, and is reported as a resource limit.
    QVERIFY(!d.ok() && d.error->isResourceLimit());

    const Extraction empty
        = EpubArchiveLimits::extractEntry(*archive, *archive->indexOf(u"empty.txt"_qs), 0);
    // A cap of 0 still admits an entry with no bytes; the single byte of one.txt is already over
    // it.
    QVERIFY(empty.ok());
    QVERIFY(empty.bytes.isEmpty());
    const Extraction one
        = EpubArchiveLimits::extractEntry(*archive, *archive->indexOf(u"one.txt"_qs), 0);
    QVERIFY(!one.ok() && one.error->isResourceLimit());
    const Extraction text
        = EpubArchiveLimits::extractEntry(*archive, *archive->indexOf(u"text.txt"_qs), 5);
    // The cap is inclusive: five bytes pass a cap of 5.
    QVERIFY(text.ok());
    QCOMPARE(text.bytes, QByteArray("hello"));
}

void tst_EpubArchiveLimits::corruptEntryPassesTheReaderError()
{
    EpubTestArchive a;
    a.file(u"OEBPS/ch.xhtml"_qs, QByteArray(4096, 'z'));
    QVERIFY(a.write(path(u"c.epub"_qs)));
    // Flip bytes inside the deflated data so the CRC no longer matches.
    QFile f(path(u"c.epub"_qs));
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Reads two bytes with the low one first, as ZIP stores its numbers.
    const auto u16
        = [&bytes](qsizetype at) { return int(uchar(bytes[at])) | int(uchar(bytes[at + 1])) << 8; };
    // The first entry's local header is 30 fixed bytes, then the name and the extra field, whose
    // lengths stand at offsets 26 and 28. The name here has 14 bytes, so without an extra field
    // the data would start at 44.
    const qsizetype dataStart = 30 + u16(26) + u16(28);
    // The bytes change but their number does not, so the archive's directory still points to the
    // right places and the file opens; the damage shows only when the entry is read.
    bytes[dataStart + 5] = char(bytes[dataStart + 5] ^ 0x55);
    bytes[dataStart + 6] = char(bytes[dataStart + 6] ^ 0x55);
    // readAll left the position at the end; without the seek the bytes would be appended instead
    // of replacing the old ones.
    f.seek(0);
    f.write(bytes);
    // Closing flushes the changed bytes to disk before the archive is opened by its path.
    f.close();
    auto archive = ZipArchiveReader::open(path(u"c.epub"_qs));
    QVERIFY(archive);
    // Uses the default limits: under `small` the 4096 bytes of markup would exceed the cap of
    // 1024, and the error could be a resource limit instead of the damage.
    const auto error = validateArchive(*archive);
    QVERIFY(error);
    QCOMPARE(error->kind, EpubArchiveError::Kind::Archive);
}

QTEST_GUILESS_MAIN(tst_EpubArchiveLimits)
#include "tst_EpubArchiveLimits.moc"
