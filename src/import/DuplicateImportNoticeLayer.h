#pragma once

#include "design/DesignContext.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

namespace folivo {

class DuplicateImportNoticeCard;
class ImportFeedbackStore;

// The duplicate-import notice over a window's content: while the store has a
// notice for the signed-in account, the window is dimmed and the notice's
// card is shown in its centre, modal. "Got it" (or Escape) dismisses it; the
// open button (or Return) dismisses it and asks for the existing book
// (opened for one file, shown in the library for a batch). Accessibility
// identifier "duplicate-import-notice".
class DuplicateImportNoticeLayer : public QWidget
{
    Q_OBJECT
public:
    using OpenBook = std::function<void(const QString &bookId, bool open)>;

    // Places the layer over `root` (it becomes the root's child and covers it).
    DuplicateImportNoticeLayer(DesignContext design, QWidget *root, ImportFeedbackStore &store,
                               OpenBook onOpenBook);

    DuplicateImportNoticeCard *card() const;

    // Shows or hides the notice as the store and the signed-in account stand.
    void sync();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void layoutCard();
    void gotIt();
    void open();

    DesignContext m_design;
    ImportFeedbackStore &m_store;
    OpenBook m_onOpenBook;
    QPointer<QWidget> m_root;
    QPointer<DuplicateImportNoticeCard> m_card;
    QPointer<QWidget> m_previousFocus;
};

} // namespace folivo
