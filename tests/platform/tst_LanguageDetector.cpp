#include "TestHome.h"
#include "platform/LanguageDetector.h"

#include <QTest>

using namespace folivo;

class tst_LanguageDetector : public QObject
{
    Q_OBJECT
    TestHome home;

private Q_SLOTS:
    void platformCode_data()
    {
        QTest::addColumn<QString>("cld2");
        QTest::addColumn<QString>("platform");
        QTest::newRow("simplified Chinese") << "zh"
                                            << "zh-Hans";
        QTest::newRow("traditional Chinese") << "zh-Hant"
                                             << "zh-Hant";
        QTest::newRow("English") << "en"
                                 << "en";
        QTest::newRow("French") << "fr"
                                << "fr";
        QTest::newRow("retired Hebrew code") << "iw"
                                             << "he";
        QTest::newRow("unknown") << "un"
                                 << "";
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
        QTest::newRow("reliable exactly half") << 50 << true << true;
        QTest::newRow("reliable minority") << 49 << true << false;
        QTest::newRow("unreliable whole text") << 100 << false << false;
    }
    void probability()
    {
        QFETCH(int, percent);
        QFETCH(bool, reliable);
        QFETCH(bool, atLeastHalf);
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

    void nothingToRecognise()
    {
        const LanguageDetector detector;
        QVERIFY(detector.hypotheses(QString(), 1).isEmpty());
        QVERIFY(detector.hypotheses(QStringLiteral("1234 5678 90"), 1).isEmpty());
        // Too short to be sure: cld2 guesses, but not with enough confidence to count.
        const QList<LanguageHypothesis> shortText = detector.hypotheses(QStringLiteral("hi"), 1);
        QVERIFY(shortText.isEmpty() || shortText.first().probability < 0.5);
    }
};

QTEST_GUILESS_MAIN(tst_LanguageDetector)
#include "tst_LanguageDetector.moc"
