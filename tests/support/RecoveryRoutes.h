#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class ServiceDouble;

// The service's recovery of processed results, modelled on the service
// double: the completed package of a book it still holds for an account, and
// that package's download.
//
// Rules of this model:
// - GET "/api/cloud/books/{id}/restored-files" needs a bearer token (401
//   {"code": "unauthorized"} without). The caller is the double's account of
//   the token, else the bare token. A book the account holds a package of
//   (`packages[account][id]`) answers 200 {"bookId": id, "recovery":
//   {"digest": {"downloadUrl": address, "byteSize": its size}}}; a book whose
//   package is still being made (`preparing[account]`) 409 {"code":
//   "digest_not_ready"}; anything else 404 {"code": "not_found"}.
// - With the default routes the service's own processing fills both: the
//   result of the account's last completed job for a book is its package
//   (`heldPackage`), and a book of a job still running is being made
//   (`beingMade`). So a book this device imported and the service never
//   processed answers 404, and one whose job runs 409, as the service does.
// - The address is the package's on the double's https listener,
//   "/restored-packages/<n>", which the double must be serving
//   (ServiceDouble::startTls); it needs no token. GET of an address the
//   double did not hand out answers 404.
// - A package's `answer` turns the 200 into the replies a client must refuse:
//   another book's id in "bookId", a "recovery" without "digest", or an
//   address over plain http (the same package on the double's http
//   listener), with a user and password, or with a fragment. Its
//   `announcedSize` replaces the size the record announces (a body longer
//   or shorter than its record).
struct RecoveryServiceState
{
    enum class Answer { Package, AnotherBook, NoDigest, PlainHttp, Credentials, Fragment };
    struct Package
    {
        QByteArray bytes;
        Answer answer = Answer::Package;
        QString key; // the last part of its address, given when first handed out
        std::optional<qint64> announcedSize;
    };

    // Account → book id → its package.
    QHash<QString, QHash<QString, Package>> packages;
    // Account → books whose package is being made.
    QHash<QString, QSet<QString>> preparing;
    int nextKey = 1;
    // The service's own processed package of the account's book, if any.
    std::function<std::optional<QByteArray>(const QString &account, const QString &bookId)>
        heldPackage;
    // Whether the service is processing the account's book now.
    std::function<bool(const QString &account, const QString &bookId)> beingMade;
};

namespace RecoveryRoutes {

std::shared_ptr<RecoveryServiceState> install(ServiceDouble &service);

} // namespace RecoveryRoutes

} // namespace folivo
