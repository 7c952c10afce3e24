#pragma once

#include "design/widgets/ThemedText.h"

namespace folivo {

// A one-line text on its own colour at opacity 0.1, in a rounded rectangle
// of radius 4, padded 6 points across and 2 down ("After update").
class TintedBadge : public ThemedText
{
    Q_OBJECT
public:
    TintedBadge(DesignContext design, const QString &text, qreal pointSize, QFont::Weight weight,
                std::function<ThemeColor()> color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace folivo
