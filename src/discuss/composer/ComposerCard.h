#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/ComposerCloudReading.h"
#include "discuss/composer/PdfPageStripPicker.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QVariantAnimation;

namespace folivo {

class AskAttachmentCard;
class AskOptionTags;
class AskPlusButton;
class CapsuleButton;
class ComposerModel;
class Composer;
class NotificationCenter;

// The composer card at the bottom of the discussion panel: the attachment
// chip, the question input, and the action row (attach-and-options, the
// option tags, the expand button and the panel's send-or-stop button). It
// binds to ComposerModel for every rule; the host owns the model.
class ComposerCard : public QWidget
{
    Q_OBJECT
public:
    ComposerCard(DesignContext design, ComposerModel &model, NotificationCenter *notifications,
                 QWidget *parent = nullptr);

    // The trailing control of the action row (the panel's send-or-stop
    // button); the card takes it over.
    void setSendControl(QWidget *control);
    void setThumbnails(PdfPageStripPicker::Thumbnails thumbnails);
    // Where the full-book processing confirmation comes from: a click on the
    // input of a book without a digest raises it for the model's book.
    void setProcessingConfirmation(const ComposerProcessingConfirmation &make);

    ComposerModel &model() const { return m_model; }
    Composer *input() const { return m_input; }
    AskAttachmentCard *attachmentCard() const { return m_attachments; }
    AskOptionTags *optionTags() const { return m_tags; }
    AskPlusButton *plusButton() const { return m_plus; }
    CapsuleButton *expandButton() const { return m_expand; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void applyHeight();

    DesignContext m_design;
    ComposerModel &m_model;
    AskAttachmentCard *m_attachments;
    Composer *m_input;
    AskPlusButton *m_plus;
    AskOptionTags *m_tags;
    CapsuleButton *m_expand;
    QHBoxLayout *m_actions;
    QPointer<QWidget> m_send;
    // Owns the confirmation made for the card's book.
    QObject *m_confirmationOwner = nullptr;
    QVariantAnimation *m_heightAnimation = nullptr;
    int m_targetHeight = -1;
    bool m_wasExpanded = false;
};

} // namespace folivo
