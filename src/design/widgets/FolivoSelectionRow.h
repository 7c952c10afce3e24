#pragma once

#include "design/DesignContext.h"

#include <QAbstractButton>

#include <optional>

namespace folivo {

class BooleanRowLabel;

// A selection mark followed by a title and optional description; a click
// anywhere on the row toggles the checked state. The mark sits level with
// the title's first line however the title wraps or scales. One
// accessibility element: label the title, hint the description, value
// "Selected" / "Not selected", the checked state.
class FolivoSelectionRow : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FolivoSelectionRow(DesignContext design, const QString &title = QString(),
                                const std::optional<QString> &description = std::nullopt,
                                QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setDescription(const std::optional<QString> &description);
    BooleanRowLabel *label() const { return m_label; }

    // The mark's square, in row coordinates (for tests and hit checks).
    QRectF markRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void checkStateSet() override;

private:
    struct Geometry
    {
        qreal markTop;
        qreal labelTop;
        qreal contentHeight;
        qreal height;
    };
    Geometry geometryAt(qreal width) const;
    void updateAccessibility();

    DesignContext m_design;
    BooleanRowLabel *m_label;
};

} // namespace folivo
