#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace folivo {

class DiscussViewModel;

// Keeps the discussion view model of a book alive while one of its answers
// streams, whatever the reader that made it does, so reopening the book finds
// the conversation still running. One per composition root; main thread only.
class DiscussStreamingModels
{
public:
    DiscussStreamingModels() = default;
    // Lets go of every model it holds, those waiting for the event loop too:
    // none outlives the services its owner handed it.
    ~DiscussStreamingModels();
    DiscussStreamingModels(const DiscussStreamingModels &) = delete;
    DiscussStreamingModels &operator=(const DiscussStreamingModels &) = delete;

    // The streaming view model of the book, if any.
    std::shared_ptr<DiscussViewModel> model(const QString &bookId) const;
    // Holds `model` under the book, replacing any other.
    void retain(const QString &bookId, std::shared_ptr<DiscussViewModel> model);
    // Lets go of the book's entry when it is `model`; another view model of
    // the same book stays. The reference is dropped from the event loop, so a
    // view model is never destroyed inside its own call.
    void release(const QString &bookId, const DiscussViewModel *model);
    int count() const { return int(m_models.size()); }

private:
    QHash<QString, std::shared_ptr<DiscussViewModel>> m_models;
    // Released models until the event loop drops them; the drops are queued
    // on `m_dropper`, so none runs once this is gone.
    QList<std::shared_ptr<DiscussViewModel>> m_released;
    QObject m_dropper;
};

} // namespace folivo
