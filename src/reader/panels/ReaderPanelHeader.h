#pragma once

#include "design/DesignContext.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace folivo {

// The title bar of a panel's sub-page: the title centred (clear of the back
// button) and the Back button at the leading edge.
class ReaderPanelHeader : public QWidget
{
    Q_OBJECT
public:
    ReaderPanelHeader(DesignContext design, const QString &title, std::function<void()> onBack,
                      QWidget *parent = nullptr);
    QAbstractButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyColors();

    DesignContext m_design;
    QLabel *m_title;
    QAbstractButton *m_back;
    QLabel *m_backText;
};

} // namespace folivo
