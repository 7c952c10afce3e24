/*
 * Answers in two steps: the first route finds the caller's package for a book and replies with an
 * address and size, the second serves the bytes behind that address. Both work on one shared
 * state, which the caller also gets to fill with packages, faulty answers or callbacks. The link
 * between the steps is the package's key, so a download works only after the first route has
 * handed out its address, unless a test set the key itself.
 */
#include "RecoveryRoutes.h"

#include "ServiceDouble.h"

#include <QPointer>

namespace folivo {

namespace {

// Who is calling: the double's account of the bearer token, else the token.
QString caller(ServiceDouble &service, const ServiceRequest &request)
{
    if (const std::optional<QString> user
        = service.accounts().userForToken(request.header("Authorization")))
        return *user;
    return QString::fromUtf8(request.bearerToken());
}

// PlainHttp swaps the whole address for the http listener's, while Credentials and Fragment add to
// the https one. AnotherBook and NoDigest land in default because they alter the reply, not the
// address.
QString addressOf(ServiceDouble &service, const RecoveryServiceState::Package &package)
{
    const QString path = QStringLiteral("/restored-packages/") + package.key;
    QUrl url = service.tlsUrl(path);
    switch (package.answer) {
    case RecoveryServiceState::Answer::PlainHttp:
        url = service.url(path);
        break;
    case RecoveryServiceState::Answer::Credentials:
        url.setUserName(QStringLiteral("reader"));
        url.setPassword(QStringLiteral("secret"));
        break;
    case RecoveryServiceState::Answer::Fragment:
        url.setFragment(QStringLiteral("part"));
        break;
    default:
        break;
    }
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

std::shared_ptr<RecoveryServiceState> RecoveryRoutes::install(ServiceDouble &service)
{
    auto state = std::make_shared<RecoveryServiceState>();
    // The handler is stored in the double itself, so it holds a QPointer, which turns null once
    // the double is destroyed, instead of a reference that would dangle.
    QPointer<ServiceDouble> double_(&service);

    service.on(
        "GET", QStringLiteral("/api/cloud/books/{id}/restored-files"),
        [state, double_](const ServiceRequest &r) {
            if (r.bearerToken().isEmpty() || !double_)
                return ServiceReply::error(401, QStringLiteral("unauthorized"));
            const QString account = caller(*double_, r);
            const QString book = r.capture(QStringLiteral("id"));
            auto held = state->packages[account].find(book);
            // A package set in the state wins over heldPackage. What heldPackage returns is
            // stored, so later requests reuse those bytes and key without asking again; a newer
            // result shows only once the entry is removed.
            if (held == state->packages[account].end() && state->heldPackage) {
                if (std::optional<QByteArray> bytes = state->heldPackage(account, book)) {
                    RecoveryServiceState::Package made;
                    made.bytes = std::move(*bytes);
                    held = state->packages[account].insert(book, made);
                }
            }
            if (held == state->packages[account].end()) {
                // Checked only when no package was found, so a book that is in preparing but
                // already has a package still answers 200.
                if (state->preparing.value(account).contains(book)
                    || (state->beingMade && state->beingMade(account, book)))
                    return ServiceReply::error(409, QStringLiteral("digest_not_ready"));
                return ServiceReply::error(404, QStringLiteral("not_found"));
            }
            // The key is written into the stored package, so asking again gives the same address;
            // the first package gets "1", the next "2".
            if (held->key.isEmpty())
                held->key = QString::number(state->nextKey++);
            QJsonObject recovery;
            if (held->answer != RecoveryServiceState::Answer::NoDigest)
                recovery.insert(
                    "digest",
                    QJsonObject {
                        { "downloadUrl", addressOf(*double_, *held) },
                        { "byteSize", double(held->announcedSize.value_or(held->bytes.size())) } });
            const QString replyBook = held->answer == RecoveryServiceState::Answer::AnotherBook
                ? book + QStringLiteral("-other")
                : book;
            return ServiceReply::json(
                QJsonObject { { "bookId", replyBook }, { "recovery", recovery } });
        });

    service.on("GET", QStringLiteral("/restored-packages/{key}"), [state](const ServiceRequest &r) {
        const QString key = r.capture(QStringLiteral("key"));
        // Searches the packages of all accounts, since the key alone names a package and the
        // request carries no account. as_const keeps the loop from detaching the shared hash.
        for (const QHash<QString, RecoveryServiceState::Package> &books :
             std::as_const(state->packages)) {
            for (const RecoveryServiceState::Package &package : books) {
                if (package.key == key)
                    return ServiceReply::file(r, package.bytes, "application/zip");
            }
        }
        return ServiceReply::error(404, QStringLiteral("not_found"));
    });
    return state;
}

} // namespace folivo
