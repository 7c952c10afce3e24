#pragma once

#include "design/DesignContext.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace folivo {

class AskMenuModel;
class CapsuleButton;

// The page picker of a PDF book in the ask menu: a title row ("Ask about",
// and "Remove attachment" while pages are attached), a horizontal strip with
// one tile per page, and a hint. A tap adds or removes a page of the menu's
// draft (one to ten pages); the pages now in the reader carry a badge and
// the strip opens scrolled to them. Thumbnails come from the shared cache
// at once or are rendered off the GUI thread for the tiles in view.
class PdfPageStripPicker : public QWidget
{
    Q_OBJECT
public:
    // Where thumbnails come from: the reader's cache (no waiting), and a
    // render away from the GUI thread that fills that cache.
    struct Thumbnails
    {
        std::function<std::optional<QImage>(int page)> cached;
        std::function<QCoro::Task<std::optional<QImage>>(int page)> render;
    };

    static constexpr QSize thumbSize { 36, 50 };
    static constexpr int width = 320;

    PdfPageStripPicker(DesignContext design, AskMenuModel &menu, Thumbnails thumbnails,
                       QWidget *parent = nullptr);

    QScrollArea *strip() const { return m_strip; }
    QWidget *tile(int page) const { return m_tiles.value(page); }
    CapsuleButton *removeButton() const { return m_remove; }
    int scrollTarget() const { return m_scrollTarget; }
    // The pages whose tile shows a thumbnail.
    QList<int> pagesWithThumbnails() const;
    // Centres the scroll target (the strip does so once, 60 ms after it is
    // first shown).
    void scrollToTarget();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void requestVisibleThumbnails();
    void syncSelection();

    DesignContext m_design;
    AskMenuModel &m_menu;
    Thumbnails m_thumbnails;
    QScrollArea *m_strip;
    CapsuleButton *m_remove;
    QHash<int, QWidget *> m_tiles;
    int m_scrollTarget = 1;
    bool m_scrolledOnce = false;
};

} // namespace folivo
