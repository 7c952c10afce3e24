#pragma once

#include "design/DesignContext.h"

#include <QWidget>

namespace folivo {

// The header of a result section: its title and count ("2000+" when cut) on
// the skin's surface, with a hairline along the bottom. The results list
// keeps a copy pinned at its top while the section scrolls under it.
class PinnedSectionHeader : public QWidget
{
    Q_OBJECT
public:
    PinnedSectionHeader(DesignContext design, const QString &title, int count, bool isTruncated,
                        QWidget *parent = nullptr);

    void setContents(const QString &title, int count, bool isTruncated);
    QString title() const { return m_title; }
    QString countText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    QString m_title;
    int m_count = 0;
    bool m_truncated = false;
};

} // namespace folivo
