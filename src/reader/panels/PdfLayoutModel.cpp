/*
 * Moves the three bindings and two flags into the model without reading any binding, so the first
 * value is fetched when a control or view asks.
 */
#include "reader/panels/PdfLayoutModel.h"

namespace folivo {

PdfLayoutModel::PdfLayoutModel(PanelBinding<PdfFitMode> fitMode, PanelBinding<bool> isTwoUp,
                               bool showsScaling, bool showsTwoUp,
                               std::optional<PanelBinding<bool>> darkReading)
    : m_fitMode(std::move(fitMode))
    , m_isTwoUp(std::move(isTwoUp))
    , m_showsScaling(showsScaling)
    , m_showsTwoUp(showsTwoUp)
    , m_darkReading(std::move(darkReading))
{
}

} // namespace folivo
