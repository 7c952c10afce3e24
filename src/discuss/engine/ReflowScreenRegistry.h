#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace folivo {

// One screen of a reflowed book as its reader lays it out.
struct ReflowScreen
{
    int id = 0;
    QStringList uids; // the text units on the screen
    QString preview;
    friend bool operator==(const ReflowScreen &, const ReflowScreen &) = default;
};

struct ReflowScreensSnapshot
{
    QList<ReflowScreen> screens;
    std::optional<int> currentID; // the screen in view
};

// Where each open reflow reader offers its screens to the discussion, keyed by
// book id, so a question can carry screens besides its text. The composition
// root owns the one registry; readers register while they show a book. Main
// thread only.
class ReflowScreenRegistry
{
public:
    struct Source
    {
        std::function<bool()> isPaged; // whether the reader shows the book in screens
        // The screens around the one in view; the argument is how many.
        std::function<QCoro::Task<std::optional<ReflowScreensSnapshot>>(int)> snapshot;
    };

    static constexpr int snapshotScreenCount = 6;

    void registerSource(const QString &key, Source source);
    void unregisterSource(const QString &key);

    // Whether a source is registered for the key and says it is paged.
    bool lookup(const QString &key) const;
    // The registered paged source's screens; none without such a source.
    QCoro::Task<std::optional<ReflowScreensSnapshot>> snapshotOnMainActor(QString key);

private:
    QHash<QString, Source> m_sources;
};

} // namespace folivo
