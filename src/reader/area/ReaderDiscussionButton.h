#pragma once

#include "design/DesignContext.h"
#include <QAbstractButton>

namespace folivo {

class NotificationCenter;

// The reader toolbar's discussion toggle: the discussion icon in a 40 × 32
// box, with a capsule of the ink at 12 % behind it while the panel is open.
// A click only emits clicked(); the screen decides what it opens. It also
// tells whether the book's local discussion index is complete ("Digest
// Ready" or "Not Ready" in its accessible description), checked off the GUI
// thread when it comes on screen, when the book's cloud digest becomes ready
// and when the library changes.
class ReaderDiscussionButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int iconSize = 17;
    static constexpr int minimumWidth = 40;
    static constexpr int minimumHeight = 32;

    ReaderDiscussionButton(QString bookId, DesignContext design, NotificationCenter &notifications,
                           QWidget *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isReady() const { return m_ready; }
    // "Digest Ready" or "Not Ready".
    QString readinessText() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void readinessChanged(bool ready);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void checkReadiness();

    QString m_bookId;
    DesignContext m_design;
    bool m_active = false;
    bool m_ready = false;
    quint64 m_check = 0;
};

} // namespace folivo
