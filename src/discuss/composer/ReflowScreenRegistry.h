#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace folivo {

// One page of the reflowable reader that a question may attach.
struct ReflowScreen
{
    int id = 0;
    QStringList uids;
    QString preview;

    friend bool operator==(const ReflowScreen &, const ReflowScreen &) = default;
};

// The screens around the current one.
struct ReflowScreensSnapshot
{
    QList<ReflowScreen> screens;
    std::optional<int> currentID;

    friend bool operator==(const ReflowScreensSnapshot &, const ReflowScreensSnapshot &) = default;
};

// Where the composer finds the screens of an open reflowable book: one source
// per book id, registered by the book's web view. A later registration for
// the same book replaces the earlier one; a source whose reader has gone
// answers no snapshot. Main thread only.
class ReflowScreenRegistry : public QObject
{
    Q_OBJECT
public:
    struct Source
    {
        std::function<bool()> isPaged;
        std::function<QCoro::Task<std::optional<ReflowScreensSnapshot>>(int radius)> snapshot;
    };

    explicit ReflowScreenRegistry(QObject *parent = nullptr);

    void setSource(const QString &bookId, Source source);
    std::optional<Source> source(const QString &bookId) const;

private:
    QHash<QString, Source> m_sources;
};

} // namespace folivo
