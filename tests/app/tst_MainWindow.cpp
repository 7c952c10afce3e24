#include "TestServices.h"
#include "app/MainWindow.h"
#include "design/AppAppearance.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "platform/Defaults.h"

#include <QTest>

using namespace folivo;

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsWithItsMinimumSize()
    {
        TestServices services;
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Folivo"));
        QCOMPARE(window.minimumSize(), QSize(1000, 600));
        QVERIFY(window.width() >= 1000);
        QVERIFY(window.height() >= 600);
        // A resize below the minimum is refused.
        window.resize(400, 300);
        QTRY_VERIFY(window.width() >= 1000 && window.height() >= 600);
    }

    // The window is wired to the root's services: it takes the stored
    // appearance choice, and shows what the root's dialog centre presents.
    void followsTheRootsAppearanceAndDialogs()
    {
        TestServices services;
        services->defaults().setValue(DesignKeys::appearance.name, QStringLiteral("light"));
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor light = window.palette().color(QPalette::Window);
        services->defaults().setValue(DesignKeys::appearance.name, QStringLiteral("dark"));
        QTRY_VERIFY(window.palette().color(QPalette::Window).lightness() < light.lightness());

        auto *host = window.findChild<LivoDialogHost *>();
        QVERIFY(host);
        LivoDialogSpec spec;
        spec.title = QStringLiteral("Rename");
        spec.cancelTitle = QStringLiteral("Cancel");
        services->dialogs().present(spec);
        QTRY_VERIFY(host->dialogView() && host->dialogView()->isVisible());
        QCOMPARE(host->dialogView()->spec().title, QStringLiteral("Rename"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
