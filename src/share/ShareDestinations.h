#pragma once

#include "design/DesignContext.h"
#include "share/ShareDestination.h"

#include <QList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace folivo {

// The "Send to" row: one tile per destination this desktop has (Mail, Open,
// Copy), sharing the row's width equally. A tile is a button (Tab reaches
// it, Space or Return presses it); what it does is the host's.
class ShareDestinations : public QWidget
{
    Q_OBJECT

public:
    ShareDestinations(DesignContext design, std::function<void(ShareDestination::Kind)> perform,
                      QWidget *parent = nullptr);

    QAbstractButton *tile(ShareDestination::Kind kind) const;

    // What the desktop does with a link and with text when nobody else is
    // told to: its handler for the address, the system clipboard.
    static void desktopOpen(const QUrl &url);
    static void desktopCopy(const QString &text);
    QList<QAbstractButton *> tiles() const { return m_tiles; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncColors();

    DesignContext m_design;
    QLabel *m_heading;
    QList<QAbstractButton *> m_tiles;
};

} // namespace folivo
