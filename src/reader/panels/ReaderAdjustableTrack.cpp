#include "reader/panels/ReaderAdjustableTrack.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace folivo {

namespace {

class AccessibleTrack : public QAccessibleWidget
{
public:
    explicit AccessibleTrack(ReaderAdjustableTrack *track)
        : QAccessibleWidget(track, QAccessible::Slider)
    {
    }

    ReaderAdjustableTrack *track() const { return static_cast<ReaderAdjustableTrack *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return track()->accessibleValueText();
        return QAccessibleWidget::text(t);
    }

    // Its drawn parts are not separate elements.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        return { QAccessibleActionInterface::increaseAction(),
                 QAccessibleActionInterface::decreaseAction() };
    }

    void doAction(const QString &name) override
    {
        if (name == QAccessibleActionInterface::increaseAction())
            track()->adjust(true);
        else if (name == QAccessibleActionInterface::decreaseAction())
            track()->adjust(false);
    }
};

QAccessibleInterface *trackFactory(const QString &, QObject *object)
{
    if (auto *track = qobject_cast<ReaderAdjustableTrack *>(object))
        return new AccessibleTrack(track);
    return nullptr;
}

} // namespace

void ReaderAdjustableTrack::installAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&trackFactory);
}

} // namespace folivo
