#pragma once

#include "design/AppAppearance.h"
#include "reader/layout/ReaderAppearance.h"
#include "reader/panels/PanelBinding.h"
#include "service/Book.h"

#include <QObject>

#include <optional>

namespace folivo {

class Defaults;

// The text size and appearance panel without widgets: which page shows and
// how tall it is, the appearance swatches, the reading mode of EPUB-like
// books and the name the Font row shows. Everything is read from the store
// each time; the panel keeps only its page.
class LayoutModel : public QObject
{
    Q_OBJECT
public:
    enum class Page { main, font, more };
    Q_ENUM(Page)

    LayoutModel(Defaults &store, std::optional<Book> book, PanelBinding<qint64> fontSizeIndex,
                QObject *parent = nullptr);

    Defaults &store() const { return m_store; }
    const std::optional<Book> &book() const { return m_book; }
    const PanelBinding<qint64> &fontSizeIndex() const { return m_fontSizeIndex; }

    // Converts what older versions stored (text size, then layout); run each
    // time the panel is shown.
    void prepare();

    Page page() const { return m_page; }
    void setPage(Page page);
    // The panel's height for the page on show.
    int height() const { return heightFor(m_page, m_book); }
    static int heightFor(Page page, const std::optional<Book> &book);

    // The Reading Mode control: a book whose format is EPUB-like.
    bool showsReadingMode() const { return showsReadingMode(m_book); }
    static bool showsReadingMode(const std::optional<Book> &book);
    bool epubScroll() const;
    void setEpubScroll(bool scroll);

    // The marked swatch: the stored appearance, else the scheme's.
    ReaderAppearance selectedAppearance(ColorScheme scheme) const;
    void chooseAppearance(ReaderAppearance appearance);

    // The Font row's value.
    QString fontName() const;

Q_SIGNALS:
    void pageChanged(LayoutModel::Page page);
    // A reader preference changed (by this panel or elsewhere).
    void preferencesChanged();

private:
    Defaults &m_store;
    std::optional<Book> m_book;
    PanelBinding<qint64> m_fontSizeIndex;
    Page m_page = Page::main;
};

} // namespace folivo
