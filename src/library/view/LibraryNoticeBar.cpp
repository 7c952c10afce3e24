#include "library/view/LibraryNoticeBar.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace folivo {

LibraryNoticeBar::LibraryNoticeBar(DesignContext design, LibraryController &controller,
                                   QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_controller(controller)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_close(new LivoButton(design, LivoButton::Style::icon, this))
    , m_view(new QPushButton(tr("View"), this))
{
    setObjectName(QStringLiteral("libraryNotice"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->addWidget(m_icon);
    m_text->setObjectName(QStringLiteral("libraryNoticeText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    row->addWidget(m_text, 1);
    m_close->setIconSymbol(QStringLiteral("xmark"), 10);
    m_close->setIconColor(LibraryColors::mutedGrey());
    m_close->setAccessibleName(tr("Close"));
    m_close->setPadding(QMargins(4, 4, 4, 4));
    connect(m_close, &QAbstractButton::clicked, &controller,
            [&controller] { controller.notices().closeNotice(); });
    m_view->setObjectName(QStringLiteral("libraryToastView"));
    // A word of the toast, not a raised button on it.
    m_view->setFlat(true);
    m_view->setCursor(Qt::PointingHandCursor);
    m_view->setAccessibleName(tr("View"));
    connect(m_view, &QPushButton::clicked, &controller,
            [&controller] { controller.notices().takeNoticeAction(); });
    row->addWidget(m_view);
    // Last: an offer reads its text, its action, then the close button.
    row->addWidget(m_close);
    connect(&controller, &LibraryController::noticeChanged, this, &LibraryNoticeBar::refresh);
    connect(&design.appearance, &AppearanceManager::changed, this, &LibraryNoticeBar::refresh);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, &LibraryNoticeBar::refresh);
    refresh();
}

void LibraryNoticeBar::refresh()
{
    m_notice = m_controller.notices().notice();
    setVisible(m_notice.has_value());
    if (!m_notice)
        return;
    const bool error = m_notice->kind == LibraryNotice::Kind::error;
    // An offer stays on the banner's card, with its action and a close button.
    const bool offer = m_notice->kind == LibraryNotice::Kind::offer;
    m_text->setText(m_notice->text);
    QFont font = m_text->font();
    font.setPixelSize(12);
    font.setWeight(error || offer ? QFont::Normal : QFont::Medium);
    m_text->setFont(font);
    // A word-wrapped label offers a narrow width of its own; a text that
    // fits on one line of the shelf keeps it.
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString &line : m_notice->text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    m_text->setMinimumWidth(std::min(widest + 2, maxTextWidth));
    recolour();
    m_icon->setVisible(error);
    m_close->setVisible(error || offer);
    if (error)
        m_icon->setPixmap(IconLibrary::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 16,
                                              LibraryColors::dangerRed(), devicePixelRatioF()));
    const QString action = offer ? m_notice->actionText : tr("View");
    m_view->setText(action);
    m_view->setAccessibleName(action);
    m_view->setVisible(offer || (!error && m_notice->offersRecentlyDeleted));
    QFont viewFont = font;
    viewFont.setWeight(QFont::DemiBold);
    viewFont.setUnderline(true);
    m_view->setFont(viewFont);
    const int margin = error || offer ? 10 : 8;
    layout()->setContentsMargins(16, margin, 16, margin);
    adjustSize();
    update();
}

void LibraryNoticeBar::recolour()
{
    const bool error = m_notice && m_notice->kind != LibraryNotice::Kind::toast;
    // The toast is the ink's capsule with the page's colour on it: dark with
    // light text in light appearance, light with dark text in dark (a dark
    // capsule vanished on the dark shelf).
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    const QColor text
        = error ? m_design.themes.spec().ink.resolve(a) : m_design.themes.spec().bg.resolve(a);
    QPalette viewPal = m_view->palette();
    if (viewPal.color(QPalette::ButtonText) != text) {
        viewPal.setColor(QPalette::ButtonText, text);
        m_view->setPalette(viewPal);
    }
    QPalette pal = m_text->palette();
    if (pal.color(QPalette::WindowText) == text)
        return;
    pal.setColor(QPalette::WindowText, text);
    m_text->setPalette(pal);
}

void LibraryNoticeBar::changeEvent(QEvent *event)
{
    // The window's palette changes with its appearance (also when a scheme
    // is pinned on it): the text follows, as the painted surface does.
    if (event->type() == QEvent::PaletteChange)
        recolour();
    QWidget::changeEvent(event);
}

void LibraryNoticeBar::paintEvent(QPaintEvent *)
{
    if (!m_notice)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    if (m_notice->kind != LibraryNotice::Kind::toast) {
        p.setBrush(QColor(0, 0, 0, 20));
        p.drawRoundedRect(QRectF(rect()).translated(0, 2), 8, 8);
        p.setBrush(m_design.themes.spec().surface.resolve(a));
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), 8, 8);
    } else {
        QColor fill = m_design.themes.spec().ink.resolve(a);
        fill.setAlphaF(0.95);
        p.setBrush(fill);
        const qreal r = std::min(20.0, height() / 2.0);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
}

} // namespace folivo
