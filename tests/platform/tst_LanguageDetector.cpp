/*
 * Checks three things about language detection: how cld2's codes map to platform codes, how a
 * percentage and a reliability flag become a probability, and what the detector returns for real,
 * polluted and unrecognisable text. The first two are static functions tested from tables; the
 * other tests run a detector and read its first hypothesis. A probability of 0.5 is the line
 * between an answer that counts and one that does not. Qt Test runs each slot once per row of the
 * table filled by the slot of the same name with _data added.
 */
#include "TestHome.h"
#include "platform/LanguageDetector.h"

#include <QTest>

using namespace folivo;

// The member home is built with the test object, so it exists before the first slot runs and lasts
// until the last one has finished.
class tst_LanguageDetector : public QObject
{
    Q_OBJECT
    TestHome home;

private Q_SLOTS:
    void platformCode_data()
    {
        QTest::addColumn<QString>("cld2");
        QTest::addColumn<QString>("platform");
        // Plain "zh" carries no script, yet the result must name one: it is read as simplified.
        // "zh-Hant" in the next row already names its script and passes unchanged.
        QTest::newRow("simplified Chinese") << "zh"
                                            << "zh-Hans";
        QTest::newRow("traditional Chinese") << "zh-Hant"
                                             << "zh-Hant";
        QTest::newRow("English") << "en"
                                 << "en";
        QTest::newRow("French") << "fr"
                                << "fr";
        // "iw" is the old ISO 639 code for Hebrew, and callers must see the current "he" instead.
        QTest::newRow("retired Hebrew code") << "iw"
                                             << "he";
        // An empty platform code stands for "no language".
        QTest::newRow("unknown") << "un"
                                 << "";
        // A code that tells only the script must also map to nothing, so that "xx" never surfaces
        // as a language.
        QTest::newRow("script only") << "xx-Qaai"
                                     << "";
    }
    void platformCode()
    {
        QFETCH(QString, cld2);
        QFETCH(QString, platform);
        QCOMPARE(LanguageDetector::platformCode(cld2), platform);
    }

    void probability_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("reliable");
        QTest::addColumn<bool>("atLeastHalf");
        QTest::newRow("reliable majority") << 99 << true << true;
        // The limit is inclusive: a reliable 50 percent must reach 0.5, while 49 must stay below
        // it.
        QTest::newRow("reliable exactly half") << 50 << true << true;
        QTest::newRow("reliable minority") << 49 << true << false;
        // The reliability flag outranks the percentage: even 100 percent stays under 0.5 when the
        // result is unreliable.
        QTest::newRow("unreliable whole text") << 100 << false << false;
    }
    void probability()
    {
        QFETCH(int, percent);
        QFETCH(bool, reliable);
        QFETCH(bool, atLeastHalf);
        // Only the side of 0.5 is compared, so the exact formula may change without breaking these
        // rows.
        QCOMPARE(LanguageDetector::probabilityFor(percent, reliable) >= 0.5, atLeastHalf);
    }

    // The real detector on texts whose language is not in doubt.
    void recognisesRealText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::newRow("English")
            << "The quick brown fox jumps over the lazy dog and keeps running through the "
               "forest until the night falls over the quiet hills."
            << "en";
        // This row and the next hold nearly the same sentences in the two scripts, so only the
        // shape of the characters can tell them apart.
        QTest::newRow("simplified Chinese")
            << QString::fromUtf8("这是一个用于测试语言检测的简体中文句子，我们希望它能够被正确地"
                                 "识别出来。今天天气很好，我们去公园散步吧。")
            << "zh-Hans";
        QTest::newRow("traditional Chinese")
            << QString::fromUtf8("這是一個用於測試語言檢測的繁體中文句子，我們希望它能夠被正確地"
                                 "識別出來。今天天氣很好，我們去公園散步吧。")
            << "zh-Hant";
        QTest::newRow("French")
            << "Le renard brun rapide saute par-dessus le chien paresseux et continue de "
               "courir dans la forêt jusqu'à la tombée de la nuit."
            << "fr";
    }
    void recognisesRealText()
    {
        QFETCH(QString, text);
        QFETCH(QString, language);
        const QList<LanguageHypothesis> hypotheses = LanguageDetector().hypotheses(text, 1);
        QCOMPARE(hypotheses.size(), 1);
        QCOMPARE(hypotheses.first().language, language);
        QVERIFY(hypotheses.first().probability >= 0.5);
    }

    // One stray character anywhere used to stop cld2 before it filled its answer.
    void strayCharactersDoNotHideTheLanguage_data()
    {
        QTest::addColumn<QString>("stray");
        QTest::addColumn<int>("where"); // 0 start, 1 middle, 2 end
        // The last entry goes through fromUcs4 because U+10FFFF does not fit in one QChar and
        // takes a surrogate pair.
        const QList<QPair<const char *, QString>> strays {
            { "SOH", QString(QChar(0x01)) },
            { "ESC", QString(QChar(0x1B)) },
            { "DEL", QString(QChar(0x7F)) },
            { "C1 control", QString(QChar(0x85)) },
            { "U+FFFE", QString(QChar(0xFFFE)) },
            { "U+FFFF", QString(QChar(0xFFFF)) },
            { "lone surrogate", QString(QChar(0xD800)) },
            { "U+10FFFF", QString::fromUcs4(U"\U0010FFFF", 1) },
        };
        // Eight strays at three places make 24 rows. The names are plain C strings because addRow
        // formats them with %s.
        for (const auto &[name, stray] : strays) {
            QTest::addRow("%s at the start", name) << stray << 0;
            QTest::addRow("%s in the middle", name) << stray << 1;
            QTest::addRow("%s at the end", name) << stray << 2;
        }
    }
    void strayCharactersDoNotHideTheLanguage()
    {
        QFETCH(QString, stray);
        QFETCH(int, where);
        const QString first = QStringLiteral("It was the best of times, it was the worst of times, "
                                             "it was the age of wisdom, ");
        const QString second = QStringLiteral("it was the age of foolishness, it was the epoch "
                                              "of belief, it was the epoch of incredulity.");
        // The first part ends with a space, so the middle position falls between two words and the
        // stray never splits one.
        const QString text = where == 0 ? stray + first + second
            : where == 1                ? first + stray + second
                                        : first + second + stray;
        const QList<LanguageHypothesis> hypotheses = LanguageDetector().hypotheses(text, 3);
        QVERIFY(!hypotheses.isEmpty());
        QCOMPARE(hypotheses.first().language, QStringLiteral("en"));
        QVERIFY(hypotheses.first().probability >= 0.5);
        // The cleaned text must have lost the stray itself; a right answer alone would not prove
        // that.
        QVERIFY(!LanguageDetector::detectableText(text).contains(stray));
    }

    void nothingToRecognise()
    {
        const LanguageDetector detector;
        // Null text, digits and a run of 40 control characters hold no letters, so the list must
        // be empty rather than carry a weak guess.
        QVERIFY(detector.hypotheses(QString(), 1).isEmpty());
        QVERIFY(detector.hypotheses(QStringLiteral("1234 5678 90"), 1).isEmpty());
        QVERIFY(detector.hypotheses(QString(QChar(0x01)).repeated(40), 3).isEmpty());
        // Too short to be sure: cld2 guesses, but not with enough confidence to count.
        const QList<LanguageHypothesis> shortText = detector.hypotheses(QStringLiteral("hi"), 1);
        // Either outcome passes. The empty check comes first because first() must not be called on
        // an empty list.
        QVERIFY(shortText.isEmpty() || shortText.first().probability < 0.5);
    }
};

QTEST_GUILESS_MAIN(tst_LanguageDetector)
#include "tst_LanguageDetector.moc"
