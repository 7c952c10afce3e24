#pragma once

#include "design/DesignContext.h"

#include <QWidget>

#include <memory>

namespace folivo {

class CapsuleButton;
class DiscussViewModel;

// The ask options in force, as small removable tags beside the ask button:
// "Extended" while extended answers are on, "Web" while web search is on.
// Pressing a tag turns its option off for the active thread.
class AskOptionTags : public QWidget
{
    Q_OBJECT
public:
    AskOptionTags(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                  QWidget *parent = nullptr);

    CapsuleButton *extendTag() const { return m_extend; }
    CapsuleButton *webTag() const { return m_web; }

private:
    void sync();

    std::shared_ptr<DiscussViewModel> m_model;
    CapsuleButton *m_extend;
    CapsuleButton *m_web;
};

} // namespace folivo
