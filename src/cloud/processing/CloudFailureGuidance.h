#pragma once

#include "cloud/import/CloudImportFailure.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace folivo {

class CloudImportCoordinator;
class Defaults;
class LivoDialogCenter;

// What the user can do about a failed cloud import or digest.
enum class CloudFailureAction {
    retry,
    signIn,
    chooseFile,
    openSettings,
    freeUpSpace,
    contactSupport,
    none
};

// The caller's ways to act; an absent one removes the sign-in, settings and
// choose-file buttons.
struct CloudFailureHandlers
{
    std::function<void()> onSignIn;
    std::function<void()> onOpenSettings;
    std::function<void()> onChooseFile;
    std::function<void()> onFreeUpSpace;
};

// The guidance shown for a cloud failure: a title, a message and at most one
// action. The functions raise it through the dialog centre, run the action,
// offer support once a book keeps failing and write the support e-mail.
// Main thread only.
struct CloudFailureGuidance
{
    QString title;
    QString message;
    CloudFailureAction primary = CloudFailureAction::none;
    std::optional<QString> primaryTitle;

    bool operator==(const CloudFailureGuidance &) const = default;

    // What the functions below work with. Each part may be absent: what
    // needs it then does nothing.
    struct Services
    {
        Defaults *defaults = nullptr; // the repeated-failure counters
        LivoDialogCenter *dialogs = nullptr;
        CloudImportCoordinator *cloudImport = nullptr; // "Try Again"
        std::function<bool(const QString &bookId)> hasCurrentVectorIndex;
        // The title of a book in the library, when its content reads.
        std::function<std::optional<QString>(const QString &bookId)> bookTitle;
        std::function<void(const QUrl &)> openUrl;
        QString supportAddress;
        // The settings on their cloud space page; absent: "Free Up Space"
        // is offered only when the caller handles it.
        std::function<void()> openCloudSpaceSettings;
    };

    // The download reason under which book file sync gives up on a book's
    // cloud copy.
    static QString cloudCopyProblemReason();

    // The fixed table by failure code.
    static CloudFailureGuidance baseGuidance(const CloudImportFailure &failure);
    // The base guidance, turned into an offer to contact support from a
    // book's third "Try Again" on (the count is kept per book in the
    // defaults and dropped once the book's vector index is current).
    static CloudFailureGuidance guidance(const CloudImportFailure &failure,
                                         const Services &services);
    static void present(const CloudImportFailure &failure, const CloudFailureHandlers &handlers,
                        const Services &services);
    static void perform(CloudFailureAction action, const CloudImportFailure &failure,
                        const CloudFailureHandlers &handlers, const Services &services);

    // Raises the cloud-copy dialog when the book's download failed with
    // cloudCopyProblemReason(); whether it did.
    static bool presentCloudCopyProblemIfNeeded(const QString &bookId,
                                                const std::optional<QString> &failedReason,
                                                const Services &services);
    static void contactSupportAboutCloudCopy(const QString &bookId, const Services &services);
    static void openSupportMail(const std::optional<QString> &bookTitle,
                                const std::optional<QString> &errorCode, const Services &services);
    static std::optional<QUrl> supportMailURL(const std::optional<QString> &bookTitle,
                                              const std::optional<QString> &errorCode,
                                              const QString &supportAddress);
    // The machine's product name and the system as it names itself (the
    // distribution and its version), as "ThinkPad X1 Carbon Gen 9 / Debian
    // GNU/Linux 12 (bookworm)". Never the host name, which often carries
    // the owner's name.
    static QString deviceDescription();
    static QString describeDevice(const QString &modelName, const QString &systemName);
};

} // namespace folivo
