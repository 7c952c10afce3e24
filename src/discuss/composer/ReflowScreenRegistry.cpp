#include "discuss/composer/ReflowScreenRegistry.h"

namespace folivo {

ReflowScreenRegistry::ReflowScreenRegistry(QObject *parent)
    : QObject(parent)
{
}

void ReflowScreenRegistry::setSource(const QString &bookId, Source source)
{
    m_sources.insert(bookId, std::move(source));
}

std::optional<ReflowScreenRegistry::Source> ReflowScreenRegistry::source(const QString &bookId) const
{
    const auto it = m_sources.constFind(bookId);
    if (it == m_sources.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace folivo
