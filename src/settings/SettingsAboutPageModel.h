#pragma once

#include "updates/UpdateChecker.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class Clock;
class SessionStore;

// What the About page shows and does: the version line, the update row
// for the checker's state, the user id (shortened, copied whole) with the
// "Copied" label that turns back 1.5 s after the first press on the root's
// clock. Every update button asks the update manager; none asks the
// checker. Main thread.
class SettingsAboutPageModel : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        UpdateChecker *checker = nullptr; // required
        SessionStore *session = nullptr; // required
        Clock *clock = nullptr; // required
        std::function<void()> checkForUpdates;
        std::function<void(const QString &)> copyText;
    };

    // The update row's trailing content and caption.
    struct UpdateRow
    {
        std::optional<QString> value;
        std::optional<QString> button;
        bool buttonIsPrimary = false;
        bool spinner = false;
        std::optional<QString> caption; // a warning caption
        bool operator==(const UpdateRow &other) const = default;
    };

    explicit SettingsAboutPageModel(Services services, QObject *parent = nullptr);
    ~SettingsAboutPageModel() override;

    // "Version 0.1.0 (build)".
    static QString versionLine();
    UpdateRow updateRow() const;
    static UpdateRow updateRowFor(const UpdateChecker::CheckStatus &status, bool hasNewVersion);
    // Every button of the update row.
    void checkForUpdates();

    std::optional<QString> userId() const;
    // Fewer than 17 characters whole; else the first 12, "…" and the last 4.
    static QString shortenedUserId(const QString &userId);
    bool isCopied() const { return m_copied; }
    QString copyLabel() const;
    // Puts the whole id on the clipboard; "Copied" for 1.5 s from the first press.
    void copyUserId();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> resetCopied();

    Services m_services;
    bool m_copied = false;
};

} // namespace folivo
