// Reconciling a bundle folder's descriptive facts: precedence of manifest,
// content, body file, EPUB package and the user's overrides; the write-back
// into the bundle, the manifest copy and the content header.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "sync/journal/TombstoneManager.h"

#include "platform/Json.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace folivo;

using namespace StoreTest;

// Puts manifests, contents and bodies into one bundle folder, lets
// LocalBookStore::readBundleMetadata reconcile them, and checks both the facts it returns and the
// files it leaves behind. That call is a read with side effects: it can rewrite the bundle's
// manifest, refresh the library's copy of it and update the header of locally saved content. Every
// test works on the same book id, so init() rebuilds the library root and empties the bundle
// folder first. A test must place its files before the call, since the result depends on what is
// on disk at that moment.
class tst_BundleMetadata : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // The storage paths, the override keys and the tombstone are all looked up by this id, so one
    // value ties a test's pieces together.
    const QString id = QStringLiteral("user-00000000000000b5");

    // The folder is named after the id plus a fixed suffix. It goes through root, so it can be
    // used only between init() and cleanup().
    QString bundlePath() const
    {
        return root->storage().bundlesRootPath() + QLatin1Char('/') + id
            + QStringLiteral(".folivo-bundle");
    }
    QString inBundle(const QString &name) const { return bundlePath() + QLatin1Char('/') + name; }

    // A bundle content.json whose book has the given facts.
    QByteArray bundleContent(const QString &title, const QString &author, const QString &format,
                             const QString &fileName) const
    {
        // The helper supplies a whole content record, units included; the title, author and file
        // name are then replaced, while the format goes in through the helper's argument.
        BookContentResponse c = content(id, format);
        c.book.title = title;
        c.book.author = author;
        c.book.fileName = fileName;
        return Json::toBytes(c, QJsonDocument::Compact);
    }

    // Reads the file anew on each call, so it shows what the latest readBundleMetadata left there.
    // Text that is not valid JSON gives an empty object, and a comparison with an expected title
    // then fails.
    QJsonObject manifestObject() const
    {
        return QJsonDocument::fromJson(readFile(inBundle(QStringLiteral("manifest.json"))))
            .object();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row. The root has to
    // be created first, because bundlePath() goes through it.
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        QDir(bundlePath()).removeRecursively();
        QVERIFY(QDir().mkpath(bundlePath()));
        // Overrides outrank the manifest, so a value left under either key would change the title
        // or author that the other tests expect.
        root->defaults().remove(QStringLiteral("folivo.bookTitleOverride.") + id);
        root->defaults().remove(QStringLiteral("folivo.bookAuthorOverride.") + id);
    }
    // Runs after failed tests too, so the next init() does not start with the old root still
    // alive.
    void cleanup() { root.reset(); }

    // A bundle without a manifest can still be described from its content.json and body file, but
    // the call must then leave the disk as it was.
    void withoutManifestNothingIsWritten()
    {
        QVERIFY(writeFile(inBundle(QStringLiteral("content.json")),
                          bundleContent(QStringLiteral("From Content"), QStringLiteral("admin"),
                                        QStringLiteral("pdf"), QStringLiteral("scan.pdf"))));
        QVERIFY(writeFile(inBundle(QStringLiteral("book.pdf")), "%PDF"));
        const LocalBookStore::BundleMetadata facts
            = LocalBookStore::readBundleMetadata(bundlePath(), id);
        QCOMPARE(facts.title, QStringLiteral("From Content"));
        QCOMPARE(facts.author, QString()); // a placeholder author is cleaned away
        QCOMPARE(facts.format, QStringLiteral("pdf"));
        QCOMPARE(facts.fileName, QStringLiteral("scan.pdf"));
        QCOMPARE(facts.bodyFileName, QStringLiteral("book.pdf"));
        // All three possible targets must stay absent: the bundle's manifest, the library's copy
        // and the library's content. The bundle's content.json is read without being taken over
        // into the library.
        QVERIFY(!QFileInfo::exists(inBundle(QStringLiteral("manifest.json"))));
        QVERIFY(!QFileInfo::exists(LocalBookStore::manifestPath(id)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::contentPath(id)));
    }

    // The first two columns are input, the other five the expected facts. The fixed content values
    // differ from those in the manifests, so a result shows which source it came from.
    void precedence_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("body"); // file created in the bundle, may be empty
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("bodyFileName");
        // content.json always says: "Content Title", "Content Author", txt, "c.txt".
        QTest::newRow("complete manifest, content not read") << QByteArray(
            R"({"title":"Manifest","author":"M Author","format":"pdf","fileName":"m.pdf"})")
                                                             << "book.pdf"
                                                             << "Manifest"
                                                             << "M Author"
                                                             << "pdf"
                                                             << "m.pdf"
                                                             << "book.pdf";
        // A title that looks like an id is passed over in favour of the content's. The choice is
        // made field by field: the author "M" still comes from the manifest.
        QTest::newRow("id as title, from content") << QByteArray(
            R"({"title":"user-0123456789abcdef","author":"M","format":"pdf","fileName":"m.pdf"})")
                                                   << "book.pdf"
                                                   << "Content Title"
                                                   << "M"
                                                   << "pdf"
                                                   << "m.pdf"
                                                   << "book.pdf";
        // With no author key, the content's author fills the gap. Compare the next row, where the
        // key is present.
        QTest::newRow("missing author, from content")
            << QByteArray(R"({"title":"Manifest","format":"pdf","fileName":"m.pdf"})") << "book.pdf"
            << "Manifest"
            << "Content Author"
            << "pdf"
            << "m.pdf"
            << "book.pdf";
        // An empty author that is present is a value in its own right, so the result is "" and not
        // "Content Author".
        QTest::newRow("empty author kept as the user's")
            << QByteArray(R"({"title":"Manifest","author":"","format":"pdf","fileName":"m.pdf"})")
            << "book.pdf"
            << "Manifest"
            << ""
            << "pdf"
            << "m.pdf"
            << "book.pdf";
        // A bodyFileName containing a folder is not followed. The body found directly in the
        // bundle, book.docx, is reported instead.
        QTest::newRow("body path with a folder ignored") << QByteArray(
            R"({"title":"M","author":"A","format":"docx","fileName":"m.docx","bodyFileName":"sub/book.pdf"})")
                                                         << "book.docx"
                                                         << "M"
                                                         << "A"
                                                         << "docx"
                                                         << "m.docx"
                                                         << "book.docx";
        // The manifest says mobi but the body is book.epub, so the format becomes epub. The file
        // name stays m.mobi, as it names the source and not the body.
        QTest::newRow("mobi body is the epub")
            << QByteArray(R"({"title":"M","author":"A","format":"mobi","fileName":"m.mobi"})")
            << "book.epub"
            << "M"
            << "A"
            << "epub"
            << "m.mobi"
            << "book.epub";
        // The body's extension outranks the manifest's format: pdf becomes txt. The file name
        // m.pdf is left alone, so the two may disagree.
        QTest::newRow("body decides the format")
            << QByteArray(R"({"title":"M","author":"A","format":"pdf","fileName":"m.pdf"})")
            << "book.txt"
            << "M"
            << "A"
            << "txt"
            << "m.pdf"
            << "book.txt";
        // Without a body the manifest's epub stands. The missing file name comes from the content
        // as c.txt, even though its extension does not match that format.
        QTest::newRow("no body, file name from content")
            << QByteArray(R"({"title":"Atlas","author":"A","format":"epub"})") << ""
            << "Atlas"
            << "A"
            << "epub"
            << "c.txt"
            << "";
        // Each fact falls back to the content here. In contrast to a missing manifest, a broken
        // one is replaced: the checks in precedence() read the new values back from the same file.
        QTest::newRow("invalid manifest JSON") << QByteArray("{ nope") << ""
                                               << "Content Title"
                                               << "Content Author"
                                               << "txt"
                                               << "c.txt"
                                               << "";
    }
    void precedence()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, body);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, format);
        QFETCH(QString, fileName);
        QFETCH(QString, bodyFileName);
        QVERIFY(writeFile(inBundle(QStringLiteral("manifest.json")), manifest));
        QVERIFY(writeFile(inBundle(QStringLiteral("content.json")),
                          bundleContent(QStringLiteral("Content Title"),
                                        QStringLiteral("Content Author"), QStringLiteral("txt"),
                                        QStringLiteral("c.txt"))));
        // The bytes are not a zip archive, so a body named book.epub has no package to take a
        // title from. That keeps the mobi row's expected title at the manifest's "M".
        if (!body.isEmpty())
            QVERIFY(writeFile(inBundle(body), "not an archive"));

        const LocalBookStore::BundleMetadata facts
            = LocalBookStore::readBundleMetadata(bundlePath(), id);
        QCOMPARE(facts.title, title);
        QCOMPARE(facts.author, author);
        QCOMPARE(facts.format, format);
        // An absent name is turned into an empty text, so "" in the table stands for no name.
        QCOMPARE(facts.fileName.value_or(QString()), fileName);
        QCOMPARE(facts.bodyFileName.value_or(QString()), bodyFileName);

        // The bundle's manifest and the library's copy now say the same.
        const QJsonObject written = manifestObject();
        QCOMPARE(written.value("title").toString(), title);
        QCOMPARE(written.value("author").toString(), author);
        QCOMPARE(written.value("format").toString(), format);
        // readManifest takes the id and reads the library's copy, separate from the file in the
        // bundle that was checked just above.
        const std::optional<BundleManifest> copy = LocalBookStore::readManifest(id);
        QVERIFY(copy);
        QCOMPARE(copy->title, title);
        QCOMPARE(copy->author, author);
        QCOMPARE(copy->format, format);
    }

    // The manifest here has a usable title and author of its own, so the expected values show that
    // a readable EPUB package outranks it and does not merely fill gaps.
    void epubPackageNamesTheBook()
    {
        QVERIFY(
            writeFile(inBundle(QStringLiteral("manifest.json")),
                      R"({"title":"Manifest","author":"M","format":"epub","fileName":"m.epub"})"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("sample.epub")),
                            inBundle(QStringLiteral("book.epub"))));
        const LocalBookStore::BundleMetadata facts
            = LocalBookStore::readBundleMetadata(bundlePath(), id);
        QCOMPARE(facts.title, QStringLiteral("A Small Sample"));
        QCOMPARE(facts.author, QStringLiteral("Ada Example"));
    }

    // Sets both overrides against a complete manifest, one with text and one empty, to show that
    // each replaces its field.
    void userOverridesWin()
    {
        QVERIFY(
            writeFile(inBundle(QStringLiteral("manifest.json")),
                      R"({"title":"Manifest","author":"M","format":"pdf","fileName":"m.pdf"})"));
        root->defaults().setValue(QStringLiteral("folivo.bookTitleOverride.") + id,
                                  QStringLiteral("Mine"));
        // An empty override still counts as set: it clears the author "M" instead of letting it
        // through. QString("") is empty but not null, unlike QString().
        root->defaults().setValue(QStringLiteral("folivo.bookAuthorOverride.") + id, QString(""));
        const LocalBookStore::BundleMetadata facts
            = LocalBookStore::readBundleMetadata(bundlePath(), id);
        QCOMPARE(facts.title, QStringLiteral("Mine"));
        QCOMPARE(facts.author, QString());
        // The override is also stored in the bundle's manifest, not only applied to the returned
        // facts.
        QCOMPARE(manifestObject().value("title").toString(), QStringLiteral("Mine"));
    }

    // Reads the same bundle twice. The first read has something to write, the second must find the
    // manifest already up to date.
    void rewriteKeepsUnknownKeysSortedAndIsStable()
    {
        // The keys are out of order, zeta and alpha are not manifest fields, and bodyFileName is
        // missing. The first read therefore has to sort, preserve and add in one rewrite.
        QVERIFY(writeFile(
            inBundle(QStringLiteral("manifest.json")),
            R"({"zeta":1,"title":"Atlas","alpha":{"x":true},"author":"A","format":"pdf","fileName":"a.pdf","formatVersion":2})"));
        QVERIFY(writeFile(inBundle(QStringLiteral("book.pdf")), "%PDF"));
        (void)LocalBookStore::readBundleMetadata(bundlePath(), id);
        // These bytes are checked against the exact expected text, then serve as the baseline for
        // the second read.
        const QByteArray first = readFile(inBundle(QStringLiteral("manifest.json")));
        QCOMPARE(
            first,
            QByteArray(
                R"({"alpha":{"x":true},"author":"A","bodyFileName":"book.pdf","fileName":"a.pdf","format":"pdf","formatVersion":2,"title":"Atlas","zeta":1})"));

        // Unchanged: the bundle's manifest is left as it is, the copy refreshed.
        // Its date is set back first, so that a rewrite would show in it.
        {
            // setFileTime needs an open file, and ReadWrite opens it without truncating the
            // content. The enclosing block closes it before the date is read back. An hour is far
            // more than the rounding of file times, so a rewrite could not go unnoticed.
            QFile manifest(inBundle(QStringLiteral("manifest.json")));
            QVERIFY(manifest.open(QIODevice::ReadWrite));
            QVERIFY(manifest.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                         QFileDevice::FileModificationTime));
        }
        // Taken from disk and not from the computed time, since the file system may store it with
        // less precision.
        const QDateTime written
            = QFileInfo(inBundle(QStringLiteral("manifest.json"))).lastModified();
        // With the copy removed, finding it after the second read proves that it is written even
        // when the bundle's own manifest needs no change.
        QVERIFY(QFile::remove(LocalBookStore::manifestPath(id)));
        (void)LocalBookStore::readBundleMetadata(bundlePath(), id);
        QCOMPARE(readFile(inBundle(QStringLiteral("manifest.json"))), first);
        QCOMPARE(QFileInfo(inBundle(QStringLiteral("manifest.json"))).lastModified(), written);
        const std::optional<BundleManifest> copy = LocalBookStore::readManifest(id);
        QVERIFY(copy);
        // The version 2 is carried over from the bundle's manifest. That file has no bookId, so
        // the copy's id comes from the id given to the call.
        QCOMPARE(copy->formatVersion, 2);
        QCOMPARE(copy->bookId, id);
        QCOMPARE(copy->bodyFileName, QStringLiteral("book.pdf"));
    }

    void copyKeepsWhatTheBundleDoesNotOwn()
    {
        // The library's copy starts out with a vectors record that the bundle's manifest does not
        // mention, plus an outdated title that it does.
        BundleManifest existing;
        existing.vectors
            = BundleManifest::VectorInfo { QStringLiteral("bge-en"), 384, 2, QString() };
        existing.title = QStringLiteral("Old");
        LocalBookStore::writeManifest(existing, id);
        QVERIFY(writeFile(inBundle(QStringLiteral("manifest.json")),
                          R"({"title":"New","author":"A","format":"pdf","fileName":"n.pdf"})"));
        (void)LocalBookStore::readBundleMetadata(bundlePath(), id);
        const std::optional<BundleManifest> copy = LocalBookStore::readManifest(id);
        // The title goes from "Old" to "New" while the vectors record survives, so the copy is
        // merged with the bundle's facts and not overwritten as a whole.
        QCOMPARE(copy->title, QStringLiteral("New"));
        QVERIFY(copy->vectors);
        QCOMPARE(copy->vectors->modelId, QStringLiteral("bge-en"));
    }

    // The manifest has no title, and there is neither content nor a body to supply one.
    void unknownTitle()
    {
        QVERIFY(writeFile(inBundle(QStringLiteral("manifest.json")), R"({"author":"A"})"));
        const LocalBookStore::BundleMetadata facts
            = LocalBookStore::readBundleMetadata(bundlePath(), id);
        // The caller gets a placeholder text to show in place of a title.
        QCOMPARE(facts.title, QStringLiteral("Fetching book info…"));
        // The placeholder must not reach the file, where it would stand as if it were the book's
        // title. The author that is known is still kept.
        QVERIFY(!manifestObject().contains("title"));
        QCOMPARE(manifestObject().value("author").toString(), QStringLiteral("A"));
    }

    void contentHeaderFollowsTheManifest()
    {
        // Content already saved in the library, with a title and author that differ from the
        // bundle's, gives the call a header to bring up to date.
        BookContentResponse local = content(id);
        local.book.title = QStringLiteral("Local Title");
        local.book.author = QStringLiteral("Local Author");
        QVERIFY(LocalBookStore::saveContent(local));
        QVERIFY(writeFile(
            inBundle(QStringLiteral("manifest.json")),
            R"({"title":"Bundle Title","author":"Bundle Author","format":"epub","fileName":"b.epub"})"));
        (void)LocalBookStore::readBundleMetadata(bundlePath(), id);
        const BookContentResponse updated = *LocalBookStore::loadContent(id);
        QCOMPARE(updated.book.title, QStringLiteral("Bundle Title"));
        QCOMPARE(updated.book.author, QStringLiteral("Bundle Author"));
        // Only the book's header is meant to change; the number of units has to match the content
        // saved before.
        QCOMPARE(updated.units.size(), local.units.size());
        // The separately loaded metadata must show the new title too, so it cannot lag behind the
        // content.
        QCOMPARE(LocalBookStore::loadMeta(id)->title, QStringLiteral("Bundle Title"));
    }

    // For a book marked as deleted the facts are still returned, but none of the usual writes may
    // happen.
    void tombstonedBookIsReadNeverWritten()
    {
        BookContentResponse local = content(id);
        local.book.title = QStringLiteral("Local Title");
        QVERIFY(LocalBookStore::saveContent(local));
        // This title differs from the saved content's, so for a book that is not deleted the same
        // call would change the content header, as contentHeaderFollowsTheManifest() shows.
        const QByteArray manifest = R"({"title":"Bundle Title","author":"B","format":"epub"})";
        QVERIFY(writeFile(inBundle(QStringLiteral("manifest.json")), manifest));
        // Taken after saveContent and before the read under test, so a difference later can be
        // laid to that read.
        const QByteArray contentBefore = readFile(LocalBookStore::contentPath(id));
        root->services().tombstones.markDeleted(id);
        // Confirms the precondition: without a tombstone in force, the checks below would be
        // testing the wrong case.
        QVERIFY(root->services().tombstones.isDeleted(id));

        const LocalBookStore::BundleMetadata facts
            = LocalBookStore::readBundleMetadata(bundlePath(), id);
        QCOMPARE(facts.title, QStringLiteral("Bundle Title"));
        QCOMPARE(readFile(inBundle(QStringLiteral("manifest.json"))), manifest);
        QVERIFY(!QFileInfo::exists(LocalBookStore::manifestPath(id)));
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), contentBefore);
    }

    // Whitespace alone is no title, and neither is a text beginning like an id. The match starts
    // at the very first character, untrimmed: "user-0123" is refused, while " user-0123" passes as
    // a title.
    void meaningfulTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("meaningful");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("blank") << " \n\t" << false;
        QTest::newRow("an id") << "user-0123" << false;
        QTest::newRow("an id after a space") << " user-0123" << true;
        QTest::newRow("a title") << "Atlas" << true;
    }
    void meaningfulTitles()
    {
        QFETCH(QString, title);
        QFETCH(bool, meaningful);
        // Tests for null and not for empty, so just the "absent" row, a null QString, is passed as
        // no value. The blank row still arrives as text.
        QCOMPARE(LocalBookStore::isMeaningfulTitle(title.isNull() ? std::nullopt
                                                                  : std::optional<QString>(title)),
                 meaningful);
    }
};

// These tests need no GUI application, so a main() without one is enough. The moc include has to
// follow the class, whose Q_OBJECT code it supplies.
QTEST_GUILESS_MAIN(tst_BundleMetadata)
#include "tst_BundleMetadata.moc"
