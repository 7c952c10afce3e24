/*
 * Turns the activation flag, the keychain's user and a plain name into folder paths and defaults
 * keys for the current scope. A folder name is checked first, then placed either directly under
 * the state root or below the accounts folder and a hash; scoped defaults keys follow the same
 * choice. User ids enter these paths and keys only as hashes. Consent is looked up per user, and
 * its absence means yes to one query and no to another.
 */
#include "sync/journal/AccountSyncStorage.h"

#include "account/Keychain.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace folivo {

namespace AccountSyncStorage {

namespace {

const QString accountsFolderName = QStringLiteral("accounts");

// The root when FOLIVO_HOME does not pin it, computed once per process.
QString fixedStateRoot()
{
    // The static is initialised once even when several threads arrive together; later calls return
    // the same root.
    static const QString root = QDir::cleanPath(AppPaths::dataDir());
    return root;
}

QString scopeHash() { return sha256Hex(currentUserId().value_or(signedOutPlaceholder)); }

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

} // namespace

QString stateRoot()
{
    // A set FOLIVO_HOME is followed at each call, so each test's TestHome
    // gets its own root, as the defaults store does.
    if (!AppPaths::homeOverride().isEmpty())
        return QDir::cleanPath(AppPaths::dataDir());
    return fixedStateRoot();
}

bool isStorageActivated() { return Defaults::standard().boolean(storageActivatedKey, false); }

std::optional<QString> currentUserId()
{
    Keychain &keychain = Keychain::shared();
    std::optional<QString> userId = keychain.readString(Keychain::userIdKey);
    if (!userId)
        return std::nullopt;
    // A flag that is missing or holds other text differs from "1", so a user id still in the
    // keychain without it counts as signed out.
    if (keychain.readString(Keychain::signedInKey) != QStringLiteral("1"))
        return std::nullopt;
    return userId;
}

QString sha256Hex(const QString &text) { return Sha256::hex(text.toUtf8()); }

QString accountDirectory(const QString &userId)
{
    return join(join(stateRoot(), accountsFolderName), sha256Hex(userId));
}

bool isSafePathComponent(const QString &name)
{
    // The two-dot test looks anywhere in the name, so "a..b" is refused too, while a leading dot
    // as in ".cache" passes.
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".")
        || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // The ranges are spelled out because QChar's own letter test would also accept letters
        // outside ASCII.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '.' || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> accountScopedDirectory(const QString &name)
{
    if (!isSafePathComponent(name))
        return std::nullopt;
    if (!isStorageActivated())
        return join(stateRoot(), name);
    return join(join(join(stateRoot(), accountsFolderName), scopeHash()), name);
}

// The constant consists of ASCII letters and passes the name check, so the optional holds a value
// here.
QString localBooksDirectory() { return *accountScopedDirectory(localBooksFolderName); }

QString threadsDirectory() { return *accountScopedDirectory(threadsFolderName); }

QString scopedDefaultsKey(const QString &key)
{
    if (!isStorageActivated())
        return key;
    return QStringLiteral("folivo.account.") + scopeHash() + QLatin1Char('.') + key;
}

QString syncConsentKey(const QString &userId)
{
    return QStringLiteral("folivo.accountSync.consent.") + sha256Hex(userId);
}

bool syncConsentValue(const QString &userId, const Defaults &defaults)
{
    const QVariant value = defaults.value(syncConsentKey(userId));
    // A value of another type, such as the text "false", is not converted: it counts as no answer
    // and gives true.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return true;
}

bool isSyncAllowedForCurrentUser()
{
    const std::optional<QString> userId = currentUserId();
    if (!userId)
        return true;
    return syncConsentValue(*userId, Defaults::standard());
}

bool hasStoredSyncConsent()
{
    const std::optional<QString> userId = currentUserId();
    if (!userId)
        return false;
    // With nothing stored this gives false, where syncConsentValue gives true for the same user.
    return Defaults::standard().boolean(syncConsentKey(*userId), false);
}

Expected<QString> testingBundlesRoot()
{
    const QString path = join(stateRoot(), QStringLiteral("sync"));
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return path;
    return Error(QStringLiteral("folivo.accountStorage"), 1,
                 QStringLiteral("Cannot create the folder %1.").arg(path));
}

} // namespace AccountSyncStorage

} // namespace folivo
