#pragma once

#include "design/DesignContext.h"
#include "library/view/CoverImageCache.h"

#include <QWidget>

#include <optional>

namespace folivo {

// One book's cover as a widget, for the places that show a single cover
// (the reader's opening cover, the book information): the cover image when
// the cache holds it, else the generated jacket while it is decoded off the
// GUI thread (or for good, when there is no image). Keeps the 2:3 shape
// centred in whatever size it is given.
class BookJacketView : public QWidget
{
    Q_OBJECT
public:
    struct Book
    {
        QString id;
        QString title;
        QString author;
        std::optional<QString> tone;
        std::optional<QString> coverPath; // a cover file known to exist, or none
    };

    BookJacketView(DesignContext design, CoverImageCache &covers, CoverTier tier,
                   QWidget *parent = nullptr);

    void setBook(const Book &book);
    const Book &book() const { return m_book; }
    bool showsImage() const;
    // The 2:3 rectangle the cover is drawn in.
    QRectF coverRect() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 3 / 2; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    CoverImageCache &m_covers;
    CoverTier m_tier;
    Book m_book;
};

} // namespace folivo
