#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace folivo {

class LibraryController;

// A short notice of the library: a toast that goes by itself, the error
// banner that stays until it is closed, or an offer that stays until it is
// taken (its action) or closed.
struct LibraryNotice
{
    enum class Kind { toast, error, offer };

    QString text;
    Kind kind = Kind::toast;
    // The toast "Moved to Recently Deleted" offers "View" (Recently Deleted).
    bool offersRecentlyDeleted = false;
    // The offer's action (takeNoticeAction()).
    QString actionText;

    friend bool operator==(const LibraryNotice &, const LibraryNotice &) = default;
};

// The library's notices: the toast, the error banner and the trash's
// deletion error (the alert "Delete Book"). Part of the controller, whose
// `noticeChanged` and `deletionErrorChanged` say when they change.
class LibraryNotices
{
    Q_DECLARE_TR_FUNCTIONS(folivo::LibraryController)
public:
    static constexpr int toastMs = 2000;

    explicit LibraryNotices(LibraryController &controller);

    // The notice to show: the error banner wins over the toast, the toast
    // over the offer.
    std::optional<LibraryNotice> notice() const;
    const std::optional<QString> &toastMessage() const { return m_toast; }
    const std::optional<QString> &errorMessage() const { return m_error; }
    void showToast(const QString &text);
    void showError(const QString &text);
    void closeError();
    // The notice's close button: closes the error banner, or declines the
    // offer shown (offered again at the next start).
    void closeNotice();
    // The notice's button: the offer's action, or the toast's "View".
    void takeNoticeAction();
    // "Added 2, removed 1" and the like after the folder picker applied.
    void showCollectionChange(int added, int removed);
    // The trash's error of the last failed move, shown as the alert "Delete Book".
    QString deletionError() const;
    void dismissDeletionError();
    void presentDeletionError();

private:
    QCoro::Task<void> hideToastLater(QString text);
    QCoro::Task<void> takeEarlierAccountBooks();

    LibraryController &m_controller;
    std::optional<QString> m_toast;
    std::optional<QString> m_error;
};

} // namespace folivo
