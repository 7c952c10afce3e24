#pragma once

#include "design/DesignContext.h"
#include "reader/panels/PanelBinding.h"

#include <QAbstractButton>
#include <QList>
#include <QVariant>
#include <QWidget>

class QLabel;

namespace folivo {

// One segment of a segmented row: its title on the accent tint when it is
// the selection. Checked means selected; only the row changes that.
class ReaderPanelSegment : public QAbstractButton
{
    Q_OBJECT
public:
    ReaderPanelSegment(DesignContext design, const QString &title, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override { }

private:
    DesignContext m_design;
};

// A titled row of mutually exclusive segments picking one value; a click on
// a segment sets the selection at once. Values compare with QVariant's ==.
class ReaderPanelSegmented : public QWidget
{
    Q_OBJECT
public:
    struct Option
    {
        QVariant value;
        QString title;
    };

    ReaderPanelSegmented(DesignContext design, const QString &title,
                         PanelBinding<QVariant> selection, QList<Option> options,
                         QWidget *parent = nullptr);

    QList<ReaderPanelSegment *> segments() const { return m_segments; }
    // Reads the selection again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    DesignContext m_design;
    PanelBinding<QVariant> m_selection;
    QList<Option> m_options;
    QLabel *m_title;
    QWidget *m_bar;
    QList<ReaderPanelSegment *> m_segments;
};

} // namespace folivo
