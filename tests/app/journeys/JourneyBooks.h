#pragma once

#include "AccountBookPublisher.h"
#include "EventLoopWait.h"
#include "Journey.h"
#include "SyncServiceState.h"

#include "app/AppServices.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <optional>

namespace folivo {

// The journeys' books of another device: the fixture EPUB and PDF with
// their content, chunks and index, made in a folder of their own.
struct JourneyBooks
{
    QTemporaryDir made;
    std::optional<AccountBookFiles> epub = makeAccountBookFiles(
        QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"), made.filePath("epub"));
    std::optional<AccountBookFiles> pdf = makeAccountBookFiles(
        QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf"), made.filePath("pdf"));
};

// The other device's change to the book's record, on the account's current
// revision, as the service applies it.
inline void otherDeviceChange(Journey &journey, const QString &user, const QString &bookId,
                              const QString &action, const QJsonObject &payload = {})
{
    SyncServiceState &sync = journey.service().sync();
    const qint64 base
        = sync.account(user).entities.value("book:" + bookId).value("revision").toInteger();
    QJsonObject operation { { "operationId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
                            { "kind", "book" },
                            { "id", bookId },
                            { "baseRevision", base },
                            { "action", action } };
    if (!payload.isEmpty())
        operation.insert("payload", payload);
    sync.applyOperation(user, operation);
}

// The other device publishes the book: its files go up to the account's
// storage and its record names them. Fails the test when an upload fails
// (check QTest::currentTestFailed()).
inline void publishFromOtherDevice(Journey &journey, const QString &user, const QString &token,
                                   const AccountBookFiles &book)
{
    std::optional<Expected<QJsonObject>> payload;
    auto upload = [&]() -> QCoro::Task<void> {
        payload.emplace(co_await uploadAccountBook(journey.root().syncClient(), token, book));
    };
    (void)upload();
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(payload.has_value(), 120000);
    QVERIFY2(*payload, *payload ? "" : qPrintable(payload->error().toString()));
    otherDeviceChange(journey, user, book.bookId, QStringLiteral("upsert"), **payload);
}

} // namespace folivo
