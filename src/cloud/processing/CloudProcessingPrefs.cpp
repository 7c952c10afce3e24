/*
 * Reads and sets the stored consent and notice flags, and separately decides from a session and a
 * consent value whether a digest may start.
 */
#include "cloud/processing/CloudProcessingPrefs.h"

#include "platform/Defaults.h"

namespace folivo {

bool CloudProcessingPrefs::isAIDataSharingConsented(const Defaults &defaults)
{
    return defaults.boolean(consentKey, false);
}

bool CloudProcessingPrefs::shouldShowUnifiedDigestNotice(const Defaults &defaults)
{
    // With consent given, this is true until markUnifiedDigestNoticeShown() has run; without
    // consent it is false whatever the notice flag says.
    return isAIDataSharingConsented(defaults) && !defaults.boolean(unifiedDigestNoticeKey, false);
}

void CloudProcessingPrefs::markUnifiedDigestNoticeShown(Defaults &defaults)
{
    defaults.setValue(unifiedDigestNoticeKey, true);
}

DigestPreflight::Outcome DigestPreflight::evaluate(const std::optional<QString> &token,
                                                   bool consented)
{
    // The argument is a bool, so this picks the other overload and does not call itself.
    return evaluate(token && !token->isEmpty(), consented);
}

DigestPreflight::Outcome DigestPreflight::evaluate(bool signedIn, bool consented)
{
    // With both missing the answer is needsSignIn; consent comes up once a session exists.
    if (!signedIn)
        return Outcome::needsSignIn;
    return consented ? Outcome::ready : Outcome::needsConsent;
}

QString DigestPreflight::name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ready:
        return QStringLiteral("ready");
    case Outcome::needsConsent:
        return QStringLiteral("needsConsent");
    case Outcome::needsSignIn:
        return QStringLiteral("needsSignIn");
    }
    return QString();
}

} // namespace folivo
