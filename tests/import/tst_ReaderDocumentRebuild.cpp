// Rebuilding a missing reader document from the stored EPUB: the rebuilt
// document carries the stored uids and chapter ids, or nothing is written.

#include "BookImportTestSupport.h"
#include "LibraryTestRoot.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalImportStageError.h"
#include "import/LocalMobiImporter.h"
#include "library/store/LocalBookStore.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace folivo;

using namespace BookImportTest;

namespace {

// Lists the attribute's value for each element that has it, in the order allElements() yields
// them, with repeats kept. Comparing two such lists therefore checks the order and the number of
// the uids as well as their values.
QStringList attributeValues(const QString &document, const QString &attribute)
{
    QStringList values;
    // The tree is held in a variable for the whole loop, because the elements are walked through
    // raw pointers that do not own it.
    const std::unique_ptr<DomNode> dom = HtmlParser::parse(document);
    for (DomNode *e : dom->allElements()) {
        if (e->hasAttribute(attribute))
            values << e->attribute(attribute);
    }
    return values;
}

// Gives the id of every section whose class attribute contains "folivo-chapter". This is a
// substring test, so further classes beside it, in any order, do not matter.
QStringList sectionIds(const QString &document)
{
    QStringList ids;
    const std::unique_ptr<DomNode> dom = HtmlParser::parse(document);
    for (DomNode *e : dom->allElements()) {
        if (e->hasName(u"section")
            && e->attribute(u"class").contains(QLatin1String("folivo-chapter")))
            ids << e->attribute(u"id");
    }
    return ids;
}

// Makes a unit with just the fields restoreAnchors() is tested with. The book id is fixed to "b",
// so stored content paired with these units has to carry the same id.
Unit unit(const QString &uid, const QString &chapter, qint64 order, const QString &text)
{
    Unit u;
    u.uid = uid;
    u.bookId = QStringLiteral("b");
    u.chapterId = chapter;
    u.order = order;
    u.text = text;
    return u;
}

} // namespace

// Each test starts from a freshly imported lantern book. The usual course is to remove or alter
// its reader document, or to hand over altered stored content, then call ensureReaderDocument()
// and compare both the answer and the files on disk with what the import had left.
class tst_ReaderDocumentRebuild : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Id of the book init() imports; the paths of its document, content and EPUB are looked up
    // with it.
    QString id;
    // What the import returned. Tests that need other stored content change a copy, so this stays
    // the reference for the expected values.
    BookContentResponse imported;
    // The reader document as the import stored it, read back from disk.
    QString original;

    // The stored content with stored-style uids and chapter ids, as an
    // older import would have left them.
    BookContentResponse renamedContent() const
    {
        // Works on a copy and puts the prefix on a unit's chapter id as well as on the chapter's
        // own id. Were only one of them renamed, the units would point to chapters that the
        // content does not have.
        BookContentResponse c = imported;
        for (Unit &u : c.units) {
            u.uid = QStringLiteral("saved-") + u.uid;
            u.chapterId = QStringLiteral("saved-") + u.chapterId;
        }
        for (Chapter &ch : c.chapters)
            ch.id = QStringLiteral("saved-") + ch.id;
        return c;
    }

private Q_SLOTS:
    // Runs before every test and again before every data row, so a row that removes or rewrites
    // files does not affect the next one.
    void init()
    {
        // The root has to be in place before the import, which writes into the library.
        root = std::make_unique<LibraryTestRoot>();
        const auto result = LocalEpubImporter::importEpub(fixture(QStringLiteral("lantern.epub")),
                                                          QStringLiteral("lantern.epub"));
        QVERIFY(result);
        imported = *result;
        id = imported.book.id;
        // Read from the file and not taken from the import's result, so the later comparisons are
        // with what an opening would find.
        original = QString::fromUtf8(readFile(LocalBookStore::readerDocumentPath(id)));
        QVERIFY(!original.isEmpty());
    }
    // Dropping the root here means the old one is gone before init() makes the next; assigning
    // over it would construct the new root first and destroy the old one afterwards.
    void cleanup() { root.reset(); }

    // A document of the builder's present form is read as it is, never built again.
    void currentDocumentIsReturnedUnchanged()
    {
        // Checked first, since a document of another version could be built again and the test
        // would then fail for a different reason.
        QCOMPARE(EpubReaderBuilder::documentVersionOf(original),
                 EpubReaderBuilder::documentVersion);
        // Keeps everything before the first "<link", which includes the version mark, and puts
        // plain words in place of the rest. No build could give this text, so getting it back
        // shows that the file was only read.
        const QString kept = original.section(u"<link"_qs, 0, 0) + u"kept as it is"_qs;
        QVERIFY(writeFile(LocalBookStore::readerDocumentPath(id), kept.toUtf8()));
        QCOMPARE(LocalEpubImporter::ensureReaderDocument(id, QStringLiteral("lantern.epub")), kept);
        QCOMPARE(QString::fromUtf8(readFile(LocalBookStore::readerDocumentPath(id))), kept);
    }

    // A book imported before the builder read the spine's direction keeps a
    // document without it: opening it builds the document again, with the
    // stored uids, and from then on it is current.
    void olderDocumentIsBuiltAgainOnOpening()
    {
        // This fixture is used in place of the lantern book because its spine runs right to left,
        // which leaves a visible trace in the body tag.
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar-spine-rtl.epub");
        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("harbour.epub"));
        QVERIFY(result);
        const QString bookId = result->book.id;
        const QString docPath = LocalBookStore::readerDocumentPath(bookId);
        const QString current = QString::fromUtf8(readFile(docPath));
        const QString hint = u"<body class=\"folivo-reader folivo-progression-rtl\">"_qs;
        // Without the hint in the fresh import, the replacement below would change nothing and the
        // later check for its return would prove little.
        QVERIFY(current.contains(hint));
        // As the older builder wrote it: no mark of its form, no spine hint.
        QString older = current;
        // Takes out the whole mark including its line break; the class [^>]* covers whatever
        // version the mark holds.
        older.remove(QRegularExpression(u"<meta name=\"folivo-reader-document\"[^>]*>\n"_qs));
        older.replace(hint, u"<body class=\"folivo-reader\">"_qs);
        QVERIFY(older != current);
        // A document with no mark counts as version 1.
        QCOMPARE(EpubReaderBuilder::documentVersionOf(older), 1);
        QVERIFY(writeFile(docPath, older.toUtf8()));
        // Taken after the older document is written, so any difference found later comes from the
        // opening alone.
        const QStringList before = libraryFiles();
        const QByteArray content = readFile(LocalBookStore::contentPath(bookId));

        // No stored content is passed here, so the importer has to find the uids and chapter ids
        // in the library by itself.
        const auto opened = LocalEpubImporter::ensureReaderDocument(bookId, u"harbour.epub"_qs);
        QVERIFY(opened);
        QVERIFY(opened->contains(hint));
        QCOMPARE(EpubReaderBuilder::documentVersionOf(*opened), EpubReaderBuilder::documentVersion);
        QCOMPARE(QString::fromUtf8(readFile(docPath)), *opened);
        // The lists are compared whole: the same uids, in the same order, as the import gave.
        QCOMPARE(attributeValues(*opened, QStringLiteral("data-uid")),
                 attributeValues(current, QStringLiteral("data-uid")));
        QCOMPARE(sectionIds(*opened), sectionIds(current));
        // The rebuild replaces the document in place. It leaves no additional file behind and does
        // not touch the content file, which is compared byte by byte.
        QCOMPARE(libraryFiles(), before);
        QCOMPARE(readFile(LocalBookStore::contentPath(bookId)), content);
        // Opened again, it is read as it now is.
        QVERIFY(writeFile(docPath, (*opened + u"<!-- read as it is -->"_qs).toUtf8()));
        // The added comment leaves the version mark as it was. Another rebuild would lose the
        // comment, so its presence shows that the second opening only read the file.
        QCOMPARE(LocalEpubImporter::ensureReaderDocument(bookId, u"harbour.epub"_qs),
                 *opened + u"<!-- read as it is -->"_qs);
    }

    // Books converted from MOBI before their direction was taken from their
    // language and text keep a second-form document that reads left to
    // right: opening one builds it again, right to left, with the stored
    // uids. An EPUB's second-form document is what a rebuild would write, and
    // is read as it is.
    void secondFormIsBuiltAgainOnlyForMobiBooks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("builtAgain");
        // Both fixtures run right to left, so the two rows differ in the kind of book and not in
        // the direction expected of them.
        QTest::newRow("calibre MOBI") << u"harbour-ar.mobi"_qs << true;
        QTest::newRow("EPUB") << u"harbour-ar-spine-rtl.epub"_qs << false;
    }
    void secondFormIsBuiltAgainOnlyForMobiBooks()
    {
        QFETCH(QString, file);
        QFETCH(bool, builtAgain);
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/") + file;
        // The file's ending picks the importer; both give the same result type, so the rest of the
        // test is common to the two rows.
        const auto result = file.endsWith(u".mobi"_qs) ? LocalMobiImporter::importMobi(path, file)
                                                       : LocalEpubImporter::importEpub(path, file);
        // The message may be evaluated even when the check passes, so error() is asked for only if
        // there is no result.
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const QString bookId = result->book.id;
        const QString docPath = LocalBookStore::readerDocumentPath(bookId);
        const QString current = QString::fromUtf8(readFile(docPath));
        const QString hint = u"<body class=\"folivo-reader folivo-progression-rtl\">"_qs;
        QVERIFY(current.contains(hint));
        // One pattern serves for both marks: filled with the present version it finds the mark in
        // the document, filled with 2 it gives the mark that replaces it.
        const QString form = u"<meta name=\"folivo-reader-document\" content=\"%1\"/>"_qs;
        // Makes sure the mark is written exactly so, since replace() does nothing, and reports
        // nothing, when its text is not found.
        QVERIFY(current.contains(form.arg(EpubReaderBuilder::documentVersion)));
        // As the second form left it: left to right.
        QString older = current;
        older.replace(form.arg(EpubReaderBuilder::documentVersion), form.arg(2));
        older.replace(hint, u"<body class=\"folivo-reader\">"_qs);
        QCOMPARE(EpubReaderBuilder::documentVersionOf(older), 2);
        QVERIFY(writeFile(docPath, older.toUtf8()));

        // The imported content is handed over as the stored content, while the decision to rebuild
        // still depends on the document and the kind of book.
        const auto opened = LocalEpubImporter::ensureReaderDocument(bookId, file, *result);
        QVERIFY(opened);
        // For the EPUB the answer is the altered text itself, still without the right-to-left
        // class. The return ends this row only, as the checks below are for a document that was
        // built again.
        if (!builtAgain) {
            QCOMPARE(*opened, older);
            return;
        }
        QVERIFY(opened->contains(hint));
        QCOMPARE(EpubReaderBuilder::documentVersionOf(*opened), EpubReaderBuilder::documentVersion);
        QCOMPARE(QString::fromUtf8(readFile(docPath)), *opened);
        QCOMPARE(attributeValues(*opened, QStringLiteral("data-uid")),
                 attributeValues(current, QStringLiteral("data-uid")));
    }

    // An older document that cannot be built again (no stored EPUB, or
    // stored units the EPUB no longer gives) is still the book's: it is
    // read as it is, and no failure is reported.
    void olderDocumentIsKeptWhenItCannotBeBuiltAgain_data()
    {
        QTest::addColumn<bool>("withoutEpub");
        QTest::newRow("no stored epub") << true;
        QTest::newRow("stored units differ") << false;
    }
    void olderDocumentIsKeptWhenItCannotBeBuiltAgain()
    {
        QFETCH(bool, withoutEpub);
        // Joins the text before the mark to the text from the first "<link" on. section() leaves
        // out the separator in front of the part it returns, hence the prepend; later "<link"
        // separators inside that part are kept.
        const QString older = original.section(u"<meta name=\"folivo-reader-document\""_qs, 0, 0)
            + original.section(u"<link"_qs, 1).prepend(u"<link"_qs);
        QCOMPARE(EpubReaderBuilder::documentVersionOf(older), 1);
        const QString docPath = LocalBookStore::readerDocumentPath(id);
        QVERIFY(writeFile(docPath, older.toUtf8()));
        // Stays empty in the row without an EPUB, where the missing file alone must stop the
        // rebuild. The other row fills it with content that has the right number of units but one
        // foreign text.
        std::optional<BookContentResponse> saved;
        if (withoutEpub) {
            QVERIFY(QFile::remove(LocalBookStore::epubPath(id)));
        } else {
            saved = imported;
            saved->units.first().text = u"A paragraph the book never had."_qs;
        }
        // Both causes must end in the same way, with the old text returned and the file as it was.
        QCOMPARE(LocalEpubImporter::ensureReaderDocument(id, u"lantern.epub"_qs, saved), older);
        QCOMPARE(QString::fromUtf8(readFile(docPath)), older);
        // Here the older document still serves, so the failed attempt is not reported. In
        // mismatchWritesNothing() there is no document to fall back on, and the failure is kept
        // for the caller.
        QVERIFY(!LocalEpubImporter::lastRebuildFailure());
    }

    // The plain case: the document is missing, and everything needed to build it again is in the
    // library.
    void rebuildReproducesTheImportedDocument()
    {
        // Listed while the document still exists. Equal lists at the end therefore mean both that
        // the document came back and that no other file was added or lost.
        const QStringList before = libraryFiles();
        const QByteArray content = readFile(LocalBookStore::contentPath(id));
        QVERIFY(QFile::remove(LocalBookStore::readerDocumentPath(id)));

        const auto rebuilt
            = LocalEpubImporter::ensureReaderDocument(id, QStringLiteral("lantern.epub"));
        QVERIFY2(rebuilt, qPrintable(LocalEpubImporter::lastRebuildFailure().value_or(QString())));
        // What the caller receives and what is on disk must be one text, or the first opening
        // would differ from the next.
        QCOMPARE(rebuilt, QString::fromUtf8(readFile(LocalBookStore::readerDocumentPath(id))));
        // The same document, up to the parser's serialisation.
        QCOMPARE(HtmlParser::parse(*rebuilt)->outerHtml(),
                 HtmlParser::parse(original)->outerHtml());
        QCOMPARE(attributeValues(*rebuilt, QStringLiteral("data-uid")),
                 attributeValues(original, QStringLiteral("data-uid")));
        // Nothing but the reader document was written.
        QCOMPARE(libraryFiles(), before);
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), content);
        // A rebuild that succeeds leaves no mismatch noted.
        QVERIFY(!LocalEpubImporter::lastAnchorMismatch());
    }

    // Stored ids that differ from what the builder makes today are carried
    // over, also when the stored units differ only in spaces or come in
    // another list order.
    void storedIdsAreRestored_data()
    {
        // Each flag changes the stored content in one way, and the first row changes nothing but
        // the ids.
        QTest::addColumn<bool>("respace");
        QTest::addColumn<bool>("shuffle");
        QTest::newRow("same texts") << false << false;
        QTest::newRow("texts differ in spaces and line breaks") << true << false;
        QTest::newRow("stored units in another order") << false << true;
    }
    void storedIdsAreRestored()
    {
        QFETCH(bool, respace);
        QFETCH(bool, shuffle);
        BookContentResponse saved = renamedContent();
        if (respace) {
            // A text "a b" becomes "a \n b". The stored and rebuilt texts then agree only if runs
            // of white space are treated as equal.
            for (Unit &u : saved.units)
                u.text = u.text.replace(QLatin1Char(' '), QStringLiteral(" \n "));
        }
        // Only the list is reversed. The units keep their order values, by which they can still be
        // matched with the rebuilt ones.
        if (shuffle)
            std::reverse(saved.units.begin(), saved.units.end());
        QVERIFY(QFile::remove(LocalBookStore::readerDocumentPath(id)));

        const auto rebuilt
            = LocalEpubImporter::ensureReaderDocument(id, QStringLiteral("lantern.epub"), saved);
        QVERIFY2(rebuilt, qPrintable(LocalEpubImporter::lastRebuildFailure().value_or(QString())));
        // Built from the imported units, not from the altered copy, so the expectation is the same
        // in all three rows.
        QStringList expectedUids;
        for (const Unit &u : imported.units)
            expectedUids << QStringLiteral("saved-") + u.uid;
        // Each stored uid has to occur somewhere in the document; its position is not part of this
        // check.
        QStringList documentUids = attributeValues(*rebuilt, QStringLiteral("data-uid"));
        for (const QString &uid : expectedUids)
            QVERIFY(documentUids.contains(uid));
        // Only the prefix is compared, because a section may get a longer id when several share a
        // stored chapter, as sectionIdsStayUnique() shows.
        for (const QString &sectionId : sectionIds(*rebuilt))
            QVERIFY2(sectionId.startsWith(QLatin1String("saved-")), qPrintable(sectionId));
    }

    // The data function runs before init(), so the counts and the first text are not known here.
    // They stand as %1 and %2 and are filled in by the test.
    void mismatchWritesNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("mismatch");
        QTest::newRow("one unit fewer stored") << "drop"
                                               << "count saved=%1 rebuilt=%2";
        QTest::newRow("a stored text differs")
            << "edit"
            << "text differs at 0/%1 saved=[Changed words] rebuilt=[%2]";
        // An empty mismatch means the rebuild fails without noting a difference between units: the
        // content is refused for its book id, though its units agree.
        QTest::newRow("content of another book") << "other-book" << QString();
    }
    void mismatchWritesNothing()
    {
        QFETCH(QString, change);
        QFETCH(QString, mismatch);
        BookContentResponse saved = imported;
        // Sorted by order so that the first unit in the list is the one the message calls number
        // 0.
        std::sort(saved.units.begin(), saved.units.end(),
                  [](const Unit &a, const Unit &b) { return a.order < b.order; });
        // Kept before the edit, because the message quotes the rebuilt text, which is still the
        // old one.
        const QString firstText = saved.units.first().text;
        if (change == u"drop") {
            saved.units.removeLast();
            // The size is read after the removal. With 12 imported units this gives "count
            // saved=11 rebuilt=12".
            mismatch = mismatch.arg(saved.units.size()).arg(imported.units.size());
        } else if (change == u"edit") {
            saved.units.first().text = QStringLiteral("Changed words");
            // The message quotes at most 40 characters of a text, so the expected one is cut to
            // that length too.
            mismatch = mismatch.arg(saved.units.size()).arg(firstText.left(40));
        } else {
            saved.book.id = QStringLiteral("user-ffffffffffffffff");
        }
        QVERIFY(QFile::remove(LocalBookStore::readerDocumentPath(id)));

        QVERIFY(
            !LocalEpubImporter::ensureReaderDocument(id, QStringLiteral("lantern.epub"), saved));
        // A document whose uids differ from the stored ones would lead saved positions to the
        // wrong place, so no file may appear.
        QVERIFY(!QFileInfo::exists(LocalBookStore::readerDocumentPath(id)));
        const QString failure = LocalEpubImporter::lastRebuildFailure().value_or(QString());
        QVERIFY2(failure.contains(
                     QLatin1String("Invalid EPUB format (saved reading anchors do not match).")),
                 qPrintable(failure));
        if (mismatch.isEmpty()) {
            QVERIFY(!LocalEpubImporter::lastAnchorMismatch());
        } else {
            QCOMPARE(LocalEpubImporter::lastAnchorMismatch(), mismatch);
            // The detail comes at the end of the general message, after a space.
            QVERIFY(failure.endsWith(QLatin1Char(' ') + mismatch));
        }

        // Straight through the import: the stage says where it failed.
        LocalEpubImporter::Options options;
        // These options ask for what ensureReaderDocument() wants from the importer: keep this
        // book's id, rebuild, and check against the given content. Called directly, the import
        // returns the error itself instead of only a text.
        options.existingBookId = id;
        options.rebuild = true;
        options.savedContent = saved;
        const auto result = LocalEpubImporter::importEpub(LocalBookStore::epubPath(id),
                                                          QStringLiteral("x.epub"), options);
        QVERIFY(!result);
        QCOMPARE(LocalImportStageError::from(result.error())->stage,
                 QStringLiteral("restore_anchors"));
        // The stage does not hide the cause: the same error still gives its case.
        QCOMPARE(localEpubImportErrorCase(result.error()), LocalEpubImportError::InvalidStructure);
    }

    // A book stored when units were cut from blocks only (no loose text
    // units) is rebuilt with that rule once the current rule's count differs.
    void olderUnitRuleIsTriedNext()
    {
        // Entries 3 and 4 of the small EPUB are its two chapter files; only the first of them is
        // replaced.
        QList<ZipEntry> entries = smallEpub();
        // The words directly in the body, outside any block, are a unit under the current rule and
        // none under the older one.
        const QByteArray loose
            = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
                                "xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                "<title>L</title></head><body>Loose words before the block.<p>A "
                                "block paragraph.</p></body></html>");
        entries[3].bytes = loose;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("loose.epub"));
        QVERIFY(writeZip(path, entries));
        // This local result hides the member of the same name; the lantern book plays no part in
        // this test.
        const auto imported = LocalEpubImporter::importEpub(path, QStringLiteral("loose.epub"));
        QVERIFY(imported);
        const QString bookId = imported->book.id;

        // The builder is called directly here, so the spine has to list the same chapter files in
        // the same order as the EPUB does.
        const QList<EpubReaderBuilder::SpineDoc> spine {
            { QStringLiteral("OEBPS/c1.xhtml"), QString::fromUtf8(loose) },
            { QStringLiteral("OEBPS/c2.xhtml"), QString::fromUtf8(entries[4].bytes) }
        };
        const auto older = EpubReaderBuilder::buildReaderDocument(
            bookId, spine, EpubReaderBuilder::UnitMode::BlockUnitsOnly);
        // The other rule is tried only when the counts differ, so the test needs a text on which
        // the two rules disagree.
        QVERIFY(older.units.size() < imported->units.size());
        // The book's own fields stay as imported; chapters and units are replaced together, as
        // each unit names its chapter by id.
        BookContentResponse stored = *imported;
        stored.chapters = older.chapters;
        stored.units = older.units;

        QVERIFY(QFile::remove(LocalBookStore::readerDocumentPath(bookId)));
        const auto rebuilt
            = LocalEpubImporter::ensureReaderDocument(bookId, QStringLiteral("loose.epub"), stored);
        QVERIFY2(rebuilt, qPrintable(LocalEpubImporter::lastRebuildFailure().value_or(QString())));
        QStringList olderUids;
        for (const Unit &u : older.units)
            olderUids << u.uid;
        // An exact comparison: a unit for the loose words would show up as an additional uid.
        QCOMPARE(attributeValues(*rebuilt, QStringLiteral("data-uid")), olderUids);
        // The first attempt with the current rule did not match, but that is no longer noted once
        // the second one has.
        QVERIFY(!LocalEpubImporter::lastAnchorMismatch());
    }

    // With neither a document nor an EPUB there is nothing to read and nothing to build from, so
    // the opening fails and says why.
    void withoutStoredEpub()
    {
        QVERIFY(QFile::remove(LocalBookStore::readerDocumentPath(id)));
        QVERIFY(QFile::remove(LocalBookStore::epubPath(id)));
        QVERIFY(!LocalEpubImporter::ensureReaderDocument(id, QStringLiteral("lantern.epub")));
        QCOMPARE(LocalEpubImporter::lastRebuildFailure(), QStringLiteral("no local epub"));
    }

    // Chapters that map to one stored chapter get distinct section ids.
    void sectionIdsStayUnique()
    {
        // Three rebuilt chapters with one unit each; the stored content below has the same texts
        // but puts all three units in the single chapter "c".
        const QList<Unit> rebuilt {
            unit(QStringLiteral("u1"), QStringLiteral("c1"), 1, QStringLiteral("One")),
            unit(QStringLiteral("u2"), QStringLiteral("c2"), 2, QStringLiteral("Two")),
            unit(QStringLiteral("u3"), QStringLiteral("c3"), 3, QStringLiteral("Three"))
        };
        BookContentResponse stored;
        // Has to be the id that unit() gives, since content of another book is refused.
        stored.book.id = QStringLiteral("b");
        stored.units
            = { unit(QStringLiteral("s1"), QStringLiteral("c"), 1, QStringLiteral("One")),
                unit(QStringLiteral("s2"), QStringLiteral("c"), 2, QStringLiteral("Two")),
                unit(QStringLiteral("s3"), QStringLiteral("c"), 3, QStringLiteral("Three")) };
        const QString document = QStringLiteral(
            "<!DOCTYPE html><html><body><section class=\"folivo-chapter\" id=\"c1\"><p "
            "data-uid=\"u1\">One</p></section>"
            "<section class=\"folivo-chapter\" id=\"c2\"><p data-uid=\"u2\">Two</p></section>"
            "<section class=\"folivo-chapter\" id=\"c3\"><p "
            "data-uid=\"u3\">Three</p></section></body></html>");
        // Called on its own with plain values, so the replacement of the ids is tested apart from
        // the files and the building.
        const auto restored = LocalEpubImporter::restoreAnchors(rebuilt, document, stored);
        QVERIFY(restored);
        // The first section takes the stored id as it is. The others add the stored uid of their
        // unit, so "c" becomes "c-s2" and "c-s3" and links inside the document stay unambiguous.
        QCOMPARE(sectionIds(*restored), (QStringList { u"c"_qs, u"c-s2"_qs, u"c-s3"_qs }));
        QCOMPARE(attributeValues(*restored, QStringLiteral("data-uid")),
                 (QStringList { u"s1"_qs, u"s2"_qs, u"s3"_qs }));

        // An element whose uid no rebuilt unit has makes the restoration give nothing.
        QString stray = document;
        // The unit u3 now has no element and the element u9 has no unit. Leaving u9 in place would
        // give a document with a uid the stored book does not know.
        stray.replace(QStringLiteral("data-uid=\"u3\""), QStringLiteral("data-uid=\"u9\""));
        QVERIFY(!LocalEpubImporter::restoreAnchors(rebuilt, stray, stored));
    }
};

// Runs the tests with a core application and no window system. The generated file included after
// it is needed because the test class, with its Q_OBJECT, is declared in a source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_ReaderDocumentRebuild)
#include "tst_ReaderDocumentRebuild.moc"
