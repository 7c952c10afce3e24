#pragma once

#include "design/DesignContext.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

namespace folivo {

class DiscussPanelModel;

// The 36-point bar at the top of the panel: back (full screen), the
// conversation's title, the More menu (history, share, full screen), New
// Conversation and close (beside the reader).
class DiscussPanelHeader : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onClose;
        std::function<void()> onExpandFullScreen;
        std::function<void()> onExitFullScreen;
    };

    DiscussPanelHeader(DesignContext design, DiscussPanelModel &model, Actions actions,
                       QWidget *parent = nullptr);
    void setFullScreen(bool fullScreen);
    void sync();

    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }
    QToolButton *moreButton() const { return m_more; }
    QMenu *moreMenu() const { return m_menu; }
    QToolButton *newConversationButton() const { return m_new; }
    QToolButton *closeButton() const { return m_close; }
    bool showsThreadTitle() const;

Q_SIGNALS:
    void historyRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The title, cut with an ellipsis where the header has no room for it.
    void elideTitle();

    QToolButton *iconButton(const QString &symbol, const QString &label);
    void rebuildMenu();
    void paintIcons();

    DesignContext m_design;
    DiscussPanelModel &m_model;
    Actions m_actions;
    bool m_fullScreen = false;
    QToolButton *m_back;
    QLabel *m_title;
    QToolButton *m_more;
    QMenu *m_menu;
    QToolButton *m_new;
    QToolButton *m_close;
};

} // namespace folivo
