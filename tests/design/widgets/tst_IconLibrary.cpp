/*
 * Checks that the icon names listed here, the keys of the theme's symbol map and the theme's own
 * icon constants lead to a drawing, and that the set of drawings compiled in is exactly the set
 * those names need. The name tables feed two paths: everyName_data() turns them into one test row
 * per name, and namesInUse() reduces them to asset names for comparison with
 * IconLibrary::assetNames(). Rendered results are judged by their pixels, either by the inked
 * share from coverage() or by looking for fully opaque pixels of the expected colour. A new icon
 * name therefore has to be added to a table or to the symbol map together with its drawing, or one
 * of the tests fails.
 */
#include "design/Theme.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/IconLibrary.h"

#include "TestServices.h"

#include <QtTest>

using namespace folivo;

// Every symbol name the application's views use resolves to a drawing.
namespace {

// Platform symbol names the views pass to the icon view, menus, badges and
// device rows (the symbol map's own 73 names are checked from the map).
const char *const kPlatformSymbols[] = {
    "xmark",
    "checkmark",
    "plus",
    "minus",
    "trash",
    "trash.fill",
    "sparkles",
    "magnifyingglass",
    "ellipsis",
    "cloud",
    "folder",
    "clock",
    "hourglass",
    "pencil",
    "gear",
    "gearshape",
    "globe",
    "checklist",
    "bell",
    "link",
    "message",
    "envelope",
    "safari",
    "bookmark",
    "exclamationmark",
    "chevron.left",
    "chevron.right",
    "chevron.up",
    "chevron.down",
    "xmark.circle.fill",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "exclamationmark.circle",
    "books.vertical",
    "doc.text",
    "doc.on.doc",
    "checkmark.circle",
    "book.closed",
    "arrow.up",
    "arrow.right",
    "arrow.right.circle",
    "arrow.down.circle",
    "stop.fill",
    "stop.circle",
    "square.stack",
    "square.and.pencil",
    "square.and.arrow.up",
    "list.bullet",
    "textformat.size",
    "line.3.horizontal.decrease.circle",
    "leaf.fill",
    "icloud.and.arrow.down",
    "clock.arrow.circlepath",
    "arrow.up.left.and.arrow.down.right",
    "arrow.down.right.and.arrow.up.left",
    "arrow.down.forward.and.arrow.up.backward",
    "arrow.triangle.2.circlepath",
    "arrow.clockwise",
    "folder.badge.minus",
    "person.crop.circle",
    "info.circle",
    "note.text",
    "dot.radiowaves.left.and.right",
    "bubble.left.and.bubble.right",
    "macmini",
    "imac",
    "macstudio",
    "macpro.gen3",
    "laptopcomputer",
    "iphone",
    "ipad",
    "desktopcomputer",
};

// Asset names the views name directly.
const char *const kAssetNames[] = {
    "lucide_message-square",
    "lucide_search",
    "lucide_trash",
    "lucide_list",
    "lucide_chevron-left",
    "lucide_check",
    "lucide_refresh-cw",
    "lucide_filter",
    "lucide_copy",
    "lucide_bookmark-fill",
    "lucide_bookmark",
    "lucide_thumbs-up",
    "lucide_thumbs-down",
    "lucide_sparkles",
    "lucide_rotate-cw",
    "lucide_plus",
    "lucide_pencil",
    "lucide_info",
    "lucide_file-text",
    "lucide_cloud",
    "lucide_chevron-right",
    "lucide_alert-triangle",
    "lucide_x-circle",
    "lucide_user",
    "lucide_sun",
    "lucide_settings",
    "lucide_minus",
    "lucide_lock",
    "lucide_library",
    "lucide_history",
    "lucide_clock",
    "lucide_zap",
    "lucide_x",
    "lucide_type",
    "lucide_star",
    "lucide_square",
    "lucide_share",
    "lucide_plus-circle",
    "lucide_play",
    "lucide_pause-circle",
    "lucide_pause",
    "lucide_more-horizontal",
    "lucide_monitor",
    "lucide_minus-circle",
    "lucide_minimize-2",
    "lucide_maximize-2",
    "lucide_list-filter",
    "lucide_list-checks",
    "lucide_leaf",
    "lucide_layout-grid",
    "lucide_layers",
    "lucide_help-circle",
    "lucide_globe",
    "lucide_folder",
    "lucide_cloud-off",
    "lucide_cloud-download",
    "lucide_chevron-up",
    "lucide_chevron-down",
    "lucide_check-circle",
    "lucide_check-check",
    "lucide_brain",
    "lucide_book",
    "lucide_arrow-up",
    "lucide_arrow-right",
    "lucide_alert-circle",
};

// Share of the square that the drawing covers with ink.
double coverage(const QImage &img)
{
    // Each comparison adds 0 or 1. An alpha of 64 or less counts as empty, so the faint rim of an
    // antialiased edge doesn't inflate the share.
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            inked += qAlpha(img.pixel(x, y)) > 64;
    // The cast keeps the division from being done in integers, which would give 0 for every
    // drawing that isn't completely inked.
    return double(inked) / (img.width() * img.height());
}

} // namespace

class TestIconLibrary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void symbolMapHas73DistinctPairs();
    void everyName_data();
    void everyName();
    void themeIconNamesResolve();
    void everyShippedDrawingIsUsed();
    void unknownNameHasNoAsset();
    void resolutionOrder();
    void tintAndSize();
    void iconViewSizes();

private:
    // Returns asset names, not the names as written: platform symbols are resolved first, so
    // "trash.fill" and "lucide_trash" end up as one entry.
    QSet<QString> namesInUse() const;
    DesignContext design() { return m_services->design(); }

    TestServices m_services;
};

void TestIconLibrary::symbolMapHas73DistinctPairs()
{
    const auto &map = Theme::Icons::symbolMap();
    // The count is exact, so adding or removing a mapping means changing this number too. A lookup
    // table holds one value per key, so a key entered twice would not raise the count.
    QCOMPARE(map.size(), 73);
    QCOMPARE(map.value("gear"), QStringLiteral("lucide_settings"));
    QCOMPARE(map.value("line.3.horizontal.decrease.circle"), QStringLiteral("lucide_filter"));
    QCOMPARE(map.value("bookmark.fill"), QStringLiteral("lucide_bookmark-fill"));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        QVERIFY2(IconLibrary::hasAsset(it.value()), qPrintable(it.key() + " -> " + it.value()));
}

void TestIconLibrary::everyName_data()
{
    QTest::addColumn<QString>("name");
    QSet<QString> seen;
    // The three sources overlap: "gear", for example, is both a platform symbol and a key of the
    // map. Only the first occurrence makes a row, which keeps the row tags unique.
    auto add = [&](const QString &n) {
        if (!seen.contains(n)) {
            seen.insert(n);
            QTest::newRow(qPrintable(n)) << n;
        }
    };
    for (const char *n : kPlatformSymbols)
        add(QString::fromLatin1(n));
    for (const char *n : kAssetNames)
        add(QString::fromLatin1(n));
    for (const QString &n : Theme::Icons::symbolMap().keys())
        add(n);
}

void TestIconLibrary::everyName()
{
    QFETCH(QString, name);
    const auto asset = IconLibrary::resolveAsset(name);
    // A failed QVERIFY2 returns from the test function, so the dereferences of the optional below
    // are reached only when it holds a name.
    QVERIFY2(asset, qPrintable("no drawing for " + name));
    QVERIFY2(IconLibrary::hasAsset(*asset), qPrintable(*asset));
    const QImage img = IconLibrary::templateImage(*asset, 48);
    QCOMPARE(img.size(), QSize(48, 48));
    const double inked = coverage(img);
    // Both ends matter: an almost empty picture and a nearly solid square each point to a drawing
    // that didn't render properly. Of the 48 × 48 = 2304 pixels, at least 47 and at most 2073 may
    // be inked.
    QVERIFY2(inked > 0.02 && inked < 0.9,
             qPrintable(QStringLiteral("%1 covers %2").arg(name).arg(inked)));
}

void TestIconLibrary::themeIconNamesResolve()
{
    // These constants are plain C strings that must name an asset directly; hasAsset() is asked
    // without going through resolveAsset(), so a platform symbol name would not be enough here.
    for (const char *n :
         { Theme::Icons::copy, Theme::Icons::edit, Theme::Icons::thumbsUp,
           Theme::Icons::thumbsUpFilled, Theme::Icons::thumbsDown, Theme::Icons::thumbsDownFilled,
           Theme::Icons::retry, Theme::Icons::clear, Theme::Icons::add, Theme::Icons::history })
        QVERIFY2(IconLibrary::hasAsset(QString::fromLatin1(n)), n);
}

QSet<QString> TestIconLibrary::namesInUse() const
{
    QSet<QString> used;
    for (const char *n : kAssetNames)
        used.insert(QString::fromLatin1(n));
    for (const char *n : kPlatformSymbols)
        used.insert(*IconLibrary::resolveAsset(QString::fromLatin1(n)));
    // Iterating a Qt map this way yields its values, so these are the asset names and not the
    // symbol names.
    for (const QString &asset : Theme::Icons::symbolMap())
        used.insert(asset);
    return used;
}

void TestIconLibrary::everyShippedDrawingIsUsed()
{
    // The compiled-in set is the subset the names need, nothing more.
    const QSet<QString> used = namesInUse();
    const QStringList shipped = IconLibrary::assetNames();
    // The loop only finds surplus drawings, but it names the culprit. The set comparison after it
    // also fails in the other direction, when a needed drawing isn't in the shipped list.
    for (const QString &asset : shipped)
        QVERIFY2(used.contains(asset), qPrintable(asset + " is shipped but never named"));
    QCOMPARE(QSet<QString>(shipped.begin(), shipped.end()), used);
}

void TestIconLibrary::unknownNameHasNoAsset()
{
    QVERIFY(!IconLibrary::resolveAsset(QStringLiteral("no.such.symbol")));
    QVERIFY(!IconLibrary::hasAsset(QStringLiteral("lucide_no-such-icon")));
    // Theme::Icons::image() reports an unknown name with a null image, unlike
    // IconLibrary::pixmap() below, which still returns something to see.
    QVERIFY(Theme::Icons::image(QStringLiteral("no.such.symbol")).isNull());
    // Still drawn visibly (a placeholder), never blank.
    QTest::ignoreMessage(QtWarningMsg, "No icon for the symbol \"no.such.symbol\"");
    // The warning announced above has to come from this call: QtTest fails a test when an ignored
    // message never arrives, so the warning's exact text is part of what is checked.
    const QPixmap pm = IconLibrary::pixmap(QStringLiteral("no.such.symbol"), 20, Qt::black);
    // The limit is a share and so doesn't depend on the pixmap's real resolution; for 20 × 20
    // pixels it means more than 20 inked ones.
    QVERIFY(coverage(pm.toImage()) > 0.05);
}

void TestIconLibrary::resolutionOrder()
{
    // Mapped names first, then "lucide_" names as they are, then platform symbols.
    QCOMPARE(Theme::Icons::assetName(QStringLiteral("gear")),
             std::optional<QString>(QStringLiteral("lucide_settings")));
    QCOMPARE(Theme::Icons::assetName(QStringLiteral("lucide_book")),
             std::optional<QString>(QStringLiteral("lucide_book")));
    // assetName() knows only the first two steps and gives no value here; resolveAsset() goes on
    // to the platform symbols and finds the drawing for the same name.
    QVERIFY(!Theme::Icons::assetName(QStringLiteral("trash.fill")));
    QCOMPARE(IconLibrary::resolveAsset(QStringLiteral("trash.fill")),
             std::optional<QString>(QStringLiteral("lucide_trash")));
    // Theme.Icons.image gives the drawing as it is: untinted, on its own grid.
    const QImage book = Theme::Icons::image(QStringLiteral("lucide_book"));
    QCOMPARE(book.size(), QSize(24, 24));
    // Compares whole images, so the name "gear" must lead to the same pixels as asking for its
    // mapped asset on the 24-pixel grid.
    QCOMPARE(Theme::Icons::image(QStringLiteral("gear")),
             IconLibrary::templateImage(QStringLiteral("lucide_settings"), 24));
}

void TestIconLibrary::tintAndSize()
{
    const QPixmap pm = IconLibrary::pixmap(QStringLiteral("gear"), 15, QColor(255, 0, 0), 2.0);
    // The size is given in points and multiplied by the ratio: 15 × 2.0 = 30 device pixels a side.
    QCOMPARE(pm.size(), QSize(30, 30));
    QCOMPARE(pm.devicePixelRatio(), 2.0);
    const QImage img = pm.toImage();
    bool sawInk = false;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            // Only fully opaque pixels are compared. On antialiased edges the colour is mixed with
            // transparency, and rounding there could shift the channels away from the exact tint.
            if (qAlpha(px) == 255) {
                QCOMPARE(qRed(px), 255);
                QCOMPARE(qGreen(px), 0);
                sawInk = true;
            }
        }
    }
    // Without this, a pixmap with no opaque pixel at all would pass, since the colour checks in
    // the loop would never run.
    QVERIFY(sawInk);
}

void TestIconLibrary::iconViewSizes()
{
    // A mapped symbol draws as a 15-point square by default.
    FolivoIcon gear(design(), QStringLiteral("gear"));
    QCOMPARE(gear.sizeHint(), QSize(15, 15));
    FolivoIcon sized(design(), QStringLiteral("lucide_message-square"), 14);
    QCOMPARE(sized.sizeHint(), QSize(14, 14));
    // A platform symbol with a size takes that size; without one, the font's.
    FolivoIcon trash(design(), QStringLiteral("trash.fill"), 12);
    QCOMPARE(trash.sizeHint(), QSize(12, 12));
    FolivoIcon device(design(), QStringLiteral("laptopcomputer"));
    QFont f = device.font();
    f.setPixelSize(20);
    // The font changes after the icon was built, so the size hint has to follow the current font
    // and not one remembered from construction. A pixel size is set because a point size would
    // depend on the screen's resolution.
    device.setFont(f);
    QCOMPARE(device.sizeHint(), QSize(20, 20));
    // The icon takes the foreground colour of its surroundings.
    QWidget parent;
    QPalette pal = parent.palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    // The palette is set on the parent only; the icon created below has to pick up the blue by
    // inheriting it.
    parent.setPalette(pal);
    auto *icon = new FolivoIcon(design(), QStringLiteral("checkmark"), 20, &parent);
    // The parent has no layout and is never shown, so nothing else would give the icon its size
    // before it is rendered.
    icon->resize(20, 20);
    QImage shot(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents. Clearing it makes sure that any blue found was painted
    // by the icon.
    shot.fill(Qt::transparent);
    icon->render(&shot);
    bool blue = false;
    // One fully opaque blue pixel is enough, so both loops stop as soon as it is found.
    for (int y = 0; y < 20 && !blue; ++y)
        for (int x = 0; x < 20 && !blue; ++x)
            blue = qAlpha(shot.pixel(x, y)) == 255 && qBlue(shot.pixel(x, y)) == 255
                && qRed(shot.pixel(x, y)) == 0;
    QVERIFY(blue);
}

// Supplies main() with the application object that the widgets and pixmaps need. The moc output is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestIconLibrary)
#include "tst_IconLibrary.moc"
