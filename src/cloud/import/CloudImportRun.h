#pragma once

#include "cloud/import/CloudImportCoordinator.h"

#include <memory>
#include <optional>

namespace folivo {

class CloudDigestClient;

// What one run carries: the work, its identity and its client.
struct CloudImportCoordinator::Run
{
    QUuid runId;
    WorkItem item;
    std::optional<QString> resumedJobId; // a remembered job followed again
    QString key;
    QString filename;
    std::optional<QString> account;
    std::shared_ptr<CloudDigestClient> client;
    CancellationToken token;
};

// A run's texts, in the coordinator's translation context.
QString cloudImportText(const char *text);
// A run's failures are printed.
void printCloudImportLine(const QString &line);
bool sameImportAccount(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace folivo
