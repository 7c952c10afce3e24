/*
 * Shows a dimmed layer over its parent with a centred card for editing a book's title, author and,
 * where allowed, its cover. Buttons, keys and clicks outside the card end in either cancel or
 * save, which together answer once through the callbacks given at construction; taking the dialog
 * away is left to those callbacks. A chosen cover file is decoded in a coroutine that may finish
 * after a newer pick or after the dialog is gone, so a pick counter and a shared alive flag guard
 * its result. Colours are resolved again on theme or appearance changes, and the card is placed
 * again when the dialog's size or its content changes.
 */
#include "library/view/BookInfoDialog.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/GlassSurface.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/BookJacketView.h"
#include "library/window/BookCoverPick.h"
#include "library/window/BookInfoEdit.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QtMath>

namespace folivo {

namespace {

constexpr int cardWidth = 460;

const ThemeColor &fieldFill() { return LibraryColors::pillFill(); }

// Translucent white in dark appearance and black in light, so the hover shade works over whatever
// the card shows. Built on first use and then shared by the buttons.
const ThemeColor &cancelHover()
{
    static const ThemeColor color
        = ThemeColor::adaptive({ QStringLiteral("#FFFFFF"), 0.16 }, std::nullopt,
                               { QStringLiteral("#000000"), 0.1 }, std::nullopt);
    return color;
}

const ThemeColor &coverBorder()
{
    static const ThemeColor color = ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.24 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.34 },
        { QStringLiteral("#000000"), 0.16 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.3 });
    return color;
}

// Cancel and OK: 13 pt semibold, at least 72 wide, 34 high, radius 9.
class DialogButton : public HoverButton
{
public:
    DialogButton(DesignContext design, const QString &title, bool prominent, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
        , m_prominent(prominent)
    {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        // Takes focus by Tab but not by click, so pressing a button with the mouse does not pull
        // the focus out of a field.
        setFocusPolicy(Qt::TabFocus);
        setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
        setFixedHeight(34);
    }
    QSize sizeHint() const override
    {
        const int advance = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
        // The 28 of padding comes on top of the minimum: a label 40 wide gives 100, one 90 wide
        // gives 118.
        return { std::max(72, advance) + 28, 34 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        QColor fill;
        if (m_prominent) {
            fill = Theme::Colors::accent(m_design.themes).resolve(a);
            // Hovering scales the accent's own alpha, so a translucent accent stays translucent in
            // proportion.
            if (isHovering())
                fill.setAlphaF(fill.alphaF() * 0.85f);
        } else {
            fill = (isHovering() ? cancelHover() : fieldFill()).resolve(a);
        }
        p.fillPath(SurfacePainter::roundedRect(QRectF(rect()), 9), fill);
        if (hasFocus()) {
            p.setPen(FocusRing::pen(m_design, this, 0.6, 1.5));
            // Half the 1.5 pen is taken off the box and the radius (9 - 0.75), so the ring stays
            // inside the button and follows its corners.
            p.drawPath(SurfacePainter::roundedRect(
                QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8.25));
        }
        p.setPen(m_prominent ? QColor(Qt::white)
                             : Theme::Colors::textPrimary(m_design.themes).resolve(a));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    DesignContext m_design;
    bool m_prominent;
};

// A borderless text field on a rounded fill, padded 10 by 7.
class FieldBox : public QWidget
{
public:
    FieldBox(DesignContext design, QLineEdit *edit, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 7, 10, 7);
        // Adding the field to this layout makes the box its parent, whatever parent it was created
        // with.
        layout->addWidget(edit);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(SurfacePainter::roundedRect(QRectF(rect()), 7),
                   fieldFill().resolve(WidgetAppearance::of(this, m_design.appearance)));
    }

private:
    DesignContext m_design;
};

// The hairline and the "Change" strip over the cover thumbnail.
class CoverOverlay : public QWidget
{
public:
    CoverOverlay(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        // Lies over the whole button, so without this it would swallow the clicks meant to open
        // the file chooser.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        const QRectF box(rect());
        p.setClipPath(SurfacePainter::roundedRect(box, 6));
        const QFont font = Theme::Typography::font(10, Theme::FontWeight::semibold);
        // The strip's height follows the font's, with 3 to spare above and below the centred text.
        const qreal stripHeight = QFontMetricsF(font).height() + 6;
        const QRectF strip(0, box.height() - stripHeight, box.width(), stripHeight);
        p.fillRect(strip, QColor(0, 0, 0, qRound(0.55 * 255)));
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(strip, Qt::AlignCenter, QCoreApplication::translate("BookInfoDialog", "Change"));
        // The clip is only for the strip's lower corners; the outlines below are already inset to
        // fit.
        p.setClipping(false);
        p.setPen(QPen(coverBorder().resolve(a), 1));
        p.drawPath(SurfacePainter::roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5.5));
        // The focus belongs to the button underneath, so this paint depends on the button asking
        // for an update when its focus changes.
        if (parentWidget()->hasFocus()) {
            p.setPen(QPen(Theme::Colors::accent(m_design.themes).resolve(a), 2));
            p.drawPath(SurfacePainter::roundedRect(box.adjusted(1, 1, -1, -1), 5));
        }
    }

private:
    DesignContext m_design;
};

// The cover thumbnail, 68 by 102: the picked image (filling the box, its
// overflow cropped) or the book's jacket, under the overlay.
class CoverButton : public QAbstractButton
{
public:
    CoverButton(DesignContext design, QWidget *parent)
        : QAbstractButton(parent)
    {
        // Fixed before the overlay is made, so rect() already has the final size when the overlay
        // takes it over.
        setFixedSize(68, 102);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(QCoreApplication::translate("BookInfoDialog", "Cover"));
        m_overlay = new CoverOverlay(design, this);
        m_overlay->setGeometry(rect());
    }
    // The jacket is a child created after the overlay and would therefore cover it, hence the
    // raise. It also has to let clicks through to the button.
    void setJacket(QWidget *jacket)
    {
        m_jacket = jacket;
        jacket->setAttribute(Qt::WA_TransparentForMouseEvents);
        jacket->setGeometry(rect());
        m_overlay->raise();
    }
    // Children paint above their parent, so the jacket has to be hidden for the picked image,
    // drawn by the button itself, to be seen. A null image brings the jacket back.
    void setPicked(const QImage &image)
    {
        m_picked = image;
        if (m_jacket)
            m_jacket->setVisible(image.isNull());
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_picked.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(rect());
        p.setClipPath(SurfacePainter::roundedRect(box, 6));
        // Scaled to cover the box and centred: a square picture becomes 102 by 102 and loses 17 on
        // both sides.
        const QSizeF scaled
            = QSizeF(m_picked.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center().x() - scaled.width() / 2,
                           box.center().y() - scaled.height() / 2, scaled.width(), scaled.height()),
                    m_picked);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QAbstractButton::focusInEvent(event);
        // The focus frame is drawn by the overlay, so it needs an update of its own when the
        // button's focus changes.
        m_overlay->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QAbstractButton::focusOutEvent(event);
        m_overlay->update();
    }

private:
    QImage m_picked;
    QWidget *m_jacket = nullptr;
    CoverOverlay *m_overlay;
};

// Waits for the decoding, then hands over the result if the dialog still exists. The parameters
// are taken by value because they must live in the coroutine's frame while it is suspended; a
// reference to the caller's path could dangle. Sharing the flag lets it be read after the dialog's
// destruction, and `apply` must not run then, since it holds a pointer to the dialog.
QCoro::Task<void> decodeInto(QString path, std::shared_ptr<bool> alive,
                             std::function<void(BookCoverPick::Result)> apply)
{
    BookCoverPick::Result result = co_await BookCoverPick::decodeAsync(path);
    if (*alive)
        apply(std::move(result));
}

} // namespace

// Builds the card from top to bottom: header, divider, fields, optional cover row, buttons.
// `services` has been moved from by the time the body runs, so the code reads m_services; the card
// is also built from it, which requires m_services to be declared ahead of m_card. Colours come
// last, once the widgets they apply to exist.
BookInfoDialog::BookInfoDialog(Services services, const LibraryBook &book,
                               std::function<void()> onCancel, SaveHandler onSave, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_book(book)
    , m_onCancel(std::move(onCancel))
    , m_onSave(std::move(onSave))
    , m_card(new GlassSurface(m_services.design, Theme::Glass::dialogCard(), this))
    , m_header(new QLabel(tr("Book Info"), m_card))
    , m_divider(new QWidget(m_card))
    , m_title(new QLineEdit(m_card))
    , m_author(new QLineEdit(m_card))
{
    DesignAccessibility::install();
    setObjectName(QStringLiteral("bookInfoDialog"));
    setAccessibleName(tr("Book Info"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Lets the layer itself hold the focus, so that keys reach keyPressEvent when no field has it.
    setFocusPolicy(Qt::StrongFocus);
    const DesignContext design = m_services.design;
    m_card->setDialogShadow(30, 14);
    m_card->setPadding(QMargins(0, 0, 0, 0));

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header->setFont(Theme::Typography::font(15, Theme::FontWeight::bold));
    m_header->setAlignment(Qt::AlignCenter);
    auto *headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(0, 20, 0, 16);
    headerBox->addWidget(m_header);
    column->addLayout(headerBox);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    column->addWidget(m_divider);

    auto *fields = new QVBoxLayout;
    fields->setContentsMargins(28, 20, 28, 22);
    fields->setSpacing(16);
    // Adds one labelled row. Labels are 60 wide and right-aligned so the controls share a left
    // edge, and they are collected so applyColors can tint them. A top-aligned row puts its
    // label's text at the top as well, beside the tall cover rather than at its middle.
    auto addRow = [&](const QString &label, QWidget *control, Qt::Alignment align) {
        auto *row = new QHBoxLayout;
        row->setSpacing(16);
        auto *name = new QLabel(label, m_card);
        name->setFont(Theme::Typography::font(13));
        name->setFixedWidth(60);
        name->setAlignment(Qt::AlignRight
                           | (align & Qt::AlignTop ? Qt::AlignTop : Qt::AlignVCenter));
        m_rowLabels.append(name);
        row->addWidget(name, 0, align);
        row->addWidget(control, 0, align);
        row->addStretch(0);
        fields->addLayout(row);
        return name;
    };
    for (QLineEdit *field : { m_title, m_author }) {
        field->setFrame(false);
        field->setFont(Theme::Typography::font(14));
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        // Routes the fields' key presses through eventFilter, which handles Return and Escape
        // before the field sees them.
        field->installEventFilter(this);
    }
    m_title->setText(book.title);
    m_title->setAccessibleName(tr("Title"));
    m_author->setText(BookInfoEdit::initialAuthor(book.author));
    m_author->setPlaceholderText(tr("Unknown Author"));
    m_author->setAccessibleName(tr("Author"));
    auto *titleBox = new FieldBox(design, m_title, m_card);
    auto *authorBox = new FieldBox(design, m_author, m_card);
    titleBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    authorBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // These two rows must come first: the loop below reaches them as items 0 and 1 of `fields`, so
    // a row added ahead of them would be stretched in their place.
    addRow(tr("Title"), titleBox, Qt::AlignVCenter);
    addRow(tr("Author"), authorBox, Qt::AlignVCenter);
    // Stretch the two fields over the row.
    for (int i = 0; i < 2; ++i)
        static_cast<QHBoxLayout *>(fields->itemAt(i)->layout())->setStretch(1, 1);

    // Without this permission the cover button, jacket and message are not created, which is why
    // the methods that use them test the pointers first.
    if (m_services.canChangeCover) {
        auto *cover = new CoverButton(design, m_card);
        m_jacket = new BookJacketView(design, m_services.covers, CoverTier::standard, cover);
        m_jacket->setBook({ book.id, book.title, book.author, book.tone, m_services.coverPath });
        cover->setJacket(m_jacket);
        m_coverButton = cover;
        connect(cover, &QAbstractButton::clicked, this, &BookInfoDialog::chooseCover);
        addRow(tr("Cover"), cover, Qt::AlignTop);
        m_coverMessage = new QLabel(m_card);
        m_coverMessage->setFont(Theme::Typography::font(12));
        m_coverMessage->setWordWrap(true);
        // 60 for the label and 16 for the spacing, so the message starts under the cover.
        m_coverMessage->setContentsMargins(76, 0, 0, 0);
        // Stays hidden, taking no room in the layout, until a pick is refused.
        m_coverMessage->hide();
        fields->addWidget(m_coverMessage);
    }
    column->addLayout(fields);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 18);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_cancel = new DialogButton(design, tr("Cancel"), false, m_card);
    m_ok = new DialogButton(design, tr("OK"), true, m_card);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    connect(m_cancel, &QAbstractButton::clicked, this, &BookInfoDialog::cancel);
    connect(m_ok, &QAbstractButton::clicked, this, &BookInfoDialog::save);

    // Appearance and skin change independently, and the resolved colours depend on both.
    connect(&design.appearance, &AppearanceManager::changed, this, &BookInfoDialog::applyColors);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, &BookInfoDialog::applyColors);
    applyColors();
    if (parent)
        setGeometry(parent->rect());
}

// Tells a decode still running not to call back; the coroutine holds the same flag through its
// shared pointer.
BookInfoDialog::~BookInfoDialog() { *m_alive = false; }

QString BookInfoDialog::coverMessage() const
{
    // Asks whether the message would be visible if the card were, so the answer is right even
    // while the dialog itself is not on screen.
    return m_coverMessage && m_coverMessage->isVisibleTo(m_card) ? m_coverMessage->text()
                                                                 : QString();
}

// Resolves the colours anew for the current appearance and skin. The labels and fields keep theirs
// in palettes, which have to be rewritten; each palette is copied, changed in the roles given and
// set back, so its other roles survive.
void BookInfoDialog::applyColors()
{
    const Appearance a = WidgetAppearance::of(this, m_services.design.appearance);
    const QColor ink = Theme::Colors::textPrimary(m_services.design.themes).resolve(a);
    auto tint = [](QWidget *w, QPalette::ColorRole role, const QColor &c) {
        QPalette p = w->palette();
        p.setColor(role, c);
        w->setPalette(p);
    };
    tint(m_header, QPalette::WindowText, ink);
    tint(m_divider, QPalette::Window, LibraryColors::divider().resolve(a));
    for (QLabel *label : std::as_const(m_rowLabels))
        tint(label, QPalette::WindowText, LibraryColors::headerText().resolve(a));
    if (m_coverMessage)
        tint(m_coverMessage, QPalette::WindowText, Theme::Colors::danger().resolve(a));
    for (QLineEdit *field : { m_title, m_author }) {
        QPalette p = field->palette();
        p.setColor(QPalette::Text, ink);
        // The fill behind a field is painted by its FieldBox; an opaque base would cover it.
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::PlaceholderText, LibraryColors::headerText().resolve(a));
        p.setColor(QPalette::Highlight,
                   Theme::Colors::accent(m_services.design.themes).withOpacity(0.35).resolve(a));
        p.setColor(QPalette::HighlightedText, ink);
        field->setPalette(p);
    }
    update();
    // Buttons, field boxes and the cover overlay resolve their colours while painting, so a
    // repaint is enough for them. The search goes through nested children too.
    for (QWidget *w : findChildren<QWidget *>())
        w->update();
}

// Centres the card at a fixed width and the height its content needs. The width includes the
// shadow margins, so the visible surface stays 460 wide: margins of 30 on both sides make 520, and
// a 1000 wide dialog puts the card at x 240.
void BookInfoDialog::layoutCard()
{
    const QMargins shadow = m_card->shadowMargins();
    const int total = cardWidth + shadow.left() + shadow.right();
    // Has a usable answer only while a wrapping label takes part in the layout, that is, while the
    // cover message is shown; otherwise it is not positive and the size hint is used.
    int h = m_card->heightForWidth(total);
    if (h <= 0) // no text in the card wraps
        h = m_card->sizeHint().height();
    h = std::max(h, m_card->minimumSizeHint().height());
    m_card->setGeometry((width() - total) / 2, (height() - h) / 2, total, h);
}

void BookInfoDialog::resizeEvent(QResizeEvent *) { layoutCard(); }

// Places the card, puts the focus in the title and starts the fade. The layout comes first so the
// card is in position for the first frame.
void BookInfoDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutCard();
    m_title->setFocus(Qt::OtherFocusReason);
    // Again once the menu that opened the dialog has closed and handed the
    // focus back to where it was.
    QMetaObject::invokeMethod(
        this, [this] { m_title->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    // Fades in over 0.12 s, ease-out; the effect goes once it is opaque.
    auto *effect = new QGraphicsOpacityEffect(this);
    // Transparent before it is installed, so the dialog does not flash at full opacity before the
    // animation's first step.
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    // The animation is a child of the effect, and a widget deletes its effect when another or none
    // is set, so clearing the effect also disposes of the animation.
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(120);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start();
}

void BookInfoDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    SurfacePainter::paintDimmedLayer(p, rect(), SurfacePainter::dialogDimOpacity);
}

// A press outside the card cancels. The event is accepted either way, since an ignored one would
// travel on to the parent beneath the layer.
void BookInfoDialog::mousePressEvent(QMouseEvent *event)
{
    // surfaceRect is in the card's coordinates and is moved into the dialog's. The card's own
    // geometry would not do, as layoutCard widens it by the shadow margins.
    const QRectF surface = m_card->surfaceRect().translated(m_card->pos());
    if (!surface.contains(event->position()))
        cancel();
    event->accept();
}

// Handles the keys that reach the dialog itself; those typed in a field are caught earlier, in
// eventFilter.
void BookInfoDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        save();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool BookInfoDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The fields have no Return of their own: Return confirms the dialog,
    // Escape cancels it, wherever the focus is.
    if (event->type() == QEvent::KeyPress && (watched == m_title || watched == m_author)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            cancel();
            // Returning true keeps the key from the field, so it is handled once and does not also
            // travel up to keyPressEvent.
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            save();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The first answer wins: after Escape, a click outside the card or a press on OK does nothing
// more.
void BookInfoDialog::cancel()
{
    if (m_answered)
        return;
    // Set before the callback runs, so a callback that leads back to cancel or save finds the
    // question already answered.
    m_answered = true;
    if (m_onCancel)
        m_onCancel();
}

// Shares the flag with cancel. The texts are passed on exactly as typed, together with the PNG of
// the last accepted pick; a refused file leaves that one untouched.
void BookInfoDialog::save()
{
    if (m_answered)
        return;
    m_answered = true;
    if (m_onSave)
        m_onSave(m_title->text(), m_author->text(), m_pickedPng);
}

// Asks for a file and passes it to pickCoverFile. A chooser supplied through the services replaces
// the file dialog entirely.
void BookInfoDialog::chooseCover()
{
    QString path;
    if (m_services.chooseFile) {
        path = m_services.chooseFile(this);
    } else {
        QFileDialog dialog(nullptr, tr("Choose Cover Image"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setLabelText(QFileDialog::Accept, tr("Select"));
        dialog.setNameFilters(
            { tr("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)") });
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
    // An empty path means the chooser was dismissed. The pick counter is then left alone, so an
    // earlier pick that is still decoding keeps its claim.
    if (!path.isEmpty())
        pickCoverFile(path);
}

// Updates the jacket with a new stored cover. It uses the book as it was opened, not the text
// being edited, and a picked image stays in front because the jacket remains hidden behind it.
void BookInfoDialog::setCoverPath(const std::optional<QString> &path)
{
    m_services.coverPath = path;
    if (m_jacket)
        m_jacket->setBook({ m_book.id, m_book.title, m_book.author, m_book.tone, path });
}

void BookInfoDialog::pickCoverFile(const QString &filePath)
{
    if (!m_coverButton)
        return; // no cover can be changed for this book
    // Numbers the picks so that only the newest may apply its result. If pick 1 finishes after
    // pick 2 has started, it compares 1 with 2 and is dropped, whichever file decoded faster.
    const quint64 pick = ++m_pick;
    (void)decodeInto(filePath, m_alive, [this, pick](BookCoverPick::Result result) {
        if (pick != m_pick)
            return; // a later pick replaced this one
        if (auto *picked = std::get_if<BookCoverPick>(&result)) {
            m_pickedImage = picked->image;
            m_pickedPng = picked->png;
            // The cast holds because the constructor stores a CoverButton in this pointer.
            static_cast<CoverButton *>(m_coverButton)->setPicked(m_pickedImage);
            if (m_coverMessage)
                m_coverMessage->hide();
        } else if (m_coverMessage) {
            // An earlier pick stays; the refusal says why this one was not taken.
            m_coverMessage->setText(std::get<QString>(result));
            m_coverMessage->show();
            // Showing the message makes the card taller, so it is measured and centred again.
            layoutCard();
        }
        // Sent for an accepted and for a refused file, but not for a pick that a later one
        // replaced.
        Q_EMIT pickFinished();
    });
}

// Runs the normal handling first and returns its result unchanged; the recolouring is an addition
// and does not claim the event.
bool BookInfoDialog::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Pinned to a scheme (a preview or a render of both): colours again.
    if (event->type() == QEvent::DynamicPropertyChange)
        applyColors();
    return handled;
}

} // namespace folivo
