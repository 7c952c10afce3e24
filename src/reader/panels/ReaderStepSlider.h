#pragma once

#include "design/DesignContext.h"
#include "reader/panels/ReaderAdjustableTrack.h"
#include "reader/panels/ReaderStepSliderModel.h"

#include <QWidget>

class QLabel;

namespace folivo {

// The step slider's track: a groove, the fill up to the thumb, one tick per
// step, a dot under the default step and the thumb. Clicks and drags pick the
// nearest step; so do the arrow keys and the accessibility actions.
class ReaderStepSliderTrack : public ReaderAdjustableTrack
{
    Q_OBJECT
public:
    ReaderStepSliderTrack(DesignContext design, ReaderStepSliderModel &model,
                          QWidget *parent = nullptr);
    QString accessibleValueText() const override { return m_model.accessibleValue(); }
    void adjust(bool up) override;
    // The x of step i's centre, in this widget.
    double stepCentre(int index) const;

protected:
    void pointerAt(double x) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ReaderStepSliderModel &m_model;
};

// The labelled step slider: the title, then the "less" icon, the track and
// the "more" icon of its kind.
class ReaderStepSlider : public QWidget
{
    Q_OBJECT
public:
    ReaderStepSlider(DesignContext design, ReaderStepSliderModel &model, QWidget *parent = nullptr);
    ReaderStepSliderTrack *track() const { return m_track; }
    ReaderStepSliderModel &model() { return m_model; }
    void refresh();

Q_SIGNALS:
    void edited();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyColors();

    DesignContext m_design;
    ReaderStepSliderModel &m_model;
    QLabel *m_title;
    ReaderStepSliderTrack *m_track;
};

} // namespace folivo
