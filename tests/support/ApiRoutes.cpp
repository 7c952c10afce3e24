/*
 * Answers a set of the API client's endpoints from one shared in-memory ApiServiceState. The
 * install function creates the state, registers the handlers on the service double and returns the
 * state to the test. The handlers hold the shared pointer and read the fields when a request
 * arrives, so a change made by the test shows in the next reply. PUT, POST and DELETE handlers
 * write to the same object, where the test can look for what the client sent.
 */
#include "ApiRoutes.h"

#include "ServiceDouble.h"

namespace folivo {

namespace ApiRoutes {

namespace {
ServiceReply enabledReply(bool enabled)
{
    return ServiceReply::json({ { QStringLiteral("enabled"), enabled } });
}

// The "enabled" of a PUT body, or none when it is not {"enabled": bool}.
std::optional<bool> enabledOf(const ServiceRequest &request)
{
    // A missing key gives an undefined value, which isBool() rejects just as it rejects 1 or
    // "true". Calling toBool() without that check would quietly turn such bodies into false.
    const QJsonValue value = request.json().object().value(QLatin1String("enabled"));
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}
} // namespace

std::shared_ptr<ApiServiceState> install(ServiceDouble &service)
{
    auto state = std::make_shared<ApiServiceState>();

    service.on("GET", QStringLiteral("/api/library"), [state](const ServiceRequest &) {
        return ServiceReply::json({ { QStringLiteral("books"), state->libraryBooks } });
    });
    service.on("GET", QStringLiteral("/api/books/{id}"), [state](const ServiceRequest &r) {
        const QString id = r.capture(QStringLiteral("id"));
        // The lookup needs this check, because value() on an unknown id would return an empty
        // object and the client would get a 200 with {}.
        if (!state->books.contains(id))
            return ServiceReply::error(404, QStringLiteral("book_not_found"));
        return ServiceReply::json(state->books.value(id));
    });
    service.on("GET", QStringLiteral("/api/memory/enabled"),
               [state](const ServiceRequest &) { return enabledReply(state->memoryEnabled); });
    service.on("PUT", QStringLiteral("/api/memory/enabled"), [state](const ServiceRequest &r) {
        const auto enabled = enabledOf(r);
        // An invalid body leaves the setting as it was. Success answers 204 without a body, unlike
        // the per-account settings below, which echo the stored value.
        if (!enabled)
            return ServiceReply::error(400, QStringLiteral("invalid_body"));
        state->memoryEnabled = *enabled;
        return ServiceReply::noContent();
    });
    service.on("POST", QStringLiteral("/api/memory/clear-all"), [state](const ServiceRequest &) {
        // Counts the calls, so a test can tell one clearing from two. The list of deleted book
        // memories is left alone.
        ++state->memoryClears;
        return ServiceReply::json({ { QStringLiteral("ok"), true } });
    });
    service.on("DELETE", QStringLiteral("/api/memory/book/{id}"), [state](const ServiceRequest &r) {
        // The id is recorded without checking it against the known books, and deleting the same id
        // twice appends it twice.
        state->deletedBookMemories.append(r.capture(QStringLiteral("id")));
        return ServiceReply::noContent();
    });
    // Registers the GET and PUT pair of one boolean setting. The member pointer selects the field,
    // so both handlers of a path work on the same flag. The inner handlers copy the state pointer
    // and the member pointer, since they outlive this call; the service reference is used only
    // while registering.
    const auto setting = [&service, state](const QString &path, bool ApiServiceState::*field) {
        service.on("GET", path, [state, field](const ServiceRequest &) {
            return enabledReply((*state).*field);
        });
        service.on("PUT", path, [state, field](const ServiceRequest &r) {
            const auto enabled = enabledOf(r);
            if (!enabled)
                return ServiceReply::error(400, QStringLiteral("invalid_body"));
            (*state).*field = *enabled;
            return enabledReply((*state).*field);
        });
    };
    setting(QStringLiteral("/api/settings/auto-tongdu"), &ApiServiceState::autoTongdu);
    setting(QStringLiteral("/api/settings/extend-answers"), &ApiServiceState::extendAnswers);
    service.on("GET", QStringLiteral("/api/cloud/digest/active"), [state](const ServiceRequest &r) {
        // Works on a copy, so books from the callback do not pile up in the state between
        // requests. With fixed ids a, b and running ids b, c the reply lists a, b, c.
        QStringList books = state->activeDigestBookIds;
        if (state->runningDigests)
            for (const QString &book : state->runningDigests(r))
                if (!books.contains(book))
                    books.append(book);
        // A set override replaces the merged list whatever its JSON type, which lets a test send a
        // string or null where the client expects an array.
        const QJsonValue ids
            = state->activeDigestBookIdsValue.value_or(QJsonArray::fromStringList(books));
        return ServiceReply::json({ { QStringLiteral("bookIds"), ids } });
    });
    service.on("GET", QStringLiteral("/api/devices"), [state](const ServiceRequest &r) {
        if (r.bearerToken().isEmpty())
            return ServiceReply::error(401, QStringLiteral("unauthorized"));
        return ServiceReply::json({ { QStringLiteral("devices"), state->devices } });
    });
    service.on("DELETE", QStringLiteral("/api/devices/{id}"), [state](const ServiceRequest &r) {
        const QString id = r.capture(QStringLiteral("id"));
        // Removal stops the loop at once, so the shifted indexes do not matter, and of two entries
        // with the same id the first one goes. An unknown id falls through to the 404.
        for (qsizetype i = 0; i < state->devices.size(); ++i) {
            if (state->devices.at(i).toObject().value(QLatin1String("id")).toString() == id) {
                state->devices.removeAt(i);
                return ServiceReply::noContent();
            }
        }
        return ServiceReply::error(404, QStringLiteral("device_not_found"));
    });
    service.on("POST", QStringLiteral("/api/account/consent"), [state](const ServiceRequest &r) {
        const QJsonObject body = r.json().object();
        // The three fields are checked by type, not by content: aiAllowed false is a valid answer
        // and gets stored. A refused body is not recorded, so the list holds accepted consents in
        // order of arrival.
        if (!body.value(QLatin1String("aiAllowed")).isBool()
            || !body.value(QLatin1String("termsVersion")).isString()
            || !body.value(QLatin1String("aiVersion")).isString())
            return ServiceReply::error(400, QStringLiteral("invalid_body"));
        state->consents.append(body);
        return ServiceReply::json({ { QStringLiteral("ok"), true } });
    });
    service.on("POST", QStringLiteral("/api/telemetry/event"), [state](const ServiceRequest &r) {
        // The body is stored without validation. A body that is a JSON array is recorded as an
        // empty object, so the list still grows by one per request.
        state->eventBatches.append(r.json().object());
        return ServiceReply::noContent();
    });
    service.on("POST", QStringLiteral("/api/telemetry/anon"), [state](const ServiceRequest &r) {
        state->anonymousEvents.append(r.json().object());
        return ServiceReply::noContent();
    });
    service.on("POST", QStringLiteral("/api/telemetry/crash"), [state](const ServiceRequest &r) {
        state->crashReports.append(r.json().object());
        return ServiceReply::noContent();
    });
    return state;
}

} // namespace ApiRoutes

} // namespace folivo
