/*
 * Makes the run's self-signed certificate with the openssl command, loads it and its key into
 * memory, and keeps both in a function-local static. A failure is not thrown: it travels in the
 * returned value as an error text. The static keeps a failed result as well, so openssl is run at
 * most once per process. trust() takes the same object and puts its certificate into the
 * process-wide default TLS configuration.
 */
#include "TlsTestCertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace folivo {

namespace {

TlsTestCertificate make()
{
    TlsTestCertificate made;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        made.error = dir.errorString();
        return made;
    }
    // Both files lie in the QTemporaryDir, which removes itself on each return below; by then
    // their contents are in memory.
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath,
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost") });
    // waitForFinished() is also false when openssl could not be started; errorString() then gives
    // the reason, since there is no error output.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        made.error = QStringLiteral("openssl failed: ") + openssl.errorString() + QLatin1Char(' ')
            + QString::fromLocal8Bit(openssl.readAllStandardError());
        return made;
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        made.error = QStringLiteral("cannot read the made certificate");
        return made;
    }
    made.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // QSsl::Ec has to match the key type asked of openssl above, or the key loads as null and
    // isValid() fails.
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (!made.isValid())
        made.error = QStringLiteral("the made certificate does not load");
    return made;
}

} // namespace

const TlsTestCertificate &TlsTestCertificate::forThisRun()
{
    static const TlsTestCertificate run = make();
    return run;
}

bool TlsTestCertificate::trust()
{
    const TlsTestCertificate &run = forThisRun();
    if (!run.isValid())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Repeated calls to trust() add the certificate only once.
    if (!config.caCertificates().contains(run.certificate)) {
        config.addCaCertificate(run.certificate);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    return true;
}

} // namespace folivo
