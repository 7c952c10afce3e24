/*
 * Builds the brand widgets on real test services and checks their size, accessible names and
 * painted colours. The colour test paints a mark into an image and counts pixels near the expected
 * colour, while the render test shows whole windows and passes them through the light and dark
 * helper. Each test gets its own service root from init(), and design() reads from that root, so a
 * skin applied in one test or data row does not reach the next.
 */
#include "EventLoopWait.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/views/LoginSheet.h"
#include "app/AppServices.h"
#include "design/AppSkin.h"
#include "design/ThemeManager.h"
#include "design/brand/BrandMarks.h"
#include "design/brand/BrandViews.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/LibraryLaunchCover.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QtTest>

using namespace folivo;

namespace {

// Pins the widget to light, then dark, and needs a non-null render each time. It compares no
// pixels itself.
void renderBrandBoth(QWidget *widget, const QString &name)
{
    for (const bool dark : { false, true }) {
        WidgetAppearance::pin(widget, dark ? ColorScheme::Dark : ColorScheme::Light);
        // Lets events queued by the change of appearance be handled before the render is taken.
        QCoreApplication::processEvents();
        QVERIFY(!renderWidget(widget, name, dark).isNull());
    }
    // Removes the pin, so the widget is not left fixed to dark, the last value of the loop.
    WidgetAppearance::pin(widget, std::nullopt);
}

// How many pixels of `image` are close to `colour`.
int pixelsNear(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts when it is nearly opaque and each channel is at most 23 away. For the
            // dark ink, 242 per channel, that means 219 to 255. The alpha limit drops faint edge
            // pixels and untouched transparent ones.
            if (c.alpha() > 200 && std::abs(c.red() - colour.red()) < 24
                && std::abs(c.green() - colour.green()) < 24
                && std::abs(c.blue() - colour.blue()) < 24)
                ++count;
        }
    }
    return count;
}

} // namespace

// The brand marks as the launch cover, the sign-in sheet and the consent
// gate show them: sizes, colours of the skin, one element for a screen
// reader, and renders in both appearances.
class TestBrandViews : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_root;

    // Valid only between init() and cleanup(), because it goes through m_root.
    DesignContext design() const { return m_root->root().design(); }

private Q_SLOTS:
    void init() { m_root = std::make_unique<TestServices>(); }
    void cleanup() { m_root.reset(); }

    void lockupIsOneElementReadFolivo()
    {
        FolivoVerticalLockup lockup(design(), FolivoVerticalLockup::signInWordmarkWidth());
        // Whole pixels that hold the real word mark width of 102.0791, which the sheet test below
        // checks.
        QCOMPARE(lockup.sizeHint(), QSize(103, 82));
        QCOMPARE(lockup.accessibleName(), QStringLiteral("Folivo"));
        QVERIFY(lockup.findChildren<QWidget *>().isEmpty());
        lockup.resize(lockup.sizeHint());
        lockup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lockup));
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(&lockup);
        QVERIFY(element);
        QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Folivo"));
        QCOMPARE(element->childCount(), 0);
        // The leaf alone has no accessible name, unlike the lockup, which carries the brand name.
        FolivoLeafMark leaf(design(), 30);
        QVERIFY(leaf.accessibleName().isEmpty());
    }

    void marksTakeTheSkinsColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QColor>("accent");
        // The rows carry only the accent, since the ink depends on the appearance and not on the
        // skin.
        QTest::newRow("newleaf, light") << false << u"newleaf"_qs << QColor(0x15, 0x81, 0x41);
        QTest::newRow("newleaf, dark") << true << u"newleaf"_qs << QColor(0x33, 0xE2, 0x7A);
        QTest::newRow("mocha, light") << false << u"mocha"_qs << QColor(0xD7, 0x23, 0x48);
    }
    void marksTakeTheSkinsColours()
    {
        QFETCH(bool, dark);
        QFETCH(QString, skin);
        QFETCH(QColor, accent);
        // The skin must be a known raw name, because the optional is dereferenced unchecked. The
        // lockup built next gets another DesignContext and still has to show this skin.
        design().themes.apply(*AppSkin::fromRawValue(skin));
        FolivoStandardVerticalLockup lockup(design(), 176);
        lockup.resize(lockup.sizeHint());
        WidgetAppearance::pin(&lockup, dark ? ColorScheme::Dark : ColorScheme::Light);
        QImage image(lockup.size(), QImage::Format_ARGB32_Premultiplied);
        // A QImage made from a size starts with undefined pixels, which could otherwise be counted
        // as a match.
        image.fill(Qt::transparent);
        lockup.render(&image);
        const QColor ink = dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x11, 0x11, 0x11);
        // The leaf in the accent above the word mark in ink.
        const auto layout = StandardVerticalLockupLayout::forWordmarkWidth(176);
        // The layout has fractional rectangles. toAlignedRect() widens them to whole pixels, so no
        // edge of the mark is cut off.
        QVERIFY(pixelsNear(image.copy(layout.leaf.toAlignedRect()), accent) > 100);
        QVERIFY(pixelsNear(image.copy(layout.wordmark.toAlignedRect()), ink) > 500);
        // Ink and accent are too far apart to be confused: in light newleaf the green channels are
        // 17 and 129, well beyond the tolerance.
        QCOMPARE(pixelsNear(image.copy(layout.wordmark.toAlignedRect()), accent), 0);
    }

    void launchCoverAndSignInSheetRender()
    {
        LibraryLaunchCover cover(design());
        cover.resize(900, 560);
        cover.setReduceMotion(true);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        renderBrandBoth(&cover, QStringLiteral("brand-launch-cover"));

        QMainWindow window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoginSheet::Services services { design(), m_root->root().session(), m_root->root().clock(),
                                        nullptr };
        auto *sheet = new LoginSheet(services, LoginSheet::Mode::bind, false, &window);
        // Qt deletes the sheet after close(), so the pointer must not be used after the last line
        // of this test.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        // Found by type and object name, so renaming the object in the sheet makes this null.
        auto *lockup = sheet->findChild<FolivoVerticalLockup *>(QStringLiteral("lockup"));
        QVERIFY(lockup);
        QVERIFY(lockup->isVisible());
        QVERIFY(std::abs(lockup->wordmarkWidth() - 102.0791) < 1e-3);
        renderBrandBoth(sheet, QStringLiteral("brand-signin-sheet"));

        // Has no parent, so it is deleted by hand below, and its marks and layout go with it.
        auto *marks = new QWidget;
        auto *row = new QHBoxLayout(marks);
        row->addWidget(new FolivoStandardVerticalLockup(design(), 88, marks));
        row->addWidget(new FolivoStandardVerticalLockup(design(), 176, marks));
        auto *leaf = new FolivoLeafMark(design(), 30, marks);
        leaf->setFixedSize(34, 34);
        row->addWidget(leaf);
        marks->resize(360, 180);
        marks->show();
        QVERIFY(QTest::qWaitForWindowExposed(marks));
        renderBrandBoth(marks, QStringLiteral("brand-marks"));
        delete marks;
        sheet->close();
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestBrandViews)
#include "tst_BrandViews.moc"
