// The device-wide consent and notice flags, and the check made before any
// book is sent for processing.

#include "cloud/processing/CloudProcessingPrefs.h"
#include "platform/Defaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

// QTest keeps each table cell in a QVariant, so the enum must be a known metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(folivo::DigestPreflight::Outcome)

class TestCloudProcessingPrefs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preflight_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("consented");
        QTest::addColumn<DigestPreflight::Outcome>("outcome");
        QTest::addColumn<QString>("name");
        using O = DigestPreflight::Outcome;
        const std::optional<QString> none;
        // An engaged optional holding an empty string, unlike `none`, which holds nothing. Both
        // have to count as signed out.
        const std::optional<QString> empty = QString();
        const std::optional<QString> token = QStringLiteral("t0k");
        // Without a usable token the outcome is needsSignIn whichever way consent stands, so the
        // session is judged before consent. Consent only decides between needsConsent and ready
        // once there is a token.
        QTest::newRow("no token, consent") << none << true << O::needsSignIn << "needsSignIn";
        QTest::newRow("no token, no consent") << none << false << O::needsSignIn << "needsSignIn";
        QTest::newRow("empty token, consent") << empty << true << O::needsSignIn << "needsSignIn";
        QTest::newRow("token, no consent") << token << false << O::needsConsent << "needsConsent";
        QTest::newRow("token and consent") << token << true << O::ready << "ready";
    }
    void preflight()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, consented);
        QFETCH(DigestPreflight::Outcome, outcome);
        QFETCH(QString, name);
        QCOMPARE(DigestPreflight::evaluate(token, consented), outcome);
        QCOMPARE(DigestPreflight::name(outcome), name);
    }

    void theNoticeIsForConsentingUsersOnce()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString path = home.filePath(QStringLiteral("defaults.json"));
        {
            // The inner scope ends this instance before a second one opens the same path, so what
            // the second reads can only have come from the file.
            Defaults defaults(path);
            // Nothing stored reads as no consent and no notice.
            QVERIFY(!CloudProcessingPrefs::isAIDataSharingConsented(defaults));
            QVERIFY(!CloudProcessingPrefs::shouldShowUnifiedDigestNotice(defaults));
            // The spy has to exist before setValue, or the change signal for the key would be
            // missed.
            QSignalSpy changed(&defaults, &Defaults::changed);
            defaults.setValue(QStringLiteral("aiDataSharingConsented"), true);
            QVERIFY(changed.contains({ QStringLiteral("aiDataSharingConsented") }));
            QVERIFY(CloudProcessingPrefs::shouldShowUnifiedDigestNotice(defaults));
            CloudProcessingPrefs::markUnifiedDigestNoticeShown(defaults);
            QVERIFY(!CloudProcessingPrefs::shouldShowUnifiedDigestNotice(defaults));
            // Writes the flags out while the instance is still alive; the reopening below depends
            // on it.
            QVERIFY(defaults.synchronize());
        }
        // For good on this device.
        Defaults again(path);
        // Reads the stored key by its literal name, so renaming the key fails here. Devices that
        // had already seen the notice would otherwise be shown it again.
        QVERIFY(again.boolean(QStringLiteral("folivo.cloud.unifiedDigestNotice.shown"), false));
        QVERIFY(!CloudProcessingPrefs::shouldShowUnifiedDigestNotice(again));
    }
};

QTEST_GUILESS_MAIN(TestCloudProcessingPrefs)
#include "tst_CloudProcessingPrefs.moc"
