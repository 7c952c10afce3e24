#include "discuss/engine/DiscussStreamingModels.h"

#include "discuss/engine/DiscussViewModel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace folivo {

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
    std::shared_ptr<DiscussViewModel> held = std::move(*it);
    m_models.erase(it);
    auto drop = [held = std::move(held)]() mutable { held.reset(); };
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(drop), Qt::QueuedConnection);
}

} // namespace folivo
