/*
 * Draws a "Send to" heading over a row of clickable tiles, one for each destination. A click only
 * reports the tile's kind to the callback given at construction; the widget does not hold the
 * link. Two helpers reach the desktop's URL opener and clipboard. Tiles resolve their colours at
 * each paint, while the heading keeps its colour in a palette that has to be refreshed on show and
 * on every appearance change.
 */
#include "share/ShareDestinations.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "share/ShareLook.h"
#include "share/ShareSheetChrome.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace folivo {

namespace {

// Side of the icon's box; the size hints and the painting both build on it, so they change
// together.
constexpr int square = 46;

// One destination: its icon on a rounded square, its label under it; the
// whole tile takes the click.
class DestinationTile : public HoverButton
{
public:
    DestinationTile(DesignContext design, ShareDestination::Kind kind, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
        , m_kind(kind)
    {
        // The name ends in the icon's name, so mail becomes "share-destination-envelope".
        setObjectName(QStringLiteral("share-destination-") + ShareDestination::symbol(kind));
        setAccessibleName(ShareDestination::label(kind));
        setToolTip(ShareDestination::label(kind));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // Has to match the layout in paintEvent. With a font height of 14 the hint is 46 + 6 + 14
        // + 2 = 68, and the painted label ends at 1 + 46 + 6 + 14 = 67.
        return { square + 8, square + 6 + QFontMetrics(labelFont()).height() + 2 };
    }
    // At this width the box fills the tile from edge to edge.
    QSize minimumSizeHint() const override { return { square, sizeHint().height() }; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Keys the helper does not take go on to the button's own handling.
        if (!ShareSheetChrome::clickOnReturn(this, event))
            HoverButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto resolve = [this](const ThemeColor &c) {
            return WidgetAppearance::resolve(c, this, m_design.appearance);
        };
        const QRectF box((width() - square) / 2.0, 1, square, square);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        p.fillPath(path, resolve(ShareLook::fieldFill()));
        // The same fill goes on a second time, so hover and press show only as far as that colour
        // is translucent.
        if (isHovering() || isDown())
            p.fillPath(path, resolve(ShareLook::fieldFill()));
        if (hasFocus()) {
            p.setPen(QPen(resolve(m_design.themes.spec().accent), 1.5));
            p.drawPath(path);
        }
        const QPixmap icon
            = IconLibrary::pixmap(ShareDestination::symbol(m_kind), 20,
                                  resolve(m_design.themes.spec().ink), devicePixelRatioF());
        // The 10 is half the icon's size of 20, which centres it in the box.
        p.drawPixmap(QPointF(box.center().x() - 10, box.center().y() - 10), icon);
        p.setFont(labelFont());
        p.setPen(resolve(ShareLook::linkText()));
        const QFontMetrics fm(labelFont());
        // QRectF's bottom is the true edge, 1 + 46 = 47, so the label starts at 53.
        const QRect label(0, int(box.bottom()) + 6, width(), fm.height());
        p.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                   fm.elidedText(ShareDestination::label(m_kind), Qt::ElideRight, width()));
    }

private:
    // Shared by sizeHint and paintEvent so that the measured height fits the drawn text.
    static QFont labelFont() { return Theme::Typography::font(11.5); }

    DesignContext m_design;
    ShareDestination::Kind m_kind;
};

} // namespace

ShareDestinations::ShareDestinations(DesignContext design,
                                     std::function<void(ShareDestination::Kind)> perform,
                                     QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    setObjectName(QStringLiteral("share-destinations"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_heading = new QLabel(tr("Send to"), this);
    m_heading->setObjectName(QStringLiteral("share-destinations-heading"));
    m_heading->setFont(Theme::Typography::font(12));
    m_heading->setContentsMargins(2, 0, 2, 0);
    column->addWidget(m_heading);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    for (ShareDestination::Kind kind : ShareDestination::all()) {
        auto *tile = new DestinationTile(design, kind, this);
        // Each connection keeps its own copy of the callback; an empty one makes the click do
        // nothing.
        connect(tile, &QAbstractButton::clicked, this, [perform, kind] {
            if (perform)
                perform(kind);
        });
        // Equal stretch gives the tiles equal shares of the row's width.
        row->addWidget(tile, 1);
        // Appended in the order of all(), which tile() relies on to find a kind by its index.
        m_tiles.append(tile);
    }
    column->addLayout(row);
    connect(&design.appearance, &AppearanceManager::changed, this, &ShareDestinations::syncColors);
}

void ShareDestinations::desktopOpen(const QUrl &url) { QDesktopServices::openUrl(url); }

void ShareDestinations::desktopCopy(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ShareDestinations::showEvent(QShowEvent *event)
{
    // The constructor sets no heading colour, so this is where it is first applied.
    QWidget::showEvent(event);
    syncColors();
}

void ShareDestinations::syncColors()
{
    // Starting from the label's current palette leaves its other colour roles as they are.
    QPalette palette = m_heading->palette();
    palette.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(ShareLook::secondaryText(), this, m_design.appearance));
    m_heading->setPalette(palette);
}

QAbstractButton *ShareDestinations::tile(ShareDestination::Kind kind) const
{
    const qsizetype at = ShareDestination::all().indexOf(kind);
    // A kind missing from all() has index -1 and gives null; value() also gives null for an index
    // past the end.
    return at < 0 ? nullptr : m_tiles.value(at);
}

} // namespace folivo
