/*
 * Exercises the path a file takes into an import: dropped or picked paths are limited and checked,
 * each accepted file is copied into a folder of its own, and that folder is later deleted. Every
 * test starts from a new home with its own document folder and temporary path, and compares what
 * the calls return with what is on disk. Results come in two layers, one for the whole selection
 * and one for each file, so the outer one must be checked before the inner ones are read.
 */
#include "BookImportTestSupport.h"
#include "FileSystemFailure.h"
#include "TestHome.h"
#include "TestServices.h"

#include "import/ImportFileSelection.h"
#include "import/ImportLastFolder.h"
#include "import/ImportSelectionLimit.h"
#include "import/ImportStagingArea.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

using namespace folivo;

namespace {

// Returns the path it was given, so a file can be created inside the expression that lists it.
// Tests pass paths in folders they have not made, such as m_user/one/Book.txt, and rely on
// writeFile to make them.
QString write(const QString &path, const QByteArray &bytes)
{
    BookImportTest::writeFile(path, bytes);
    return path;
}

// QUuid prints lower-case letters, but staging folders are named in upper case. Without toUpper()
// the paths built from this name would be refused for their letter case and not for the reason
// each test is after.
QString newUuidName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

} // namespace

// Choosing and securing files: the 50-file limit, one staging folder per
// file, the staged names, and clean-up that touches only its own folders.
class TestImportStaging : public QObject
{
    Q_OBJECT

    std::optional<TestHome> m_home;
    QString m_user; // where the "user's" files live
    // Only the path is set in init(). The staging root is the cloud-imports folder below it.
    QString m_temporary;

    // Builds a new object on each call, so a copy staged through one object must be recognised and
    // removed through another that shares nothing with it but the path.
    ImportStagingArea area() const { return ImportStagingArea(m_temporary); }
    QStringList stagingFolders() const
    {
        // QDir gives an empty list for a folder that does not exist, so this also works when
        // nothing has been staged. Files lying directly in the root are not counted.
        return QDir(area().root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init()
    {
        // Must come first, as both paths below are derived from the new home.
        m_home.emplace();
        m_user = m_home->path() + QStringLiteral("/Documents");
        m_temporary = m_home->path() + QStringLiteral("/tmp");
        QDir().mkpath(m_user);
    }
    // QtTest calls this after a failed test too, so no home is carried over to the next one.
    void cleanup() { m_home.reset(); }

    void fiftyFilesAreStagedFiftyOneRefused_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("50 files") << 50 << true;
        QTest::newRow("51 files") << 51 << false;
    }
    void fiftyFilesAreStagedFiftyOneRefused()
    {
        QFETCH(int, count);
        QFETCH(bool, accepted);
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << write(QStringLiteral("%1/book-%2.txt").arg(m_user).arg(i), "text");
        const auto staged = ImportFileSelection::stage(files, area());
        // A failed comparison leaves the test here, so the branches below can read the value or
        // the error without asking again which one is held.
        QCOMPARE(bool(staged), accepted);
        if (accepted) {
            QCOMPARE(staged->size(), 50);
            QCOMPARE(stagingFolders().size(), 50);
            for (const auto &copy : *staged)
                QVERIFY(copy && QFileInfo(*copy).isFile());
        } else {
            QVERIFY(ImportSelectionLimit::isSelectionError(
                staged.error(), ImportSelectionLimit::SelectionError::tooManyFiles));
            QCOMPARE(staged.error().localizedDescription,
                     QStringLiteral("Import up to 50 files at a time. Please select files in "
                                    "smaller batches."));
            QVERIFY(stagingFolders().isEmpty()); // refused before any copy
        }
    }

    void dropsAreLimitedBeforeLookingAtItems()
    {
        QList<QUrl> urls;
        for (int i = 0; i < 51; ++i)
            urls << QUrl(QStringLiteral("https://example.com/%1").arg(i)); // never looked at
        // A link to a web page is refused in a short list too, as the next case shows. The
        // tooManyFiles error is therefore what proves that the count is checked first.
        const auto refused = ImportFileSelection::droppedPaths(urls);
        QVERIFY(!refused);
        QVERIFY(ImportSelectionLimit::isSelectionError(
            refused.error(), ImportSelectionLimit::SelectionError::tooManyFiles));

        // One URL that is not a local file refuses the whole drop, even with a good file before
        // it.
        const auto notAFile
            = ImportFileSelection::droppedPaths({ QUrl::fromLocalFile(m_user + "/a.pdf"),
                                                  QUrl(QStringLiteral("https://example.com/b")) });
        QVERIFY(!notAFile);

        // Neither file is written here: this step only turns URLs into paths, keeping their order
        // and the space in the name. Whether a file exists comes out when it is staged.
        const auto files = ImportFileSelection::droppedPaths(
            { QUrl::fromLocalFile(m_user + "/a.pdf"), QUrl::fromLocalFile(m_user + "/b c.epub") });
        QVERIFY(files);
        QCOMPARE(*files, QStringList({ m_user + "/a.pdf", m_user + "/b c.epub" }));
        // An empty drop is a success with no paths, not an error.
        QCOMPARE(ImportFileSelection::droppedPaths({})->size(), 0);
    }

    void sameNameFromTwoFoldersGetsTwoFolders()
    {
        const QString a = write(m_user + "/one/Book.txt", "first");
        const QString b = write(m_user + "/two/Book.txt", "second");
        const auto staged = ImportFileSelection::stage({ a, b }, area());
        QVERIFY(staged);
        const QString copyA = *staged->at(0);
        const QString copyB = *staged->at(1);
        QCOMPARE(QFileInfo(copyA).fileName(), QStringLiteral("Book.txt"));
        QCOMPARE(QFileInfo(copyB).fileName(), QStringLiteral("Book.txt"));
        QVERIFY(QFileInfo(copyA).absolutePath() != QFileInfo(copyB).absolutePath());
        QCOMPARE(BookImportTest::readFile(copyA), QByteArray("first"));
        QCOMPARE(BookImportTest::readFile(copyB), QByteArray("second"));
        // Each folder is "<temporary area>/cloud-imports/<UUID>".
        const QFileInfo folder(QFileInfo(copyA).absolutePath());
        QCOMPARE(folder.absolutePath(), m_temporary + QStringLiteral("/cloud-imports"));
        // fromString() gives a null UUID for text it cannot parse, so this checks the form of the
        // folder's name.
        QVERIFY(!QUuid::fromString(folder.fileName()).isNull());
        QCOMPARE(folder.fileName(), folder.fileName().toUpper());
    }

    void stagedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("staged");
        QTest::newRow("extension kept") << "Report.PDF" << QByteArray("%PDF-1.4\n") << "Report.PDF";
        // The name says nothing about the type, so the added extension has to come from the bytes,
        // which begin with a PDF header.
        QTest::newRow("PDF without extension gets one")
            << "Scan" << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n") << "Scan.pdf";
        // The length is given because the data starts with a zero byte; without it QByteArray
        // would stop there and the file would be empty.
        QTest::newRow("generic data keeps its bare name")
            << "blob" << QByteArray("\x00\x01\x02\x03\xFF\xFE\x00\x10", 8) << "blob";
        QTest::newRow("a hidden file is not an extension")
            << ".notes" << QByteArray("\x00\x01\x02\x03\xFF\xFE\x00\x10", 8) << ".notes";
    }
    void stagedNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, staged);
        const QString file = write(m_user + QLatin1Char('/') + name, bytes);
        // The name is checked twice, as worked out for the source file and as found on the
        // finished copy, so the two cannot drift apart.
        QCOMPARE(ImportFileSelection::stagedFileName(file), staged);
        const auto copies = ImportFileSelection::stage({ file }, area());
        QVERIFY(copies && copies->at(0));
        QCOMPARE(QFileInfo(*copies->at(0)).fileName(), staged);
    }

    void aFileThatCannotBeStagedLeavesNothingAndTheOthersGoOn()
    {
        const QString first = write(m_user + "/first.txt", "1");
        const QString second = write(m_user + "/second.txt", "2");
        const QString vanished = m_user + "/vanished.txt"; // chosen, then removed
        const QString folder = m_user + "/a folder";
        QDir().mkpath(folder);
        const QString fifth = write(m_user + "/fifth.txt", "5");
        // The two bad items stand before the last good one, so staging fifth.txt shows that a
        // failure does not end the run.
        const auto staged
            = ImportFileSelection::stage({ first, second, vanished, folder, fifth }, area());
        QVERIFY(staged);
        // Failed files keep their place in the list, so result i belongs to chosen file i.
        QCOMPARE(staged->size(), 5);
        QVERIFY(staged->at(0) && staged->at(1) && staged->at(4));
        QVERIFY(!staged->at(2));
        QCOMPARE(staged->at(2).error().code, int(ImportFileSelection::StagingError::notFound));
        QVERIFY(
            staged->at(2).error().localizedDescription.contains(QStringLiteral("vanished.txt")));
        QVERIFY(!staged->at(3));
        QCOMPARE(staged->at(3).error().code, int(ImportFileSelection::StagingError::isFolder));
        // Only the three staged files have folders.
        QCOMPARE(stagingFolders().size(), 3);
    }

    // A disk that takes no more (the file-size limit stops the write as a
    // full disk does): the file is refused as out of space, its half-made
    // copy and folder are gone, and a file that fits is still staged.
    void aFullDiskRefusesTheFileAndLeavesNoHalfCopy()
    {
        const QString small = write(m_user + "/small.txt", QByteArray(4 * 1024, 's'));
        const QByteArray big(3 * 1024 * 1024, 'b');
        const QString large = write(m_user + "/large.pdf", big);
        // Declared outside the block so that the result outlives the limit. The checks then run
        // with normal writing restored.
        std::optional<Expected<QList<Expected<QString>>>> staged;
        {
            // Both source files are already written, as the large one could not be made under this
            // limit: 256 KiB is 262144 bytes, which holds the small file's 4096 but not the large
            // one's 3145728.
            FileSystemFailure::FileSizeLimit limit(256 * 1024);
            QVERIFY(limit.isActive());
            staged = ImportFileSelection::stage({ small, large }, area());
        }
        // The first star opens the optional; what is tested is the result for the whole selection,
        // which succeeds although one file in it fails.
        QVERIFY(*staged);
        QCOMPARE((*staged)->size(), 2);
        QVERIFY((*staged)->at(0));
        const Expected<QString> &refused = (*staged)->at(1);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, int(ImportFileSelection::StagingError::outOfSpace));
        QCOMPARE(refused.error().localizedDescription, QStringLiteral("Not enough storage"));
        // Only the small file's folder is left, holding its whole copy.
        QCOMPARE(stagingFolders().size(), 1);
        QCOMPARE(QFileInfo(*(*staged)->at(0)).size(), qint64(4 * 1024));
        // The user's file is untouched.
        QCOMPARE(BookImportTest::readFile(large), big);
    }

    void cleanUpDeletesOnlyItsOwnFolders()
    {
        const auto staged = ImportFileSelection::stage({ write(m_user + "/a.txt", "a") }, area());
        QVERIFY(staged && staged->at(0));
        const QString copy = *staged->at(0);
        // Shows that a real copy is recognised, without which the refusals below would also pass
        // if every path were refused.
        QVERIFY(area().isStagedCopy(copy));

        // A user's own folder called cloud-imports, with a UUID-named folder
        // inside it, is not ours.
        const QString userCopy = write(
            QStringLiteral("%1/cloud-imports/%2/Book.epub").arg(m_user, newUuidName()), "mine");
        // Inside our area, a folder that is not named by a UUID, a file
        // directly in the area, and a path that climbs out are not ours either.
        const QString notUuid = write(area().root() + "/keep-me/Book.epub", "x");
        const QString direct = write(area().root() + "/Book.epub", "x");
        // It begins like a staged copy, with the root and a UUID, but the first ".." leads back to
        // the root and the second to the temporary folder, so it ends outside the area. Comparing
        // the start of the path is not enough.
        const QString climbing
            = QStringLiteral("%1/%2/../../Documents/a.txt").arg(area().root(), newUuidName());
        // Differs from a real staged copy's folder only in letter case.
        const QString lowerUuid = write(
            QStringLiteral("%1/%2/Book.epub").arg(area().root(), newUuidName().toLower()), "x");

        for (const QString &path : { userCopy, notUuid, direct, climbing, lowerUuid }) {
            QVERIFY2(!area().isStagedCopy(path), qPrintable(path));
            // Removal has to refuse by itself, as a caller may not have asked isStagedCopy()
            // first.
            QVERIFY(!area().removeStagedCopy(path));
        }
        QVERIFY(QFileInfo::exists(userCopy));
        QVERIFY(QFileInfo::exists(notUuid));
        QVERIFY(QFileInfo::exists(direct));
        QVERIFY(QFileInfo::exists(m_user + "/a.txt"));
        QVERIFY(QFileInfo::exists(lowerUuid));

        QVERIFY(area().removeStagedCopy(copy));
        // Given the path of the copy, removal takes the whole folder around it.
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).absolutePath()));
        QVERIFY(QFileInfo::exists(area().root())); // the area itself stays
    }

    void aLinkInPlaceOfAStagingFolderIsNotFollowed()
    {
        const QString target = m_user + "/precious";
        write(target + "/Book.epub", "precious");
        // The link has the place and the name of a real staging folder, so only its being a link
        // can give it away.
        const QString link = area().root() + QLatin1Char('/') + newUuidName();
        // QFile::link() does not make missing folders, and nothing has been staged in this test
        // yet.
        QDir().mkpath(area().root());
        QVERIFY(QFile::link(target, link));
        QVERIFY(!area().removeStagedCopy(link + "/Book.epub"));
        QVERIFY(QFileInfo::exists(target + "/Book.epub"));
    }

    void aNewRootRemovesWhatAnEarlierProcessStaged()
    {
        // The application's own area, as an import that died left it.
        const ImportStagingArea own(AppPaths::tempDir());
        const QString leftover
            = write(QStringLiteral("%1/%2/Book.epub").arg(own.root(), newUuidName()), "cut");
        const QString notOurs = write(own.root() + "/keep-me/Book.epub", "x");
        const QString precious = write(m_user + "/precious/Book.epub", "precious");
        // This link fits the naming rule as well. A sweep that followed it would delete the user's
        // book behind it.
        QVERIFY(QFile::link(QFileInfo(precious).absolutePath(),
                            own.root() + QLatin1Char('/') + newUuidName()));

        // The leftovers must be in place before this line, since creating the services is what
        // starts the sweep.
        TestServices root(*m_home);
        // An import of this process stages while the sweep may still run.
        const Expected<QString> running = own.createFolder();
        QVERIFY(running);
        const QString staged = write(*running + "/Book.epub", "new");

        // The sweep may still be running, so this polls until the old folder is gone. The checks
        // for what must survive come after it, because before the sweep has acted they would prove
        // nothing.
        QTRY_VERIFY(!QFileInfo::exists(QFileInfo(leftover).absolutePath()));
        QVERIFY(QFileInfo::exists(staged));
        QVERIFY(QFileInfo::exists(notOurs));
        QVERIFY(QFileInfo::exists(precious));
    }

    void openPanelRemembersTheFirstFilesFolder()
    {
        Defaults defaults(m_home->path() + QStringLiteral("/defaults.json"));
        QCOMPARE(ImportLastFolder::path(defaults), std::nullopt);
        // Neither an empty selection nor a relative path may leave a folder behind, so the value
        // is still unset afterwards.
        ImportLastFolder::remember(defaults, {});
        ImportLastFolder::remember(defaults, { QStringLiteral("relative/book.pdf") });
        QCOMPARE(ImportLastFolder::path(defaults), std::nullopt);
        ImportLastFolder::remember(defaults,
                                   { m_user + "/Downloads/a.pdf", m_user + "/Elsewhere/b.pdf" });
        QCOMPARE(ImportLastFolder::path(defaults), m_user + QStringLiteral("/Downloads"));
        // The folder is stored as a file URL although path() returns a plain path, so code that
        // reads the key directly has to convert it.
        QVERIFY(defaults.string(ImportLastFolder::key).startsWith(QStringLiteral("file://")));
    }
};

// Runs with a QCoreApplication, so no display is needed, while the waiting test still has an event
// loop.
QTEST_GUILESS_MAIN(TestImportStaging)
#include "tst_ImportStaging.moc"
