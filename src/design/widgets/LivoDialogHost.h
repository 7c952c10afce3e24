#pragma once

#include "design/DesignContext.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace folivo {

class LivoDialogCenter;
class LivoDialogView;

// The dialog layer of one main window: an overlay over the window's root
// widget that registers with the dialog centre while the root is on screen
// and, while this host is registered and the centre has a current dialog,
// shows it (fading in and out over 0.12 s). A new dialog always gets a new
// view with fresh state; the same spec presented again keeps its view.
class LivoDialogHost : public QWidget
{
    Q_OBJECT
public:
    // Places a host over `root` (it becomes the root's child and covers it).
    explicit LivoDialogHost(DesignContext design, QWidget *root, LivoDialogCenter &center);
    ~LivoDialogHost() override;

    static LivoDialogHost *install(DesignContext design, QWidget *root, LivoDialogCenter &center);

    QUuid hostId() const { return m_hostId; }
    // The dialog shown now, if any.
    LivoDialogView *dialogView() const { return m_view; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setRegistered(bool registered);
    void sync();
    void fade(QWidget *view, bool in);

    DesignContext m_design;
    LivoDialogCenter &m_center;
    QPointer<QWidget> m_root;
    QUuid m_hostId = QUuid::createUuid();
    bool m_registered = false;
    QPointer<LivoDialogView> m_view;
    QPointer<QWidget> m_previousFocus;
};

} // namespace folivo
