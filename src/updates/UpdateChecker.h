#pragma once

#include <QObject>

namespace folivo {

// The application's update checker, as far as the settings read it: whether
// the service's configuration names a newer version than this one. Nothing
// fetches the configuration yet, so it stays false until that check sets it.
// Main thread.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasNewVersion READ hasNewVersion NOTIFY hasNewVersionChanged)
public:
    explicit UpdateChecker(QObject *parent = nullptr);

    bool hasNewVersion() const { return m_hasNewVersion; }
    void setHasNewVersion(bool hasNewVersion);

Q_SIGNALS:
    void hasNewVersionChanged(bool hasNewVersion);

private:
    bool m_hasNewVersion = false;
};

} // namespace folivo
