/*
 * Maps between a bound value, the index of its nearest step and a thumb position on the track. The
 * value is read from the binding on each query, so no index is cached that could go stale, and
 * pointer and step input both end in selectStep().
 */
#include "reader/panels/ReaderStepSliderModel.h"

#include "reader/layout/ReaderPrefs.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace folivo {

ReaderStepSliderModel::ReaderStepSliderModel(QString title, PanelBinding<double> value,
                                             QList<double> steps, double defaultValue, Kind kind)
    : m_title(std::move(title))
    , m_value(std::move(value))
    , m_steps(steps.isEmpty() ? QList<double> { defaultValue } : std::move(steps))
    , m_defaultValue(defaultValue)
    , m_kind(kind)
{
}

int ReaderStepSliderModel::currentIndex() const
{
    return ReaderPrefs::nearestStepIndex(m_steps, m_value.get());
}

int ReaderStepSliderModel::defaultIndex() const
{
    return ReaderPrefs::nearestStepIndex(m_steps, m_defaultValue);
}

double ReaderStepSliderModel::usableWidth(double trackWidth)
{
    return std::max(trackWidth - thumbDiameter, 1.0);
}

int ReaderStepSliderModel::divisor() const { return std::max(int(m_steps.size()) - 1, 1); }

double ReaderStepSliderModel::stepPosition(int index, double trackWidth) const
{
    // With five steps on a track 222 wide, 200 are usable and step 2 lies at 100.
    return index * usableWidth(trackWidth) / divisor();
}

int ReaderStepSliderModel::indexAt(double x, double trackWidth) const
{
    const double t = std::clamp((x - thumbDiameter / 2) / usableWidth(trackWidth), 0.0, 1.0);
    // With a single step the divisor is still 1, so t from 0.5 up would round to index 1; the cap
    // brings it back to 0.
    return std::min(int(std::round(t * divisor())), int(m_steps.size()) - 1);
}

bool ReaderStepSliderModel::selectStep(int index)
{
    const double step = m_steps.at(std::clamp(index, 0, int(m_steps.size()) - 1));
    // Compares values, not indices, so a stored value lying between steps is replaced even when
    // its nearest step is chosen.
    if (step == m_value.get())
        return false;
    m_value.set(step);
    return true;
}

QString ReaderStepSliderModel::accessibleValue() const
{
    return QCoreApplication::translate("ReaderStepSlider", "%1").arg(currentIndex() + 1);
}

} // namespace folivo
