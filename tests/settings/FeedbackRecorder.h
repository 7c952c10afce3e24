#pragma once

#include "settings/FeedbackFormModel.h"

#include <QBuffer>
#include <QImage>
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

// A screenshot as an opener hands it over: PNG data of a plain picture.
inline QByteArray feedbackPng(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace folivo
