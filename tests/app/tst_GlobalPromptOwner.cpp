// The application-wide prompts belong to one window: the first whose content
// appears; when it goes they pass to a window still showing its content.
#include "app/GlobalPromptOwner.h"
#include "design/LivoDialogCenter.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

class tst_GlobalPromptOwner : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<LivoDialogCenter> dialogs;

private Q_SLOTS:
    void init()
    {
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("d.json")));
        defaults->setValue(QStringLiteral("aiDataSharingConsented"), false);
        defaults->setValue(WindowPromptOwnership::cloudNoticeShownKey, false);
        dialogs = std::make_unique<LivoDialogCenter>();
    }

    void firstToAppearOwnsAndHandsOnWhenItGoes()
    {
        GlobalPromptOwner slot;
        WindowPromptOwnership a(slot, *defaults, dialogs.get());
        WindowPromptOwnership b(slot, *defaults, dialogs.get());
        QVERIFY(!a.gatedPrompt(true));
        a.claimGlobalPrompts();
        b.claimGlobalPrompts();
        QVERIFY(a.ownsGlobalPrompts());
        QVERIFY(!b.ownsGlobalPrompts());
        QVERIFY(a.gatedPrompt(true));
        QVERIFY(!a.gatedPrompt(false));
        QVERIFY(!b.gatedPrompt(true));

        // A window that does not own changes nothing by going.
        b.releaseGlobalPrompts();
        QCOMPARE(slot.owner(), std::optional<QUuid>(a.windowIdentity()));
        b.claimGlobalPrompts();

        // The owner goes: the prompts pass to the window still shown, so a
        // pending prompt is presented there at once.
        QSignalSpy changed(&b, &WindowPromptOwnership::ownershipChanged);
        a.releaseGlobalPrompts();
        QVERIFY(!a.ownsGlobalPrompts());
        QVERIFY(b.ownsGlobalPrompts());
        QCOMPARE(changed.size(), 1);
        QVERIFY(b.gatedPrompt(true));
        b.releaseGlobalPrompts();
        QCOMPARE(slot.owner(), std::nullopt);
    }

    void aClosedOwnerHandsOn()
    {
        GlobalPromptOwner slot;
        WindowPromptOwnership b(slot, *defaults, dialogs.get());
        {
            WindowPromptOwnership a(slot, *defaults, dialogs.get());
            a.claimGlobalPrompts();
            b.claimGlobalPrompts();
            QVERIFY(!b.ownsGlobalPrompts());
        }
        QVERIFY(b.ownsGlobalPrompts());
    }

    void cloudNoticeOnceWithConsent_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("shownBefore");
        QTest::addColumn<bool>("raised");
        QTest::addColumn<bool>("escape"); // closed with Escape instead of OK
        QTest::newRow("consented, not shown") << true << false << true << false;
        QTest::newRow("closed with Escape") << true << false << true << true;
        QTest::newRow("no consent") << false << false << false << false;
        QTest::newRow("acknowledged") << true << true << false << false;
    }
    void cloudNoticeOnceWithConsent()
    {
        QFETCH(bool, consent);
        QFETCH(bool, shownBefore);
        QFETCH(bool, raised);
        QFETCH(bool, escape);
        defaults->setValue(QStringLiteral("aiDataSharingConsented"), consent);
        defaults->setValue(WindowPromptOwnership::cloudNoticeShownKey, shownBefore);
        GlobalPromptOwner slot;
        WindowPromptOwnership owner(slot, *defaults, dialogs.get());
        WindowPromptOwnership other(slot, *defaults, dialogs.get());
        owner.claimGlobalPrompts();
        other.claimGlobalPrompts();
        QCOMPARE(dialogs->current().has_value(), raised);
        QVERIFY(dialogs->queue().isEmpty()); // the other window raised nothing
        if (!raised)
            return;
        QCOMPARE(dialogs->current()->title, QStringLiteral("Books now read in the cloud"));
        const LivoDialogSpec spec = *dialogs->current();
        // One labelled answer, and no unlabelled one beside it.
        QCOMPARE(spec.actions.size(), 1);
        QCOMPARE(spec.actions.first().title, QStringLiteral("OK"));
        QVERIFY(spec.cancelTitle.isEmpty());
        dialogs->dismiss();
        if (escape) {
            QVERIFY(spec.onCancelOutcome);
            spec.onCancelOutcome({});
        } else {
            spec.actions.first().perform({});
        }
        QVERIFY(defaults->boolean(WindowPromptOwnership::cloudNoticeShownKey, false));
        owner.releaseGlobalPrompts();
        owner.claimGlobalPrompts();
        QVERIFY(!dialogs->current());
    }

    // A settings file that could not be read is told of once, by the owner,
    // whether it was kept aside or stays where it is unwritten.
    void unreadableSettingsAreToldOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("locked"); // cannot be opened
        QTest::newRow("not JSON") << QByteArray("{ bookmarks") << false;
        QTest::newRow("cannot be opened") << QByteArray() << true;
    }
    void unreadableSettingsAreToldOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, locked);
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("defaults.json"));
        if (locked) {
            // A folder where the file should be: open() fails even for root.
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral("defaults.json")));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        Defaults unreadable(path);
        const std::optional<Defaults::UnreadableFile> found = unreadable.unreadableFile();
        QVERIFY(found);
        GlobalPromptOwner slot;
        WindowPromptOwnership owner(slot, unreadable, dialogs.get());
        WindowPromptOwnership other(slot, unreadable, dialogs.get());
        owner.claimGlobalPrompts();
        other.claimGlobalPrompts();
        QVERIFY(dialogs->current());
        QCOMPARE(dialogs->current()->title, QStringLiteral("Settings could not be read"));
        if (!found->writeRefused) {
            QVERIFY(QFile::exists(found->keptAt));
            QVERIFY(dialogs->current()->message.value_or(QString()).contains(found->keptAt));
        }
        QVERIFY(dialogs->queue().isEmpty()); // told once
        dialogs->dismiss();
        owner.releaseGlobalPrompts();
        owner.claimGlobalPrompts();
        QVERIFY(!dialogs->current());
        // A store that read its file tells nothing.
        QVERIFY(!defaults->unreadableFile());
    }
};

QTEST_GUILESS_MAIN(tst_GlobalPromptOwner)
#include "tst_GlobalPromptOwner.moc"
