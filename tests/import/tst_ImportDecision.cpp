/*
 * Checks the decision rule for a batch of imported files and the small value types around it. A
 * data-driven test feeds file count, sign-in, consent, the automatic switch and an earlier decline
 * into the policy and compares the outcome with a local-only, proceed or ask decision. The
 * remaining tests pin down equality, text form, raw-value lookup and the file types on offer. They
 * work on plain values and share no state, so they can run in any order.
 */
#include "import/ImportCandidate.h"
#include "import/ImportDecision.h"
#include "import/ImportPolicy.h"
#include "import/ImportReviewResult.h"
#include "import/ImportSource.h"

#include <QTest>

using namespace folivo;

// QTest keeps table cells in QVariant, so the type has to be a declared metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(folivo::ImportDecision)

// The rule that decides whether a batch is sent for processing, and the
// small values that travel with it.
class TestImportDecision : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decide_data()
    {
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("consented");
        QTest::addColumn<bool>("autoEnabled");
        QTest::addColumn<bool>("consentDeclined");
        QTest::addColumn<ImportDecision>("expected");

        // Builds the expected plan in field order: file count, needs consent, automatic choice.
        // Swapping the two booleans would still compile.
        const auto ask = [](int count, bool needsConsent, bool autoChoice) {
            return ImportDecision::ask({ count, needsConsent, autoChoice });
        };
        // Rule 1: no file.
        QTest::newRow("no file, everything on")
            << 0 << true << true << true << false << ImportDecision::localOnly();
        QTest::newRow("no file, signed out with consent")
            << 0 << false << true << true << false << ImportDecision::localOnly();
        // A count below zero counts as no file, even though this signed-in user without consent
        // would be asked for a positive count.
        QTest::newRow("negative count")
            << -1 << true << true << false << false << ImportDecision::localOnly();
        // Rule 2: signed out; the switch and the earlier decline do not matter.
        QTest::newRow("signed out, consent")
            << 3 << false << true << false << true << ImportDecision::proceed();
        QTest::newRow("signed out, no consent")
            << 3 << false << false << true << false << ImportDecision::localOnly();
        QTest::newRow("signed out, no consent, declined before")
            << 1 << false << false << false << true << ImportDecision::localOnly();
        // Rule 3: signed in with consent.
        QTest::newRow("consent, auto on")
            << 2 << true << true << true << false << ImportDecision::proceed();
        QTest::newRow("consent, auto off, one file")
            << 1 << true << true << false << false << ask(1, false, false);
        // The plan carries the count through unchanged: 50 files in, 50 in the plan.
        QTest::newRow("consent, auto off, fifty files")
            << 50 << true << true << false << false << ask(50, false, false);
        QTest::newRow("consent, auto off, declined before (no effect)")
            << 4 << true << true << false << true << ask(4, false, false);
        // Rule 4: signed in without consent.
        QTest::newRow("no consent, auto on")
            << 2 << true << false << true << false << ask(2, true, true);
        // Without consent the plan's last field follows the automatic switch: on gives ask(2,
        // true, true), off gives ask(2, true, false).
        QTest::newRow("no consent, auto off")
            << 2 << true << false << false << false << ask(2, true, false);
        // An earlier decline outranks the automatic switch here, so the user is not asked again.
        // With consent given, the same decline has no effect.
        QTest::newRow("no consent, declined before")
            << 2 << true << false << true << true << ImportDecision::localOnly();
    }
    void decide()
    {
        QFETCH(int, fileCount);
        QFETCH(bool, signedIn);
        QFETCH(bool, consented);
        QFETCH(bool, autoEnabled);
        QFETCH(bool, consentDeclined);
        QFETCH(ImportDecision, expected);
        const ImportDecision decision
            = ImportPolicy::decide(fileCount, signedIn, consented, autoEnabled, consentDeclined);
        // Both decisions are written into the failure message, so a failing row shows what was
        // decided and what was expected.
        QVERIFY2(decision == expected,
                 qPrintable(decision.toString() + QStringLiteral(" != ") + expected.toString()));
    }

    void askDecisionsDifferByPlan()
    {
        QVERIFY(ImportDecision::ask({ 2, true, true }) != ImportDecision::ask({ 2, true, false }));
        QVERIFY(ImportDecision::ask({ 2, true, true }) == ImportDecision::ask({ 2, true, true }));
        QCOMPARE(ImportDecision::ask({ 3, false, false }).toString(),
                 QStringLiteral("ask(fileCount=3 needsConsent=false autoChoice=false)"));
    }

    void reviewResultsCompareSelectionsAsSets()
    {
        const auto a = ImportReviewResult::confirmed({ "/x/a.pdf", "/x/b.pdf" }, true);
        const auto b = ImportReviewResult::confirmed({ "/x/b.pdf", "/x/a.pdf" }, true);
        QVERIFY(a == b);
        // The same selection with an unset second value is a different result from one with true,
        // so unset must not collapse into a default.
        QVERIFY(a != ImportReviewResult::confirmed({ "/x/a.pdf", "/x/b.pdf" }, std::nullopt));
        // A decline for an account change is still a decline.
        QVERIFY(ImportReviewResult::declinedForAccountChange() == ImportReviewResult::declined());
        QVERIFY(ImportReviewResult::declined() != ImportReviewResult::noPresenter());
    }

    void candidateIsItsPath()
    {
        const ImportCandidate one { QStringLiteral("/tmp/a/Book.pdf") };
        const ImportCandidate same { QStringLiteral("/tmp/a/Book.pdf") };
        QCOMPARE(one.id(), QStringLiteral("/tmp/a/Book.pdf"));
        QVERIFY(one == same);
        // Two candidates with one path give equal ids, so a selection set holds the file once.
        const QSet<QString> selection { one.id(), same.id() };
        QCOMPARE(selection.size(), 1);
    }

    void sourceRawValuesMatchExactly()
    {
        QCOMPARE(importSourceFromRawValue(QStringLiteral("finder")), ImportSource::finder);
        // The lookup is case-sensitive and yields nullopt for an unknown value instead of falling
        // back to some source.
        QCOMPARE(importSourceFromRawValue(QStringLiteral("Finder")), std::nullopt);
        QCOMPARE(importSourceRawValue(ImportSource::openURL), QStringLiteral("openURL"));
    }

    void panelOffersTheEightTypes()
    {
        QStringList extensions;
        for (const auto &type : ImportPolicy::allowedContentTypes()) {
            extensions << type.extension;
            QVERIFY(!type.mimeType.isEmpty());
        }
        // Lists compare element by element, so the order of the types is checked as well as their
        // presence.
        QCOMPARE(extensions,
                 QStringList({ "pdf", "epub", "mobi", "azw3", "azw", "docx", "txt", "md" }));
        QCOMPARE(ImportPolicy::allowedContentTypes().at(0).mimeType,
                 QStringLiteral("application/pdf"));
        // The patterns must include upper-case forms too, for dialogs or file systems that match
        // names case-sensitively.
        const QString filter = ImportPolicy::openPanelNameFilters().join(QLatin1Char(';'));
        QVERIFY(filter.contains(QStringLiteral("*.azw3")));
        QVERIFY(filter.contains(QStringLiteral("*.EPUB")));
    }
};

QTEST_GUILESS_MAIN(TestImportDecision)
#include "tst_ImportDecision.moc"
