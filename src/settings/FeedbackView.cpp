/*
 * Builds the feedback form as a window-modal dialog and keeps it in step with a FeedbackFormModel.
 * The small widgets and helpers at the top paint its parts, working out colours at paint time. The
 * constructor makes the model, then the widgets, then connects the model's changed signal to
 * refresh(). Edits and clicks go to the model, and refresh() carries its state back to the
 * widgets. The dialog's finished signal and the model's close meet in one function that runs
 * onClose at most once, guarded by a flag that can outlive the dialog.
 */
#include "settings/FeedbackView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsEnvironment.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace folivo {

namespace {

ThemeColor feedbackFieldFill() { return ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0"); }
ThemeColor feedbackFooterFill() { return ThemeColor::dynamic(u"#0D0D0D", u"#F7F7F7"); }
ThemeColor feedbackWarning() { return ThemeColor::dynamic(u"#FF8A3D", u"#B25A18"); }

// Key_Return is the main key and Key_Enter the one on the keypad. Only the Control flag is tested,
// so Ctrl+Shift+Return counts as well.
bool isSendChord(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && key->modifiers().testFlag(Qt::ControlModifier);
}

// A rounded box of radius 8: a fill and an outline, worked out at each
// paint (the fields' focus outline, the warning's tint).
class FeedbackBox : public QWidget
{
public:
    // Both colours are left unresolved here; paintEvent() resolves them against the appearance it
    // finds, so the function that supplies a Look need not know it.
    struct Look
    {
        ThemeColor fill;
        ThemeColor outline;
        qreal width;
    };
    FeedbackBox(DesignContext design, std::function<Look()> look, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_look(std::move(look))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        // The look is asked for at each paint but nothing here watches what it depends on, so
        // whoever changes that has to call update() on the box.
        const Look look = m_look();
        // A pen straddles its path, so the path moves in by half the pen's width to keep the whole
        // outline inside the widget. With a width of 1 the path lies at 0.5 and the stroke covers
        // 0 to 1.
        const qreal inset = look.width / 2;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8, 8);
        p.fillPath(shape, look.fill.resolve(a));
        p.setPen(QPen(look.outline.resolve(a), look.width));
        p.drawPath(shape);
    }

private:
    DesignContext m_design;
    std::function<Look()> m_look;
};

// An editor's box: outlined in the accent while the editor has the focus.
FeedbackBox *feedbackFieldBox(DesignContext design, QWidget *editor, QWidget *parent)
{
    // The box can be painted when the editor is already gone; the QPointer is null then and the
    // box takes its unfocused look. The theme manager is held as a plain pointer, so it has to
    // outlive the box.
    QPointer<QWidget> watched(editor);
    ThemeManager *themes = &design.themes;
    return new FeedbackBox(
        design,
        [watched, themes] {
            const bool focused = watched && watched->hasFocus();
            return FeedbackBox::Look { feedbackFieldFill(),
                                       focused ? themes->accent().withOpacity(0.6)
                                               : Theme::Colors::stroke(),
                                       1 };
        },
        parent);
}

// The footer's two buttons: a text on a rounded fill, colours worked out at
// each paint.
class FeedbackButton : public QAbstractButton
{
public:
    // `fill` and `ink` are called at each paint and must not be empty. `border` may be empty,
    // which leaves the button without an outline.
    FeedbackButton(const QString &text, int padding, std::function<QColor()> fill,
                   std::function<QColor()> ink, std::function<QColor()> border, QWidget *parent)
        : QAbstractButton(parent)
        , m_padding(padding)
        , m_fill(std::move(fill))
        , m_ink(std::move(ink))
        , m_border(std::move(border))
    {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, but a click does not move the focus to it, so an editor being
        // typed in keeps its focus outline.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        // Measured with the font in force at the call, so a font set after construction still
        // counts. A text 40 wide with a padding of 14 asks for 68 by 30.
        return { fontMetrics().horizontalAdvance(text()) + 2 * m_padding, 30 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
        p.fillPath(shape, m_fill());
        if (m_border) {
            p.setPen(QPen(m_border(), 0.5));
            p.drawPath(shape);
        }
        p.setPen(m_ink());
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    int m_padding;
    std::function<QColor()> m_fill;
    std::function<QColor()> m_ink;
    std::function<QColor()> m_border;
};

// The header's close button: a cross in a 20-point square that takes clicks.
class FeedbackCloseButton : public QAbstractButton
{
public:
    FeedbackCloseButton(DesignContext design, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
    {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor tint
            = WidgetAppearance::resolve(Theme::Colors::textTertiary(), this, m_design.appearance);
        // The cross is smaller than the button and centred in it: (20 - 11) / 2 leaves 4.5 on each
        // side. The pixmap is asked for at the screen's pixel ratio to stay sharp.
        const qreal side = 11;
        p.drawPixmap(
            QPointF((width() - side) / 2, (height() - side) / 2),
            IconLibrary::pixmap(QStringLiteral("lucide_x"), side, tint, devicePixelRatioF()));
    }

private:
    DesignContext m_design;
};

// A plain fill: the dividers, the footer and the checkmark's disc.
class FeedbackFill : public QWidget
{
public:
    // `color` is a function rather than a value, so the fill follows a changed theme at the next
    // paint. With `disc` set, an ellipse fills the widget, which is a circle only when the widget
    // is square.
    FeedbackFill(DesignContext design, std::function<ThemeColor()> color, bool disc,
                 QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_color(std::move(color))
        , m_disc(disc)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = WidgetAppearance::resolve(m_color(), this, m_design.appearance);
        if (!m_disc) {
            p.fillRect(rect(), c);
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(rect()));
    }

private:
    DesignContext m_design;
    std::function<ThemeColor()> m_color;
    bool m_disc;
};

// The screenshot as the form shows it: rounded, outlined by a hairline.
QPixmap feedbackThumbnail(const QImage &image, qreal dpr)
{
    // The pixmap holds device pixels while the painter works in logical ones: an image of 200 by
    // 110 at a ratio of 2 gets 400 by 220 pixels and is still drawn as 200 by 110.
    QPixmap out(image.size() * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), image.size()).adjusted(0.25, 0.25, -0.25, -0.25), 8,
                         8);
    p.setClipPath(shape);
    p.drawImage(QRectF(QPointF(0, 0), image.size()), image);
    // The outline runs along the clip path itself, so with the clip still on, its outer half would
    // be cut away.
    p.setClipping(false);
    p.setPen(QPen(QColor(128, 128, 128, 90), 0.5));
    p.drawPath(shape);
    return out;
}

// An editor drawn on its box: no frame and no background of its own.
void feedbackClearEditor(QWidget *editor)
{
    QPalette palette = editor->palette();
    // The base colour is what an editor paints behind its text; made transparent, it lets the fill
    // of the surrounding box show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(palette);
    editor->setAutoFillBackground(false);
    editor->setFont(Theme::Typography::font(13));
}

} // namespace

// Delegates to the other constructor with the reporter for crash reporting, so both ways of
// opening the form share one set-up.
FeedbackView::FeedbackView(const SettingsEnvironment &environment,
                           std::optional<QByteArray> screenshot, std::function<void()> onClose,
                           QWidget *parent)
    : FeedbackView(environment.design, environment.clock, FeedbackReporter::crashReporting(),
                   std::move(screenshot), std::move(onClose), parent)
{
}

// The order matters: build() connects widgets to the model and asks it about the screenshot, so
// the model comes first, and refresh() uses the widgets without checking most of them, so it is
// connected and run only after build().
FeedbackView::FeedbackView(DesignContext design, Clock &clock, FeedbackReporter reporter,
                           std::optional<QByteArray> screenshot, std::function<void()> onClose,
                           QWidget *parent)
    : QDialog(parent)
    , m_design(design)
    , m_closed(std::make_shared<bool>(false))
{
    setWindowTitle(tr("Send Feedback"));
    setObjectName(QStringLiteral("feedbackView"));
    setAccessibleName(tr("Send Feedback"));
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);

    // onClose runs once, whichever way the form goes.
    auto closeOnce = [closed = m_closed, onClose = std::move(onClose)] {
        if (*closed)
            return;
        *closed = true;
        if (onClose)
            onClose();
    };
    m_onClose = closeOnce;
    connect(this, &QDialog::finished, this, [this] { m_onClose(); });
    // The model's close: the sheet closes itself when it is still there (the
    // delayed close after sending may run after it has gone).
    auto modelClose = [self = QPointer<FeedbackView>(this), closeOnce] {
        // done() is called directly because reject() does nothing once the feedback is sent, which
        // is just when the delayed close arrives. done() emits finished, and that runs m_onClose.
        if (self)
            self->done(QDialog::Rejected);
        else
            closeOnce();
    };
    // The screenshot is passed by name, not moved, because build() still needs it for the
    // thumbnail; only the call after this one may move it away.
    m_model = new FeedbackFormModel(std::move(reporter), clock, screenshot, std::move(modelClose),
                                    this);
    build(std::move(screenshot));
    connect(m_model, &FeedbackFormModel::changed, this, &FeedbackView::refresh);
    refresh();
    FolivoAppearanceModifier::apply(design, this);
}

FeedbackView::~FeedbackView() = default;

// Creates the widgets of both states once. The thanks state starts hidden, and refresh() later
// swaps the two instead of building anything anew.
void FeedbackView::build(std::optional<QByteArray> screenshot)
{
    ThemeManager *themes = &m_design.themes;
    const DesignContext design = m_design;
    // Captures the dialog itself, which is fine for the footer buttons that use it: they are its
    // descendants and do not paint after it has gone.
    const auto resolved = [this](const ThemeColor &c) {
        return WidgetAppearance::resolve(c, this, m_design.appearance);
    };

    // One of the two states shows; the sheet takes its natural height.
    m_states = new QVBoxLayout(this);
    m_states->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the layout's size hint. When refresh() hides the form and shows the
    // thanks state, the window shrinks to fit without any resize call.
    m_states->setSizeConstraint(QLayout::SetFixedSize);

    // --- the form
    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("feedbackForm"));
    m_form->setFixedWidth(460);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 14);
    header->setSpacing(8);
    auto *icon = new FolivoIcon(design, QStringLiteral("lucide_message-square"), 15, m_form);
    icon->setColor(themes->accent());
    header->addWidget(icon);
    auto *title = new ThemedText(
        design, tr("Send Feedback"), 15, QFont::Bold,
        [themes] { return SettingsColors::ink(*themes); }, m_form);
    title->setWordWrap(false);
    header->addWidget(title, 1);
    m_close = new FeedbackCloseButton(design, m_form);
    m_close->setObjectName(QStringLiteral("feedbackClose"));
    m_close->setAccessibleName(tr("Close"));
    // The close and cancel buttons ask the model to close rather than calling reject(); the model
    // then comes back through the close function given to it in the constructor.
    connect(m_close, &QAbstractButton::clicked, m_model, &FeedbackFormModel::close);
    header->addWidget(m_close);
    form->addLayout(header);

    const auto divider = [&] {
        auto *line = new FeedbackFill(
            design, [] { return Theme::Colors::stroke(); }, false, m_form);
        line->setFixedHeight(1);
        form->addWidget(line);
    };
    divider();

    auto *body = new QVBoxLayout;
    body->setContentsMargins(20, 16, 20, 16);
    body->setSpacing(12);

    // Made without a parent, because feedbackFieldBox() needs the editor before the box exists;
    // the editor is moved into the box further down.
    m_message = new QPlainTextEdit;
    m_message->setObjectName(QStringLiteral("feedbackMessage"));
    m_message->setAccessibleName(tr("Message"));
    m_message->setPlaceholderText(tr("Describe the problem or suggestion"));
    m_message->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next field instead of typing a tab character, so the form can be worked
    // from the keyboard.
    m_message->setTabChangesFocus(true);
    m_message->viewport()->setAutoFillBackground(false);
    m_message->document()->setDocumentMargin(2);
    feedbackClearEditor(m_message);
    m_messageBox = feedbackFieldBox(design, m_message, m_form);
    m_messageBox->setFixedHeight(104);
    auto *messageLayout = new QVBoxLayout(m_messageBox);
    messageLayout->setContentsMargins(6, 4, 6, 4);
    // The box has to be the editor's direct parent: eventFilter() repaints parentWidget() to
    // change the focus outline.
    m_message->setParent(m_messageBox);
    messageLayout->addWidget(m_message);
    body->addWidget(m_messageBox);
    // QPlainTextEdit's textChanged carries no text, so the whole message is read again at each
    // change. The e-mail field's signal carries its text and connects straight to the model.
    connect(m_message, &QPlainTextEdit::textChanged, this,
            [this] { m_model->setMessage(m_message->toPlainText()); });

    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("feedbackEmail"));
    m_email->setAccessibleName(tr("Email"));
    m_email->setPlaceholderText(tr("Email (optional, so we can reply)"));
    m_email->setFrame(false);
    feedbackClearEditor(m_email);
    m_emailBox = feedbackFieldBox(design, m_email, m_form);
    m_emailBox->setFixedHeight(34);
    auto *emailLayout = new QHBoxLayout(m_emailBox);
    emailLayout->setContentsMargins(10, 0, 10, 0);
    m_email->setParent(m_emailBox);
    emailLayout->addWidget(m_email);
    body->addWidget(m_emailBox);
    connect(m_email, &QLineEdit::textChanged, m_model, &FeedbackFormModel::setEmail);

    // The editors see key presses before the dialog does, so the send chord has to be caught on
    // them; the filter also tells when their focus changes.
    for (QWidget *editor : { static_cast<QWidget *>(m_message), static_cast<QWidget *>(m_email) })
        editor->installEventFilter(this);

    // Without a screenshot neither the row nor the thumbnail is made, and m_attach and m_thumbnail
    // stay null for the dialog's life. Callers of attachRow() and thumbnail() have to allow for
    // that.
    if (m_model->hasScreenshot()) {
        auto *block = new QVBoxLayout;
        block->setContentsMargins(0, 2, 0, 0);
        block->setSpacing(6);
        m_attach = new FolivoSelectionRow(
            design, tr("Attach screenshot"),
            tr("The screenshot may include text from the book you are reading."), m_form);
        m_attach->setObjectName(QStringLiteral("feedbackAttach"));
        connect(m_attach, &QAbstractButton::toggled, m_model,
                &FeedbackFormModel::setAttachScreenshot);
        block->addWidget(m_attach);
        m_thumbnail = new QLabel(m_form);
        m_thumbnail->setObjectName(QStringLiteral("feedbackThumbnail"));
        m_thumbnail->setAccessibleName(tr("Screenshot"));
        QImage image = QImage::fromData(screenshot.value_or(QByteArray()));
        // Both limits hold because each step keeps the proportions and only shrinks. The width
        // limit is 460 less two side margins of 20 and the thumbnail's indent of 24, so 396. An
        // image of 2000 by 400 first becomes 550 by 110, then 396 by about 79; a small image keeps
        // its size.
        if (image.height() > 110)
            image = image.scaledToHeight(110, Qt::SmoothTransformation);
        if (image.width() > 460 - 40 - 24)
            image = image.scaledToWidth(460 - 40 - 24, Qt::SmoothTransformation);
        m_thumbnail->setPixmap(feedbackThumbnail(image, devicePixelRatioF()));
        m_thumbnail->setContentsMargins(24, 2, 0, 0);
        block->addWidget(m_thumbnail, 0, Qt::AlignLeft);
        body->addLayout(block);
    }

    m_warning = new FeedbackBox(
        design,
        [] {
            return FeedbackBox::Look { feedbackWarning().withOpacity(0.08),
                                       feedbackWarning().withOpacity(0.2), 0.5 };
        },
        m_form);
    m_warning->setObjectName(QStringLiteral("feedbackWarning"));
    auto *warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(10, 10, 10, 10);
    warningRow->setSpacing(8);
    auto *warningIcon
        = new FolivoIcon(design, QStringLiteral("exclamationmark.triangle"), 12, m_warning);
    warningIcon->setColor(feedbackWarning());
    warningIcon->setContentsMargins(0, 1, 0, 0);
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    auto *warningText = new ThemedText(
        design, tr("Turn on \"Help Improve Folivo\" in Settings to send feedback."), 11,
        QFont::Normal, [] { return Theme::Colors::textSecondary(); }, m_warning);
    warningRow->addWidget(warningText, 1);
    m_warning->setAccessibleName(warningText->text());
    body->addWidget(m_warning);
    form->addLayout(body);

    divider();

    auto *footer = new FeedbackFill(
        design, [] { return feedbackFooterFill(); }, false, m_form);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 12);
    footerRow->setSpacing(12);
    m_cancel = new FeedbackButton(
        tr("Cancel"), 14, [resolved] { return resolved(feedbackFieldFill()); },
        [resolved] { return resolved(Theme::Colors::textSecondary()); },
        [resolved] { return resolved(Theme::Colors::stroke()); }, footer);
    m_cancel->setObjectName(QStringLiteral("feedbackCancel"));
    m_cancel->setFont(Theme::Typography::font(13, QFont::Medium));
    connect(m_cancel, &QAbstractButton::clicked, m_model, &FeedbackFormModel::close);
    footerRow->addWidget(m_cancel);
    footerRow->addStretch(1);
    // The colours follow only whether reporting runs and a message is typed.
    const auto sendReady = [model = m_model] {
        return model->reportingRunning() && !model->trimmedMessage().isEmpty();
    };
    m_send = new FeedbackButton(
        tr("Send"), 18,
        [resolved, sendReady, themes] {
            return resolved(sendReady() ? themes->accent() : feedbackFieldFill());
        },
        [resolved, sendReady, themes] {
            return resolved(sendReady() ? themes->spec().onAccent : Theme::Colors::textTertiary());
        },
        {}, footer);
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    m_send->setFont(Theme::Typography::font(13, QFont::DemiBold));
    connect(m_send, &QAbstractButton::clicked, m_model, &FeedbackFormModel::send);
    footerRow->addWidget(m_send);
    form->addWidget(footer);
    m_states->addWidget(m_form);

    // --- the thanks state
    m_thanks = new QWidget(this);
    m_thanks->setObjectName(QStringLiteral("feedbackThanks"));
    // As wide as the form, so only the window's height changes when the states swap.
    m_thanks->setFixedSize(460, 220);
    auto *thanks = new QVBoxLayout(m_thanks);
    thanks->setSpacing(14);
    thanks->addStretch(1);
    auto *disc = new FeedbackFill(
        design, [themes] { return themes->accent().withOpacity(0.12); }, true, m_thanks);
    disc->setFixedSize(48, 48);
    auto *discLayout = new QVBoxLayout(disc);
    discLayout->setContentsMargins(0, 0, 0, 0);
    auto *check = new FolivoIcon(design, QStringLiteral("checkmark"), 20, disc);
    check->setColor(themes->accent());
    discLayout->addWidget(check, 0, Qt::AlignCenter);
    thanks->addWidget(disc, 0, Qt::AlignHCenter);
    auto *thanksText = new ThemedText(
        design, tr("Thanks, feedback sent"), 14, QFont::DemiBold,
        [themes] { return SettingsColors::ink(*themes); }, m_thanks);
    thanksText->setAlignment(Qt::AlignCenter);
    thanks->addWidget(thanksText);
    thanks->addStretch(1);
    m_thanks->setAccessibleName(thanksText->text());
    m_thanks->hide();
    m_states->addWidget(m_thanks);
}

// Runs at each change of the model and once at the end of construction. It works everything out
// from the model's current state, so calling it again does no harm.
void FeedbackView::refresh()
{
    m_warning->setVisible(!m_model->reportingRunning());
    m_send->setEnabled(m_model->sendEnabled());
    // The button's colours come from the model, not from its enabled state, so it is repainted
    // even when setEnabled() changed nothing.
    m_send->update();
    if (m_thumbnail)
        m_thumbnail->setVisible(m_model->attachScreenshot());
    // isHidden() tells whether the form was hidden on purpose; isVisible() would also be false
    // while the dialog is not yet shown. The swap therefore happens once, and there is no way back
    // to the form.
    if (m_model->isSent() && !m_form->isHidden()) {
        m_form->hide();
        m_thanks->show();
    }
}

bool FeedbackView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_message || watched == m_email) {
        // update() only schedules a paint, and the box asks for the focus again when that paint
        // comes. The event is not consumed, so the editor still handles it.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            static_cast<QWidget *>(watched)->parentWidget()->update();
        // Qt first offers a key as ShortcutOverride; accepting it there keeps a shortcut from
        // taking the chord, and the key then arrives as KeyPress. Sending only on KeyPress gives
        // one send() for the two events, and returning true keeps the key from the editor.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (isSendChord(key)) {
                if (event->type() == QEvent::KeyPress)
                    m_model->send();
                event->accept();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Handles the chord when the focus is outside the two editors, for example on a button that
// ignores the key. Other keys go to QDialog, where Escape leads to reject().
void FeedbackView::keyPressEvent(QKeyEvent *event)
{
    if (isSendChord(event)) {
        m_model->send();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Escape and the window's own close button arrive here through QDialog. The model's close calls
// done() instead and so passes by this check.
void FeedbackView::reject()
{
    // In the thanks state nothing closes the form but its own delay.
    if (m_model->isSent())
        return;
    QDialog::reject();
}

} // namespace folivo
