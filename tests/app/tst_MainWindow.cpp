#include "TestHome.h"
#include "app/MainWindow.h"

#include <QTest>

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
        QVERIFY(window.width() >= 1000);
        QVERIFY(window.height() >= 600);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
