/*
 * Hosts the web page of a reflowable book and lays the paging chrome over it. Reports from the
 * page's coordinator go straight into the model's setters, and pointer moves reach the model
 * through an application-wide event filter. The model answers with its changed signal, which runs
 * syncChrome to bring the chevrons, footer, scrubber and bubble in line with it. The overlay
 * widgets keep no paging state of their own: they read the model when they paint, and send clicks
 * and drags back to it. layoutChrome places everything and ends in syncChrome, so a new size or
 * mode also refreshes what is shown.
 */
#include "reader/epub/ReflowReaderView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/widgets/ChevronButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "reader/epub/EpubRuntimeStylesheet.h"
#include "reader/epub/EpubWebCoordinator.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReaderInputFilter.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/layout/ReaderKeys.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace folivo {

namespace {

// Pixel measures shared by layoutChrome and syncChrome. The footer and the scrubber band both end
// at the view's bottom edge, so the band covers the footer's lowest 14 pixels.
constexpr int chevronInset = 14;
constexpr qreal chevronIconSize = 26;
constexpr int bandHeight = 14;
constexpr int bubbleSpacing = 6;
// The page leaves this band free of text (the footer paints only inside it).
constexpr int footerHeight = EpubRuntimeStylesheet::defaultBottomReserve;
constexpr int fadeMs = 250;

// A value that eases to its target over `fadeMs` and repaints its widget.
class Fade : public QObject
{
public:
    // The fade is a child of the widget it repaints and is deleted along with it, so m_widget
    // needs no null check.
    Fade(QWidget *widget, qreal initial)
        : QObject(widget)
        , m_widget(widget)
        , m_value(initial)
        , m_animation(new QVariantAnimation(this))
    {
        m_animation->setDuration(fadeMs);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_value = v.toReal();
            m_widget->update();
        });
    }

    // Heads for a new target from wherever the value stands now. A fade-in stopped at 0.4 by the
    // pointer leaving runs from 0.4 back to 0 without a jump, again over the full duration. A
    // repeated target returns early, because syncChrome calls this on each model change and would
    // otherwise keep restarting the animation.
    void setTarget(qreal target)
    {
        // qFuzzyCompare compares relative to the size of its arguments and is of no use when one
        // of them is 0, a normal target here. Adding 1 to both sides moves the comparison away
        // from 0.
        if (qFuzzyCompare(1 + target, 1 + m_target))
            return;
        m_target = target;
        m_animation->stop();
        m_animation->setStartValue(m_value);
        m_animation->setEndValue(target);
        m_animation->start();
    }
    qreal value() const { return m_value; }
    qreal target() const { return m_target; }

private:
    QWidget *m_widget;
    qreal m_value;
    // No target has been set yet. With -1 the first comparison is between 1 + target and 0, so the
    // first setTarget is not mistaken for a repeat, even when it asks for 0.
    qreal m_target = -1;
    QVariantAnimation *m_animation;
};

QFont digitsFont(qreal size, QFont::Weight weight = QFont::Normal)
{
    QFont f = Theme::Typography::font(size, weight);
    // Digits of one width keep the numbers from shifting as they change.
    f.setStyleHint(f.styleHint(), QFont::PreferDefault);
    return f;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.8 with a factor
// of 0.5 ends at 0.4.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

} // namespace

// ---- Footer: the page position on hover, the page number at rest -------------

class ReflowReaderView::Footer : public QWidget
{
public:
    Footer(ReflowReaderView *host)
        : QWidget(host)
        , m_host(host)
        , m_hover(new Fade(this, 0))
    {
        setObjectName(QStringLiteral("footer"));
        // The footer lies over the bottom of the web view, so clicks and selections there have to
        // pass through to the page.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    // Sets only the direction of the fade. The texts are read from the model in paintEvent, so
    // syncChrome also calls update() for a page change that leaves the hover as it was.
    void sync() { m_hover->setTarget(m_host->model()->isHovered() ? 1 : 0); }
    qreal hoverOpacity() const { return m_hover->value(); }

protected:
    // Cross-fades two texts. While the hover value is strictly between 0 and 1 both blocks run: at
    // 0.25 the position text has alpha 0.55 * 0.25, about 0.14, and the resting page number 0.45 *
    // 0.75, about 0.34. At either end one block is skipped.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const ReflowReaderModel *model = m_host->model();
        const QColor ink = m_host->appearance().textColor();
        const qreal hover = m_hover->value();
        if (hover > 0) {
            p.setFont(digitsFont(12));
            p.setPen(withAlpha(ink, 0.55 * hover));
            const int lineHeight = p.fontMetrics().height();
            // The row ends 20 pixels above the bottom edge, which leaves 6 pixels between the text
            // and the scrubber band.
            const QRect row(0, height() - 20 - lineHeight, width(), lineHeight);
            p.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter, model->positionText());
            p.drawText(row.adjusted(0, 0, -24, 0), Qt::AlignRight | Qt::AlignVCenter,
                       model->remainingText());
        }
        if (hover < 1) {
            p.setFont(digitsFont(11));
            p.setPen(withAlpha(ink, 0.45 * (1 - hover)));
            const int lineHeight = p.fontMetrics().height();
            // The resting row ends 14 pixels above the bottom edge, exactly where the scrubber
            // band begins. A change to bandHeight needs this number changed too.
            const QRect row(0, height() - 14 - lineHeight, width(), lineHeight);
            p.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter, model->restingPageText());
        }
    }

private:
    ReflowReaderView *m_host;
    Fade *m_hover;
};

// ---- Scrubber: the page band along the bottom edge ---------------------------

class ReflowReaderView::Scrubber : public QWidget
{
public:
    Scrubber(ReflowReaderView *host)
        : QWidget(host)
        , m_host(host)
        , m_shown(new Fade(this, 0))
    {
        setObjectName(QStringLiteral("scrubber"));
        setAccessibleName(tr("Page scrubber"));
        setAttribute(Qt::WA_TranslucentBackground);
        setCursor(Qt::PointingHandCursor);
    }

    // A running scrub counts as active even without hover, so the band stays visible when a drag
    // carries the pointer out of the edge zones.
    void sync()
    {
        const ReflowReaderModel *model = m_host->model();
        const bool active = model->isHovered() || model->isScrubbing();
        m_shown->setTarget(active ? 1 : 0);
        // Only paged mode, and only while the chrome shows, takes the pointer.
        setAttribute(Qt::WA_TransparentForMouseEvents, model->isScrollMode() || !active);
        // The thumb can move while the fade target stays the same, as on a page turn under the
        // pointer, and then no animation step would repaint the band.
        update();
    }

    qreal opacity() const { return m_shown->value(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal shown = m_shown->value();
        if (shown <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(shown);
        const QColor ink = m_host->appearance().textColor();
        p.fillRect(rect(), withAlpha(ink, 0.08));
        const double left = m_host->model()->currentThumbLeft(width());
        // The thumb is 8 pixels high and centred: in a band of 14 it starts 3 pixels down. The
        // corner radius of 4 is half its height, which makes the ends round.
        const QRectF thumb(left, (height() - 8) / 2.0, ReflowReaderModel::thumbWidth, 8);
        QPainterPath capsule;
        capsule.addRoundedRect(thumb, 4, 4);
        p.fillPath(capsule, withAlpha(ink, 0.45));
    }

    // The press already scrubs to the point under the pointer, so a plain click without a drag
    // picks a page too; the release then goes there through endScrub.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_host->model()->scrubTo(event->position().x(), width());
    }
    // Qt keeps sending moves to the widget that took the press, so x can be below 0 or beyond the
    // band's width during a drag. It is handed to the model as it is.
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (event->buttons() & Qt::LeftButton)
            m_host->model()->scrubTo(event->position().x(), width());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_host->model()->endScrub();
    }

private:
    ReflowReaderView *m_host;
    Fade *m_shown;
};

// ---- Bubble: the chapter and page under the scrubber ---------------------------

class ReflowReaderView::Bubble : public QWidget
{
public:
    Bubble(ReflowReaderView *host)
        : QWidget(host)
        , m_host(host)
    {
        setObjectName(QStringLiteral("scrubBubble"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        // A child that is not hidden explicitly would appear together with its parent. syncChrome
        // shows the bubble when a scrub begins.
        hide();
    }

    // Measures the same fonts, the 2 pixel gap and the padding of 12 and 6 pixels that paintEvent
    // uses, so the two have to change together. The text width is capped at the host's width less
    // 48: in a host 400 wide the text gets at most 352 and the bubble 376, which leaves 12 pixels
    // on each side. paintEvent elides a longer title.
    QSize sizeHint() const override
    {
        const QFontMetrics title(Theme::Typography::font(12, QFont::DemiBold));
        const QFontMetrics page(digitsFont(11));
        const auto chapter = m_host->model()->chapterTitle(m_host->model()->scrubPage());
        int w = page.horizontalAdvance(m_host->model()->bubblePageText());
        int h = page.height();
        if (chapter) {
            w = std::max(w, title.horizontalAdvance(*chapter));
            h += 2 + title.height();
        }
        w = std::min(w, std::max(40, m_host->width() - 48));
        return QSize(w + 24, h + 12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(box, QColor(0, 0, 0, int(0.78 * 255)));
        p.setPen(Qt::white);
        const ReflowReaderModel *model = m_host->model();
        const auto chapter = model->chapterTitle(model->scrubPage());
        const QRect inner = rect().adjusted(12, 6, -12, -6);
        int y = inner.top();
        if (chapter) {
            const QFont f = Theme::Typography::font(12, QFont::DemiBold);
            p.setFont(f);
            const QFontMetrics fm(f);
            p.drawText(QRect(inner.left(), y, inner.width(), fm.height()), Qt::AlignCenter,
                       fm.elidedText(*chapter, Qt::ElideRight, inner.width()));
            y += fm.height() + 2;
        }
        p.setFont(digitsFont(11));
        p.drawText(QRect(inner.left(), y, inner.width(), p.fontMetrics().height()), Qt::AlignCenter,
                   model->bubblePageText());
    }

private:
    ReflowReaderView *m_host;
};

// ---- The host ------------------------------------------------------------------

ReflowReaderView::ReflowReaderView(EpubReaderEnvironment environment,
                                   const BookContentResponse &content,
                                   const std::optional<QString> &preloadedReaderHtml,
                                   std::shared_ptr<VisibleTracker> tracker,
                                   QuoteHolder *quoteHolder, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
    , m_content(content)
{
    setAccessibleName(tr("Reader"));
    // Resolved before the web view is built, because the view takes the appearance as a
    // constructor argument; the chevron colours further down are derived from it as well.
    m_appearance = ReaderAppearanceSetting(m_env.defaults)
                       .resolvedAppearance(WidgetAppearance::of(this, m_env.design.appearance).dark
                                               ? ColorScheme::Dark
                                               : ColorScheme::Light);
    m_model = new ReflowReaderModel(m_env.clock, m_env.notifications, this);
    m_model->setChapters(m_content.chapters);
    // The mode is set before changed is connected to syncChrome, whose widgets do not exist yet at
    // this point.
    m_model->setScrollMode(m_env.defaults.get(ReaderKeys::epubScroll));

    m_web = new EpubWebView(m_env, m_content, preloadedReaderHtml, std::move(tracker), quoteHolder,
                            m_appearance, m_env.defaults.get(ReaderKeys::fontSizeIndex), this);
    EpubWebCoordinator *c = m_web->coordinator();
    connect(c, &EpubWebCoordinator::pageEstimateChanged, m_model,
            &ReflowReaderModel::setPageEstimate);
    connect(c, &EpubWebCoordinator::pageProgressChanged, m_model,
            &ReflowReaderModel::setPageProgress);
    connect(c, &EpubWebCoordinator::chapterPagesChanged, m_model,
            &ReflowReaderModel::setChapterStarts);
    connect(c, &EpubWebCoordinator::hoverZoneChanged, m_model, &ReflowReaderModel::setHovered);
    // Left and right are fixed places on screen, so a new direction changes what each chevron does
    // and the name that assistive tools read. The lambda reaches m_input, m_left and m_right
    // through this, and they are created further down, so the signal must not arrive before the
    // constructor is through.
    connect(c, &EpubWebCoordinator::pageDirectionChanged, this, [this](bool rightToLeft) {
        m_model->setRightToLeft(rightToLeft);
        m_input->setRightToLeft(rightToLeft);
        m_left->setAccessibleName(rightToLeft ? ChevronButton::tr("Next page")
                                              : ChevronButton::tr("Previous page"));
        m_right->setAccessibleName(rightToLeft ? ChevronButton::tr("Previous page")
                                               : ChevronButton::tr("Next page"));
    });
    connect(c, &EpubWebCoordinator::ready, this, &ReflowReaderView::readerReady);
    connect(m_web, &EpubWebView::failurePageShown, this, &ReflowReaderView::readerFailed);
    connect(c, &EpubWebCoordinator::progressChanged, this, &ReflowReaderView::progressChanged);

    const ThemeColor ink = ThemeColor(m_appearance.textColor());
    m_left = new ChevronButton(ChevronButton::Direction::left, m_env.design, chevronIconSize,
                               ink.withOpacity(0.5), ink.withOpacity(0.9), this);
    m_right = new ChevronButton(ChevronButton::Direction::right, m_env.design, chevronIconSize,
                                ink.withOpacity(0.5), ink.withOpacity(0.9), this);
    // The buttons report only their side. The model turns left or right into back or forward by
    // the book's direction.
    connect(m_left, &QAbstractButton::clicked, m_model, &ReflowReaderModel::turnLeft);
    connect(m_right, &QAbstractButton::clicked, m_model, &ReflowReaderModel::turnRight);

    m_footer = new Footer(this);
    m_bubble = new Bubble(this);
    m_scrubber = new Scrubber(this);

    // The first callback tells the filter whether paged mode is on, asked anew at each call so
    // that a mode change needs no reinstalling. The second hands a page turn to the coordinator.
    m_input = new ReaderInputFilter(
        this, m_web, m_env.notifications, m_env.clock,
        [model = m_model] { return !model->isScrollMode(); },
        [c](bool forward) { c->turnPage(forward); }, this);

    connect(m_model, &ReflowReaderModel::changed, this, &ReflowReaderView::syncChrome);
    // The connection is queued, so the refresh runs from the event loop after the code that stored
    // the value has returned. Several keys stored in a row each queue a refresh.
    connect(
        &m_env.defaults, &Defaults::changed, this,
        [this](const QString &key) {
            if (key.startsWith(QStringLiteral("folivo.reader.")))
                refreshPreferences();
        },
        Qt::QueuedConnection);
    // An appearance that follows the application turns dark and light with it.
    connect(&m_env.design.appearance, &AppearanceManager::changed, this,
            &ReflowReaderView::refreshPreferences);
    syncChrome();
}

// Undoes what showEvent installed, for a view destroyed while still shown: once the base class
// destructor runs, a virtual call no longer reaches this class's hideEvent.
ReflowReaderView::~ReflowReaderView()
{
    m_input->remove();
    if (m_monitoring)
        qApp->removeEventFilter(this);
}

EpubWebCoordinator *ReflowReaderView::coordinator() const { return m_web->coordinator(); }

// Follows the book's direction at the time of the call, so a result kept from before a direction
// change may be the wrong button.
ChevronButton *ReflowReaderView::previousChevron() const
{
    return m_model->isRightToLeft() ? m_right : m_left;
}

ChevronButton *ReflowReaderView::nextChevron() const
{
    return m_model->isRightToLeft() ? m_left : m_right;
}

QWidget *ReflowReaderView::scrubber() const { return m_scrubber; }

QWidget *ReflowReaderView::footer() const { return m_footer; }

void ReflowReaderView::setSearchQuery(const QString &query) { m_web->setSearchQuery(query); }

void ReflowReaderView::setSearchFocus(const std::optional<SearchStepFocus> &focus)
{
    m_web->setSearchFocus(focus);
}

void ReflowReaderView::scrollTo(const ReflowScrollTarget &target) { m_web->scrollTo(target); }

void ReflowReaderView::refreshPreferences()
{
    const ReaderAppearance appearance
        = ReaderAppearanceSetting(m_env.defaults)
              .resolvedAppearance(WidgetAppearance::of(this, m_env.design.appearance).dark
                                      ? ColorScheme::Dark
                                      : ColorScheme::Light);
    // Most of the work is skipped when the appearance is unchanged, since this function also runs
    // for other reader preferences, such as the text size.
    if (appearance != m_appearance) {
        m_appearance = appearance;
        const ThemeColor ink = ThemeColor(m_appearance.textColor());
        m_left->setColors(ink.withOpacity(0.5), ink.withOpacity(0.9));
        m_right->setColors(ink.withOpacity(0.5), ink.withOpacity(0.9));
        m_web->setAppearance(appearance);
        update();
    }
    m_web->setFontSizeIndex(m_env.defaults.get(ReaderKeys::fontSizeIndex));
    m_model->setScrollMode(m_env.defaults.get(ReaderKeys::epubScroll));
    // The mode decides the web view's side padding, so the geometry has to be worked out again
    // after setScrollMode.
    layoutChrome();
}

// Copies the model's state into the widgets. It runs on each changed signal and at the end of
// layoutChrome, so it has to stay cheap and must not change the model, which would call it again.
void ReflowReaderView::syncChrome()
{
    const bool paged = !m_model->isScrollMode();
    m_left->setVisible(m_model->showsLeftChevron());
    m_right->setVisible(m_model->showsRightChevron());
    m_left->setParentHovered(m_model->isHovered());
    m_right->setParentHovered(m_model->isHovered());
    m_footer->setVisible(paged);
    m_footer->sync();
    m_footer->update();
    m_scrubber->sync();
    m_scrubber->setAccessibleDescription(m_model->positionText());
    m_bubble->setVisible(m_model->isScrubbing());
    // The bubble's size depends on the title and number of the scrubbed page, so it is measured
    // anew on each change. The resize comes before the move because the position is computed from
    // the new size: in a view 700 high a bubble of 50 is placed at 630, ending 6 pixels above the
    // band at 686.
    if (m_model->isScrubbing()) {
        m_bubble->resize(m_bubble->sizeHint());
        m_bubble->move((width() - m_bubble->width()) / 2,
                       height() - bandHeight - bubbleSpacing - m_bubble->height());
        m_bubble->update();
        m_bubble->raise();
    }
    // The event is built only while an assistive tool is listening. A page number that is not
    // known yet is reported as 0.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(m_scrubber, m_model->shownPage().value_or(0));
        QAccessible::updateAccessibility(&event);
    }
}

// Places the web view and the chrome for the current size and mode. Nothing here is kept by a
// layout object, so whatever changes the size or the mode has to call this.
void ReflowReaderView::layoutChrome()
{
    const bool paged = !m_model->isScrollMode();
    const int side = paged ? pagedSidePadding : 0;
    // In paged mode the view gives up 26 pixels on each side: at a width of 800 the page gets 748,
    // starting at x = 26.
    m_web->setGeometry(rect().adjusted(side, 0, -side, 0));
    // The chevrons sit at the middle of the window, not of the reader.
    const int windowTop = mapTo(window(), QPoint(0, 0)).y();
    const QSize chevron = m_left->sizeHint();
    // Half of the view's offset in the window is taken off. With the view's top at 60 in a window
    // 800 high, a view height of 740 and a chevron of 40, y is 350 - 30 = 320, so the chevron's
    // centre lies at 60 + 320 + 20 = 400, the middle of the window. This holds when the view
    // reaches down to the window's bottom edge.
    const int y = (height() - chevron.height()) / 2 - windowTop / 2;
    m_left->setGeometry(chevronInset, y, chevron.width(), chevron.height());
    m_right->setGeometry(width() - chevronInset - chevron.width(), y, chevron.width(),
                         chevron.height());
    m_footer->setGeometry(0, height() - footerHeight, width(), footerHeight);
    m_scrubber->setGeometry(0, height() - bandHeight, width(), bandHeight);
    // Stacking order from low to high: footer, chevrons, scrubber. The scrubber comes after the
    // footer because they overlap, and syncChrome raises the bubble above them all during a scrub.
    m_footer->raise();
    m_left->raise();
    m_right->raise();
    m_scrubber->raise();
    syncChrome();
}

void ReflowReaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChrome();
}

// This fill shows in the strips beside the web view in paged mode, so they take the page's own
// background colour.
void ReflowReaderView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_appearance.background());
}

void ReflowReaderView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutChrome();
    m_input->install();
    // The flag pairs each installed filter with one removal, whichever of hideEvent and the
    // destructor comes first.
    if (!m_monitoring) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
}

void ReflowReaderView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_input->remove();
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
}

void ReflowReaderView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new palette or style can change whether the widget counts as dark, which an appearance
    // that follows the application depends on.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshPreferences();
}

// Watches the whole application because moves over the web view or another child go to that child
// and not to this view. It only observes: the base class returns false, so the event continues to
// its receiver. Objects that are not widgets fail the cast and are skipped.
bool ReflowReaderView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Moves in other windows, or in a window that is not the active one,
        // change nothing.
        if (widget && widget->window() == window() && QApplication::activeWindow() == window()) {
            auto *move = static_cast<QMouseEvent *>(event);
            // A drag selecting the page's text passes the edge zones (a
            // line's first words lie in the left one): the chrome stays away
            // until the button is let go.
            if (move->buttons() != Qt::NoButton && m_web->isAncestorOf(widget))
                m_model->setHovered(false);
            else
                pointerMoved(move);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReflowReaderView::pointerMoved(QMouseEvent *event)
{
    // The event's own position is relative to the child that received it, so the global position
    // is mapped into this view before the zone test.
    const QPointF local = mapFromGlobal(event->globalPosition());
    if (!rect().contains(local.toPoint())) {
        m_model->setHovered(false);
        return;
    }
    m_model->setHovered(ReflowReaderModel::inHoverZone(local, QSizeF(size())));
}

} // namespace folivo
