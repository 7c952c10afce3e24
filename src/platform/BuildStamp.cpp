/*
 * Turns the FOLIVO_ macros set by the build, and the date of the executable on disk, into text.
 * The macro values pass through orUnknown(), so stray whitespace is trimmed and a blank one reads
 * "unknown". The date runs from executablePath() through executableModifiedAt() to
 * formatBuiltAt(), and a failure at the first two steps travels on as nullopt until formatLabel()
 * leaves the date out.
 */
#include "platform/BuildStamp.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifndef FOLIVO_GIT_TREE
// Only this macro has a fallback; the build must define the branch, commit and version macros or
// compilation fails.
#define FOLIVO_GIT_TREE ""
#endif

namespace folivo {

namespace BuildStamp {

namespace {
QString orUnknown(const char *value)
{
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString executablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Before the application object exists the kernel still knows our executable.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}
} // namespace

QString branch() { return orUnknown(FOLIVO_GIT_BRANCH); }

QString commit() { return orUnknown(FOLIVO_GIT_COMMIT); }

QString treeLabel() { return orUnknown(FOLIVO_GIT_TREE); }

QString version() { return orUnknown(FOLIVO_VERSION); }

std::optional<QDateTime> executableModifiedAt()
{
    const QString path = executablePath();
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    return modified;
}

// The year is dropped and the zone is the viewer's: 23:30 UTC on 31 December shows as "01-01
// 01:30" two hours east.
QString formatBuiltAt(const QDateTime &modifiedAt)
{
    return modifiedAt.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

std::optional<QString> builtAtText()
{
    const auto modified = executableModifiedAt();
    if (!modified)
        return std::nullopt;
    return formatBuiltAt(*modified);
}

QString formatLabel(const QString &branch, const QString &commit,
                    const std::optional<QString> &builtAt)
{
    QString text = branch + QLatin1Char('@') + commit;
    if (builtAt)
        text += QStringLiteral(" \u00B7 ") + *builtAt;
    return text;
}

QString label() { return formatLabel(branch(), commit(), builtAtText()); }

} // namespace BuildStamp

} // namespace folivo
