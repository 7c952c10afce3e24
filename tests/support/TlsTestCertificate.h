#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace folivo {

// A certificate made for this run of the tests: a self-signed key pair for
// 127.0.0.1 and "localhost", valid for two days, made once per process by the
// `openssl` command (Qt has no way of making one). The service double's https
// listener presents it; a test trusts it for the whole process with trust().
//
// Nothing is stored: the files live in a temporary folder only while the
// command runs.
struct TlsTestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString error; // why none could be made

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }

    // The run's certificate (made at the first call).
    static const TlsTestCertificate &forThisRun();
    // Adds the run's certificate to the default TLS configuration of this
    // process, which every network request starts from; false without one.
    static bool trust();
};

} // namespace folivo
