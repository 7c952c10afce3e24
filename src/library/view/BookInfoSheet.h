#pragma once

#include "design/DesignContext.h"
#include "library/window/BookInfoDetails.h"
#include "library/window/BookInfoGroup.h"
#include "service/LibraryBook.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace folivo {

class CoverImageCache;

// A book's information: its cover, title and author over the three groups
// of facts (about the book, reading activity, dates and Digest), in a
// window-modal sheet of 380 by 520 that scrolls. The figures read from the
// book's files arrive from the thread pool; until then their rows show "—".
// Close and Escape close it; the row of a failed Digest asks for the
// Digest's details.
class BookInfoSheet : public QDialog
{
    Q_OBJECT
public:
    struct Services
    {
        DesignContext design;
        CoverImageCache &covers;
        std::optional<QString> coverPath;
        // The facts besides the book's files, read each time the groups are
        // built (their "now" from the root's clock). Required.
        std::function<BookInfoGroup::Facts()> facts;
    };

    BookInfoSheet(Services services, const LibraryBook &book, QWidget *parent);
    ~BookInfoSheet() override;

    const LibraryBook &book() const { return m_book; }
    const std::optional<BookInfoDetails> &details() const { return m_details; }
    // The groups as shown now.
    const QList<BookInfoGroup> &groups() const { return m_groups; }
    // The value text a row shows ("—" when it has none); empty for an unknown row.
    QString shownValue(const QString &rowId) const;
    QAbstractButton *closeButton() const { return m_close; }
    // The book's cover file, once it has been looked up.
    void setCoverPath(const std::optional<QString> &path);
    // Loads the file figures (the sheet does it when shown).
    void loadDetails();

Q_SIGNALS:
    void digestDetailRequested(const QString &bookId);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildGroups();
    void applyColors();

    Services m_services;
    LibraryBook m_book;
    std::optional<BookInfoDetails> m_details;
    std::optional<QDateTime> m_digestCompletedAt;
    QList<BookInfoGroup> m_groups;
    QAbstractButton *m_close;
    QWidget *m_content;
    QVBoxLayout *m_groupsLayout;
    bool m_loadStarted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
