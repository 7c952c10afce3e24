#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/PdfPageStripPicker.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <memory>

class QStackedWidget;

namespace folivo {

class AskMenuModel;
class CapsuleButton;
class DiscussViewModel;
class FolivoSwitch;

// The ask menu: a popup of two pages. The main list attaches pages (PDF) or
// screens (reflowed book, while its reader pages) and switches extended
// answers and web search for the active thread; the picker page holds the
// page strip or the screen list with Back and Done. Its state lives only
// while it is shown (AskMenuModel).
class AskPlusMenu : public QFrame
{
    Q_OBJECT
public:
    static constexpr int menuWidth = 320;

    AskPlusMenu(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                PdfPageStripPicker::Thumbnails thumbnails, QWidget *parent = nullptr);
    ~AskPlusMenu() override;

    AskMenuModel &menu() const { return *m_menu; }
    QAbstractButton *attachRow() const { return m_attach; }
    FolivoSwitch *extendSwitch() const { return m_extend; }
    FolivoSwitch *webSwitch() const { return m_web; }
    QAbstractButton *backButton() const { return m_back; }
    QAbstractButton *doneButton() const { return m_done; }
    // The picker page's picker, while shown.
    QWidget *picker() const { return m_picker; }
    // Shows the popup next to `anchor`: under it when there is room, else
    // above it.
    void popUp(QWidget *anchor);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showPage();
    QWidget *buildMainList();

    DesignContext m_design;
    std::unique_ptr<AskMenuModel> m_menu;
    PdfPageStripPicker::Thumbnails m_thumbnails;
    QStackedWidget *m_pages;
    QWidget *m_main = nullptr;
    QWidget *m_pickerPage = nullptr;
    QWidget *m_picker = nullptr;
    QAbstractButton *m_attach = nullptr;
    FolivoSwitch *m_extend = nullptr;
    FolivoSwitch *m_web = nullptr;
    QAbstractButton *m_back = nullptr;
    QAbstractButton *m_done = nullptr;
};

// The attach-and-options button at the leading end of the composer's action
// row. It opens the ask menu, on its picker page when the view model asks
// (the attachment chip's edit button).
class AskPlusButton : public QWidget
{
    Q_OBJECT
public:
    AskPlusButton(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                  QWidget *parent = nullptr);

    void setThumbnails(PdfPageStripPicker::Thumbnails thumbnails)
    {
        m_thumbnails = std::move(thumbnails);
    }
    CapsuleButton *button() const { return m_button; }
    // The open menu, if any.
    AskPlusMenu *openMenu() const { return m_open; }
    void showMenu();

private:
    DesignContext m_design;
    std::shared_ptr<DiscussViewModel> m_model;
    PdfPageStripPicker::Thumbnails m_thumbnails;
    CapsuleButton *m_button;
    QPointer<AskPlusMenu> m_open;
};

} // namespace folivo
