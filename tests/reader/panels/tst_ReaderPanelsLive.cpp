#include <QtTest>
class tst_ReaderPanelsLive : public QObject
{
    Q_OBJECT
};
QTEST_MAIN(tst_ReaderPanelsLive)
#include "tst_ReaderPanelsLive.moc"
