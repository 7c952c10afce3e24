#pragma once

#include "discuss/composer/ComposerCloudReading.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;
class NotificationCenter;

// The composer card, headless: whether the user may ask about the open book
// (the digest must be ready and the host must not have switched the composer
// off), what the input shows and what its placeholder says, what sending
// does, and the input's height between its limits or expanded in place. The
// text, the streaming state and the readiness memo live in the discussion
// view model; this keeps the panel's view state of the composer.
class ComposerModel : public QObject
{
    Q_OBJECT
public:
    static constexpr double minInputHeight = 38;
    static constexpr double maxInputHeight = 148;
    static constexpr double expandedInputHeight = 320;
    static constexpr double initialContentHeight = 28;
    static inline const QString digestReadyNotification
        = QStringLiteral("folivo.cloudDigest.didBecomeReady");

    // `notifications` may be null and `cloudReading` empty (no invalidation
    // from them).
    ComposerModel(std::shared_ptr<DiscussViewModel> model, NotificationCenter *notifications,
                  ComposerCloudReading cloudReading, QObject *parent = nullptr);

    DiscussViewModel &model() const { return *m_model; }
    const std::shared_ptr<DiscussViewModel> &sharedModel() const { return m_model; }

    // ---- Host input
    bool isDisabled() const { return m_isDisabled; }
    void setDisabled(bool disabled, const std::optional<QString> &placeholder = std::nullopt);

    // ---- Readiness
    bool digestReady() const;
    bool canDiscuss() const { return digestReady() && !m_isDisabled; }
    bool isEditable() const;
    bool isProcessing() const;
    // A click on the input of a composer that cannot discuss offers the
    // full-book processing unless it is under way.
    bool offersProcessing() const { return !canDiscuss() && !isProcessing(); }
    // Forgets the memoised digest state: the next read asks the store again.
    void invalidateReadiness();
    int readinessRevision() const { return m_revision; }

    // ---- Input
    QString placeholder() const;
    // What the input shows: the draft while the user may discuss, else nothing.
    QString displayedText() const;
    // A user edit: into the view model's input (which saves the draft)
    // while the user may discuss; ignored otherwise.
    void userEdited(const QString &text);
    // Return or the send button.
    void sendComposerText();
    // A click on the input while offersProcessing().
    void inputClicked();
    bool hasInput() const;

    // ---- Height
    double contentHeight() const { return m_contentHeight; }
    void setContentHeight(double height);
    bool isExpanded() const { return m_expanded; }
    void toggleExpanded();
    double inputHeight() const { return inputHeight(m_contentHeight, m_expanded); }
    bool showsExpandButton() const { return showsExpandButton(m_contentHeight, m_expanded); }
    static double inputHeight(double contentHeight, bool expanded);
    static bool showsExpandButton(double contentHeight, bool expanded);

    bool inputFocused() const { return m_inputFocused; }
    void setInputFocused(bool focused);

Q_SIGNALS:
    // Readiness, placeholder or editability may have changed.
    void stateChanged();
    void heightChanged();
    void expandedChanged();
    // The full-book processing confirmation should be shown.
    void processingConfirmationRequested();

private:
    void processingMayHaveChanged();

    std::shared_ptr<DiscussViewModel> m_model;
    ComposerCloudReading m_cloudReading;
    bool m_isDisabled = false;
    std::optional<QString> m_disabledPlaceholder;
    int m_revision = 0;
    bool m_lastProcessing = false;
    double m_contentHeight = initialContentHeight;
    bool m_expanded = false;
    bool m_inputFocused = false;
};

} // namespace folivo
