#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace folivo {

// The design system's icon view: the named icon (a platform symbol name or
// an asset name) drawn as a template in the foreground colour, centred in a
// square of `size` points. Without a size, asset icons take 15 points and
// platform symbols the size of the surrounding font.
class FolivoIcon : public QWidget
{
    Q_OBJECT
public:
    explicit FolivoIcon(DesignContext design, const QString &symbol,
                        std::optional<qreal> size = std::nullopt, QWidget *parent = nullptr);

    std::optional<qreal> iconSize() const { return m_size; }
    void setIconSize(std::optional<qreal> size);
    // The tint; none takes the surroundings' foreground (palette WindowText).
    void setColor(std::optional<ThemeColor> color);
    // The side the icon is drawn at.
    qreal effectiveSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    QString m_symbol;
    std::optional<qreal> m_size;
    std::optional<ThemeColor> m_color;
};

} // namespace folivo
