#pragma once

#include "design/DesignContext.h"
#include "service/Chapter.h"

#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class ReflowTOCModel;

// The table of contents of a reflowable book, shown in a popover from the
// reader toolbar: "Chapters", then one row per chapter by order (the chapter
// being read on the skin's accent, the row under the pointer lightly shaded),
// or "No Table of Contents". A click on a row reports its chapter
// (chapterSelected); closing and jumping are the embedder's. Drawn in the
// application skin's colours, not the reading appearance's. The arrow keys
// move between rows, Return or Space chooses one.
class ReflowTOCView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int listWidth = 306;
    static constexpr int maxListHeight = 480;

    ReflowTOCView(DesignContext design, const QList<Chapter> &chapters,
                  std::optional<QString> currentChapterId, QWidget *parent = nullptr);

    ReflowTOCModel *model() const { return m_model; }
    // The row buttons, in list order (empty without chapters).
    QList<QWidget *> rows() const { return m_rows; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // Scrolls the list so that the current chapter's row shows, near the
    // middle where it can; the top when no chapter is current.
    void revealCurrent();

Q_SIGNALS:
    void chapterSelected(const folivo::Chapter &chapter);

private:
    class Row;
    void applyColors();

    DesignContext m_design;
    ReflowTOCModel *m_model;
    QLabel *m_header = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<QWidget *> m_rows;
};

} // namespace folivo
