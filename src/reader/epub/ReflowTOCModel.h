#pragma once

#include "service/Chapter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace folivo {

// The rows of a reflowable book's table of contents: the chapters by order
// (equal orders keep their stored sequence), the chapter being read, and the
// row under the pointer. Choosing a row reports its chapter and changes
// nothing else; closing and jumping are the embedder's. Main thread only.
class ReflowTOCModel : public QObject
{
    Q_OBJECT
public:
    explicit ReflowTOCModel(const QList<Chapter> &chapters,
                            std::optional<QString> currentChapterId = std::nullopt,
                            QObject *parent = nullptr);

    const QList<Chapter> &rows() const { return m_rows; }
    bool isEmpty() const { return m_rows.isEmpty(); }

    std::optional<QString> currentChapterId() const { return m_currentId; }
    void setCurrentChapterId(const std::optional<QString> &id);
    bool isCurrent(const Chapter &chapter) const;

    std::optional<QString> hoveredId() const { return m_hoveredId; }
    void pointerEntered(const QString &id);
    // Clears the hover only when it is still this row's, so that entering
    // the next row before leaving the previous one keeps the new hover.
    void pointerLeft(const QString &id);
    bool isHovered(const Chapter &chapter) const;

    // A click on the row at `index`.
    void select(qsizetype index);

Q_SIGNALS:
    void chapterSelected(const folivo::Chapter &chapter);
    void changed();

private:
    QList<Chapter> m_rows;
    std::optional<QString> m_currentId;
    std::optional<QString> m_hoveredId;
};

} // namespace folivo
