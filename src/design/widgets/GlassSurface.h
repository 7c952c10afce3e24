#pragma once

#include "design/DesignContext.h"
#include "design/GlassTokens.h"

#include <QMargins>
#include <QWidget>

namespace folivo {

// A container drawn on a glass surface (the solid panel or the fallback
// drawing of its tokens), with an optional dialog shadow. The
// widget reserves room around the surface for the shadow; lay content out
// inside it as usual (padding() is added to that room).
class GlassSurface : public QWidget
{
    Q_OBJECT
public:
    explicit GlassSurface(DesignContext design, const GlassTokens &tokens = GlassTokens(),
                          QWidget *parent = nullptr);

    // The shadow of dialogs and floating panels: black 0.18 (light) / 0.45 (dark).
    void setDialogShadow(qreal radius, qreal y);

    void setPadding(const QMargins &padding);
    QMargins padding() const { return m_padding; }
    // The rounded surface itself, inside the room kept for shadows.
    QRectF surfaceRect() const;
    QMargins shadowMargins() const { return m_shadowMargins; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class ShadowKind { None, Dialog };
    void updateMargins();

    DesignContext m_design;
    GlassTokens m_tokens;
    ShadowKind m_shadow = ShadowKind::None;
    qreal m_shadowRadius = 0;
    qreal m_shadowY = 0;
    QMargins m_padding;
    QMargins m_shadowMargins;
};

} // namespace folivo
