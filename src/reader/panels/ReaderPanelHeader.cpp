#include "reader/panels/ReaderPanelHeader.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/WidgetAppearance.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace folivo {

ReaderPanelHeader::ReaderPanelHeader(DesignContext design, const QString &title,
                                     std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_title(new QLabel(title, this))
    , m_back(new QPushButton(this))
    , m_backText(new QLabel(tr("Back"), m_back))
{
    setMinimumHeight(44);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);

    auto *back = static_cast<QPushButton *>(m_back);
    back->setFlat(true);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    back->setCursor(Qt::PointingHandCursor);
    back->setAccessibleName(tr("Back"));
    back->setMinimumSize(44, 44);
    auto *backRow = new QHBoxLayout(back);
    backRow->setContentsMargins(0, 0, 0, 0);
    backRow->setSpacing(4);
    auto *chevron = new FolivoIcon(design, QStringLiteral("chevron.left"), 10, back);
    chevron->setColor(m_design.themes.accent());
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_backText->setAttribute(Qt::WA_TransparentForMouseEvents);
    backRow->addWidget(chevron);
    backRow->addWidget(m_backText);
    connect(m_back, &QAbstractButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });

    // The title spans the whole width, 84 points in from each side, so that
    // it never runs under the back button.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(84, 0, 84, 0);
    titleRow->addWidget(m_title);
    auto *backLayer = new QHBoxLayout;
    backLayer->setContentsMargins(0, 0, 0, 0);
    backLayer->addWidget(m_back);
    backLayer->addStretch(1);
    auto *stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(titleRow, 0, 0);
    stack->addLayout(backLayer, 0, 0);

    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderPanelHeader::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderPanelHeader::applyColors);
    applyColors();
}

void ReaderPanelHeader::applyColors()
{
    QPalette title = m_title->palette();
    title.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
    m_title->setPalette(title);
    QPalette back = m_backText->palette();
    back.setColor(QPalette::WindowText,
                  WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance));
    m_backText->setPalette(back);
    if (auto *chevron = m_back->findChild<FolivoIcon *>())
        chevron->setColor(m_design.themes.accent());
}

} // namespace folivo
