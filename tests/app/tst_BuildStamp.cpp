/*
 * Checks the build stamp: its facts are present and free of stray blanks, the label and time are
 * put together in a fixed form, and the label of the running program agrees with its executable's
 * modification time.
 */
#include "TestHome.h"
#include "platform/BuildStamp.h"

#include <QTest>

using namespace folivo;

class TestBuildStamp : public QObject
{
    Q_OBJECT
private:
    // A member, so it exists before the first test function runs and lasts past the final one.
    TestHome m_home;

private Q_SLOTS:
    void factsAreFilledIn()
    {
        for (const QString &fact : { BuildStamp::branch(), BuildStamp::commit(),
                                     BuildStamp::treeLabel(), BuildStamp::version() }) {
            QVERIFY(!fact.isEmpty());
            QCOMPARE(fact, fact.trimmed());
        }
        QVERIFY(QStringList({ "clean", "modified", "unknown" }).contains(BuildStamp::treeLabel()));
    }

    void labelFormats()
    {
        // Without a build time the separator goes too, leaving no dangling dot.
        QCOMPARE(BuildStamp::formatLabel(QStringLiteral("main"), QStringLiteral("0123abcd"),
                                         std::nullopt),
                 QStringLiteral("main@0123abcd"));
        QCOMPARE(BuildStamp::formatLabel(QStringLiteral("main"), QStringLiteral("0123abcd"),
                                         QStringLiteral("03-05 09:07")),
                 QString::fromUtf8("main@0123abcd \u00B7 03-05 09:07"));
        // Seconds are cut off, not rounded: 09:07:59 gives 09:07.
        const QDateTime local(QDate(2024, 3, 5), QTime(9, 7, 59), Qt::LocalTime);
        QCOMPARE(BuildStamp::formatBuiltAt(local), QStringLiteral("03-05 09:07"));
    }

    void labelOfThisBuild()
    {
        // The running test executable stands in for the application's.
        const auto modified = BuildStamp::executableModifiedAt();
        QVERIFY(modified.has_value());
        // A file time in the future would point to a wrong conversion between UTC and local time.
        QVERIFY(*modified <= QDateTime::currentDateTime());
        QCOMPARE(BuildStamp::builtAtText(), BuildStamp::formatBuiltAt(*modified));
        QCOMPARE(BuildStamp::label(),
                 BuildStamp::branch() + QLatin1Char('@') + BuildStamp::commit()
                     + QString::fromUtf8(" \u00B7 ") + *BuildStamp::builtAtText());
    }
};

QTEST_GUILESS_MAIN(TestBuildStamp)
#include "tst_BuildStamp.moc"
