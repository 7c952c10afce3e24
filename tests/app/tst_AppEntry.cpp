/*
 * Checks what the program decides at its entry, before and just after its application object and
 * services are in use. Arguments are read for a language choice and for help or version requests;
 * the stored preferences then supply the language when the launcher gave none. An AppEntry takes
 * the arguments, a flag for running under tests and the defaults, and its prepare methods are
 * called in the order process, application, services. Several tests run one entry with the flag
 * set and one without against the same defaults. Two tests start a separate process, where the
 * output or the environment of a real launch matters.
 */
#include "TestHome.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "app/AppEntry.h"
#include "app/AppInstanceChannel.h"
#include "app/AppKeys.h"
#include "platform/AppLanguage.h"
#include "platform/BuildStamp.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

class TestAppEntry : public QObject
{
    Q_OBJECT
private:
    // Must stay declared before m_path, whose initializer calls m_home.path(); members are
    // initialized in declaration order.
    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;
    const QString m_path = m_home.path() + QStringLiteral("/entry.json");

    // Puts a program path in front, as in a real argument list, so args({}) stands for a launch
    // without arguments.
    static QStringList args(std::initializer_list<const char *> rest)
    {
        QStringList list { QStringLiteral("/usr/bin/folivo") };
        for (const char *a : rest)
            list.append(QString::fromUtf8(a));
        return list;
    }

private Q_SLOTS:
    // Each test and each data row starts with a Defaults object of its own, on a file that
    // cleanup() removed after the one before.
    void init() { m_defaults = std::make_unique<Defaults>(m_path); }
    void cleanup()
    {
        // The object goes before its file, so nothing still holds the defaults when the file is
        // removed.
        m_defaults.reset();
        QFile::remove(m_path);
        // The preferred localizations belong to the whole process, and entries prepared in a test
        // change them; English is put back for the next one.
        AppLanguage::setPreferredLocalizations({ QStringLiteral("en") });
    }

    void languageArgumentRule_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QStringList>("languages");
        QTest::newRow("absent") << args({ "book.epub" }) << false << QStringList();
        QTest::newRow("with a value")
            << args({ "--language", "zh_CN" }) << true << QStringList { "zh_CN" };
        QTest::newRow("joined value")
            << args({ "book.epub", "--language=zh_CN" }) << true << QStringList { "zh_CN" };
        // Without a value after it the argument chooses nothing, and the stored language stays in
        // force.
        QTest::newRow("last argument is ignored")
            << args({ "book.epub", "--language" }) << false << QStringList();
        QTest::newRow("first occurrence decides")
            << args({ "--language", "fr", "--language", "de" }) << true << QStringList { "fr" };
        QTest::newRow("exact match only")
            << args({ "--Language", "fr", "-language", "de", "-AppleLanguages", "(ja)" }) << false
            << QStringList();
        // The parentheses, the quotes and the blanks are stripped and the empty item after the
        // last comma is dropped, which leaves zh-Hant and en in their order.
        QTest::newRow("list with quotes and blanks")
            << args({ "--language", " ( \"zh-Hant\" , en ,) " }) << true
            << QStringList { "zh-Hant", "en" };
        QTest::newRow("LANGUAGE-style list")
            << args({ "--language", "zh_CN:en" }) << true << QStringList { "zh_CN", "en" };
        // "Chosen, but empty" differs from "not chosen": the optional holds an empty list here,
        // while in the "absent" row it holds nothing.
        QTest::newRow("empty list still counts as chosen")
            << args({ "--language", "()" }) << true << QStringList();
    }
    void languageArgumentRule()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, chosen);
        QFETCH(QStringList, languages);
        QCOMPARE(AppEntry::launcherChoseLanguage(arguments), chosen);
        const auto parsed = AppEntry::launcherLanguages(arguments);
        // The two functions must agree on every row, since one answers whether a choice was made
        // and the other what it was.
        QCOMPARE(parsed.has_value(), chosen);
        if (parsed)
            QCOMPARE(*parsed, languages);
    }

    void withoutLanguageArgument()
    {
        // The separate form takes its value along; if only "--language" went, "fr" would be left
        // looking like a file to open.
        QCOMPARE(AppEntry::withoutLanguageArgument(args({ "--language", "fr", "a.pdf" })),
                 args({ "a.pdf" }));
        QCOMPARE(AppEntry::withoutLanguageArgument(args({ "--language=fr", "a.pdf" })),
                 args({ "a.pdf" }));
        // A trailing "--language" is removed too, although it does not count as a choice.
        QCOMPARE(AppEntry::withoutLanguageArgument(args({ "a.pdf", "--language" })),
                 args({ "a.pdf" }));
        QCOMPARE(AppEntry::withoutLanguageArgument(args({ "a.pdf" })), args({ "a.pdf" }));
    }

    void storedLanguageAppliedAtEntry_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("underTests");
        QTest::addColumn<bool>("applied");
        QTest::newRow("ordinary launch") << args({}) << false << true;
        QTest::newRow("launcher chose a language")
            << args({ "--language", "de" }) << false << false;
        // No value follows, so this row behaves like an ordinary launch and the stored language is
        // applied.
        QTest::newRow("--language last") << args({ "--language" }) << false << true;
        QTest::newRow("under a test harness") << args({}) << true << false;
    }
    void storedLanguageAppliedAtEntry()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, underTests);
        QFETCH(bool, applied);
        // The two keys start out different so that the outcomes can be told apart: "fr" replaces
        // "ko" in the list when the stored language is applied, and "ko" stays when it is not.
        m_defaults->setValue(AppKeys::interfaceLanguage.name, QStringLiteral("fr"));
        m_defaults->setValue(AppKeys::appleLanguages.name, QStringList { "ko" });

        AppEntry entry(arguments, underTests, *m_defaults);
        entry.prepareProcess();
        QCOMPARE(entry.appliedStoredLanguage(), applied);
        // The name is set in every row, so it depends neither on the arguments nor on the test
        // flag.
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Folivo"));

        // Applied means on disk too, so the first window sees it.
        Defaults onDisk(m_path);
        const QStringList expected = applied ? QStringList { "fr" } : QStringList { "ko" };
        QCOMPARE(m_defaults->stringList(AppKeys::appleLanguages.name), expected);
        // The second Defaults object reads the file afresh, so this shows that the value was
        // written out and not just held in memory.
        if (applied)
            QCOMPARE(onDisk.stringList(AppKeys::appleLanguages.name), expected);
    }

    // The entry under tests must come first: both share m_defaults, and the ordinary one writes
    // the key whose absence is checked.
    void startupDefaultsOnlyOutsideTests()
    {
        auto *app = QCoreApplication::instance();
        AppEntry underTests(args({}), true, *m_defaults);
        underTests.prepareApplication(*app);
        QVERIFY(!m_defaults->contains(QStringLiteral("AppleShowScrollBars")));

        AppEntry ordinary(args({}), false, *m_defaults);
        ordinary.prepareApplication(*app);
        QCOMPARE(m_defaults->string(QStringLiteral("AppleShowScrollBars")),
                 QStringLiteral("WhenScrolling"));
    }

    // Once the services exist: the reader preferences are brought to their
    // current form and crash reporting starts (the user's setting allowing
    // and an address configured), but not under a test harness.
    void servicesPreparedOnlyOutsideTests()
    {
        Keychain keychain(std::make_shared<KeychainMemoryBackend>(), QStringLiteral("entry-test"));
        // Nothing listens there: the client may try to send, and fails quietly.
        qputenv("FOLIVO_CRASH_REPORT_URL", "http://127.0.0.1:9/crash");
        // Again the entry under tests goes first, because the ordinary one leaves the preference
        // written and crash reporting running.
        AppEntry underTests(args({}), true, *m_defaults);
        underTests.prepareServices(keychain);
        QVERIFY(!m_defaults->contains(ReaderKeys::pdfPageMode.name));
        QVERIFY(!CrashReporting::isStarted());

        AppEntry ordinary(args({}), false, *m_defaults);
        ordinary.prepareServices(keychain);
        QVERIFY(m_defaults->contains(ReaderKeys::pdfPageMode.name));
        QVERIFY(CrashReporting::isStarted());
        // Crash reporting is state of the whole process, so it is stopped here and does not run on
        // into later tests.
        CrashReporting::stop();
        qunsetenv("FOLIVO_CRASH_REPORT_URL");
    }

    // Each step takes away the source that won before: first the launcher's argument, then the
    // stored list, until only the system's languages are left.
    void interfacePreferencesPrecedence()
    {
        m_defaults->setValue(AppKeys::appleLanguages.name, QStringList { "zh-Hans" });
        // The launcher's choice wins over the stored list.
        QCOMPARE(
            AppEntry(args({ "--language", "en,fr" }), false, *m_defaults).interfacePreferences(),
            (QStringList { "en", "fr" }));
        // Then the application's own list.
        QCOMPARE(AppEntry(args({}), false, *m_defaults).interfacePreferences(),
                 QStringList { "zh-Hans" });
        // Then the system's languages, as the desktop gives them: LANGUAGE
        // first, then the messages locale.
        m_defaults->remove(AppKeys::appleLanguages.name);
        QCOMPARE(AppEntry(args({}), false, *m_defaults).interfacePreferences(),
                 AppLanguage::systemPreferredLanguages());
        // The list is computed between setting and restoring the variable, and checked only
        // afterwards, so a failed check cannot leave LANGUAGE changed.
        const QByteArray language = qgetenv("LANGUAGE");
        qputenv("LANGUAGE", "zh_CN:en");
        const QStringList system = AppEntry(args({}), false, *m_defaults).interfacePreferences();
        qputenv("LANGUAGE", language);
        // Only the start of the first entry is compared, so the exact spelling of the Chinese tag
        // is left open. The test for an empty list has to come before first().
        QVERIFY2(!system.isEmpty() && system.first().startsWith(QStringLiteral("zh")),
                 qPrintable(system.join(u',')));
    }

    void entryShowsTheChosenLanguage()
    {
        // Stored Chinese, ordinary launch: the process ends up showing Chinese.
        m_defaults->setValue(AppKeys::interfaceLanguage.name, QStringLiteral("zh-Hant"));
        AppEntry entry(args({}), false, *m_defaults);
        entry.prepareProcess();
        entry.prepareApplication(*QCoreApplication::instance());
        // The stored zh-Hant ends up as zh-Hans, so a Traditional Chinese preference is shown in
        // the Simplified localization.
        QCOMPARE(AppLanguage::preferredLocalizations(), QStringList { "zh-Hans" });
        // The list alone would not prove that texts are translated, so one visible name is read as
        // well.
        QCOMPARE(AppLanguage(AppLanguage::system).displayName(), QString::fromUtf8("系统默认"));

        // The launcher's English overrides it for this run only.
        AppEntry launched(args({ "--language", "en" }), false, *m_defaults);
        launched.prepareProcess();
        launched.prepareApplication(*QCoreApplication::instance());
        QCOMPARE(AppLanguage::preferredLocalizations(), QStringList { "en" });
        // The first entry wrote zh-Hant into this list. The launched one leaves it alone, so the
        // next ordinary launch shows Chinese again.
        QCOMPARE(m_defaults->stringList(AppKeys::appleLanguages.name), QStringList { "zh-Hant" });
    }

    // An empty "printed" stands for no answer at all: the launch goes on as usual.
    void helpAndVersionAreAnsweredHere_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("printed");
        const QString version = QStringLiteral("Folivo ") + BuildStamp::version() + u'\n';
        const QString help = QStringLiteral("Usage: folivo");
        QTest::newRow("--help") << args({ "--help" }) << help;
        QTest::newRow("-h") << args({ "-h" }) << help;
        QTest::newRow("--help after a file") << args({ "book.epub", "--help" }) << help;
        QTest::newRow("--version") << args({ "--version" }) << version;
        QTest::newRow("-v") << args({ "-v" }) << version;
        QTest::newRow("a file") << args({ "book.epub" }) << QString();
        QTest::newRow("nothing") << args({}) << QString();
        // The program's own path is not an argument.
        QTest::newRow("program named -h") << QStringList { QStringLiteral("-h") } << QString();
    }

    void helpAndVersionAreAnsweredHere()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, printed);
        const std::optional<QString> answer = AppEntry::informationRequested(arguments);
        QCOMPARE(answer.has_value(), !printed.isEmpty());
        // Only the beginning is compared, because the help text continues after its usage line.
        if (answer)
            QVERIFY2(answer->startsWith(printed), qPrintable(*answer));
    }

    // "folivo --version" prints and ends by itself: the instance listening
    // on the user's socket hears nothing.
    void versionIsPrintedWithoutForwarding()
    {
        // This channel plays the instance already running. It has to listen before the program
        // starts, or there would be nobody to forward to and the count of zero would prove
        // nothing.
        AppInstanceChannel channel(AppInstanceChannel::defaultSocketPath());
        QVERIFY(channel.listen());
        QSignalSpy heard(&channel, &AppInstanceChannel::argumentsReceived);
        QProcess folivo;
        folivo.start(QStringLiteral(FOLIVO_APP_BINARY), { QStringLiteral("--version") });
        QVERIFY(folivo.waitForStarted());
        // QTRY keeps this process's event loop turning, so a forwarded message could arrive and be
        // counted; waitForFinished() would block, and the spy might stay empty for that reason
        // alone.
        QTRY_COMPARE_WITH_TIMEOUT(folivo.state(), QProcess::NotRunning, 20000);
        // A crash is told apart here, since the exit code means something only after a normal
        // exit.
        QCOMPARE(folivo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(folivo.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(folivo.readAllStandardOutput()),
                 QStringLiteral("Folivo ") + BuildStamp::version() + u'\n');
        QCOMPARE(heard.count(), 0);
    }

    // Debug and information output is off, the default category's debug
    // included; warnings stay; the rules in
    // QT_LOGGING_RULES still turn it on. Run alone by
    // debugOutputFollowsTheEnvironmentsRules with rules of its own.
    void debugOutputIsOff()
    {
        AppEntry::limitDebugOutput();
        // The same slot serves two runs: in the ordinary suite the variable normally lacks this
        // rule and the probe category must be quiet, while in the child process it is set and the
        // category must speak.
        const bool asked = qEnvironmentVariable("QT_LOGGING_RULES")
                               .contains(QStringLiteral("folivo.probe.debug=true"));
        const QLoggingCategory probe("folivo.probe");
        const QLoggingCategory other("folivo.other");
        const QLoggingCategory nested("folivo.sync.run");
        QCOMPARE(probe.isDebugEnabled(), asked);
        // The flag looks for the debug rule only, yet information output is expected to follow it,
        // so whoever sets the one rule must set the other too.
        QCOMPARE(probe.isInfoEnabled(), asked);
        // This holds in both runs: a rule for one category must not open the others.
        QVERIFY(!other.isDebugEnabled());
        QVERIFY(!QLoggingCategory::defaultCategory()->isDebugEnabled());
        // The steps the application notes as information stay quiet too.
        QVERIFY(!other.isInfoEnabled());
        QVERIFY(!nested.isInfoEnabled());
        QVERIFY(other.isWarningEnabled());
        QVERIFY(nested.isWarningEnabled());
        // A cloud import's steps (its transfer, its saving) are such notes,
        // and so is the web engine's account of its graphics on each book.
        for (const char *name :
             { "folivo.cloud.digest", "folivo.cloud.import", "qt.webenginecontext" }) {
            const QLoggingCategory cloud(name);
            QVERIFY2(!cloud.isInfoEnabled() && !cloud.isDebugEnabled(), name);
            QVERIFY2(cloud.isWarningEnabled(), name);
        }
    }

    void debugOutputFollowsTheEnvironmentsRules()
    {
        QProcess probe;
        // Starts from the full current environment and changes one variable, so the child
        // otherwise runs under the same conditions.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("folivo.probe.debug=true;folivo.probe.info=true"));
        probe.setProcessEnvironment(environment);
        // Starts this very test program again with one slot named, because the rules in the
        // variable are meant to be there from the start of a process.
        probe.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("debugOutputIsOff") });
        QVERIFY(probe.waitForFinished(20000));
        // A QTest program exits with the number of failed tests, so zero means success; otherwise
        // the child's own output becomes the message.
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardOutput().constData());
    }
};

// No window is needed, so a QCoreApplication is enough, and it is the instance handed to
// prepareApplication().
QTEST_GUILESS_MAIN(TestAppEntry)
#include "tst_AppEntry.moc"
