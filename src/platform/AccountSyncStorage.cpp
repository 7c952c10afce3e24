/*
 * Works out folders and defaults keys for the current storage scope from the activation flag and
 * the sign-in state, both read afresh at each call. Before activation names and keys pass through
 * unchanged; afterwards a hash of the user id, or of a placeholder, becomes part of them. The path
 * functions take no lock themselves: a caller that needs several answers from one scope holds a
 * WritePass, which shares a read-write lock with ScopeSwitch.
 */
#include "platform/AccountSyncStorage.h"

#include "platform/Defaults.h"
#include "platform/Sha256.h"

#include <QDir>

namespace folivo {

namespace {

const QString accountsFolderName = QStringLiteral("accounts");

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

} // namespace

// cleanPath() drops a trailing slash, so "/s/" becomes "/s" and join() yields "/s/accounts" with a
// single separator.
AccountSyncStorage::AccountSyncStorage(Defaults &defaults, SignInReader signIn, Locations locations)
    : m_defaults(defaults)
    , m_signIn(std::move(signIn))
    , m_locations { QDir::cleanPath(locations.stateRoot), QDir::cleanPath(locations.bundlesRoot) }
{
}

// Copies the shared pointer, so the lock lives until the pass ends, whatever becomes of the
// storage.
AccountSyncStorage::WritePass::WritePass(const AccountSyncStorage &storage)
    : m_scope(storage.m_scope)
{
    m_scope->lock.lockForRead();
}

// A recursive lock counts its holders by thread, so a pass must end on the thread that began it.
AccountSyncStorage::WritePass::~WritePass() { m_scope->lock.unlock(); }

AccountSyncStorage::ScopeSwitch::ScopeSwitch(const AccountSyncStorage &storage)
    : ScopeSwitch(storage.m_scope)
{
}

// The calling thread must not hold a WritePass: a recursive lock can't go from reading to writing
// within one thread, and the switch would wait for itself.
AccountSyncStorage::ScopeSwitch::ScopeSwitch(std::shared_ptr<ScopeLock> scope)
    : m_scope(std::move(scope))
{
    // Raised before blocking and lowered once the lock is held, so the count covers switches still
    // waiting and not the one in progress.
    ++m_scope->waitingSwitches;
    m_scope->lock.lockForWrite();
    --m_scope->waitingSwitches;
}

AccountSyncStorage::ScopeSwitch::~ScopeSwitch() { m_scope->lock.unlock(); }

QString AccountSyncStorage::bundlesRootPath() const
{
    QDir().mkpath(m_locations.bundlesRoot);
    return m_locations.bundlesRoot;
}

bool AccountSyncStorage::isStorageActivated() const
{
    return m_defaults.boolean(storageActivatedKey, false);
}

std::optional<QString> AccountSyncStorage::currentUserId() const
{
    if (!m_signIn)
        return std::nullopt;
    const SignInState state = m_signIn();
    // Both items must agree: a user id left in place with "signedIn" missing or "0" counts as
    // signed out.
    if (!state.userId || state.signedIn != QStringLiteral("1"))
        return std::nullopt;
    return state.userId;
}

QString AccountSyncStorage::sha256Hex(const QString &text)
{
    // Nearly every call hashes the signed-in user's id, for each path of each
    // book a pass over the library looks at: the last one is kept per thread.
    thread_local QString lastText;
    thread_local QString lastHex;
    // An empty lastHex marks a thread that has hashed nothing yet. Comparing texts alone would
    // fail for an empty first text, which equals the initial lastText and would get back an empty
    // hash.
    if (lastHex.isEmpty() || text != lastText) {
        lastHex = Sha256::hex(text.toUtf8());
        lastText = text;
    }
    return lastHex;
}

QString AccountSyncStorage::scopeHash() const
{
    return sha256Hex(currentUserId().value_or(signedOutPlaceholder));
}

QString AccountSyncStorage::accountDirectory(const QString &userId) const
{
    return join(join(stateRoot(), accountsFolderName), sha256Hex(userId));
}

bool AccountSyncStorage::isWriterTemporary(const QString &fileName)
{
    static const QLatin1String prefixes[]
        = { QLatin1String(".sync-"), QLatin1String(".download-"), QLatin1String(".backup-") };
    for (const QLatin1String &prefix : prefixes) {
        if (fileName.startsWith(prefix))
            return true;
    }
    return false;
}

bool AccountSyncStorage::isSafePathComponent(const QString &name)
{
    // Any ".." is refused, so "a..b" fails as well, while ".cache" passes.
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".")
        || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Spelled out as ASCII ranges because QChar's letter tests would also accept letters such
        // as "é". A slash fails too, so a name can't span two folders.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '.' || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> AccountSyncStorage::accountScopedDirectory(const QString &name) const
{
    // Checked before the activation flag, so a bad name is refused in either state.
    if (!isSafePathComponent(name))
        return std::nullopt;
    if (!isStorageActivated())
        return join(stateRoot(), name);
    return join(join(join(stateRoot(), accountsFolderName), scopeHash()), name);
}

QString AccountSyncStorage::localBooksDirectory() const
{
    // Dereferenced without a check because the constant consists of letters only; a new folder
    // name must pass isSafePathComponent() too.
    return *accountScopedDirectory(localBooksFolderName);
}

QString AccountSyncStorage::threadsDirectory() const
{
    return *accountScopedDirectory(threadsFolderName);
}

QString AccountSyncStorage::scopedDefaultsKey(const QString &key) const
{
    if (!isStorageActivated())
        return key;
    return QStringLiteral("folivo.account.") + scopeHash() + QLatin1Char('.') + key;
}

QString AccountSyncStorage::syncConsentKey(const QString &userId)
{
    return QStringLiteral("folivo.accountSync.consent.") + sha256Hex(userId);
}

QString AccountSyncStorage::accountAddressKey(const QString &userId)
{
    return accountAddressKeyOfHash(sha256Hex(userId));
}

QString AccountSyncStorage::accountAddressKeyOfHash(const QString &hash)
{
    // Has the shape scopedDefaultsKey() gives after activation, but is built for any account and
    // whatever the activation state.
    return QStringLiteral("folivo.account.") + hash + QStringLiteral(".folivo.accountAddress");
}

QString AccountSyncStorage::addressHash(const QString &email)
{
    // Hashes directly and not through sha256Hex(), which leaves that function's remembered user id
    // in place.
    return Sha256::hex(email.trimmed().toLower().toUtf8());
}

bool AccountSyncStorage::syncConsentValue(const QString &userId, const Defaults &defaults)
{
    const QVariant value = defaults.value(syncConsentKey(userId));
    // The type is checked, not converted: a stored string "false" is no bool and so reads as true.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return true;
}

bool AccountSyncStorage::isSyncAllowedForCurrentUser() const
{
    const std::optional<QString> userId = currentUserId();
    if (!userId)
        return true;
    return syncConsentValue(*userId, m_defaults);
}

bool AccountSyncStorage::hasStoredSyncConsent() const
{
    const std::optional<QString> userId = currentUserId();
    if (!userId)
        return false;
    // The default here is the opposite of syncConsentValue(): for a signed-in user with no stored
    // key this is false, while isSyncAllowedForCurrentUser() is true.
    return m_defaults.boolean(syncConsentKey(*userId), false);
}

} // namespace folivo
