#pragma once

#include "discuss/composer/RichMessageText.h"

namespace folivo {

// A fenced code block of an answer: its lines exactly as written (no inline
// Markdown, no links), in the fixed-width font on a faint rounded ground,
// selectable. Long lines wrap anywhere; line breaks are kept.
class MarkdownCodeView : public RichMessageText
{
    Q_OBJECT
public:
    static constexpr int padding = 10;
    static constexpr qreal cornerRadius = 6;

    explicit MarkdownCodeView(DesignContext design, QWidget *parent = nullptr);

    // The discussion font size (the code uses it less one).
    void setCode(const QString &code, double fontSize);
    QString code() const { return m_code; }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
};

} // namespace folivo
