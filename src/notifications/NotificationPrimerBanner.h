#pragma once

#include "design/DesignContext.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace folivo {

class CloudImportCoordinator;
class NotificationPrimer;

// The primer's banner: "Get notified when reading is done?" with "Not Now"
// and "Turn On", on a rounded panel. Holds no state of its own.
class NotificationPrimerBanner : public QWidget
{
    Q_OBJECT
public:
    NotificationPrimerBanner(DesignContext design, QWidget *parent = nullptr);

    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *dismissButton() const { return m_dismiss; }
    QLabel *questionLabel() const { return m_question; }

Q_SIGNALS:
    void accepted();
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    DesignContext m_design;
    QLabel *m_question;
    QPushButton *m_dismiss;
    QPushButton *m_accept;
};

// Watches the cloud work for the primer and lays its banner over the bottom
// of `host`, centred, at most 520 points wide, while the primer is visible.
class NotificationPrimerModifier : public QObject
{
    Q_OBJECT
public:
    NotificationPrimerModifier(DesignContext design, NotificationPrimer &primer,
                               CloudImportCoordinator &cloudImport, QWidget *host);

    // The banner while it is shown, else null.
    NotificationPrimerBanner *banner() const { return m_banner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void place();

    DesignContext m_design;
    NotificationPrimer &m_primer;
    CloudImportCoordinator &m_cloudImport;
    QWidget *m_host;
    QPointer<NotificationPrimerBanner> m_banner;
    bool m_hadWork = false;
    bool m_started = false;
};

} // namespace folivo
