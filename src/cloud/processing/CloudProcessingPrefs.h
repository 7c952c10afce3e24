#pragma once

#include <QString>

#include <optional>

namespace folivo {

class Defaults;

// The two device-wide flags around cloud processing. Both are plain
// defaults (not scoped to the account); a missing value reads as false.
// Watch them through Defaults::changed with the keys below.
namespace CloudProcessingPrefs {

inline const QString consentKey = QStringLiteral("aiDataSharingConsented");
inline const QString unifiedDigestNoticeKey
    = QStringLiteral("folivo.cloud.unifiedDigestNotice.shown");

bool isAIDataSharingConsented(const Defaults &defaults);
// Only a user who agreed to AI data processing is told that imported books
// are now processed in the cloud, and only until the notice is acknowledged.
bool shouldShowUnifiedDigestNotice(const Defaults &defaults);
void markUnifiedDigestNoticeShown(Defaults &defaults);

} // namespace CloudProcessingPrefs

// Whether cloud processing may start: a session comes before consent.
namespace DigestPreflight {

enum class Outcome { ready, needsConsent, needsSignIn };

Outcome evaluate(bool signedIn, bool consented);
// Signed in means a bearer token that is not empty.
Outcome evaluate(const std::optional<QString> &token, bool consented);
// The case name ("ready", "needsConsent", "needsSignIn").
QString name(Outcome outcome);

} // namespace DigestPreflight

} // namespace folivo
