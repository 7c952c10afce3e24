// The library folder: folder creation, the layout of per-book files, ids
// refused as file names, the locally-removed list, the caches, and the scope
// that follows the signed-in user and the activation flag.

#include "FileSystemFailure.h"
#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace folivo;

using namespace StoreTest;

// Runs the store's free functions against a throwaway library and compares their answers with what
// is really on disk. Qt Test calls init before each test function or data row and cleanup after
// it, so tests share no folders or remembered lookups through the root. Many tests change files
// behind the store's back and ask again: a stale answer shows that something was remembered, a
// fresh one that the memory was dropped or never kept. Order matters there, since the first lookup
// is what plants the remembered answer. The scope tests switch user and activation flag through
// the small helpers and watch the same calls land in other folders.
class tst_LocalBookStore : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    // The result is a snapshot: a string taken before a change of user or flag does not follow
    // that change.
    QString library() const { return root->storage().localBooksDirectory(); }

    void signIn(const QString &userId) { root->signIn(userId); }
    void signOut() { root->signOut(); }
    // Writes the flag straight into the root's Defaults. Signing in alone does not move the
    // library; the per-account folder needs this flag on as well.
    void setActivated(bool on)
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, on);
    }

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    // Qt Test runs this after a failed test too, so tests may return early from a QVERIFY without
    // tidying up.
    void cleanup() { root.reset(); }

    // ---- Folders --------------------------------------------------------------

    void ensureDirectoryRemembersCreatedFolders()
    {
        // Neither "made" nor "deep" exists yet, so the call has to create the missing parents too.
        const QString folder = root->homePath() + QStringLiteral("/made/deep/folder");
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(QFileInfo(folder).isDir());

        // Removed from outside: remembered, so not made again...
        QVERIFY(QDir(folder).removeRecursively());
        // This call returns without making the folder, because the path is answered from memory
        // and not checked on disk. Code that removes a library folder must clear that memory
        // before it relies on the folder again.
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(!QFileInfo::exists(folder));

        // ...until the memory is cleared.
        LocalBookStore::clearDirectoryCache();
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void failedFolderIsNotRemembered()
    {
        // A plain file stands where the folder's parent should be.
        const QString blocker = root->homePath() + QStringLiteral("/blocker");
        // A path cannot pass through a plain file, so creating "/blocker/child" has to fail for as
        // long as this file exists.
        QVERIFY(writeFile(blocker, "x"));
        const QString folder = blocker + QStringLiteral("/child");
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(!QFileInfo::exists(folder));

        // Once the obstacle is gone, the next call makes it: nothing stale was kept.
        QVERIFY(QFile::remove(blocker));
        // No clearDirectoryCache call comes before this one. If the failed attempt had been
        // remembered as done, the folder would stay missing here.
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void hasContent()
    {
        const QString id = QStringLiteral("user-00000000000000aa");
        QVERIFY(!LocalBookStore::hasContent(id));
        // A file of zero bytes exists but does not count as content. The two bytes "{}" written
        // next are enough, so hasContent does not ask for a complete book.
        QVERIFY(writeFile(LocalBookStore::contentPath(id), QByteArray()));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(writeFile(LocalBookStore::contentPath(id), "{}"));
        QVERIFY(LocalBookStore::hasContent(id));
    }

    // ---- Layout -----------------------------------------------------------------

    void pathsFollowTheLayout()
    {
        const QString id = QStringLiteral("user-0123456789abcdef");
        // This local string hides the fixture member of the same name for the rest of the test,
        // while library() still reads the member.
        const QString root = library();
        QCOMPARE(LocalBookStore::contentPath(id), root + "/" + id + ".json");
        QCOMPARE(LocalBookStore::metaPath(id), root + "/" + id + ".meta.json");
        QCOMPARE(LocalBookStore::manifestPath(id), root + "/" + id + ".manifest.json");
        QCOMPARE(LocalBookStore::hashPath(id), root + "/" + id + ".hash");
        QCOMPARE(LocalBookStore::pdfPath(id), root + "/pdf/" + id + ".pdf");
        QCOMPARE(LocalBookStore::epubPath(id), root + "/epub/" + id + ".epub");
        QCOMPARE(LocalBookStore::docxPath(id), root + "/docx/" + id + ".docx");
        QCOMPARE(LocalBookStore::txtPath(id), root + "/txt/" + id + ".txt");
        // The MOBI original and the reader document both live in the epub folder, so the folder
        // list below has no entry of its own for them.
        QCOMPARE(LocalBookStore::mobiPath(id), root + "/epub/" + id + ".mobi");
        QCOMPARE(LocalBookStore::readerDocumentPath(id), root + "/epub/" + id + ".reader.xhtml");
        QCOMPARE(LocalBookStore::coverFilePath(id), root + "/covers/" + id + ".png");
        // The builders make their folders on the way.
        for (const char *folder : { "pdf", "epub", "docx", "txt", "covers" })
            QVERIFY2(QFileInfo(root + "/" + folder).isDir(), folder);
    }

    // Each row is a separate run of the test below with its own fresh root. The backslash row
    // holds the three characters a, backslash, b once C++ has read the escape.
    void unsafeIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "..";
        QTest::newRow("climbing") << "../../etc/passwd";
        QTest::newRow("separator") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("embedded dots") << "user-..x";
        QTest::newRow("empty") << "";
        QTest::newRow("space") << "a b";
        QTest::newRow("non-ASCII") << QString::fromUtf8("bücher");
    }
    void unsafeIdsAreRefused()
    {
        QFETCH(QString, id);
        QVERIFY(!LocalBookStore::isValidBookId(id));
        // Path builders signal a refused id with an empty string, so a caller must check for that
        // before joining or opening the result.
        QVERIFY(LocalBookStore::contentPath(id).isEmpty());
        QVERIFY(LocalBookStore::pdfPath(id).isEmpty());
        QVERIFY(!LocalBookStore::coverPath(id));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(!LocalBookStore::readManifest(id));
        QVERIFY(!LocalBookStore::writeReaderDocument(QStringLiteral("x"), id));
        QVERIFY(!LocalBookStore::readReaderDocument(id));

        // The response starts out with an ordinary id and only then gets the bad one, so the
        // refusal can be put down to the id and not to missing content.
        BookContentResponse c = content(QStringLiteral("placeholder"));
        c.book.id = id;
        // The listing below includes hidden files, so a temporary file left by a half-done save
        // would be counted too.
        const Expected<void> saved = LocalBookStore::saveContent(c);
        QVERIFY(!saved);
        // Nothing was written anywhere near the library.
        QCOMPARE(QDir(library()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void safeIdsAreKeptVerbatim()
    {
        // Letters of both cases, digits, dash, underscore and a single dot pass. Two dots in a row
        // do not, even in the middle of a name, as the "user-..x" row above shows.
        for (const QString &id : { QStringLiteral("user-0123456789abcdef"),
                                   QStringLiteral("builtin_7"), QStringLiteral("A.b-c_d") })
            QVERIFY2(LocalBookStore::isValidBookId(id), qPrintable(id));
        QVERIFY(LocalBookStore::isUserBookId(QStringLiteral("user-x")));
        QVERIFY(!LocalBookStore::isUserBookId(QStringLiteral("builtin-x")));
        // Model ids join book ids with "_" in index file names, so they may not hold one.
        QVERIFY(LocalBookStore::isValidModelId(QStringLiteral("bge-en")));
        // Book ids may hold underscores, so the last one in a joined name has to be the separator:
        // "builtin_7_bge-en" splits into "builtin_7" and "bge-en". A model id "bge_en" would make
        // that split wrong.
        QVERIFY(!LocalBookStore::isValidModelId(QStringLiteral("bge_en")));
        QVERIFY(!LocalBookStore::isValidModelId(QStringLiteral("../x")));
    }

    void coverLookupIsRemembered()
    {
        const QString id = QStringLiteral("user-00000000000000c0");
        // Finding no cover is itself remembered, which is why the file written next goes unseen.
        QVERIFY(!LocalBookStore::coverPath(id));
        // A cover that appears later stays invisible until the entry is dropped.
        QVERIFY(writeFile(LocalBookStore::coverFilePath(id), "png"));
        QVERIFY(!LocalBookStore::coverPath(id));
        // Code that adds or removes a cover file outside the store must make this call for the id,
        // or coverPath keeps its earlier answer.
        LocalBookStore::invalidateCaches(id);
        QCOMPARE(LocalBookStore::coverPath(id), LocalBookStore::coverFilePath(id));
        // And a cover removed from outside is still answered until then.
        QVERIFY(QFile::remove(LocalBookStore::coverFilePath(id)));
        // The path comes from memory and the file is already gone, so a returned path does not
        // prove that the file can be opened.
        QVERIFY(LocalBookStore::coverPath(id));
        LocalBookStore::resetCaches();
        QVERIFY(!LocalBookStore::coverPath(id));
    }

    void invalidatingOneBookKeepsOthers()
    {
        const QString a = QStringLiteral("user-00000000000000a1");
        const QString b = QStringLiteral("user-00000000000000b1");
        // Both lookups miss and are remembered as misses. Without them the later check on b would
        // find its file and prove nothing.
        QVERIFY(!LocalBookStore::coverPath(a));
        QVERIFY(!LocalBookStore::coverPath(b));
        QVERIFY(writeFile(LocalBookStore::coverFilePath(a), "png"));
        QVERIFY(writeFile(LocalBookStore::coverFilePath(b), "png"));
        LocalBookStore::invalidateCaches(a);
        QVERIFY(LocalBookStore::coverPath(a));
        // The file for b is on disk by now, so an empty answer can only come from its remembered
        // miss, which the call for a left in place.
        QVERIFY(!LocalBookStore::coverPath(b));
        // Without an id the call drops the entries of every book, so b is looked up on disk again.
        LocalBookStore::invalidateCaches();
        QVERIFY(LocalBookStore::coverPath(b));
    }

    void manifestWriteMergesAndFeedsTheFormatCache()
    {
        const QString id = QStringLiteral("user-00000000000000d0");
        // The old file mixes three kinds of key: "title" and "vectors", which the manifest owns,
        // and "formatVersion" and "custom", which it must carry over untouched.
        QVERIFY(writeFile(LocalBookStore::manifestPath(id),
                          R"({"formatVersion":2,"title":"Old","custom":{"k":1},"vectors":)"
                          R"({"modelId":"bge-en","dim":384,"chunkerVersion":2,"updatedAt":"x"}})"));
        // The vectors part is left unset on purpose. Writing a manifest built from scratch
        // therefore erases an owned part that was on disk; to keep it, read the manifest first and
        // change that copy.
        BundleManifest manifest;
        manifest.title = QStringLiteral("New");
        manifest.format = QStringLiteral("docx");
        LocalBookStore::writeManifest(manifest, id);

        // Parses the raw file instead of calling readManifest, since the unknown keys have to be
        // checked in the JSON itself.
        const QJsonObject written
            = QJsonDocument::fromJson(readFile(LocalBookStore::manifestPath(id))).object();
        QCOMPARE(written.value("title").toString(), QStringLiteral("New"));
        QCOMPARE(written.value("formatVersion").toInt(), 2); // not the manifest's to remove
        QVERIFY(written.contains("custom")); // unknown keys survive
        QVERIFY(!written.contains("vectors")); // owned and left out: removed

        const std::optional<BundleManifest> read = LocalBookStore::readManifest(id);
        QVERIFY(read);
        QCOMPARE(read->format, QStringLiteral("docx"));

        // A manifest that does not decode counts as absent.
        QVERIFY(writeFile(LocalBookStore::manifestPath(id), R"({"failed":1})"));
        // The text is valid JSON, so it is the decoding that refuses it. No cache was dropped
        // after the file was overwritten, so the read does not repeat the manifest written
        // earlier.
        QVERIFY(!LocalBookStore::readManifest(id));
    }

    void readerDocumentIsReplacedWholeOrNotAtAll()
    {
        const QString id = QStringLiteral("user-00000000000000e2");
        const QString path = LocalBookStore::readerDocumentPath(id);
        QVERIFY(LocalBookStore::writeReaderDocument(QStringLiteral("<p>first</p>"), id));

        // A reader that opened the document before the write keeps reading the old one whole.
        QFile earlier(path);
        // Opening reads nothing yet. The handle is tied to the file that has this name now, before
        // the second write.
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QVERIFY(LocalBookStore::writeReaderDocument(QStringLiteral("<p>second, longer</p>"), id));
        // Passes only if the new text went into another file that then took over the name. Writing
        // in place would let this handle see bytes of the second document.
        QCOMPARE(earlier.readAll(), QByteArray("<p>first</p>"));
        QCOMPARE(LocalBookStore::readReaderDocument(id), QStringLiteral("<p>second, longer</p>"));

        // The file system refuses the new bytes: failure is reported, the old document stays.
        QString error;
        {
            // The third document is 17 bytes long, over the limit of 8. The braces end the guard's
            // life before the document is read back below.
            const FileSystemFailure::FileSizeLimit full(8);
            // Checked first, so that a limit that did not take hold fails here and not as a
            // puzzling success of the write.
            QVERIFY(full.isActive());
            QVERIFY(!LocalBookStore::writeReaderDocument(QStringLiteral("<p>third, cut</p>"), id,
                                                         &error));
        }
        QVERIFY(!error.isEmpty());
        QCOMPARE(LocalBookStore::readReaderDocument(id), QStringLiteral("<p>second, longer</p>"));

        // Its place taken by a folder: reported, nothing left beside it.
        const QString blocked = QStringLiteral("user-00000000000000e3");
        // Makes a folder at the very path where the document file would go, so the final step of
        // the write cannot succeed.
        QVERIFY(QDir().mkpath(LocalBookStore::readerDocumentPath(blocked)));
        QVERIFY(!LocalBookStore::writeReaderDocument(QStringLiteral("<p/>"), blocked));
        // Both ids share the epub folder. The listing takes files only, so the blocking folder is
        // left out, while a stray temporary file, even a hidden one, would show up beside the
        // first book's document.
        const QStringList left = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList { QFileInfo(path).fileName() });
    }

    void readerDocumentAndMobiOriginal()
    {
        const QString id = QStringLiteral("user-00000000000000e0");
        QVERIFY(!LocalBookStore::hasReaderDocument(id));
        // The accented letter takes two bytes in UTF-8, so the round trip would show a wrong
        // encoding on either side.
        QVERIFY(LocalBookStore::writeReaderDocument(QString::fromUtf8("<p>héllo</p>"), id));
        QVERIFY(LocalBookStore::hasReaderDocument(id));
        QCOMPARE(LocalBookStore::readReaderDocument(id), QString::fromUtf8("<p>héllo</p>"));
        // The bytes ff and fe never occur in valid UTF-8, so the read gives no value instead of
        // text with replacement characters. The space also ends the second hex escape, which would
        // otherwise swallow the "b" and "a" after it.
        QVERIFY(writeFile(LocalBookStore::readerDocumentPath(id), "\xff\xfe bad"));
        QVERIFY(!LocalBookStore::readReaderDocument(id));

        const QString source = root->homePath() + QStringLiteral("/book.mobi");
        QVERIFY(writeFile(source, "mobi bytes"));
        // An older copy is already in place because QFile::copy refuses an existing target, so the
        // install has to replace it by other means.
        QVERIFY(writeFile(LocalBookStore::mobiPath(id), "older copy"));
        LocalBookStore::installMobiOriginal(source, id);
        QCOMPARE(readFile(LocalBookStore::mobiPath(id)), QByteArray("mobi bytes"));
        // A copy that fails keeps the original there was, and leaves nothing.
        LocalBookStore::installMobiOriginal(root->homePath() + QStringLiteral("/gone.mobi"), id);
        QCOMPARE(readFile(LocalBookStore::mobiPath(id)), QByteArray("mobi bytes"));
        // The filter matches any name that contains the id followed by ".mobi", so a leftover such
        // as the name with a suffix added would be caught. The ".reader.xhtml" file in the same
        // folder does not match.
        QCOMPARE(QDir(QFileInfo(LocalBookStore::mobiPath(id)).path())
                     .entryList(QDir::Files | QDir::Hidden)
                     .filter(id + QStringLiteral(".mobi")),
                 QStringList { id + QStringLiteral(".mobi") });

        QVERIFY(!LocalBookStore::hasPdfOriginal(id));
        QVERIFY(writeFile(LocalBookStore::pdfPath(id), "%PDF"));
        QVERIFY(LocalBookStore::hasPdfOriginal(id));
    }

    // ---- Locally-removed list ----------------------------------------------------

    void locallyRemovedList()
    {
        // With the flag off and nobody signed in, the list sits under this plain key, so the test
        // can read the stored value directly.
        const QString key = QStringLiteral("folivo.locally_removed_book_ids");
        LocalBookStore::markLocallyRemoved(QStringLiteral("a"));
        // Marking is repeatable: the second "a" adds no entry, and the stored list is "a", "b" in
        // the order of marking.
        LocalBookStore::markLocallyRemoved(QStringLiteral("a"));
        LocalBookStore::markLocallyRemoved(QStringLiteral("b"));
        QCOMPARE(root->defaults().stringList(key), QStringList({ "a", "b" }));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("a")));

        // Clearing an id that is not listed writes nothing.
        QSignalSpy changes(&root->defaults(), &Defaults::changed);
        // The spy was created after the marks above, so it counts only what the clearing calls
        // write.
        LocalBookStore::clearLocallyRemoved(QStringLiteral("zzz"));
        QCOMPARE(changes.size(), 0);
        LocalBookStore::clearLocallyRemoved(QStringLiteral("a"));
        QCOMPARE(changes.size(), 1);
        QVERIFY(!LocalBookStore::isLocallyRemoved(QStringLiteral("a")));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("b")));
        LocalBookStore::clearLocallyRemoved(QStringLiteral("b"));
    }

    void locallyRemovedFollowsTheAccount()
    {
        setActivated(true);
        signIn(QStringLiteral("u1"));
        LocalBookStore::markLocallyRemoved(QStringLiteral("book"));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
        // The mark stays stored under u1. Changing the user changes which list is asked, with no
        // cache call in between.
        signIn(QStringLiteral("u2"));
        QVERIFY(!LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
        signIn(QStringLiteral("u1"));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
        // The device-wide list never saw it.
        setActivated(false);
        // User u1 is still signed in here, so the flag alone sends the lookup back to the
        // device-wide list.
        QVERIFY(!LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
    }

    // ---- Scope -------------------------------------------------------------------------

    void libraryFolderFollowsUserAndActivation()
    {
        const QString stateRoot = root->storage().stateRoot();
        QCOMPARE(LocalBookStore::libraryDirectory(), stateRoot + "/localBooks");
        // A signed-in user without the flag still gets the shared folder.
        signIn(QStringLiteral("u1"));
        QCOMPARE(LocalBookStore::libraryDirectory(), stateRoot + "/localBooks");

        // The flag takes effect for the user already signed in, with no new sign-in needed.
        setActivated(true);
        // The folder is named after the SHA-256 hex of the user id, so an id with characters unfit
        // for a path still gives a plain name of fixed length.
        const QString u1
            = stateRoot + "/accounts/" + AccountSyncStorage::sha256Hex("u1") + "/localBooks";
        QCOMPARE(LocalBookStore::libraryDirectory(), u1);
        QVERIFY(QFileInfo(u1).isDir());
        QCOMPARE(LocalBookStore::contentPath("b"), u1 + "/b.json");

        signIn(QStringLiteral("u2"));
        QCOMPARE(LocalBookStore::libraryDirectory(),
                 stateRoot + "/accounts/" + AccountSyncStorage::sha256Hex("u2") + "/localBooks");
        // With the flag on, being signed out is a scope of its own, named by the hash of
        // "signed-out". It does not fall back to the shared folder.
        signOut();
        QCOMPARE(LocalBookStore::libraryDirectory(),
                 stateRoot + "/accounts/" + AccountSyncStorage::sha256Hex("signed-out")
                     + "/localBooks");

        // A book saved for one account is not present for another.
        signIn(QStringLiteral("u1"));
        QVERIFY(LocalBookStore::saveContent(content(QStringLiteral("user-00000000000000f0"))));
        QVERIFY(LocalBookStore::hasContent(QStringLiteral("user-00000000000000f0")));
        signIn(QStringLiteral("u2"));
        // The file is still on disk under u1, so the answer depends on the current scope and not
        // on what was just saved or found.
        QVERIFY(!LocalBookStore::hasContent(QStringLiteral("user-00000000000000f0")));
    }

    // The store's free functions use the installed state: another root's is
    // another library, and nothing learnt under one counts under the other.
    void theInstalledStateIsTheLibrary()
    {
        const QString id = QStringLiteral("user-00000000000000c1");
        QVERIFY(!LocalBookStore::coverPath(id)); // remembered as absent here
        {
            // Creating a second root makes its state the installed one, which the next check
            // confirms. From here the free functions no longer touch the first root.
            LibraryTestRoot other;
            QVERIFY(LocalBookStore::libraryDirectory().startsWith(other.homePath()));
            QVERIFY(writeFile(LocalBookStore::coverFilePath(id), "png"));
            // The same id was remembered as absent under the first root. Finding it here shows
            // that the memory belongs to the state and not to the process.
            QCOMPARE(LocalBookStore::coverPath(id), LocalBookStore::coverFilePath(id));
        }
        // The inner root is gone by now, so the first root's state must be installed again before
        // any further store call.
        LocalBookStore::StoreState::install(&root->services().store);
        QVERIFY(LocalBookStore::libraryDirectory().startsWith(root->homePath()));
        QVERIFY(!LocalBookStore::coverPath(id));
    }

    void bookLocalFilesAreThoseNamedAfterTheBook()
    {
        const QString lib = library();
        const QStringList mine = {
            lib + "/user-a.json",
            lib + "/user-a.meta.json",
            lib + "/pdf/user-a.pdf",
            lib + "/chunks/user-a_bge-en.json",
            lib + "/vectors/user-a_bge-en.progress.json",
        };
        // After the id a dot or an underscore has to follow: "user-ab" goes on with a letter, a
        // bare "user-a" has nothing after it, and "xuser-a" does not start with the id. A looser
        // match would count other books' files as this one's.
        const QStringList others = { lib + "/user-ab.json", lib + "/user-a", lib + "/xuser-a.json",
                                     lib + "/pdf/user-abc.pdf" };
        for (const QString &path : mine + others)
            QVERIFY(writeFile(path, "x"));
        // Both lists are sorted before comparing, so the test does not depend on the order in
        // which folders are listed.
        QStringList found = LocalBookStore::bookLocalFiles(QStringLiteral("user-a"));
        found.sort();
        QStringList expected = mine;
        expected.sort();
        QCOMPARE(found, expected);
        // An id that is refused as a file name gives an empty list, not the files of the whole
        // library.
        QVERIFY(LocalBookStore::bookLocalFiles(QString()).isEmpty());
        QVERIFY(LocalBookStore::bookLocalFiles(QStringLiteral("..")).isEmpty());
    }

    void resetCachesForgetsFolders()
    {
        const QString folder = library() + QStringLiteral("/pdf");
        // Called for its side effect: building the path creates the pdf folder and remembers it.
        LocalBookStore::pdfPath(QStringLiteral("x"));
        QVERIFY(QDir(folder).removeRecursively());
        // The path is still returned although its folder is gone, so writing to it would fail
        // until the caches are reset.
        LocalBookStore::pdfPath(QStringLiteral("x"));
        QVERIFY(!QFileInfo::exists(folder));
        // Drops the remembered folders along with the cover lookups, so no separate
        // clearDirectoryCache call is needed.
        LocalBookStore::resetCaches();
        LocalBookStore::pdfPath(QStringLiteral("x"));
        QVERIFY(QFileInfo(folder).isDir());
    }
};

// Supplies main with a QCoreApplication, so the tests run without a display. The moc include below
// is needed because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_LocalBookStore)
#include "tst_LocalBookStore.moc"
