#pragma once

#include "design/DiscussStatus.h"

#include <QWidget>

namespace folivo {

class ProgressSpinner;

// Shows whether an answer is being streamed: a spinning ring while
// `streaming` (accessibility label "Answering…"), an empty space of the same
// 8 x 8 points while `idle`, so surrounding views keep their places.
class StatusDot : public QWidget
{
    Q_OBJECT
public:
    explicit StatusDot(DiscussStatus status = DiscussStatus::idle, QWidget *parent = nullptr);

    DiscussStatus status() const { return m_status; }
    void setStatus(DiscussStatus status);

    QSize sizeHint() const override { return { 8, 8 }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    DiscussStatus m_status;
    ProgressSpinner *m_spinner;
};

} // namespace folivo
