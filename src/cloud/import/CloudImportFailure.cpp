/*
 * Converts a failure to JSON and back, with the file path held as a file URL. Reading is stricter
 * than a plain lookup: one field of the wrong type rejects the whole failure, while an absent
 * optional field is fine.
 */
#include "cloud/import/CloudImportFailure.h"

#include <QUrl>

namespace folivo {

QJsonObject CloudImportFailure::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("fileURL"), QUrl::fromLocalFile(filePath).toString());
    object.insert(QStringLiteral("filename"), filename);
    object.insert(QStringLiteral("message"), message);
    if (recoverySuggestion)
        object.insert(QStringLiteral("recoverySuggestion"), *recoverySuggestion);
    if (failureCode)
        object.insert(QStringLiteral("failureCode"), *failureCode);
    if (bookId)
        object.insert(QStringLiteral("bookId"), *bookId);
    return object;
}

std::optional<CloudImportFailure> CloudImportFailure::fromJson(const QJsonObject &object)
{
    // For required fields: absent, null and non-text values all count as missing.
    const auto text = [&object](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    // Absent or null means no value. Any other non-text value clears the flag, which the three
    // optional fields share and which is tested once after them.
    const auto optionalText = [&object](const char *key, bool *ok) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            *ok = false;
        return value.toString();
    };
    const auto id = text("id");
    const auto fileURL = text("fileURL");
    const auto filename = text("filename");
    const auto message = text("message");
    if (!id || !fileURL || !filename || !message)
        return std::nullopt;
    const QUrl url(*fileURL, QUrl::StrictMode);
    // A failure of a book that names no file has an empty address.
    if (!fileURL->isEmpty() && !url.isValid())
        return std::nullopt;
    bool ok = true;
    CloudImportFailure failure;
    failure.id = *id;
    failure.filePath = url.isLocalFile() ? url.toLocalFile() : url.path();
    failure.filename = *filename;
    failure.message = *message;
    failure.recoverySuggestion = optionalText("recoverySuggestion", &ok);
    failure.failureCode = optionalText("failureCode", &ok);
    failure.bookId = optionalText("bookId", &ok);
    if (!ok)
        return std::nullopt;
    return failure;
}

} // namespace folivo
