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

    // The composer's name of a set of screens: "Screen 7", "Screens 7–9",
    // "Screens 3, 8", "Screens 3, 8 and more (5 total)".
    static QString label(const QList<ReflowScreen> &screens);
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

    // How many screens either side of the current one are asked for.
    static constexpr int snapshotRadius = 6;

    explicit ReflowScreenRegistry(QObject *parent = nullptr);

    void setSource(const QString &bookId, Source source);
    std::optional<Source> source(const QString &bookId) const;
    // Whether the book has a source that pages now.
    bool lookup(const QString &bookId) const;
    // The screens around the current one; none without a paging source.
    QCoro::Task<std::optional<ReflowScreensSnapshot>> snapshotOnMainActor(QString bookId) const;

private:
    QHash<QString, Source> m_sources;
};

} // namespace folivo
