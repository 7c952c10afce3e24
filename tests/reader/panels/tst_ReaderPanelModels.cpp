// The reader panels without widgets: the step slider's and the text size
// control's arithmetic and writes, the further-options page's keys, defaults
// and Reset, the main panel's heights, font name and swatches, the PDF
// panel's rows, and the font page's list, its rows and its downloads over
// real HTTP from the service double.
#include "FontServiceNetwork.h"
#include "ServiceDouble.h"
#include "TestHome.h"

#include "platform/Defaults.h"
#include "reader/epub/EpubFontProbe.h"
#include "reader/layout/FontDownloader.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"
#include "reader/panels/CustomThemeModel.h"
#include "reader/panels/LayoutModel.h"
#include "reader/panels/PdfLayoutModel.h"
#include "reader/panels/ReaderFontPanelModel.h"
#include "reader/panels/ReaderFontSizeModel.h"
#include "reader/panels/ReaderStepSliderModel.h"

#include <QDir>
#include <QtTest>

using namespace folivo;

namespace {

using Page = LayoutModel::Page;

// The title has no Han characters, so the language passed in decides which language's settings a
// model uses.
Book book(const QString &format, const QString &lang)
{
    Book b;
    b.id = u"user-00000000000000b1"_qs;
    b.title = u"A Book"_qs;
    b.format = format;
    b.detectedLang = lang;
    return b;
}

// A plain value behind a binding that counts its writes.
template <typename T> struct Recorded
{
    // Changing this member directly imitates a change from elsewhere and is not counted. Only a
    // set through the binding raises writes.
    T value {};
    int writes = 0;
    // Both functions capture this, so the Recorded object must outlive the model that holds the
    // binding and must not be moved meanwhile.
    PanelBinding<T> binding()
    {
        return { [this] { return value; },
                 [this](const T &v) {
                     value = v;
                     // Counts each set, even one that repeats the present value, so a model that
                     // writes needlessly is noticed.
                     ++writes;
                 } };
    }
};

// Returns a copy, so the result does not depend on how long the list lives. An unknown id gives a
// default-constructed option.
ReaderFontOption findOption(const QList<ReaderFontOption> &list, const QString &id)
{
    for (const ReaderFontOption &o : list) {
        if (o.id == id)
            return o;
    }
    return {};
}

} // namespace

// Lets QTest data columns and QFETCH carry an optional book, where an empty one stands for a book
// still loading. The macro has to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(std::optional<Book>)

class tst_ReaderPanelModels : public QObject
{
    Q_OBJECT
    TestHome m_home;
    QTemporaryDir m_dir;
    int m_stores = 0;
    // One server for the whole run. Its routes and recorded requests are shared state, so init()
    // clears them before each test.
    ServiceDouble m_service;

    std::unique_ptr<Defaults> freshStore()
    {
        return std::make_unique<Defaults>(m_dir.filePath(u"defaults-%1.json"_qs.arg(++m_stores)));
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void stepSliderPointer_data();
    void stepSliderPointer();
    void stepSliderWritesOnlyExactNewSteps();
    void fontSizePointer_data();
    void fontSizePointer();
    void fontSizeKeysButtonsAndGeometry();
    void customThemeLanguage_data();
    void customThemeLanguage();
    void customThemeDefaultsAndReset();
    void layoutHeights_data();
    void layoutHeights();
    void layoutFontName_data();
    void layoutFontName();
    void layoutAppearanceAndReadingMode();
    void pdfRows_data();
    void pdfRows();
    void fontListsAndHeadings();
    void fontListHeight_data();
    void fontListHeight();
    void fontAccessoryTexts();
    void choosingAnAbsentFontDownloadsThenSelectsIt();
    void failedDownloadKeepsTheFontAndTellsTheUser();
};

// Checks the shared prerequisites once. If one fails, QtTest runs none of the tests, which is
// clearer than a series of download failures.
void tst_ReaderPanelModels::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_service.start());
    // An empty result would mean that the bundled font cannot be opened or is larger than this
    // count, and the download tests could then serve no valid body.
    QVERIFY(!fontOfSize(212196).isEmpty());
}

void tst_ReaderPanelModels::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    // A font left on disk by one test would count as downloaded in the next, which would then
    // never send its request.
    QDir(FontDownloader::fontsDirectory()).removeRecursively();
}

// ---- Step slider ---------------------------------------------------------------------

void tst_ReaderPanelModels::stepSliderPointer_data()
{
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<double>("trackWidth");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("index");
    const QList<double> five { 1, 2, 3, 4, 5 };
    // 122 points: W = 100, steps 25 apart, step i centred at 11 + 25 i.
    QTest::newRow("beyond the leading end") << five << 122.0 << -40.0 << 0;
    // The last index is 4 for five steps. Positions past either end are clamped and not ignored,
    // so a drag that leaves the track still selects the end step.
    QTest::newRow("beyond the trailing end") << five << 122.0 << 400.0 << 4;
    QTest::newRow("on a step's centre") << five << 122.0 << 61.0 << 2;
    QTest::newRow("just short of the midpoint") << five << 122.0 << 23.4 << 0;
    // (23.5 - 11) / 25 is exactly 0.5 and rounds up to step 1. At 23.4 the quotient is 0.496 and
    // stays at 0.
    QTest::newRow("the midpoint takes the upper step") << five << 122.0 << 23.5 << 1;
    // 20 - 22 would be negative, so W is held at 1 and the steps lie 0.25 apart: (11.6 - 11) /
    // 0.25 = 2.4, which rounds to 2.
    QTest::newRow("narrow track computes with W = 1") << five << 20.0 << 11.6 << 2;
    QTest::newRow("narrow track far right") << five << 20.0 << 19.0 << 4;
    // One step leaves no interval to divide the track by, yet any position must still give index
    // 0.
    QTest::newRow("a single step") << QList<double> { 7 } << 122.0 << 100.0 << 0;
}

// Checks the position arithmetic by itself through indexAt(), then the same position through
// pointerAt(), which also writes. The return value of pointerAt() tells whether it wrote.
void tst_ReaderPanelModels::stepSliderPointer()
{
    QFETCH(QList<double>, steps);
    QFETCH(double, trackWidth);
    QFETCH(double, x);
    QFETCH(int, index);
    // The start value lies off the list, for example 6 for the steps 1 to 5, so the first
    // pointerAt() has to write even when the step it hits is the one already shown as nearest.
    Recorded<double> value { steps.first() == 7 ? 0.0 : steps.last() + 1 };
    ReaderStepSliderModel model(u"T"_qs, value.binding(), steps, steps.first(),
                                ReaderStepSliderModel::Kind::lines);
    QCOMPARE(model.indexAt(x, trackWidth), index);
    QVERIFY(model.pointerAt(x, trackWidth));
    QCOMPARE(value.value, steps.at(index));
    QCOMPARE(value.writes, 1);
    // Within the same step's half-interval nothing more is written.
    QVERIFY(!model.pointerAt(x, trackWidth));
    QCOMPARE(value.writes, 1);
}

// Separates the step shown from the value stored. The slider shows the nearest step without
// touching the stored value, and writes only when the chosen step differs from that value exactly.
void tst_ReaderPanelModels::stepSliderWritesOnlyExactNewSteps()
{
    const QList<double> steps { 1.2, 1.4, 1.6, 1.8, 2.0 };
    Recorded<double> value { 1.5 };
    ReaderStepSliderModel model(u"Line Spacing"_qs, value.binding(), steps, 1.55,
                                ReaderStepSliderModel::Kind::lines);
    // Between two steps, equally near: the lower one shows.
    QCOMPARE(model.currentIndex(), 1);
    // The default's marker stands under the nearest step.
    QCOMPARE(model.defaultIndex(), 2);
    // Choosing the step shown writes the exact step.
    QVERIFY(model.selectStep(1));
    // Step 1 was already shown for 1.5, but the stored value was not 1.4, so this choice counts as
    // a change. Repeating it does not.
    QCOMPARE(value.value, 1.4);
    QVERIFY(!model.selectStep(1));
    QCOMPARE(value.writes, 1);

    // Set behind the model's back. The model reads the binding anew each time, so the next call
    // sees 1.6 at index 2.
    value.value = 1.6;
    // The spoken value is the position counted from 1, so index 2 reads "3" and not 1.6.
    QCOMPARE(model.accessibleValue(), u"3"_qs);
    QVERIFY(model.increment());
    QCOMPARE(value.value, 1.8);
    QCOMPARE(model.accessibleValue(), u"4"_qs);

    value.value = 2.0;
    // Remembers the count so that both ends can be checked together: neither a step up from 2.0
    // nor a step down from 1.2 may write, even the same value again.
    const int before = value.writes;
    QVERIFY(!model.increment());
    value.value = 1.2;
    QVERIFY(!model.decrement());
    QCOMPARE(value.writes, before);
    // Out-of-range indexes clamp.
    QVERIFY(model.selectStep(99));
    QCOMPARE(value.value, 2.0);

    // Geometry: ticks at i W / D; a narrow track keeps them within a point.
    QCOMPARE(model.stepPosition(4, 122), 100.0);
    // With a width of 20, W is 1, so the last tick stands at 4 * 1 / 4 = 1. Without that lower
    // limit the ticks would run backwards.
    QVERIFY(model.stepPosition(4, 20) <= 1.0);
    ReaderStepSliderModel single(u"S"_qs, value.binding(), { 3 }, 3,
                                 ReaderStepSliderModel::Kind::margins);
    // The divisor is the number of intervals, which is 0 for a single step. Holding it at 1 avoids
    // a division by zero in stepPosition().
    QCOMPARE(single.divisor(), 1);
    QCOMPARE(single.stepPosition(0, 200), 0.0);
}

// ---- Text size control ---------------------------------------------------------------

void tst_ReaderPanelModels::fontSizePointer_data()
{
    QTest::addColumn<double>("areaWidth");
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("index");
    // 224 points: w = 200, a step every 20 points from x = 12.
    QTest::newRow("left of the first centre") << 224.0 << 11.9 << qint64(6) << qint64(0);
    QTest::newRow("far left") << 224.0 << -50.0 << qint64(6) << qint64(0);
    // (22 - 12) / 20 = 0.5 rounds up, the same tie rule as in the step slider.
    QTest::newRow("halfway between 0 and 1 selects 1") << 224.0 << 22.0 << qint64(6) << qint64(1);
    QTest::newRow("on step 7") << 224.0 << 152.0 << qint64(0) << qint64(7);
    // The table has eleven sizes, so the index stops at 10 however far the pointer goes.
    QTest::newRow("beyond the trailing end") << 224.0 << 900.0 << qint64(0) << qint64(10);
    QTest::newRow("narrow area: past 0.95 beyond the inset is the top")
        << 25.0 << 12.96 << qint64(0) << qint64(10);
    // At a width of 25, w is 1 and a step is 0.1 wide: 0.94 / 0.1 = 9.4 gives 9, while 0.96 in the
    // row above gives 9.6 and so 10.
    QTest::newRow("narrow area: 0.94 past the inset") << 25.0 << 12.94 << qint64(0) << qint64(9);
}

// Begins with an arrow key so that the keyboard flag is set and the pointer can be seen to clear
// it. That key also moves the index, from 6 to 7 for instance, so the count is reset before the
// pointer acts.
void tst_ReaderPanelModels::fontSizePointer()
{
    QFETCH(double, areaWidth);
    QFETCH(double, x);
    QFETCH(qint64, start);
    QFETCH(qint64, index);
    Recorded<qint64> value { start };
    ReaderFontSizeModel model(value.binding());
    model.arrow(true);
    QVERIFY(model.keyboardNavigated());
    value.writes = 0;
    model.pointerAt(x, areaWidth);
    QVERIFY(!model.keyboardNavigated());
    QCOMPARE(value.value, index);
    // The arrow left the index at start + 1. A pointer landing on that same index has nothing to
    // write, and any other index is written once.
    QCOMPARE(value.writes, value.value == start + 1 ? 0 : 1);
}

// Follows the control from its top end through the middle to its bottom end, then with stored
// values outside the range. Buttons and arrow keys obey the same limits.
void tst_ReaderPanelModels::fontSizeKeysButtonsAndGeometry()
{
    Recorded<qint64> value { 10 };
    ReaderFontSizeModel model(value.binding());
    QVERIFY(!model.canIncrease());
    model.arrow(true);
    QCOMPARE(value.value, qint64(10));
    // At the top the key writes nothing, but it still counts as keyboard use, as the next check
    // shows.
    QCOMPARE(value.writes, 0);
    QVERIFY(model.keyboardNavigated());
    QCOMPARE(model.readout(), u"11 / 11"_qs);
    model.focusLost();
    QVERIFY(!model.keyboardNavigated());
    // At 10 the knob's trailing edge touches the area's end.
    QCOMPARE(model.knobOffset(224) + ReaderFontSizeModel::knobDiameter, 224.0);

    value.value = 4;
    // The readout counts from 1, so index 4 is the fifth of eleven sizes.
    QCOMPARE(model.readout(), u"5 / 11"_qs);
    model.increase();
    QCOMPARE(value.value, qint64(5));
    model.arrow(false);
    model.arrow(false);
    QCOMPARE(value.value, qint64(3));

    value.value = 0;
    QVERIFY(!model.canDecrease());
    model.decrease();
    model.arrow(false);
    QCOMPARE(value.value, qint64(0));
    QCOMPARE(model.readout(), u"1 / 11"_qs);
    // At index 0 the filled part ends at the first step's centre, 12 points in, while the knob
    // itself begins at the very edge.
    QCOMPARE(model.filledWidth(224), 12.0);
    QCOMPARE(model.knobOffset(224), 0.0);

    // A stored index out of range is only ever replaced by one in range.
    value.value = 14;
    // The step is taken first and the result clamped afterwards: 14 + 1 = 15 becomes 10.
    model.increase();
    QCOMPARE(value.value, qint64(10));
    value.value = -3;
    // -3 + 1 = -2 becomes 0. Clamping before the step would give 1, so this line fixes the order
    // of the two.
    model.arrow(true);
    QCOMPARE(value.value, qint64(0));
}

// ---- Further options -----------------------------------------------------------------

void tst_ReaderPanelModels::customThemeLanguage_data()
{
    QTest::addColumn<std::optional<Book>>("book");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("scrollHeight");
    const QStringList chinese { u"Line Spacing"_qs, u"Character Spacing"_qs, u"Margins"_qs };
    const QStringList english { u"Line Spacing"_qs, u"Character Spacing"_qs, u"Word Spacing"_qs,
                                u"Margins"_qs };
    QTest::newRow("no book yet") << std::optional<Book>() << u".zh.v1"_qs << u".en.v1"_qs << chinese
                                 << 292;
    QTest::newRow("Chinese book") << std::optional<Book>(book(u"epub"_qs, u"zh-Hans"_qs))
                                  << u".zh.v1"_qs << u".en.v1"_qs << chinese << 292;
    QTest::newRow("English book") << std::optional<Book>(book(u"epub"_qs, u"en"_qs)) << u".en.v1"_qs
                                  << u".zh.v1"_qs << english << 354;
}

// Builds the page for one language, moves each slider to its last step, and reads the raw keys to
// see where the values went.
void tst_ReaderPanelModels::customThemeLanguage()
{
    QFETCH(std::optional<Book>, book);
    QFETCH(QString, suffix);
    QFETCH(QString, other);
    QFETCH(QStringList, titles);
    QFETCH(int, scrollHeight);
    auto store = freshStore();
    CustomThemeModel model(book, *store, *store);
    QStringList shown;
    for (const ReaderStepSliderModel &s : model.sliders())
        shown << s.title();
    QCOMPARE(shown, titles);
    QCOMPARE(model.scrollHeight(), scrollHeight);
    const QString otherLine = u"folivo.reader.lineHeight"_qs + other;
    // Taken before any slider moves. It may be an invalid value when the key is absent, and it
    // then has to be absent afterwards too.
    const QVariant otherBefore = store->value(otherLine);

    // Each slider writes its own language's key, and only that.
    for (ReaderStepSliderModel &s : model.sliders()) {
        // The last step is also a change from the default, so selectStep() must report a write for
        // every slider.
        QVERIFY(s.selectStep(s.steps().size() - 1));
        QCOMPARE(s.value(), s.steps().last());
    }
    QCOMPARE(store->value(u"folivo.reader.lineHeight"_qs + suffix).toDouble(),
             model.sliders().first().steps().last());
    // Margins are the last slider in both languages and share one list of steps, so this expected
    // value needs no language.
    QCOMPARE(store->value(u"folivo.reader.pageMargins"_qs + suffix).toDouble(),
             ReaderPrefs::pageMarginSteps().last());
    QCOMPARE(store->value(otherLine), otherBefore);
    QVERIFY(!model.isAtDefaults());
}

// Being at the defaults is judged from the stored values of seven settings, including the font and
// text size that this page has no control for. The test moves settings away one at a time, brings
// them back, and finally resets all of them together.
void tst_ReaderPanelModels::customThemeDefaultsAndReset()
{
    auto store = freshStore();
    const std::optional<Book> english = book(u"epub"_qs, u"en"_qs);
    CustomThemeModel model(english, *store, *store);
    // Nothing has been stored by the test yet, so the defaults of the keys themselves must already
    // count as being at the defaults.
    QVERIFY(model.isAtDefaults());
    QCOMPARE(model.sliders().first().value(), 1.5);
    QVERIFY(!model.justify());

    // A font or text size chosen elsewhere counts against the defaults.
    store->set(ReaderKeys::fontFamily, ReaderPrefs::notoSerifFontCSS);
    QVERIFY(!model.isAtDefaults());
    // The empty string is the font's default value, so storing it brings the page back to its
    // defaults.
    store->set(ReaderKeys::fontFamily, QString());
    store->set(ReaderKeys::fontSizeIndex, qint64(7));
    QVERIFY(!model.isAtDefaults());
    store->set(ReaderKeys::fontSizeIndex, qint64(4));
    QVERIFY(model.isAtDefaults());

    // An unknown alignment shows Justify off and keeps Reset usable; on and
    // off again leaves "left".
    store->set(ReaderKeys::textAlign, u"center"_qs);
    QVERIFY(!model.justify());
    QVERIFY(!model.isAtDefaults());
    model.setJustify(true);
    QCOMPARE(store->get(ReaderKeys::textAlign), u"justify"_qs);
    model.setJustify(false);
    // Switching Justify off writes "left" and does not bring back the "center" that stood there
    // before, so the unknown value is lost once the switch is used.
    QCOMPARE(store->get(ReaderKeys::textAlign), u"left"_qs);
    QVERIFY(model.isAtDefaults());

    // A line height between steps shows the nearest step but is not the default.
    store->set(ReaderKeys::perScript(ReaderKeys::lineHeight, false), 1.52);
    QCOMPARE(model.sliders().first().currentIndex(),
             ReaderPrefs::nearestStepIndex(ReaderPrefs::layoutSteps(false).lineHeights, 1.52));
    // The slider looks the same for 1.5 and 1.52, but the comparison with the default uses the
    // stored value, so Reset stays available.
    QVERIFY(!model.isAtDefaults());

    // Reset writes all seven values and leaves the other language alone.
    const auto chineseMargins = ReaderKeys::perScript(ReaderKeys::pageMargins, true);
    // A Chinese value away from its default. It must still be 40 after the reset, because the
    // model was built for an English book.
    store->set(chineseMargins, 40.0);
    store->set(ReaderKeys::fontFamily, ReaderPrefs::notoSansFontCSS);
    store->set(ReaderKeys::fontSizeIndex, qint64(9));
    store->set(ReaderKeys::textAlign, u"justify"_qs);
    for (ReaderStepSliderModel &s : model.sliders())
        s.selectStep(0);
    model.resetToDefaults();
    QVERIFY(model.isAtDefaults());
    // Reset stores the empty string and does not remove the key, which the value alone could not
    // show, since a missing key also reads as empty.
    QVERIFY(store->contains(ReaderKeys::fontFamily));
    QCOMPARE(store->get(ReaderKeys::fontFamily), QString());
    QCOMPARE(store->get(ReaderKeys::fontSizeIndex), qint64(4));
    QCOMPARE(store->get(ReaderKeys::textAlign), u"left"_qs);
    QCOMPARE(store->get(ReaderKeys::perScript(ReaderKeys::lineHeight, false)), 1.5);
    QCOMPARE(store->get(ReaderKeys::perScript(ReaderKeys::pageMargins, false)), 24.0);
    QCOMPARE(store->get(ReaderKeys::perScript(ReaderKeys::letterSpacing, false)), 0.0);
    QCOMPARE(store->get(ReaderKeys::perScript(ReaderKeys::wordSpacing, false)), 0.0);
    QCOMPARE(store->get(chineseMargins), 40.0);
}

// ---- Main panel ----------------------------------------------------------------------

void tst_ReaderPanelModels::layoutHeights_data()
{
    QTest::addColumn<std::optional<Book>>("book");
    QTest::addColumn<bool>("readingMode");
    QTest::addColumn<int>("main");
    QTest::addColumn<int>("more");
    QTest::newRow("loading") << std::optional<Book>() << false << 298 << 354;
    for (const char *format : { "epub", "mobi", "azw", "azw3", "EPUB" })
        QTest::newRow(format) << std::optional<Book>(book(QString::fromLatin1(format), u"en"_qs))
                              << true << 384 << 416;
    for (const char *format : { "docx", "txt", "md" })
        QTest::newRow(format) << std::optional<Book>(book(QString::fromLatin1(format), u"en"_qs))
                              << false << 298 << 416;
    QTest::newRow("Chinese EPUB") << std::optional<Book>(book(u"epub"_qs, u"zh"_qs)) << true << 384
                                  << 354;
}

// Walks through the pages of one model. The height belongs to the current page, so it has to be
// read again after each setPage().
void tst_ReaderPanelModels::layoutHeights()
{
    QFETCH(std::optional<Book>, book);
    QFETCH(bool, readingMode);
    QFETCH(int, main);
    QFETCH(int, more);
    auto store = freshStore();
    LayoutModel model(*store, book, PanelBinding<qint64>::of(*store, ReaderKeys::fontSizeIndex));
    QSignalSpy pages(&model, &LayoutModel::pageChanged);
    QCOMPARE(model.showsReadingMode(), readingMode);
    QCOMPARE(model.page(), Page::main);
    QCOMPARE(model.height(), main);
    model.setPage(Page::font);
    // The font page has one fixed height, whatever the book's format or language.
    QCOMPARE(model.height(), 404);
    model.setPage(Page::more);
    QCOMPARE(model.height(), more);
    model.setPage(Page::more);
    // Main to font and font to more are two changes. Setting the page that is already shown sends
    // no signal, or the panel would be told to resize for nothing.
    QCOMPARE(pages.count(), 2);
}

// The name depends on the stored value and on the book's language, with Chinese assumed while no
// book is known. That is why an empty value reads LXGW WenKai during loading and Literata for an
// English book.
void tst_ReaderPanelModels::layoutFontName_data()
{
    QTest::addColumn<std::optional<Book>>("book");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("name");
    const std::optional<Book> none;
    const std::optional<Book> english = book(u"epub"_qs, u"en"_qs);
    const std::optional<Book> chinese = book(u"epub"_qs, u"zh"_qs);
    QTest::newRow("loading, empty") << none << QString() << u"LXGW WenKai"_qs;
    QTest::newRow("loading, kai") << none << u"kai"_qs << u"LXGW WenKai"_qs;
    QTest::newRow("Chinese, song") << chinese << u"song"_qs << u"Noto Serif SC"_qs;
    QTest::newRow("English, empty") << english << QString() << u"Literata"_qs;
    QTest::newRow("English, hei") << english << u"hei"_qs << u"Noto Sans SC"_qs;
    QTest::newRow("English, original")
        << english << ReaderPrefs::originalFontValue << u"Original"_qs;
    QTest::newRow("Chinese, an English font") << chinese << u"\"Lora\", serif"_qs << u"Lora"_qs;
    // A family list that matches no catalogue entry is not shown as typed; the name falls back to
    // the language's default font.
    QTest::newRow("English, typed by hand") << english << u"Comic, cursive"_qs << u"Literata"_qs;
}

void tst_ReaderPanelModels::layoutFontName()
{
    QFETCH(std::optional<Book>, book);
    QFETCH(QString, stored);
    QFETCH(QString, name);
    auto store = freshStore();
    store->set(ReaderKeys::fontFamily, stored);
    LayoutModel model(*store, book, PanelBinding<qint64>::of(*store, ReaderKeys::fontSizeIndex));
    QCOMPARE(model.fontName(), name);
}

// First the swatch and the reading mode, which write straight to the store, then prepare() on a
// second store filled with values in their older form.
void tst_ReaderPanelModels::layoutAppearanceAndReadingMode()
{
    auto store = freshStore();
    LayoutModel model(*store, book(u"epub"_qs, u"en"_qs),
                      PanelBinding<qint64>::of(*store, ReaderKeys::fontSizeIndex));
    QSignalSpy changed(&model, &LayoutModel::preferencesChanged);
    // Following the system: the scheme's swatch.
    QCOMPARE(model.selectedAppearance(ColorScheme::Dark),
             ReaderAppearance(ReaderAppearance::black));
    QCOMPARE(model.selectedAppearance(ColorScheme::Light),
             ReaderAppearance(ReaderAppearance::white));
    model.chooseAppearance(ReaderAppearance::black);
    QCOMPARE(store->get(ReaderKeys::appearance), u"black"_qs);
    // Once black is stored, the system's scheme no longer matters: the light scheme, which gave
    // white before, now gives black.
    QCOMPARE(model.selectedAppearance(ColorScheme::Light),
             ReaderAppearance(ReaderAppearance::black));
    QVERIFY(!model.epubScroll());
    model.setEpubScroll(true);
    QCOMPARE(store->get(ReaderKeys::epubScroll), true);
    // At least one signal for the appearance and one for the reading mode. The exact number is
    // left open, so additional notifications do not fail the test.
    QVERIFY(changed.count() >= 2);

    // Shown, it converts what older versions stored.
    auto old = freshStore();
    // With no marker in the store, index 4 counts as the first version's 24 points, which is index
    // 5 today.
    old->set(ReaderKeys::fontSizeIndex, qint64(4));
    // An older line height without a language. prepare() has to create the per-language key from
    // it, here checked for Chinese.
    old->set(ReaderKeys::lineHeight, 1.8);
    LayoutModel upgraded(*old, std::nullopt,
                         PanelBinding<qint64>::of(*old, ReaderKeys::fontSizeIndex));
    upgraded.prepare();
    QCOMPARE(old->get(ReaderKeys::fontSizeIndex), qint64(5));
    QVERIFY(old->get(ReaderKeys::fontSizeMigratedV4));
    QVERIFY(old->contains(ReaderKeys::perScript(ReaderKeys::lineHeight, true)));
}

// ---- PDF panel -----------------------------------------------------------------------

void tst_ReaderPanelModels::pdfRows_data()
{
    QTest::addColumn<bool>("showsTwoUp");
    QTest::addColumn<bool>("hasDark");
    QTest::addColumn<QString>("fit");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("divider");
    QTest::addColumn<bool>("twoUpEnabled");
    QTest::addColumn<double>("opacity");
    QTest::newRow("scroll dims two pages")
        << true << true << u"width"_qs << true << true << false << 0.4;
    QTest::newRow("flip pages") << true << true << u"page"_qs << true << true << true << 1.0;
    QTest::newRow("custom fit leaves it usable")
        << true << true << u"custom"_qs << true << true << true << 1.0;
    QTest::newRow("no dark reading binding")
        << true << false << u"page"_qs << true << false << true << 1.0;
    QTest::newRow("dark reading only")
        << false << true << u"page"_qs << true << false << true << 1.0;
    QTest::newRow("neither") << false << false << u"page"_qs << false << false << true << 1.0;
}

// Each binding is backed by a Recorded value, so the test can tell a value that was left alone
// from one that was written again.
void tst_ReaderPanelModels::pdfRows()
{
    QFETCH(bool, showsTwoUp);
    QFETCH(bool, hasDark);
    QFETCH(QString, fit);
    QFETCH(bool, group);
    QFETCH(bool, divider);
    QFETCH(bool, twoUpEnabled);
    QFETCH(double, opacity);
    Recorded<PdfFitMode> mode { *PdfFitModes::fromRawValue(fit) };
    Recorded<bool> twoUp { true };
    // Declared outside the condition because the binding keeps a pointer to it for as long as the
    // model is used.
    Recorded<bool> dark;
    std::optional<PanelBinding<bool>> darkBinding;
    if (hasDark)
        darkBinding = dark.binding();
    PdfLayoutModel model(mode.binding(), twoUp.binding(), true, showsTwoUp, darkBinding);
    QCOMPARE(model.showsGroup(), group);
    QCOMPARE(model.showsDivider(), divider);
    QCOMPARE(model.isTwoUpEnabled(), twoUpEnabled);
    QCOMPARE(model.twoUpOpacity(), opacity);
    // Switching the fit never touches the two-pages value.
    model.fitMode().set(PdfFitMode::width);
    // From width back to page, the row becomes usable again with the reader's earlier choice,
    // since disabling it never cleared the value.
    model.fitMode().set(PdfFitMode::page);
    QCOMPARE(twoUp.writes, 0);
    QVERIFY(twoUp.value);
    // Letter case counts: no fit mode is made from "Width".
    QVERIFY(!PdfFitModes::fromRawValue(u"Width"_qs));
}

// ---- Font page -----------------------------------------------------------------------

void tst_ReaderPanelModels::fontListsAndHeadings()
{
    using Group = ReaderFontOption::Group;
    auto store = freshStore();
    {
        // Loading: the Chinese list, the book's own fonts offered, a heading
        // for the first font of each group but none for the original entry.
        ReaderFontPanelModel model(*store, nullptr, nullptr, std::nullopt);
        // A copy of the rows, so the iterators and references below stay valid whatever the model
        // does.
        const auto rows = model.rows();
        QCOMPARE(rows.size(), ReaderPrefs::chineseFonts().size());
        QCOMPARE(rows.last().option.cssValue, ReaderPrefs::originalFontValue);
        QVERIFY(rows.last().heading.isEmpty());
        QStringList headings;
        for (const auto &row : rows) {
            if (!row.heading.isEmpty())
                headings << row.heading;
        }
        QCOMPARE(headings,
                 (QStringList { u"Font Serif"_qs, u"Font Sans Serif"_qs,
                                u"Font Kai and Handwriting"_qs }));
        // A heading is placed at the first font of a group, so fonts of one group have to stand
        // together. Otherwise a heading would be missing or repeated.
        QVERIFY(std::is_sorted(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            return int(a.option.group) < int(b.option.group);
        }));
        // "default" reads LXGW WenKai; the empty stored value selects it.
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [](const auto &r) { return r.option.id == u"default"; });
        QCOMPARE(it->name, u"LXGW WenKai"_qs);
        QVERIFY(it->selected);
        QCOMPARE(it->accessory, ReaderFontPanelModel::Accessory::checkmark);
        // Eight rows with three headings, the same case as the first row of fontListHeight_data().
        QCOMPARE(model.listHeight(), 340);
    }
    {
        // An English book without fonts of its own (asked off this thread),
        // and only the system fonts installed here.
        EpubFontProbe probe([](const QString &) { return u"/nonexistent/book.epub"_qs; });
        // With a probe given, the original entry depends on its answer. The first block has none
        // and simply offers the entry.
        ReaderFontPanelModel model(*store, nullptr, &probe, book(u"epub"_qs, u"en"_qs));
        // Replaces the look at the machine's fonts, so the result is the same on every computer.
        model.setInstalledCheck([](const QString &family) { return family == u"Georgia"; });
        // The answer arrives through the event loop, which this macro keeps running. Reading the
        // options earlier would test the undecided state.
        QTRY_VERIFY(model.knowsEmbeddedFonts());
        const auto options = model.options();
        // The path leads to no file, so no embedded fonts are found and the choice to keep the
        // book's own fonts is left out.
        QVERIFY(std::none_of(options.begin(), options.end(), [](const ReaderFontOption &o) {
            return o.cssValue == ReaderPrefs::originalFontValue;
        }));
        QStringList system;
        for (const auto &o : options) {
            if (o.group == Group::System)
                system << o.id;
        }
        // The other system fonts are dropped because the check above denies them; fonts of the
        // other groups are not affected by it.
        QCOMPARE(system, QStringList { u"georgia"_qs });
        QCOMPARE(options.first().id, u"literata"_qs);
    }
}

// The height grows with fonts and headings: one font and two headings more take it from 190 to
// 298. The 340 of the first row is also what the full Chinese list gets.
void tst_ReaderPanelModels::fontListHeight_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("headings");
    QTest::addColumn<int>("height");
    QTest::newRow("eight fonts, three headings") << 8 << 3 << 340;
    QTest::newRow("four fonts, no headings") << 4 << 0 << 190;
    QTest::newRow("five fonts, two headings") << 5 << 2 << 298;
}

void tst_ReaderPanelModels::fontListHeight()
{
    QFETCH(int, options);
    QFETCH(int, headings);
    QFETCH(int, height);
    QCOMPARE(ReaderFontPanelModel::listHeight(options, headings), height);
}

// Pins the short texts at the end of a font row. Sizes are counted in units of 1024 * 1024 bytes,
// so 212196 bytes are about 0.202 and read 0.2 MB.
void tst_ReaderPanelModels::fontAccessoryTexts()
{
    QCOMPARE(ReaderFontPanelModel::sizeText(5 * 1024 * 1024), u"5.0 MB"_qs);
    QCOMPARE(ReaderFontPanelModel::sizeText(212196), u"0.2 MB"_qs);
    // Progress is cut off and not rounded, so a download that is not finished never reads 100%.
    QCOMPARE(ReaderFontPanelModel::progressText(0.999), u"99%"_qs);
    QCOMPARE(ReaderFontPanelModel::progressText(0), u"0%"_qs);
}

// Follows one font from absent to selected: choose() starts the download, and the setting is
// written only after the file has arrived. The network, the downloader and the model are declared
// in that order, so each is destroyed before the one it uses.
void tst_ReaderPanelModels::choosingAnAbsentFontDownloadsThenSelectsIt()
{
    const ReaderFontOption lora = findOption(ReaderPrefs::englishFonts(), u"lora"_qs);
    m_service.reply(
        "GET", u"/fonts/Lora.ttf"_qs,
        ServiceReply::raw(200, fontOfSize(*lora.fileSize), "font/ttf").throttled(400000));
    auto store = freshStore();
    // Sends the catalogue's real addresses to the local server, so the request path checked here
    // is the one the program uses.
    FontServiceNetwork network(m_service.url(u"/"_qs));
    FontDownloader downloader(&network);
    ReaderFontPanelModel model(*store, &downloader, nullptr, book(u"epub"_qs, u"en"_qs));
    // Fetches the rows anew on each call, since a row is a snapshot and does not follow the
    // download.
    const auto rowOf = [&] {
        for (const auto &r : model.rows()) {
            if (r.option.id == u"lora")
                return r;
        }
        return ReaderFontPanelModel::Row {};
    };
    QVERIFY(!rowOf().available);
    QCOMPARE(rowOf().accessory, ReaderFontPanelModel::Accessory::download);
    QCOMPARE(rowOf().accessoryText, u"0.2 MB"_qs);

    bool sawProgress = false;
    connect(&model, &ReaderFontPanelModel::changed, this, [&] {
        // Looks at the row on every change signal, because the progress state is gone by the time
        // the test regains control. The slowed reply gives that state time to appear.
        sawProgress = sawProgress || rowOf().accessory == ReaderFontPanelModel::Accessory::progress;
    });
    model.choose(u"lora"_qs);
    // True straight after the call, before any event is processed, and so the second click can
    // already be recognised.
    QVERIFY(rowOf().downloading);
    // A second click while it downloads starts nothing more.
    model.choose(u"lora"_qs);
    // Waits on the stored font and not on the file, as the setting is the last thing the reader
    // depends on. The longer limit allows for the slowed reply.
    QTRY_COMPARE_WITH_TIMEOUT(store->get(ReaderKeys::fontFamily), lora.cssValue, 20000);
    QVERIFY(sawProgress);
    // One request for two clicks shows that the second neither restarted the download nor queued
    // another.
    QCOMPARE(m_service.requests().size(), 1);
    QVERIFY(FontDownloader::isDownloaded(lora.fileName));
    QVERIFY(rowOf().selected);
    QCOMPARE(rowOf().accessory, ReaderFontPanelModel::Accessory::checkmark);
    QVERIFY(model.message().isEmpty());

    // Available now: choosing another downloaded or bundled font is immediate.
    model.choose(u"eb_garamond"_qs);
    // Checked without waiting: a bundled font needs no download, so choose() stores its CSS value
    // before it returns and the request count stays at 1.
    QCOMPARE(store->get(ReaderKeys::fontFamily), u"\"EB Garamond\", serif"_qs);
    QCOMPARE(m_service.requests().size(), 1);
}

// Two different failures follow each other on one model: an HTTP error and a successful reply
// whose body is too short. After both, the earlier font must still be stored and the row must
// offer the download again.
void tst_ReaderPanelModels::failedDownloadKeepsTheFontAndTellsTheUser()
{
    const ReaderFontOption atkinson = findOption(ReaderPrefs::englishFonts(), u"atkinson"_qs);
    auto store = freshStore();
    const QString before = u"\"EB Garamond\", serif"_qs;
    // A value other than the default, so a fallback to the default font could not pass for keeping
    // the font.
    store->set(ReaderKeys::fontFamily, before);
    FontServiceNetwork network(m_service.url(u"/"_qs));
    FontDownloader downloader(&network);
    ReaderFontPanelModel model(*store, &downloader, nullptr, book(u"epub"_qs, u"en"_qs));
    QSignalSpy messages(&model, &ReaderFontPanelModel::messageChanged);

    // An error page is no font; nor is a body shorter than the catalogue's size.
    m_service.reply("GET", u"/fonts/AtkinsonHyperlegible-Regular.ttf"_qs,
                    ServiceReply::text(404, u"not here"_qs));
    model.choose(u"atkinson"_qs);
    QTRY_VERIFY(!model.message().isEmpty());
    // The message names the font by its display name, not by its id; the full text is printed if
    // the check fails.
    QVERIFY2(model.message().contains(u"Atkinson Hyperlegible"), qPrintable(model.message()));
    QCOMPARE(store->get(ReaderKeys::fontFamily), before);
    // The error page must not be left behind under the font's file name, or the next choose()
    // would take it for the font.
    QVERIFY(!FontDownloader::isDownloaded(atkinson.fileName));

    // The status is 200 and the bytes begin like a real font, but 30000 is less than the
    // catalogue's size, so the size check alone has to refuse it.
    m_service.reply("GET", u"/fonts/AtkinsonHyperlegible-Regular.ttf"_qs,
                    ServiceReply::raw(200, fontOfSize(212196).left(30000), "font/ttf"));
    model.choose(u"atkinson"_qs);
    // A new attempt clears the old message first.
    QCOMPARE(model.message(), QString());
    // This wait is meaningful only because the message was empty just before; otherwise the first
    // failure's text would satisfy it at once.
    QTRY_VERIFY(!model.message().isEmpty());
    QCOMPARE(store->get(ReaderKeys::fontFamily), before);
    for (const auto &r : model.rows()) {
        if (r.option.id == u"atkinson") {
            QVERIFY(!r.downloading);
            // The download mark is back, so the user can try again after a failure.
            QCOMPARE(r.accessory, ReaderFontPanelModel::Accessory::download);
        }
    }
    // The first failure, the clearing at the second attempt and the second failure each change the
    // message, which makes three signals at least.
    QVERIFY(messages.count() >= 3);
}

// The font page works with real font files, so this test gets a full application object, whose
// event loop also drives the network and the waiting macros.
QTEST_MAIN(tst_ReaderPanelModels)
#include "tst_ReaderPanelModels.moc"
