/*
 * Builds the errors of the API client and turns them into text for people or for logs. Each
 * factory sets the kind and just the fields that kind uses, leaving the others at their defaults.
 * errorDescription() later picks the text by kind; for an HTTP error it goes through
 * localizedServerMessage(), which tries the table of service texts first and the status second.
 * userMessage() pulls the service's code or message out of a JSON body in the form that
 * httpError() accepts.
 */
#include "service/APIError.h"

#include <QJsonValue>

namespace folivo {

namespace {

// Both pointers refer to string literals. `key` is UTF-8 and is compared after conversion to
// QString; `text` is the English source, only marked for extraction here and translated at each
// lookup, so a language change needs no rebuilt table.
struct ServerText
{
    const char *key;
    const char *text;
};

// Service codes and the messages the service sends verbatim, in the order they
// are matched. The Chinese keys must stay byte for byte as the service writes
// them (full-width "，" in three, ASCII "," in the last two).
const ServerText kServerTexts[] = {
    { "email_taken",
      QT_TRANSLATE_NOOP("APIError", "This email is already used by another account.") },
    { "account_required", QT_TRANSLATE_NOOP("APIError", "Please sign in to continue.") },
    { "already_registered",
      QT_TRANSLATE_NOOP("APIError", "This email already has an account. Please sign in.") },
    { "not_registered",
      QT_TRANSLATE_NOOP("APIError", "This email does not have an account yet. Please sign up.") },
    { "no_account", QT_TRANSLATE_NOOP("APIError", "No account was found for this email.") },
    { "book_deleted",
      QT_TRANSLATE_NOOP("APIError", "This file has been deleted. Restore it before continuing.") },
    { "book_lifecycle_unavailable",
      QT_TRANSLATE_NOOP("APIError", "Could not check this file. Please try again.") },
    { "请输入有效的邮箱地址",
      QT_TRANSLATE_NOOP("APIError", "Please enter a valid email address.") },
    { "该邮箱无法接收验证码，请检查邮箱地址或更换其他邮箱",
      QT_TRANSLATE_NOOP("APIError",
                        "This email cannot receive verification codes. Check the "
                        "address or use another email.") },
    { "邮箱和验证码不能为空",
      QT_TRANSLATE_NOOP("APIError", "Enter your email and verification code.") },
    { "验证码已过期或不存在",
      QT_TRANSLATE_NOOP("APIError", "This verification code has expired. Request a new code.") },
    { "验证码尝试次数过多，已作废",
      QT_TRANSLATE_NOOP("APIError", "Too many attempts. Request a new verification code.") },
    { "验证码错误", QT_TRANSLATE_NOOP("APIError", "The verification code is incorrect.") },
    { "提问内容过长，请保持在 4000 字符以内",
      QT_TRANSLATE_NOOP("APIError",
                        "Your question is too long. Keep it within 4,000 characters.") },
    { "现在提问的人有点多,稍等十几秒再发一次就好",
      QT_TRANSLATE_NOOP("APIError", "The service is busy. Wait a few seconds and try again.") },
    { "请求超时或已取消,请重试",
      QT_TRANSLATE_NOOP("APIError", "The request timed out or was cancelled. Please try again.") },
};

// The context must stay equal to the one in the QT_TRANSLATE_NOOP marks; with another context the
// lookup finds no translation and gives back the English source.
QString translated(const char *text) { return QCoreApplication::translate("APIError", text); }

} // namespace

APIError APIError::networkError(Error underlying)
{
    APIError e;
    e.m_kind = Kind::networkError;
    e.m_underlying = std::move(underlying);
    return e;
}

// Neither argument is checked or altered: an empty message and an absent one stay different, and
// the status is kept as given.
APIError APIError::httpError(int statusCode, std::optional<QString> message)
{
    APIError e;
    e.m_kind = Kind::httpError;
    e.m_statusCode = statusCode;
    e.m_message = std::move(message);
    return e;
}

APIError APIError::decodingError(Error underlying)
{
    APIError e;
    e.m_kind = Kind::decodingError;
    e.m_underlying = std::move(underlying);
    return e;
}

APIError APIError::invalidURL()
{
    APIError e;
    e.m_kind = Kind::invalidURL;
    return e;
}

QString APIError::errorDescription() const
{
    // The switch has no default, so a compiler can warn when a new kind is left out; the return
    // after it covers values outside the enum.
    switch (m_kind) {
    case Kind::networkError:
        return tr("Network connection failed. Please try again.");
    case Kind::httpError:
        // The server's raw message is not shown when it is unknown. For example, 503 with
        // "auth_unavailable" matches no row and gives the general text with 503 in it.
        return localizedServerMessage(m_message, m_statusCode);
    case Kind::decodingError:
        return tr("Could not read the server response. Please try again.");
    case Kind::invalidURL:
        return tr("Invalid server URL");
    }
    return tr("Network connection failed. Please try again.");
}

std::optional<QString> APIError::userMessage(const std::optional<QJsonObject> &errorBody)
{
    if (!errorBody)
        return std::nullopt;
    // A missing key yields an undefined value, which fails isString() just as a number does. So
    // {"code": 7, "error": "no_account"} gives "no_account".
    const QJsonValue code = errorBody->value(QLatin1String("code"));
    if (code.isString())
        return code.toString();
    const QJsonValue error = errorBody->value(QLatin1String("error"));
    if (error.isString())
        return error.toString();
    return std::nullopt;
}

QString APIError::localizedServerMessage(const std::optional<QString> &message, int statusCode)
{
    if (message) {
        // The first matching row wins. The comparison covers the whole text and is case-sensitive,
        // so a key with extra words or spaces around it falls through to the status.
        for (const ServerText &row : kServerTexts) {
            // Translating before comparing lets a message that was already localised come back
            // unchanged, provided the interface language is still the same.
            const QString text = translated(row.text);
            if (*message == QString::fromUtf8(row.key) || *message == text)
                return text;
        }
    }
    // Reached when there is no message or no row matched it. A bare 401 gives the same wording as
    // the "account_required" row.
    switch (statusCode) {
    case 401:
        return tr("Please sign in to continue.");
    case 403:
        return tr("This request is not allowed. Please try again later.");
    case 404:
        return tr("The requested item is no longer available.");
    case 429:
        return tr("Too many requests. Please try again later.");
    default:
        break;
    }
    //: %lld is the HTTP status number.
    return tr("The server returned an error (%1). Please try again.")
        .arg(QLocale().toString(qint64(statusCode)));
}

QString APIError::debugText() const
{
    switch (m_kind) {
    case Kind::networkError:
        return QStringLiteral("networkError(%1)").arg(m_underlying.toString());
    // The message is inserted last, so a "%1" inside it is not taken for a placeholder.
    case Kind::httpError:
        return QStringLiteral("httpError(%1, %2)")
            .arg(m_statusCode)
            .arg(m_message ? *m_message : QStringLiteral("none"));
    case Kind::decodingError:
        return QStringLiteral("decodingError(%1)").arg(m_underlying.toString());
    case Kind::invalidURL:
        return QStringLiteral("invalidURL");
    }
    return {};
}

} // namespace folivo
