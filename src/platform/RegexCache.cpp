#include "platform/RegexCache.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>

namespace folivo {

Q_LOGGING_CATEGORY(lcRegexCache, "folivo.regex")

namespace RegexCache {

namespace {
// Patterns built from user input (search terms) would otherwise grow the
// cache without end; starting over is cheap.
constexpr int kMaxEntries = 512;

struct Cache
{
    QMutex mutex;
    QHash<QPair<QString, int>, QRegularExpression> entries;
};

Cache &cache()
{
    static Cache c;
    return c;
}
} // namespace

QRegularExpression get(const QString &pattern, QRegularExpression::PatternOptions options)
{
    options |= QRegularExpression::UseUnicodePropertiesOption;
    const QPair<QString, int> key(pattern, int(options));
    Cache &c = cache();
    {
        QMutexLocker lock(&c.mutex);
        auto it = c.entries.constFind(key);
        if (it != c.entries.cend())
            return *it;
    }
    QRegularExpression re(pattern, options);
    if (!re.isValid())
        qCWarning(lcRegexCache) << "invalid pattern" << pattern << re.errorString() << "at"
                                << re.patternErrorOffset();
    // Compile now, while no other thread shares the expression.
    re.optimize();
    QMutexLocker lock(&c.mutex);
    if (c.entries.size() >= kMaxEntries)
        c.entries.clear();
    c.entries.insert(key, re);
    return re;
}

int size()
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    return int(c.entries.size());
}

} // namespace RegexCache

} // namespace folivo
