/*
 * Collects import failures from two sources in one list and renders it as a tinted banner. Errors
 * of the window arrive through showError, the coordinator's through its failureChanged signal;
 * both end in add, which replaces a matching entry or appends a new one. After a change to the
 * list, refresh rebuilds the texts from scratch and decides whether the banner is visible, so code
 * that alters m_entries has to call it. The optional coordinatorId is what tells the two sources
 * apart when entries are matched or removed.
 */
#include "intake/ImportFailureBanner.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace folivo {

namespace {
// Lines of the list shown before it scrolls.
constexpr int visibleListLines = 6;
} // namespace

ImportFailureBanner::ImportFailureBanner(DesignContext design, CloudImportCoordinator &cloud,
                                         QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_cloud(cloud)
{
    setObjectName(QStringLiteral("importFailureBanner"));
    setAccessibleName(tr("Import problem"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Maximum makes the size hint the upper limit of the height, so the banner takes no spare room
    // from the content below or above it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_message = new QLabel(this);
    // Plain text keeps file names and messages literal: a name containing "<b>" is shown as
    // written, not read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(Theme::Typography::font(13));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_message);

    m_list = new QScrollArea(this);
    m_list->setAccessibleName(tr("Files that were not imported"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_listText = new QLabel;
    m_listText->setTextFormat(Qt::PlainText);
    m_listText->setWordWrap(true);
    m_listText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_listText->setFont(Theme::Typography::font(12));
    m_listText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // setWidget makes the scroll area the label's owner and switches the label's background fill
    // on, so the fill has to be cleared after this call.
    m_list->setWidget(m_listText);
    // The list stands on the banner's own tint (the scroll area would fill
    // its widget with the base colour).
    m_listText->setAutoFillBackground(false);
    m_list->hide();
    texts->addWidget(m_list);
    row->addLayout(texts, 1);

    m_dismiss = new QPushButton(tr("Dismiss"), this);
    m_dismiss->setAccessibleName(tr("Dismiss import problem"));
    m_dismiss->setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    connect(m_dismiss, &QAbstractButton::clicked, this, &ImportFailureBanner::dismiss);

    connect(&m_cloud, &CloudImportCoordinator::failureChanged, this,
            &ImportFailureBanner::followCoordinator);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ImportFailureBanner::applyColors);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ImportFailureBanner::applyColors);
    applyColors();
    hide();
    // The signal reports changes from now on; this call picks up a failure the coordinator already
    // held. It comes last because it can reach refresh, which writes to the labels and list built
    // above.
    followCoordinator();
}

bool ImportFailureBanner::showsCoordinatorFailure() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [](const Entry &entry) { return entry.coordinatorId.has_value(); });
}

void ImportFailureBanner::showError(const Error &error, const QString &fileName)
{
    Entry entry;
    entry.fileName = fileName;
    entry.message = error.localizedDescription;
    add(std::move(entry));
}

void ImportFailureBanner::followCoordinator()
{
    const std::optional<CloudImportCoordinator::Failure> &failure = m_cloud.failure();
    // Without a failure only the entries with a coordinatorId go; the window's own errors remain,
    // and refresh hides the banner if none are left.
    if (!failure) {
        // The coordinator holds no failure any more (dismissed here or in
        // another window, or handed to a caller): none of its stays shown.
        m_entries.removeIf([](const Entry &entry) { return entry.coordinatorId.has_value(); });
        refresh();
        return;
    }
    Entry entry;
    entry.fileName = failure->filename;
    entry.message = failure->message;
    entry.suggestion = failure->recoverySuggestion.value_or(QString());
    entry.coordinatorId = failure->id;
    add(std::move(entry));
}

void ImportFailureBanner::add(Entry entry)
{
    // The same failure again (a file dropped twice, the coordinator
    // publishing its failure anew) keeps its one line, now with what was
    // last said of it.
    const auto same = std::find_if(m_entries.begin(), m_entries.end(), [&entry](const Entry &e) {
        // As soon as one side has an id, the ids alone decide. A window error and a coordinator
        // failure with the same name and message therefore stay two lines, since an empty optional
        // never equals a filled one, while a coordinator failure that returns under its id with a
        // new message replaces the old text.
        if (entry.coordinatorId || e.coordinatorId)
            return e.coordinatorId == entry.coordinatorId;
        return e.fileName == entry.fileName && e.message == entry.message;
    });
    // Replacing in place keeps the line's position in the list.
    if (same != m_entries.end())
        *same = std::move(entry);
    else
        m_entries.append(std::move(entry));
    refresh();
}

// Both values go into one arg() call, which fills the places in a single pass; a file name that
// itself contains "%2" is not expanded.
QString ImportFailureBanner::lineOf(const Entry &entry)
{
    if (entry.fileName.isEmpty())
        return entry.message;
    //: A file that was not imported, and why: "Notes.pdf: The file is damaged."
    return tr("%1: %2").arg(entry.fileName, entry.message);
}

void ImportFailureBanner::refresh()
{
    if (m_entries.isEmpty()) {
        m_message->clear();
        m_listText->clear();
        m_list->hide();
        hide();
        return;
    }
    // Each distinct suggestion once, after the failures it helps with.
    QStringList suggestions;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.suggestion.isEmpty() && !suggestions.contains(entry.suggestion))
            suggestions.append(entry.suggestion);
    }
    // A single failure needs no list: its line, and its suggestion on a second line, go straight
    // into the message label.
    if (m_entries.size() == 1) {
        QString text = lineOf(m_entries.first());
        if (!suggestions.isEmpty())
            text += QLatin1Char('\n') + suggestions.first();
        m_message->setText(text);
        m_listText->clear();
        m_list->hide();
    } else {
        // One entry without a file name is enough for the general wording: two named files and one
        // nameless error read "3 import problems:", not "3 files".
        const bool allFiles
            = std::all_of(m_entries.cbegin(), m_entries.cend(),
                          [](const Entry &entry) { return !entry.fileName.isEmpty(); });
        const int count = int(m_entries.size());
        m_message->setText(allFiles ? tr("%n files could not be imported:", nullptr, count)
                                    : tr("%n import problems:", nullptr, count));
        QStringList lines;
        for (const Entry &entry : std::as_const(m_entries))
            lines.append(QStringLiteral("• ") + lineOf(entry));
        QString text = lines.join(QLatin1Char('\n'));
        if (!suggestions.isEmpty())
            text += QStringLiteral("\n\n") + suggestions.join(QLatin1Char('\n'));
        m_listText->setText(text);
        // The accessible name follows the text on each rebuild, so assistive tools do not read out
        // an earlier list.
        m_listText->setAccessibleName(text);
        m_list->show();
    }
    m_message->setAccessibleName(m_message->text());
    show();
    fitList();
}

void ImportFailureBanner::fitList()
{
    // isHidden reports whether the list itself was hidden, not whether its window is on screen, so
    // a list that is due to appear is measured even before the banner becomes visible.
    if (m_list->isHidden())
        return;
    // As tall as the list, up to a few lines; a longer list scrolls.
    const int scrollBar = m_list->verticalScrollBar()->sizeHint().width();
    // The scroll bar's width is set aside even when no bar is showing, so the text does not wrap
    // differently once one appears. The floor of 80 keeps the measurement usable before the layout
    // has given the list a real width.
    const int width = std::max(80, m_list->width() - scrollBar);
    const int needed = m_listText->heightForWidth(width);
    const int most = m_listText->fontMetrics().lineSpacing() * visibleListLines;
    // With a line spacing of 16 the limit is 6 * 16 = 96: text needing 64 gets 64, text needing
    // 160 gets 96 and scrolls. A height that is not positive means the label could not tell, and
    // the limit is used.
    m_list->setFixedHeight(std::min(needed > 0 ? needed : most, most));
}

void ImportFailureBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width changes how the lines wrap and so the height they need. The height set by
    // fitList depends on the width alone, so a further resize caused by it settles on the same
    // value.
    fitList();
}

void ImportFailureBanner::clearWindowErrors()
{
    m_entries.removeIf([](const Entry &entry) { return !entry.coordinatorId.has_value(); });
    refresh();
}

void ImportFailureBanner::dismiss()
{
    // Read before the list is emptied, because the answer comes from the entries. The coordinator
    // is cleared last: if its signal brings followCoordinator back in during that call, the list
    // is already empty and the banner stays hidden.
    const bool clearCoordinator = showsCoordinatorFailure();
    m_entries.clear();
    refresh();
    if (clearCoordinator)
        m_cloud.setFailure(std::nullopt);
}

// Sets the palette on the labels, not on the banner, so the PaletteChange that changeEvent listens
// for is not raised again from here. The closing update() is needed because paintEvent resolves
// the tint and border for the current appearance by itself.
void ImportFailureBanner::applyColors()
{
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const QColor ink = m_design.themes.spec().ink.resolve(appearance);
    for (QLabel *label : { m_message, m_listText }) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ink);
        label->setPalette(palette);
    }
    update();
}

void ImportFailureBanner::changeEvent(QEvent *event)
{
    // A new parent, or the window's palette following a new appearance
    // (also one pinned on the window): the text takes its ink again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void ImportFailureBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    // A pen one unit wide is centred on its path. Moving the edges in by half a unit, from 0 to
    // 0.5 and from 200 to 199.5, makes the border fill whole pixels and keeps it inside the
    // widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = SurfacePainter::roundedRect(bounds, 10);
    p.fillPath(shape, Theme::Colors::danger().withOpacity(0.12).resolve(appearance));
    p.setPen(QPen(Theme::Colors::danger().withOpacity(0.45).resolve(appearance), 1));
    p.drawPath(shape);
}

} // namespace folivo
