#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "search/SearchHit.h"

#include <QAbstractButton>

class QTextLayout;

namespace folivo {

// One hit in a results list: a top line (the book's title in the library's
// list, the page label, the anchor, a discussion hit's speaker and date),
// then the snippet with the match in bold accent, at most two lines, and
// "Scanned page OCR text" under a hit on a scanned page. Selected rows are
// tinted and outlined in the accent.
class SearchHitRow : public QAbstractButton
{
    Q_OBJECT
public:
    SearchHitRow(DesignContext design, const SearchHit &hit,
                 const std::optional<QString> &bookTitle = std::nullopt, QWidget *parent = nullptr);

    const SearchHit &hit() const { return m_hit; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Piece
    {
        QString text;
        QFont font;
        ThemeColor color;
        bool badge = false;
        ThemeColor badgeColor = ThemeColor();
    };
    QList<Piece> topLine() const;
    QFont snippetFont() const;
    qreal snippetHeight(qreal width) const;
    void layoutSnippet(QTextLayout &layout, qreal width, int *lines,
                       const QColor &accent = QColor()) const;

    DesignContext m_design;
    SearchHit m_hit;
    std::optional<QString> m_bookTitle;
    bool m_selected = false;
    bool m_hovering = false;
};

} // namespace folivo
