#include "TestHome.h"
#include "app/MainWindow.h"

#include <QTest>

using namespace folivo;

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsWithItsMinimumSize()
    {
        TestHome home;
        MainWindow window;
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
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
