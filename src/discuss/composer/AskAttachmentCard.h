#pragma once

#include "design/DesignContext.h"

#include <QWidget>

#include <memory>

namespace folivo {

class CapsuleButton;
class DiscussViewModel;

// What is attached to the next question, at the top of the composer card:
// one chip with the attachment's label ("Pages 3–5", "Screen 7"), an edit
// button that reopens the ask menu on its picker and a remove button.
// Hidden while nothing is attached.
class AskAttachmentCard : public QWidget
{
    Q_OBJECT
public:
    AskAttachmentCard(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                      QWidget *parent = nullptr);

    QString label() const { return m_label; }
    CapsuleButton *editButton() const { return m_edit; }
    CapsuleButton *removeButton() const { return m_remove; }
    QWidget *chip() const { return m_chip; }

private:
    void sync();

    std::shared_ptr<DiscussViewModel> m_model;
    QWidget *m_chip;
    CapsuleButton *m_edit;
    CapsuleButton *m_remove;
    QString m_label;
};

} // namespace folivo
