/*
 * Holds accounts, signed-in devices and one-time codes in memory, and converts all but the codes
 * to and from JSON. A code sign-in runs sendCode(), checkCode(), a lookup or createAccount(), and
 * then signIn(), whose token identifies the device in later requests. These steps don't call or
 * check one another, so the caller must keep the order. Token lookups scan the device list, which
 * makes removing a device the way to end its session. Changes are reported through changed() once
 * they are in place.
 */
#include "DoubleAccounts.h"

#include "ServiceRequest.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QUuid>

namespace folivo {

namespace {

// Writes an unset value as JSON null, which keeps it distinct from an empty string when it is read
// back.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Anything but a string, a missing key included, reads as unset.
std::optional<QString> optionalText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// isRevokedToken() recognizes tokens by this prefix, so the two must change together.
QString newToken()
{
    // Opaque, printable, and never the same twice.
    return QStringLiteral("dbl_") + QUuid::createUuid().toString(QUuid::Id128)
        + QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

QString DoubleAccounts::normalizedEmail(const QString &email) { return email.trimmed().toLower(); }

bool DoubleAccounts::isPlausibleEmail(const QString &email)
{
    const QString address = normalizedEmail(email);
    if (address.isEmpty() || address.size() > maxEmailLength)
        return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // Requires exactly one @ with something on both sides: the first and last positions must agree
    // and lie at neither end.
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1)
        return false;
    // Outer spaces were trimmed by the normalizing above, so this rejects those inside the
    // address.
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return address.mid(at + 1).contains(QLatin1Char('.'));
}

std::optional<QString> DoubleAccounts::userForToken(const QByteArray &authorizationHeader) const
{
    const QByteArray value = authorizationHeader.trimmed();
    static const QByteArray scheme = "bearer ";
    // The scheme matches in any case, but the token is cut from the original value and keeps its
    // own: "BEARER dbl_Ab" gives "dbl_Ab". A header of just "Bearer " is trimmed to six
    // characters, shorter than the seven of the scheme, and is rejected.
    if (value.size() <= scheme.size() || !value.toLower().startsWith(scheme))
        return std::nullopt;
    const QString token = QString::fromUtf8(value.mid(scheme.size()).trimmed());
    if (const std::optional<Device> device = deviceForToken(token))
        return device->userId;
    return std::nullopt;
}

std::optional<QString> DoubleAccounts::userForRequest(const ServiceRequest &request) const
{
    return userForToken(request.header("Authorization"));
}

// Judged by form and absence alone: a token with the prefix that no device holds counts as
// revoked, even if it was never issued. Tokens of deleted accounts count too;
// deletedAccountForToken() tells those apart.
bool DoubleAccounts::isRevokedToken(const QString &token) const
{
    return token.startsWith(QLatin1String("dbl_")) && !deviceForToken(token);
}

std::optional<DoubleAccounts::Device> DoubleAccounts::deviceForToken(const QString &token) const
{
    if (token.isEmpty())
        return std::nullopt;
    // The caller gets a copy, so editing it doesn't alter the stored device. touch() runs its own
    // loop by reference for that reason.
    for (const Device &device : m_devices) {
        if (device.token == token)
            return device;
    }
    return std::nullopt;
}

void DoubleAccounts::touch(const QString &token)
{
    for (Device &device : m_devices) {
        if (device.token == token) {
            device.lastSeenAt = now();
            changed();
            return;
        }
    }
}

std::optional<DoubleAccounts::Account> DoubleAccounts::account(const QString &userId) const
{
    const auto found = m_accounts.constFind(userId);
    if (found == m_accounts.cend())
        return std::nullopt;
    return *found;
}

std::optional<DoubleAccounts::Account> DoubleAccounts::accountByEmail(const QString &email) const
{
    const QString address = normalizedEmail(email);
    // Accounts may have an empty address; without this check an empty query would find one of
    // them.
    if (address.isEmpty())
        return std::nullopt;
    for (const Account &account : m_accounts) {
        if (account.email == address)
            return account;
    }
    return std::nullopt;
}

QList<DoubleAccounts::Device> DoubleAccounts::devices(const QString &userId) const
{
    QList<Device> found;
    for (const Device &device : m_devices) {
        if (device.userId == userId)
            found.append(device);
    }
    return found;
}

QString DoubleAccounts::pendingCode(const QString &email) const
{
    const auto found = m_codes.constFind(normalizedEmail(email));
    // Returns a code only while checkCode() would still accept it. A code expires at the very
    // moment of expiresAt, in both methods. A stale entry stays in place here, as this method
    // changes nothing.
    if (found == m_codes.cend() || found->expiresAt <= now() || found->attemptsLeft <= 0)
        return {};
    return found->code;
}

QString DoubleAccounts::createAccount(const QString &email, const QString &provider)
{
    Account account;
    // Ids count up and the counter is saved with the state, so a deleted user's id isn't handed
    // out again. The address isn't compared with existing accounts; use accountByEmail() first
    // where it must be unique.
    account.userId = QStringLiteral("user-%1").arg(m_nextUser++);
    account.email = normalizedEmail(email);
    account.provider = provider;
    m_accounts.insert(account.userId, account);
    changed();
    return account.userId;
}

// Doesn't verify that the user exists, so pass the id of a known account.
QString DoubleAccounts::signIn(const QString &userId, const QString &deviceId, const QString &name,
                               const QString &platform)
{
    const QString id
        = deviceId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : deviceId;
    // Signing in again with the same device id replaces the old entry, whichever user it belonged
    // to, and its old token stops working.
    m_devices.removeIf([&id](const Device &device) { return device.id == id; });
    Device device;
    device.id = id;
    device.userId = userId;
    device.token = newToken();
    device.name = name.isEmpty() ? QStringLiteral("Unnamed device") : name;
    device.platform = platform.isEmpty() ? QStringLiteral("linux") : platform;
    device.lastSeenAt = now();
    m_devices.append(device);
    changed();
    return device.token;
}

// Both versions are replaced together: passing no value clears that consent, so pass the current
// one to keep it. An unknown user is ignored without a report.
void DoubleAccounts::setConsent(const QString &userId, std::optional<QString> termsVersion,
                                std::optional<QString> aiVersion)
{
    const auto found = m_accounts.find(userId);
    if (found == m_accounts.end())
        return;
    found->termsVersion = std::move(termsVersion);
    found->aiVersion = std::move(aiVersion);
    changed();
}

void DoubleAccounts::setEmail(const QString &userId, const QString &email)
{
    const auto found = m_accounts.find(userId);
    if (found == m_accounts.end())
        return;
    found->email = normalizedEmail(email);
    changed();
}

// Ends one session and leaves the account in place. An unknown token returns false and reports no
// change.
bool DoubleAccounts::revokeToken(const QString &token)
{
    const qsizetype removed
        = m_devices.removeIf([&token](const Device &device) { return device.token == token; });
    if (removed > 0)
        changed();
    return removed > 0;
}

bool DoubleAccounts::removeDevice(const QString &userId, const QString &deviceId)
{
    // Both ids must match, so knowing a device's id isn't enough to remove it from another user.
    const qsizetype removed = m_devices.removeIf(
        [&](const Device &device) { return device.userId == userId && device.id == deviceId; });
    if (removed > 0)
        changed();
    return removed > 0;
}

void DoubleAccounts::deleteAccount(const QString &userId)
{
    // The tokens must be noted before the devices are removed below, as the device list is where
    // they are found.
    for (const Device &device : std::as_const(m_devices)) {
        if (device.userId == userId)
            m_deletedTokens.insert(device.token, userId);
    }
    m_accounts.remove(userId);
    m_devices.removeIf([&userId](const Device &device) { return device.userId == userId; });
    // By now the account and its devices are gone, so lookups made in the callback find nothing.
    // It runs before changed(), so what it alters is in place when the change is reported. Both
    // also run for an unknown user id.
    if (onAccountDeleted)
        onAccountDeleted(userId);
    changed();
}

std::optional<QString> DoubleAccounts::deletedAccountForToken(const QString &token) const
{
    const auto found = m_deletedTokens.constFind(token);
    if (token.isEmpty() || found == m_deletedTokens.cend())
        return std::nullopt;
    return *found;
}

QString DoubleAccounts::sendCode(const QString &email)
{
    const QString address = normalizedEmail(email);
    Code code;
    // A random code is 0 to 999999, padded with zeros to six digits: 42 becomes "000042".
    code.code = fixedCode ? *fixedCode
                          : QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000),
                                                     6, 10, QLatin1Char('0'));
    code.expiresAt = now().addSecs(std::chrono::seconds(codeLifetime).count());
    code.attemptsLeft = codeAttempts;
    // Replaces an earlier code for the address: the old one stops working, and the lifetime and
    // attempts start afresh.
    m_codes.insert(address, code);
    // The code is stored first, so the callback can already have it checked or read it with
    // pendingCode().
    if (onCodeSent)
        onCodeSent(address, code.code);
    changed();
    return code.code;
}

DoubleAccounts::CodeCheck DoubleAccounts::checkCode(const QString &email, const QString &code)
{
    const QString address = normalizedEmail(email);
    const QString typed = code.trimmed();
    // The fixed code of a local trial signs in any address, sent or not.
    if (fixedCode && typed == *fixedCode) {
        m_codes.remove(address);
        changed();
        return CodeCheck::accepted;
    }
    const auto found = m_codes.find(address);
    if (found == m_codes.end())
        return CodeCheck::missing;
    // Tested before the code is compared, so the right code typed too late is still expired. The
    // entry is erased, and the next try reports missing.
    if (found->expiresAt <= now()) {
        m_codes.erase(found);
        changed();
        return CodeCheck::expired;
    }
    // A code works once. It is compared before the attempts are counted down, so the right code is
    // accepted on the last attempt too.
    if (found->code == typed) {
        m_codes.erase(found);
        changed();
        return CodeCheck::accepted;
    }
    // With three attempts left, two wrong codes give wrong and the third gives exhausted and
    // erases the code; a fourth try finds it missing.
    if (--found->attemptsLeft <= 0) {
        m_codes.erase(found);
        changed();
        return CodeCheck::exhausted;
    }
    changed();
    return CodeCheck::wrong;
}

// Pending codes are left out, so they don't outlive a save and restore. Device tokens are written
// as they are, which keeps sessions usable afterwards.
QJsonObject DoubleAccounts::toJson() const
{
    QJsonArray accounts;
    for (const Account &account : m_accounts) {
        accounts.append(
            QJsonObject { { QStringLiteral("userId"), account.userId },
                          { QStringLiteral("email"), account.email },
                          { QStringLiteral("provider"), account.provider },
                          { QStringLiteral("termsVersion"), optionalText(account.termsVersion) },
                          { QStringLiteral("aiVersion"), optionalText(account.aiVersion) } });
    }
    QJsonArray devices;
    for (const Device &device : m_devices) {
        // The time format must match the one restore() parses, milliseconds included.
        devices.append(QJsonObject {
            { QStringLiteral("id"), device.id },
            { QStringLiteral("userId"), device.userId },
            { QStringLiteral("token"), device.token },
            { QStringLiteral("name"), device.name },
            { QStringLiteral("platform"), device.platform },
            { QStringLiteral("lastSeenAt"), device.lastSeenAt.toString(Qt::ISODateWithMs) } });
    }
    QJsonObject deletedTokens;
    for (auto it = m_deletedTokens.cbegin(); it != m_deletedTokens.cend(); ++it)
        deletedTokens.insert(it.key(), it.value());
    return { { QStringLiteral("accounts"), accounts },
             { QStringLiteral("devices"), devices },
             { QStringLiteral("deletedTokens"), deletedTokens },
             { QStringLiteral("nextUser"), m_nextUser } };
}

void DoubleAccounts::restore(const QJsonObject &json)
{
    // Replaces the whole state instead of merging, pending codes included, and doesn't call
    // changed().
    m_accounts.clear();
    m_devices.clear();
    m_deletedTokens.clear();
    m_codes.clear();
    // Accounts come first because the devices and deleted tokens below are checked against them.
    // An entry without a user id is skipped.
    for (const QJsonValue &value : json.value(QLatin1String("accounts")).toArray()) {
        const QJsonObject o = value.toObject();
        Account account;
        account.userId = o.value(QLatin1String("userId")).toString();
        if (account.userId.isEmpty())
            continue;
        account.email = o.value(QLatin1String("email")).toString();
        account.provider = o.value(QLatin1String("provider")).toString();
        account.termsVersion = optionalText(o.value(QLatin1String("termsVersion")));
        account.aiVersion = optionalText(o.value(QLatin1String("aiVersion")));
        m_accounts.insert(account.userId, account);
    }
    for (const QJsonValue &value : json.value(QLatin1String("devices")).toArray()) {
        const QJsonObject o = value.toObject();
        Device device;
        device.id = o.value(QLatin1String("id")).toString();
        device.userId = o.value(QLatin1String("userId")).toString();
        device.token = o.value(QLatin1String("token")).toString();
        device.name = o.value(QLatin1String("name")).toString();
        device.platform = o.value(QLatin1String("platform")).toString();
        device.lastSeenAt = QDateTime::fromString(o.value(QLatin1String("lastSeenAt")).toString(),
                                                  Qt::ISODateWithMs);
        // Drops a device that has no token or whose account wasn't restored, so each restored
        // token leads to an existing account.
        if (!device.token.isEmpty() && m_accounts.contains(device.userId))
            m_devices.append(device);
    }
    const QJsonObject deletedTokens = json.value(QLatin1String("deletedTokens")).toObject();
    for (auto it = deletedTokens.constBegin(); it != deletedTokens.constEnd(); ++it) {
        // Kept only if the account is really absent; a token can't stand for a deleted account
        // that was just restored.
        if (it.value().isString() && !m_accounts.contains(it.value().toString()))
            m_deletedTokens.insert(it.key(), it.value().toString());
    }
    // A missing, zero or negative counter becomes 1, so ids start at "user-1"; a saved 5 makes the
    // next one "user-5".
    m_nextUser = std::max(1, json.value(QLatin1String("nextUser")).toInt(1));
}

// The callback is optional. Callers finish their edits first, so it may call toJson() and get the
// new state.
void DoubleAccounts::changed()
{
    if (onChanged)
        onChanged();
}

} // namespace folivo
