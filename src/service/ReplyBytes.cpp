/*
 * Suspends a coroutine on a promise that the reply's signals finish, unless there is already
 * something to act on.
 */
#include "service/ReplyBytes.h"

#include <QFuture>
#include <QNetworkReply>
#include <QPromise>

#include <QCoroFuture>

#include <memory>

namespace folivo {

QCoro::Task<void> waitForReplyBytes(QNetworkReply *reply)
{
    if (reply->bytesAvailable() > 0 || reply->isFinished())
        co_return;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    // Both signals may arrive before the coroutine resumes and destroys context, so only the first
    // finishes the promise.
    const auto settle = [promise] {
        if (!promise->future().isFinished())
            promise->finish();
    };
    QObject context;
    QObject::connect(reply, &QNetworkReply::readyRead, &context, settle);
    QObject::connect(reply, &QNetworkReply::finished, &context, settle);
    co_await future;
}

} // namespace folivo
