#pragma once

#include "reader/panels/PanelBinding.h"

#include <QList>
#include <QString>

namespace folivo {

// The arithmetic and input of the step slider: a value chosen out of a short
// list of steps, never one between them. The track is `trackWidth` points
// wide; the thumb is 22 points across, so the usable width is 22 less and the
// centre of step i lies 11 points right of its position.
class ReaderStepSliderModel
{
public:
    // Which pair of end icons the slider draws.
    enum class Kind { lines, characters, words, margins };

    static constexpr double thumbDiameter = 22;
    static constexpr double trackHeight = 32;

    // `steps` must hold at least one value.
    ReaderStepSliderModel(QString title, PanelBinding<double> value, QList<double> steps,
                          double defaultValue, Kind kind);

    QString title() const { return m_title; }
    Kind kind() const { return m_kind; }
    const QList<double> &steps() const { return m_steps; }
    double defaultValue() const { return m_defaultValue; }
    double value() const { return m_value.get(); }

    // The step nearest the value (on a tie the lower one), and the default's.
    int currentIndex() const;
    int defaultIndex() const;
    // The track's width less the thumb, at least 1.
    static double usableWidth(double trackWidth);
    // The number of steps less one, at least 1.
    int divisor() const;
    // Distance of step i from the track's leading edge (its thumb's left side).
    double stepPosition(int index, double trackWidth) const;
    // The step a pointer at `x` (track coordinates) selects.
    int indexAt(double x, double trackWidth) const;

    // Takes the step at `index` (clamped); writes only when the value differs.
    // Answers whether it wrote.
    bool selectStep(int index);
    bool pointerAt(double x, double trackWidth) { return selectStep(indexAt(x, trackWidth)); }
    bool increment() { return selectStep(currentIndex() + 1); }
    bool decrement() { return selectStep(currentIndex() - 1); }
    // What accessibility reads as the value: the step's number from 1.
    QString accessibleValue() const;

private:
    QString m_title;
    PanelBinding<double> m_value;
    QList<double> m_steps;
    double m_defaultValue;
    Kind m_kind;
};

} // namespace folivo
