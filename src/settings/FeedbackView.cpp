#include "settings/FeedbackView.h"

namespace folivo {

FeedbackView::FeedbackView(const SettingsEnvironment &environment,
                           std::optional<QByteArray> screenshot, std::function<void()> onClose,
                           QWidget *parent)
    : QDialog(parent)
{
    Q_UNUSED(environment);
    Q_UNUSED(screenshot);
    connect(this, &QDialog::finished, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    setWindowTitle(tr("Send Feedback"));
}

} // namespace folivo
