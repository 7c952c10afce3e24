/*
 * Drives the digest confirmation through a real dialog centre, session, defaults store and cloud
 * import, which ImportFlowWorld builds afresh for each test. A test first sets the session, the
 * consent and the vector files, then builds a modifier and raises its dialog with present(). It
 * reads the resulting spec from the dialog centre, and agree() stands in for the button press by
 * running the spec's action. Results are then read from the cloud import's processing state, from
 * startedBookId() and from whichever dialog is showing afterwards.
 */
#include "../../import/ImportFlowWorld.h"

#include "cloud/processing/TongduConfirmDialogModifier.h"
#include "design/LivoDialogCenter.h"
#include "library/store/LocalBookStore.h"
#include "library/store/VectorProgressSidecar.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

const QString bookId = QStringLiteral("user-0123456789abcdef");

// Creates the parent folders first, because a book that was never imported has no folder yet. The
// file is closed when the helper returns, so the modifier built later reads complete contents.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The confirmation before a book is sent whole for processing: its texts by
// session, consent and the age of the book's vectors, and what agreeing does.
class TestTongduConfirmDialogModifier : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;

    // The services point into m_world, so the modifier must be gone before cleanup() resets the
    // world; a local in the test function meets that. The `account` callback stays unset here, and
    // the account switch test fills it in itself.
    std::unique_ptr<TongduConfirmDialogModifier> modifier()
    {
        TongduConfirmDialogModifier::Services services;
        services.dialogs = &m_world->root->dialogs();
        services.cloudImport = m_world->cloud;
        services.session = &m_world->root->session();
        services.defaults = &m_world->root->defaults();
        return std::make_unique<TongduConfirmDialogModifier>(bookId, services);
    }

    LivoDialogCenter &dialogs() { return m_world->root->dialogs(); }

    // Raises the dialog and waits until the centre shows it.
    bool present(TongduConfirmDialogModifier &m)
    {
        // Connected before present() so that a signal emitted during the call is counted. wait()
        // returns true only for a new emission, which is why it is skipped when one has already
        // arrived; otherwise it runs the event loop for up to five seconds.
        QSignalSpy raised(&m, &TongduConfirmDialogModifier::raised);
        m.present();
        return (!raised.isEmpty() || raised.wait(5000)) && dialogs().current().has_value();
    }

    // Presses the dialog's only action, as its view does.
    void agree()
    {
        // Copied, not referenced: dismiss() takes the dialog off the centre, and the action is
        // still needed after that. Dismissing first also means that a dialog found later was
        // raised by the action itself.
        const LivoDialogSpec spec = *dialogs().current();
        QCOMPARE(spec.actions.size(), 1);
        dialogs().dismiss();
        spec.actions.first().perform({});
    }

private Q_SLOTS:
    // Runs before each data row too, so no session, consent, file or running book carries over
    // from one row to the next.
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
    }
    void cleanup() { m_world.reset(); }

    void textsFollowSessionConsentAndVectors_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("vectors"); // none, current, no-sidecar, old-model
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button"); // empty: no action, only "OK"
        QTest::newRow("signed out") << false << true << "none"
                                    << "Sign In Required"
                                    << "";
        // Old vectors alone would give the upgrade text, but the missing session is judged first
        // and wins.
        QTest::newRow("signed out, old vectors") << false << false << "no-sidecar"
                                                 << "Sign In Required"
                                                 << "";
        QTest::newRow("no vectors, consent") << true << true << "none"
                                             << "Digest this file?"
                                             << "Start Digest";
        QTest::newRow("no vectors, no consent") << true << false << "none"
                                                << "Digest this file?"
                                                << "Agree and Digest";
        // Vectors that are up to date give the same texts as no vectors at all: a new digest is
        // still offered, with no word of an upgrade.
        QTest::newRow("current vectors") << true << true << "current"
                                         << "Digest this file?"
                                         << "Start Digest";
        // With no sidecar there is no version to compare, so the vectors are treated as made by an
        // older model.
        QTest::newRow("vectors without sidecar") << true << true << "no-sidecar"
                                                 << "Vector model upgraded"
                                                 << "Digest Again";
        // Title and button are chosen separately. The old version sets the title, while the
        // missing consent replaces "Digest Again" with "Agree and Digest".
        QTest::newRow("older model, no consent") << true << false << "old-model"
                                                 << "Vector model upgraded"
                                                 << "Agree and Digest";
    }
    void textsFollowSessionConsentAndVectors()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, consent);
        QFETCH(QString, vectors);
        QFETCH(QString, title);
        QFETCH(QString, button);
        if (signedIn)
            m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(consent);
        // Sixteen zero bytes are enough, since these rows depend on the file being there and on
        // the sidecar, not on usable vectors.
        if (vectors != u"none")
            writeFile(LocalBookStore::vectorsPath(bookId), QByteArray(16, '\0'));
        // The "no-sidecar" rows skip this block and keep a vector file with nothing beside it.
        if (vectors == u"current" || vectors == u"old-model") {
            LocalBookStore::VectorProgressSidecar sidecar;
            // One chunk of one marks the run as complete, so the version is the only thing that
            // differs between "current" and "old-model".
            sidecar.completedChunks = sidecar.totalChunks = 1;
            // Taken from the store's own constant, so the "current" row stays current when that
            // version moves on.
            sidecar.chunkerVersion = vectors == u"current"
                ? QString::fromUtf16(LocalBookStore::CurrentChunkerVersion)
                : QStringLiteral("1.0+minilm");
            writeFile(LocalBookStore::vectorProgressPath(bookId),
                      QJsonDocument(sidecar.toJson()).toJson());
        }
        auto m = modifier();
        QVERIFY(present(*m));
        const LivoDialogSpec spec = *dialogs().current();
        QCOMPARE(spec.title, title);
        if (button.isEmpty()) {
            QVERIFY(spec.actions.isEmpty());
            QCOMPARE(spec.cancelTitle, QStringLiteral("OK"));
            QCOMPARE(spec.message, QStringLiteral("Sign in first to use cloud processing."));
        } else {
            QCOMPARE(spec.actions.size(), 1);
            QCOMPARE(spec.actions.first().title, button);
            QCOMPARE(spec.cancelTitle, QStringLiteral("Maybe Later"));
        }
        // Raising the dialog must not start anything, whatever its texts are.
        QVERIFY(!m_world->cloud->isProcessing(bookId));
    }

    // Each request raises the dialog again; declining starts nothing.
    void eachRequestRaisesOnceAndMaybeLaterDoesNothing()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        auto m = modifier();
        QVERIFY(present(*m));
        // present() makes a new spy on each call, so this passes only if the second request emits
        // `raised` again. The queue still holds one dialog afterwards: a repeated request does not
        // stack a copy.
        QVERIFY(present(*m));
        QCOMPARE(dialogs().queue().size(), 1);
        const LivoDialogSpec spec = *dialogs().current();
        dialogs().dismiss();
        // The handler is optional; with none set, dismissing is all that declining does.
        if (spec.onCancel)
            spec.onCancel();
        QVERIFY(!m_world->cloud->isProcessing(bookId));
        QCOMPARE(m->startedBookId(), std::nullopt);
    }

    // Agreeing without consent records it on the service first, then starts;
    // the action works after its host has gone.
    void agreeingRecordsConsentThenStarts()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(false);
        auto m = modifier();
        QVERIFY(present(*m));
        // Destroys the modifier while its dialog is still up. The action in the copied spec must
        // therefore hold what it needs itself and not reach back into its host.
        m.reset();
        agree();
        // The start shows as being prepared at once: wait for the consent
        // first, so the start seen is the one that followed it.
        QTRY_COMPARE(m_world->serviceState->consents.size(), 1);
        QTRY_VERIFY(m_world->cloud->isProcessing(bookId));
        // Agreeing leaves its mark twice: on the service, checked above, and in the local defaults
        // that later checks read.
        QVERIFY(m_world->root->defaults().boolean(ImportPolicy::consentKey, false));
        QVERIFY(!dialogs().current());
    }

    void consentFailureShowsWhyAndStartsNothing()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(false);
        // Queues a 500 reply for the next consent request, so recording consent fails before a
        // start is possible.
        m_world->service.enqueue("POST", QStringLiteral("/api/account/consent"),
                                 { ServiceReply::error(500, "server_error") });
        auto m = modifier();
        QVERIFY(present(*m));
        agree();
        // agree() has already dismissed the confirmation, so the dialog awaited here is a new one
        // that reports the failure.
        QTRY_VERIFY(dialogs().current());
        QCOMPARE(dialogs().current()->title, QStringLiteral("Cloud Processing Failed"));
        QVERIFY(!dialogs().current()->message.value_or(QString()).isEmpty());
        QVERIFY(!m_world->cloud->isProcessing(bookId));
        // The id is set although nothing is processing: it tells that the user's agreement was
        // taken up, not that the run succeeded.
        QCOMPARE(m->startedBookId(), std::optional<QString>(bookId));
    }

    // Signed in with consent at the time of asking but signed out before the
    // answer: nothing starts.
    void startNeedsSessionAndConsentAtTheTime()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        auto m = modifier();
        QVERIFY(present(*m));
        // The dialog stays up across the sign-out, so its action was prepared under a session that
        // no longer exists.
        m_world->signOut();
        agree();
        QVERIFY(!m_world->cloud->isProcessing(bookId));
        m_world->signIn(QStringLiteral("alice"));
        // The same modifier starts the book once the session is back. The refusal came from the
        // state at that moment and is not remembered.
        QVERIFY(m->startIfAllowed(bookId));
        QVERIFY(m_world->cloud->isProcessing(bookId));
    }

    // Another account signed in while the dialog was up: the start is
    // dropped, and it never runs under the new account.
    void aConfirmationAfterAnAccountSwitchStartsNothing()
    {
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        // The callback below captures this variable by reference, so assigning it later changes
        // the account the modifier sees. It is declared before the modifier and therefore outlives
        // it.
        std::optional<QString> account = QStringLiteral("alice");
        TongduConfirmDialogModifier::Services services;
        services.dialogs = &dialogs();
        services.cloudImport = m_world->cloud;
        services.session = &m_world->root->session();
        services.defaults = &m_world->root->defaults();
        services.account = [&account] { return account; };
        TongduConfirmDialogModifier m(bookId, services);
        QVERIFY(present(m));
        // Bob has a valid session, so a check for being signed in would not be enough to stop the
        // start; the account itself has to differ from the one that was asked.
        m_world->signIn(QStringLiteral("bob"));
        account = QStringLiteral("bob");
        agree();
        QVERIFY(!m_world->cloud->isProcessing(bookId));
        // Still empty, unlike after a failed consent: the agreement is dropped before the book is
        // noted as started.
        QCOMPARE(m.startedBookId(), std::nullopt);
    }
};

QTEST_MAIN(TestTongduConfirmDialogModifier)
#include "tst_TongduConfirmDialogModifier.moc"
