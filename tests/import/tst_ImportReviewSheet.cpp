#include "ImportRenderSupport.h"
#include "TestServices.h"

#include "design/ThemeManager.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "import/ImportReviewForm.h"
#include "import/ImportReviewFormModel.h"
#include "import/ImportReviewPresenter.h"
#include "import/ImportReviewStore.h"
#include "platform/ManualClock.h"

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <coroutine>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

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
    std::optional<Expected<void>> reply;
    std::coroutine_handle<> waiter;
    int calls = 0;

    struct Awaiter
    {
        HeldConsent *held;
        bool await_ready() const { return held->reply.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { held->waiter = h; }
        Expected<void> await_resume() const { return *held->reply; }
    };
    static QCoro::Task<Expected<void>> run(HeldConsent *held)
    {
        ++held->calls;
        Awaiter awaiter { held };
        co_return co_await awaiter;
    }
    void answer(Expected<void> result)
    {
        reply = std::move(result);
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

QCoro::Task<void> askInto(ImportReviewStore *store, ImportPromptPlan plan,
                          QList<ImportCandidate> candidates, std::optional<ImportReviewResult> *out)
{
    *out = co_await store->ask(plan, candidates);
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
        ImportReviewFormModel model(request(1, false, false, { "Walden.pdf" }),
                                    [&answer](const ImportReviewResult &r) { answer = r; }, {});
        ImportReviewForm form(m_root->design(), model);
        QCOMPARE(form.titleLabel()->text(), QStringLiteral("Digest this file?"));
        QCOMPARE(form.explanationLabel()->text(),
                 QStringLiteral("After digesting, you can ask about the whole of “Walden”."));
        QVERIFY(!form.fileList());
        QVERIFY(!form.privacyLink());
        QVERIFY(form.autoRow());
        QVERIFY(!form.autoRow()->isChecked());
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Digest Now"));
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
        QCOMPARE(form.fileRows().at(1)->accessibleName(), QStringLiteral("B"));
        QCOMPARE(model.rows().at(1).description, QStringLiteral("EPUB"));
        QCOMPARE(model.rows().at(2).description, std::nullopt); // no extension
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Digest 3 files"));

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.fileRows().at(0), Qt::LeftButton);
        QCOMPARE(form.confirmButton()->text(), QStringLiteral("Digest 2 files"));
        QTest::mouseClick(form.fileRows().at(1), Qt::LeftButton);
        QTest::mouseClick(form.fileRows().at(2), Qt::LeftButton);
        QVERIFY(!form.confirmButton()->isEnabled());
        QTest::keyClick(&form, Qt::Key_Return); // nothing ticked: nothing happens
        QVERIFY(!answer);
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
        QCOMPARE(consent.calls, 1);
        QVERIFY(!form.confirmButton()->isEnabled());
        QVERIFY(!form.declineButton()->isEnabled());
        QTest::keyClick(&form, Qt::Key_Escape); // "Not Now" is disabled too
        QVERIFY(!answer);

        consent.answer(
            Error(QStringLiteral("folivo.service"), 3, QStringLiteral("No connection.")));
        QVERIFY(!answer);
        QVERIFY(form.errorLabel()->isVisibleTo(&form));
        QCOMPARE(form.errorLabel()->text(), QStringLiteral("No connection."));
        QVERIFY(form.declineButton()->isEnabled());

        consent = HeldConsent();
        form.confirmButton()->click();
        // Ticks changed meanwhile do not change the answer being prepared.
        model.setSelected(model.request().candidates.at(0).id(), false);
        consent.answer(Expected<void>());
        QVERIFY(answer);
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
        QCOMPARE(store.presenterCount(), 0);
        first.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(store.presenterCount(), 2);

        std::optional<ImportReviewResult> answer;
        auto task
            = askInto(&store, { 1, false, false },
                      { ImportCandidate { QStringLiteral("/staged/0/Walden.pdf") } }, &answer);
        QVERIFY(a.sheet() && b.sheet());
        QTRY_VERIFY(a.sheet()->isVisible() && b.sheet()->isVisible());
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
        a.sheet()->reject();
        QTRY_VERIFY(closed);
        QCOMPARE(*closed, ImportReviewResult::declined());

        second.hide();
        QCOMPARE(store.presenterCount(), 1);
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
        user = QStringLiteral("bob");
        m_clock.advance(250ms); // the store's next pass drops it
        QTRY_VERIFY(answer);
        QVERIFY(answer->accountChanged);
        QVERIFY(!presenter.sheet());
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
            refused.reply = Expected<void>(Error(QStringLiteral("folivo.service"), 1,
                                                 QStringLiteral("The service can't be reached. "
                                                                "Check your connection and try "
                                                                "again.")));
            ImportReviewFormModel model(sheet.request, {},
                                        [&refused] { return HeldConsent::run(&refused); });
            auto *form = new ImportReviewForm(m_root->design(), model, &holder);
            if (sheet.name.endsWith(QLatin1String("consent"))) {
                // One file unticked, and the consent request failed once.
                model.setSelected(sheet.request.candidates.at(2).id(), false);
                model.confirm();
                QVERIFY(model.errorMessage());
            }
            form->adjustSize();
            holder.resize(form->size());
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            const QImage image = renderWidget(&holder, sheet.name, dark);
            QVERIFY(!image.isNull());
            QVERIFY2(shareOf(image, background) > 0.5, qPrintable(sheet.name));
            QVERIFY(form->height() > 120 && form->height() < 560);
            QCOMPARE(form->width(), 400);
        }
    }
};

QTEST_MAIN(TestImportReviewSheet)
#include "tst_ImportReviewSheet.moc"
