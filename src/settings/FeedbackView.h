#pragma once

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <optional>

namespace folivo {

struct SettingsEnvironment;

// The feedback form, shown as a sheet. `screenshot` is optional image data
// from the opener; `onClose` is called when the form wants to close.
// Placeholder until the form lands: an empty sheet with the same constructor.
class FeedbackView : public QDialog
{
    Q_OBJECT
public:
    FeedbackView(const SettingsEnvironment &environment, std::optional<QByteArray> screenshot,
                 std::function<void()> onClose, QWidget *parent = nullptr);
};

} // namespace folivo
