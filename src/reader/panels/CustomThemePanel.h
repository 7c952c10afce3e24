#pragma once

#include "design/DesignContext.h"
#include "reader/panels/CustomThemeModel.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QScrollArea;

namespace folivo {

class ReaderPanelHeader;
class ReaderPanelToggleRow;
class ReaderStepSlider;

// The "More Options" page: the step sliders of the book's language, Justify
// and Reset, each writing its preference as the user acts.
class CustomThemePanel : public QWidget
{
    Q_OBJECT
public:
    CustomThemePanel(DesignContext design, const std::optional<Book> &book, Defaults &standard,
                     Defaults &store, std::function<void()> onBack, QWidget *parent = nullptr);
    ~CustomThemePanel() override;

    CustomThemeModel &model() { return *m_model; }
    ReaderPanelHeader *header() const { return m_header; }
    QList<ReaderStepSlider *> sliders() const { return m_sliders; }
    ReaderPanelToggleRow *justifyRow() const { return m_justify; }
    QAbstractButton *resetButton() const { return m_reset; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // Reads every value again.
    void refresh();

private:
    DesignContext m_design;
    std::unique_ptr<CustomThemeModel> m_model;
    ReaderPanelHeader *m_header;
    QScrollArea *m_scroll;
    QList<ReaderStepSlider *> m_sliders;
    ReaderPanelToggleRow *m_justify;
    QAbstractButton *m_reset;
    QGraphicsOpacityEffect *m_resetOpacity;
};

} // namespace folivo
