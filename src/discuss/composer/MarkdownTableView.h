#pragma once

#include "discuss/composer/RichMessageText.h"

#include <QStringList>

namespace folivo {

// A pipe table of an answer: a bordered grid of selectable cells with a rule
// under the header and between the rows, whose cells hold inline Markdown
// and citation links (the same link rule as the answer's text).
class MarkdownTableView : public RichMessageText
{
    Q_OBJECT
public:
    static constexpr int cellPaddingX = 7; // half the 14 between columns
    static constexpr int cellPaddingY = 7;
    static constexpr int gridPaddingX = 12;
    static constexpr int gridPaddingY = 4;
    static constexpr qreal cornerRadius = 8;

    explicit MarkdownTableView(DesignContext design, QWidget *parent = nullptr);

    // The discussion font size (the cells use it less one, within 11...19).
    void setTable(const QStringList &header, const QList<QStringList> &rows, double fontSize);
    const QStringList &header() const { return m_header; }
    const QList<QStringList> &rows() const { return m_rows; }
    int columnCount() const;

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_header;
    QList<QStringList> m_rows;
};

} // namespace folivo
