#pragma once

#include "design/DesignContext.h"
#include "library/window/CollectionBookPickerModel.h"

#include <QDialog>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class CollectionStore;
class CoverImageCache;

// The sheet in which the books of one favourites folder are chosen: every
// book with a check mark, a search by title or author, and an apply button
// that writes the difference (window-modal, 480 by 560). onApply hears what
// changed once it was written.
class CollectionBookPickerSheet : public QDialog
{
    Q_OBJECT
public:
    struct Services
    {
        DesignContext design;
        CollectionStore &collections;
        CoverImageCache &covers;
        // The books' cover files, as the library looked them up.
        std::function<std::optional<QString>(const QString &bookId)> coverPath;
    };

    CollectionBookPickerSheet(Services services, const QString &collectionId,
                              const QString &collectionName,
                              std::function<void(int added, int removed)> onApply, QWidget *parent);

    CollectionBookPickerModel &model() { return m_model; }
    QLineEdit *searchField() const { return m_search; }
    QAbstractButton *applyButton() const { return m_apply; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    // The row of a book, when it is listed.
    QAbstractButton *rowFor(const QString &bookId) const;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildRows();
    void refreshFooter();
    void applyChanges();
    void applyColors();

    Services m_services;
    CollectionBookPickerModel m_model;
    std::function<void(int, int)> m_onApply;
    QLabel *m_title;
    QLineEdit *m_search;
    QAbstractButton *m_clear;
    QAbstractButton *m_close;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QLabel *m_empty;
    QAbstractButton *m_cancel;
    QAbstractButton *m_apply;
    QList<QAbstractButton *> m_rowButtons;
};

} // namespace folivo
