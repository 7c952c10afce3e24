/*
 * Keeps the text of a long question, picks the sheet's colours and turns buttons and keys into
 * signals; what a signal leads to is left to the owner.
 */
#include "discuss/engine/ExpandedInputSheet.h"

namespace folivo {

namespace {

QColor colour(const char *hex, double alpha)
{
    QColor c(QString::fromLatin1(hex));
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

ExpandedInputSheet::Palette ExpandedInputSheet::palette(bool dark, bool increasedContrast)
{
    Palette p;
    if (dark) {
        p.close = colour("#F2F2F2", increasedContrast ? 0.62 : 0.4);
        p.divider = colour("#FFFFFF", increasedContrast ? 0.18 : 0.1);
        p.footer = colour("#0D0D0D", 1.0);
        p.cancelText = colour("#F2F2F2", 0.62);
        p.cancelFill = colour("#FFFFFF", 0.1);
    } else {
        // In light mode the close icon gains contrast through a darker grey, in dark mode through
        // a higher opacity.
        p.close = colour(increasedContrast ? "#5C5C61" : "#6E6E73", 1.0);
        p.divider = colour("#000000", increasedContrast ? 0.18 : 0.08);
        p.footer = colour("#F7F7F7", 1.0);
        p.cancelText = colour("#5C5C61", 1.0);
        p.cancelFill = colour("#000000", 0.06);
    }
    return p;
}

ExpandedInputSheet::ExpandedInputSheet(QString text, QObject *parent)
    : QObject(parent)
    , m_text(std::move(text))
{
}

void ExpandedInputSheet::setText(const QString &text)
{
    // Ends the echo when an owner writes the signalled text back.
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged(m_text);
}

void ExpandedInputSheet::send()
{
    if (canSend())
        Q_EMIT sendRequested();
}

void ExpandedInputSheet::cancel() { Q_EMIT cancelRequested(); }

bool ExpandedInputSheet::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Other flags, such as the keypad one, are masked out, so Enter on the number pad works too.
    // Control with Shift does not match.
    const Qt::KeyboardModifiers relevant = modifiers
        & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (key == Qt::Key_Escape && relevant == Qt::NoModifier) {
        cancel();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && relevant == Qt::ControlModifier) {
        send();
        // Taken even for blank text, when send() does nothing.
        return true;
    }
    return false;
}

} // namespace folivo
