#pragma once

#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>

namespace folivo {

// The turns' rows of the message list, one under another, placed by hand
// rather than by a layout. Only the rows that come near the part of the
// list in view are built; every other row holds an estimated height, fixed
// for the width it was made at, until it comes near. A row that changes its
// height moves only the rows under it, so an answer growing at the bottom
// of a long conversation costs the same as in a short one. Built rows stay
// built while their turn stays.
class MessageRowStack : public QWidget
{
    Q_OBJECT

public:
    static constexpr int spacing = 20;

    // Makes the cell of the row at `index` (a child of the stack).
    using Builder = std::function<QWidget *(int index)>;
    // The estimated height of the row at `index` at `width`.
    using Estimator = std::function<int(int index, int width)>;

    MessageRowStack(Builder build, Estimator estimate, QWidget *parent = nullptr);

    // The rows now, in order. Rows of turns that stay keep their cells;
    // cells of turns that left are deleted (cellRemoved() first).
    void setIds(const QList<QUuid> &ids);
    int count() const { return int(m_entries.size()); }
    int indexOf(const QUuid &id) const { return m_index.value(id, -1); }
    QUuid idAt(int index) const;
    QWidget *cell(int index) const;
    bool isBuilt(int index) const { return cell(index) != nullptr; }
    int builtCount() const;

    // Builds the rows that reach into [top, bottom] (the stack's
    // coordinates, as laid out now); true when one was built.
    bool realise(int top, int bottom);
    // Builds the row at `index` when it is not; true when it was built now.
    bool ensureBuilt(int index);

    // Where the row at `index` starts and how tall it is, as laid out now.
    int rowTop(int index) const;
    int rowHeight(int index) const;
    // The first row whose bottom lies below `y`; count() when none.
    int rowBelow(int y) const;

    // Estimates are made again (a new text size).
    void invalidateEstimates();
    // Places the rows now rather than on the next layout pass.
    void relayout();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return { 0, 0 }; }

Q_SIGNALS:
    void cellRemoved(const QUuid &id);
    // Rows were placed again (some may have moved or changed height).
    void laidOut();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry
    {
        QUuid id;
        QWidget *cell = nullptr;
        int top = 0;
        int height = 0;
        // The estimate at the last two widths asked for.
        int estimateWidth[2] = { -1, -1 };
        int estimate[2] = { 0, 0 };
        int nextEstimate = 0;
        // The built row's height at the last two widths asked for (the
        // scroll area asks at two, with and without its scroll bar); kept
        // until the row asks for a new layout.
        int measuredWidth[2] = { -1, -1 };
        int measuredHeight[2] = { 0, 0 };
        int nextSlot = 0;
    };

    int heightOf(Entry &entry, int width) const;
    int estimateOf(Entry &entry, int index, int width) const;

    Builder m_build;
    Estimator m_estimate;
    // Mutable: the heights are measured and estimates cached while
    // answering heightForWidth.
    mutable QList<Entry> m_entries;
    QHash<QUuid, int> m_index;
    QHash<const QObject *, QUuid> m_cellIds;
    int m_laidOutWidth = -1;
    int m_totalHeight = 0;
    bool m_inLayout = false;
};

} // namespace folivo
