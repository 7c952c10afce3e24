// A book sent to the service is still digesting when the user quits. The
// next launch on the same home takes the job up again and its row reads
// "Digesting"; the service goes away for a moment and the row reads
// "Reconnecting"; once it is back the book comes home processed, once, and
// the job was never withdrawn.

#include "Journey.h"

#include "CloudRoutes.h"
#include "EventLoopWait.h"
#include "ServiceDouble.h"

#include "app/AppServices.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "library/store/LocalBookStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

using namespace folivo;

namespace {

const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.pdf");
const QString jobPath = QStringLiteral("/api/cloud/jobs/{id}");

QString bookIdOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("user-")
        + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16));
}

} // namespace

class tst_JourneyCloudResume : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;

    CloudImportCoordinator &cloud() { return m_journey->root().cloudImport(); }

    bool rowShows(const QString &stage)
    {
        const QList<CloudImportCoordinator::Progress> rows = cloud().inFlight();
        return std::any_of(
            rows.cbegin(), rows.cend(), [&](const CloudImportCoordinator::Progress &r) {
                return r.filename == QLatin1String("sample.pdf") && r.stageText.startsWith(stage);
            });
    }

private Q_SLOTS:
    void init()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("cloud-resume"));
        QVERIFY(m_journey->start());
        m_journey->answerDigestQuestion(true);
    }
    void cleanup() { m_journey.reset(); }

    void aDigestSurvivesAQuitAndALostConnection()
    {
        Journey &journey = *m_journey;
        CloudServiceState &service = journey.service().cloud();
        // The service keeps the job processing until the test lets it go.
        service.addJobFault(QStringLiteral("*"), CloudServiceState::JobFault::hold());
        const QString bookId = bookIdOf(pdf);
        journey.launchWith({ pdf });
        QVERIFY2(journey.waitForBook(QString(), QStringLiteral("PDF")),
                 qPrintable(journey.shelfListing()));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!service.jobs.isEmpty(), Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(rowShows(QStringLiteral("Digesting")), Journey::slowMs);
        const QString jobId = service.jobs.firstKey();

        // Quit while digesting: the job stays at the service.
        journey.quit();
        QCOMPARE(journey.service().requestCount("DELETE", jobPath), 0);
        QVERIFY(service.jobs.contains(jobId));

        // The next launch follows the job again.
        QVERIFY(journey.restart());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(cloud().activeResumeJob().has_value(), 20000);
        QCOMPARE(cloud().activeResumeJob()->jobId, jobId);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(rowShows(QStringLiteral("Digesting")), 20000);
        journey.render(QStringLiteral("resumed-row"));

        // The service goes away: the row says it is reconnecting.
        journey.service().pauseListening();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(rowShows(QStringLiteral("Reconnecting")), Journey::slowMs);
        QVERIFY(!cloud().failure());
        journey.render(QStringLiteral("reconnecting-row"));

        // It comes back and finishes the job; the book is installed once.
        for (CloudServiceState::Job &job : service.jobs)
            job.fault.reset();
        service.jobFaults.clear();
        QVERIFY(journey.service().resumeListening());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(LocalBookStore::hasCurrentVectorIndex(bookId),
                                       2 * Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(cloud().inFlight().isEmpty(), 20000);
        QVERIFY(!cloud().failure());
        QCOMPARE(journey.service().requestCount("DELETE", jobPath), 0);
        QCOMPARE(journey.service()
                     .requests("GET", QStringLiteral("/api/cloud/jobs/{id}/content"))
                     .size(),
                 1);
        journey.render(QStringLiteral("finished"));
    }
};

QTEST_MAIN(tst_JourneyCloudResume)
#include "tst_JourneyCloudResume.moc"
