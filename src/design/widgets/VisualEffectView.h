#pragma once

#include "design/DesignContext.h"

#include <QWidget>

namespace folivo {

// A background of a platform material. Nothing blurs what lies behind a
// window here, so the material is drawn as its opaque-enough stand-in; the
// HUD material is dark in either appearance.
class VisualEffectView : public QWidget
{
    Q_OBJECT
public:
    enum class Material {
        titlebar,
        menu,
        popover,
        sidebar,
        headerView,
        sheet,
        windowBackground,
        hudWindow,
        fullScreenUI,
        toolTip,
        contentBackground,
        underWindowBackground,
        underPageBackground
    };
    enum class BlendingMode { behindWindow, withinWindow };
    enum class State { followsWindowActiveState, active, inactive };

    explicit VisualEffectView(DesignContext design, Material material = Material::windowBackground,
                              BlendingMode blendingMode = BlendingMode::withinWindow,
                              QWidget *parent = nullptr);

    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    State state() const { return m_state; }
    // Updating sets material and blending mode again; the state stays.
    void update(Material material, BlendingMode blendingMode);
    using QWidget::update;

    QColor materialColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    Material m_material;
    BlendingMode m_blendingMode;
    State m_state = State::active;
};

} // namespace folivo
