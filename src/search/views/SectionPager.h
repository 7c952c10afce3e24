#pragma once

#include "design/DesignContext.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace folivo {

// The page control under a paged section: previous, "Page 2 / 3", next. It
// never changes the page itself; the owner answers its signals and sets it
// again.
class SectionPager : public QWidget
{
    Q_OBJECT
public:
    SectionPager(DesignContext design, int currentPage, int totalPages, QWidget *parent = nullptr);

    QAbstractButton *previousButton() const { return m_previous; }
    QAbstractButton *nextButton() const { return m_next; }
    QString labelText() const;

Q_SIGNALS:
    void previousRequested();
    void nextRequested();

private:
    QAbstractButton *m_previous = nullptr;
    QAbstractButton *m_next = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace folivo
