#pragma once

#include "design/DesignContext.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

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

    QPushButton *dismissButton() const { return m_dismiss; }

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
// A widget named to be kept clear (the discussion column beside a book, with
// its composer at the bottom) is left uncovered: the banner is centred in
// the wider part of the host beside it.
class NotificationPrimerModifier : public QObject
{
    Q_OBJECT
public:
    NotificationPrimerModifier(DesignContext design, NotificationPrimer &primer,
                               CloudImportCoordinator &cloudImport, QWidget *host);

    // The banner while it is shown, else null.
    NotificationPrimerBanner *banner() const { return m_banner; }
    // The widget the banner leaves uncovered while it is shown, whichever
    // it is now (asked at each placing); null: none.
    void setKeepClear(std::function<QWidget *()> widget);
    // Places the banner again (the widget to keep clear may have changed).
    void relayout();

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
    std::function<QWidget *()> m_keepClear;
    QPointer<QWidget> m_watchedClear;
    bool m_hadWork = false;
    bool m_started = false;
};

} // namespace folivo
