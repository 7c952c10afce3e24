#pragma once

#include <QString>

namespace folivo {

class Defaults;

// The facts for asking the user to review the application: completed package
// imports, finished discussion answers, and the version a review was last
// requested for. Kept in the defaults given, read and written on each call.
class AppReviewManager
{
public:
    explicit AppReviewManager(Defaults &defaults);

    qint64 completedReadCount() const;
    bool hasCompletedRead() const;
    qint64 discussionCount() const;
    // The application version, "1.0.0" when the build has none.
    QString currentVersion() const;
    bool hasRequestedReviewForCurrentVersion() const;

    void recordCompletedRead();
    void recordDiscussion();

private:
    Defaults &m_defaults;
};

} // namespace folivo
