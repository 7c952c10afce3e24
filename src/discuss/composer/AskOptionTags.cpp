/*
 * Builds one capsule per ask option and ties both to the view model's choices. A press only writes
 * the choice; the choice's change signal then runs sync(), which shows or hides the tags. The tags
 * thus follow changes made elsewhere too, such as in the ask menu.
 */
#include "discuss/composer/AskOptionTags.h"

#include "design/Theme.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"

#include <QHBoxLayout>

namespace folivo {

namespace {

CapsuleButton *makeTag(DesignContext design, const QString &title, const QString &id,
                       QWidget *parent)
{
    auto *tag = new CapsuleButton(design, parent);
    tag->setObjectName(id);
    tag->setCaption(title, Theme::Typography::font(12, QFont::Medium));
    tag->setIcon(QStringLiteral("xmark"), 8, CapsuleButton::IconSide::Trailing);
    tag->setForeground(DiscussColors::inkSecondary());
    tag->setFill(DiscussColors::fillSubtle());
    tag->setPadding(QMargins(9, 5, 9, 5));
    // Two tags' outer margins leave 6 between their capsules.
    tag->setOuterMargin(QMargins(3, 4, 3, 4));
    // Set after setCaption(), whose caption would otherwise serve as the name, so that assistive
    // tools hear what a press does.
    tag->setAccessibleName(AskOptionTags::tr("Turn off %1").arg(title));
    return tag;
}

} // namespace

AskOptionTags::AskOptionTags(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                             QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_extend(makeTag(design, tr("Extended"), QStringLiteral("tag-extend"), this))
    , m_web(makeTag(design, tr("Web"), QStringLiteral("tag-web"), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // No spacing here, as the tags' own side margins of 3 and 3 already make the gap of 6.
    row->setSpacing(0);
    row->addWidget(m_extend);
    row->addWidget(m_web);
    connect(m_extend, &QAbstractButton::clicked, this,
            [this] { m_model->choices().setAskExtend(false); });
    connect(m_web, &QAbstractButton::clicked, this,
            [this] { m_model->choices().setWebSearchEnabled(false); });
    connect(&m_model->choices(), &DiscussAskChoices::askExtendChanged, this, &AskOptionTags::sync);
    connect(&m_model->choices(), &DiscussAskChoices::webSearchEnabledChanged, this,
            &AskOptionTags::sync);
    // The signals report later changes only, so the first state is read by hand.
    sync();
}

void AskOptionTags::sync()
{
    m_extend->setVisible(m_model->choices().askExtend());
    m_web->setVisible(m_model->choices().webSearchEnabled());
}

} // namespace folivo
