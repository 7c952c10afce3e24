/*
 * Keeps the running import's observer and current fraction range in thread-local variables, so
 * code deep in an importer can report without being handed either. Scope and Range save the old
 * values and put them back when destroyed, so they must end in the reverse order of their
 * creation.
 */
#include "import/ImportProgress.h"

#include <QCoreApplication>

namespace folivo {

namespace ImportProgress {

namespace {

thread_local const Observer *current = nullptr;
// The range of the observer's scale that 0 to 1 stands for at present.
thread_local double rangeFrom = 0;
thread_local double rangeTo = 1;
const QString domain = QStringLiteral("LocalReadingImporter");
constexpr int cancelledCode = -3;

} // namespace

Scope::Scope(const Observer *observer)
    : m_previous(current)
{
    current = observer;
}

Scope::~Scope() { current = m_previous; }

// From the full range, Range(0, 0.5) sets 0 to 0.5; a nested Range(0.5, 1) then gives 0.25 to 0.5,
// where reached(0.5) reports 0.375.
Range::Range(double from, double to)
    : m_previousFrom(rangeFrom)
    , m_previousTo(rangeTo)
{
    const double width = m_previousTo - m_previousFrom;
    rangeFrom = m_previousFrom + qBound(0.0, from, 1.0) * width;
    rangeTo = m_previousFrom + qBound(0.0, to, 1.0) * width;
}

Range::~Range()
{
    rangeFrom = m_previousFrom;
    rangeTo = m_previousTo;
}

bool reached(double fraction)
{
    if (!current)
        return true;
    if (current->onFraction)
        current->onFraction(rangeFrom + qBound(0.0, fraction, 1.0) * (rangeTo - rangeFrom));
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
