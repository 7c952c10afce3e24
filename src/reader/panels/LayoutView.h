#pragma once

#include "design/DesignContext.h"
#include "reader/layout/ReaderAppearance.h"
#include "reader/panels/CustomThemePanel.h"
#include "reader/panels/LayoutModel.h"
#include "reader/panels/ReaderFontPanel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace folivo {

class EpubFontProbe;
class FontDownloader;
class ReaderFontSizeControl;
class ReaderPanelNavigationRow;
class ReaderPanelSegmented;

// A reading appearance to pick: "Aa" on the appearance's page colour,
// ringed in the accent while it is the one in use.
class ReaderAppearanceSwatch : public QAbstractButton
{
    Q_OBJECT
public:
    ReaderAppearanceSwatch(DesignContext design, ReaderAppearance appearance,
                           QWidget *parent = nullptr);
    ReaderAppearance appearance() const { return m_appearance; }
    QSize sizeHint() const override { return { 60, 52 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override { }

private:
    DesignContext m_design;
    ReaderAppearance m_appearance;
};

// The text size and appearance panel of a reflowable book: on its main page
// the text size, the appearance swatches, the reading mode (EPUB-like books)
// and the rows to the font page and the further options; it takes the height
// of the page on show.
class LayoutView : public QWidget
{
    Q_OBJECT
public:
    struct Fonts
    {
        FontDownloader *downloader = nullptr;
        EpubFontProbe *probe = nullptr;
    };

    LayoutView(DesignContext design, std::unique_ptr<LayoutModel> model, Fonts fonts,
               QWidget *parent = nullptr);
    ~LayoutView() override;

    LayoutModel &model() { return *m_model; }
    ReaderFontSizeControl *fontSizeControl() const { return m_fontSize; }
    QList<ReaderAppearanceSwatch *> swatches() const { return m_swatches; }
    ReaderPanelSegmented *readingMode() const { return m_readingMode; }
    ReaderPanelNavigationRow *fontRow() const { return m_fontRow; }
    ReaderPanelNavigationRow *moreRow() const { return m_moreRow; }
    QWidget *mainPage() const { return m_main; }
    // The sub-page on show, if any.
    ReaderFontPanel *fontPanel() const { return m_fontPanel; }
    CustomThemePanel *customPanel() const { return m_customPanel; }

    void showPage(LayoutModel::Page page);
    // Reads the preferences again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *pageWidget(LayoutModel::Page page) const;
    void buildMain();
    void place();

    DesignContext m_design;
    std::unique_ptr<LayoutModel> m_model;
    Fonts m_fonts;
    QWidget *m_main = nullptr;
    ReaderFontSizeControl *m_fontSize = nullptr;
    QList<ReaderAppearanceSwatch *> m_swatches;
    ReaderPanelSegmented *m_readingMode = nullptr;
    ReaderPanelNavigationRow *m_fontRow = nullptr;
    ReaderPanelNavigationRow *m_moreRow = nullptr;
    QPointer<ReaderFontPanel> m_fontPanel;
    QPointer<CustomThemePanel> m_customPanel;
};

} // namespace folivo
