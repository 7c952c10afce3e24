/*
 * Supplies accessibility interfaces for the design's own widgets. install() registers factory()
 * with Qt, which picks a default role from the class name it is given. The resulting interface
 * reads role and value from dynamic properties at each query, so a widget updates its description
 * by setting a property, and takes button state and actions from QAbstractButton.
 */
#include "design/DesignAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace {

// A widget described by the dynamic properties above, with the press and
// toggle actions of a button.
class DesignAccessibleWidget : public QAccessibleWidget
{
public:
    explicit DesignAccessibleWidget(QWidget *w, QAccessible::Role role)
        : QAccessibleWidget(w, role)
    {
    }

    QAccessible::Role role() const override
    {
        // A role set as a property wins over the one chosen by the factory; without the property
        // the constructor's role stays.
        const QVariant r = widget()->property(DesignAccessibility::roleProperty);
        return r.isValid() ? QAccessible::Role(r.toInt()) : QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        // Only the value text comes from the property, and it is empty when the property is unset.
        // Name, description and the rest keep Qt's handling.
        if (t == QAccessible::Value)
            return widget()->property(DesignAccessibility::valueProperty).toString();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto *button = qobject_cast<QAbstractButton *>(widget())) {
            s.checkable = button->isCheckable();
            s.checked = button->isChecked();
            // Selected mirrors checked, so a reader that looks at only one of the two flags still
            // gets the right state.
            s.selected = button->isChecked();
            s.pressed = button->isDown();
        }
        // Asks the overridden role(), so a widget made a dialog through its property is reported
        // as modal too.
        if (role() == QAccessible::Dialog)
            s.modal = true;
        return s;
    }

    QStringList actionNames() const override
    {
        if (qobject_cast<QAbstractButton *>(widget()))
            return {pressAction(), toggleAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        auto *button = qobject_cast<QAbstractButton *>(widget());
        // Press and toggle both end in click(), which runs the same path as a mouse click: the
        // check state advances and clicked() is emitted. Setting the state directly would skip the
        // signal.
        if (button && (name == pressAction() || name == toggleAction())) {
            button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w || !w->isWidgetType())
        return nullptr;
    if (className == QLatin1String("FolivoSelectionControl") || className == QLatin1String("FolivoSelectionRow"))
        return new DesignAccessibleWidget(w, QAccessible::CheckBox);
    if (className == QLatin1String("FolivoPreferenceRow"))
        return new DesignAccessibleWidget(w, QAccessible::Grouping);
    if (className == QLatin1String("LivoDialogView"))
        return new DesignAccessibleWidget(w, QAccessible::Dialog);
    if (className == QLatin1String("StatusDot"))
        return new DesignAccessibleWidget(w, QAccessible::Animation);
    // Null tells Qt that this factory does not handle the class, so it goes on looking elsewhere.
    return nullptr;
}

} // namespace

namespace DesignAccessibility {

void install()
{
    // Lets widgets call install() from their constructors, as FolivoSelectionControl does; only
    // the first call registers the factory.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&factory);
}

} // namespace DesignAccessibility
