#pragma once

#include <QRegularExpression>
#include <QString>

namespace folivo {

// Compiled regular expressions, kept by pattern and options so code that
// matches often does not compile the same pattern again. Every expression is
// Unicode-aware (UseUnicodePropertiesOption is always added): \d, \s, \w and
// \b match digits, spaces and letters of every script, as the application's
// patterns expect. Safe from any thread; the returned copies share the
// compiled pattern and may be used concurrently.
namespace RegexCache {

QRegularExpression get(const QString &pattern,
                       QRegularExpression::PatternOptions options
                       = QRegularExpression::NoPatternOption);

// Number of cached expressions (the cache is emptied when it grows large).
int size();

} // namespace RegexCache

} // namespace folivo
