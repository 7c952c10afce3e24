/*
 * Checks how an installation presents itself to the service: a stored device id, readable machine
 * names and the request headers that carry them. The id tests put a Keychain over an in-memory
 * store they keep hold of, so a second Keychain over that store plays a restart, and the store's
 * write count shows how often an id was saved. The name tests write small files into the test home
 * and pass in their paths, since values read from the real machine differ between computers. The
 * rest checks fixed answers: Mac model names and the desktop idiom.
 */
#include "TestHome.h"

#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "service/DeviceIdentity.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QtConcurrent>
#include <QtTest>

using namespace folivo;

// The installation's device id, the machine name and the device headers.
class TestDeviceIdentity : public QObject
{
    Q_OBJECT

    TestHome m_home;

    // Gives each test a store of its own. The test shares ownership with the Keychain, so it can
    // still count writes, set failures and outlive the Keychain.
    static std::shared_ptr<KeychainMemoryBackend> backend()
    {
        return std::make_shared<KeychainMemoryBackend>();
    }

private Q_SLOTS:
    void firstCallCreatesOneIdThatLasts()
    {
        auto store = backend();
        QString first;
        {
            // The inner scope destroys this Keychain and whatever it caches, leaving only the
            // store to carry the id over.
            Keychain keychain(store, QStringLiteral("svc"));
            first = DeviceIdentity::ensure(keychain);
            // Upper-case hexadecimal without braces: 32 digits and 4 hyphens, 36 characters in
            // all. Anchors at both ends reject anything around it.
            QVERIFY(QRegularExpression(
                        QStringLiteral(
                            "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                        .match(first)
                        .hasMatch());
            QCOMPARE(DeviceIdentity::ensure(keychain), first);
        }
        // A new process (a fresh cache over the same store) reads the same id.
        Keychain restarted(store, QStringLiteral("svc"));
        QCOMPARE(DeviceIdentity::ensure(restarted), first);
        // Three ensure() calls through two Keychain objects, but one write: the count belongs to
        // the shared store, so a rewrite after the restart would show here.
        QCOMPARE(store->callCount(KeychainMemoryBackend::Operation::Write), 1);
    }

    void concurrentFirstCallsShareOneId()
    {
        auto store = backend();
        // The tasks capture this by reference, so it must outlive them; the loop over result()
        // below waits for all 16 before the function returns.
        Keychain keychain(store, QStringLiteral("svc"));
        QList<QFuture<QString>> calls;
        for (int i = 0; i < 16; ++i)
            calls.append(
                QtConcurrent::run([&keychain] { return DeviceIdentity::ensure(keychain); }));
        QSet<QString> ids;
        for (auto &call : calls)
            ids.insert(call.result());
        QCOMPARE(ids.size(), 1);
        // Looking up and creating the id must act as one step. Otherwise two threads could both
        // find nothing and each write an id, giving a count above 1 even if the callers ended up
        // with equal answers.
        QCOMPARE(store->callCount(KeychainMemoryBackend::Operation::Write), 1);
    }

    void refusedWriteKeepsOneIdForTheProcess()
    {
        auto store = backend();
        Keychain keychain(store, QStringLiteral("svc"));
        // From here the store refuses each write, yet ensure() must still return an id and return
        // the same one again.
        store->setFailure(KeychainMemoryBackend::Operation::Write, KeychainStatus::AccessDenied);
        const QString first = DeviceIdentity::ensure(keychain);
        QCOMPARE(DeviceIdentity::ensure(keychain), first);
        // Nothing was stored, so the repeated id above was remembered in the process and not read
        // back.
        QVERIFY(store->keys(QStringLiteral("svc")).isEmpty());

        // Once the store takes writes again, the same id is the one saved.
        store->setFailure(KeychainMemoryBackend::Operation::Write, std::nullopt);
        // This is the only call between lifting the refusal and the restart, so ensure() itself
        // has to retry the write.
        QCOMPARE(DeviceIdentity::ensure(keychain), first);
        Keychain restarted(store, QStringLiteral("svc"));
        QCOMPARE(DeviceIdentity::ensure(restarted), first);
    }

    void headersAreSetAndReplaced()
    {
        Keychain keychain(backend(), QStringLiteral("svc"));
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1/api/library")));
        // Set beforehand to show that addHeaders() replaces a value already there; the count at
        // the end rules out a second header of that name.
        request.setRawHeader("X-Device-Id", "stale");
        DeviceIdentity::addHeaders(request, keychain);
        QCOMPARE(request.rawHeader("X-Device-Id"), DeviceIdentity::ensure(keychain).toUtf8());
        QCOMPARE(request.rawHeader("X-App-Version"), DeviceIdentity::appVersion().toUtf8());
        QVERIFY(!request.rawHeader("X-App-Version").isEmpty());
        // Compared with the function's own result because the name depends on the computer running
        // the test. The header carries it as UTF-8 bytes.
        QCOMPARE(request.rawHeader("X-Device-Name"), DeviceIdentity::computerName().toUtf8());
        QVERIFY(!request.rawHeader("X-Device-Name").isEmpty());
        QCOMPARE(request.rawHeader("X-Device-Platform"), QByteArray("linux"));
        QCOMPARE(request.rawHeaderList().count("X-Device-Id"), 1);
    }

    void machineNameIsTheProductNameOrAFixedOne_data()
    {
        QTest::addColumn<QByteArray>("contents"); // "-": no such file
        QTest::addColumn<QString>("name");
        const QString fixed = QStringLiteral("Linux computer");
        QTest::newRow("a real product")
            << QByteArray("ThinkPad X1 Carbon Gen 11\n") << "ThinkPad X1 Carbon Gen 11";
        // Blanks at both ends are cut and each inner run becomes one space, so the three spaces
        // before 7440 shrink to one.
        QTest::newRow("inner blanks folded")
            << QByteArray("  Latitude   7440 \n") << "Latitude 7440";
        // Texts that boards carry when no product name was filled in are treated as no name at
        // all.
        QTest::newRow("O.E.M. placeholder") << QByteArray("To be filled by O.E.M.\n") << fixed;
        QTest::newRow("board maker's placeholder") << QByteArray("System Product Name\n") << fixed;
        QTest::newRow("default string") << QByteArray("Default string\n") << fixed;
        QTest::newRow("empty") << QByteArray("") << fixed;
        QTest::newRow("blank") << QByteArray(" \n") << fixed;
        // Control characters reject the whole value: the result is the fixed name, not "Box" with
        // the rest stripped.
        QTest::newRow("control characters") << QByteArray("Box\x01\x02") << fixed;
        QTest::newRow("no such file") << QByteArray("-") << fixed;
    }
    void machineNameIsTheProductNameOrAFixedOne()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, name);
        const QString path = m_home.path() + QStringLiteral("/product_name");
        // The test home is shared by all rows, so a file left by the row before would otherwise be
        // read in the row that wants none.
        QFile::remove(path);
        if (contents != "-") {
            // Leaving this block closes the file and flushes it, which must happen before
            // modelName() reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        QCOMPARE(DeviceIdentity::modelName(path), name);
        // The model name is the firmware's, never the host name.
        const QString own = DeviceIdentity::modelName();
        QVERIFY(!own.isEmpty());
        // The real product name is unknown here, so two results are accepted: that name with its
        // blanks folded, or the fixed one.
        if (own != DeviceIdentity::machineProductName().simplified())
            QCOMPARE(own, QStringLiteral("Linux computer"));
    }

    // The computer's own name: the pretty host name the desktop keeps, as
    // the person wrote it; without one the host name; without that the model.
    void computerNameIsThePrettyNameElseTheHostName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo"); // "-": no such file
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("name");
        QTest::newRow("pretty name in double quotes")
            << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n") << "ada-laptop"
            << "Ada's Laptop";
        // After the C++ escapes the file holds backslash-quote pairs inside the quoted value;
        // these must come out as plain quotes and not end the value early.
        QTest::newRow("pretty name with escapes")
            << QByteArray("PRETTY_HOSTNAME=\"The \\\"Study\\\" Desk\"\n") << "study"
            << "The \"Study\" Desk";
        QTest::newRow("pretty name in single quotes")
            << QByteArray("PRETTY_HOSTNAME='Kitchen PC'\n") << "kitchen"
            << "Kitchen PC";
        QTest::newRow("pretty name unquoted, in Chinese")
            << QByteArray("PRETTY_HOSTNAME=书房的电脑\n") << "study"
            << QStringLiteral("书房的电脑");
        QTest::newRow("no pretty name: the host name")
            << QByteArray("CHASSIS=desktop\nICON_NAME=computer-desktop\n") << "study-desk"
            << "study-desk";
        QTest::newRow("an empty pretty name") << QByteArray("PRETTY_HOSTNAME=\n") << "study-desk"
                                              << "study-desk";
        QTest::newRow("no machine-info file") << QByteArray("-") << "study-desk"
                                              << "study-desk";
        // MODEL stands for the result of modelName(), filled in when the row runs because it
        // differs between computers.
        QTest::newRow("neither: the model name") << QByteArray("-") << ""
                                                 << "MODEL";
        // This host name is the same on many machines and tells none apart, so it is passed over
        // like a missing one.
        QTest::newRow("localhost says nothing") << QByteArray("-") << "localhost"
                                                << "MODEL";
    }
    void computerNameIsThePrettyNameElseTheHostName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, hostName);
        QFETCH(QString, name);
        const QString path = m_home.path() + QStringLiteral("/machine-info");
        QFile::remove(path);
        if (machineInfo != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(machineInfo);
        }
        const QString expected
            = name == QLatin1String("MODEL") ? DeviceIdentity::modelName() : name;
        // Both sources are passed in, which keeps the host name and settings of the machine
        // running the test out of the result.
        QCOMPARE(DeviceIdentity::computerName(path, hostName), expected);
    }

    void macModelNames_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("name");
        QTest::newRow("MacBookPro18,3") << "MacBookPro18,3"
                                        << "MacBook Pro";
        QTest::newRow("MacBookAir10,1") << "MacBookAir10,1"
                                        << "MacBook Air";
        // MacBookPro and MacBookAir begin with MacBook too, so a match by prefix has to try the
        // longer names first.
        QTest::newRow("MacBook10,1") << "MacBook10,1"
                                     << "MacBook";
        QTest::newRow("Macmini9,1") << "Macmini9,1"
                                    << "Mac mini";
        QTest::newRow("MacPro7,1") << "MacPro7,1"
                                   << "Mac Pro";
        QTest::newRow("iMac21,1") << "iMac21,1"
                                  << "iMac";
        QTest::newRow("iMacPro1,1") << "iMacPro1,1"
                                    << "iMac";
        // Plain Mac identifiers name no family, so the numbers decide, including the one after the
        // comma: 14,2 is a MacBook Air while 14,8 is a Mac Pro.
        QTest::newRow("Mac14,2") << "Mac14,2"
                                 << "MacBook Air";
        QTest::newRow("Mac13,1") << "Mac13,1"
                                 << "Mac Studio";
        QTest::newRow("Mac14,8") << "Mac14,8"
                                 << "Mac Pro";
        QTest::newRow("Mac16,15") << "Mac16,15"
                                  << "Mac mini";
        QTest::newRow("Mac16,3") << "Mac16,3"
                                 << "iMac";
        // A number without a known model gives the general name instead of a guess from its
        // neighbours.
        QTest::newRow("Mac99,1") << "Mac99,1"
                                 << "Mac";
        QTest::newRow("VirtualMac2,1") << "VirtualMac2,1"
                                       << "Mac";
        QTest::newRow("empty") << ""
                               << "Mac";
    }
    void macModelNames()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, name);
        QCOMPARE(DeviceIdentity::macModelName(identifier), name);
    }

    void idiomIsADesktop()
    {
        const DeviceIdiom idiom = DeviceIdiom::current();
        // isMac() holds for this desktop program even though its platform header says linux: the
        // idiom describes the kind of interface, not the operating system.
        QVERIFY(idiom.isMac());
        QVERIFY(idiom.isPadOrMac());
        QVERIFY(!idiom.isPhone());
        QVERIFY(!idiom.isPad());
        QVERIFY(DeviceIdiom { DeviceIdiom::Kind::pad }.isPadOrMac());
    }
};

QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_DeviceIdentity.moc"
