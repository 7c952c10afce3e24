#include "cloud/processing/CloudFailureGuidance.h"
#include "design/LivoDialogCenter.h"
#include "platform/Defaults.h"
#include "service/DeviceIdentity.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace folivo;

// addColumn and QFETCH look a column's type up in Qt's meta type system, so the enum is declared
// to it here. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(CloudFailureAction)

namespace {

// Passing std::nullopt as the code gives a failure without one. The book defaults to "b1", the one
// id for which services() knows a title, so a test that needs an unknown book or no book must pass
// the second argument.
CloudImportFailure failureWith(const std::optional<QString> &code,
                               const std::optional<QString> &bookId = QStringLiteral("b1"))
{
    CloudImportFailure f;
    f.id = QStringLiteral("f1");
    f.filePath = QStringLiteral("/tmp/Birds.epub");
    f.filename = QStringLiteral("Birds.epub");
    f.message = QStringLiteral("failed");
    f.failureCode = code;
    f.bookId = bookId;
    return f;
}

// The body and subject of a mailto: address, decoded.
QString queryItem(const QUrl &url, const QString &name)
{
    // The query is split while still percent-encoded and the value decoded only afterwards.
    // Decoding first would turn the %26 of "Birds %26 Bees%3F" into a bare "&", and the body would
    // end at "Birds ".
    return QUrlQuery(url.query(QUrl::FullyEncoded)).queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

// Guidance for a failed cloud import: the table by code, the book that keeps
// failing, which buttons a dialog offers, and the support e-mail.
class TestCloudFailureGuidance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both objects are owned here and replaced by init(), so a Services value must not be kept
    // from one test to the next: its pointers would dangle.
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<LivoDialogCenter> m_dialogs;
    QList<QUrl> m_opened;
    // Read by the hasCurrentVectorIndex callback when it is called, not when services() builds it,
    // so a test can flip the flag at any point.
    bool m_vectorsCurrent = false;

    // Each call returns a new struct, but all of them point at the same defaults, dialogs and URL
    // list. That is why failure counts carry on across separate services() calls within one test.
    CloudFailureGuidance::Services services()
    {
        CloudFailureGuidance::Services s;
        s.defaults = m_defaults.get();
        s.dialogs = m_dialogs.get();
        s.hasCurrentVectorIndex = [this](const QString &) { return m_vectorsCurrent; };
        s.bookTitle = [](const QString &id) -> std::optional<QString> {
            // The title holds "&" and "?", both of which have a meaning inside a URL, so the
            // support mail test fails if they are not escaped. Any other id has no title.
            if (id == u"b1")
                return QStringLiteral("Birds & Bees?");
            return std::nullopt;
        };
        // Records the address instead of opening it. Tests check both the number of entries and
        // their content.
        s.openUrl = [this](const QUrl &url) { m_opened.append(url); };
        s.supportAddress = QStringLiteral("support@folivo.app");
        return s;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so a row never
    // sees the dialog or the addresses left by the row before. The folder itself lives as long as
    // the test object, and the path of the defaults file stays the same.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("defaults.json")));
        m_dialogs = std::make_unique<LivoDialogCenter>();
        m_opened.clear();
        m_vectorsCurrent = false;
    }

    void baseGuidanceByCode_data()
    {
        QTest::addColumn<QString>("code"); // "(none)": no code
        QTest::addColumn<QString>("title");
        QTest::addColumn<CloudFailureAction>("action");
        QTest::addColumn<QString>("button");
        using A = CloudFailureAction;
        QTest::newRow("signed out") << "not_signed_in"
                                    << "Sign in first" << A::signIn << "Log In";
        QTest::newRow("consent") << "cloud_disabled"
                                 << "Turn on AI data processing" << A::openSettings << "Settings";
        QTest::newRow("too large") << "file_too_large"
                                   << "File too large" << A::chooseFile << "Choose Another File";
        QTest::newRow("quota") << "sync_quota_exceeded"
                               << "Cloud storage is full" << A::freeUpSpace << "Free Up Space";
        QTest::newRow("scan") << "needs_ocr"
                              << "This looks like a scan" << A::chooseFile << "Choose Another File";
        // An empty button text stands for guidance without a primary title, which is paired with
        // the action none in this table.
        QTest::newRow("daily") << "cloud_daily_limit"
                               << "Daily limit reached" << A::none << "";
        QTest::newRow("queue full") << "cloud_queue_full"
                                    << "Another book is being processed" << A::none << "";
        QTest::newRow("elsewhere") << "running_elsewhere"
                                   << "Another book is being processed" << A::none << "";
        QTest::newRow("network") << "network"
                                 << "No connection" << A::none << "";
        QTest::newRow("parse") << "parse_failed"
                               << "We can't read this file" << A::contactSupport
                               << "Contact Support";
        QTest::newRow("bundle") << "bundle_decode_failed"
                                << "Couldn't save the result" << A::contactSupport
                                << "Contact Support";
        // Codes are compared exactly: "network" gives "No connection", while "NETWORK" falls
        // through to the same general advice as an unknown or absent code.
        QTest::newRow("case matters") << "NETWORK"
                                      << "Digest didn't finish" << A::retry << "Try Again";
        QTest::newRow("unknown") << "server_on_fire"
                                 << "Digest didn't finish" << A::retry << "Try Again";
        QTest::newRow("no code") << "(none)"
                                 << "Digest didn't finish" << A::retry << "Try Again";
    }
    void baseGuidanceByCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, title);
        QFETCH(CloudFailureAction, action);
        QFETCH(QString, button);
        // baseGuidance() takes no services, so it answers from the failure alone and no count can
        // turn "Try Again" into an offer of support here.
        const CloudFailureGuidance g = CloudFailureGuidance::baseGuidance(
            failureWith(code == u"(none)" ? std::nullopt : std::optional<QString>(code)));
        QCOMPARE(g.title, title);
        QCOMPARE(g.primary, action);
        // A missing title and an empty one compare equal here, since value_or() turns nullopt into
        // an empty string.
        QCOMPARE(g.primaryTitle.value_or(QString()), button);
        QVERIFY(!g.message.isEmpty());
    }

    // "Try Again" turns into an offer of support at a book's third failure,
    // and the count starts again once the book's index is current.
    void aBookThatKeepsFailingOffersSupport()
    {
        // guidance() itself does the counting, once per call: the first two calls bring "b1" to 2
        // and still advise a retry, and the third reaches 3 and switches to support. An extra call
        // in between would shift the result.
        const CloudImportFailure failure = failureWith(QStringLiteral("job_failed"));
        QCOMPARE(CloudFailureGuidance::guidance(failure, services()).primary,
                 CloudFailureAction::retry);
        QCOMPARE(CloudFailureGuidance::guidance(failure, services()).primary,
                 CloudFailureAction::retry);
        const CloudFailureGuidance third = CloudFailureGuidance::guidance(failure, services());
        QCOMPARE(third.title, QStringLiteral("This book keeps failing"));
        QCOMPARE(third.primary, CloudFailureAction::contactSupport);
        QCOMPARE(m_defaults->integer(QStringLiteral("cloudFailureCount.b1")), 3);

        // Another book keeps its own count; a failure without a book has none.
        QCOMPARE(CloudFailureGuidance::guidance(
                     failureWith(QStringLiteral("x"), QStringLiteral("b2")), services())
                     .primary,
                 CloudFailureAction::retry);
        // Without a book id there is nothing to count under, so such a failure keeps its plain
        // advice.
        QCOMPARE(CloudFailureGuidance::guidance(failureWith(QStringLiteral("x"), std::nullopt),
                                                services())
                     .primary,
                 CloudFailureAction::retry);

        // With the count at 3, a further failure would be past the limit. A current index makes
        // the same call drop the stored key and advise a retry, so this failure leaves no count
        // behind either.
        m_vectorsCurrent = true;
        QCOMPARE(CloudFailureGuidance::guidance(failure, services()).primary,
                 CloudFailureAction::retry);
        QVERIFY(!m_defaults->contains(QStringLiteral("cloudFailureCount.b1")));
    }

    void buttonsFollowTheHandlers_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("handled");
        // Tells whether the dialog is expected to offer an action besides "Got it". Sign-in,
        // settings and file choice need a handler from the caller, whereas support and retry are
        // offered without one.
        QTest::addColumn<bool>("button");
        QTest::newRow("sign in, handled") << "not_signed_in" << true << true;
        QTest::newRow("sign in, unhandled") << "not_signed_in" << false << false;
        QTest::newRow("settings, unhandled") << "cloud_disabled" << false << false;
        QTest::newRow("choose, handled") << "needs_ocr" << true << true;
        QTest::newRow("choose, unhandled") << "needs_ocr" << false << false;
        QTest::newRow("free space, nowhere to go") << "sync_quota_exceeded" << false << false;
        QTest::newRow("support, always") << "parse_failed" << false << true;
        QTest::newRow("retry, always") << "job_failed" << false << true;
        // Handlers are set in this row, yet no button is expected, because the advice for
        // "network" has no action to attach them to.
        QTest::newRow("none") << "network" << true << false;
    }
    void buttonsFollowTheHandlers()
    {
        QFETCH(QString, code);
        QFETCH(bool, handled);
        QFETCH(bool, button);
        // The three handlers share one counter, so the test proves that exactly one of them ran,
        // but not which one.
        int called = 0;
        CloudFailureHandlers handlers;
        if (handled) {
            handlers.onSignIn = [&called] { ++called; };
            handlers.onOpenSettings = [&called] { ++called; };
            handlers.onChooseFile = [&called] { ++called; };
        }
        CloudFailureGuidance::present(failureWith(code), handlers, services());
        QVERIFY(m_dialogs->current());
        const LivoDialogSpec spec = *m_dialogs->current();
        QCOMPARE(spec.cancelTitle, QStringLiteral("Got it"));
        // The cancel button is held in cancelTitle and is not part of actions, so the list is
        // empty when only "Got it" remains.
        QCOMPARE(spec.actions.size(), button ? 1 : 0);
        // Support and retry buttons appear in unhandled rows and are not pressed, as no handler
        // there would raise the counter.
        if (button && handled) {
            spec.actions.first().perform({});
            QCOMPARE(called, 1);
        }
    }

    // The device line names the machine's product and the system with its
    // version, and never the host name.
    void theDeviceLineNamesThisSystem_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debian") << "ThinkPad X1 Carbon Gen 9"
                                << "Debian GNU/Linux 12 (bookworm)"
                                << "ThinkPad X1 Carbon Gen 9 / Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("ubuntu, point release kept") << "XPS 13 9310"
                                                    << "Ubuntu 22.04.3 LTS"
                                                    << "XPS 13 9310 / Ubuntu 22.04.3 LTS";
        // Line breaks must not split the device line: the one at the end of the model disappears,
        // and the one inside the system name becomes a single space.
        QTest::newRow("line breaks in the files")
            << "Precision 5570\n"
            << "Fedora Linux 39\n(Workstation Edition)"
            << "Precision 5570 / Fedora Linux 39 (Workstation Edition)";
        QTest::newRow("no product name") << ""
                                         << "Arch Linux"
                                         << "Linux computer / Arch Linux";
    }

    void theDeviceLineNamesThisSystem()
    {
        QFETCH(QString, model);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        // Model and system are passed in as text, so these rows give the same result on whatever
        // machine runs them.
        QCOMPARE(CloudFailureGuidance::describeDevice(model, system), expected);
    }

    void theDeviceLineOfThisMachine()
    {
        const QString line = CloudFailureGuidance::deviceDescription();
        QVERIFY2(line.startsWith(DeviceIdentity::modelName() + QStringLiteral(" / ")),
                 qPrintable(line));
        // The system name is simplified before comparing, because the device line has its runs of
        // white space collapsed as well.
        QVERIFY2(line.endsWith(QSysInfo::prettyProductName().simplified()), qPrintable(line));
        const QString host = QSysInfo::machineHostName();
        // The check is skipped where it could not hold: an empty host name is contained in every
        // string, and a machine called "Linux" would be found in "Arch Linux" without any leak.
        if (!host.isEmpty() && !DeviceIdentity::modelName().contains(host)
            && !QSysInfo::prettyProductName().contains(host))
            QVERIFY2(!line.contains(host), qPrintable(line));
    }

    // The support e-mail carries the book, the error, the device and the
    // version, each character of the title intact, in one body.
    void supportMailCarriesTheFacts()
    {
        const CloudImportFailure failure = failureWith(QStringLiteral("parse_failed"));
        CloudFailureGuidance::perform(CloudFailureAction::contactSupport, failure, {}, services());
        QCOMPARE(m_opened.size(), 1);
        const QUrl url = m_opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), QStringLiteral("support@folivo.app"));
        QCOMPARE(queryItem(url, QStringLiteral("subject")), QStringLiteral("Folivo cloud issue"));
        const QString body = queryItem(url, QStringLiteral("body"));
        // The body opens with two line breaks, which leaves empty space above the separator and
        // puts the collected facts below it.
        QVERIFY2(body.startsWith(QStringLiteral("\n\n--- Added automatically, please keep ---\n")),
                 qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("\nBook: Birds & Bees?\n")));
        QVERIFY(body.contains(QStringLiteral("\nError: parse_failed\n")));
        QVERIFY(body.contains(QStringLiteral("\nDevice: ")
                              + CloudFailureGuidance::deviceDescription()));
        QVERIFY(body.contains(QStringLiteral("\nVersion: Folivo ")));
        // Only the two query items: the title's "&" and "?" did not start more.
        QCOMPARE(QUrlQuery(url.query(QUrl::FullyEncoded)).queryItems().size(), 2);

        // A book not in the library falls back to the file's name.
        CloudFailureGuidance::perform(CloudFailureAction::contactSupport,
                                      failureWith(std::nullopt, QStringLiteral("gone")), {},
                                      services());
        // The address from the first mail is still in the list, so the second one is taken with
        // last(). Its id "gone" has no title in services(), which leads to the file name.
        QVERIFY(queryItem(m_opened.last(), QStringLiteral("body"))
                    .contains(QStringLiteral("\nBook: Birds.epub\n")));
    }

    void supportAddressMustBeOneMailbox_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("plain") << "help@example.org" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no at") << "help" << false;
        // In a mailto address a comma separates recipients, and in the next row a "?" would start
        // header fields such as bcc. Either one makes the address more than a single mailbox, and
        // no URL is returned.
        QTest::newRow("extra recipient") << "a@example.org,b@example.org" << false;
        QTest::newRow("smuggled header") << "a@example.org?bcc=x@example.org" << false;
    }
    void supportAddressMustBeOneMailbox()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QCOMPARE(CloudFailureGuidance::supportMailURL(QStringLiteral("t"), std::nullopt, address)
                     .has_value(),
                 opens);
    }

    // A book whose cloud copy cannot be used shows its own dialog instead of
    // being fetched again; any other failure does not.
    void cloudCopyProblem()
    {
        QVERIFY(!CloudFailureGuidance::presentCloudCopyProblemIfNeeded(
            QStringLiteral("b1"), QStringLiteral("Sync incomplete. Tap to retry."), services()));
        QVERIFY(!CloudFailureGuidance::presentCloudCopyProblemIfNeeded(QStringLiteral("b1"),
                                                                       std::nullopt, services()));
        // Must come before the matching call below, as it proves that neither of the two calls
        // above put up a dialog.
        QVERIFY(!m_dialogs->current());
        QVERIFY(CloudFailureGuidance::presentCloudCopyProblemIfNeeded(
            QStringLiteral("b1"), CloudFailureGuidance::cloudCopyProblemReason(), services()));
        const LivoDialogSpec spec = *m_dialogs->current();
        QCOMPARE(spec.title, QStringLiteral("Cloud copy has a problem"));
        QCOMPARE(spec.actions.size(), 1);
        // The dialog's single action leads to the same support mail as an import failure, with
        // cloud_copy_problem as the error.
        spec.actions.first().perform({});
        QCOMPARE(m_opened.size(), 1);
        QVERIFY(queryItem(m_opened.first(), QStringLiteral("body"))
                    .contains(QStringLiteral("\nError: cloud_copy_problem")));
    }
};

// Runs the private slots under a QCoreApplication, so no display is needed. The dialogs are
// therefore checked as specs and never drawn. The .moc include is required because a class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCloudFailureGuidance)
#include "tst_CloudFailureGuidance.moc"
