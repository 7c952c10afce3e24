/*
 * Tests the import review from the form up to the pixels on screen. The lower tests build a model
 * from a request and lay a form over it, then read the answer from the model's callback. The upper
 * ones ask a real store through askInto, let presenters open sheets on real windows, and wait for
 * the optional that receives the result. Consent is played by HeldConsent, which suspends the
 * model's request until the test replies. The presenter tests need a platform that exposes
 * windows, and one of them also reads back the screen.
 */
#include "ImportRenderSupport.h"
#include "TestServices.h"

#include "design/LivoDialogCenter.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/SheetShadow.h"
#include "import/ImportReviewForm.h"
#include "import/ImportReviewFormModel.h"
#include "import/ImportReviewPresenter.h"
#include "import/ImportReviewStore.h"
#include "platform/ManualClock.h"

#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <coroutine>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Names are used up in order and the rest are numbered from 1, so three files without names become
// "Book 1.pdf" to "Book 3.pdf". The index in the path, as in "/staged/0/Walden.pdf", keeps files
// of equal name apart, and the tests expect these paths in the answers. An empty autoChoice leaves
// the switch out of the form.
ImportReviewRequest request(int files, bool needsConsent, std::optional<bool> autoChoice,
                            const QStringList &names = {})
{
    ImportReviewRequest r;
    r.id = QUuid::createUuid();
    r.plan = { files, needsConsent, autoChoice };
    for (int i = 0; i < files; ++i) {
        const QString name
            = i < names.size() ? names.at(i) : QStringLiteral("Book %1.pdf").arg(i + 1);
        r.candidates.append(ImportCandidate { QStringLiteral("/staged/%1/%2").arg(i).arg(name) });
    }
    return r;
}

// A consent request the test answers.
struct HeldConsent
{
    // Set beforehand, it lets run() finish without suspending; left empty, run() waits for
    // answer().
    std::optional<Expected<void>> reply;
    // Room for one suspended caller, so only one run may be waiting at a time.
    std::coroutine_handle<> waiter;
    int calls = 0;

    struct Awaiter
    {
        HeldConsent *held;
        // A reply that is already there skips the suspension, and the caller has its result before
        // the call returns.
        bool await_ready() const { return held->reply.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { held->waiter = h; }
        // Reached only once a reply is set, either found by await_ready or stored by answer(). It
        // is copied, so the same reply can serve a later run.
        Expected<void> await_resume() const { return *held->reply; }
    };
    // The task starts running when called, so the count goes up at once and not when someone
    // awaits it. The coroutine keeps the pointer, so the object must outlive it.
    static QCoro::Task<Expected<void>> run(HeldConsent *held)
    {
        ++held->calls;
        Awaiter awaiter { held };
        co_return co_await awaiter;
    }
    void answer(Expected<void> result)
    {
        // Stored before resuming, because the resumed coroutine reads it straight away.
        reply = std::move(result);
        // The handle is cleared before the resume, so a second answer cannot resume the same
        // suspension again. With nobody waiting, the reply is simply kept for the next run.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

// Runs up to the store's first suspension during the call, which is why tests can look at the
// store or the sheet right after it. Plan and candidates are taken by value so that they live in
// the coroutine's frame; the store and the result's target must outlive it.
QCoro::Task<void> askInto(ImportReviewStore *store, ImportPromptPlan plan,
                          QList<ImportCandidate> candidates, std::optional<ImportReviewResult> *out)
{
    *out = co_await store->ask(plan, candidates);
}

// Stands in for the library behind the sheet: full-width rows in a colour
// of their own on the skin's background, 40 pixels of every 60.
class RowsWindow : public QWidget
{
public:
    RowsWindow(QColor background, QColor row)
        : m_background(background)
        , m_row(row)
    {
    }
    // Says what paintEvent draws at a height, so the two must be changed together. Row 99 gives 99
    // % 60 = 39 and the row's colour, row 100 gives 40 and the background.
    QColor colorAt(int y) const { return y % 60 < 40 ? m_row : m_background; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_background);
        for (int y = 0; y < height(); y += 60)
            p.fillRect(0, y, width(), 40, m_row);
    }

private:
    QColor m_background;
    QColor m_row;
};

// Compares channel by channel and ignores alpha. The default lets each channel be off by 3, which
// absorbs small rounding on the way to the screen.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// The import review sheet: its texts and controls for each kind of plan, the
// keys, the consent step, and the presenter that shows the store's request
// on every window. Renders light and dark under ui-renders/.
class TestImportReviewSheet : public QObject
{
    Q_OBJECT

    TestServices m_root;
    ManualClock m_clock;

private Q_SLOTS:
    void oneFileSignedInWithConsent()
    {
        std::optional<ImportReviewResult> answer;
        // The plan needs no consent, so the model gets no function to ask for it.
        ImportReviewFormModel model(request(1, false, false, { "Walden.pdf" }),
                                    [&answer](const ImportReviewResult &r) { answer = r; }, {});
        ImportReviewForm form(m_root->design(), model);
        QCOMPARE(form.titleLabel()->text(), QStringLiteral("Digest this file?"));
        QCOMPARE(form.explanationLabel()->text(),
                 QStringLiteral("After digesting, you can ask about the whole of “Walden”."));
        QVERIFY(!form.fileList());
        QVERIFY(!form.privacyLink());
        // A plan with autoChoice false still shows the switch, only unticked; an empty choice
        // would show none.
        QVERIFY(form.autoRow());
        QVERIFY(!form.autoRow()->isChecked());
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Digest Now"));
        // The key goes to the form itself, which passes it on as a press of the confirm button.
        QTest::keyClick(&form, Qt::Key_Return);
        QVERIFY(answer);
        QCOMPARE(*answer, ImportReviewResult::confirmed({ "/staged/0/Walden.pdf" }, false));
    }

    void threeFilesFollowTheTicks()
    {
        std::optional<ImportReviewResult> answer;
        int answers = 0;
        ImportReviewFormModel model(request(3, false, false, { "A.pdf", "B.epub", "Notes" }),
                                    [&](const ImportReviewResult &r) {
                                        answer = r;
                                        ++answers;
                                    },
                                    {});
        ImportReviewForm form(m_root->design(), model);
        QCOMPARE(form.titleLabel()->text(), QStringLiteral("Digest these 3 files?"));
        QVERIFY(!form.explanationLabel());
        QVERIFY(form.fileList());
        QCOMPARE(form.fileList()->objectName(), QStringLiteral("importReviewList"));
        QCOMPARE(form.fileRows().size(), 3);
        // Rows show the name without its extension, and the extension becomes the description in
        // capitals: "B.epub" gives "B" and "EPUB".
        QCOMPARE(form.fileRows().at(1)->accessibleName(), QStringLiteral("B"));
        QCOMPARE(model.rows().at(1).description, QStringLiteral("EPUB"));
        QCOMPARE(model.rows().at(2).description, std::nullopt); // no extension
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Digest 3 files"));

        // Shown first so that the rows have their final places, since the clicks are aimed at the
        // middle of each widget.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Files start out ticked, so a click takes one away and the count on the button falls from
        // 3 to 2.
        QTest::mouseClick(form.fileRows().at(0), Qt::LeftButton);
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Digest 2 files"));
        QTest::mouseClick(form.fileRows().at(1), Qt::LeftButton);
        QTest::mouseClick(form.fileRows().at(2), Qt::LeftButton);
        QVERIFY(!form.confirmButton()->isEnabled());
        QTest::keyClick(&form, Qt::Key_Return); // nothing ticked: nothing happens
        QVERIFY(!answer);
        // Ticks only the last file again, so the answer must hold that one path and none of the
        // other two.
        QTest::mouseClick(form.fileRows().at(2), Qt::LeftButton);
        QTest::mouseClick(form.confirmButton(), Qt::LeftButton);
        QTest::mouseClick(form.confirmButton(), Qt::LeftButton); // a double click answers once
        QCOMPARE(answers, 1);
        QCOMPARE(*answer, ImportReviewResult::confirmed({ "/staged/2/Notes" }, false));
    }

    void consentDisablesTheButtonsUntilItEnds()
    {
        HeldConsent consent;
        std::optional<ImportReviewResult> answer;
        // Starts with the switch on, so that the false in the final answer can only come from the
        // click below.
        ImportReviewFormModel model(
            request(2, true, true), [&answer](const ImportReviewResult &r) { answer = r; },
            [&consent] { return HeldConsent::run(&consent); });
        ImportReviewForm form(m_root->design(), model);
        QVERIFY(form.privacyLink());
        QCOMPARE(form.privacyLink()->text(), QStringLiteral("Privacy Policy"));
        QVERIFY(form.explanationLabel()->text().startsWith(QStringLiteral("Digesting needs AI")));
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Agree and Digest"));
        QVERIFY(form.autoRow()->isChecked());

        QTest::mouseClick(form.autoRow(), Qt::LeftButton); // switch off before confirming
        form.confirmButton()->click();
        // The request is made within the click and then stays suspended, which holds the form in
        // its waiting state for the checks below.
        QCOMPARE(consent.calls, 1);
        QVERIFY(!form.confirmButton()->isEnabled());
        QVERIFY(!form.declineButton()->isEnabled());
        QTest::keyClick(&form, Qt::Key_Escape); // "Not Now" is disabled too
        QVERIFY(!answer);

        // Resumes the model inside this call, so the checks that follow need no event loop.
        consent.answer(
            Error(QStringLiteral("folivo.service"), 3, QStringLiteral("No connection.")));
        // A refused consent is not an answer: the form stays open with the error, and its buttons
        // work again for another try.
        QVERIFY(!answer);
        // The form itself is not shown in this test, so isVisible would be false. isVisibleTo asks
        // whether the label would show along with the form.
        QVERIFY(form.errorLabel()->isVisibleTo(&form));
        QCOMPARE(form.errorLabel()->text(), QStringLiteral("No connection."));
        QVERIFY(form.declineButton()->isEnabled());

        // Removes the stored error; otherwise the next run would find it ready and fail again
        // without waiting. The model's function points at this same object, so assigning to it is
        // enough.
        consent = HeldConsent();
        form.confirmButton()->click();
        // Ticks changed meanwhile do not change the answer being prepared.
        model.setSelected(model.request().candidates.at(0).id(), false);
        consent.answer(Expected<void>());
        QVERIFY(answer);
        // Both files are still in the answer, although the first was unticked while consent was
        // pending, because the choice was fixed at the click.
        QCOMPARE(*answer,
                 ImportReviewResult::confirmed({ "/staged/0/Book 1.pdf", "/staged/1/Book 2.pdf" },
                                               false));
    }

    void escapeDeclines()
    {
        std::optional<ImportReviewResult> answer;
        ImportReviewFormModel model(request(1, false, std::nullopt),
                                    [&answer](const ImportReviewResult &r) { answer = r; }, {});
        ImportReviewForm form(m_root->design(), model);
        QVERIFY(!form.autoRow()); // no switch in the plan
        QTest::keyClick(&form, Qt::Key_Escape);
        QCOMPARE(*answer, ImportReviewResult::declined());
    }

    void everyWindowPresentsTheCurrentRequest()
    {
        std::optional<QString> user;
        ImportReviewStore store(m_clock, [&user] { return user; });
        QWidget first, second;
        first.resize(700, 500);
        second.resize(700, 500);
        ImportReviewPresenter a(m_root->design(), &first, store, {});
        ImportReviewPresenter b(m_root->design(), &second, store, {});
        // Only windows on screen count as presenters: 0 before showing, 2 with both shown, and 1
        // after the second is hidden at the end.
        QCOMPARE(store.presenterCount(), 0);
        first.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(store.presenterCount(), 2);

        std::optional<ImportReviewResult> answer;
        auto task
            = askInto(&store, { 1, false, false },
                      { ImportCandidate { QStringLiteral("/staged/0/Walden.pdf") } }, &answer);
        // Both presenters follow the same store, so one request opens a sheet on each window
        // without either being told directly.
        QVERIFY(a.sheet() && b.sheet());
        QTRY_VERIFY(a.sheet()->isVisible() && b.sheet()->isVisible());
        // Each sheet blocks its own window and leaves the other one usable, so the question can be
        // answered in either.
        QCOMPARE(a.sheet()->windowModality(), Qt::WindowModal);
        // Answered in one window, gone from both.
        QTest::mouseClick(b.form()->declineButton(), Qt::LeftButton);
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, ImportReviewResult::declined());
        QVERIFY(!a.sheet() && !b.sheet());

        // Closing a sheet by other means declines as well.
        std::optional<ImportReviewResult> closed;
        auto again = askInto(&store, { 1, false, false },
                             { ImportCandidate { QStringLiteral("/staged/1/Tide.pdf") } }, &closed);
        QTRY_VERIFY(a.sheet());
        // Bypasses the form's buttons, as when the window system closes the dialog. The store must
        // still get an answer, or the coroutine would wait on.
        a.sheet()->reject();
        QTRY_VERIFY(closed);
        QCOMPARE(*closed, ImportReviewResult::declined());

        second.hide();
        QCOMPARE(store.presenterCount(), 1);
    }

    // One question at a time with the window's alerts: a request waits
    // behind the alert on screen, and an alert raised while the sheet shows
    // waits until the sheet is answered.
    void takesTurnsWithTheWindowsAlerts()
    {
        ImportReviewStore store(m_clock, [] { return std::optional<QString>(); });
        // Declared ahead of the presenter that is given its address, so it is destroyed after it.
        LivoDialogCenter dialogs;
        QWidget window;
        window.resize(600, 400);
        ImportReviewPresenter presenter(m_root->design(), &window, store, {});
        presenter.setDialogCenter(&dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LivoDialogSpec notice;
        notice.title = QStringLiteral("Books now read in the cloud");
        dialogs.present(notice);

        std::optional<ImportReviewResult> first;
        auto one = askInto(&store, { 1, false, false },
                           { ImportCandidate { QStringLiteral("/staged/0/a.epub") } }, &first);
        // The request is already the store's current one; only its sheet is held back by the
        // alert.
        QVERIFY(store.current());
        QVERIFY(!presenter.sheet());
        dialogs.dismiss();
        // Dismissing the alert hands the turn over at once, with no wait in between.
        QVERIFY(presenter.sheet());

        LivoDialogSpec later;
        later.title = QStringLiteral("Cloud storage is full");
        dialogs.present(later);
        // The alert is queued, not lost: no current alert while the sheet is up, and the one
        // titled like `later` once the sheet is answered.
        QVERIFY(!dialogs.current());
        QTest::keyClick(presenter.sheet(), Qt::Key_Escape);
        QTRY_VERIFY(first);
        QCOMPARE(*first, ImportReviewResult::declined());
        QVERIFY(!presenter.sheet());
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, later.title);
        dialogs.dismiss();
    }

    void anotherAccountsRequestIsNotShown()
    {
        std::optional<QString> user = QStringLiteral("alice");
        ImportReviewStore store(m_clock, [&user] { return user; });
        QWidget window;
        window.resize(600, 400);
        ImportReviewPresenter presenter(m_root->design(), &window, store, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::optional<ImportReviewResult> answer;
        auto task = askInto(&store, { 1, true, true },
                            { ImportCandidate { QStringLiteral("/staged/0/a.pdf") } }, &answer);
        QVERIFY(presenter.sheet());
        // Changing the account alone does not notify the store, so the sheet stays until the clock
        // reaches the next check.
        user = QStringLiteral("bob");
        m_clock.advance(250ms); // the store's next pass drops it
        QTRY_VERIFY(answer);
        // Marks the result as ended by the change of account, which sets it apart from a user's
        // own refusal.
        QVERIFY(answer->accountChanged);
        QVERIFY(!presenter.sheet());
    }

    // Shown over a window of its own colour, the sheet is told apart as a
    // person sees the screen: the card's colour behind its title where rows
    // lie beneath, a rim all round, and in light a shadow below it.
    void sheetStandsApartFromTheWindow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void sheetStandsApartFromTheWindow()
    {
        QFETCH(bool, dark);
        const Appearance appearance { dark, false };
        const QColor card = m_root->themes().spec().bg.resolve(appearance);
        // No grey, so no edge of the title's letters can match it.
        const QColor rowColor = dark ? QColor(0x2E, 0x4A, 0x7A) : QColor(0xC8, 0xDC, 0xF5);
        const QColor rim = Theme::Colors::borderStrong().resolve(appearance);
        ImportReviewStore store(m_clock, [] { return std::optional<QString>(); });
        // The window's background equals the card's colour, the hardest case: where no row lies at
        // its edge, only the rim and the shadow tell the sheet from the window.
        RowsWindow window(card, rowColor);
        // Fixes the scheme for this window, so the result does not depend on the system's own
        // light or dark setting.
        WidgetAppearance::pin(&window, dark ? ColorScheme::Dark : ColorScheme::Light);
        window.setGeometry(60, 60, 1000, 600);
        ImportReviewPresenter presenter(m_root->design(), &window, store, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::optional<ImportReviewResult> answer;
        auto task
            = askInto(&store, { 1, false, false },
                      { ImportCandidate { QStringLiteral("/staged/0/Lantern.epub") } }, &answer);
        QTRY_VERIFY(presenter.sheet() && presenter.sheet()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(presenter.sheet()));
        // The shadow belongs to the window, not to the sheet's dialog, so it has to be removed
        // separately. The guarded pointer turns null when it is deleted, which the last check
        // waits for.
        QPointer<SheetShadow> shadow = window.findChild<SheetShadow *>();
        QVERIFY(shadow);
        QTRY_VERIFY(shadow->isVisible());

        QScreen *screen = window.screen();
        const QRect onScreen = window.geometry();
        // Window id 0 grabs the screen itself, so the picture holds window, shadow and sheet as
        // they are composed. The area begins at the window's corner, so pixels are addressed below
        // in window coordinates, which assumes a device pixel ratio of 1.
        const auto grab = [&] {
            return screen
                ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
                .toImage();
        };
        QImage seen;
        // The rim lies one pixel outside the sheet's rectangle and is probed at the middle of each
        // side. QRect's bottom is the last row inside: top 100 and height 200 give 299, so the rim
        // is read at 99 and 300. Each try takes a new picture, and the one that passes stays in
        // `seen` for the checks below.
        const auto rimShows = [&] {
            seen = grab();
            const QRect s = shadow->sheetRect();
            return !seen.isNull() && near(seen.pixelColor(s.center().x(), s.top() - 1), rim)
                && near(seen.pixelColor(s.center().x(), s.bottom() + 1), rim)
                && near(seen.pixelColor(s.left() - 1, s.center().y()), rim)
                && near(seen.pixelColor(s.right() + 1, s.center().y()), rim);
        };
        QTRY_VERIFY_WITH_TIMEOUT(rimShows(), 5000);
        const QRect sheet = shadow->sheetRect();
        QVERIFY(window.rect().contains(sheet));

        // Behind the title the card's colour, though rows lie under it.
        QLabel *title = presenter.form()->titleLabel();
        // Mapped first into the sheet and then moved by the sheet's corner, because the picture
        // starts at the window's corner and not at the sheet's.
        const QRect titleArea(title->mapTo(presenter.sheet(), QPoint(0, 0)) + sheet.topLeft(),
                              title->size());
        int rowsUnderTitle = 0;
        int cardPixels = 0;
        for (int y = titleArea.top(); y <= titleArea.bottom(); ++y) {
            if (window.colorAt(y) == rowColor)
                ++rowsUnderTitle;
            for (int x = titleArea.left(); x <= titleArea.right(); ++x) {
                const QColor c = seen.pixelColor(x, y);
                // Fails on a pixel that matches the row's colour, unless it also matches the card.
                // The tolerance of 1 is tighter than usual so that the soft edges of letters are
                // not taken for a row.
                QVERIFY2(!near(c, rowColor, 1) || near(c, card, 1),
                         qPrintable(QStringLiteral("a row shows through at %1,%2").arg(x).arg(y)));
                cardPixels += near(c, card, 1) ? 1 : 0;
            }
        }
        // Makes sure the loop tested something: had the title fallen wholly between two rows, no
        // row could have shown through.
        QVERIFY(rowsUnderTitle > 0);
        // The letters cover part of the area, so more than half is asked for and not all. This
        // also catches a sheet filled with some third colour.
        QVERIFY(cardPixels > titleArea.width() * titleArea.height() / 2);

        // A shadow falls below the sheet, darker than the window there.
        if (!dark) {
            const int y = sheet.bottom() + 8;
            const QColor under = seen.pixelColor(sheet.center().x(), y);
            // The margin keeps rounding from passing for a shadow: where the window has lightness
            // 250, the pixel must be 245 or darker.
            QVERIFY2(under.lightness() + 4 < window.colorAt(y).lightness(),
                     qPrintable(under.name()));
        }
        const QDir out(QStringLiteral(FOLIVO_RENDER_DIR));
        // Saving an image does not create directories, so the folder has to exist first.
        out.mkpath(QStringLiteral("."));
        QVERIFY(seen.save(out.filePath(QStringLiteral("import-review-sheet-over-window-%1.png")
                                           .arg(dark ? u"dark" : u"light"))));

        QTest::keyClick(presenter.sheet(), Qt::Key_Escape);
        QTRY_VERIFY(answer);
        QTRY_VERIFY(!shadow); // gone with its sheet
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders()
    {
        QFETCH(bool, dark);
        const QColor background = m_root->themes().spec().bg.resolve({ dark, false });
        const struct
        {
            QString name;
            ImportReviewRequest request;
        } sheets[] = {
            { QStringLiteral("import-review-one-file"),
              request(1, false, false, { "The Lighthouse Keeper.pdf" }) },
            { QStringLiteral("import-review-files"),
              request(4, false, false,
                      { "Walden.epub", "Notes on the Weather.md",
                        "A Field Guide to Mosses and "
                        "Liverworts of the Northern Coast.pdf",
                        "scan" }) },
            { QStringLiteral("import-review-consent"), request(3, true, true) },
        };
        for (const auto &sheet : sheets) {
            QWidget holder;
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            HeldConsent refused;
            // The reply is in place beforehand, so the consent request ends without suspending and
            // the error is there as soon as confirm() returns.
            refused.reply = Expected<void>(Error(QStringLiteral("folivo.service"), 1,
                                                 QStringLiteral("The service can't be reached. "
                                                                "Check your connection and try "
                                                                "again.")));
            // No callback for the answer is given: the first two sheets are not confirmed, and the
            // third gets an error instead of an answer.
            ImportReviewFormModel model(sheet.request, {},
                                        [&refused] { return HeldConsent::run(&refused); });
            auto *form = new ImportReviewForm(m_root->design(), model, &holder);
            // The case is picked by the end of the name, so renaming that entry would silently
            // render it without its error and with all files ticked.
            if (sheet.name.endsWith(QLatin1String("consent"))) {
                // One file unticked, and the consent request failed once.
                model.setSelected(sheet.request.candidates.at(2).id(), false);
                model.confirm();
                QVERIFY(model.errorMessage());
            }
            // The holder has no layout, so the form takes its own size first and the holder is
            // then fitted to it.
            form->adjustSize();
            holder.resize(form->size());
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            const QImage image = renderWidget(&holder, sheet.name, dark);
            QVERIFY(!image.isNull());
            // More than half of the picture must be the theme's background, which catches a form
            // drawn in the wrong scheme.
            QVERIFY2(shareOf(image, background) > 0.5, qPrintable(sheet.name));
            // Wide bounds that catch a collapsed or overgrown form without fixing the height,
            // which differs with the number of rows. The width stays at 400 even with the long
            // file name in the second sheet.
            QVERIFY(form->height() > 120 && form->height() < 560);
            QCOMPARE(form->width(), 400);
        }
    }
};

// Creates a full widget application, which the windows, key presses and screen grabs above depend
// on.
QTEST_MAIN(TestImportReviewSheet)
#include "tst_ImportReviewSheet.moc"
