#pragma once

#include <QLabel>

namespace folivo {

// One line of plain text that, given less room than it needs, ends in "…"
// instead of being cut mid-letter. text() and the accessible name stay the
// whole text, and a cut line shows it whole in its tooltip. It asks for its
// whole width but makes do with none.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // The text as painted at the present width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace folivo
