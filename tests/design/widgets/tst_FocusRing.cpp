// The focus ring of the design's buttons: shown while the keyboard gave the
// focus (Tab), gone after a click, in the library's top bar style (a
// LivoButton with the toolbar highlight), a plain LivoButton and a tool
// button carrying the toolbar highlight (the reader's toolbar). Writes the
// row of buttons to ui-renders/, light and dark.
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/SystemAppearance.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"

#include "TestHome.h"
#include "WidgetRender.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QtTest>

using namespace folivo;

class TestFocusRing : public QObject
{
    Q_OBJECT

    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ThemeManager> m_themes;
    std::unique_ptr<SystemAppearance> m_system;
    std::unique_ptr<AppearanceManager> m_appearance;
    DesignContext design() const { return { *m_themes, *m_appearance }; }

    // How many pixels of the accent the widget shows near its edge.
    int ringPixels(QWidget *w, bool dark)
    {
        WidgetAppearance::pin(w->window(), dark ? ColorScheme::Dark : ColorScheme::Light);
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor accent = FocusRing::color(design(), w);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (x > 3 && x < image.width() - 4 && y > 3 && y < image.height() - 4)
                    continue; // only the edge
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 200 && qAbs(c.red() - accent.red()) < 24
                    && qAbs(c.green() - accent.green()) < 24 && qAbs(c.blue() - accent.blue()) < 24)
                    ++count;
            }
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/ring.json"));
        m_themes = std::make_unique<ThemeManager>(*m_defaults);
        m_system = std::make_unique<SystemAppearance>(false);
        m_appearance = std::make_unique<AppearanceManager>(*m_defaults, *m_system);
        m_system->applySetting("org.gnome.desktop.interface", "enable-animations", false);
    }

    void ringFollowsTheKeyboardNotTheMouse()
    {
        QWidget window;
        window.setObjectName(QStringLiteral("focusRingRow"));
        window.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        // The library's top bar: an icon in a capsule highlight.
        auto *toolbar = new LivoButton(design(), LivoButton::Style::icon, &window);
        toolbar->setIconSymbol(QStringLiteral("lucide_search"), 17);
        toolbar->setIconColor(m_themes->spec().ink);
        toolbar->setAccessibleName(QStringLiteral("Search"));
        toolbar->setFixedSize(40, 32);
        toolbar->setHoverStyle(HoverHighlight::Style::toolbar);
        // A caption button without a highlight.
        auto *plain = new LivoButton(design(), LivoButton::Style::normal, &window);
        plain->setCaption(QStringLiteral("Import"));
        plain->setPadding(QMargins(12, 6, 12, 6));
        // The reader's toolbar: a tool button with the toolbar highlight.
        auto *tool = new QToolButton(&window);
        tool->setAutoRaise(true);
        tool->setFixedSize(40, 32);
        tool->setAccessibleName(QStringLiteral("Back"));
        tool->setIconSize(QSize(17, 17));
        tool->setIcon(IconLibrary::icon(QStringLiteral("lucide_chevron-left"), m_themes->spec().ink,
                                        *m_appearance));
        tool->setFocusPolicy(Qt::TabFocus);
        tool->setStyleSheet(
            QStringLiteral("QToolButton { border: none; background: transparent; }"));
        HoverHighlight::attach(design(), tool, HoverHighlight::Style::toolbar);
        for (QWidget *w : std::initializer_list<QWidget *> { toolbar, plain, tool })
            row->addWidget(w);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        const QList<QWidget *> buttons { toolbar, plain, tool };
        // The window gave its first button the focus as it opened: no
        // keyboard was used, so no ring.
        const qsizetype start = buttons.indexOf(QApplication::focusWidget());
        for (QWidget *b : buttons)
            QCOMPARE(ringPixels(b, false), 0);
        // Tab walks the buttons: each shows the ring while it has the focus.
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            QWidget *next = buttons.at((start + 1 + i) % buttons.size());
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                            Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), next);
            QVERIFY(FocusRing::isShown(next));
            for (const bool dark : { false, true })
                QVERIFY2(ringPixels(next, dark) > 20, qPrintable(next->accessibleName()));
            for (QWidget *other : buttons)
                if (other != next)
                    QCOMPARE(ringPixels(other, false), 0);
            if (next == toolbar)
                for (const bool dark : { false, true }) {
                    WidgetAppearance::pin(&window, dark ? ColorScheme::Dark : ColorScheme::Light);
                    window.setPalette(FolivoAppearanceModifier::palette(
                        dark ? Appearance::darkScheme() : Appearance::light(), *m_themes));
                    renderWidget(&window, QStringLiteral("focus-ring-toolbar-button"), dark);
                }
        }
        for (int tabs = 0; tabs < 3 && QApplication::focusWidget() != tool; ++tabs)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tool);
        // A click on another button gives it neither the focus nor a ring.
        QTest::mouseClick(plain, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), tool);
        QCOMPARE(ringPixels(plain, false), 0);
        // A click on the focused button leaves the focus there but the ring
        // goes: the mouse, not the keyboard, is in use.
        QTest::mouseClick(tool, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), tool);
        QVERIFY(!FocusRing::isShown(tool));
        QCOMPARE(ringPixels(tool, false), 0);
        // Back to the keyboard: the ring is back.
        QTest::keyClick(tool, Qt::Key_Backtab);
        QTRY_COMPARE(QApplication::focusWidget(), plain);
        QVERIFY(ringPixels(plain, true) > 20);
        WidgetAppearance::pin(&window, std::nullopt);
    }
};

QTEST_MAIN(TestFocusRing)
#include "tst_FocusRing.moc"
