#pragma once

#include "DoubleAccounts.h"
#include "ServiceReply.h"

#include <memory>

namespace folivo {

class ServiceDouble;

// The account endpoints of the service double, served from DoubleAccounts:
//   POST   api/auth/email/request   {email, purpose?}: a code is sent (404
//          "not_registered" for a login of an unknown address, 409
//          "already_registered" for a sign-up of a known one)
//   POST   api/auth/email/verify    {email, code, deviceId, existingOnly?}:
//          {userId, token, signedIn, merged}; the code expires after ten
//          minutes and allows five attempts; with a bearer token of a
//          signed-in account and an unknown address it links the address
//   POST   api/auth/apple           the test identity token only
//   GET    api/auth/requirement     {requireAccount}
//   GET    api/account/consent      {termsVersion, aiVersion} (null when absent)
//   POST   api/account/consent      records both versions
//   POST   api/account/consent/revoke-ai
//   POST   api/auth/signout         revokes the token
//   DELETE api/account              deletes the account, signs out its devices
//   GET    api/devices              the account's devices, this one marked current;
//          for a token of a deleted account 401 {"error" and "code":
//          "account_deleted", "userId": the deleted account's} (a bare 401
//          when DoubleAccounts::answersAccountGone is off)
//   DELETE api/devices/{id}          signs that device out (its token then gets 401)
// Every request with a bearer token that is not (or no longer) signed in gets
// 401 {"error": "unauthorized"}.
namespace AccountRoutes {

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts);

// The faults of the service these endpoints meet, for tests to queue on a
// route (service.enqueue("POST", "/api/account/consent", {Faults::badGateway()})).
namespace Faults {
ServiceReply unauthorized();
ServiceReply accountRequired();
// A 403 carrying the consent response header.
ServiceReply consentRejected();
ServiceReply badGateway();
// 503 that the session's requests retry.
ServiceReply authUnavailable();
// 503 without "auth_unavailable".
ServiceReply unavailable();
ServiceReply stall();
} // namespace Faults

} // namespace AccountRoutes

} // namespace folivo
