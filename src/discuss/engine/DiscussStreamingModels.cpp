/*
 * Holds streaming view models by book and hands released ones to the event loop, which drops the
 * last reference held here.
 */
#include "discuss/engine/DiscussStreamingModels.h"

#include "discuss/engine/DiscussViewModel.h"

#include <QMetaObject>

#include <algorithm>

namespace folivo {

DiscussStreamingModels::~DiscussStreamingModels()
{
    // Taken out first: a model torn down here may call release() again.
    const auto models = std::move(m_models);
    // Locals are destroyed in reverse order, so the waiting models go first. Both members are
    // empty by then, and a nested release() finds no entry and returns.
    const auto released = std::move(m_released);
}

std::shared_ptr<DiscussViewModel> DiscussStreamingModels::model(const QString &bookId) const
{
    return m_models.value(bookId);
}

void DiscussStreamingModels::retain(const QString &bookId, std::shared_ptr<DiscussViewModel> model)
{
    m_models.insert(bookId, std::move(model));
}

void DiscussStreamingModels::release(const QString &bookId, const DiscussViewModel *model)
{
    const auto it = m_models.find(bookId);
    if (it == m_models.end() || it->get() != model)
        return;
    // Moved to the waiting list before the erase, which then destroys only an empty pointer.
    m_released.append(std::move(*it));
    m_models.erase(it);
    QMetaObject::invokeMethod(
        &m_dropper,
        [this, model] {
            // Looked up by address, since positions may have shifted meanwhile. The captured
            // pointer is compared, not dereferenced.
            const auto at = std::find_if(m_released.begin(), m_released.end(),
                                         [model](const auto &held) { return held.get() == model; });
            if (at == m_released.end())
                return;
            // Out of the list before it goes: its teardown may call release().
            std::shared_ptr<DiscussViewModel> held = std::move(*at);
            m_released.erase(at);
        },
        Qt::QueuedConnection);
}

} // namespace folivo
