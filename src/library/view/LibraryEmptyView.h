#pragma once

#include "design/DesignContext.h"

#include <QWidget>

class QLabel;

namespace folivo {

class LivoButton;

// What the library shows when nothing is listed: the books icon, a title,
// a line under it and the import pill ("Import Files" for the library,
// "Add Books" for an empty favorites folder).
class LibraryEmptyView : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryEmptyView(DesignContext design, QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &subtitle, const QString &buttonTitle);
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    LivoButton *button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    LivoButton *m_button;
};

} // namespace folivo
