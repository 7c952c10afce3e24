#pragma once

#include "design/DesignContext.h"
#include "search/SearchResultFilter.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QHBoxLayout;

namespace folivo {

// The row of pills that switches between result kinds: "All" first, then
// "Files", "Discussion", "Text" and "Chapters", each only while its count is
// above 0, with its count ("200+" when the search of that kind was cut).
// A click reports the pill's kind; the owner keeps the selection.
class SearchTypeSwitcher : public QWidget
{
    Q_OBJECT
public:
    struct Counts
    {
        std::optional<int> files; // none: the panel has no file section
        int toc = 0;
        int text = 0;
        int discussion = 0;
        bool tocTruncated = false;
        bool textTruncated = false;
        bool discussionTruncated = false;
    };

    explicit SearchTypeSwitcher(DesignContext design, QWidget *parent = nullptr);

    void setState(SearchResultFilter selected, const Counts &counts);
    SearchResultFilter selected() const { return m_selected; }
    // The pills shown, in order.
    QList<SearchResultFilter> pills() const;
    QAbstractButton *pill(SearchResultFilter filter) const;

Q_SIGNALS:
    void filterChosen(SearchResultFilter filter);

private:
    DesignContext m_design;
    QHBoxLayout *m_row = nullptr;
    SearchResultFilter m_selected = SearchResultFilter::all;
    QList<QAbstractButton *> m_pills;
};

} // namespace folivo
