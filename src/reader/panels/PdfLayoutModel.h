#pragma once

#include "reader/layout/PdfFitMode.h"
#include "reader/panels/PanelBinding.h"

#include <optional>

namespace folivo {

// The PDF layout panel without widgets: which controls it shows and when the
// Two Pages row is usable. It writes only through its three bindings.
class PdfLayoutModel
{
public:
    PdfLayoutModel(PanelBinding<PdfFitMode> fitMode, PanelBinding<bool> isTwoUp, bool showsScaling,
                   bool showsTwoUp, std::optional<PanelBinding<bool>> darkReading);

    PanelBinding<PdfFitMode> &fitMode() { return m_fitMode; }
    PanelBinding<bool> &isTwoUp() { return m_isTwoUp; }
    std::optional<PanelBinding<bool>> &darkReading() { return m_darkReading; }
    bool showsScaling() const { return m_showsScaling; }
    bool showsTwoUp() const { return m_showsTwoUp; }

    bool showsGroup() const { return m_showsTwoUp || m_darkReading.has_value(); }
    bool showsDivider() const { return m_showsTwoUp && m_darkReading.has_value(); }
    // Two pages side by side make no sense in one scrolling column.
    bool isTwoUpEnabled() const { return m_fitMode.get() != PdfFitMode::width; }
    double twoUpOpacity() const { return isTwoUpEnabled() ? 1.0 : 0.4; }

private:
    PanelBinding<PdfFitMode> m_fitMode;
    PanelBinding<bool> m_isTwoUp;
    bool m_showsScaling;
    bool m_showsTwoUp;
    std::optional<PanelBinding<bool>> m_darkReading;
};

} // namespace folivo
