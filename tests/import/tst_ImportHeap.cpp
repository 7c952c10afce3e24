// The restart that gives the heap large pages: the second start's heap asks
// for them, and the environment it hands on is the one it was given.
#include "import/ImportHeap.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace folivo;

namespace {

// What the test was started with, as a user's environment might hold it.
constexpr const char *givenTunables = "glibc.malloc.perturb=0";

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLIVO_OWN_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FOLIVO_OWN_MALLOC 1
#endif

bool systemOffersLargePages()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(setting, line) && line.find("[never]") == std::string::npos;
}

} // namespace

class TestImportHeap : public QObject
{
    Q_OBJECT

private slots:
    void environmentIsHandedOnUnchanged()
    {
        QCOMPARE(qgetenv("GLIBC_TUNABLES"), QByteArray(givenTunables));
        QVERIFY(!qEnvironmentVariableIsSet("FOLIVO_HEAP_TUNABLES"));
        QProcess child;
        child.start(QStringLiteral("/usr/bin/env"), {});
        QVERIFY(child.waitForFinished(10000));
        const QByteArray environment = child.readAllStandardOutput();
        QVERIFY(environment.contains(QByteArray("GLIBC_TUNABLES=") + givenTunables + '\n'));
        QVERIFY(!environment.contains("hugetlb"));
        QVERIFY(!environment.contains("FOLIVO_HEAP_TUNABLES"));
    }

    void heapAsksForLargePages()
    {
        if (!systemOffersLargePages())
            QSKIP("this system gives no large pages");
#ifdef FOLIVO_OWN_MALLOC
        QSKIP("the sanitizer's allocator is not the C library's");
#endif
        QVERIFY(ImportHeap::largePages());
        // Blocks below the mapping threshold grow the heap, which the C
        // library marks for large pages ("hg" among the mapping's flags).
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 24; ++i) {
            blocks.push_back(std::make_unique<char[]>(1024 * 1024));
            blocks.back()[0] = 1;
        }
        QFile maps(QStringLiteral("/proc/self/smaps"));
        QVERIFY(maps.open(QIODevice::ReadOnly | QIODevice::Text));
        bool marked = false;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (line.startsWith("VmFlags:") && line.split(' ').contains("hg"))
                marked = true;
        }
        QVERIFY(marked);
    }
};

int main(int argc, char **argv)
{
    if (!std::getenv("FOLIVO_HEAP_TUNABLES"))
        setenv("GLIBC_TUNABLES", givenTunables, 1);
    ImportHeap::restartWithLargePages(argv);
    ImportHeap::keepFreedMemory();
    QCoreApplication app(argc, argv);
    TestImportHeap test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ImportHeap.moc"
