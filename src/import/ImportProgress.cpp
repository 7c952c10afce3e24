#include "import/ImportProgress.h"

#include <QCoreApplication>

namespace folivo {

namespace ImportProgress {

namespace {

thread_local const Observer *current = nullptr;
const QString domain = QStringLiteral("LocalReadingImporter");
constexpr int cancelledCode = -3;

} // namespace

Scope::Scope(const Observer *observer)
    : m_previous(current)
{
    current = observer;
}

Scope::~Scope() { current = m_previous; }

bool reached(double fraction)
{
    if (!current)
        return true;
    if (current->onFraction)
        current->onFraction(qBound(0.0, fraction, 1.0));
    return !current->token.isCancelled();
}

Error cancelledError()
{
    return Error(domain, cancelledCode,
                 QCoreApplication::translate("LocalReadingImporter", "Import cancelled"));
}

bool isCancelledError(const Error &error)
{
    return error.domain == domain && error.code == cancelledCode;
}

} // namespace ImportProgress

} // namespace folivo
