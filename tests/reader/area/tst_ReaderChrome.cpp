// The small controls of the reading chrome as a person uses them: the
// chevron button (hidden and inert until its reader is hovered, its colours
// at rest, under the pointer and pressed), the discussion splitter strip
// (drag, commit, double click), and the reflowable book's table of contents
// (rows by order, the current and hovered rows, mouse and keyboard choice,
// the empty list). Renders of the contents in light and dark are written
// under ui-renders/.
#include "TestHome.h"
#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "design/widgets/ChevronButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "reader/area/DiscussSplitterStrip.h"
#include "reader/epub/ReflowTOCModel.h"
#include "reader/epub/ReflowTOCView.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace folivo;

namespace {

// The given order decides where the row stands, not the place in the list handed over. Every
// chapter belongs to the same book "b", and fields not set here keep their defaults.
Chapter chapter(const QString &id, const QString &title, qint64 order)
{
    Chapter c;
    c.id = id;
    c.bookId = u"b"_qs;
    c.title = title;
    c.order = order;
    return c;
}

} // namespace

class tst_ReaderChrome : public QObject
{
    Q_OBJECT
    TestHome home;
    // Later members are built from earlier ones: the theme and appearance managers take the
    // defaults, and the appearance manager takes the system too. Members are destroyed in reverse
    // order, so keep this order, or a manager outlives what it was built from.
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<ThemeManager> themes;
    std::unique_ptr<SystemAppearance> system;
    std::unique_ptr<AppearanceManager> appearance;
    QDir renders;

    // Dereferences both managers, so it can be called only once initTestCase has filled them.
    // Widgets built in the tests all share these two objects.
    DesignContext design() { return { *themes, *appearance }; }

private Q_SLOTS:
    void initTestCase();
    void chevronIsInertUntilItsReaderIsHovered();
    void chevronColours();
    void splitterDragsAndCommits();
    void splitterDoubleClickAsksForTheDefault();
    void contentsRowsAndChoice();
    void contentsByKeyboard();
    void contentsEmptyAndLong();
    void contentsRenders_data();
    void contentsRenders();
};

// Qt Test runs this slot once before the tests, and a failed check here keeps them from running.
// The theme and appearance managers need the defaults, so those come first; mkpath also succeeds
// when the folder is already there.
void tst_ReaderChrome::initTestCase()
{
    defaults = std::make_unique<Defaults>(home.path() + u"/chrome.json"_qs);
    themes = std::make_unique<ThemeManager>(*defaults);
    system = std::make_unique<SystemAppearance>(false);
    appearance = std::make_unique<AppearanceManager>(*defaults, *system);
    renders = QDir(QStringLiteral(FOLIVO_RENDER_DIR));
    QVERIFY(renders.mkpath(u"."_qs));
}

// Walks through hidden, shown and hidden again. The hover comes from setParentHovered, not from
// pointer events, so the result does not depend on where the real pointer is.
void tst_ReaderChrome::chevronIsInertUntilItsReaderIsHovered()
{
    QWidget reader;
    reader.resize(300, 200);
    ChevronButton chevron(ChevronButton::Direction::right, design(), 24, std::nullopt, std::nullopt,
                          &reader);
    chevron.move(250, 80);
    QCOMPARE(chevron.sizeHint(), QSize(34, 44));
    QCOMPARE(chevron.accessibleName(), u"Next page"_qs);
    QCOMPARE(chevron.symbol(), u"chevron.right"_qs);
    QSignalSpy clicked(&chevron, &QAbstractButton::clicked);
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    // The point lies over the middle of the button: 250 + 34 / 2 = 267 and 80 + 44 / 2 = 102, from
    // its position and size hint.
    QTest::mouseClick(&reader, Qt::LeftButton, {}, QPoint(267, 102));
    QCOMPARE(clicked.size(), 0);
    QCOMPARE(chevron.currentOpacity(), 0.0);
    chevron.setParentHovered(true);
    // Polls while events run, since the opacity need not arrive at its end value within the call.
    // The click below waits for this, so it meets a fully shown button.
    QTRY_COMPARE(chevron.currentOpacity(), 1.0);
    QTest::mouseClick(&chevron, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    chevron.setParentHovered(false);
    QTRY_COMPARE(chevron.currentOpacity(), 0.0);
    // With this attribute Qt passes pointer events to the widget beneath, so a hidden button does
    // not take clicks meant for the page.
    QVERIFY(chevron.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The button is never shown here: enter and leave events are sent straight to it and the pressed
// state is set by hand, so each colour is read without a window or a real pointer.
void tst_ReaderChrome::chevronColours()
{
    ChevronButton chevron(ChevronButton::Direction::left, design(), 26);
    const Appearance dark = Appearance::darkScheme();
    const Appearance light = Appearance::light();
    // At rest: light grey at 62 % on dark, "#5C5C61" on light.
    QColor rest = chevron.currentColor().resolve(dark);
    // The mask drops the alpha byte of the 0xAARRGGBB value, so this line compares the colour
    // channels alone and the next one the opacity.
    QCOMPARE(rest.rgb() & 0xFFFFFF, 0xF2F2F2u);
    // Alpha is stored as a rounded number, so it is compared in whole percent and not as an exact
    // fraction.
    QCOMPARE(qRound(rest.alphaF() * 100), 62);
    QCOMPARE(chevron.currentColor().resolve(light), QColor(0x5C, 0x5C, 0x61));
    // Under the pointer: the skin's ink; pressed: that at 60 %.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&chevron, &enter);
    QCOMPARE(chevron.currentColor().resolve(dark), themes->spec().ink.resolve(dark));
    chevron.setDown(true);
    // The 60 % multiplies the ink's own alpha: an opaque ink gives 60, an ink at half opacity
    // would give 30.
    QCOMPARE(qRound(chevron.currentColor().resolve(dark).alphaF() * 100),
             qRound(themes->spec().ink.resolve(dark).alphaF() * 60));
    chevron.setDown(false);
    // Given colours take their place.
    chevron.setColors(ThemeColor(QColor(Qt::red)), ThemeColor(QColor(Qt::blue)));
    // The enter event still holds and the button is no longer down, so the second given colour
    // shows. The first one returns after the leave event below.
    QCOMPARE(chevron.currentColor().resolve(light), QColor(Qt::blue));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chevron, &leave);
    QCOMPARE(chevron.currentColor().resolve(light), QColor(Qt::red));
}

// Pulling to the left widens the panel. The drag starts at x = 7 with a width of 360, and each
// later width is 360 plus the distance moved left of that point.
void tst_ReaderChrome::splitterDragsAndCommits()
{
    DiscussSplitterStrip strip;
    strip.resize(DiscussSplitterStrip::stripWidth, 400);
    strip.setCurrentWidth(360);
    QCOMPARE(strip.cursor().shape(), Qt::SplitHCursor);
    QSignalSpy live(&strip, &DiscussSplitterStrip::widthChanged);
    QSignalSpy committed(&strip, &DiscussSplitterStrip::committed);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(7, 200));
    QTest::mouseMove(&strip, QPoint(7, 205)); // no horizontal move: no drag yet
    QCOMPARE(live.size(), 0);
    // The event is built by hand with the left button among the held buttons, as in a real drag.
    // The negative x lies outside the narrow strip, 100 to the left of the press, hence 360 + 100
    // = 460.
    QMouseEvent move(QEvent::MouseMove, QPointF(-93, 200), strip.mapToGlobal(QPointF(-93, 200)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&strip, &move);
    QVERIFY(strip.isDragging());
    QCOMPARE(live.last().first().toDouble(), 460.0);
    QMouseEvent far(QEvent::MouseMove, QPointF(-700, 200), strip.mapToGlobal(QPointF(-700, 200)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&strip, &far);
    // From 7 to -700 is 707, which would give 1067, so the width stops at its upper limit of 800.
    QCOMPARE(live.last().first().toDouble(), 800.0);
    // The release comes back to the point of the press, where a newly computed width would be 360.
    // The committed value must still be the last live one, 800, and it is sent once.
    QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(7, 200));
    QCOMPARE(committed.size(), 1);
    QCOMPARE(committed.first().first().toDouble(), 800.0);
    QVERIFY(!strip.isDragging());
}

// The two requests have separate signals. A double click must send the reset once and no committed
// width with it, or its presses would pass for a finished drag.
void tst_ReaderChrome::splitterDoubleClickAsksForTheDefault()
{
    DiscussSplitterStrip strip;
    strip.resize(DiscussSplitterStrip::stripWidth, 400);
    QSignalSpy reset(&strip, &DiscussSplitterStrip::resetToDefault);
    QSignalSpy committed(&strip, &DiscussSplitterStrip::committed);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(7, 100));
    QCOMPARE(reset.size(), 1);
    QCOMPARE(committed.size(), 0);
}

// The chapters are handed over as 3, 1, 2, so the row checks fail if the view keeps the list's
// order. The current chapter, c2, is neither first nor last once sorted.
void tst_ReaderChrome::contentsRowsAndChoice()
{
    ReflowTOCView toc(design(),
                      { chapter(u"c3"_qs, u"Spring Tide"_qs, 3),
                        chapter(u"c1"_qs, u"Low Water"_qs, 1),
                        chapter(u"c2"_qs, u"The Causeway"_qs, 2) },
                      u"c2"_qs);
    QCOMPARE(toc.accessibleName(), u"Chapters"_qs);
    const QList<QWidget *> rows = toc.rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0)->accessibleName(), u"Low Water"_qs);
    QCOMPARE(rows.at(2)->accessibleName(), u"Spring Tide"_qs);
    QSignalSpy chosen(&toc, &ReflowTOCView::chapterSelected);
    toc.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toc));
    // Moving from one row to the next leaves exactly the new row hovered.
    // The pointer's entries go to the rows themselves: the display's pointer
    // is shared with the other windows on it, which may lie over this one.
    const auto enter = [](QWidget *row) {
        // One point serves as local and scene position; only the global position is mapped through
        // the row.
        const QPointF at(20, 5);
        QEnterEvent event(at, at, row->mapToGlobal(at));
        QCoreApplication::sendEvent(row, &event);
    };
    const auto leave = [](QWidget *row) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(row, &event);
    };
    enter(rows.at(0));
    QCOMPARE(toc.model()->hoveredId(), std::optional<QString>(u"c1"_qs));
    // The old row is left before the new one is entered, the order in which Qt reports a pointer
    // crossing between siblings.
    leave(rows.at(0));
    enter(rows.at(1));
    QCOMPARE(toc.model()->hoveredId(), std::optional<QString>(u"c2"_qs));
    QTest::mouseClick(rows.at(2), Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().value<Chapter>().id, u"c3"_qs);
    // Choosing changes nothing else.
    QCOMPARE(toc.model()->currentChapterId(), std::optional<QString>(u"c2"_qs));
    // Choosing a chapter does not close the view; it only sends the signal.
    QVERIFY(toc.isVisible());
}

// Keys are sent to a named row, so the focus is checked separately to show that the arrows really
// moved it. Space and Return must both choose.
void tst_ReaderChrome::contentsByKeyboard()
{
    ReflowTOCView toc(design(),
                      { chapter(u"c1"_qs, u"One"_qs, 1), chapter(u"c2"_qs, u"Two"_qs, 2),
                        chapter(u"c3"_qs, u"Three"_qs, 3) },
                      std::nullopt);
    QSignalSpy chosen(&toc, &ReflowTOCView::chapterSelected);
    toc.show();
    toc.activateWindow();
    // QApplication::focusWidget gives a widget only while one of the application's windows is
    // active, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&toc));
    toc.rows().first()->setFocus();
    QTest::keyClick(toc.rows().first(), Qt::Key_Down);
    QTRY_COMPARE(QApplication::focusWidget(), toc.rows().at(1));
    QTest::keyClick(toc.rows().at(1), Qt::Key_Down);
    QTest::keyClick(toc.rows().at(2), Qt::Key_Down); // the last row: stays
    QCOMPARE(QApplication::focusWidget(), toc.rows().at(2));
    QTest::keyClick(toc.rows().at(2), Qt::Key_Space);
    QCOMPARE(chosen.size(), 1);
    QTest::keyClick(toc.rows().at(2), Qt::Key_Up);
    QTest::keyClick(toc.rows().at(1), Qt::Key_Return);
    QCOMPARE(chosen.size(), 2);
    QCOMPARE(chosen.last().first().value<Chapter>().id, u"c2"_qs);
}

// Covers both ends: no chapters, where a message replaces the scroll area, and fifty, where the
// rows must overflow the fixed height.
void tst_ReaderChrome::contentsEmptyAndLong()
{
    ReflowTOCView empty(design(), {}, std::nullopt);
    QVERIFY(!empty.scrollArea());
    QVERIFY(empty.rows().isEmpty());
    auto *label = empty.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(label);
    QList<QLabel *> labels = empty.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels.at(1)->text(), u"No Table of Contents"_qs);
    QCOMPARE(labels.at(1)->size(), QSize(306, 60));

    QList<Chapter> many;
    // Ids, titles and orders all follow i, so chapter c7, the one with the long title, is row 6
    // and its neighbour c6 is row 5.
    for (int i = 1; i <= 50; ++i)
        many.append(chapter(u"c%1"_qs.arg(i),
                            i == 7 ? u"A very long chapter title that goes on and on and does not "
                                     "stop before the edge of the list"_qs
                                   : u"Chapter %1"_qs.arg(i),
                            i));
    ReflowTOCView list(design(), many, u"c7"_qs);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(list.scrollArea()->width(), 306);
    QCOMPARE(list.scrollArea()->height(), 480);
    // A maximum above zero means that the rows are taller together than the 480 visible, so there
    // is something to scroll.
    QVERIFY(list.scrollArea()->verticalScrollBar()->maximum() > 0);
    QCOMPARE(list.rows().at(6)->height(), list.rows().at(5)->height()); // one line, truncated
}

// Each row runs contentsRenders once, and the row's name marks that run in the test output.
void tst_ReaderChrome::contentsRenders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_ReaderChrome::contentsRenders()
{
    QFETCH(bool, dark);
    QWidget frame;
    frame.setAutoFillBackground(true);
    // The scheme is pinned before any colour is resolved, because resolve takes the frame as an
    // argument and the background has to match the scheme being drawn.
    WidgetAppearance::pin(&frame, dark ? ColorScheme::Dark : ColorScheme::Light);
    QPalette p = frame.palette();
    p.setColor(QPalette::Window, WidgetAppearance::resolve(themes->spec().bg, &frame, *appearance));
    frame.setPalette(p);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(4, 4, 4, 4);
    // The frame is the parent and deletes the view when it goes out of scope. Order 0 puts the
    // almanac first, so the current chapter c2 is row 2 and c1 is row 1.
    auto *toc = new ReflowTOCView(
        design(),
        { chapter(u"t"_qs, u"The Tidewater Almanac"_qs, 0), chapter(u"c1"_qs, u"Low Water"_qs, 1),
          chapter(u"c2"_qs, u"The Causeway"_qs, 2), chapter(u"c3"_qs, u"Spring Tide"_qs, 3) },
        u"c2"_qs, &frame);
    layout->addWidget(toc);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // The hover is set on the model directly, so the picture does not depend on the pointer.
    toc->model()->pointerEntered(u"c3"_qs);
    const QImage image = frame.grab().toImage();
    const QString name = dark ? u"reflow-contents-dark.png"_qs : u"reflow-contents-light.png"_qs;
    // Saved before the pixel checks, so the picture is there to look at when one of them fails.
    QVERIFY(image.save(renders.filePath(name)));
    // The current row carries the accent's tint; the hovered row a shade.
    const QColor base = WidgetAppearance::resolve(themes->spec().bg, &frame, *appearance);
    // Samples 6 from the right edge and 4 from the top, clear of the short titles, then maps the
    // point to the frame. It indexes the image directly, which fits a device pixel ratio of 1.
    const QPoint current
        = toc->rows().at(2)->mapTo(&frame, QPoint(toc->rows().at(2)->width() - 6, 4));
    const QPoint plain
        = toc->rows().at(1)->mapTo(&frame, QPoint(toc->rows().at(1)->width() - 6, 4));
    QVERIFY(image.pixelColor(current) != base);
    QCOMPARE(image.pixelColor(plain), base);
}

// The application object must exist before any widget and is destroyed after the test object,
// which is declared later. The exit code is the result of qExec, so a failed test gives a nonzero
// one.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_ReaderChrome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ReaderChrome.moc"
