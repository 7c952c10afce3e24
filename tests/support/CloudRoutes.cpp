#include "CloudRoutes.h"

#include "ServiceDouble.h"

#include "library/store/SimplePacker.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

namespace folivo {

namespace {

ServiceReply code(int status, const QString &code)
{
    return ServiceReply::json(status, QJsonObject { { "error", code }, { "code", code } });
}

QByteArray etagOf(const QByteArray &data)
{
    return '"' + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex() + '"';
}

// A fault waiting for this endpoint, taken off its list.
std::optional<ServiceReply> takeFault(CloudServiceState &state, const QString &endpoint,
                                      const ServiceRequest &request, const QByteArray &result = {})
{
    QList<CloudServiceState::Fault> &list = state.faults[endpoint];
    if (list.isEmpty())
        return std::nullopt;
    const CloudServiceState::Fault fault = list.takeFirst();
    return fault(request, result);
}

QJsonObject uploadStatusOf(const CloudServiceState::Upload &upload)
{
    QJsonArray held;
    for (auto it = upload.parts.cbegin(); it != upload.parts.cend(); ++it)
        held.append(QJsonObject { { "partNumber", double(it.key()) },
                                  { "etag", QString::fromLatin1(etagOf(it.value()).mid(1).chopped(1)) },
                                  { "size", double(it.value().size()) } });
    return QJsonObject { { "id", upload.id },
                         { "status", upload.completed ? "completed" : "pending" },
                         { "partSize", double(upload.partSize) },
                         { "partCount", double(upload.partCount) },
                         { "uploadedParts", held } };
}

qint64 integer(const QJsonValue &value, qint64 fallback = -1)
{
    return value.isDouble() ? qint64(value.toDouble()) : fallback;
}

} // namespace

void CloudServiceState::addFault(const QString &endpoint, const ServiceReply &reply, int times)
{
    for (int i = 0; i < times; ++i)
        faults[endpoint].append([reply](const ServiceRequest &, const QByteArray &) { return reply; });
}

void CloudServiceState::addFault(const QString &endpoint, Fault fault, int times)
{
    for (int i = 0; i < times; ++i)
        faults[endpoint].append(fault);
}

ServiceReply CloudServiceState::resultReply(const ServiceRequest &request, const QByteArray &data)
{
    return ServiceReply::file(request, data, "application/octet-stream");
}

QByteArray CloudServiceState::package(const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray out("FVL2");
    const auto u32 = [&out](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out.append(b, 4);
    };
    const auto u64 = [&out](quint64 v) {
        char b[8];
        qToBigEndian(v, b);
        out.append(b, 8);
    };
    u32(quint32(entries.size()));
    for (const auto &[path, data] : entries) {
        const QByteArray name = path.toUtf8();
        u32(quint32(name.size()));
        out.append(name);
        u64(quint64(data.size()));
        out.append(data);
        u32(SimplePacker::crc32Update(0, data));
    }
    return out;
}

CloudServiceState::Upload *CloudServiceState::lastUpload()
{
    const QString id = QStringLiteral("up-%1").arg(nextUpload - 1);
    return uploads.contains(id) ? &uploads[id] : nullptr;
}

CloudServiceState::Job *CloudServiceState::lastJob()
{
    return jobOrder.isEmpty() ? nullptr : &jobs[jobOrder.last()];
}

namespace CloudRoutes {

std::shared_ptr<CloudServiceState> install(ServiceDouble &service)
{
    auto state = std::make_shared<CloudServiceState>();
    CloudServiceState *s = state.get();
    ServiceDouble *double_ = &service;
    // Every endpoint of the service needs a session.
    const auto guarded = [state](ServiceDouble::Responder responder) {
        return [state, responder](const ServiceRequest &r) {
            if (r.bearerToken().isEmpty())
                return code(401, QStringLiteral("unauthorized"));
            return responder(r);
        };
    };

    service.on("POST", QStringLiteral("/api/cloud/uploads/from-account-file"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("adopt"), r))
                       return *fault;
                   const QJsonObject body = r.json().object();
                   const QString sha = body.value("sha256").toString();
                   const qint64 size = integer(body.value("byteSize"));
                   if (!s->accountOriginals.contains(sha) || s->accountOriginals.value(sha) != size)
                       return code(404, QStringLiteral("account_original_not_found"));
                   if (s->notReadyAnswers > 0) {
                       --s->notReadyAnswers;
                       return code(404, QStringLiteral("account_original_not_ready"));
                   }
                   CloudServiceState::Upload upload;
                   upload.id = QStringLiteral("up-%1").arg(s->nextUpload++);
                   upload.sha256 = sha;
                   upload.byteSize = size;
                   upload.completed = true;
                   upload.adopted = true;
                   s->uploads.insert(upload.id, upload);
                   return ServiceReply::json(QJsonObject { { "id", upload.id } });
               }));

    service.on("POST", QStringLiteral("/api/cloud/uploads"), guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("createUpload"), r))
                       return *fault;
                   const QJsonObject body = r.json().object();
                   const qint64 size = integer(body.value("byteSize"));
                   if (!body.value("fileName").isString() || !body.value("sha256").isString()
                       || !body.value("contentType").isString() || size < 0)
                       return code(400, QStringLiteral("invalid_request"));
                   // The upload of the same file still under way goes on.
                   for (const CloudServiceState::Upload &open : std::as_const(s->uploads))
                       if (!open.completed && open.sha256 == body.value("sha256").toString()
                           && open.byteSize == size)
                           return ServiceReply::json(
                               QJsonObject { { "id", open.id },
                                             { "partSize", double(open.partSize) },
                                             { "partCount", double(open.partCount) } });
                   CloudServiceState::Upload upload;
                   upload.id = QStringLiteral("up-%1").arg(s->nextUpload++);
                   upload.fileName = body.value("fileName").toString();
                   upload.byteSize = size;
                   upload.sha256 = body.value("sha256").toString();
                   upload.contentType = body.value("contentType").toString();
                   upload.partSize = s->partSize;
                   upload.partCount = std::max<qint64>(1, (size + s->partSize - 1) / s->partSize);
                   s->uploads.insert(upload.id, upload);
                   return ServiceReply::json(QJsonObject { { "id", upload.id },
                                                           { "partSize", double(upload.partSize) },
                                                           { "partCount", double(upload.partCount) } });
               }));

    service.on("GET", QStringLiteral("/api/cloud/uploads/{id}"), guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("uploadStatus"), r))
                       return *fault;
                   const auto it = s->uploads.constFind(r.capture("id"));
                   if (it == s->uploads.cend())
                       return code(404, QStringLiteral("not_found"));
                   return ServiceReply::json(uploadStatusOf(*it));
               }));

    service.on("POST", QStringLiteral("/api/cloud/uploads/{id}/parts"),
               guarded([s, double_](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("parts"), r))
                       return *fault;
                   const auto it = s->uploads.constFind(r.capture("id"));
                   if (it == s->uploads.cend())
                       return code(404, QStringLiteral("not_found"));
                   const QJsonArray numbers = r.json().object().value("partNumbers").toArray();
                   if (numbers.size() > 20)
                       return code(400, QStringLiteral("too_many_parts"));
                   QJsonArray parts;
                   for (const QJsonValue &value : numbers) {
                       const qint64 n = integer(value);
                       if (n < 1 || n > it->partCount)
                           continue;
                       const QUrl url = double_->url(QStringLiteral("/presigned/%1/%2?signature=%3")
                                                         .arg(it->id)
                                                         .arg(n)
                                                         .arg(s->signature));
                       parts.append(QJsonObject { { "partNumber", double(n) },
                                                  { "url", url.toString() } });
                   }
                   return ServiceReply::json(QJsonObject { { "parts", parts } });
               }));

    service.on("PUT", QStringLiteral("/presigned/{id}/{part}"), [s](const ServiceRequest &r) {
        if (auto fault = takeFault(*s, QStringLiteral("put"), r))
            return *fault;
        if (r.queryValue(QStringLiteral("signature")) != s->signature)
            return code(403, QStringLiteral("signature_mismatch"));
        const auto it = s->uploads.find(r.capture("id"));
        const qint64 n = r.capture("part").toLongLong();
        if (it == s->uploads.end() || n < 1 || n > it->partCount)
            return code(404, QStringLiteral("not_found"));
        it->parts.insert(n, r.body);
        return ServiceReply::status(200).withHeader("ETag", etagOf(r.body));
    });

    service.on("POST", QStringLiteral("/api/cloud/uploads/{id}/complete"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("complete"), r))
                       return *fault;
                   const auto it = s->uploads.find(r.capture("id"));
                   if (it == s->uploads.end())
                       return code(404, QStringLiteral("not_found"));
                   const QJsonArray listed = r.json().object().value("parts").toArray();
                   if (listed.size() != it->partCount)
                       return code(400, QStringLiteral("invalid_parts"));
                   QCryptographicHash sha(QCryptographicHash::Sha256);
                   qint64 size = 0;
                   for (qsizetype i = 0; i < listed.size(); ++i) {
                       const QJsonObject part = listed.at(i).toObject();
                       const qint64 n = integer(part.value("partNumber"));
                       if (n != i + 1 || !it->parts.contains(n)
                           || part.value("etag").toString().toLatin1()
                               != etagOf(it->parts.value(n)).mid(1).chopped(1))
                           return code(400, QStringLiteral("invalid_parts"));
                       sha.addData(it->parts.value(n));
                       size += it->parts.value(n).size();
                   }
                   if (size != it->byteSize || QString::fromLatin1(sha.result().toHex()) != it->sha256)
                       return code(409, QStringLiteral("hash_mismatch"));
                   it->completed = true;
                   return ServiceReply::json(QJsonObject { { "id", it->id }, { "status", "completed" } });
               }));

    service.on("POST", QStringLiteral("/api/cloud/uploads/{id}/digest"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("digest"), r))
                       return *fault;
                   const auto it = s->uploads.constFind(r.capture("id"));
                   if (it == s->uploads.cend())
                       return code(404, QStringLiteral("not_found"));
                   if (!it->completed)
                       return code(409, QStringLiteral("upload_incomplete"));
                   CloudServiceState::Job job;
                   job.id = QStringLiteral("job-%1").arg(s->nextJob++);
                   job.uploadId = it->id;
                   job.request = r.json().object();
                   job.script = s->script;
                   job.result = s->result;
                   s->jobs.insert(job.id, job);
                   s->jobOrder.append(job.id);
                   return ServiceReply::json(QJsonObject { { "jobId", job.id } });
               }));

    service.on("GET", QStringLiteral("/api/cloud/jobs/{id}"), guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("status"), r))
                       return *fault;
                   const auto it = s->jobs.find(r.capture("id"));
                   if (it == s->jobs.end())
                       return code(404, QStringLiteral("not_found"));
                   QJsonObject status = it->script.isEmpty()
                       ? QJsonObject { { "stage", "completed" } }
                       : it->script.at(std::min<qsizetype>(it->polls, it->script.size() - 1));
                   ++it->polls;
                   status.insert("id", it->id);
                   it->stage = status.value("stage").toString();
                   return ServiceReply::json(status);
               }));

    service.on("GET", QStringLiteral("/api/cloud/jobs/{id}/content"),
               guarded([s](const ServiceRequest &r) {
                   const auto it = s->jobs.constFind(r.capture("id"));
                   const QByteArray result = it == s->jobs.cend() ? QByteArray() : it->result;
                   if (auto fault = takeFault(*s, QStringLiteral("content"), r, result))
                       return *fault;
                   if (it == s->jobs.cend())
                       return code(404, QStringLiteral("not_found"));
                   if (it->stage != QLatin1String("completed") && it->stage != QLatin1String("duplicate"))
                       return code(404, QStringLiteral("not_ready"));
                   return CloudServiceState::resultReply(r, result);
               }));

    service.on("DELETE", QStringLiteral("/api/cloud/uploads/{id}"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("deleteUpload"), r))
                       return *fault;
                   if (s->uploads.remove(r.capture("id")) == 0)
                       return code(404, QStringLiteral("not_found"));
                   return ServiceReply::noContent();
               }));

    service.on("DELETE", QStringLiteral("/api/cloud/jobs/{id}"), guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("deleteJob"), r))
                       return *fault;
                   if (s->jobs.remove(r.capture("id")) == 0)
                       return code(404, QStringLiteral("not_found"));
                   s->jobOrder.removeAll(r.capture("id"));
                   return ServiceReply::json(QJsonObject { { "stage", "failed" }, { "cancelled", true } });
               }));

    return state;
}

} // namespace CloudRoutes

} // namespace folivo
