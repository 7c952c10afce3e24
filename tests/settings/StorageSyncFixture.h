#pragma once

// What the Storage & Sync tests share: a root signed in to an account of the
// service double, paused on this device so that the page's status pass
// turns nothing on by itself, and library books written through the store.

#include "ServiceDouble.h"
#include "TestServices.h"

#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "service/BookContentResponse.h"

#include <QUuid>

#include <memory>

namespace folivo {

inline std::unique_ptr<TestServices> storageSyncRoot(ServiceDouble &service, const QString &userId,
                                                     bool signedIn, bool paused = true)
{
    TestServices::Options options;
    options.serviceAddress = service.baseUrl();
    options.signedIn = signedIn;
    if (signedIn) {
        const QString device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        options.userId = userId;
        options.token = service.accounts().signIn(userId, device);
        options.deviceId = device;
    }
    auto services = std::make_unique<TestServices>(options);
    (*services)->defaults().setValue(WindowPromptOwnership::cloudNoticeShownKey, true);
    if (signedIn && paused)
        (*services)->defaults().setValue(AccountSyncStorage::syncConsentKey(userId), false);
    return services;
}

// A book of one text unit, the `order`-th imported.
inline bool addLibraryBook(const QString &id, const QString &title, int order)
{
    BookContentResponse content;
    content.book.id = id;
    content.book.title = title;
    content.book.author = QStringLiteral("A. Writer");
    content.book.format = QStringLiteral("txt");
    content.book.importedAt
        = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(60 * order);
    Unit unit;
    unit.uid = id + QStringLiteral("-u1");
    unit.bookId = id;
    unit.chapterId = QStringLiteral("c1");
    unit.text = QStringLiteral("The first line.");
    content.units.append(unit);
    return LocalBookStore::saveContent(content).hasValue();
}

} // namespace folivo
