#pragma once

#include "platform/Expected.h"

#include <QString>

#include <optional>

namespace folivo {

class Defaults;

// Where the current storage scope lives. Before account storage is activated
// on this device, the library, threads, trash and per-book keys are
// device-wide, directly under the state root; once it is activated they
// belong to the signed-in account ("accounts/<hash of the user id>"), or to
// the hash of "signed-out" while nobody is signed in.
//
// Nothing is kept here: every answer is computed at the call from the
// standard defaults and the shared keychain, so callers ask for a folder or
// key at each use and never hold one across a change of user or activation.
// All functions are synchronous and safe from any thread. Directory
// functions return absolute paths and never create, list or check folders.
namespace AccountSyncStorage {

// Device-wide bool default: account storage is active. Set only by
// activation; nothing clears it.
inline const QString storageActivatedKey = QStringLiteral("folivo.accountSync.storageActivated");
// Device-wide: account hash of the account owning the device-wide data.
inline const QString legacyStorageOwnerKey
    = QStringLiteral("folivo.accountSync.legacyStorageOwner");
// Hashed in place of a user id while account storage is active and nobody is
// signed in.
inline const QString signedOutPlaceholder = QStringLiteral("signed-out");

inline const QString localBooksFolderName = QStringLiteral("localBooks");
inline const QString threadsFolderName = QStringLiteral("threads");

// The application's state folder: the application data folder (under
// FOLIVO_HOME when it is set, following it; every test program sets it).
// Not created here.
QString stateRoot();

bool isStorageActivated();

// The keychain's "folivo.userId", only while "folivo.signedIn" is exactly "1".
std::optional<QString> currentUserId();

// The SHA-256 of the UTF-8 bytes as 64 lower-case hexadecimal characters.
QString sha256Hex(const QString &text);

// {state root}/accounts/{hash of userId}, whatever the activation state.
QString accountDirectory(const QString &userId);

// Whether `name` may be used as one folder or file name: only ASCII letters,
// digits, '.', '_' and '-', at most 255 characters, not "." and without "..".
// Names that fail are refused, never rewritten into another name.
bool isSafePathComponent(const QString &name);

// The folder `name` of the current scope: {state root}/{name} before
// activation, {state root}/accounts/{hash of current user or
// "signed-out"}/{name} after it. nullopt when `name` is not a safe path
// component.
std::optional<QString> accountScopedDirectory(const QString &name);
QString localBooksDirectory();
QString threadsDirectory();

// `key` unchanged before activation; after it "folivo.account." + hash of the
// current user (or of "signed-out") + "." + key.
QString scopedDefaultsKey(const QString &key);

// "folivo.accountSync.consent." + hash of userId.
QString syncConsentKey(const QString &userId);
// The bool under the user's consent key; true when absent or not a bool.
bool syncConsentValue(const QString &userId, const Defaults &defaults);
// True with nobody signed in, else the current user's consent value.
bool isSyncAllowedForCurrentUser();
// True only when a user is signed in and their consent key holds true.
bool hasStoredSyncConsent();

// {state root}/sync, created with its parents, or the error saying why it
// could not be created.
Expected<QString> testingBundlesRoot();

} // namespace AccountSyncStorage

} // namespace folivo
