// A book's action menu (entries by book state, the Favorites submenu on the
// real collection store), the collection book picker's counts and writes,
// the edit dialog's round trip through the library store (titles, authors
// and covers, bad input included), and the facts of the information sheet
// read from real imported books.

#include "LibraryTestRoot.h"
#include "LibraryWindowTestSupport.h"
#include "RunToEnd.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/window/BookActionMenu.h"
#include "library/window/BookCoverPick.h"
#include "library/window/BookInfoDetails.h"
#include "library/window/BookInfoEdit.h"
#include "library/window/BookInfoGroup.h"
#include "library/window/BookListRowMeta.h"
#include "library/window/CollectionBookPickerModel.h"
#include "library/window/LibraryController.h"

#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace folivo;

// Lets the input struct travel in a QVariant, which addColumn() and QFETCH need. The macro has to
// stand outside any namespace and before the first use of the type as a test column.
Q_DECLARE_METATYPE(BookActionMenuInput)

namespace {

// One code per entry: "login", "progress:40", "stop", "start", "again",
// "favorites", "remove:<name>", "rename", "info", "delete", "|".
QStringList codes(const QList<BookActionItem> &items)
{
    using Kind = BookActionItem::Kind;
    QStringList out;
    for (const BookActionItem &item : items) {
        // There is no default case: a kind without its own case adds nothing, so the list would
        // come up one entry short against the expected codes.
        switch (item.kind) {
        case Kind::login:
            out << "login";
            break;
        case Kind::digestProgress:
            // The percentage is part of the code, so comparing codes also checks how a digest
            // fraction was turned into whole percent.
            out << QStringLiteral("progress:%1").arg(item.percent);
            break;
        case Kind::digestStop:
            out << "stop";
            break;
        case Kind::digestStart:
            out << "start";
            break;
        case Kind::digestAgain:
            out << "again";
            break;
        case Kind::collections:
            out << "favorites";
            break;
        case Kind::removeFromCollection:
            out << "remove:" + item.collectionName;
            break;
        case Kind::rename:
            out << "rename";
            break;
        case Kind::exportBackup:
            out << "export";
            break;
        case Kind::info:
            out << "info";
            break;
        case Kind::deleteBook:
            out << "delete";
            break;
        case Kind::divider:
            out << "|";
            break;
        }
    }
    return out;
}

// True only when the file opened and took every byte. WriteOnly truncates an existing file, so a
// name can be reused; QFile closes the file when it goes out of scope, before the caller reads the
// path.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One tag fills both the language list and the QLocale, so wording and number format cannot
// disagree within a test.
BookInfoDetails::Language language(const QString &first)
{
    return BookInfoDetails::Language { { first }, QLocale(first) };
}

} // namespace

// Every test function, and every data row of one, runs between init() and cleanup() on its own
// LibraryTestRoot, so collections and settings made through it do not carry over. Tests reach the
// stores through that root or through the static LocalBookStore calls, and build a controller only
// where the save path or the listing matters.
class tst_BookMenus : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Lives as long as the test object, not as long as one test: files written here stay for later
    // tests and rows. Anything that must start without a file needs a name no other test uses.
    QTemporaryDir sources;

    // The reference points into the current root, so it must not be kept past cleanup().
    CollectionStore &collections() { return root->services().collections; }

    // Writes the text as UTF-8 and imports it, returning the new book's id. A failed write and a
    // failed import both give an empty string, so callers that depend on the book check isEmpty()
    // first.
    QString importText(const QString &fileName, const QString &text)
    {
        const QString path = sources.filePath(fileName);
        if (!writeFile(path, text.toUtf8()))
            return {};
        const Expected<BookContentResponse> imported
            = LocalTextImporter::importText(path, fileName);
        return imported ? imported->book.id : QString();
    }

    // Wires a controller to the current root and starts the first load. The listing is not ready
    // on return: callers wait for hasLoadedBooks() and for isLoading() to end. The controller is
    // handed raw pointers into the root, so it has to be gone before cleanup(); holding it in a
    // local of the test does that.
    std::unique_ptr<LibraryController> makeController()
    {
        LibraryController::Services s;
        s.defaults = &root->defaults();
        s.notifications = &root->notifications();
        s.clock = &root->clock();
        s.collections = &collections();
        auto controller = std::make_unique<LibraryController>(std::move(s));
        controller->reloadBooks();
        return controller;
    }

    // The title falls back to the id, for tests that only look at membership.
    static LibraryBook book(const QString &id, const QString &title = QString())
    {
        return libraryBook(id, title.isEmpty() ? id : title);
    }

private Q_SLOTS:
    // A failed check here makes QTest skip the test function, so no test runs without a usable
    // temporary directory.
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        QVERIFY(sources.isValid());
    }
    // Runs after a failed test too. By then the test's locals, controllers included, are
    // destroyed, so nothing still points into the root.
    void cleanup() { root.reset(); }

    // ---- The action menu ----------------------------------------------------------------

    void menuItems_data()
    {
        QTest::addColumn<BookActionMenuInput>("input");
        QTest::addColumn<QStringList>("expected");

        // Each input below starts as a copy of an earlier one and changes a few fields. A change
        // to this one therefore reaches the rows derived from it as well.
        BookActionMenuInput local; // a built-in book on this device, signed out
        local.isDownloaded = true;
        QTest::newRow("signed out, local, not digested")
            << local
            << QStringList { "login", "|", "start", "|", "favorites", "info", "|", "delete" };

        // Signing in removes "login" and its divider; isLocalPrivate brings "rename". The
        // cloud-only row below is signed in without isLocalPrivate and has no "rename".
        BookActionMenuInput user = local; // the user's own book, signed in
        user.isSignedIn = true;
        user.isLocalPrivate = true;
        QTest::newRow("signed in, user book")
            << user << QStringList { "start", "|", "favorites", "rename", "info", "|", "delete" };

        BookActionMenuInput scanned = user; // a scanned PDF offers the same entries
        QTest::newRow("scanned user book")
            << scanned
            << QStringList { "start", "|", "favorites", "rename", "info", "|", "delete" };

        // A ready digest leaves nothing to start, so "start" goes together with the divider after
        // it. The folder's name ends up in the code, which shows that the entry names the folder
        // being viewed.
        BookActionMenuInput inFolder = user;
        inFolder.digestReady = true;
        inFolder.currentCollection = BookActionMenuInput::CollectionRef { "F1", "Shelf" };
        QTest::newRow("digested, in a folder view")
            << inFolder
            << QStringList { "favorites", "remove:Shelf", "rename", "info", "|", "delete" };

        // digestReady is still true from the copy, so this row also shows that an expired index
        // wins over a ready one. Clearing the folder takes the "remove" entry away.
        BookActionMenuInput expired = inFolder;
        expired.vectorExpired = true;
        expired.currentCollection.reset();
        QTest::newRow("digest expired")
            << expired
            << QStringList { "again", "|", "favorites", "rename", "info", "|", "delete" };

        // isDownloaded and digestReady keep their defaults here; the account's own flag is enough
        // to hide "start".
        BookActionMenuInput cloudOnly; // signed in, not on this device, digested in the account
        cloudOnly.isSignedIn = true;
        cloudOnly.cloudDigestReady = true;
        QTest::newRow("cloud-only, digested in the account")
            << cloudOnly << QStringList { "favorites", "info", "|", "delete" };

        // cloudDigestReady is an optional with three states. A plain false brings "start" back,
        // while the next input clears it to unknown.
        BookActionMenuInput cloudPending = cloudOnly;
        cloudPending.cloudDigestReady = false;
        QTest::newRow("cloud-only, account not digested")
            << cloudPending << QStringList { "start", "|", "favorites", "info", "|", "delete" };

        // With the account's state unknown and a digest running on another device, the menu offers
        // neither "start" nor "stop", and shows no progress.
        BookActionMenuInput elsewhere = cloudOnly;
        elsewhere.cloudDigestReady.reset();
        elsewhere.digestRunningElsewhere = true;
        QTest::newRow("digesting on another device")
            << elsewhere << QStringList { "favorites", "info", "|", "delete" };

        // The fraction is held within 0 to 1 and cut down to whole percent, not rounded: -0.5
        // gives 0, 1.7 gives 100, and 0.999 gives 99, so a digest just short of its end does not
        // read as complete.
        for (const auto &[name, fraction, percent] :
             { std::tuple { "digesting 0.4", 0.4, 40 }, std::tuple { "digesting 0", 0.0, 0 },
               std::tuple { "digesting below 0", -0.5, 0 },
               std::tuple { "digesting 0.999", 0.999, 99 },
               std::tuple { "digesting above 1", 1.7, 100 } }) {
            BookActionMenuInput digesting = user;
            digesting.digestInFlight = true;
            digesting.digestFraction = fraction;
            // In flight wins over a current index.
            digesting.digestReady = true;
            QTest::newRow(name) << digesting
                                << QStringList { QStringLiteral("progress:%1").arg(percent),
                                                 "stop",
                                                 "|",
                                                 "favorites",
                                                 "rename",
                                                 "info",
                                                 "|",
                                                 "delete" };
        }
    }
    void menuItems()
    {
        QFETCH(BookActionMenuInput, input);
        QFETCH(QStringList, expected);
        // The rows check which entries appear and in what order; the loop below then checks the
        // flags of every entry a row produced, so a new row covers both.
        const QList<BookActionItem> items = input.menuItems();
        QCOMPARE(codes(items), expected);
        for (const BookActionItem &item : items) {
            // Only the progress entry is disabled; stop and delete are destructive.
            QCOMPARE(item.isEnabled(), item.kind != BookActionItem::Kind::digestProgress);
            QCOMPARE(item.isDestructive(),
                     item.kind == BookActionItem::Kind::digestStop
                         || item.kind == BookActionItem::Kind::deleteBook);
            // Holds in both directions: a divider has no symbol, and every other entry has one.
            QCOMPARE(item.symbol().isEmpty(), item.kind == BookActionItem::Kind::divider);
        }
    }

    void menuEntryTitlesAndEquality()
    {
        BookActionItem progress = BookActionItem::make(BookActionItem::Kind::digestProgress);
        // The percentage is set after make(), and title() is read after that, so the text comes
        // from the field's current value.
        progress.percent = 41;
        QCOMPARE(progress.title(), "Digesting… (41%)");
        BookActionItem other = progress;
        other.percent = 42;
        // The percentage takes part in equality: two progress entries that differ only in 41 and
        // 42 are different entries.
        QVERIFY(!(progress == other));
        BookActionItem remove = BookActionItem::make(BookActionItem::Kind::removeFromCollection);
        remove.collectionName = "Shelf";
        QCOMPARE(remove.title(), "Remove from \"Shelf\"");
        QCOMPARE(BookActionItem::make(BookActionItem::Kind::digestAgain).symbol(),
                 "arrow.clockwise");
    }

    // The Favorites submenu on the real store: marks by membership, and what
    // choosing a folder does to it.
    void favoritesSubMenu()
    {
        // The store carries its state through the whole test: each step below starts from the
        // members the step before left behind, so the order of the blocks matters.
        const BookCollection shelf = collections().create("Shelf");
        const BookCollection empty = collections().create("Empty");
        collections().addBook("user-a", shelf.id);
        using Mark = CollectionSubMenu::Row::Mark;

        QList<CollectionSubMenu::Row> rows
            = CollectionSubMenu::rows(collections().collections(), { book("user-a") });
        // One row per folder. Shelf, created first, is row 0 and holds the only book asked about;
        // Empty is row 1.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).mark, Mark::all);
        QCOMPARE(rows.at(0).symbol(), "checkmark");
        QCOMPARE(rows.at(1).mark, Mark::none);
        QVERIFY(rows.at(1).symbol().isEmpty());
        rows = CollectionSubMenu::rows(collections().collections(),
                                       { book("user-a"), book("user-b") });
        // One of the two books is a member, which is neither all nor none.
        QCOMPARE(rows.at(0).mark, Mark::partial);
        QCOMPARE(rows.at(0).symbol(), "minus");
        // An empty list of books counts as held by every folder.
        QCOMPARE(CollectionSubMenu::rows(collections().collections(), {}).at(1).mark, Mark::all);

        // Partly held: the missing books join, in the order given.
        QCOMPARE(CollectionSubMenu::choose(collections(), shelf.id,
                                           { book("user-c"), book("user-a"), book("user-b") }),
                 std::optional<QString>("Added to \"Shelf\""));
        // user-a was a member already, so it keeps its first place and is not added twice; user-c
        // and user-b are appended as they came in the selection.
        QCOMPARE(collections().bookIds(shelf.id), (QStringList { "user-a", "user-c", "user-b" }));
        // Held whole: every one leaves.
        QCOMPARE(
            CollectionSubMenu::choose(collections(), shelf.id, { book("user-a"), book("user-b") }),
            std::optional<QString>("Removed from \"Shelf\""));
        // user-c was not in the selection, so it stays although the selected books left.
        QCOMPARE(collections().bookIds(shelf.id), QStringList { "user-c" });
        // "Remove from" the folder shown.
        QCOMPARE(CollectionSubMenu::removeFromCurrent(collections(), shelf.id, "user-c"),
                 std::optional<QString>("Removed from \"Shelf\""));
        QVERIFY(collections().bookIds(shelf.id).isEmpty());
        // A folder deleted while the menu was open: nothing happens, nothing is told.
        collections().deleteCollection(empty.id);
        // An empty result is how choose() says that there is nothing to tell the user; a real
        // change returns the message text, as above.
        QCOMPARE(CollectionSubMenu::choose(collections(), empty.id, { book("user-a") }),
                 std::nullopt);
        // Only Shelf is left: choosing a deleted folder does not create it again.
        QCOMPARE(collections().collections().size(), 1);
    }

    // ---- The collection book picker -----------------------------------------------------

    void pickerOrdersFiltersAndCounts()
    {
        // user-c joins before user-a on purpose: the folder's order now differs from the
        // library's, so the check on orderedBooks() can tell which of the two the picker follows.
        const BookCollection shelf = collections().create("Shelf");
        collections().addBook("user-c", shelf.id);
        collections().addBook("user-a", shelf.id);
        // The picker is given the folder before it has any books; setBooks() or loadBooks()
        // supplies them afterwards.
        CollectionBookPickerModel picker(collections(), shelf.id, "Shelf");
        QCOMPARE(picker.title(), "Manage books in \"Shelf\"");
        QVERIFY(!picker.hasLoadedBooks());
        // The title is spelled with a plain e followed by the combining accent U+0301, two code
        // points where the later search text has one.
        LibraryBook cafe = libraryBook("user-d", QStringLiteral("Cafe\u0301 Society"), "B. Rook");
        picker.setBooks({ libraryBook("user-a", "Moss", "Anna Field"),
                          libraryBook("user-b", "Harbour", "Tom Salt"),
                          libraryBook("user-c", "Ferns", "Tom Salt"), cafe });
        // Members at opening first, each group in library order.
        QCOMPARE(idsOf(picker.orderedBooks()),
                 (QStringList { "user-a", "user-c", "user-b", "user-d" }));
        picker.setSearchText("  SALT ");
        // The search text is trimmed, compared without regard to case, and matched against the
        // author: "Salt" appears in no title. user-c still comes before user-b, because filtering
        // keeps the order with members first.
        QCOMPARE(idsOf(picker.filteredBooks()), (QStringList { "user-c", "user-b" }));
        // Composed and decomposed spellings match.
        picker.setSearchText(QStringLiteral("caf\u00e9"));
        QCOMPARE(idsOf(picker.filteredBooks()), QStringList { "user-d" });
        picker.setSearchText("nothing like it");
        QVERIFY(picker.filteredBooks().isEmpty());
        picker.setSearchText("   ");
        // Text made only of spaces counts as no search, so all four books are back.
        QCOMPARE(picker.filteredBooks().size(), 4);

        QCOMPARE(picker.applyTitle(), "Apply Changes");
        // Without a difference to write, apply() returns nothing rather than a change of zero and
        // zero, and the button keeps its neutral wording.
        QCOMPARE(picker.apply(), std::nullopt);
        // The counts are differences from the membership at opening. user-b and user-d were
        // outside, so checking them makes +2; user-a was a member, so toggling it makes one
        // removal.
        picker.toggle("user-b");
        picker.toggle("user-d");
        QCOMPARE(picker.applyTitle(), "+2 added");
        picker.toggle("user-a");
        QCOMPARE(picker.applyTitle(), QStringLiteral("+2 added / \u22121 removed"));
        // Checking never moves a row.
        QCOMPARE(idsOf(picker.orderedBooks()),
                 (QStringList { "user-a", "user-c", "user-b", "user-d" }));
        // A second toggle cancels the first. Both additions vanish from the count and only the
        // removal of user-a remains, so the label drops its "added" part.
        picker.toggle("user-b");
        picker.toggle("user-d");
        QCOMPARE(picker.applyTitle(), QStringLiteral("\u22121 removed"));
        // Leaves one addition, user-b, and one removal, user-a, pending for the apply() below.
        picker.toggle("user-b");
        // Nothing is written before apply.
        QCOMPARE(collections().bookIds(shelf.id), (QStringList { "user-c", "user-a" }));
        const std::optional<CollectionBookPickerModel::Change> change = picker.apply();
        QCOMPARE(change, (CollectionBookPickerModel::Change { 1, 1 }));
        // user-a left, user-c kept its place, and user-b was appended after it.
        QCOMPARE(collections().bookIds(shelf.id), (QStringList { "user-c", "user-b" }));
    }

    void pickerOfADeletedFolderReportsNothing()
    {
        const BookCollection shelf = collections().create("Shelf");
        CollectionBookPickerModel picker(collections(), shelf.id, "Shelf");
        picker.setBooks({ book("user-a"), book("user-b") });
        picker.toggle("user-a");
        picker.toggle("user-b");
        // Shows that changes really were pending before the folder goes, so the empty result of
        // apply() comes from the missing folder and not from an unchanged picker.
        QCOMPARE(picker.addedCount(), 2);
        collections().deleteCollection(shelf.id);
        QCOMPARE(picker.apply(), std::nullopt);
        // The folder was not brought back by writing the two books to it.
        QVERIFY(collections().collections().isEmpty());
        // A folder that never existed has no members to start from.
        CollectionBookPickerModel ghost(collections(), "NO-SUCH-FOLDER", "Ghost");
        // The picker can be built on an id the store does not know; each book then simply starts
        // unchecked.
        ghost.setBooks({ book("user-a") });
        QVERIFY(!ghost.isChecked("user-a"));
    }

    void pickerLoadsTheLibraryMostRecentFirst()
    {
        const QString first = importText("First.txt", "One.");
        const QString second = importText("Second.txt", "Two.");
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const BookCollection shelf = collections().create("Shelf");
        CollectionBookPickerModel picker(collections(), shelf.id, "Shelf");
        // The listing arrives later, so the wait below keeps the event loop running until it is
        // there, for ten seconds at most.
        picker.loadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(picker.hasLoadedBooks(), 10000);
        QCOMPARE(picker.filteredBooks().size(), 2);
    }

    // ---- The edit dialog's save ---------------------------------------------------------

    void initialAuthor_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Only this exact spelling is turned into an empty field. The comparison does not fold
        // case or trim, so the remaining rows come back unchanged, spaces included.
        QTest::newRow("placeholder") << "Unknown"
                                     << "";
        QTest::newRow("other case") << "unknown"
                                    << "unknown";
        QTest::newRow("more words") << "Unknown Author"
                                    << "Unknown Author";
        QTest::newRow("spaces around") << " Unknown "
                                       << " Unknown ";
        QTest::newRow("a name") << "R. Tern"
                                << "R. Tern";
    }
    void initialAuthor()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(BookInfoEdit::initialAuthor(stored), shown);
    }

    void saveRoundTrip_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("storedTitle");
        QTest::addColumn<QString>("storedAuthor");
        QTest::newRow("renamed") << "Shore Birds"
                                 << "R. Tern"
                                 << "Shore Birds"
                                 << "R. Tern";
        QTest::newRow("ends trimmed") << "  Shore Birds \n"
                                      << " R. Tern\t"
                                      << "Shore Birds"
                                      << "R. Tern";
        // The title falls back to the stored one, which the import took from the file name in
        // saveRoundTrip(). The author has no such fallback: an empty one is stored as empty.
        QTest::newRow("empty title keeps the stored one") << ""
                                                          << ""
                                                          << "Birds of the Coast"
                                                          << "";
        QTest::newRow("blank title keeps the stored one") << " \n\t "
                                                          << "R. Tern"
                                                          << "Birds of the Coast"
                                                          << "R. Tern";
        // Both fields are cut to 120 characters, not refused.
        QTest::newRow("10,000 characters") << QString(10000, u'a') << QString(10000, u'b')
                                           << QString(120, u'a') << QString(120, u'b');
        // Tab, bell, line feed, U+2028 and escape each become a space, so the words stay apart.
        // The U+0001 at the end leaves no trace, since the ends of the stored title carry no
        // spaces.
        QTest::newRow("control characters")
            << QStringLiteral("Shore\tBirds\u0007of\nthe\u2028Coast\u0001")
            << QStringLiteral("R.\u001bTern") << "Shore Birds of the Coast"
            << "R. Tern";
    }
    void saveRoundTrip()
    {
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, storedTitle);
        QFETCH(QString, storedAuthor);
        // The file name without its suffix becomes the title that the two "keeps the stored one"
        // rows expect back. Every row imports the file again, because init() has replaced the
        // root.
        const QString id = importText("Birds of the Coast.txt", "Gulls.\n\nTerns.");
        QVERIFY(!id.isEmpty());
        auto controller = makeController();
        // Waits out the load begun in makeController(), so that the later wait on isLoading()
        // concerns the listing after the save.
        QTRY_VERIFY_WITH_TIMEOUT(controller->hasLoadedBooks() && !controller->isLoading(), 20000);
        // runToEnd() drives the asynchronous save to its finish, so the checks below see its
        // result. The empty last argument means that no cover was picked.
        runToEnd(controller->commands().saveBookInfo(id, title, author, std::nullopt));
        QVERIFY(!controller->notices().errorMessage());
        // In the content file, and in the library as listed again.
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(id);
        QVERIFY(content);
        // Read from the stored content, not from the controller, so a title changed only in memory
        // would not pass.
        QCOMPARE(content->book.title, storedTitle);
        QCOMPARE(content->book.author, storedAuthor);
        // The list is read again in the background after a save; checking it at once could still
        // find the old title.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isLoading(), 20000);
        // A book missing from the list becomes an empty title and fails the comparison, instead of
        // dereferencing an empty optional.
        QCOMPARE(controller->listedBook(id).value_or(LibraryBook()).title, storedTitle);
        // Saving texts without a pick must not leave a cover file behind.
        QVERIFY(!LocalBookStore::coverPath(id));
    }

    void coverPick()
    {
        // A real image: decoded, encoded as PNG, and stored as the book's cover.
        QImage picture(200, 300, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, so it is filled before being saved.
        picture.fill(QColor("#2E5E3A"));
        const QString jpeg = sources.filePath("cover.jpg");
        QVERIFY(picture.save(jpeg, "JPG"));
        // The result is a variant holding either the decoded pick or a message for the user, so
        // the alternative is checked before std::get takes it out.
        BookCoverPick::Result result = BookCoverPick::decode(jpeg);
        QVERIFY(std::holds_alternative<BookCoverPick>(result));
        const BookCoverPick pick = std::get<BookCoverPick>(result);
        QCOMPARE(pick.image.size(), QSize(200, 300));
        // The source was a JPEG, so this signature proves that the bytes were encoded anew. The
        // hex escape ends before the P, which is not a hex digit.
        QVERIFY(pick.png.startsWith("\x89PNG"));

        const QString id = importText("Moss.txt", "Moss grows.");
        auto controller = makeController();
        QTRY_VERIFY_WITH_TIMEOUT(controller->hasLoadedBooks() && !controller->isLoading(), 20000);
        // Taken before the save, so the check below can demand a step of exactly one.
        const int version = controller->commands().coverVersion();
        runToEnd(controller->commands().saveBookInfo(id, "Moss", "", pick.png));
        QVERIFY(!controller->notices().errorMessage());
        QCOMPARE(controller->commands().coverVersion(), version + 1);
        const std::optional<QString> stored = LocalBookStore::coverPath(id);
        QVERIFY(stored);
        // Opens the stored file itself: it has to be an image that decodes, at the size picked.
        QCOMPARE(QImage(*stored).size(), QSize(200, 300));

        // A book whose texts cannot be written takes no cover either.
        const QString gone = importText("Gone.txt", "Soon gone.");
        // The missing content file is what makes the text save fail. The cover passed next is the
        // one that was stored without trouble above, so it cannot be the cause.
        QVERIFY(QFile::remove(LocalBookStore::contentPath(gone)));
        runToEnd(controller->commands().saveBookInfo(gone, "Gone", "", pick.png));
        QCOMPARE(controller->notices().errorMessage().value_or(QString()),
                 "The title and author could not be saved.");
        QVERIFY(!LocalBookStore::coverPath(gone));
    }

    void coverPickRefusals_data()
    {
        // The kind selects how coverPickRefusals() prepares the file and also ends its name, so
        // rows do not see each other's files. The message is a fragment that the full text has to
        // contain.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("not an image") << QByteArray("text") << "not an image";
        QTest::newRow("truncated image") << QByteArray("truncated") << "could not be read";
        // The strip is built from maxSide + 1, so this row keeps stepping over the bound by one
        // pixel if the bound changes.
        QTest::newRow("too wide") << QByteArray("wide") << "too large";
        // No branch prepares a file for this kind, so the path leads nowhere. It is refused with
        // the same words as a file that is not an image.
        QTest::newRow("missing file") << QByteArray("missing") << "not an image";
    }
    void coverPickRefusals()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, message);
        const QString path = sources.filePath("pick-" + QString::fromLatin1(kind));
        if (kind == "text") {
            QVERIFY(writeFile(path, "Just some words, not a picture."));
        } else if (kind == "truncated") {
            QImage picture(400, 400, QImage::Format_RGB32);
            picture.fill(Qt::red);
            // The path has no suffix for Qt to guess a format from, so the format must be named.
            QVERIFY(picture.save(path, "PNG"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Sixty bytes keep the PNG signature and the header with the dimensions, 33 bytes
            // together, but cut off the pixel data. The file is thus still recognised as an image
            // and fails only on reading, which is why its message differs from the text file's.
            QVERIFY(file.resize(60));
        } else if (kind == "wide") {
            // Past the bound on one side, tiny on disk.
            QImage strip(BookCoverPick::maxSide + 1, 1, QImage::Format_Mono);
            strip.fill(0);
            QVERIFY(strip.save(path, "PNG"));
        }
        // Goes through the asynchronous entry, while coverPick() uses the direct one, so both ways
        // in are exercised.
        const BookCoverPick::Result result = runToEnd(BookCoverPick::decodeAsync(path));
        // Has to come before std::get, which throws when the variant holds the other alternative.
        QVERIFY(std::holds_alternative<QString>(result));
        QVERIFY2(std::get<QString>(result).contains(message),
                 qPrintable(std::get<QString>(result)));
    }

    // ---- The information sheet's facts --------------------------------------------------

    void textBookDetails()
    {
        // "e" + combining acute and a family emoji are one character each.
        const QString id = importText(
            "Counting.txt",
            QStringLiteral(
                "Chapter 1\n\nCafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467.\n"));
        QVERIFY(!id.isEmpty());
        // The second argument says whether the book is a PDF. With false, characters and chapters
        // are counted and the page facts stay empty.
        const BookInfoDetails details = BookInfoDetails::compute(id, false, language("en"));
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(id);
        QVERIFY(content);
        // The expected number is counted from the units as stored, not from the source text, so
        // whatever the import does to line breaks does not disturb the comparison.
        qint64 expected = 0;
        qint64 utf16 = 0;
        for (const Unit &unit : content->units) {
            utf16 += unit.text.size();
            // The finder starts at position 0 and returns -1 after the last boundary, so every
            // positive result closes one visible character. An empty unit adds none.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, unit.text);
            while (finder.toNextBoundary() > 0)
                ++expected;
        }
        QCOMPARE(details.characterCount, std::optional<qint64>(expected));
        // Characters as a reader sees them, not UTF-16 units.
        QVERIFY(expected > 0 && expected < utf16);
        QCOMPARE(details.chapterCount, std::optional<qint64>(content->chapters.size()));
        QVERIFY(!details.pageCount && !details.pageSize);

        // No content file: nothing is known, nothing fails.
        QCOMPARE(BookInfoDetails::compute("user-0000000000000000", false, language("en")),
                 BookInfoDetails());
    }

    void pdfBookDetails()
    {
        const QString path = sources.filePath("letter.pdf");
        {
            // The inner scope matters: the painter is destroyed first, then the writer, which
            // finishes the file. The import below must not read it earlier.
            QPdfWriter writer(path);
            // Set before painting starts; a size set later would apply only from the next page on.
            writer.setPageSize(QPageSize(QPageSize::Letter));
            QPainter painter(&writer);
            painter.drawText(QPointF(100, 100), "The first page.");
            writer.newPage();
            painter.drawText(QPointF(100, 100), "The second page.");
        }
        const Expected<BookContentResponse> imported
            = LocalPdfImporter::importPdf(path, QStringLiteral("letter.pdf"));
        QVERIFY(imported);
        const QString id = imported->book.id;
        BookInfoDetails details = BookInfoDetails::compute(id, true, language("en"));
        // One page from the writer's start plus one from newPage().
        QCOMPARE(details.pageCount, std::optional<qint64>(2));
        QCOMPARE(details.pageSize, std::optional<QString>(QStringLiteral("8.5 \u00d7 11.0 in")));
        // The reverse of a text book: the page facts are filled and the text counts stay empty.
        QVERIFY(!details.characterCount && !details.chapterCount);
        details = BookInfoDetails::compute(id, true, language("zh-Hans"));
        // The same page in centimetres, because the unit follows the language: 8.5 × 2.54 = 21.59,
        // shown as 21.6, and 11 × 2.54 = 27.94, shown as 27.9.
        QCOMPARE(details.pageSize, std::optional<QString>(QStringLiteral("21.6 \u00d7 27.9 cm")));
        // The PDF file gone: the page count stays, from the content header.
        QVERIFY(QFile::remove(LocalBookStore::pdfPath(id)));
        details = BookInfoDetails::compute(id, true, language("en"));
        QCOMPARE(details.pageCount, std::optional<qint64>(2));
        // The size is measured from the PDF itself, so it goes with the file.
        QVERIFY(!details.pageSize);
        // Through the loader: a format written in capitals is still a PDF.
        LibraryBook listed = libraryBook(id, "Letter");
        listed.format = QStringLiteral("PDF");
        QVERIFY(BookInfoDetails::isPdf(listed));
        // load() takes the listing entry and no PDF flag, so the kind has to come from the format
        // text. The PDF is already removed, so the count of 2 again comes from the header.
        const BookInfoDetails loaded = runToEnd(BookInfoDetails::load(listed, language("en")));
        QCOMPARE(loaded.pageCount, std::optional<qint64>(2));
    }

    void formats_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("english") << "en" << qint64(123456) << "123,456";
        QTest::newRow("chinese below 10000") << "zh-Hans" << qint64(9999) << "9,999";
        // From 10,000 on, Chinese counts are given in units of ten thousand with one decimal, kept
        // even when it is zero. 123456 / 10000 = 12.3456, shown as 12.3; 9999 stays a grouped
        // number.
        QTest::newRow("chinese 10000") << "zh-Hans" << qint64(10000) << QStringLiteral("1.0 万");
        QTest::newRow("chinese 123456") << "zh-Hans" << qint64(123456) << QStringLiteral("12.3 万");
        QTest::newRow("traditional") << "zh-Hant" << qint64(123456) << QStringLiteral("12.3 萬");
    }
    void formats()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // The leading :: is needed because the fetched variable has the same name as the helper
        // function and hides it.
        QCOMPARE(BookInfoDetails::formatCount(count, ::language(language)), text);
    }

    void pageSizes()
    {
        QCOMPARE(BookInfoDetails::formatPageSize(612, 792, true), "8.5 \u00d7 11.0 in");
        QCOMPARE(BookInfoDetails::formatPageSize(595.28, 841.89, false), "21.0 \u00d7 29.7 cm");
    }

    void groups()
    {
        BookInfoGroup::Facts facts;
        // A fixed present, so nothing derived from the current time depends on the day the test
        // runs.
        facts.now = utc(2026, 3, 1);
        facts.language = language("en");
        // The last argument gives the book a progress of exactly 0.0, which is not the same as
        // having none. The format stays unset.
        LibraryBook text = libraryBook("user-a", "Moss", "Anna", utc(2026, 1, 2), 0.0);
        text.fileName = QStringLiteral("moss.txt");
        text.fileSize = 2048;

        // Joins the rows of all groups in display order, so one comparison covers both the order
        // of the groups and the rows within them.
        auto rowsOf = [](const QList<BookInfoGroup> &groups) {
            QStringList ids;
            for (const BookInfoGroup &group : groups)
                for (const BookInfoRow &row : group.rows)
                    ids.append(row.id);
            return ids;
        };
        // A row that exists without a value gives an empty optional, while a missing row gives a
        // text no row has. The checks against nullopt below therefore fail if a row disappears.
        auto value = [](const QList<BookInfoGroup> &groups, const QString &id) {
            for (const BookInfoGroup &group : groups)
                for (const BookInfoRow &row : group.rows)
                    if (row.id == id)
                        return row.value;
            return std::optional<QString>(QStringLiteral("no such row"));
        };

        // While loading: every group and row, no detail-fed values.
        QList<BookInfoGroup> groups = BookInfoGroup::groups(text, std::nullopt, facts);
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0).title, "About the Book");
        QCOMPARE(rowsOf(groups),
                 (QStringList { "format", "file", "size", "chars", "chapters", "progress",
                                "lastRead", "bookmarks", "imported", "digest", "digestAt" }));
        QCOMPARE(value(groups, "file"), std::optional<QString>("moss.txt"));
        // The listing entry carries no format, and the sheet leaves the value out instead of
        // guessing one from the file name.
        QCOMPARE(value(groups, "format"), std::nullopt);
        QCOMPARE(value(groups, "chars"), std::nullopt);
        QCOMPARE(value(groups, "progress"), std::nullopt); // 0 is not "0%"
        QCOMPARE(value(groups, "bookmarks"), std::nullopt);
        QCOMPARE(value(groups, "digest"), std::nullopt);
        // Only the year is checked, so the wording of the date can change without breaking the
        // test.
        QVERIFY(value(groups, "imported").value_or(QString()).contains("2026"));

        BookInfoDetails details;
        details.characterCount = 12345;
        // A chapter count of zero is a known fact and is shown as "0", unlike the reading progress
        // of zero above, which stays empty.
        details.chapterCount = 0;
        facts.bookmarkCount = 3;
        facts.digest = DigestStatusLabel::Phase::failed;
        groups = BookInfoGroup::groups(text, details, facts);
        QCOMPARE(value(groups, "chars"), std::optional<QString>("12,345"));
        QCOMPARE(value(groups, "chapters"), std::optional<QString>("0"));
        QCOMPARE(value(groups, "bookmarks"), std::optional<QString>("3"));
        QCOMPARE(value(groups, "digest"), std::optional<QString>("Digest Failed"));
        // Of all the rows, the digest row alone leads to a further view.
        for (const BookInfoGroup &group : groups)
            for (const BookInfoRow &row : group.rows)
                QCOMPARE(row.opensDigestDetail, row.id == "digest");

        LibraryBook pdf = text;
        // Mixed case is still recognised: the pages and page size rows take the place of
        // characters and chapters, and the format is shown as "PDF".
        pdf.format = QStringLiteral("Pdf");
        QCOMPARE(rowsOf(BookInfoGroup::groups(pdf, std::nullopt, facts)).mid(0, 5),
                 (QStringList { "format", "file", "size", "pages", "pageSize" }));
        QCOMPARE(value(BookInfoGroup::groups(pdf, std::nullopt, facts), "format"),
                 std::optional<QString>("PDF"));

        // A MOBI book held here as the account's EPUB: the sheet and the list
        // row name the EPUB and its size, not the original's.
        LibraryBook mobi = text;
        // The original's format and size stay set next to the held ones, so the checks prove that
        // the held values win rather than merely fill a gap.
        mobi.format = QStringLiteral("mobi");
        mobi.fileSize = 2'000'000;
        mobi.heldFormat = QStringLiteral("epub");
        mobi.heldFileSize = 1'500'000;
        const QList<BookInfoGroup> mobiGroups = BookInfoGroup::groups(mobi, std::nullopt, facts);
        QCOMPARE(value(mobiGroups, "format"), std::optional<QString>("EPUB"));
        QCOMPARE(value(mobiGroups, "size"), std::optional<QString>("1.5 MB"));
        // The expected size is formatted with the default locale by the same Qt call, so the
        // decimal sign of the machine running the test does not matter.
        const QStringList meta = BookListRowMeta::metaParts(
            mobi, facts.now, BookListRowMeta::InterfaceLanguage::english);
        QVERIFY2(
            meta.contains(QLocale().formattedDataSize(1'500'000, 1, QLocale::DataSizeSIFormat)),
            qPrintable(meta.join(u'|')));
        // Without held values the sheet falls back to the original's own, MOBI and 2,000,000
        // bytes, which is 2.0 MB in decimal units.
        mobi.heldFormat.reset();
        mobi.heldFileSize.reset();
        QCOMPARE(value(BookInfoGroup::groups(mobi, std::nullopt, facts), "format"),
                 std::optional<QString>("MOBI"));
        QCOMPARE(value(BookInfoGroup::groups(mobi, std::nullopt, facts), "size"),
                 std::optional<QString>("2.0 MB"));

        // Near the end counts as finished: 0.98 already reads 100%. Elsewhere the value is
        // rounded, unlike the digest percentage, so 42.5 becomes 43. A tiny progress such as 0.004
        // shows "0%", whereas exactly zero shows nothing in the sheet above.
        QCOMPARE(BookInfoGroup::progressText(BookProgress { 0.98, {}, {} }),
                 std::optional<QString>("100%"));
        QCOMPARE(BookInfoGroup::progressText(BookProgress { 0.004, {}, {} }),
                 std::optional<QString>("0%"));
        QCOMPARE(BookInfoGroup::progressText(BookProgress { 0.425, {}, {} }),
                 std::optional<QString>("43%"));
    }
};

// Creates the application object before the tests run; drawing text with QPainter needs it, and so
// do the waits that turn the event loop. The .moc include has to follow because the Q_OBJECT class
// is defined in this source and not in a header.
QTEST_MAIN(tst_BookMenus)
#include "tst_BookMenus.moc"
