/*
 * Supplies Qt's accessibility layer with interfaces for a few of the design's own widgets. The
 * installed factory picks an initial role by class name, and the interface then reads the role and
 * value properties from the widget at each query, so a change to them needs no new interface. For
 * buttons, state and actions come straight from QAbstractButton; other widgets keep the defaults
 * of QAccessibleWidget.
 */
#include "design/widgets/DesignAccessibility.h"

#include "design/widgets/FolivoPreferenceRow.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/StatusDot.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace folivo {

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

    // The property wins over the role given at construction. It is read as an int, so store the
    // QAccessible::Role as a number.
    QAccessible::Role role() const override
    {
        const QVariant r = widget()->property(DesignAccessibility::roleProperty);
        return r.isValid() ? QAccessible::Role(r.toInt()) : QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        // Without the property this yields an empty string.
        if (t == QAccessible::Value)
            return widget()->property(DesignAccessibility::valueProperty).toString();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto *button = qobject_cast<QAbstractButton *>(widget())) {
            // Checked is reported as selected too, so both follow isChecked() and cannot disagree.
            s.checkable = button->isCheckable();
            s.checked = button->isChecked();
            s.selected = button->isChecked();
            s.pressed = button->isDown();
        }
        // Asks role() instead of the class, so a widget that becomes a dialog through the role
        // property is modal as well.
        if (role() == QAccessible::Dialog)
            s.modal = true;
        return s;
    }

    QStringList actionNames() const override
    {
        if (qobject_cast<QAbstractButton *>(widget()))
            return { pressAction(), toggleAction() };
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        auto *button = qobject_cast<QAbstractButton *>(widget());
        // Both names lead to click(), which toggles a checkable button and emits its usual
        // signals, as a mouse click would. A disabled button ignores it.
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
    // A null result tells Qt that this factory has nothing for the object. Qt then tries other
    // factories and the names of the base classes, so subclasses of the widgets below are matched
    // too.
    if (!w || !w->isWidgetType())
        return nullptr;
    // Compared by meta-object, so the names stay right inside any namespace.
    const auto is = [&className](const QMetaObject &meta) {
        return className == QLatin1String(meta.className());
    };
    if (is(FolivoSelectionControl::staticMetaObject) || is(FolivoSelectionRow::staticMetaObject))
        return new DesignAccessibleWidget(w, QAccessible::CheckBox);
    if (is(FolivoPreferenceRow::staticMetaObject))
        return new DesignAccessibleWidget(w, QAccessible::Grouping);
    if (is(LivoDialogView::staticMetaObject))
        return new DesignAccessibleWidget(w, QAccessible::Dialog);
    if (is(StatusDot::staticMetaObject))
        return new DesignAccessibleWidget(w, QAccessible::Animation);
    return nullptr;
}

} // namespace

namespace DesignAccessibility {

void install()
{
    // Widgets may call this from their constructors; after the first call it does nothing.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&factory);
}

} // namespace DesignAccessibility

} // namespace folivo
