#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace folivo {

// One application-wide dialog, described by the subsystem that raises it.
// The caller learns the answer only through the callbacks.
struct LivoDialogSpec
{
    // The state of the checkbox and the text field when the user answered.
    struct Outcome
    {
        bool isChecked = false;
        QString text;
    };

    struct Field
    {
        QString placeholder;
        QString initialText;
    };

    struct Action
    {
        enum class Role { normal, destructive };

        QUuid id = QUuid::createUuid();
        QString title;
        Role role = Role::normal;
        std::function<void(const Outcome &)> perform;

        static Action make(const QString &title, Role role,
                           std::function<void(const Outcome &)> perform)
        {
            Action a;
            a.title = title;
            a.role = role;
            a.perform = std::move(perform);
            return a;
        }
    };

    QUuid id = QUuid::createUuid();
    QString title;
    std::optional<QString> message;
    std::optional<QString> checkboxLabel;
    std::optional<Field> field;
    QList<Action> actions; // display order; the first is what Return in the field runs
    QString cancelTitle;
    std::function<void()> onCancel; // user's cancel and the centre's clean-up
    std::function<void(const Outcome &)> onCancelOutcome; // after onCancel, user's cancel only
};

} // namespace folivo
