#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

namespace folivo {

class UpdateChecker;

// Where every "Check for Updates" and "Update Now" of the application leads.
// A Linux build never replaces its own files (they belong to the user's
// package), so a check asks the service's configuration now and shows the
// outcome in the update window: up to date, or the newer version with its
// notes and "Open Download Page", which opens the configuration's download
// address in the browser, and only an https one. Nothing is downloaded here.
// Created with the root; main thread.
class UpdateFrameworkManager : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, checking, upToDate, available, failed };

    struct Services
    {
        UpdateChecker *checker = nullptr; // required
        // Opens an address in the browser; none: nothing is opened.
        std::function<void(const QUrl &)> openUrl;
    };

    explicit UpdateFrameworkManager(Services services, QObject *parent = nullptr);
    ~UpdateFrameworkManager() override;

    // Shows the update window (through the presenter) and checks now; a
    // second request while one runs starts another, whose answer wins.
    void checkForUpdates();
    // The number of checks asked for since creation.
    int checkRequests() const { return m_requests; }

    State state() const { return m_state; }
    // The service requires a newer version than this one (the forced screen
    // stands): the update window offers no "Not Now".
    bool isUpdateRequired() const;
    // available: the newer version, its notes and the download address
    // as the service gave it.
    QString version() const { return m_version; }
    QString notes() const { return m_notes; }
    QString storeURL() const { return m_storeURL; }
    // The download address when it is an https address with a host; empty
    // otherwise (never opened).
    QUrl downloadURL() const;
    static bool isSafeDownloadAddress(const QString &address);
    // Opens downloadURL(); false when there is none to open.
    bool openDownloadPage();

    // Shows the update window; the window root installs it. The window it
    // makes is handed to adoptWindow() so it goes with the manager.
    void setPresenter(std::function<void()> present) { m_present = std::move(present); }
    bool hasPresenter() const { return bool(m_present); }
    void adoptWindow(QObject *window);
    QObject *adoptedWindow() const { return m_window; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runCheck(int generation);

    Services m_services;
    std::function<void()> m_present;
    QPointer<QObject> m_window;
    State m_state = State::idle;
    QString m_version;
    QString m_notes;
    QString m_storeURL;
    int m_requests = 0;
    int m_generation = 0;
};

} // namespace folivo
