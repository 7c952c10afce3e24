/*
 * Checks how the interface language is parsed, stored and put into effect. Table-driven tests
 * cover the pure mappings from identifiers and preference lists to languages. Others work on a
 * Defaults file in the test home, which is created anew for every run of a test function, so no
 * stored choice leaks from one to the next. The last tests install translations into the running
 * application and start new processes, using the exit code of the event loop to tell whether this
 * instance was asked to quit.
 */
#include "TestHome.h"
#include "app/AppKeys.h"
#include "app/AppRelaunch.h"
#include "app/InterfaceTranslations.h"
#include "platform/AppLanguage.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace folivo;

Q_DECLARE_METATYPE(std::optional<AppLanguage>)

namespace {
QString nameOf(const std::optional<AppLanguage> &language)
{
    return language ? language->rawValue() : QStringLiteral("<none>");
}
} // namespace

class TestAppLanguage : public QObject
{
    Q_OBJECT
private:
    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() and cleanup() around each data row as well as each plain test, so
        // every row starts without stored values.
        m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/d.json"));
    }
    void cleanup()
    {
        // The object goes before its file, so no live Defaults is left on a path that has just
        // been deleted.
        m_defaults.reset();
        QFile::remove(m_home.path() + QStringLiteral("/d.json"));
        // This setting is static and outlives m_defaults. Without the reset, a test that leaves
        // Chinese in effect would change the texts later tests see.
        AppLanguage::setPreferredLocalizations({ QStringLiteral("en") });
    }

    void casesRoundTripTheirRawValues()
    {
        // The order counts too: the raw values are collected in allCases() order and compared as a
        // whole list.
        const QStringList expected { "system", "zh-Hans", "zh-Hant", "en", "ja",
                                     "ko",     "es",      "fr",      "de" };
        QStringList raw;
        for (AppLanguage language : AppLanguage::allCases()) {
            raw.append(language.rawValue());
            QCOMPARE(AppLanguage::fromRawValue(language.rawValue())->value(), language.value());
        }
        QCOMPARE(raw, expected);
        // Raw values must match exactly in case and separator. The lenient reading of forms such
        // as "zh_TW" belongs to matching().
        QVERIFY(!AppLanguage::fromRawValue(QStringLiteral("zh-hans")));
        QVERIFY(!AppLanguage::fromRawValue(QStringLiteral("zh_Hans")));
        QVERIFY(!AppLanguage::fromRawValue(QString()));
    }

    void displayNames()
    {
        // Languages are named in their own script whatever the interface language is. Only the
        // system entry is translated, as the translation test below shows.
        QCOMPARE(AppLanguage(AppLanguage::zhHans).displayName(), QString::fromUtf8("简体中文"));
        QCOMPARE(AppLanguage(AppLanguage::zhHant).displayName(), QString::fromUtf8("繁體中文"));
        QCOMPARE(AppLanguage(AppLanguage::ko).displayName(), QString::fromUtf8("한국어"));
        QCOMPARE(AppLanguage(AppLanguage::fr).displayName(), QString::fromUtf8("Français"));
        QCOMPARE(AppLanguage(AppLanguage::system).displayName(), QStringLiteral("System Default"));
    }

    void matching_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected");
        // Without a script subtag the region decides: TW, MO and HK give Traditional, SG gives
        // Simplified.
        QTest::newRow("zh_TW underscore") << "zh_TW"
                                          << "zh-Hant";
        QTest::newRow("zh-MO") << "zh-MO"
                               << "zh-Hant";
        QTest::newRow("zh-HK") << "zh-HK"
                               << "zh-Hant";
        QTest::newRow("zh-SG") << "zh-SG"
                               << "zh-Hans";
        QTest::newRow("bare zh") << "zh"
                                 << "zh-Hans";
        QTest::newRow("zh-Hans-TW: script wins over region") << "zh-Hans-TW"
                                                             << "zh-Hans";
        QTest::newRow("zh-Hant-CN") << "zh-Hant-CN"
                                    << "zh-Hant";
        QTest::newRow("upper case ZH-hk") << "ZH-hk"
                                          << "zh-Hant";
        QTest::newRow("yue-Hant-HK") << "yue-Hant-HK"
                                     << "zh-Hant";
        QTest::newRow("yue-Hans-CN") << "yue-Hans-CN"
                                     << "zh-Hans";
        // Bare "yue" falls to Traditional, whereas bare "zh" falls to Simplified.
        QTest::newRow("bare yue") << "yue"
                                  << "zh-Hant";
        QTest::newRow("en-GB") << "en-GB"
                               << "en";
        QTest::newRow("ja-JP") << "ja-JP"
                               << "ja";
        QTest::newRow("ko") << "ko"
                            << "ko";
        QTest::newRow("es-419") << "es-419"
                                << "es";
        QTest::newRow("fr_CA") << "fr_CA"
                               << "fr";
        QTest::newRow("de-AT") << "de-AT"
                               << "de";
        // Both separators split the identifier and blank pieces are dropped, so "--_en__US" leaves
        // "en" and "US", and the first decides.
        QTest::newRow("empty pieces skipped") << "--_en__US"
                                              << "en";
        QTest::newRow("pt-BR") << "pt-BR"
                               << "<none>";
        QTest::newRow("empty") << ""
                               << "<none>";
        QTest::newRow("separators only") << "-_-"
                                         << "<none>";
        // The language piece is compared whole, so a shared prefix is not enough.
        QTest::newRow("eng is not en") << "eng"
                                       << "<none>";
        // The first piece is taken as the language, so a region standing alone matches nothing.
        QTest::newRow("region alone") << "TW"
                                      << "<none>";
    }
    void matching()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        QCOMPARE(nameOf(AppLanguage::matching(identifier)), expected);
    }

    void storedTreatsMissingAndUnknownAsSystem()
    {
        QCOMPARE(AppLanguage::stored(*m_defaults).value(), AppLanguage::system);
        m_defaults->setValue(AppKeys::interfaceLanguage.name, QStringLiteral("klingon"));
        QCOMPARE(AppLanguage::stored(*m_defaults).value(), AppLanguage::system);
        // A value of the wrong type counts as unknown, just like an unknown string.
        m_defaults->setValue(AppKeys::interfaceLanguage.name, qint64(3));
        QCOMPARE(AppLanguage::stored(*m_defaults).value(), AppLanguage::system);
        m_defaults->setValue(AppKeys::interfaceLanguage.name, QStringLiteral("zh-Hant"));
        QCOMPARE(AppLanguage::stored(*m_defaults).value(), AppLanguage::zhHant);
    }

    void apply_data()
    {
        QTest::addColumn<QString>("stored"); // empty: nothing stored
        QTest::addColumn<QStringList>("before"); // "AppleLanguages" before; empty: absent
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("after"); // empty: absent
        const QStringList none;
        QTest::newRow("fr written")
            << "fr" << none << QStringList { "de-DE" } << QStringList { "fr" };
        QTest::newRow("fr replaces an older list")
            << "fr" << QStringList { "ja", "en" } << QStringList { "de-DE" }
            << QStringList { "fr" };
        // "pt-BR" is unsupported but "zh-Hant-TW" is supported, so the system list can serve as it
        // is and the override "fr" is removed.
        QTest::newRow("system, a later system language supported: removed")
            << "system" << QStringList { "fr" } << QStringList { "pt-BR", "zh-Hant-TW" } << none;
        // With no usable system language, "en" is written explicitly instead of leaving the key
        // absent.
        QTest::newRow("system, none supported: en")
            << "system" << none << QStringList { "pt-BR", "it" } << QStringList { "en" };
        QTest::newRow("system, no system languages: en")
            << "system" << none << QStringList() << QStringList { "en" };
        QTest::newRow("nothing stored behaves as system")
            << "" << QStringList { "ko" } << QStringList { "ja" } << none;
        // "pt" is no known raw value, so the choice reads as system; the system list holds only
        // "pt", which is unsupported too, hence "en".
        QTest::newRow("unknown stored behaves as system")
            << "pt" << none << QStringList { "pt" } << QStringList { "en" };
    }
    void apply()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, before);
        QFETCH(QStringList, system);
        QFETCH(QStringList, after);
        // An empty column means the key is left absent, which is a different case from storing an
        // empty value.
        if (!stored.isEmpty())
            m_defaults->setValue(AppKeys::interfaceLanguage.name, stored);
        if (!before.isEmpty())
            m_defaults->setValue(AppKeys::appleLanguages.name, before);
        AppLanguage::apply(*m_defaults, system);
        // An absent key also reads as an empty list, so contains() is needed to prove that the key
        // was really removed.
        QCOMPARE(m_defaults->contains(AppKeys::appleLanguages.name), !after.isEmpty());
        QCOMPARE(m_defaults->stringList(AppKeys::appleLanguages.name), after);
    }

    void selectStoresAndPersists()
    {
        // The path is kept so that a second Defaults can read the file while the first is still
        // alive; values held only in memory would not be found.
        const QString path = m_defaults->filePath();
        AppLanguage::select(AppLanguage::ja, *m_defaults);
        {
            Defaults reread(path); // select() writes through to disk
            QCOMPARE(reread.string(AppKeys::interfaceLanguage.name), QStringLiteral("ja"));
            QCOMPARE(reread.stringList(AppKeys::appleLanguages.name), QStringList { "ja" });
        }
        // Back to the system language with no supported system language: the
        // key goes now, and the next launch's apply writes "en".
        AppLanguage::select(AppLanguage::system, *m_defaults);
        // Choosing system stores the word "system"; only the list derived from the choice is
        // removed.
        QCOMPARE(m_defaults->string(AppKeys::interfaceLanguage.name), QStringLiteral("system"));
        QVERIFY(!m_defaults->contains(AppKeys::appleLanguages.name));
        AppLanguage::apply(*m_defaults, { QStringLiteral("pt-BR") });
        QCOMPARE(m_defaults->stringList(AppKeys::appleLanguages.name), QStringList { "en" });
    }

    void supportedCodes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        // There are just two outcomes here: both Chinese scripts give "zh", and the other
        // languages tested give "en".
        QTest::newRow("zh-Hans") << "zh-Hans" << QStringList { "en" } << "zh";
        QTest::newRow("zh-Hant") << "zh-Hant" << QStringList { "en" } << "zh";
        // An explicit choice wins over the system list: Japanese gives "en" although the system
        // prefers Chinese.
        QTest::newRow("ja") << "ja" << QStringList { "zh-Hans" } << "en";
        // The first supported entry ends the search. "ja-JP" is supported and gives "en", so the
        // Chinese entry after it is not reached.
        QTest::newRow("system: first supported is Japanese")
            << "system" << QStringList { "ja-JP", "zh-Hans" } << "en";
        QTest::newRow("system: unsupported skipped, then Chinese")
            << "system" << QStringList { "pt-BR", "zh-TW" } << "zh";
        QTest::newRow("system: nothing supported") << "system" << QStringList { "pt" } << "en";
    }
    void supportedCodes()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        // The parsed language is dereferenced unchecked, so every row must use a valid raw value.
        QCOMPARE(AppLanguage::supportedCodes(*AppLanguage::fromRawValue(language), system),
                 expected);
    }

    void localizationsFor_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Chinese first")
            << QStringList { "zh-Hans", "en" } << QStringList { "zh-Hans", "en" };
        // Simplified Chinese is the only Chinese result expected in this table, so Traditional
        // readers are given it instead of falling back to English.
        QTest::newRow("Traditional served by Chinese")
            << QStringList { "zh-Hant" } << QStringList { "zh-Hans" };
        QTest::newRow("untranslated skipped")
            << QStringList { "fr", "zh_CN" } << QStringList { "zh-Hans" };
        // "en-GB" and "en-US" both become "en", kept once at its first position; "zh" then adds
        // "zh-Hans".
        QTest::newRow("duplicates folded")
            << QStringList { "en-GB", "en-US", "zh" } << QStringList { "en", "zh-Hans" };
        QTest::newRow("nothing translated: source language")
            << QStringList { "ja", "de" } << QStringList { "en" };
        // The result is not empty even for empty input, so a caller can rely on a first entry.
        QTest::newRow("empty: source language") << QStringList() << QStringList { "en" };
    }
    void localizationsFor()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QStringList, expected);
        QCOMPARE(AppLanguage::localizationsFor(preferred), expected);
    }

    void localeQueries()
    {
        // An empty list stands for English in all three queries.
        const QStringList empty;
        QCOMPARE(AppLanguage::uiLocale(empty).language(), QLocale::English);
        QVERIFY(AppLanguage::isEnglishUI(empty));
        QVERIFY(!AppLanguage::isChineseUI(empty));

        const QStringList chinese { QStringLiteral("zh-Hans"), QStringLiteral("en") };
        QCOMPARE(AppLanguage::uiLocale(chinese).language(), QLocale::Chinese);
        QCOMPARE(AppLanguage::uiLocale(chinese).script(), QLocale::SimplifiedHanScript);
        QVERIFY(AppLanguage::isChineseUI(chinese));
        QVERIFY(!AppLanguage::isEnglishUI(chinese));
        // The check ignores case and covers Traditional as well as Simplified.
        QVERIFY(AppLanguage::isChineseUI({ QStringLiteral("ZH-Hant") }));
    }

    void installedTranslationDecidesTheProcessLanguage()
    {
        auto *app = QCoreApplication::instance();
        // install() returns the localizations actually used, so a request for "zh-TW" reports
        // "zh-Hans".
        QCOMPARE(InterfaceTranslations::install(*app, { QStringLiteral("zh-TW") }),
                 QStringList { "zh-Hans" });
        QCOMPARE(AppLanguage(AppLanguage::system).displayName(), QString::fromUtf8("系统默认"));
        // Called without a list, these queries answer from the process-wide state that install()
        // has just changed.
        QVERIFY(AppLanguage::isChineseUI());
        QCOMPARE(AppLanguage::uiLocale().language(), QLocale::Chinese);
        // Qt's own texts follow when the system has its translations.
        const QDir qtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        // Qt's own translation files may be absent on a machine, so this check runs only where the
        // file exists.
        if (qtTranslations.exists(QStringLiteral("qtbase_zh_CN.qm")))
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                     QString::fromUtf8("取消"));

        // A second install replaces the first rather than stacking on it.
        QCOMPARE(
            InterfaceTranslations::install(*app, { QStringLiteral("fr"), QStringLiteral("en") }),
            QStringList { "en" });
        // French has no translation here, so English is next. A Chinese translator still installed
        // would show its own text instead.
        QCOMPARE(AppLanguage(AppLanguage::system).displayName(), QStringLiteral("System Default"));
        QVERIFY(AppLanguage::isEnglishUI());
        QVERIFY(!AppLanguage::isChineseUI());
    }

    // The new instance is told the language in the desktop's form; a
    // launcher's earlier choice does not ride along.
    void relaunchArgumentsNameTheLanguage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("relaunched");
        // "zh-Hans" is passed on as "zh_CN", and the option goes after the arguments that are
        // kept.
        QTest::newRow("Chinese") << QStringList { "book.epub" } << QStringList { "zh-Hans" }
                                 << QStringList { "book.epub", "--language", "zh_CN" };
        // Both the option and the separate value after it are dropped; otherwise "en" would remain
        // as a stray argument.
        QTest::newRow("replaces the launcher's")
            << QStringList { "--language", "en", "book.epub" } << QStringList { "zh-Hans" }
            << QStringList { "book.epub", "--language", "zh_CN" };
        // The joined "--language=" form is removed too, and an empty choice adds nothing in its
        // place.
        QTest::newRow("system language: none")
            << QStringList { "--language=zh_CN" } << QStringList() << QStringList();
    }
    void relaunchArgumentsNameTheLanguage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, relaunched);
        QCOMPARE(AppRelaunch::relaunchArguments(arguments, chosen), relaunched);
    }

    void failedRelaunchKeepsThisInstance()
    {
        // The zero timer fires once exec() is running, so relaunch() is tried inside a live event
        // loop, where a quit would take effect.
        QTimer::singleShot(
            0, [this] { QVERIFY(!AppRelaunch::relaunch(m_missingProgram(), {}, *m_defaults)); });
        // Well past the quit delay: the loop must still be running to end here.
        QTimer::singleShot(1200, [] { QCoreApplication::exit(7); });
        // A wrongly requested quit would end the loop earlier with 0, so 7 proves that this
        // instance kept running for the full 1200 ms.
        QCOMPARE(QCoreApplication::exec(), 7);
    }

    void relaunchStartsTheNewInstanceThenQuits()
    {
        QTemporaryDir dir;
        // The new process leaves its trace in this file. It must be read before dir goes out of
        // scope, which deletes the directory.
        const QString marker = dir.filePath(QStringLiteral("started"));
        // With "sh -c", the first argument after the script becomes $0. The marker path therefore
        // reaches the shell as data, and no quoting inside the script text is needed.
        QTimer::singleShot(0, [this, marker] {
            QVERIFY(AppRelaunch::relaunch(
                QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral("echo \"$FOLIVO_RELAUNCHED_FROM\" > \"$0\""),
                  marker },
                *m_defaults));
        });
        QTimer::singleShot(10000, [] { QCoreApplication::exit(7); }); // safety net
        // The normal quit gives 0; a 7 would mean that no quit came within ten seconds.
        QCOMPARE(QCoreApplication::exec(), 0);
        // The shell runs on its own and may finish after the loop has ended. Redirection creates
        // the file empty before echo writes, so the wait is for content, not mere existence.
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The environment variable carries the process id of the instance being replaced;
        // trimmed() removes the newline echo adds.
        QCOMPARE(file.readAll().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
    }

private:
    // The directory does not exist either, so starting the program is bound to fail.
    static QString m_missingProgram() { return QStringLiteral("/nonexistent/folivo-relaunch"); }
};

// These tests open no windows, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestAppLanguage)
#include "tst_AppLanguage.moc"
