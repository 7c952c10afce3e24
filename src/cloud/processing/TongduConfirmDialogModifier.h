#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class CloudImportCoordinator;
class Defaults;
class LivoDialogCenter;
class SessionStore;

// The confirmation before a library book is sent whole for cloud processing
// ("digest"). A host (the library window, the discussion panel) asks for it
// with `present()`; it raises, through the dialog centre, either the sign-in
// notice or the confirmation whose texts say whether the book is processed
// for the first time or again for a newer model. Agreeing records consent
// when it is missing and then starts processing on the coordinator.
class TongduConfirmDialogModifier : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        LivoDialogCenter *dialogs = nullptr;
        CloudImportCoordinator *cloudImport = nullptr;
        SessionStore *session = nullptr;
        Defaults *defaults = nullptr;
        // The session's bearer token; empty: the session's.
        std::function<std::optional<QString>()> token;
        // The signed-in account; empty: the session's.
        std::function<std::optional<QString>()> account;
        // Whether the book's vectors come from an older model; run off the
        // GUI thread (it reads the book's files). Empty: the library store's
        // legacy-index check.
        std::function<bool(const QString &bookId)> needsReprocessing;
    };

    TongduConfirmDialogModifier(QString bookId, Services services, QObject *parent = nullptr);
    ~TongduConfirmDialogModifier() override;

    const QString &bookId() const { return m_bookId; }
    void setBookId(const QString &bookId) { m_bookId = bookId; }

    // The host's one-shot request; each call raises the dialog once.
    void present() { presentConfirmation(); }
    void presentConfirmation();
    // What the confirm button runs.
    void confirm(bool needsConsent);
    // Starts processing when signed in with consent; whether it started.
    bool startIfAllowed(const QString &bookId);

    // The book whose processing this modifier started, if any.
    std::optional<QString> startedBookId() const { return *m_startedBookId; }

Q_SIGNALS:
    // The dialog for a request is in the dialog centre.
    void raised();

private:
    // What the dialog's action holds: copies, so that it works after the
    // host (and this object) went away while the dialog was up.
    struct Context
    {
        QString bookId;
        Services services;
        std::shared_ptr<std::optional<QString>> startedBookId;
        // The account the dialog was raised for: a start confirmed after
        // another account signed in is dropped.
        std::optional<QString> account;
    };
    static bool sameAccount(const Context &context);
    static std::optional<QString> accountOf(const Services &services);
    static bool signedIn(const Services &services);
    static bool consented(const Services &services);
    static bool startIfAllowed(const Services &services, const QString &bookId);
    static void confirm(const Context &context, bool needsConsent);
    void raise(bool reprocess);

    QString m_bookId;
    Services m_services;
    // Shared with the dialog's action, which outlives neither the centre
    // nor this object's state it needs.
    std::shared_ptr<std::optional<QString>> m_startedBookId
        = std::make_shared<std::optional<QString>>();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
