/*
 * Asks the user to agree to the terms and to AI data sharing, and records the agreement through
 * the session. The choices row holds the tick and signals each change; the gate keeps no copy of
 * it and asks the row whenever it recomputes its button and error text. Submitting marks the gate
 * as saving, awaits the session, then stores an error if there was one and refreshes. The gate may
 * be destroyed during that wait, so the code after it runs only if the view still exists.
 */
#include "account/views/ConsentGateView.h"

#include "account/SessionStore.h"
#include "design/ThemeManager.h"
#include "design/brand/BrandViews.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/IconLibrary.h"
#include "platform/LegalLinks.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace folivo {

ConsentChoicesView::ConsentChoicesView(DesignContext design, QWidget *parent)
    : AccountSurface(design, parent)
{
    setFillsBackground(false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    m_box = new FolivoSelectionControl(
        design, tr("I have read and agree to the Terms of Use and Privacy Policy"), this);
    m_box->setCheckable(true);
    row->addWidget(m_box, 0, Qt::AlignTop);
    m_sentence = text(QString(), this, QStringLiteral("muted"));
    m_sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_sentence->setTextFormat(Qt::RichText);
    // With this off, QLabel emits linkActivated instead of opening the address itself, and the
    // connection below depends on that signal.
    m_sentence->setOpenExternalLinks(false);
    m_sentence->setContentsMargins(0, 5, 0, 0);
    m_sentence->setTextInteractionFlags(Qt::TextBrowserInteraction);
    row->addWidget(m_sentence, 1);
    m_info = new QPushButton(this);
    m_info->setObjectName(QStringLiteral("accountLink"));
    m_info->setFlat(true);
    m_info->setFixedSize(28, 28);
    m_info->setAccessibleName(tr("About AI data sharing"));
    m_info->setToolTip(tr("About AI data sharing"));
    m_info->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_info, 0, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    // Signal to signal: a click on the box and a call to setAccepted() both reach listeners this
    // way, since toggled fires on any change of the checked state.
    connect(m_box, &QAbstractButton::toggled, this, &ConsentChoicesView::acceptedChanged);
    connect(m_sentence, &QLabel::linkActivated, this,
            [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    connect(m_info, &QPushButton::clicked, this, &ConsentChoicesView::showDetails);
}

bool ConsentChoicesView::accepted() const { return m_box->isChecked(); }

void ConsentChoicesView::setAccepted(bool accepted)
{
    if (m_box->isChecked() != accepted)
        m_box->setChecked(accepted);
}

// Builds the sentence in two passes: the addresses are put into the translated text first, then
// the finished text is scanned for links and turned into HTML. A translation may therefore move or
// reword the links freely as long as it keeps the [text](address) form.
QString ConsentChoicesView::agreementHtml(const QString &linkColor)
{
    // The sentence's links are written as Markdown in the string tables.
    const QString format
        = tr("I agree to the [Terms of Use](%1) and [Privacy Policy](%2), and to sharing my "
             "questions and reading context with third-party AI.");
    // The two-argument arg() fills both markers in one pass. With chained calls, an encoded
    // sequence such as %20 in the first address could be taken for a marker by the second call.
    QString markdown = format.arg(LegalLinks::termsURL().toString(QUrl::FullyEncoded),
                                  LegalLinks::privacyURL().toString(QUrl::FullyEncoded));
    // Two links of the form [text](address); anything else reads plainly.
    static const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\(([^)\s]+)\))"));
    QString html;
    qsizetype at = 0;
    int links = 0;
    QRegularExpressionMatchIterator it = link.globalMatch(markdown);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The label shows rich text, so plain stretches, link texts and addresses are each escaped
        // before they join the markup; a "&" in an address would otherwise be read as the start of
        // an entity.
        html += markdown.mid(at, m.capturedStart() - at).toHtmlEscaped();
        html += QStringLiteral("<a style=\"color:%1; text-decoration:none\" href=\"%2\">%3</a>")
                    .arg(linkColor, m.captured(2).toHtmlEscaped(), m.captured(1).toHtmlEscaped());
        at = m.capturedEnd();
        ++links;
    }
    // A translation without a single recognisable link falls back to a plain sentence, so raw
    // brackets are not shown to the user.
    if (links == 0)
        return tr("I have read and agree to the Terms of Use and Privacy Policy").toHtmlEscaped();
    html += markdown.mid(at).toHtmlEscaped();
    return html;
}

void ConsentChoicesView::restyle()
{
    AccountSurface::restyle();
    setStyleSheet(sharedStyleSheet(30, 14));
    // The link colour is written into the HTML and the icon is drawn in the accent, so neither
    // follows a theme change by itself. Both are made anew here.
    m_sentence->setText(agreementHtml(css(design().themes.spec().accent)));
    m_info->setIcon(IconLibrary::pixmap(QStringLiteral("lucide_info"), 16,
                                        resolve(design().themes.spec().accent),
                                        devicePixelRatioF()));
    m_info->setIconSize(QSize(16, 16));
}

void ConsentChoicesView::showDetails()
{
    // One sheet at a time. The pointer is a QPointer and the sheet deletes itself on close, so it
    // turns null again and the next click can open a new one.
    if (m_sheet)
        return;
    auto *sheet = new QDialog(window());
    m_sheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(tr("AI Data Sharing"));
    auto *surface = new AccountSurface(design(), sheet);
    auto *outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    auto *title = text(tr("AI Data Sharing"), surface, QStringLiteral("title"));
    title->setAlignment(Qt::AlignLeft);
    column->addWidget(title);
    for (const QString &paragraph :
         { tr("To answer your questions, Folivo sends your question, relevant passages, and "
              "relevant earlier conversations to a third-party AI service. The current provider "
              "is OpenAI. This data is not used to train AI models."),
           tr("You can withdraw this permission in Settings. That stops new AI discussions and "
              "new cloud processing uploads.") }) {
        QLabel *body = text(paragraph, surface, QStringLiteral("body"));
        body->setAlignment(Qt::AlignLeft);
        column->addWidget(body);
    }
    QPushButton *privacy = linkButton(tr("Privacy Policy"), surface);
    connect(privacy, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(LegalLinks::privacyURL()); });
    column->addWidget(privacy, 0, Qt::AlignLeft);
    auto *done = new QPushButton(tr("Done"), surface);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);
    surface->setStyleSheet(surface->sharedStyleSheet(30, 14));
    sheet->setMinimumWidth(300);
    sheet->setMaximumWidth(420);
    // The height hint is read last, when all rows are in the column; read earlier it would leave
    // some of them out.
    sheet->resize(420, sheet->sizeHint().height());
    sheet->show();
}

ConsentGateView::ConsentGateView(DesignContext design, SessionStore &session, QWidget *parent)
    : AccountSurface(design, parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("consentGate"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    column->addStretch(1);
    auto *leaf = new FolivoLeafMark(design, 30, this);
    leaf->setObjectName(QStringLiteral("leaf"));
    // Room for the stroke, which reaches past the square at the tips.
    leaf->setFixedSize(34, 34);
    column->addWidget(leaf, 0, Qt::AlignHCenter);
    column->addWidget(text(tr("Privacy Policy Updated"), this, QStringLiteral("title")));
    QLabel *explanation = text(
        tr("To remember you across files and conversations, Folivo now keeps your "
           "conversations, including passages quoted in them, in your account until you clear "
           "memory, delete the file or delete your account. You can turn memory off or clear it "
           "at any time in Settings under Memory."),
        this, QStringLiteral("body"));
    explanation->setMaximumWidth(420);
    column->addLayout(centered(explanation));
    m_choices = new ConsentChoicesView(design, this);
    m_choices->setMaximumWidth(420);
    column->addLayout(centered(m_choices));
    m_errorLabel = text(QString(), this, QStringLiteral("error"));
    m_errorLabel->setMaximumWidth(420);
    column->addLayout(centered(m_errorLabel));
    m_continue = primaryButton(tr("Continue"), this);
    m_continue->setMinimumWidth(120);
    column->addWidget(m_continue, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_choices, &ConsentChoicesView::acceptedChanged, this, &ConsentGateView::sync);
    connect(m_continue, &QPushButton::clicked, this, &ConsentGateView::submit);
    // Puts the button and the error label into their first state, as no signal has fired yet.
    sync();
}

void ConsentGateView::submit()
{
    // This method is public and can be called without the button, so it checks the same two
    // conditions that sync() uses to enable it.
    if (!m_choices->accepted() || m_saving)
        return;
    // Set before the request starts, so a second call during the wait returns at the guard above.
    m_saving = true;
    sync();
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine frame, while captures would live in the lambda object, which is gone when
    // submit() returns and the coroutine may still be waiting.
    auto run = [](QPointer<ConsentGateView> view, SessionStore *session) -> QCoro::Task<void> {
        const Expected<void> accepted = co_await session->acceptConsent();
        // The view can be closed while the request is pending; from here on its members may be
        // touched only if the pointer is still set.
        if (!view)
            co_return;
        if (!accepted)
            view->m_error = accepted.error().localizedDescription;
        view->m_saving = false;
        view->sync();
    };
    run(QPointer<ConsentGateView>(this), &m_session);
}

// Derives the widgets' state from the tick, the saving flag and the error. Call it after changing
// either member; the tick calls it through acceptedChanged.
void ConsentGateView::sync()
{
    m_continue->setEnabled(m_choices->accepted() && !m_saving);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}

void ConsentGateView::restyle()
{
    AccountSurface::restyle();
    setStyleSheet(sharedStyleSheet(30, 14)
                  + QStringLiteral("QPushButton#accountPrimary:disabled { background: %1; "
                                   "color: %2; }")
                        .arg(css(fieldFill()), css(inactiveTitle())));
}

} // namespace folivo
