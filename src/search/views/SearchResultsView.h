#pragma once

#include "design/DesignContext.h"

#include <QScrollArea>

class QVBoxLayout;

namespace folivo {

class PinnedSectionHeader;

// The scrolling results list of the search panels, on the skin's surface:
// sections of rows under their headers, the header of the section being
// scrolled kept pinned at the top. The panels fill it afresh whenever their
// results change.
class SearchResultsView : public QScrollArea
{
    Q_OBJECT
public:
    explicit SearchResultsView(DesignContext design, QWidget *parent = nullptr);

    // Removes every row and section.
    void clear();
    PinnedSectionHeader *addSection(const QString &title, int count, bool isTruncated);
    // Appends `widget` (taken over) to the current section, or to the list.
    void addRow(QWidget *widget);
    // Ends the filling: the rest of the list stays empty.
    void finish();

    // Scrolls so that `row` sits in the middle of the visible part.
    void centreOn(QWidget *row);
    QList<PinnedSectionHeader *> headers() const { return m_headers; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updatePinned();

    DesignContext m_design;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<PinnedSectionHeader *> m_headers;
    PinnedSectionHeader *m_pinned = nullptr;
};

} // namespace folivo
