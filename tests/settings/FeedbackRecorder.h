#pragma once

#include "settings/FeedbackFormModel.h"

#include <QList>

#include <memory>

namespace folivo {

// A reporter that records what the feedback form hands over, with a switch
// for whether reporting runs.
struct FeedbackRecorder
{
    struct Record
    {
        QString message;
        std::optional<QString> email;
        std::optional<QByteArray> screenshot;
    };

    std::shared_ptr<bool> running = std::make_shared<bool>(true);
    std::shared_ptr<QList<Record>> records = std::make_shared<QList<Record>>();

    FeedbackReporter reporter() const
    {
        FeedbackReporter r;
        r.isRunning = [running = running] { return *running; };
        r.send = [records = records](const QString &message, const std::optional<QString> &email,
                                     const std::optional<QByteArray> &screenshot) {
            records->append({ message, email, screenshot });
        };
        return r;
    }
};

} // namespace folivo
