// The reader panels as a person uses them, under Xvfb: clicks, drags, arrow
// keys and accessibility actions on the text size control and the step
// sliders write exactly the bound values; the PDF panel's rows and segments;
// the main panel's swatches, reading mode and pages; Reset; choosing a font
// that is not here downloads it from the service double, and a failed
// download keeps the font and says so. Each panel is written light and dark
// under ui-renders/.
#include "FontServiceNetwork.h"
#include "LibraryTestRoot.h"
#include "ServiceDouble.h"
#include "TestHome.h"

#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/layout/FontDownloader.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"
#include "reader/panels/CustomThemePanel.h"
#include "reader/panels/LayoutView.h"
#include "reader/panels/PdfLayoutView.h"
#include "reader/panels/ReaderFontPanel.h"
#include "reader/panels/ReaderFontSizeControl.h"
#include "reader/panels/ReaderPanelHeader.h"
#include "reader/panels/ReaderPanelNavigationRow.h"
#include "reader/panels/ReaderPanelSegmented.h"
#include "reader/panels/ReaderPanelToggleRow.h"
#include "reader/panels/ReaderStepSlider.h"
#include "reader/panels/ReaderTextSizePopover.h"
#include "reader/pdf/PdfViewState.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

using namespace folivo;

namespace {

// The detected language decides which per-script keys the panels use. With "en" the four spacing
// sliders write keys ending in ".en.v1", which stepSliderInput() checks, and the custom panel
// shows all four of them.
Book englishEpub()
{
    Book b;
    b.id = u"user-00000000000000c1"_qs;
    b.title = u"Tidewater"_qs;
    b.format = u"epub"_qs;
    b.detectedLang = u"en"_qs;
    return b;
}

// Sends the event straight to the widget, so its handlers have run when this returns and the
// position may lie outside its bounds. "buttons" is the state after the event, which is why a
// release passes NoButton.
void press(QWidget *w, QPointF at, QEvent::Type type, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A drag as the pointer makes it: press, moves in steps, release.
void drag(QWidget *w, double fromX, double toX)
{
    // Both ends are x positions in the widget's own coordinates, at half its height. Either may
    // lie off the widget, which the "beyond the end" rows need.
    const double y = w->height() / 2.0;
    press(w, { fromX, y }, QEvent::MouseButtonPress, Qt::LeftButton);
    // Eight equal moves, the last exactly on toX: from 0 to 80 they land on 10, 20 and so on up to
    // 80. The release then adds no travel of its own.
    for (int i = 1; i <= 8; ++i)
        press(w, { fromX + (toX - fromX) * i / 8, y }, QEvent::MouseMove, Qt::LeftButton);
    press(w, { toX, y }, QEvent::MouseButtonRelease, Qt::NoButton);
}

// Runs an action the way an assistive tool would, through the widget's accessible interface and
// not its methods. QVERIFY returns only from this helper: a missing interface or action fails the
// test, but the caller still goes on to its own checks.
void accessibilityAction(QWidget *w, const QString &action)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface && iface->actionInterface());
    QVERIFY(iface->actionInterface()->actionNames().contains(action));
    iface->actionInterface()->doAction(action);
}

} // namespace

// The managers are declared after the objects they are built from, so they are destroyed before
// them. Keep that order when adding members. The service, themes and appearance live for the whole
// run, while m_store is replaced before each test and each data row.
class tst_ReaderPanels : public QObject
{
    Q_OBJECT
    TestHome m_home;
    QTemporaryDir m_dir;
    // Numbers the store files. init() raises it first, so the first file is reader-1.json and no
    // test or data row reads values left by an earlier one.
    int m_stores = 0;
    ServiceDouble m_service;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ThemeManager> m_themes;
    std::unique_ptr<SystemAppearance> m_system;
    std::unique_ptr<AppearanceManager> m_appearance;
    std::unique_ptr<Defaults> m_store;

    // Dereferences pointers that initTestCase() fills, so it can't be used before that has run.
    DesignContext design() { return { *m_themes, *m_appearance }; }

    // The desktop setting has the opposite sense: it says whether animations are on. Reducing
    // motion therefore applies false.
    void setReduceMotion(bool reduce)
    {
        m_system->applySetting(u"org.gnome.desktop.interface"_qs, u"enable-animations"_qs, !reduce);
    }

    // The panel as the popover shows it: 300 points wide, 20 of padding, on
    // the skin's surface.
    std::unique_ptr<QFrame> host(QWidget *panel, bool dark = false)
    {
        auto frame = std::make_unique<QFrame>();
        // Pinned before the colours are resolved, because resolve() is given this frame and should
        // see the scheme the test asked for.
        WidgetAppearance::pin(frame.get(), dark ? ColorScheme::Dark : ColorScheme::Light);
        // With 20 of margin on both sides the panel gets 300 - 40 = 260 points of width.
        frame->setFixedWidth(300);
        frame->setAutoFillBackground(true);
        QPalette p = frame->palette();
        p.setColor(QPalette::Window,
                   WidgetAppearance::resolve(m_themes->spec().surface, frame.get(), *m_appearance));
        p.setColor(QPalette::WindowText,
                   WidgetAppearance::resolve(m_themes->spec().ink, frame.get(), *m_appearance));
        frame->setPalette(p);
        auto *layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(20, 20, 20, 20);
        // The layout makes the frame the panel's parent, so the panels that tests create with a
        // plain new are deleted with the returned frame. Whatever a panel is bound to must
        // therefore be declared before the frame, so that it is destroyed after it.
        layout->addWidget(panel);
        frame->show();
        frame->adjustSize();
        return frame;
    }

    LayoutView *layoutView(const std::optional<Book> &book, FontDownloader *downloader = nullptr)
    {
        // The view takes over the model but is itself returned without a parent, so the caller
        // must hand it to host() to have it owned. The downloader stays null for tests that fetch
        // no font.
        auto model = std::make_unique<LayoutModel>(
            *m_store, book, PanelBinding<qint64>::of(*m_store, ReaderKeys::fontSizeIndex));
        return new LayoutView(design(), std::move(model), { downloader, nullptr });
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void fontSizeControlInput_data();
    void fontSizeControlInput();
    void fontSizeControlAccessibilityAndFocusRing();
    void stepSliderInput_data();
    void stepSliderInput();
    void pdfPanelRows();
    void mainPanelSwatchesModeAndPages();
    void resetRestoresTheSevenValues();
    void fontPageDownloadsThenSelects();
    void popoverFitsThePageAndOpensOnMain();
    void renders_data();
    void renders();
};

void tst_ReaderPanels::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none of them runs without the
    // folder or the service. The defaults come before the managers built from them.
    QVERIFY(m_dir.isValid());
    QVERIFY(m_service.start());
    m_defaults = std::make_unique<Defaults>(m_dir.filePath(u"app.json"_qs));
    m_themes = std::make_unique<ThemeManager>(*m_defaults);
    m_system = std::make_unique<SystemAppearance>(false);
    m_appearance = std::make_unique<AppearanceManager>(*m_defaults, *m_system);
}

void tst_ReaderPanels::init()
{
    // Assigning the new store destroys the previous one. That is in order here because the
    // previous test has returned, and its local frame has already deleted the panels bound to that
    // store.
    m_store = std::make_unique<Defaults>(m_dir.filePath(u"reader-%1.json"_qs.arg(++m_stores)));
    // The service double is shared by the whole run, so replies and recorded requests of an
    // earlier test must not reach the next.
    m_service.clearRoutes();
    m_service.clearRequests();
    // A font file left behind would count as downloaded. renders() creates Lora.ttf, and
    // fontPageDownloadsThenSelects() needs Lora still to be fetched.
    QDir(FontDownloader::fontsDirectory()).removeRecursively();
    // With reduced motion a page change is finished when the click returns, so tests can check
    // pages and heights without waiting. mainPanelSwatchesModeAndPages() turns motion on for its
    // last part, and this sets it back.
    setReduceMotion(true);
}

// ---- Text size control ---------------------------------------------------------------

void tst_ReaderPanels::fontSizeControlInput_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("input");
    // A fraction of the track for clicks and drags.
    QTest::addColumn<double>("at");
    // The eleven sizes are stored as 0 to 10, which makes ten equal intervals on the track. A
    // click at 0.7 of the travel gives 7. Fractions below 0 or above 1 must end at 0 or 10.
    QTest::addColumn<qint64>("stored");
    QTest::newRow("A+ click") << qint64(4) << u"increase"_qs << 0.0 << qint64(5);
    QTest::newRow("A- click") << qint64(4) << u"decrease"_qs << 0.0 << qint64(3);
    QTest::newRow("A- at 0 is disabled") << qint64(0) << u"decrease"_qs << 0.0 << qint64(0);
    QTest::newRow("A+ at 10 is disabled") << qint64(10) << u"increase"_qs << 0.0 << qint64(10);
    QTest::newRow("click at 0.7") << qint64(4) << u"click"_qs << 0.7 << qint64(7);
    QTest::newRow("click left of the first centre")
        << qint64(4) << u"click"_qs << -0.05 << qint64(0);
    QTest::newRow("drag to the end and beyond") << qint64(2) << u"drag"_qs << 1.4 << qint64(10);
    QTest::newRow("drag below the start") << qint64(8) << u"drag"_qs << -0.5 << qint64(0);
    QTest::newRow("right arrow") << qint64(4) << u"right"_qs << 0.0 << qint64(5);
    QTest::newRow("left arrow") << qint64(4) << u"left"_qs << 0.0 << qint64(3);
    QTest::newRow("right arrow at 10") << qint64(10) << u"right"_qs << 0.0 << qint64(10);
    QTest::newRow("accessibility increment") << qint64(4) << u"a11y+"_qs << 0.0 << qint64(5);
    QTest::newRow("accessibility decrement") << qint64(4) << u"a11y-"_qs << 0.0 << qint64(3);
    QTest::newRow("accessibility decrement at 0") << qint64(0) << u"a11y-"_qs << 0.0 << qint64(0);
}

void tst_ReaderPanels::fontSizeControlInput()
{
    QFETCH(qint64, start);
    QFETCH(QString, input);
    QFETCH(double, at);
    QFETCH(qint64, stored);
    // Stored before the control is built, so the control has to pick up its starting index from
    // the binding.
    m_store->set(ReaderKeys::fontSizeIndex, start);
    auto *control = new ReaderFontSizeControl(
        design(), PanelBinding<qint64>::of(*m_store, ReaderKeys::fontSizeIndex));
    auto frame = host(control);
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    ReaderFontSizeTrack *track = control->track();
    // The knob's centre starts one inset in from the left edge, so a fraction counts from there
    // and over the travel, not over the full width. Rows that use buttons, keys or accessibility
    // ignore x.
    const double x
        = ReaderFontSizeModel::knobInset + ReaderFontSizeModel::travel(track->width()) * at;
    // A drag starts on the knob where it stands: for a start of 2 that is 2/10 of the travel, and
    // a target of 1.4 lies well past the right end.
    if (input == u"increase")
        QTest::mouseClick(control->increaseButton(), Qt::LeftButton);
    else if (input == u"decrease")
        QTest::mouseClick(control->decreaseButton(), Qt::LeftButton);
    else if (input == u"click")
        QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(qRound(x), track->height() / 2));
    else if (input == u"drag")
        drag(track,
             ReaderFontSizeModel::knobInset
                 + ReaderFontSizeModel::travel(track->width()) * start / 10.0,
             x);
    else if (input == u"right" || input == u"left") {
        track->setFocus();
        QTest::keyClick(track, input == u"right" ? Qt::Key_Right : Qt::Key_Left);
    } else if (input == u"a11y+")
        accessibilityAction(track, QAccessibleActionInterface::increaseAction());
    else
        accessibilityAction(track, QAccessibleActionInterface::decreaseAction());
    QCOMPARE(m_store->get(ReaderKeys::fontSizeIndex), stored);
    // What is drawn follows what is stored.
    QCOMPARE(control->readout()->text(), u"%1 / 11"_qs.arg(stored + 1));
    // Each button is disabled at its own end of the range, which is why the rows starting at 0 and
    // 10 expect their click to change nothing.
    QCOMPARE(control->decreaseButton()->isEnabled(), stored > 0);
    QCOMPARE(control->increaseButton()->isEnabled(), stored < 10);
}

void tst_ReaderPanels::fontSizeControlAccessibilityAndFocusRing()
{
    auto *control = new ReaderFontSizeControl(
        design(), PanelBinding<qint64>::of(*m_store, ReaderKeys::fontSizeIndex));
    auto frame = host(control);
    frame->activateWindow();
    // Keyboard focus needs an active window, so this test waits for activation where the others
    // wait only for exposure.
    QVERIFY(QTest::qWaitForWindowActive(frame.get()));
    ReaderFontSizeTrack *track = control->track();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(track);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Slider);
    QCOMPARE(iface->text(QAccessible::Name), u"Text Size"_qs);
    // Nothing is stored yet, so this is the default index 4, shown counted from one.
    QCOMPARE(iface->text(QAccessible::Value), u"5 / 11"_qs);
    QCOMPARE(iface->childCount(), 0);
    // The same interface object is read again after the action, so the value must come from the
    // current state and not from when the interface was made.
    iface->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(iface->text(QAccessible::Value), u"6 / 11"_qs);
    for (QAbstractButton *b : { control->decreaseButton(), control->increaseButton() })
        QVERIFY(!b->accessibleName().isEmpty());

    // The ring shows after an arrow key and goes with the next click, while
    // the track keeps the focus.
    track->setFocus();
    QTRY_VERIFY(track->hasFocus());
    // Focus given by code alone shows no ring; it takes a key press.
    QVERIFY(!track->showsFocusRing());
    QTest::keyClick(track, Qt::Key_Right);
    QVERIFY(track->showsFocusRing());
    QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(track->width() / 2, 22));
    QVERIFY(track->hasFocus());
    QVERIFY(!track->showsFocusRing());
}

// ---- Step sliders --------------------------------------------------------------------

void tst_ReaderPanels::stepSliderInput_data()
{
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("step"); // the step aimed at, or -1 / past the end
    QTest::addColumn<int>("expected"); // the step stored, -1: nothing written
    // Sliders of an English book: 0 line spacing, 1 character, 2 word, 3 margins.
    QTest::newRow("line spacing: click a step") << 0 << u"click"_qs << 0 << 0;
    QTest::newRow("line spacing: click the chosen step") << 0 << u"click"_qs << 2 << -1;
    // 99 stands for "past the end" in both columns, so the row needn't know how many steps the
    // slider has. The test cuts the expected step to the last one.
    QTest::newRow("character spacing: drag beyond the end") << 1 << u"drag"_qs << 99 << 99;
    // Word spacing already starts on its first step, so dragging further left has nothing to
    // write. The -1 aims left of the track, while the second -1 expects no write.
    QTest::newRow("word spacing: drag beyond the start") << 2 << u"drag"_qs << -1 << -1;
    QTest::newRow("margins: drag beyond the start") << 3 << u"drag"_qs << -1 << 0;
    QTest::newRow("margins: right arrow") << 3 << u"right"_qs << 0 << 3;
    QTest::newRow("margins: accessibility increment") << 3 << u"a11y+"_qs << 0 << 3;
    QTest::newRow("margins: accessibility decrement") << 3 << u"a11y-"_qs << 0 << 1;
    QTest::newRow("line spacing: left arrow") << 0 << u"left"_qs << 0 << 1;
}

void tst_ReaderPanels::stepSliderInput()
{
    QFETCH(int, slider);
    QFETCH(QString, input);
    QFETCH(int, step);
    QFETCH(int, expected);
    auto *panel = new CustomThemePanel(design(), englishEpub(), *m_store, *m_store, [] {});
    auto frame = host(panel);
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    QCOMPARE(panel->sliders().size(), 4);
    ReaderStepSlider *view = panel->sliders().at(slider);
    // The panel scrolls and the lower sliders may be out of view, so the slider is brought into
    // view before the pointer is used on it.
    panel->scrollArea()->ensureWidgetVisible(view);
    ReaderStepSliderModel &model = view->model();
    ReaderStepSliderTrack *track = view->track();
    const int last = int(model.steps().size()) - 1;
    // Turns a step number into an x on the track. Numbers outside the range give a point 30 beyond
    // the nearer edge, so a drag really leaves the widget. All the returns must be double for the
    // lambda's return type to be deduced.
    const auto centre = [&](int i) {
        if (i < 0)
            return -30.0;
        if (i > last)
            return track->width() + 30.0;
        return track->stepCentre(i);
    };
    // Set up after the panel is built, so only writes caused by the input are counted.
    QSignalSpy writes(m_store.get(), &Defaults::changed);
    const int before = model.currentIndex();
    if (input == u"click")
        QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(qRound(centre(step)), 16));
    else if (input == u"drag")
        drag(track, centre(before), centre(step));
    else if (input == u"right" || input == u"left") {
        track->setFocus();
        QTest::keyClick(track, input == u"right" ? Qt::Key_Right : Qt::Key_Left);
    } else
        accessibilityAction(track,
                            input == u"a11y+" ? QAccessibleActionInterface::increaseAction()
                                              : QAccessibleActionInterface::decreaseAction());
    // Here the absence of a write is the point. Storing the same value again would leave the index
    // right but still fail on the count.
    if (expected < 0) {
        QCOMPARE(writes.count(), 0);
        QCOMPARE(model.currentIndex(), before);
        return;
    }
    // An expected 99 becomes the last step, while smaller numbers stay as they are.
    const int index = std::min(expected, last);
    QCOMPARE(model.value(), model.steps().at(index));
    QCOMPARE(model.currentIndex(), index);
    // A drag writes each step it crosses once; every other input once.
    QCOMPARE(writes.count(), input == u"drag" ? std::abs(index - before) : 1);
    // The signal's first argument is the key. Each write must go to the English key, so the values
    // for other scripts stay untouched.
    for (const auto &write : std::as_const(writes))
        QVERIFY(write.first().toString().endsWith(u".en.v1"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(track);
    QCOMPARE(iface->text(QAccessible::Name), model.title());
    // Assistive tools hear steps counted from one, so index 3 reads "4".
    QCOMPARE(iface->text(QAccessible::Value), QString::number(index + 1));
}

// ---- PDF panel -----------------------------------------------------------------------

void tst_ReaderPanels::pdfPanelRows()
{
    // The panel reads and writes these locals through the lambdas below. They are declared before
    // the frame so that they outlive the panel it deletes.
    PdfFitMode fit = PdfFitMode::page;
    bool twoUp = true;
    bool dark = false;
    auto *panel = new PdfLayoutView(
        design(),
        PdfLayoutModel(
            { [&] { return fit; }, [&](const PdfFitMode &m) { fit = m; } },
            { [&] { return twoUp; }, [&](const bool &v) { twoUp = v; } }, true, true,
            PanelBinding<bool> { [&] { return dark; }, [&](const bool &v) { dark = v; } }));
    auto frame = host(panel);
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    QVERIFY(panel->divider());
    // Segment 0 is Scroll and stands for fitting the width; segment 1 is Flip Pages and stands for
    // fitting the page. The second is checked at first because fit starts as page.
    const auto segments = panel->pagingMode()->segments();
    QCOMPARE(segments.size(), 2);
    QCOMPARE(segments.at(0)->text(), u"Scroll"_qs);
    QVERIFY(segments.at(1)->isChecked());

    // Scroll: the Two Pages row dims and ignores its title; its value stays.
    QTest::mouseClick(segments.at(0), Qt::LeftButton);
    QCOMPARE(fit, PdfFitMode::width);
    QVERIFY(segments.at(0)->isChecked());
    QVERIFY(!segments.at(1)->isChecked());
    QVERIFY(!panel->twoUpRow()->isEnabled());
    QCOMPARE(panel->twoUpOpacity(), 0.4);
    QTest::mouseClick(panel->twoUpRow()->titleLabel(), Qt::LeftButton);
    QVERIFY(twoUp);

    // Flip Pages: usable again with its old value; a title click flips it once.
    QTest::mouseClick(segments.at(1), Qt::LeftButton);
    QCOMPARE(fit, PdfFitMode::page);
    QVERIFY(panel->twoUpRow()->isEnabled());
    QCOMPARE(panel->twoUpOpacity(), 1.0);
    QVERIFY(panel->twoUpRow()->toggle()->isChecked());
    QTest::mouseClick(panel->twoUpRow()->titleLabel(), Qt::LeftButton);
    QVERIFY(!twoUp);
    QVERIFY(!panel->twoUpRow()->toggle()->isChecked());

    QTest::mouseClick(panel->darkReadingRow()->toggle(), Qt::LeftButton);
    QVERIFY(dark);
    QCOMPARE(panel->darkReadingRow()->toggle()->accessibleName(), u"Dark Reading"_qs);

    // A fit of its own (custom) marks no segment and leaves two pages usable.
    fit = PdfFitMode::custom;
    panel->refresh();
    QVERIFY(!segments.at(0)->isChecked() && !segments.at(1)->isChecked());
    QVERIFY(panel->twoUpRow()->isEnabled());
}

// ---- Main panel ----------------------------------------------------------------------

void tst_ReaderPanels::mainPanelSwatchesModeAndPages()
{
    LayoutView *view = layoutView(englishEpub());
    auto frame = host(view);
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    // Each page has a fixed height of its own: 384 for the main page, 404 for the font page and
    // 416 for the custom page. A change to a page's content can mean new numbers here.
    QCOMPARE(view->height(), 384);
    QCOMPARE(view->fontRow()->value(), u"Literata"_qs);

    // Following the light system: the white swatch is marked; a click on
    // sepia stores it.
    const auto swatches = view->swatches();
    QCOMPARE(swatches.size(), 4);
    QVERIFY(swatches.at(0)->isChecked());
    QCOMPARE(swatches.at(2)->accessibleName(), u"Theme: Brown"_qs);
    QTest::mouseClick(swatches.at(2), Qt::LeftButton);
    QCOMPARE(m_store->get(ReaderKeys::appearance), u"sepia"_qs);
    QVERIFY(swatches.at(2)->isChecked());
    QVERIFY(!swatches.at(0)->isChecked());

    // Reading mode: "Page Turning" by default; "Vertical Scroll" stores true.
    const auto modes = view->readingMode()->segments();
    QVERIFY(modes.at(0)->isChecked());
    QTest::mouseClick(modes.at(1), Qt::LeftButton);
    QCOMPARE(m_store->get(ReaderKeys::epubScroll), true);

    // The Font row leads to the font page; with reduced motion at once. The
    // panel has its new height when it announces the page, for its host.
    QList<int> heights;
    connect(&view->model(), &LayoutModel::pageChanged, view,
            [&heights, view] { heights << view->height(); });
    QTest::mouseClick(view->fontRow(), Qt::LeftButton);
    // Comparing with a list of one entry also checks that the page was announced exactly once.
    QCOMPARE(heights, QList<int> { 404 });
    QCOMPARE(view->model().page(), LayoutModel::Page::font);
    QVERIFY(view->fontPanel() && view->fontPanel()->isVisible());
    QVERIFY(!view->mainPage()->isVisible());
    QCOMPARE(view->height(), 404);
    QTest::mouseClick(view->fontPanel()->header()->backButton(), Qt::LeftButton);
    QCOMPARE(view->model().page(), LayoutModel::Page::main);
    QVERIFY(view->mainPage()->isVisible());
    // The page change is immediate, but the old font page may go only when events are processed,
    // so its absence is polled for.
    QTRY_VERIFY(!view->fontPanel());

    // With motion the page slides in and ends in place.
    setReduceMotion(false);
    QTest::mouseClick(view->moreRow(), Qt::LeftButton);
    // Even with motion the new height applies at once. Only the main page's disappearance waits
    // for the slide to end, so that is polled.
    QCOMPARE(view->height(), 416);
    QVERIFY(view->customPanel());
    QTRY_VERIFY(!view->mainPage()->isVisible());
    QCOMPARE(view->customPanel()->pos(), QPoint(0, 0));
    QCOMPARE(view->customPanel()->sliders().size(), 4);
    // A change made on the sub-page shows on the main page.
    m_store->set(ReaderKeys::fontFamily, u"\"Lora\", serif"_qs);
    QTest::mouseClick(view->customPanel()->header()->backButton(), Qt::LeftButton);
    QTRY_VERIFY(view->mainPage()->isVisible() && view->mainPage()->pos() == QPoint(0, 0));
    QCOMPARE(view->fontRow()->value(), u"Lora"_qs);
}

void tst_ReaderPanels::resetRestoresTheSevenValues()
{
    auto *panel = new CustomThemePanel(design(), englishEpub(), *m_store, *m_store, [] {});
    auto frame = host(panel);
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    // Nothing differs from the defaults yet, so there is nothing to reset.
    QVERIFY(!panel->resetButton()->isEnabled());
    // Justify through its switch, a slider by the keyboard, the font elsewhere.
    QTest::mouseClick(panel->justifyRow()->toggle(), Qt::LeftButton);
    QCOMPARE(m_store->get(ReaderKeys::textAlign), u"justify"_qs);
    QVERIFY(panel->resetButton()->isEnabled());
    // Moves all four sliders off their defaults, so each of the four spacing checks after the
    // reset has something to prove.
    for (ReaderStepSlider *s : panel->sliders())
        accessibilityAction(s->track(), QAccessibleActionInterface::increaseAction());
    m_store->set(ReaderKeys::fontFamily, ReaderPrefs::notoSerifFontCSS);
    m_store->set(ReaderKeys::fontSizeIndex, qint64(9));
    // A line height for the other script. The book is English, so Reset must leave this value
    // alone, and 1.8 is expected again at the end.
    const auto chinese = ReaderKeys::perScript(ReaderKeys::lineHeight, true);
    m_store->set(chinese, 1.8);

    panel->scrollArea()->ensureWidgetVisible(panel->resetButton());
    QTest::mouseClick(panel->resetButton(), Qt::LeftButton);
    // The seven values are font, size, alignment and the four spacings of the book's script. get()
    // gives the default for an unset key too, so these checks hold whether Reset removes the keys
    // or writes the defaults.
    QCOMPARE(m_store->get(ReaderKeys::fontFamily), QString());
    QCOMPARE(m_store->get(ReaderKeys::fontSizeIndex), qint64(4));
    QCOMPARE(m_store->get(ReaderKeys::textAlign), u"left"_qs);
    QCOMPARE(m_store->get(ReaderKeys::perScript(ReaderKeys::lineHeight, false)), 1.5);
    QCOMPARE(m_store->get(ReaderKeys::perScript(ReaderKeys::pageMargins, false)), 24.0);
    QCOMPARE(m_store->get(ReaderKeys::perScript(ReaderKeys::letterSpacing, false)), 0.0);
    QCOMPARE(m_store->get(ReaderKeys::perScript(ReaderKeys::wordSpacing, false)), 0.0);
    QCOMPARE(m_store->get(chinese), 1.8);
    QVERIFY(!panel->resetButton()->isEnabled());
    QVERIFY(!panel->justifyRow()->toggle()->isChecked());
}

// ---- Font page -----------------------------------------------------------------------

void tst_ReaderPanels::fontPageDownloadsThenSelects()
{
    // Throttled so that the download lasts long enough for polling to catch the row in its
    // progress state.
    m_service.reply("GET", u"/fonts/Lora.ttf"_qs,
                    ServiceReply::raw(200, fontOfSize(212196), "font/ttf").throttled(400000));
    m_service.reply("GET", u"/fonts/Newsreader.ttf"_qs, ServiceReply::status(503));
    // The network and the downloader are declared before the frame, so they are still there when
    // the view that uses them is deleted.
    FontServiceNetwork network(m_service.url(u"/"_qs));
    FontDownloader downloader(&network);
    LayoutView *view = layoutView(englishEpub(), &downloader);
    auto frame = host(view);
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    QTest::mouseClick(view->fontRow(), Qt::LeftButton);
    ReaderFontPanel *page = view->fontPanel();
    QVERIFY(page);

    ReaderFontRow *lora = page->row(u"lora"_qs);
    QVERIFY(lora);
    QCOMPARE(lora->row().accessory, ReaderFontPanelModel::Accessory::download);
    page->list()->ensureWidgetVisible(lora);
    QTest::mouseClick(lora, Qt::LeftButton);
    // The row is looked up again for each check, not kept in "lora", so the test doesn't depend on
    // the same row widget surviving an update of the list.
    QTRY_VERIFY(page->row(u"lora"_qs)->row().downloading);
    QCOMPARE(page->row(u"lora"_qs)->row().accessory, ReaderFontPanelModel::Accessory::progress);
    // The family is stored only once the file has arrived, so this wait covers the whole download
    // and gets 20 seconds in place of the usual 5.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->get(ReaderKeys::fontFamily), u"\"Lora\", serif"_qs, 20000);
    QTRY_COMPARE(page->row(u"lora"_qs)->row().accessory,
                 ReaderFontPanelModel::Accessory::checkmark);

    // A download that fails leaves Lora chosen and says why under the list.
    ReaderFontRow *news = page->row(u"newsreader"_qs);
    page->list()->ensureWidgetVisible(news);
    QTest::mouseClick(news, Qt::LeftButton);
    QTRY_VERIFY(page->messageLabel()->isVisible());
    QVERIFY(page->messageLabel()->text().contains(u"Newsreader"));
    // The failed choice must not touch the stored family, and its row goes back to offering the
    // download so that it can be tried again.
    QCOMPARE(m_store->get(ReaderKeys::fontFamily), u"\"Lora\", serif"_qs);
    QCOMPARE(page->row(u"newsreader"_qs)->row().accessory,
             ReaderFontPanelModel::Accessory::download);
    QCOMPARE(view->fontRow()->value(), u"Lora"_qs);
}

// ---- Popover -----------------------------------------------------------------------

void tst_ReaderPanels::popoverFitsThePageAndOpensOnMain()
{
    // The popover is built from all of these, so they come first and are destroyed after it.
    LibraryTestRoot root;
    ManualClock clock;
    NotificationCenter notifications;
    ReaderAreaController controller(u"user-00000000000000e1"_qs,
                                    { root.defaults(), clock, notifications, root.storage() });
    PdfViewState pdfState;
    ReaderTextSizePopover popover(controller, pdfState, root.defaults(), design(), {});
    popover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popover));
    // The format is not known yet: the reflowable book's panel, 20 points in.
    QVERIFY(!popover.showsPdfPanel());
    QVERIFY(popover.layoutView()->isVisible());
    QVERIFY(!popover.pdfLayoutView()->isVisible());
    QCOMPARE(popover.width(), 300);
    // The page's 298, plus 20 of padding above and below, plus the frame line on both sides. With
    // a frame line of 1 that makes 340.
    QCOMPARE(popover.height(), 298 + 40 + 2 * popover.frameWidth());
    QTest::mouseClick(popover.layoutView()->moreRow(), Qt::LeftButton);
    const int chrome = 40 + 2 * popover.frameWidth();
    QTRY_COMPARE(popover.height(), 354 + chrome);
    // Made anew on each opening: back on the main page.
    popover.rebuild();
    // The view is asked for again after rebuild(), because a pointer taken earlier would belong to
    // the previous one.
    QCOMPARE(popover.layoutView()->model().page(), LayoutModel::Page::main);
    QCOMPARE(popover.height(), 298 + chrome);
    QTest::mouseClick(popover.largerButton(), Qt::LeftButton);
    // This popover writes to the test root's defaults, not to m_store. The index goes from the
    // default 4 to 5.
    QCOMPARE(root.defaults().get(ReaderKeys::fontSizeIndex), qint64(5));
}

// ---- Renders -------------------------------------------------------------------------

void tst_ReaderPanels::renders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_ReaderPanels::renders()
{
    QFETCH(bool, dark);
    // The build must define this macro as a string literal, since QStringLiteral accepts nothing
    // else.
    const QDir out(QStringLiteral(FOLIVO_RENDER_DIR));
    QVERIFY(out.mkpath(u"."_qs));
    const QString suffix = dark ? u"-dark.png"_qs : u"-light.png"_qs;
    // Takes one picture of the frame as it stands. A QVERIFY that fails in here leaves only the
    // lambda, so the later pictures are still attempted.
    const auto save = [&](QFrame *frame, const QString &name) {
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        // The page may have changed since the last picture, so the frame is fitted to the new
        // height first.
        frame->adjustSize();
        // Let the scroll areas take their overlay scroll bars and the left
        // page go before the picture is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(frame->grab().toImage().save(out.filePath(name + suffix)));
    };
    // Lora counts as here (a file of its name) and is chosen: its row shows
    // the check mark, the fonts still to download their size.
    QFile partial(QDir(FontDownloader::fontsDirectory()).filePath(u"Lora.ttf"_qs));
    // Opening and closing is enough to create the file; it stays empty.
    QVERIFY(partial.open(QIODevice::WriteOnly));
    partial.close();
    m_store->set(ReaderKeys::fontFamily, u"\"Lora\", serif"_qs);
    m_store->set(ReaderKeys::fontSizeIndex, qint64(6));

    LayoutView *view = layoutView(englishEpub());
    // One frame serves three pictures. With reduced motion from init() each page is in place at
    // once, so no picture catches a slide halfway.
    auto main = host(view, dark);
    save(main.get(), u"reader-panel-main"_qs);
    QTest::mouseClick(view->fontRow(), Qt::LeftButton);
    save(main.get(), u"reader-panel-font"_qs);
    // The custom page is reached from the main page, so the font page has to be left first.
    QTest::mouseClick(view->fontPanel()->header()->backButton(), Qt::LeftButton);
    QTest::mouseClick(view->moreRow(), Qt::LeftButton);
    save(main.get(), u"reader-panel-more"_qs);

    // Fitting the width means Scroll is chosen, so the picture shows the Two Pages row dimmed.
    PdfFitMode fit = PdfFitMode::width;
    // Both switches are bound to this one flag. That is enough here because the picture is taken
    // without clicking either of them.
    bool flag = false;
    auto *pdf = new PdfLayoutView(
        design(),
        PdfLayoutModel(
            { [&] { return fit; }, [&](const PdfFitMode &m) { fit = m; } },
            { [&] { return flag; }, [&](const bool &v) { flag = v; } }, true, true,
            PanelBinding<bool> { [&] { return flag; }, [&](const bool &v) { flag = v; } }));
    auto pdfFrame = host(pdf, dark);
    save(pdfFrame.get(), u"reader-panel-pdf"_qs);
}

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ReaderPanels)
#include "tst_ReaderPanels.moc"
