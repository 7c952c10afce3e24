// The library's orders, content filter and the small values around them:
// sort keys over a fixture library, the memo, the stored view choices, the
// reading, Digest and format filters, format groups, scope equality and the
// menu and empty-state texts.

#include "LibraryTestRoot.h"
#include "LibraryWindowTestSupport.h"
#include "app/InterfaceTranslations.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/DataSizeText.h"
#include "library/window/BookDisplayModel.h"
#include "library/window/BookListRowMeta.h"
#include "library/window/BookSelectionAction.h"
#include "library/window/LibraryContentFilter.h"
#include "library/window/LibraryEmptyState.h"
#include "library/window/LibraryMenuItem.h"
#include "library/window/LibraryPrefs.h"
#include "library/window/LibraryScope.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include <QScopeGuard>
#include <QTest>

using namespace folivo;

// Checks how the library sorts, filters and describes its books by comparing results with literal
// expected values. Most tests come in pairs: QtTest calls a function ending in _data() to fill a
// table, then runs the slot of the same name once per row, which reads its columns back through
// QFETCH. The metatype declarations let library types travel as such columns. Books are built in
// memory by libraryBook(), and results are mostly compared as lists of ids. The slots share no
// fields, but the installed interface language is process-wide, so the test that changes it puts
// English back after each row.
Q_DECLARE_METATYPE(folivo::LibrarySortKey)
Q_DECLARE_METATYPE(folivo::LibraryContentFilter)
Q_DECLARE_METATYPE(folivo::BookDisplayModel)

namespace {

// Five books whose orders differ under every key.
QList<LibraryBook> fixtureLibrary()
{
    // The arguments run id, title, author, import date, progress fraction, progress time, format.
    // The expected orders in sortKeys_data() are worked out from these values, and
    // memoSortsAgainWhenABookChanges() reaches "e" by its index 4, so a book added, moved or
    // edited here means revisiting both.
    return {
        // read yesterday (fractional seconds), imported long ago
        libraryBook("a", "banana", "Zed", utc(2020, 1, 1), 0.5, "2025-06-01T09:30:00.250Z", "epub"),
        // never read, imported recently
        libraryBook("b", "Apple", "adams", utc(2025, 5, 1), std::nullopt, {}, "pdf"),
        // progress time that does not parse: falls back to its import date
        libraryBook("c", "apple", "Baker", utc(2024, 1, 1), 1.0, "yesterday", "DOCX"),
        // no dates at all
        libraryBook("d", "Cherry", "baker", std::nullopt, 0.0, {}, std::nullopt),
        // no dates either: keeps its place after "d"
        libraryBook("e", "cherry", "Adams", std::nullopt, 0.979, "", "txt"),
    };
}

} // namespace

// The class holds no state of its own: each slot builds the books, stores and models it needs, and
// what a row needs from its table arrives through QFETCH.
class tst_LibraryDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives one sort key and the ids in the order it must produce. Under "recent" a book
    // with no usable progress time competes with its import date: "a" (June 2025) comes before "b"
    // (imported May 2025) and "c" (imported 2024), and the undated "d" and "e" close the list in
    // their original order.
    void sortKeys_data()
    {
        QTest::addColumn<LibrarySortKey>("key");
        QTest::addColumn<QStringList>("order");
        // "c" parses no progress time and sorts by its import date (2024).
        QTest::newRow("recent") << LibrarySortKey::recent
                                << QStringList { "a", "b", "c", "d", "e" };
        // Progress plays no part: "a" was imported in 2020.
        QTest::newRow("added") << LibrarySortKey::added << QStringList { "b", "c", "a", "d", "e" };
        // Case counts, so "Apple" and "apple" are not the same; each keeps a
        // stable place in the collation.
        QTest::newRow("name") << LibrarySortKey::name << QStringList { "c", "b", "a", "e", "d" };
        // Between names that differ only in case the lower-case one goes first: adams, Adams,
        // baker, Baker, Zed. The titles follow the same rule, with "apple" before "Apple" and
        // "cherry" before "Cherry".
        QTest::newRow("author") << LibrarySortKey::author
                                << QStringList { "b", "e", "d", "c", "a" };
    }
    void sortKeys()
    {
        QFETCH(LibrarySortKey, key);
        QFETCH(QStringList, order);
        // Both entry points must agree. sortedBooks() meets the same five books under one key
        // after another, so an order remembered for one key must not be handed out for the next.
        QCOMPARE(idsOf(LibraryPrefs::sortBooks(key, fixtureLibrary())), order);
        QCOMPARE(idsOf(LibraryPrefs::sortedBooks(key, fixtureLibrary())), order);
        QVERIFY(LibraryPrefs::sortedBooks(key, {}).isEmpty());
    }

    void equalTitlesKeepTheirOrder()
    {
        // The three books differ in nothing but their id, so every key sees a tie and has to leave
        // them in the order they came in. Looping over allSortKeys() brings a newly listed key
        // under the same rule.
        const QList<LibraryBook> books { libraryBook("x", "Same", "Same"),
                                         libraryBook("y", "Same", "Same"),
                                         libraryBook("z", "Same", "Same") };
        for (LibrarySortKey key : LibraryPrefs::allSortKeys())
            QCOMPARE(idsOf(LibraryPrefs::sortBooks(key, books)), (QStringList { "x", "y", "z" }));
    }

    void memoSortsAgainWhenABookChanges()
    {
        // The first call gives the memo an order with "a" on top. After it only the progress of
        // "e" changes, while the ids, titles and number of books stay the same.
        QList<LibraryBook> books = fixtureLibrary();
        QCOMPARE(LibraryPrefs::sortedBooks(LibrarySortKey::recent, books).first().id, "a");
        // "e" is read now: any changed field makes the memo sort again.
        books[4].progress = BookProgress { 0.5, std::nullopt, "2025-06-02T10:00:00Z" };
        // The new time, 2 June 10:00, is later than the 1 June 09:30 of "a", so "e" must lead. A
        // memo that compared only ids or the number of books would still answer "a".
        QCOMPARE(LibraryPrefs::sortedBooks(LibrarySortKey::recent, books).first().id, "e");
    }

    // A progress time needs a date, a time of day and a zone, either Z or an offset such as
    // +02:00. Fractions of a second are optional. A text that fails here is what sends a book such
    // as "c" in the fixture back to its import date.
    void progressTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::newRow("whole seconds") << "2025-06-01T09:30:00Z" << true;
        QTest::newRow("fraction") << "2025-06-01T09:30:00.123Z" << true;
        QTest::newRow("offset") << "2025-06-01T09:30:00+02:00" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("date only") << "2025-06-01" << false;
        QTest::newRow("no zone") << "2025-06-01T09:30:00" << false;
        QTest::newRow("words") << "yesterday" << false;
    }
    void progressTime()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        // Only whether the text parses is compared here; the "recent" row of sortKeys() depends on
        // the moment it stands for.
        QCOMPARE(ProgressTime::parse(text).has_value(), parses);
    }

    // The steps build on each other in one store: first the defaults with nothing chosen, then an
    // unknown stored value, then a real choice written and read back.
    void storedChoices()
    {
        LibraryTestRoot root;
        Defaults &defaults = root.defaults();
        QCOMPARE(LibraryPrefs::storedSortKey(defaults), LibrarySortKey::recent);
        QCOMPARE(LibraryPrefs::storedViewMode(defaults), LibraryViewMode::list);
        // A stored word that names no sort key reads as recent instead of failing, so a value this
        // build does not know still gives a usable order.
        defaults.setValue(LibraryPrefs::sortKeyKey, QStringLiteral("popularity"));
        QCOMPARE(LibraryPrefs::storedSortKey(defaults), LibrarySortKey::recent);
        LibraryPrefs::storeSortKey(defaults, LibrarySortKey::author);
        // The raw stored text is checked as well as the choice. If the spelling of a key changed,
        // choices already saved would no longer be recognised and would fall back to recent.
        QCOMPARE(defaults.value(LibraryPrefs::sortKeyKey).toString(), "author");
        LibraryPrefs::storeViewMode(defaults, LibraryViewMode::grid);
        // The view mode is kept as a boolean under the grid key, true meaning grid, and not as a
        // word like the sort key.
        QCOMPARE(defaults.value(LibraryPrefs::gridViewKey).toBool(), true);
        QCOMPARE(LibraryPrefs::storedViewMode(defaults), LibraryViewMode::grid);
    }

    void contentFilter_data()
    {
        QTest::addColumn<LibraryContentFilter>("filter");
        QTest::addColumn<QStringList>("kept");
        // Builds one filter per row. The group is a position in standardGroups(), where 0 is EPUB
        // and 2 is Word, so reordering that list changes what these rows test. Without a group the
        // format stays unset and does not restrict anything.
        const auto with
            = [](ReadingProgressFilter progress, TongduFilter digest, std::optional<int> group) {
                  LibraryContentFilter filter;
                  filter.progress = progress;
                  filter.digest = digest;
                  if (group)
                      filter.format = LibraryFormatGroup::standardGroups().at(*group);
                  return filter;
              };
        using P = ReadingProgressFilter;
        using T = TongduFilter;
        QTest::newRow("default") << with(P::all, T::all, {})
                                 << QStringList { "user-a", "user-b", "user-c", "d", "user-e" };
        // 0.979 still reading; 0 and no progress are neither.
        QTest::newRow("reading") << with(P::reading, T::all, {})
                                 << QStringList { "user-a", "user-e" };
        QTest::newRow("finished at 0.98 and 1")
            << with(P::finished, T::all, {}) << QStringList { "user-c", "d" };
        // Only "user-a" and "d" have an entry in the facts map that contentFilter() builds.
        QTest::newRow("digest ready")
            << with(P::all, T::ready, {}) << QStringList { "user-a", "d" };
        // A built-in book is always kept by "Not Ready", even with an index.
        QTest::newRow("not ready")
            << with(P::all, T::pending, {}) << QStringList { "user-b", "user-c", "d", "user-e" };
        QTest::newRow("word: DOCX and doc")
            << with(P::all, T::all, 2) << QStringList { "user-c", "d" };
        QTest::newRow("epub") << with(P::all, T::all, 0) << QStringList { "user-a" };
        // The three conditions are joined by "and": finished keeps "user-c" and "d", digest ready
        // keeps "user-a" and "d", Word keeps "user-c" and "d", which leaves "d" alone.
        QTest::newRow("all three") << with(P::finished, T::ready, 2) << QStringList { "d" };
    }
    void contentFilter()
    {
        QFETCH(LibraryContentFilter, filter);
        QFETCH(QStringList, kept);
        // The fractions sit on both sides of the finished limit: 0.98 counts as finished and 0.979
        // as still reading. "DOCX" in capitals checks that formats are matched without regard to
        // case.
        const QList<LibraryBook> books {
            libraryBook("user-a", "A", {}, {}, 0.5, {}, "epub"),
            libraryBook("user-b", "B", {}, {}, std::nullopt, {}, std::nullopt),
            libraryBook("user-c", "C", {}, {}, 0.98, {}, "DOCX"),
            libraryBook("d", "D", {}, {}, 1.0, {}, "doc"),
            libraryBook("user-e", "E", {}, {}, 0.979, {}, "txt"),
        };
        // "user-b", "user-c" and "user-e" have no entry on purpose: a book missing from the map
        // counts as not ready and must not be dropped by that filter.
        LibraryFactsMap facts;
        facts.insert("user-a", { true, true });
        facts.insert("d", { true, true });
        QCOMPARE(idsOf(filter.apply(books, facts)), kept);
    }

    void filterActivityAndFormats()
    {
        LibraryContentFilter filter;
        QVERIFY(!filter.isActive());
        // A format alone is enough to make the filter active, even with progress and digest left
        // at their defaults.
        filter.format = LibraryFormatGroup::standardGroups().at(3);
        QVERIFY(filter.isActive());
        // Only formats that belong to a group and occur in the library are offered, so "mobi" and
        // the book without a format add no label. EPUB is listed first although the PDF book comes
        // first, so the labels do not follow the order of the books.
        const QList<LibraryBook> books { libraryBook("1", "x", {}, {}, {}, {}, "PDF"),
                                         libraryBook("2", "y", {}, {}, {}, {}, "epub"),
                                         libraryBook("3", "z", {}, {}, {}, {}, "mobi"),
                                         libraryBook("4", "w") };
        QStringList labels;
        for (const LibraryFormatGroup &group : LibraryFormatGroup::available(books))
            labels.append(group.label);
        QCOMPARE(labels, (QStringList { "EPUB", "PDF" }));
        QVERIFY(LibraryFormatGroup::available({}).isEmpty());
        // These words differ from the enumerator names: finished is "Read" and pending is "Not
        // Ready".
        QCOMPARE(LibraryContentFilter::rawValue(ReadingProgressFilter::finished), "Read");
        QCOMPARE(LibraryContentFilter::rawValue(TongduFilter::pending), "Not Ready");
    }

    // Follows one model through its sources: the cloud coordinator first, then the two callbacks.
    // Sources refers to the coordinator by address, so cloud is declared before it and outlives
    // it.
    void displayModelFromItsSources()
    {
        CloudImportCoordinator cloud;
        BookDisplayModel::Sources sources;
        sources.cloudImport = &cloud;
        // Nothing known: nothing set.
        QCOMPARE(BookDisplayModel::make("user-a", std::nullopt, sources), BookDisplayModel());

        CloudImportFailure failure;
        failure.id = "f";
        // The failure is tied to a book by bookId. Its own id, "f", plays no part in the lookup,
        // and "user-b" stays unaffected.
        failure.bookId = QStringLiteral("user-a");
        cloud.setFailure(failure);
        QVERIFY(BookDisplayModel::make("user-a", std::nullopt, sources).hasCloudFailure);
        QVERIFY(!BookDisplayModel::make("user-b", std::nullopt, sources).hasCloudFailure);
        // Processing again: in flight, no longer failed.
        cloud.enqueue("user-a");
        const BookDisplayModel again = BookDisplayModel::make("user-a", std::nullopt, sources);
        QVERIFY(again.isCloudInFlight);
        QVERIFY(!again.hasCloudFailure);

        sources.hasConflict = [](const QString &id) { return id == "user-b"; };
        // Every book gets a sync problem, but only the storage-full text may set
        // isLocalOnlyStorageFull. "user-c" receives the other message and must stay clear of the
        // flag.
        sources.syncProblem = [](const QString &id) -> std::optional<QString> {
            if (id == "user-b")
                return AccountSyncServiceStatus::storageFullText();
            return QStringLiteral("Something else went wrong.");
        };
        const BookDisplayModel b = BookDisplayModel::make("user-b", std::nullopt, sources);
        QVERIFY(b.hasConflict);
        QVERIFY(b.isLocalOnlyStorageFull);
        QVERIFY(!BookDisplayModel::make("user-c", std::nullopt, sources).isLocalOnlyStorageFull);

        // An absent fraction differs from 0.
        BookDownloadState none { BookDownloadState::Kind::downloading, std::nullopt, {} };
        BookDownloadState zero { BookDownloadState::Kind::downloading, 0.0, {} };
        QVERIFY(BookDisplayModel::make("x", none, {}) != BookDisplayModel::make("x", zero, {}));
    }

    // The rows fix which message wins when several apply: cloud progress, then a digest failure,
    // then the reason of a failed or paused download, then full storage. A running download has no
    // line of its own.
    void statusLine_data()
    {
        QTest::addColumn<BookDisplayModel>("model");
        QTest::addColumn<QString>("text");
        // The tone is carried as an int so that -1 can mean that no line is expected.
        QTest::addColumn<int>("tone");
        const auto model = [](std::optional<QString> progress, bool failed,
                              std::optional<BookDownloadState> download, bool storageFull) {
            BookDisplayModel m;
            m.cloudProgressText = progress;
            m.hasCloudFailure = failed;
            m.download = download;
            m.isLocalOnlyStorageFull = storageFull;
            return m;
        };
        const auto state = [](BookDownloadState::Kind kind, const QString &reason) {
            return BookDownloadState { kind, std::nullopt, reason };
        };
        using K = BookDownloadState::Kind;
        const int accent = int(BookStatusLine::Tone::accent);
        const int danger = int(BookStatusLine::Tone::danger);
        const int muted = int(BookStatusLine::Tone::muted);
        QTest::newRow("progress beats failure")
            << model(QStringLiteral("Uploading 40%"), true, std::nullopt, false) << "Uploading 40%"
            << accent;
        // An empty QString handed to the optional is still a value, so a line appears with no text
        // in it. Only an absent progress text lets the later messages through.
        QTest::newRow("empty progress text")
            << model(QString(), false, std::nullopt, false) << "" << accent;
        QTest::newRow("digest failure beats failed download")
            << model(std::nullopt, true, state(K::failed, "Offline"), false) << "Digest Failed"
            << danger;
        QTest::newRow("failed download")
            << model(std::nullopt, false, state(K::failed, "Offline"), false) << "Offline"
            << danger;
        QTest::newRow("paused download")
            << model(std::nullopt, false, state(K::paused, "Waiting for Wi-Fi"), false)
            << "Waiting for Wi-Fi" << muted;
        QTest::newRow("running download, storage full")
            << model(std::nullopt, false, state(K::downloading, ""), true) << "Only on this device"
            << muted;
        QTest::newRow("nothing") << model(std::nullopt, false, state(K::downloading, ""), false)
                                 << QString() << -1;
        // Unlike progress text, a download reason that is empty counts as no reason: the failure
        // yields nothing, and in the next row the pause gives way to the storage message.
        QTest::newRow("failed without a reason has no line")
            << model(std::nullopt, false, state(K::failed, ""), false) << QString() << -1;
        QTest::newRow("paused without a reason falls through to storage full")
            << model(std::nullopt, false, state(K::paused, ""), true) << "Only on this device"
            << muted;
    }
    void statusLine()
    {
        QFETCH(BookDisplayModel, model);
        QFETCH(QString, text);
        QFETCH(int, tone);
        const std::optional<BookStatusLine> line = model.statusLine();
        // For a row with tone -1 this is the whole check; its text column is never compared.
        QCOMPARE(line.has_value(), tone >= 0);
        if (line) {
            QCOMPARE(line->text, text);
            QCOMPARE(int(line->tone), tone);
        }
    }

    void selectionActions()
    {
        // The actions are then taken by position, with marking as read first and the destructive
        // one last, so adding or reordering actions affects the checks below.
        const QList<BookSelectionAction> all = BookSelectionActions::all();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.first(), BookSelectionAction::markRead);
        QCOMPARE(BookSelectionActions::titleWithCount(all.first(), 3), "Mark as Read (3)");
        QCOMPARE(BookSelectionActions::symbol(all.last()), "trash");
        QVERIFY(!BookSelectionActions::isDestructive(all.first()));
        QVERIFY(BookSelectionActions::isDestructive(all.last()));
        QCOMPARE(BookSelectionActions::accessibilityIdentifier(all.last()),
                 "selection-action-delete");
    }

    void rowMeta_data()
    {
        QTest::addColumn<QString>("author");
        // A negative value means a book without any progress record, which rowMeta() leaves unset.
        // 0.0 is a record at the very start, and it adds no percentage either.
        QTest::addColumn<double>("pct");
        QTest::addColumn<QString>("readAt");
        QTest::addColumn<QStringList>("parts");
        // "now" is 2025-06-01T12:00:00Z.
        QTest::newRow("unknown author hidden")
            << "  Unknown AUTHOR " << 0.0 << "" << QStringList {};
        QTest::newRow("administrator hidden") << "administrator" << -1.0 << "" << QStringList {};
        // The importers' placeholder as a Chinese interface stored it.
        QTest::newRow("chinese unknown hidden")
            << QStringLiteral("未知") << -1.0 << "" << QStringList {};
        QTest::newRow("badly decoded hidden")
            << QStringLiteral("Jo\uFFFDl") << -1.0 << "" << QStringList {};
        QTest::newRow("trimmed author") << "  Ann Ray " << -1.0 << "" << QStringList { "Ann Ray" };
        // Plain rounding would turn 0.1% into 0%; a book that has been started shows at least 1%.
        QTest::newRow("0.001 is 1%") << "" << 0.001 << "" << QStringList { "1%" };
        QTest::newRow("0.97") << "" << 0.97 << "" << QStringList { "97%" };
        // 98.5% is shown as 100%, in keeping with the content filter, which counts a book as
        // finished from 0.98.
        QTest::newRow("0.985 is 100%") << "" << 0.985 << "" << QStringList { "100%" };
        QTest::newRow("30 s ago") << "" << 0.5 << "2025-06-01T11:59:30Z"
                                  << QStringList { "50%", "now" };
        // Elapsed time is cut down to whole units, not rounded: 59 min 59 s stays "59m", and 25
        // hours give "1d".
        QTest::newRow("59 min 59 s ago")
            << "" << 0.5 << "2025-06-01T11:00:01Z" << QStringList { "50%", "59m" };
        QTest::newRow("25 h ago") << "" << 0.5 << "2025-05-31T11:00:00Z"
                                  << QStringList { "50%", "1d" };
        // A time ahead of the clock, as from another device, reads as "now" and never as a
        // negative age.
        QTest::newRow("future") << "" << 0.5 << "2025-06-02T12:00:00Z"
                                << QStringList { "50%", "now" };
        QTest::newRow("unreadable time") << "" << 0.5 << "soon" << QStringList { "50%" };
        // An age this long gives way to the date itself. The expected text is built with the
        // default locale, so the month name matches on any machine.
        QTest::newRow("40 days ago")
            << "" << 0.5 << "2025-04-22T12:00:00Z"
            << QStringList { "50%", QLocale().toString(QDate(2025, 4, 22), "MMM d, yyyy") };
    }
    void rowMeta()
    {
        QFETCH(QString, author);
        QFETCH(double, pct);
        QFETCH(QString, readAt);
        QFETCH(QStringList, parts);
        LibraryBook book = libraryBook("user-a", "A", author);
        if (pct >= 0)
            book.progress = BookProgress { pct, std::nullopt, readAt };
        // The language is named here so that the short forms "now", "59m" and "1d" are the English
        // ones whatever interface language is installed.
        QCOMPARE(BookListRowMeta::metaParts(book, utc(2025, 6, 1),
                                            BookListRowMeta::InterfaceLanguage::english),
                 parts);
    }

    // The size on a row and in the book's information speaks the interface
    // language: Chinese unit words, not the platform's English ones.
    void fileSizes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The casts are needed because a value must have exactly the type of its column, and
        // 2500000000 would not fit a 32-bit int.
        QTest::newRow("en bytes") << "en" << qint64(64) << "64 bytes";
        QTest::newRow("en under a kilobyte") << "en" << qint64(999) << "999 bytes";
        QTest::newRow("en kilobytes") << "en" << qint64(1500) << "1.5 kB";
        // Units step by 1000. With one decimal 999999 bytes would read 1000.0 kB, so the size
        // moves up to the next unit.
        QTest::newRow("en rounds up a unit") << "en" << qint64(999999) << "1.0 MB";
        QTest::newRow("en gigabytes") << "en" << qint64(2500000000) << "2.5 GB";
        QTest::newRow("zh bytes") << "zh_CN" << qint64(64) << QStringLiteral("64 字节");
        QTest::newRow("zh megabytes") << "zh_CN" << qint64(1500000) << "1.5 MB";
    }
    void fileSizes()
    {
        QFETCH(QString, language);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        InterfaceTranslations::install(*QCoreApplication::instance(), { language });
        // A failing QCOMPARE returns from the function at once. The guard restores English on that
        // path too, so the following tests, which expect English texts, are not affected.
        const auto english = qScopeGuard(
            [] { InterfaceTranslations::install(*QCoreApplication::instance(), { "en" }); });
        // The C locale fixes the decimal point. The unit words come from the installed
        // translation, which is why the Chinese row still reads 字节 with this locale.
        const QLocale c(QLocale::C);
        QCOMPARE(DataSizeText::format(bytes, c), text);
        LibraryBook book = libraryBook("user-a", "A", "");
        book.fileSize = bytes;
        // The row's line carries the same words.
        QCOMPARE(BookListRowMeta::metaParts(book, utc(2025, 6, 1)).value(0),
                 DataSizeText::format(bytes, QLocale()));
    }

    // Phase none gives no label at all, which is why it is tested without calling text(). While
    // digesting, a progress text, when there is one, replaces the general word.
    void digestStatusLabels()
    {
        using Phase = DigestStatusLabel::Phase;
        QVERIFY(!DigestStatusLabel::make(Phase::none, std::nullopt));
        QCOMPARE(DigestStatusLabel::make(Phase::ready, std::nullopt)->text(), "Digest Ready");
        QCOMPARE(DigestStatusLabel::make(Phase::pending, std::nullopt)->text(), "Pending Digest");
        QCOMPARE(DigestStatusLabel::make(Phase::failed, std::nullopt)->text(), "Digest Failed");
        QCOMPARE(DigestStatusLabel::make(Phase::digesting, std::nullopt)->text(), "Digesting");
        QCOMPARE(DigestStatusLabel::make(Phase::digesting, QStringLiteral("Preparing"))->text(),
                 "Preparing");
    }

    void scopeAndTexts()
    {
        QCOMPARE(LibraryScope::all(), LibraryScope::all());
        // The name is part of a scope's identity: the same collection "f" under a new name is a
        // different scope, so a scope kept from before a renaming no longer compares equal.
        QVERIFY(LibraryScope::collection("f", "Old") != LibraryScope::collection("f", "New"));
        QVERIFY(LibraryScope::collection("f", "Old") != LibraryScope::all());
        // Equal scopes must hash alike, or a lookup in a QHash or QSet would miss them.
        QCOMPARE(qHash(LibraryScope::collection("f", "A")),
                 qHash(LibraryScope::collection("f", "A")));
        QStringList titles;
        for (LibraryMenuItem item : LibraryMenuItems::all())
            titles.append(LibraryMenuItems::title(item));
        QCOMPARE(titles, (QStringList { "Select", "Import", "Recently Deleted" }));
        const LibraryEmptyStateCopy copy = LibraryEmptyState::copy();
        QCOMPARE(copy.headline, "Your Library Is Empty");
        QCOMPARE(copy.actionTitle, "Import Files");
        QVERIFY(copy.sidebarFooter.isEmpty());
        QCOMPARE(LibraryEmptyState::emptyCollectionDetail("Poems"),
                 "Choose books to add to “Poems”");
    }
};

// Starts a QCoreApplication without a GUI, the instance that fileSizes() installs its translations
// on. The moc file has to be included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_LibraryDisplay)
#include "tst_LibraryDisplay.moc"
