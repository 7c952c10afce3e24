/*
 * Presents the share panel of one thread as a popup window that follows its model. The constructor
 * builds the loading, not-shared and shared sections once; each change of the model, the
 * appearance or the skin then runs sync(), which sets texts, colours and visibility and has
 * fitHeight() fix the window's size. Clicks go to the model and come back as its changed() signal.
 * popUp() sizes, places and shows the window and then starts loading the share. The preview card
 * reads the model and the parsed answer by reference, both held by the view.
 */
#include "share/ShareConversationView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/ThemePaint.h"
#include "discuss/composer/AnswerReferences.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/RichMessageText.h"
#include "share/ShareDestinations.h"
#include "share/ShareLook.h"
#include "share/ShareManager.h"
#include "share/ShareToast.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The link colour of each skin.
ThemeColor linkColor(const QString &skin)
{
    if (skin == QLatin1String("dracula"))
        return ThemeColor::dynamic(u"#8CC4FF", u"#2770C9");
    if (skin == QLatin1String("nord"))
        return ThemeColor::dynamic(u"#C3B2FF", u"#7458E6");
    if (skin == QLatin1String("gruvbox"))
        return ThemeColor::dynamic(u"#FFD37A", u"#A16000");
    if (skin == QLatin1String("mocha"))
        return ThemeColor::dynamic(u"#FFA0B4", u"#D72348");
    // Any skin id not named above gets this pair.
    return ThemeColor::dynamic(u"#75EA9E", u"#158141");
}

// Lines of `runs` wrapped to `width`, at most `maxLines`, the last one
// elided when more would follow, in `ink` with the runs' inline look (links
// in `accent`, as the answer draws them); returns the height used.
qreal drawWrappedRuns(QPainter &p, const InlineText &runs, const QFont &font, const QColor &ink,
                      const QColor &accent, const QPointF &origin, qreal width, int maxLines,
                      qreal lineSpacing = 0)
{
    QString text = InlineMarkdown::plainText(runs);
    // The same length: the runs' ranges still hold.
    text.replace(u'\n', QChar::LineSeparator);
    QList<QTextLayout::FormatRange> formats;
    // `at` is the offset of the run in the joined text: runs of 4 and 6 characters give ranges
    // starting at 0 and 4. This needs plainText() to join the runs without adding or dropping
    // characters.
    int at = 0;
    for (const InlineRun &run : runs) {
        QTextCharFormat format;
        // The base font and colour go in first, so that styleInlineRun() can override them for a
        // run.
        format.setFont(font);
        format.setForeground(ink);
        styleInlineRun(format, run, ink, accent);
        formats.append({ at, int(run.text.size()), format });
        at += int(run.text.size());
    }
    // Used for the whole text and again for the shortened last line. It captures `formats` by
    // reference, so the second use sees the ranges as they are shifted below.
    const auto layOut = [&](QTextLayout &layout, qreal lineWidth, int lines) {
        layout.setFormats(formats);
        QTextOption option;
        // A word wider than the line, such as a long address, is broken inside instead of running
        // past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (int i = 0; i < lines; ++i) {
            QTextLine line = layout.createLine();
            // The text can run out before the permitted number of lines is reached.
            if (!line.isValid())
                break;
            line.setLineWidth(lineWidth);
        }
        layout.endLayout();
    };
    const QFontMetricsF fm(font);
    // One step, taken from the base font, spaces the lines evenly even where a run is set in
    // another font.
    const qreal step = fm.height() + lineSpacing;
    QTextLayout layout(text, font);
    layOut(layout, width, maxLines);
    const int count = layout.lineCount();
    if (count == 0)
        return 0;
    const QTextLine last = layout.lineAt(count - 1);
    // The last line's end is compared with the text's length: if two lines end at character 80 of
    // 120, there is more to come.
    const bool more = last.textStart() + last.textLength() < text.size();
    p.setPen(ink);
    // When text is left over, the last line is held back here and drawn shortened below.
    for (int i = 0; i < (more ? count - 1 : count); ++i) {
        const QTextLine line = layout.lineAt(i);
        // QTextLine::draw() adds the line's own position to the point given. Subtracting it, and
        // the line's ascent, puts the baseline at i * step plus the base font's ascent, also for a
        // line with a taller run.
        line.draw(&p,
                  origin + QPointF(-line.x(), i * step - line.y() + fm.ascent() - line.ascent()));
    }
    if (more) {
        // The rest from the last line on, in a line short enough for "…".
        const QString ellipsis = QStringLiteral("…");
        const qsizetype from = last.textStart();
        // The ranges move to the remaining text and are cut at its start. With `from` at 80, a
        // range over 70 to 100 becomes start 0, length 20, and one over 10 to 40 becomes length 0.
        for (QTextLayout::FormatRange &range : formats) {
            const int end = range.start + range.length;
            range.start = std::max(0, range.start - int(from));
            range.length = std::max(0, end - int(from) - range.start);
        }
        QTextLayout rest(text.mid(from), font);
        // The width of the ellipsis is set aside first; the floor of 1 keeps the line's width
        // positive in a very narrow box.
        layOut(rest, std::max<qreal>(1, width - fm.horizontalAdvance(ellipsis)), 1);
        const QTextLine line = rest.lineAt(0);
        const QPointF at = origin + QPointF(0, (count - 1) * step);
        line.draw(&p, at + QPointF(-line.x(), -line.y() + fm.ascent() - line.ascent()));
        p.setFont(font);
        p.setPen(ink);
        // The ellipsis follows the text that fitted, not the right edge, and shares its baseline.
        p.drawText(at + QPointF(line.naturalTextWidth(), fm.ascent()), ellipsis);
    }
    // The height counts whole steps, so the line spacing is included after the last line too.
    return count * step;
}

qreal drawWrapped(QPainter &p, const QString &text, const QFont &font, const QColor &ink,
                  const QPointF &origin, qreal width, int maxLines, qreal lineSpacing = 0)
{
    // One plain run, with the ink also passed as the accent, so the text has a single colour.
    return drawWrappedRuns(p, { InlineRun::plain(text) }, font, ink, ink, origin, width, maxLines,
                           lineSpacing);
}

// The first answer's runs as the answer's view reads them, without its
// reference section; empty without a pair.
InlineText previewAnswerRuns(const ShareConversationModel &model,
                             const MarkdownText::Validator &validator)
{
    const QList<ShareTurnDTO> pairs = model.shareTurns();
    if (pairs.isEmpty())
        return {};
    // The reference section is split off before the Markdown is read. Only the first pair is used,
    // the same one whose question the card paints.
    return MarkdownText::answerRuns(AnswerReferences::parse(pairs.first().answer).body, validator);
}

// The preview of what the public page will show, drawn in fixed light
// colours whatever the appearance; text cut off at the bottom fades out.
class PreviewCard : public QWidget
{
public:
    // The card keeps references to the model and the answer, so both must outlive its last paint.
    PreviewCard(DesignContext design, const ShareConversationModel &model, const InlineText &answer,
                QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_model(model)
        , m_answer(answer)
    {
        setObjectName(QStringLiteral("share-preview"));
        setFixedHeight(160);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor paper = ThemeColor::hex(u"#FAFAF7");
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 14, 14);
        // Everything painted after this, the fade at the bottom included, is cut to the rounded
        // corners.
        p.setClipPath(card);
        p.fillRect(rect(), paper);
        const QRectF content = QRectF(rect()).adjusted(12, 12, -12, -12);
        qreal y = content.top();

        // The book line and today's date.
        const QFont small = ThemePaint::font(10.5);
        const QFontMetricsF sm(small);
        p.setFont(small);
        p.setPen(ThemeColor::hex(u"#8E928E"));
        const QString today = m_model.todayText();
        const qreal todayWidth = sm.horizontalAdvance(today);
        // The date keeps its full width and the book line gives way: with 300 of content and a
        // date 70 wide, the book gets 224 after the gap of 6. The floor of 0 covers a card too
        // narrow for both.
        const QString book = sm.elidedText(m_model.previewBookLine(), Qt::ElideRight,
                                           std::max(0.0, content.width() - todayWidth - 6));
        // drawText() takes the baseline, so the ascent is added to the top of the line.
        p.drawText(QPointF(content.left(), y + sm.ascent()), book);
        p.drawText(QPointF(content.left() + sm.horizontalAdvance(book) + 6, y + sm.ascent()),
                   today);
        y += sm.height() + 5;

        // The title.
        y += drawWrapped(p, m_model.shareTitle(), ThemePaint::font(13, QFont::Bold),
                         ThemeColor::hex(u"#1A1C1A"), QPointF(content.left(), y), content.width(),
                         2)
            + 2 + 5;

        // The first question, at the trailing edge, and its answer.
        const QList<ShareTurnDTO> pairs = m_model.shareTurns();
        if (!pairs.isEmpty()) {
            const QFont body = ThemePaint::font(11.5);
            const QFontMetricsF bm(body);
            // With 300 of content the bubble may be 288 wide and its text 270, leaving 9 of
            // padding on each side.
            const qreal bubbleMax = content.width() - 12;
            const qreal textMax = bubbleMax - 18;
            // The question is laid out once without drawing, to shrink the bubble to its widest
            // line: text 80 wide makes a bubble 98 wide, set against the right edge.
            QTextLayout measure(pairs.first().question, body);
            measure.beginLayout();
            qreal widest = 0;
            int lines = 0;
            // The same limit of two lines as in the drawing below, so the bubble's height matches
            // what is painted in it.
            while (lines < 2) {
                QTextLine line = measure.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(textMax);
                widest = std::max(widest, line.naturalTextWidth());
                ++lines;
            }
            measure.endLayout();
            const QRectF bubble(content.right() - widest - 18, y, widest + 18,
                                lines * bm.height() + 10);
            QPainterPath bubblePath;
            bubblePath.addRoundedRect(bubble, 10, 10);
            p.fillPath(bubblePath, ThemeColor::hex(u"#EEF0EA"));
            // The extra 1 of width keeps rounding from wrapping a line that fitted exactly when it
            // was measured.
            drawWrapped(p, pairs.first().question, body, ThemeColor::hex(u"#1A1C1A"),
                        bubble.topLeft() + QPointF(9, 5), widest + 1, 2);
            y = bubble.bottom() + 5;
            // The answer as the discussion shows it: its Markdown and
            // citations read, links in the skin's accent (the card is light).
            drawWrappedRuns(p, m_answer, body, ThemeColor::hex(u"#5B5F5B"),
                            m_design.themes.accent().resolve(Appearance::light()),
                            QPointF(content.left(), y), content.width(), 3, 2);
        }

        QLinearGradient fade(0, height() - 40, 0, height());
        // The clear end is the paper colour with zero alpha; fading from transparent black could
        // tint the middle of the gradient grey.
        QColor clear = paper;
        clear.setAlphaF(0);
        fade.setColorAt(0, clear);
        fade.setColorAt(1, paper);
        // Covers the bottom 40 of the card whether or not text reaches it; over bare paper it
        // changes nothing.
        p.fillRect(QRectF(0, height() - 40, width(), 40), fade);
    }

private:
    DesignContext m_design;
    const ShareConversationModel &m_model;
    // Refers to the view's member, so an answer replaced there appears at the next paint.
    const InlineText &m_answer;
};

QLabel *makeNoteLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(ThemePaint::font(11.5));
    // Plain text, so that a label never reads its content as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The view takes ownership of the model. The preview's answer is read from *m_model in the
// initialiser list, so m_model has to be declared ahead of m_previewAnswer. It is read with an
// empty validator until setCitationValidator() supplies one.
ShareConversationView::ShareConversationView(DesignContext design,
                                             std::unique_ptr<ShareConversationModel> model,
                                             QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_design(design)
    , m_model(std::move(model))
    , m_previewAnswer(previewAnswerRuns(*m_model, {}))
{
    setObjectName(QStringLiteral("share-conversation"));
    setAccessibleName(tr("Share conversation"));
    // paintEvent() fills a rounded shape; this leaves the corners outside it see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(maxWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 20);
    column->setSpacing(0);

    // A plain QBoxLayout, because sync() turns it from a row into a column when the header is too
    // long.
    m_header = new QBoxLayout(QBoxLayout::LeftToRight);
    QBoxLayout *header = m_header;
    header->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("share-title"));
    m_title->setFont(ThemePaint::font(16, QFont::Bold));
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("share-subtitle"));
    m_subtitle->setFont(ThemePaint::font(13));
    header->addWidget(m_title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    header->addWidget(m_subtitle, 0, Qt::AlignBaseline);
    column->addLayout(header);
    column->addSpacing(12);

    // One stage shows at a time; the hidden ones take no room.
    column->addWidget(buildLoading());
    column->addWidget(buildNotShared());
    column->addWidget(buildShared());

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("share-error"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(ThemePaint::font(12));
    m_error->setContentsMargins(0, 8, 0, 0);
    m_error->hide();
    column->addWidget(m_error);

    // The toast is a child of the view but not part of the column, so placeToast() positions it by
    // hand and sync() makes room for it.
    m_toast = new ShareToast(m_design, ShareToast::Style::dark, this);
    m_toast->setText(tr("Link copied"), QStringLiteral("checkmark"));

    connect(m_model.get(), &ShareConversationModel::changed, this, &ShareConversationView::sync);
    // Closing goes through closeEvent(), so a deleted share emits dismissed() just as any other
    // way of closing does.
    connect(m_model.get(), &ShareConversationModel::dismissRequested, this, &QWidget::close);
    connect(m_create, &QAbstractButton::clicked, m_model.get(),
            &ShareConversationModel::createLink);
    connect(m_update, &QAbstractButton::clicked, m_model.get(),
            &ShareConversationModel::updateLink);
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        // The model's full link is copied, not the label's text, which may be elided.
        if (m_model->currentShareItem())
            m_model->copyLink(m_model->currentShareItem()->url);
    });
    connect(m_delete, &QAbstractButton::clicked, m_model.get(),
            &ShareConversationModel::requestDelete);
    connect(m_cancelDelete, &QAbstractButton::clicked, m_model.get(),
            &ShareConversationModel::cancelDelete);
    connect(m_confirmDelete, &QAbstractButton::clicked, m_model.get(),
            &ShareConversationModel::confirmDelete);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &ShareConversationView::sync);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ShareConversationView::sync);
    // Runs last because it touches widgets from each of the build functions above, and puts them
    // in the model's first state, loading.
    sync();
}

ShareConversationView::~ShareConversationView() = default;

ShareToast *ShareConversationView::toast() const { return m_toast; }

void ShareConversationView::setCitationValidator(const MarkdownText::Validator &validator)
{
    // Read once here, not on each paint of the card.
    m_previewAnswer = previewAnswerRuns(*m_model, validator);
    // The card holds a reference to m_previewAnswer, so a repaint is enough to show the new text.
    m_preview->update();
}

QColor ShareConversationView::color(const ThemeColor &c) const
{
    return ThemePaint::resolve(c, this, m_design);
}

CapsuleButton *ShareConversationView::wideButton(const QString &text)
{
    // Created without a parent; the layout it is added to gives it one.
    auto *button = new CapsuleButton(m_design);
    button->setCaption(text, ThemePaint::font(14.5, QFont::DemiBold));
    button->setSpacing(8);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(44);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // The spinner that stands in for the caption while the request runs.
    auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, button);
    // sync() looks the spinner up by this name and uses the result without a test, so a button
    // handed to its `busy` helper has to be made here.
    spinner->setObjectName(QStringLiteral("button-spinner"));
    spinner->hide();
    return button;
}

QWidget *ShareConversationView::buildLoading()
{
    m_loading = new QWidget;
    m_loading->setObjectName(QStringLiteral("share-loading"));
    m_loading->setFixedHeight(180);
    auto *layout = new QVBoxLayout(m_loading);
    m_spinner = new ProgressSpinner(ProgressSpinner::ControlSize::regular, m_loading);
    m_spinner->setAccessibleName(tr("Loading"));
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
    return m_loading;
}

QWidget *ShareConversationView::buildNotShared()
{
    m_notShared = new QWidget;
    auto *layout = new QVBoxLayout(m_notShared);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Passes the view's own member, not a copy, which is what lets setCitationValidator() change
    // the card's text.
    m_preview = new PreviewCard(m_design, *m_model, m_previewAnswer, m_notShared);
    layout->addWidget(m_preview);
    m_previewNote = makeNoteLabel(m_notShared);
    m_previewNote->setObjectName(QStringLiteral("share-preview-note"));
    m_previewNote->setContentsMargins(0, 10, 0, 10);
    layout->addWidget(m_previewNote);
    m_create = wideButton(tr("Create link"));
    m_create->setObjectName(QStringLiteral("share-create"));
    m_create->setIcon(QStringLiteral("link"), 16);
    layout->addWidget(m_create);
    return m_notShared;
}

QWidget *ShareConversationView::buildShared()
{
    m_shared = new QWidget;
    auto *layout = new QVBoxLayout(m_shared);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_linkRow = new QWidget(m_shared);
    m_linkRow->setObjectName(QStringLiteral("share-link-row"));
    // The row is a plain QWidget without a paintEvent() of its own; eventFilter() paints its
    // rounded background.
    m_linkRow->installEventFilter(this);
    auto *row = new QHBoxLayout(m_linkRow);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_link = new QLabel(m_linkRow);
    m_link->setObjectName(QStringLiteral("share-link"));
    m_link->setFont(ThemePaint::font(12.5));
    m_link->setTextFormat(Qt::PlainText);
    // Ignoring the text's width keeps a long link from asking for more room than the fixed popup
    // has. The label takes what the copy button leaves, and syncLink() elides to that.
    m_link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label's width is known only after layout, so its resize event brings syncLink() back to
    // elide again.
    m_link->installEventFilter(this);
    m_copy = new CapsuleButton(m_design, m_linkRow);
    m_copy->setObjectName(QStringLiteral("share-copy"));
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_link, 1);
    row->addSpacing(8);
    row->addWidget(m_copy);
    layout->addWidget(m_linkRow);
    layout->addSpacing(8);

    m_note = makeNoteLabel(m_shared);
    m_note->setObjectName(QStringLiteral("share-note"));
    m_note->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(m_note);
    layout->addSpacing(6);

    // The update button and the gap under it come and go together.
    m_updateRow = new QWidget(m_shared);
    auto *updateRow = new QVBoxLayout(m_updateRow);
    updateRow->setContentsMargins(0, 0, 0, 8);
    m_update = wideButton(tr("Update to latest"));
    m_update->setObjectName(QStringLiteral("share-update"));
    updateRow->addWidget(m_update);
    layout->addWidget(m_updateRow);

    // The "Send to" row, for a link that is a page of the service.
    ShareConversationModel *model = m_model.get();
    m_destinations = new ShareDestinations(
        m_design,
        [model](ShareDestination::Kind kind) {
            if (!model->currentShareItem())
                return;
            // A copy, so the handlers act on the link as it was when the row was used, even if the
            // model's share changes meanwhile.
            const QString url = model->currentShareItem()->url;
            ShareManager *shares = &model->services().shares;
            // Filled by position: the check of the link, the way to open it and the way to copy
            // it. The order has to follow the members of Handlers.
            ShareDestination::Handlers handlers {
                [shares](const QString &link) { return shares->isServiceLink(link); },
                model->services().openURL ? model->services().openURL
                                          : ShareDestinations::desktopOpen,
                [model, url] { model->copyLink(url); }
            };
            ShareDestination::perform(kind, url, handlers);
        },
        m_shared);
    m_destinations->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(m_destinations);

    m_delete = new CapsuleButton(m_design, m_shared);
    m_delete->setObjectName(QStringLiteral("share-delete"));
    m_delete->setCaption(tr("Delete link"), ThemePaint::font(13.5));
    m_delete->setForeground(Theme::Colors::danger());
    m_delete->setPadding(QMargins(8, 6, 8, 0));
    m_delete->setAccessibleName(tr("Delete link"));
    m_delete->setCursor(Qt::PointingHandCursor);
    m_delete->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_delete, 0, Qt::AlignHCenter);

    // The delete confirmation stands in place of the actions.
    m_confirm = new QWidget(m_shared);
    m_confirm->setObjectName(QStringLiteral("share-delete-confirm"));
    auto *confirm = new QVBoxLayout(m_confirm);
    confirm->setContentsMargins(0, 8, 0, 0);
    confirm->setSpacing(8);
    // Kept in no member; sync() finds the label by its object name to tint it.
    auto *question = new QLabel(m_confirm);
    question->setObjectName(QStringLiteral("share-delete-question"));
    question->setWordWrap(true);
    // This label is rich text, so the translated strings are escaped: a "<" or "&" in a
    // translation shows as itself.
    question->setText(QStringLiteral("<b>%1</b><br>%2")
                          .arg(tr("Delete shared link?").toHtmlEscaped(),
                               tr("This shared link will become inaccessible.").toHtmlEscaped()));
    confirm->addWidget(question);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelDelete = new CapsuleButton(m_design, m_confirm);
    m_cancelDelete->setCaption(tr("Cancel"), ThemePaint::font(12, QFont::Medium));
    m_cancelDelete->setPadding(QMargins(12, 6, 12, 6));
    m_cancelDelete->setAccessibleName(tr("Cancel"));
    // Needs to accept focus, because sync() moves the keyboard here when the question appears.
    m_cancelDelete->setFocusPolicy(Qt::StrongFocus);
    m_confirmDelete = new CapsuleButton(m_design, m_confirm);
    m_confirmDelete->setCaption(tr("Delete link"), ThemePaint::font(12, QFont::DemiBold));
    m_confirmDelete->setPadding(QMargins(12, 6, 12, 6));
    m_confirmDelete->setForeground(ThemeColor(QColor(Qt::white)));
    m_confirmDelete->setFill(Theme::Colors::danger());
    m_confirmDelete->setAccessibleName(tr("Delete link"));
    m_confirmDelete->setFocusPolicy(Qt::StrongFocus);
    buttons->addWidget(m_cancelDelete);
    buttons->addWidget(m_confirmDelete);
    confirm->addLayout(buttons);
    layout->addWidget(m_confirm);
    m_confirm->hide();
    return m_shared;
}

// Rereads the whole state instead of tracking what changed, so one slot serves the model, the
// appearance and the skin, and repeated calls do no harm.
void ShareConversationView::sync()
{
    const ShareConversationModel &m = *m_model;
    const ThemeSpec &spec = m_design.themes.spec();
    m_title->setText(m.headerTitle());
    ThemePaint::tint(m_title, color(spec.ink));
    m_subtitle->setText(m.headerSubtitle());
    const QColor secondary = color(ShareLook::secondaryText());
    ThemePaint::tint(m_subtitle, secondary);

    // stage() returns a single value, so exactly one of the three sections is left unhidden.
    m_loading->setVisible(m.stage() == ShareConversationModel::Stage::loading);
    m_notShared->setVisible(m.stage() == ShareConversationModel::Stage::notShared);
    m_shared->setVisible(m.stage() == ShareConversationModel::Stage::shared);
    m_spinner->setColor(color(spec.accent));
    // Both notes get the same text; their sections are not shown together, and note() already
    // words it for the current stage.
    m_previewNote->setText(m.note());
    ThemePaint::tint(m_previewNote, secondary);
    m_note->setText(m.note());
    ThemePaint::tint(m_note, secondary);
    m_preview->update();

    // While a request runs, the caption and icon give way to the spinner; afterwards the same call
    // brings them back.
    const auto busy = [this, &spec](CapsuleButton *button, bool running, const QString &text,
                                    const QString &icon) {
        button->setFill(spec.accent);
        button->setForeground(spec.onAccent);
        button->setCaption(running ? QString() : text, ThemePaint::font(14.5, QFont::DemiBold));
        button->setIcon(running ? QString() : icon, 16);
        auto *spinner = button->findChild<ProgressSpinner *>(QStringLiteral("button-spinner"));
        spinner->setColor(color(spec.onAccent));
        spinner->setVisible(running);
        // Centred by hand, since the spinner is in no layout: a button 300 wide and a spinner 16
        // wide give x = 142.
        spinner->move((button->width() - spinner->sizeHint().width()) / 2,
                      (button->height() - spinner->sizeHint().height()) / 2);
    };
    busy(m_create, m.isCreating(), tr("Create link"), QStringLiteral("link"));
    // canCreate() is false while a link is being created and also when the thread has no complete
    // pair to share.
    m_create->setEnabled(m.canCreate());
    busy(m_update, m.isUpdating(), tr("Update to latest"), QString());
    m_update->setEnabled(!m.isUpdating());
    // The update row, the destinations and the delete button each test the confirmation, so that
    // they make way for it together. The link row and its note stay.
    m_updateRow->setVisible(m.showsUpdate() && !m.showDeleteConfirm());
    m_destinations->setVisible(m.hasLinkAddress() && !m.showDeleteConfirm());
    m_delete->setEnabled(!m.isDeleting());
    m_delete->setVisible(!m.showDeleteConfirm());
    m_confirm->setVisible(m.showDeleteConfirm());
    // The keyboard goes to Cancel, so that a key pressed as the question appears does not delete
    // the link.
    if (m.showDeleteConfirm() && !m_cancelDelete->hasFocus())
        m_cancelDelete->setFocus();
    m_cancelDelete->setForeground(ShareLook::secondaryText());
    m_cancelDelete->setFill(ThemeColor::dynamic(u"#2C2C2E", u"#ECECEC"));
    if (auto *question = m_confirm->findChild<QLabel *>(QStringLiteral("share-delete-question")))
        ThemePaint::tint(question, color(spec.ink));

    syncLink();

    m_error->setVisible(m.errorMessage().has_value());
    // The text is emptied with the error, so an old message does not linger in the hidden label.
    m_error->setText(m.errorMessage().value_or(QString()));
    ThemePaint::tint(m_error, color(Theme::Colors::danger()));

    // The title and its subtitle share a line when they fit, else the
    // subtitle goes under the title.
    const int room = maxWidth - 32;
    // A title 200 wide and a subtitle 90 wide need 298, the 8 being the header's spacing. `room`
    // is the popup's width less its two side margins of 16.
    const bool oneLine = QFontMetrics(m_title->font()).horizontalAdvance(m_title->text()) + 8
            + QFontMetrics(m_subtitle->font()).horizontalAdvance(m_subtitle->text())
        <= room;
    m_header->setDirection(oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // A shared baseline has a meaning only in a row; stacked, both labels go to the left edge.
    const Qt::Alignment align = oneLine ? Qt::AlignBaseline : Qt::AlignLeft;
    m_header->setAlignment(m_title, align);
    m_header->setAlignment(m_subtitle, align);

    // The toast gets room of its own under the content while it shows, so
    // it never covers a control.
    m_toast->setVisible(m.showCopiedToast());
    // The toast's own margin holds its shadow.
    layout()->setContentsMargins(16, 16, 16,
                                 20 + (m_toast->isVisible() ? m_toast->height() - 8 : 0));
    // Comes after the texts, the visibility and the margins, since it measures the result of them.
    // A toast 48 high, for example, makes the bottom margin 20 + 48 - 8 = 60.
    fitHeight();
    // Once more from the event loop: a header that changed direction is
    // measured right only after its layout ran.
    QMetaObject::invokeMethod(this, &ShareConversationView::fitHeight, Qt::QueuedConnection);
    if (m_toast->isVisible()) {
        placeToast();
        // Keeps the toast above the sections, which are its siblings.
        m_toast->raise();
    }
    update();
}

// Measures the column for the popup's fixed width and pins the window to that size. It runs from
// sync(), once more from the event loop, and from popUp() before the window is placed.
void ShareConversationView::fitHeight()
{
    const bool toast = m_toast->isVisible();
    // Wrapped notes need the height for this width, which adjustSize() misses.
    m_header->invalidate(); // a change of direction is not seen from above
    layout()->invalidate();
    // Invalidating drops the cached size hints, and activating recomputes them; without both, the
    // height read next could be that of the previous texts.
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(maxWidth)
                                                     : layout()->totalSizeHint().height();
    // Fixed, so the window system takes a shrink as well as a growth.
    setFixedSize(maxWidth, std::max(height, layout()->totalMinimumSize().height()));
    // The bottom edge may have moved with the new size, and the toast has to move with it.
    if (toast)
        placeToast();
}

void ShareConversationView::syncLink()
{
    const ShareConversationModel &m = *m_model;
    // Without a share the link is empty, which clears the tooltip, the accessible name and the
    // label.
    const QString url = m.currentShareItem() ? m.currentShareItem()->url : QString();
    const QString shown = ShareConversationModel::displayLink(url);
    m_link->setToolTip(url);
    m_link->setAccessibleName(url);
    // Eliding in the middle keeps both ends of the link readable. Before the first layout the
    // label's width means little, so at least 60 is assumed until its resize event calls again.
    m_link->setText(QFontMetrics(m_link->font())
                        .elidedText(shown, Qt::ElideMiddle, std::max(60, m_link->width())));
    ThemePaint::tint(m_link,
                     color(ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                                                { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt)));
    m_copy->setCaption(m.copyButtonText(), ThemePaint::font(12.5, QFont::DemiBold));
    m_copy->setAccessibleName(m.copyButtonText());
    m_copy->setForeground(m.isCopied() ? m_design.themes.spec().accent
                                       : linkColor(m_design.themes.currentSkin().id()));
}

void ShareConversationView::placeToast() { m_toast->placeInParent(10); }

void ShareConversationView::popUp(QWidget *anchor)
{
    // The position below depends on the width, so the size is settled first.
    fitHeight();
    // Lines up the right edges, 4 below the anchor: an anchor 40 wide and a popup 360 wide give x
    // = -320 in the anchor's coordinates.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height() + 4));
    // An anchor wider than the popup gets it centred, 40 below the anchor's top: 1000 against 360
    // gives x = 320.
    if (anchor->width() > width())
        at = anchor->mapToGlobal(QPoint((anchor->width() - width()) / 2, 40));
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the popup within the screen's width. std::clamp() needs its lower bound not to
        // exceed the upper, so on a screen narrower than the popup the inner max() makes both the
        // left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
    show();
    // Gives the popup the keyboard, so that Escape reaches keyPressEvent().
    setFocus();
    // Started and not awaited: the popup is already up in its loading stage, and the result
    // arrives through changed().
    m_model->loadShare();
}

void ShareConversationView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The border is 1 wide and centred on this outline, so the inset of 0.5 keeps it whole at the
    // edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, color(ThemeColor::dynamic(u"#1C1C1E", u"#F7F7F7")));
    p.setPen(QPen(color(ThemeColor::dynamic(u"#3A3A3C", u"#DDDDDD")), 1));
    p.drawPath(path);
}

bool ShareConversationView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == m_linkRow) {
        QPainter p(m_linkRow);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_linkRow->rect()), 12, 12);
        p.fillPath(path, color(ThemeColor::dynamic(u"#2C2C2E", u"#FFFFFF")));
        // Stops the row's own handling of the paint event; the label and the button in it paint
        // themselves through events of their own.
        return true;
    }
    // The link is elided to the width its label was given.
    if (event->type() == QEvent::Resize && watched == m_link)
        syncLink();
    return QWidget::eventFilter(watched, event);
}

void ShareConversationView::keyPressEvent(QKeyEvent *event)
{
    // With the question open, Escape takes back the question alone. Otherwise the base class gets
    // the key, and QWidget closes a popup on Escape.
    if (event->key() == Qt::Key_Escape && m_model->showDeleteConfirm()) {
        m_model->cancelDelete();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShareConversationView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the toast, so it is placed again whenever the view changes size.
    if (m_toast->isVisible())
        placeToast();
}

void ShareConversationView::closeEvent(QCloseEvent *event)
{
    // Emitted while the view is still whole: if it is set to delete itself on close, that happens
    // after this handler.
    Q_EMIT dismissed();
    QWidget::closeEvent(event);
}

} // namespace folivo
