#pragma once

#include "design/DesignContext.h"
#include "reader/layout/ReaderAppearance.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace folivo {

class SearchViewModel;

// The floating capsule the reader shows once the search panel has closed on
// a text or page hit: the query (a click reopens the panel), which text match
// is current out of how many ("3/17"), Previous and Next, and "Close
// highlights". Drawn in the reading appearance's ink and page colours. It
// only draws and reports; the reader answers its signals.
class SearchCapsuleView : public QWidget
{
    Q_OBJECT
public:
    SearchCapsuleView(DesignContext design, SearchViewModel &viewModel, const QString &query,
                      ReaderAppearance appearance, QWidget *parent = nullptr);

    void setQuery(const QString &query);
    void setAppearance(ReaderAppearance appearance);

    // "3/17", or empty without text hits.
    static QString countText(int hitCount, int currentIndex);
    static QColor ink(ReaderAppearance appearance);
    static QColor page(ReaderAppearance appearance);

    QAbstractButton *queryButton() const { return m_query; }
    QLabel *countLabel() const { return m_count; }
    QAbstractButton *previousButton() const { return m_previous; }
    QAbstractButton *nextButton() const { return m_next; }
    QAbstractButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void previousRequested();
    void nextRequested();
    void queryClicked();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    DesignContext m_design;
    SearchViewModel &m_viewModel;
    QString m_queryText;
    ReaderAppearance m_appearance;
    QAbstractButton *m_query = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_divider = nullptr;
    QAbstractButton *m_previous = nullptr;
    QAbstractButton *m_next = nullptr;
    QAbstractButton *m_close = nullptr;
};

} // namespace folivo
