#include <QtTest>
class tst_ReaderPanels : public QObject
{
    Q_OBJECT
};
QTEST_MAIN(tst_ReaderPanels)
#include "tst_ReaderPanels.moc"
