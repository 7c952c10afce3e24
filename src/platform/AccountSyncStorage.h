#pragma once

#include "platform/Expected.h"

#include <QReadWriteLock>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class Defaults;

// Where the current storage scope lives. Before account storage is activated
// on this device, the library, threads, trash and per-book keys are
// device-wide, directly under the state root; once it is activated they
// belong to the signed-in account ("accounts/<hash of the user id>"), or to
// the hash of "signed-out" while nobody is signed in.
//
// Nothing about the scope is kept here: every answer is computed at the call
// from the defaults and the sign-in state, so callers ask for a folder or key
// at each use and never hold one across a change of user or activation. The
// locations (state root, bundles root) are fixed at construction: the
// composition root passes the application's, a test its own folder. All
// functions are synchronous and safe from any thread. Directory functions
// return absolute paths and, but for bundlesRootPath(), never create, list
// or check folders.
//
// A writer that asks for several paths of one book in turn (an import: its
// original, its reader document, its content) holds a WritePass from its
// first path to its last write, and a change of activation is made under a
// ScopeSwitch, which waits for the passes held and holds new ones back until
// it ends: a book's files all land in one scope, never its original in the
// device's folder and its content in the account's.
class AccountSyncStorage
{
public:
    // What the passes and switches hold, shared: a switch made on another
    // thread (the keychain's) can outlive the storage it was taken from.
    struct ScopeLock
    {
        // Recursive: a pass taken inside another on one thread must not
        // queue behind a switch that waits for the outer one.
        QReadWriteLock lock { QReadWriteLock::Recursive };
        std::atomic<int> waitingSwitches { 0 };
    };

    class WritePass
    {
    public:
        explicit WritePass(const AccountSyncStorage &storage);
        ~WritePass();
        WritePass(const WritePass &) = delete;
        WritePass &operator=(const WritePass &) = delete;

    private:
        const std::shared_ptr<ScopeLock> m_scope;
    };

    class ScopeSwitch
    {
    public:
        explicit ScopeSwitch(const AccountSyncStorage &storage);
        explicit ScopeSwitch(std::shared_ptr<ScopeLock> scope);
        ~ScopeSwitch();
        ScopeSwitch(const ScopeSwitch &) = delete;
        ScopeSwitch &operator=(const ScopeSwitch &) = delete;

    private:
        const std::shared_ptr<ScopeLock> m_scope;
    };

    // Device-wide bool default: account storage is active. Set only by
    // activation; nothing clears it.
    static inline const QString storageActivatedKey
        = QStringLiteral("folivo.accountSync.storageActivated");
    // Device-wide: account hash of the account owning the device-wide data.
    static inline const QString legacyStorageOwnerKey
        = QStringLiteral("folivo.accountSync.legacyStorageOwner");
    // Hashed in place of a user id while account storage is active and nobody
    // is signed in.
    static inline const QString signedOutPlaceholder = QStringLiteral("signed-out");

    static inline const QString localBooksFolderName = QStringLiteral("localBooks");
    static inline const QString threadsFolderName = QStringLiteral("threads");

    // The keychain's "folivo.userId" and "folivo.signedIn" items as they are
    // stored now (nothing for a missing item).
    struct SignInState
    {
        std::optional<QString> userId;
        std::optional<QString> signedIn;
    };
    using SignInReader = std::function<SignInState()>;

    struct Locations
    {
        // The application's state folder (not created here).
        QString stateRoot;
        // The root of the book bundle folders.
        QString bundlesRoot;
    };

    AccountSyncStorage(Defaults &defaults, SignInReader signIn, Locations locations);
    AccountSyncStorage(const AccountSyncStorage &) = delete;
    AccountSyncStorage &operator=(const AccountSyncStorage &) = delete;

    Defaults &defaults() const { return m_defaults; }

    QString stateRoot() const { return m_locations.stateRoot; }
    // The bundles root, created (with its parents) on every call; a failure
    // to create it is ignored and the path returned all the same.
    QString bundlesRootPath() const;

    bool isStorageActivated() const;

    // The "folivo.userId", only while "folivo.signedIn" is exactly "1".
    std::optional<QString> currentUserId() const;

    // The SHA-256 of the UTF-8 bytes as 64 lower-case hexadecimal characters.
    static QString sha256Hex(const QString &text);

    // {state root}/accounts/{hash of userId}, whatever the activation state.
    QString accountDirectory(const QString &userId) const;

    // Whether `name` may be used as one folder or file name: only ASCII
    // letters, digits, '.', '_' and '-', at most 255 characters, not "." and
    // without "..". Names that fail are refused, never rewritten into another
    // name.
    static bool isSafePathComponent(const QString &name);

    // Whether `fileName` is one a library writer gives a file before renaming
    // it into place (".sync-", ".download-", ".backup-"): half-written or
    // about to go, nobody's book file.
    static bool isWriterTemporary(const QString &fileName);

    // The folder `name` of the current scope: {state root}/{name} before
    // activation, {state root}/accounts/{hash of current user or
    // "signed-out"}/{name} after it. nullopt when `name` is not a safe path
    // component.
    std::optional<QString> accountScopedDirectory(const QString &name) const;
    QString localBooksDirectory() const;
    QString threadsDirectory() const;

    // `key` unchanged before activation; after it "folivo.account." + hash of
    // the current user (or of "signed-out") + "." + key.
    QString scopedDefaultsKey(const QString &key) const;

    // "folivo.accountSync.consent." + hash of userId.
    static QString syncConsentKey(const QString &userId);
    // The account's own key holding the hash of its e-mail address (never
    // the address): an address names one account at a time, so a folder
    // whose account had the address of another signing in now is a deleted
    // account's. "folivo.account." + hash of userId + ".folivo.accountAddress".
    static QString accountAddressKey(const QString &userId);
    // The same key for the account of that hash (a folder's name).
    static QString accountAddressKeyOfHash(const QString &hash);
    // What that key holds: the hash of the trimmed, lower-cased address.
    static QString addressHash(const QString &email);
    // The bool under the user's consent key; true when absent or not a bool.
    static bool syncConsentValue(const QString &userId, const Defaults &defaults);
    // True with nobody signed in, else the current user's consent value.
    bool isSyncAllowedForCurrentUser() const;
    // True only when a user is signed in and their consent key holds true.
    bool hasStoredSyncConsent() const;

    // Switches that wait for write passes to end.
    int waitingScopeSwitches() const { return m_scope->waitingSwitches.load(); }
    std::shared_ptr<ScopeLock> scopeLock() const { return m_scope; }

private:
    QString scopeHash() const;

    Defaults &m_defaults;
    const SignInReader m_signIn;
    const Locations m_locations;
    const std::shared_ptr<ScopeLock> m_scope = std::make_shared<ScopeLock>();
};

} // namespace folivo
