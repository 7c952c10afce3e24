#include "design/widgets/StatusDot.h"

#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/ProgressSpinner.h"

#include <QCoreApplication>

namespace folivo {

StatusDot::StatusDot(DiscussStatus status, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
    , m_spinner(new ProgressSpinner(ProgressSpinner::ControlSize::small, this))
{
    DesignAccessibility::install();
    setFixedSize(8, 8);
    setAttribute(Qt::WA_TranslucentBackground);
    // The small spinner scaled by 0.55 fills the 8-point frame; a widget
    // cannot draw outside its frame, so the ring is sized to fit it.
    m_spinner->setScale(0.55);
    m_spinner->setGeometry(0, 0, 8, 8);
    setStatus(status);
}

void StatusDot::setStatus(DiscussStatus status)
{
    m_status = status;
    const bool streaming = status == DiscussStatus::streaming;
    m_spinner->setVisible(streaming);
    setAccessibleName(streaming ? QCoreApplication::translate("StatusDot", "Answering\u2026")
                                : QString());
}

} // namespace folivo
