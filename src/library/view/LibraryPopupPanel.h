#pragma once

#include "design/DesignContext.h"

#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace folivo {

class FilterCheckRow;

// A panel that opens under a toolbar button and closes on a click outside
// or Escape (a Qt popup), drawn as a rounded card in the skin's surface.
// Its rows go in column(): one column, no spacing, padded by 10, which
// scrolls where the window is too low for it. As in a menu, the arrow keys
// move between the rows and Return chooses one.
class LibraryPopupPanel : public QWidget
{
    Q_OBJECT
public:
    LibraryPopupPanel(DesignContext design, int width, QWidget *parent = nullptr);

    QVBoxLayout *column() const { return m_column; }
    // What holds the column, scrolled where the panel was cut to its window.
    QScrollArea *scrollArea() const { return m_scroll; }
    // Opens under `anchor`, its trailing edge under the anchor's.
    void popup(QWidget *anchor);
    void addSectionHeader(const QString &title, int pixelSize, int topPadding);
    void addDivider(int verticalPadding, int sidePadding = 0);
    // The check rows in the column, top to bottom; the first showing `text`.
    QList<FilterCheckRow *> rows() const;
    FilterCheckRow *row(const QString &text) const;
    // Empties the column (the rows are rebuilt from the state they show).
    void clearColumn();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    DesignContext m_design;

private:
    // The rows a person can reach now, top to bottom.
    QList<FilterCheckRow *> shownRows() const;
    // Gives the focus back to the row that had it before the column was
    // rebuilt, once the new rows show.
    void refocus();

    QWidget *m_body;
    QVBoxLayout *m_column;
    QScrollArea *m_scroll = nullptr;
    struct Refocus
    {
        qsizetype at = 0;
        QString text;
        int attempts = 0;
    };
    // The place to give the focus back to; kept across rebuilds that come
    // before the rows of the first have shown.
    std::optional<Refocus> m_refocus;
};

} // namespace folivo
