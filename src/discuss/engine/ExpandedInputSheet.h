#pragma once

#include <QColor>
#include <QObject>
#include <QString>

namespace folivo {

// The state behind the sheet for writing a long question: it edits its
// owner's text (normally the view model's composer text) and reports the
// user's decision; it sends nothing itself and never closes itself.
class ExpandedInputSheet : public QObject
{
    Q_OBJECT

public:
    static constexpr int width = 550;
    static constexpr int height = 400;
    static constexpr double dimmedSendOpacity = 0.4;

    // The sheet's own colours, by appearance.
    struct Palette
    {
        QColor close; // close icon and placeholder
        QColor divider;
        QColor footer;
        QColor cancelText;
        QColor cancelFill;
    };
    static Palette palette(bool dark, bool increasedContrast);

    explicit ExpandedInputSheet(QString text = {}, QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // The placeholder shows only for an empty text (spaces hide it).
    bool placeholderVisible() const { return m_text.isEmpty(); }
    // Send needs a text with more than white space and line breaks.
    bool canSend() const { return !m_text.trimmed().isEmpty(); }
    double sendOpacity() const { return canSend() ? 1.0 : dimmedSendOpacity; }

    // The "Send" button: nothing while the text is blank.
    void send();
    // The close button and "Cancel": the text stays as typed.
    void cancel();
    // Escape cancels; Return with Control (the platform's Command) sends.
    // True when the key was taken.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    void textChanged(const QString &text);
    void sendRequested();
    void cancelRequested();

private:
    QString m_text;
};

} // namespace folivo
