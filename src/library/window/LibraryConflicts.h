#pragma once

#include "sync/engine/BookConflictDetails.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace folivo {

class LibraryController;

// The conflict alert of the library: opening a book the sync engine holds
// an unresolved conflict of asks first which version to keep. Part of the
// controller, whose `recompute` follows a settled conflict.
class LibraryConflicts
{
    Q_DECLARE_TR_FUNCTIONS(folivo::LibraryController)
public:
    explicit LibraryConflicts(LibraryController &controller);

    // Whether the sync engine holds an unresolved conflict of the book.
    bool bookHasConflict(const QString &bookId) const;
    // When the book has a conflict: fills the alert's state, presents the
    // alert through the dialog centre and answers true (the book opens once
    // a version is chosen).
    bool askBeforeOpening(const QString &bookId);
    // The conflict alert's state: present while the alert asks which
    // version of the book to keep.
    const std::optional<BookConflictDetails> &conflictDetails() const { return m_conflictDetails; }
    std::optional<QString> conflictBookId() const;
    // The alert's message: the differences, a blank line, the question.
    static QString conflictMessage(const BookConflictDetails &details);
    // The alert went away without a choice (Cancel, or closed by the
    // centre): the conflict stays.
    void dismissConflict();
    // The alert's choice: closes it, settles the conflict in the sync engine
    // and proceeds to the book.
    void chooseConflictVersion(bool keepLocal);
    // The alert's "proceed": opens the displayed book again, if still shown.
    void proceedFromConflict(const QString &bookId);

private:
    void presentConflictAlert();

    LibraryController &m_controller;
    std::optional<BookConflictDetails> m_conflictDetails;
};

} // namespace folivo
