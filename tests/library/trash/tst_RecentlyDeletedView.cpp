// The Recently Deleted window driven as a person would: the list and the
// empty state, a restore, the permanent-deletion confirmation, "Done" with
// Return. Renders light and dark under ui-renders/.

#include "TestServices.h"
#include "TrashTestSupport.h"
#include "WidgetRender.h"
#include "app/LibraryServices.h"
#include "design/AppAppearance.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "platform/ManualClock.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Draws a plain cover in the given colour with a white bar near the top, so that the two covers
// can be told apart in the renders.
QImage cover(const QColor &color)
{
    QImage image(120, 170, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.fillRect(QRect(10, 20, 100, 30), Qt::white);
    return image;
}

} // namespace

// Unlike the model's tests, these use the store and the coordinator of a whole service root, so a
// purge changes the index on disk and a restore fails for real reasons.
class tst_RecentlyDeletedView : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_root;

    // Looked up on each call, because init() builds a new root for every test and a kept reference
    // would outlive it.
    BookTrashStore &trash() { return m_root->root().library().trash; }
    QDateTime now() { return m_root->manualClock().now(); }

    // Takes hours so that the rows get different remaining days: deleted 2 hours ago leaves 6 days
    // and 22 hours, shown as 7; 30 hours ago gives 6, and 130 hours ago leaves 38 hours, shown as
    // 2.
    BookTrashStore::Entry entry(const QString &id, const QString &title, qint64 deletedHoursAgo)
    {
        BookTrashStore::Entry e;
        e.id = id;
        e.title = title;
        e.deletedAt = now().addSecs(-deletedHoursAgo * 3600);
        e.purgeAfter = e.deletedAt.addDays(7);
        e.pending = BookTrashStore::pendingDelete;
        return e;
    }
    // Three books with one very long title, which makes the row cope with text that can't fit. A
    // QVERIFY that fails in here leaves only this helper, not the test that called it.
    void fill()
    {
        const QString a = QStringLiteral("user-00000000000000f1");
        const QString b = QStringLiteral("user-00000000000000f2");
        const QString c = QStringLiteral("user-00000000000000f3");
        trash().setEntries({ entry(a, QStringLiteral("The Lighthouse Keeper"), 2),
                             entry(b,
                                   QStringLiteral("A Field Guide to Mosses and Liverworts of the "
                                                  "Northern Coast, with Notes on Their Habitats"),
                                   30),
                             entry(c, QStringLiteral("Walden"), 130) });
        // Written to disk as well, since the confirmation test later reads the index back and
        // expects it to have shrunk.
        QVERIFY(trash().saveIndex());
        // A cover is a PNG named after the book's id in the covers folder of its trash directory.
        // Only the first and the third book get one, so the second shows how a row looks without.
        const QString covers = trash().bookTrashDirectory(a) + QStringLiteral("/files/covers");
        QDir().mkpath(covers);
        QVERIFY(cover(QColor(0x2f, 0x5d, 0x8a)).save(covers + QLatin1Char('/') + a + ".png"));
        const QString covers2 = trash().bookTrashDirectory(c) + QStringLiteral("/files/covers");
        QDir().mkpath(covers2);
        QVERIFY(cover(QColor(0x8a, 0x5a, 0x2f)).save(covers2 + QLatin1Char('/') + c + ".png"));
    }

    // The window in `holder`, in the scheme asked for, shown; nullptr when
    // it never came on screen.
    RecentlyDeletedView *show(QWidget &holder, bool dark)
    {
        // The scheme is pinned before the view is built, so its widgets are created and first
        // painted in the right colours.
        WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
        // The holder is the parent and deletes the view, so the returned pointer is good only as
        // long as the caller's holder lives.
        auto *view
            = new RecentlyDeletedView(m_root->root().design(), m_root->root().dialogs(), trash(),
                                      m_root->root().library().syncCoordinator.trash(), &holder);
        holder.resize(view->sizeHint());
        holder.show();
        return QTest::qWaitForWindowExposed(&holder) ? view : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        TestServices::Options options;
        // Time stands still during a test, so the days shown can't change between setting up the
        // entries and reading the labels.
        options.manualClock = true;
        m_root = std::make_unique<TestServices>(options);
    }
    void cleanup() { m_root.reset(); }

    void listShowsTheBooksAndRendersBothSchemes()
    {
        fill();
        // The holder lives inside the loop: the first window is gone before the second one is
        // built over the same store.
        for (const bool dark : { false, true }) {
            QWidget holder;
            RecentlyDeletedView *view = show(holder, dark);
            QVERIFY(view);
            QCOMPARE(view->countLabel()->text(), QStringLiteral("3"));
            QCOMPARE(view->stayLabel()->text(), QStringLiteral("Books stay here for 7 days."));
            QVERIFY(view->list()->isVisible());
            // Three rows of 85 each, still below the height at which the list begins to scroll.
            QCOMPARE(view->list()->height(), 255);
            QVERIFY(!view->emptyState()->isVisible());
            // Covers arrive after the window is shown, so the test waits for them. Two, not three,
            // as one book has no file.
            QTRY_COMPARE(view->model().covers().size(), 2);
            QVERIFY(view->row(QStringLiteral("user-00000000000000f1")));
            // The name a screen reader gets, checked here because the test finds the button by
            // book id and not by its text.
            QCOMPARE(view->trashButton(QStringLiteral("user-00000000000000f1"))->accessibleName(),
                     QStringLiteral("Permanently Delete"));
            // The view may have changed its size since it was first shown; the holder follows so
            // that the picture holds just the view.
            holder.resize(view->size());
            const QImage image = renderWidget(&holder, QStringLiteral("recently-deleted"), dark);
            QVERIFY(!image.isNull());
        }
    }

    // A book deleted on another device keeps the account's 30 days beside
    // one deleted here: the line above the list does not promise 7 days.
    void bookDeletedElsewhereKeepsTheAccountsDays()
    {
        const QString here = QStringLiteral("user-00000000000000f1");
        const QString elsewhere = QStringLiteral("user-00000000000000f4");
        trash().setEntries({ entry(here, QStringLiteral("The Lighthouse Keeper"), 2) });
        QVERIFY(trash().saveIndex());
        AccountSyncEntity entity;
        entity.kind = QStringLiteral("book");
        entity.id = elsewhere;
        entity.payload = JSONValue(
            JSONValue::Object { { QStringLiteral("title"), JSONValue("Notes from the Estuary") } });
        // Deleted an hour ago and kept for 30 days, so 29 days and 23 hours are left, which round
        // up to 30.
        entity.deletedAt = isoDate(now().addSecs(-3600));
        entity.purgeAfter = isoDate(now().addSecs(-3600).addDays(30));
        // Goes into the journal only; the store has no entry for it, so the row is built from the
        // account's data.
        m_root->root().library().syncCoordinator.journalKeeper().setEntity(entity);
        for (const bool dark : { false, true }) {
            QWidget holder;
            RecentlyDeletedView *view = show(holder, dark);
            QVERIFY(view);
            QCOMPARE(view->countLabel()->text(), QStringLiteral("2"));
            QCOMPARE(view->stayLabel()->text(),
                     QStringLiteral("Each book stays here for the remaining days shown."));
            QStringList days;
            // The labels are collected in this order whatever the order on screen, so the
            // comparison below depends on the days alone.
            for (const QString &id : { elsewhere, here }) {
                QVERIFY(view->row(id));
                for (const QLabel *label : view->row(id)->findChildren<QLabel *>()) {
                    // Picks the label by the start of its text, since the row holds other labels
                    // too, such as the title.
                    if (label->text().startsWith(QLatin1String("Remaining days: ")))
                        days.append(label->text());
                }
            }
            QCOMPARE(days, QStringList({ "Remaining days: 30", "Remaining days: 7" }));
            holder.resize(view->size());
            renderWidget(&holder, QStringLiteral("recently-deleted-account-dates"), dark);
        }
    }

    // Nothing is put in the trash, so the window opens straight into its empty state.
    void emptyWindow()
    {
        for (const bool dark : { false, true }) {
            QWidget holder;
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            auto *view = new RecentlyDeletedView(
                m_root->root().design(), m_root->root().dialogs(), trash(),
                m_root->root().library().syncCoordinator.trash(), &holder);
            // Shown without being sized to the view's hint first, as show() would do it.
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            QVERIFY(!view->countLabel()->isVisible());
            QVERIFY(view->emptyState()->isVisible());
            // The height used when no row has been counted yet; after a list was shown it would
            // follow that list's area.
            QCOMPARE(view->emptyState()->height(), 236);
            // With no books there is nothing to restore, but the window can still be closed with
            // "Done".
            QVERIFY(!view->restoreAllButton()->isVisible());
            QVERIFY(view->doneButton()->isVisible());
            holder.resize(view->size());
            renderWidget(&holder, QStringLiteral("recently-deleted-empty"), dark);
        }
    }

    // Goes through the dialog twice, first cancelling and then confirming, so the second round
    // also proves that a cancelled question can be asked again.
    void confirmationAndDone()
    {
        fill();
        QWidget holder;
        auto *view
            = new RecentlyDeletedView(m_root->root().design(), m_root->root().dialogs(), trash(),
                                      m_root->root().library().syncCoordinator.trash(), &holder);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        LivoDialogCenter &dialogs = m_root->root().dialogs();
        QTest::mouseClick(view->trashButton(QStringLiteral("user-00000000000000f2")),
                          Qt::LeftButton);
        // The click only opens the question; the book is still listed and nothing has been purged.
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Permanently delete these books?"));
        QCOMPARE(*dialogs.current()->message, QStringLiteral("This cannot be undone."));
        // Cancel: nothing changes.
        dialogs.current()->onCancel();
        QVERIFY(view->model().purgeIDs().isEmpty());
        QCOMPARE(view->countLabel()->text(), QStringLiteral("3"));

        QTest::mouseClick(view->trashButton(QStringLiteral("user-00000000000000f2")),
                          Qt::LeftButton);
        QVERIFY(dialogs.current());
        // Runs the dialog's first action directly, which here is the deletion itself.
        dialogs.current()->actions.first().perform({});
        // Gone from the list at once.
        QCOMPARE(view->countLabel()->text(), QStringLiteral("2"));
        // The row widget must go too, not just the number in the header.
        QVERIFY(!view->row(QStringLiteral("user-00000000000000f2")));
        // Three entries were saved by fill(). The purge reaches the disk later than the list, so
        // this waits for the index to come down to two.
        QTRY_COMPARE(trash().loadIndex().size(), 2);

        // Set up before the key press, or the signal would be missed.
        QSignalSpy done(view, &RecentlyDeletedView::doneRequested);
        view->setFocus();
        // Sent to the view itself and not to the button, so it checks that Return works from the
        // window as a whole.
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(done.size(), 1);
    }

    // A restore the service refused waits in the journal for the next run:
    // its row shows it on its way, with no Restore button to ask again,
    // and can still be deleted for good.
    void aQueuedRestoreShowsAsRestoring()
    {
        fill();
        const QString waiting = QStringLiteral("user-00000000000000f3");
        // Queued before the window is built, so the row must take its state from the journal and
        // not from a run it has watched.
        m_root->root().library().syncCoordinator.journalKeeper().recordMutation("book", waiting,
                                                                                "restore");
        for (const bool dark : { false, true }) {
            QWidget holder;
            RecentlyDeletedView *view = show(holder, dark);
            QVERIFY(view);
            QCOMPARE(view->countLabel()->text(), QStringLiteral("3"));
            // No button exists for this row, while the next line shows that other rows keep
            // theirs.
            QVERIFY(!view->restoreButton(waiting));
            QVERIFY(view->restoreButton(QStringLiteral("user-00000000000000f1")));
            QVERIFY(view->trashButton(waiting));
            const QList<QLabel *> labels = view->row(waiting)->findChildren<QLabel *>();
            // The label must also be visible, because a row could hold the text in a hidden
            // widget.
            QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
                return label->text() == QStringLiteral("Restoring…") && label->isVisible();
            }));
            // Waiting is no failure, so either the error line is hidden or it has no text.
            QVERIFY(view->errorLabel()->text().isEmpty() || !view->errorLabel()->isVisible());
            holder.resize(view->size());
            QVERIFY(!renderWidget(&holder, QStringLiteral("recently-deleted-restore-queued"), dark)
                         .isNull());
        }
    }

    void restoreShowsProgressThenTheError()
    {
        fill();
        QWidget holder;
        auto *view
            = new RecentlyDeletedView(m_root->root().design(), m_root->root().dialogs(), trash(),
                                      m_root->root().library().syncCoordinator.trash(), &holder);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        // No local copy and nobody signed in: the restore fails.
        QTest::mouseClick(view->restoreButton(QStringLiteral("user-00000000000000f3")),
                          Qt::LeftButton);
        // The restore runs on the event loop after the click, so the test first waits for it to
        // end and then for the error to appear.
        QTRY_VERIFY(!view->model().busy());
        QTRY_VERIFY(view->errorLabel()->isVisible());
        QVERIFY(!view->errorLabel()->text().isEmpty());
        // The failed book keeps its row, so it can be tried again.
        QCOMPARE(view->countLabel()->text(), QStringLiteral("3"));
        holder.resize(view->size());
        renderWidget(&holder, QStringLiteral("recently-deleted-error"), false);
    }
};

// Starts a full widget application, which showing windows and sending clicks and keys requires.
QTEST_MAIN(tst_RecentlyDeletedView)
#include "tst_RecentlyDeletedView.moc"
