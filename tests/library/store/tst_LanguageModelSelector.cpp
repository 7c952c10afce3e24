/*
 * Checks how a book's text leads to a choice of embedding model. One half feeds
 * LanguageModelSelector::select() a fixed language and probability and compares the model and
 * language it picks. The other half builds books from pages or units and compares the exact text
 * that textSample() draws from them, including its order, its spacing and its length limit.
 */
#include "StoreTestSupport.h"
#include "TestHome.h"
#include "library/store/LanguageModelSelector.h"

#include <QTest>

using namespace folivo;

using namespace StoreTest;

class tst_LanguageModelSelector : public QObject
{
    Q_OBJECT
    TestHome home;

private Q_SLOTS:
    void selection_data()
    {
        QTest::addColumn<QString>("recognised");
        QTest::addColumn<double>("probability");
        QTest::addColumn<QString>("language");
        // An empty language in a row stands for a selection without a language; selection() turns
        // it into a check on has_value().
        QTest::addColumn<QString>("model");
        QTest::newRow("zh-Hant 0.7") << "zh-Hant" << 0.7 << "zh-Hant"
                                     << "bge-zh";
        QTest::newRow("zh-Hans 0.9") << "zh-Hans" << 0.9 << "zh-Hans"
                                     << "bge-zh";
        QTest::newRow("other zh code") << "zh-yue" << 0.8 << "zh-yue"
                                       << "bge-zh";
        // The limit is inclusive: 0.5 is enough to accept English, while 0.49 further down drops
        // the language and falls back to nl-embedding.
        QTest::newRow("en exactly 0.5") << "en" << 0.5 << "en"
                                        << "bge-en";
        // A language can be accepted and still get the general model: French is kept as the
        // language, but only the zh and en rows lead to a bge model.
        QTest::newRow("French 0.9") << "fr" << 0.9 << "fr"
                                    << "nl-embedding";
        QTest::newRow("en 0.49") << "en" << 0.49 << ""
                                 << "nl-embedding";
        QTest::newRow("zh-Hans 0.49") << "zh-Hans" << 0.49 << ""
                                      << "nl-embedding";
        QTest::newRow("nothing recognised") << "" << 0.0 << ""
                                            << "nl-embedding";
    }
    void selection()
    {
        QFETCH(QString, recognised);
        QFETCH(double, probability);
        QFETCH(QString, language);
        QFETCH(QString, model);
        const FixedRecogniser recogniser(recognised, probability);
        const LanguageModelSelector::Selection s
            = LanguageModelSelector::select(QStringLiteral("some sample"), recogniser);
        QCOMPARE(s.modelId, model);
        QCOMPARE(s.language.value_or(QString()), language);
        // value_or() above makes an absent language look like an empty one, so presence is checked
        // separately.
        QCOMPARE(s.language.has_value(), !language.isEmpty());
    }

    void emptySampleWithRealRecogniser()
    {
        // Called without a recogniser, select() uses its own default one; an empty sample has to
        // end in the fallback model.
        const LanguageModelSelector::Selection s = LanguageModelSelector::select(QString());
        QCOMPARE(s.modelId, QStringLiteral("nl-embedding"));
        QVERIFY(!s.language);
    }

    void shortPagesGiveEverything()
    {
        // Every page under 120 characters: the sample is all pages in order.
        const BookContentResponse c = pagedContent(
            QStringLiteral("b"),
            { QStringLiteral("one"), QStringLiteral("two\nlines"), QStringLiteral("three") });
        // The line break inside the second page becomes a space, and each page is followed by one,
        // the last page included.
        QCOMPARE(LanguageModelSelector::textSample(c), QStringLiteral("one two lines three "));
    }

    void longPagesStopPastTheCap()
    {
        // 30 pages of 200 characters: 20 pages pass 3999 characters, cut to 4000.
        QStringList pages;
        // Neighbouring pages use different letters, so a page skipped or out of order would show
        // in the comparison.
        for (int i = 0; i < 30; ++i)
            pages << QString(200, QChar(u'a' + i % 26));
        QString expected;
        for (int i = 0; i < 20; ++i)
            expected += pages.at(i) + QLatin1Char(' ');
        // Each page adds 201 characters with its space: 19 pages give 3819, still below the limit,
        // and the 20th brings 4020, of which the last 20 are cut.
        QCOMPARE(expected.size(), 4020);
        QCOMPARE(LanguageModelSelector::textSample(pagedContent("b", pages)), expected.left(4000));
    }

    void longPiecesComeFirstOnlyWhenEnough()
    {
        // Three long pages (3 x 201 >= 500) among short ones: only the long ones.
        QStringList pages;
        pages << QStringLiteral("short") << QString(200, u'x') << QString(200, u'y')
              << QStringLiteral("tiny") << QString(200, u'z');
        QCOMPARE(LanguageModelSelector::textSample(pagedContent("b", pages)),
                 QString(200, u'x') + u' ' + QString(200, u'y') + u' ' + QString(200, u'z') + u' ');

        // Two long pages give under 500: start again with every piece.
        pages.removeLast();
        QCOMPARE(LanguageModelSelector::textSample(pagedContent("b", pages)),
                 QStringLiteral("short ") + QString(200, u'x') + u' ' + QString(200, u'y')
                     + QStringLiteral(" tiny "));
    }

    void unitsWhenNoPages()
    {
        BookContentResponse c = content(QStringLiteral("b"));
        c.units.first().text = QStringLiteral("a\r\nb");
        c.pages = QList<BookPageText>(); // present but empty: the units serve
        // Carriage return and line feed are replaced one by one, which gives two spaces between a
        // and b.
        QCOMPARE(LanguageModelSelector::textSample(c), QStringLiteral("a  b "));
    }

    void countsCharactersAsSeen()
    {
        // 4000 user-visible characters, each two UTF-16 units plus a combining mark.
        QStringList pages;
        const QString accented = QString::fromUtf8("e\xCC\x81"); // e + combining acute
        for (int i = 0; i < 25; ++i)
            pages << accented.repeated(200);
        // The pages offer 25 x 201 = 5025 visible characters. A limit counted in UTF-16 units
        // would stop near 2000 of them, because each accented letter takes two units.
        const QString sample = LanguageModelSelector::textSample(pagedContent("b", pages));
        QCOMPARE(LanguageModelSelector::characterCount(sample), 4000);
    }
};

QTEST_GUILESS_MAIN(tst_LanguageModelSelector)
#include "tst_LanguageModelSelector.moc"
