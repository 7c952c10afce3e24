// The library's item model: a new list is applied in place by item id, so
// rows that stay keep their persistent indexes (a view's selection and
// current item), a new order is one layout change, and only changed rows
// report a change.

#include "LibraryWindowTestSupport.h"
#include "library/window/LibraryItemModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Each title is derived from its id alone, so two calls with the same id build items with equal
// content. The update cases below rely on this when they expect a changed count of 0.
QList<BookListItem> itemsOf(const QStringList &ids)
{
    QList<BookListItem> items;
    for (const QString &id : ids)
        items.append(BookListItem::real(libraryBook(id, QStringLiteral("Title ") + id)));
    return items;
}

// Reads the ids back through the model's public rows in row order, so comparing the result with a
// list checks both membership and order.
QStringList rowIds(const LibraryItemModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row).data(LibraryItemModel::IdRole).toString());
    return ids;
}

} // namespace

class tst_LibraryItemModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each case gives the list before and after, then the counts the model must report for the
    // second update.
    void updatesInPlace_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("reordered");
        // Every old row moves down by one here, yet this is one insertion and no reorder, because
        // a, b and c keep their order relative to each other.
        QTest::newRow("one import") << QStringList { "a", "b", "c" }
                                    << QStringList { "n", "a", "b", "c" } << 1 << 0 << false;
        QTest::newRow("one deletion")
            << QStringList { "a", "b", "c" } << QStringList { "a", "c" } << 0 << 1 << false;
        // The same four ids come back reversed, so nothing is inserted or removed and the whole
        // update is a new order.
        QTest::newRow("re-sort") << QStringList { "a", "b", "c", "d" }
                                 << QStringList { "d", "c", "b", "a" } << 0 << 0 << true;
        QTest::newRow("filtered and one back") << QStringList { "a", "b", "c", "d" }
                                               << QStringList { "d", "b", "e" } << 1 << 2 << false;
        QTest::newRow("cleared") << QStringList { "a", "b" } << QStringList {} << 0 << 2 << false;
        QTest::newRow("unchanged")
            << QStringList { "a", "b" } << QStringList { "a", "b" } << 0 << 0 << false;
    }
    void updatesInPlace()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(bool, reordered);
        LibraryItemModel model;
        // The tester listens to the model's signals and turns an inconsistent row change into a
        // test failure. It is attached while the model is still empty, so it follows both the
        // first fill and the update.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.applyItems(itemsOf(before));
        // A view holds the rows it shows and has selected.
        QList<QPersistentModelIndex> held;
        // Taken after the first fill, so held.at(i) is the persistent index of before.at(i). The
        // loop at the end depends on this pairing.
        for (int row = 0; row < model.rowCount(); ++row)
            held.append(QPersistentModelIndex(model.index(row)));
        // Created after the first fill, so it counts resets from the update alone. A reset would
        // invalidate the held indexes and with them a view's selection.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        model.applyItems(itemsOf(after));
        QCOMPARE(rowIds(model), after);
        QCOMPARE(model.lastChange().inserted, inserted);
        QCOMPARE(model.lastChange().removed, removed);
        QCOMPARE(model.lastChange().reordered, reordered);
        // Books present in both lists have identical content, so moving or keeping them must not
        // count as a change.
        QCOMPARE(model.lastChange().changed, 0);
        QCOMPARE(resets.count(), 0);
        // A persistent index follows its row. In "one deletion" the index taken for c at row 2
        // must still read "c" at row 1, while the one taken for b must have become invalid.
        for (int i = 0; i < held.size(); ++i) {
            const QString id = before.at(i);
            if (after.contains(id))
                QCOMPARE(held.at(i).data(LibraryItemModel::IdRole).toString(), id);
            else
                QVERIFY(!held.at(i).isValid());
        }
    }

    void changedBookIsOneRow()
    {
        LibraryItemModel model;
        model.applyItems(itemsOf({ "a", "b", "c" }));
        // Spying starts once the first list is in place, so the count covers the second list
        // alone.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QList<BookListItem> next = itemsOf({ "a", "b", "c" });
        // Works on a copy of the book, which is wrapped in a new item below. Dereferencing book()
        // relies on itemsOf having built the item from a real book.
        LibraryBook read = *next[1].book();
        read.progress = BookProgress { 1.0, QString(), QStringLiteral("2025-06-01T00:00:00Z") };
        next[1] = BookListItem::real(read);
        model.applyItems(next);
        // A total of 1 rules out the book being reported as a removal plus an insertion, which
        // would also give the right final rows.
        QCOMPARE(model.lastChange().total(), 1);
        QCOMPARE(changes.count(), 1);
        // The first argument of dataChanged is the top-left index of the changed range. Row 1 is
        // "b", the book edited above.
        QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(model.index(1).data(LibraryItemModel::ProgressRole).toDouble(), 1.0);
    }

    void selectionMarksOnlyFlippedRows()
    {
        LibraryItemModel model;
        model.applyItems(itemsOf({ "a", "b", "c" }));
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The call passes the full set of selected ids, not a difference, and the model works out
        // which rows flipped.
        model.setSelectedIds({ "b" });
        QCOMPARE(changes.count(), 1);
        QVERIFY(model.index(1).data(LibraryItemModel::IsSelectedRole).toBool());
        model.setSelectedIds({ "b", "c" });
        // The spy count is cumulative. Going from b to b and c flips c alone, so one signal is
        // added to the first; reporting b again separately would make it 3.
        QCOMPARE(changes.count(), 2);
        QVERIFY(!model.index(0).data(LibraryItemModel::IsSelectedRole).toBool());
    }

    void placeholderRows()
    {
        CloudImportProgress run;
        run.id = QStringLiteral("/tmp/in/Notes On Birds.PDF");
        run.filename = QStringLiteral("Notes On Birds.PDF");
        run.stageText = QStringLiteral("Uploading");
        // 0.426 is 42.6 percent and the row below must read "42%", so the fraction is cut down,
        // not rounded to 43.
        run.fraction = 0.426;
        run.showsPercent = true;
        CloudImportFailure failure;
        failure.id = QStringLiteral("f1");
        failure.filename = QStringLiteral("broken.epub");
        LibraryItemModel model;
        model.applyItems({ BookListItem::placeholder(BookPlaceholderItem::fromFailure(failure)),
                           BookListItem::placeholder(BookPlaceholderItem::fromProgress(run)) });
        // Failures and running imports get different id prefixes in front of their own id, which
        // keeps the two kinds of placeholder apart when rows are matched by id.
        QCOMPARE(model.index(0).data(LibraryItemModel::IdRole).toString(), "cloud-failure-f1");
        // The failure was given no stage text, so this wording comes from the placeholder itself.
        QCOMPARE(model.index(0).data(LibraryItemModel::StageTextRole).toString(), "Import failed");
        QVERIFY(model.index(0).data(LibraryItemModel::IsFailedRole).toBool());
        QCOMPARE(model.index(1).data(LibraryItemModel::IdRole).toString(),
                 "cloud-/tmp/in/Notes On Birds.PDF");
        QCOMPARE(model.index(1).data(LibraryItemModel::StageTextRole).toString(), "Uploading 42%");
        // Format and title both come from the filename "Notes On Birds.PDF": the extension becomes
        // the format and the rest becomes the title.
        QCOMPARE(model.index(1).data(LibraryItemModel::FormatRole).toString(), "PDF");
        QCOMPARE(model.index(1).data(LibraryItemModel::TitleRole).toString(), "Notes On Birds");
    }

    // A placeholder's one action and what a click on it tells.
    void placeholderActionAndMessage_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("told");
        QTest::newRow("a failure and its advice")
            << true << "The file could not be read."
            << "Choose it again."
            << "Remove"
            << "The file could not be read.\nChoose it again.";
        QTest::newRow("empty advice adds no line") << true << "The file could not be read."
                                                   << ""
                                                   << "Remove"
                                                   << "The file could not be read.";
        QTest::newRow("an empty message says the import failed")
            << true << ""
            << "Choose it again."
            << "Remove"
            << "Import failed\nChoose it again.";
        // The message and suggestion columns stay empty because the in-flight branch below does
        // not read them; its text is fixed.
        QTest::newRow("in flight")
            << false << ""
            << ""
            << "Cancel" << QString::fromUtf8("Importing file, please wait\u2026");
    }
    void placeholderActionAndMessage()
    {
        QFETCH(bool, failed);
        QFETCH(QString, message);
        QFETCH(QString, suggestion);
        QFETCH(QString, action);
        QFETCH(QString, told);
        BookPlaceholderItem item;
        // The flag picks the factory, so each case goes through the same conversion that the
        // library rows use, not through fields set by hand.
        if (failed) {
            CloudImportFailure failure;
            failure.id = QStringLiteral("f1");
            failure.filename = QStringLiteral("broken.epub");
            failure.message = message;
            failure.recoverySuggestion = suggestion;
            item = BookPlaceholderItem::fromFailure(failure);
        } else {
            CloudImportProgress run;
            run.id = QStringLiteral("/tmp/in/a.txt");
            run.filename = QStringLiteral("a.txt");
            run.stageText = QStringLiteral("Preparing");
            item = BookPlaceholderItem::fromProgress(run);
        }
        QCOMPARE(item.actionTitle(), action);
        QCOMPARE(item.tapMessage(), told);
    }
};

// Item models need an application object but no windows, so this main runs without a GUI platform.
// The moc output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_LibraryItemModel)
#include "tst_LibraryItemModel.moc"
