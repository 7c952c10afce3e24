/*
 * Builds both layout panels over the reader's current state and shows the one that suits the
 * format. Settings flow out through bindings onto the controller, with two PDF switches mirrored
 * into the view state, while changed defaults are passed to the controller only when the popover
 * is visible. rebuild() replaces both panels and the background colour together, then fits the
 * height.
 */
#include "reader/panels/ReaderTextSizePopover.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/panels/PdfLayoutView.h"
#include "reader/panels/ReaderFontSizeControl.h"
#include "reader/panels/ReaderPanelSegmented.h"
#include "reader/pdf/PdfViewState.h"

#include <QVBoxLayout>

namespace folivo {

ReaderTextSizePopover::ReaderTextSizePopover(ReaderAreaController &controller,
                                             PdfViewState &pdfState, Defaults &defaults,
                                             DesignContext design, LayoutView::Fonts fonts,
                                             QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_controller(controller)
    , m_pdfState(pdfState)
    , m_defaults(defaults)
    , m_design(design)
    , m_fonts(fonts)
{
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(tr("Text Size & Appearance"));
    setFixedWidth(panelWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    rebuild();
    // What the person sets here lays the book out again: their move. The
    // same keys changed by another window while this panel is closed are not.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString &key) {
        if (isVisible())
            m_controller.layoutPreferenceChanged(key);
    });
}

bool ReaderTextSizePopover::showsPdfPanel() const
{
    return m_controller.effectiveFormat() == QStringLiteral("pdf");
}

void ReaderTextSizePopover::rebuild()
{
    // Deleting a panel also takes it out of the layout, and QPointer turns null by itself. On the
    // first call both are null, which delete accepts.
    delete m_layout;
    delete m_pdf;
    std::optional<Book> book;
    if (m_controller.content())
        book = m_controller.content()->book;
    // The bindings outlive this call, so they capture plain pointers to the controller and view
    // state, which must live as long as the panels.
    ReaderAreaController *c = &m_controller;
    PdfViewState *state = &m_pdfState;
    PanelBinding<qint64> size { [c] { return qint64(c->fontSizeIndex()); },
                                [c](const qint64 &index) { c->setFontSizeIndex(int(index)); } };
    m_layout = new LayoutView(
        m_design, std::make_unique<LayoutModel>(m_defaults, book, std::move(size)), m_fonts, this);
    PdfLayoutModel pdf(
        { [c] { return c->pdfFitMode(); }, [c](const PdfFitMode &m) { c->setPdfFitMode(m); } },
        { [c] { return c->pdfIsTwoUp(); },
          [c, state](const bool &on) {
              // Both targets are written, but the getter reads the controller alone, so the two
              // agree only while changes pass through here.
              c->setPdfIsTwoUp(on);
              state->setTwoUp(on);
          } },
        true, true,
        PanelBinding<bool> { [c] { return c->pdfDarkReading(); },
                             [c, state](const bool &on) {
                                 c->setPdfDarkReading(on);
                                 state->setDarkReading(on);
                             } });
    m_pdf = new PdfLayoutView(m_design, std::move(pdf), this);
    layout()->addWidget(m_layout);
    layout()->addWidget(m_pdf);
    // Hidden widgets take no room in a box layout, so the fitted height is that of the visible
    // panel alone.
    const bool isPdf = showsPdfPanel();
    m_layout->setVisible(!isPdf);
    m_pdf->setVisible(isPdf);
    // The connection ends when its model is destroyed, so repeated rebuilds do not pile up calls.
    connect(&m_layout->model(), &LayoutModel::pageChanged, this, &ReaderTextSizePopover::fitHeight);
    QPalette palette = this->palette();
    palette.setColor(
        QPalette::Window,
        WidgetAppearance::resolve(m_design.themes.spec().surface, this, m_design.appearance));
    setPalette(palette);
    setAutoFillBackground(true);
    fitHeight();
}

void ReaderTextSizePopover::fitHeight()
{
    // The layout is brought up to date first, since adjustSize() would otherwise work from the
    // size of the previous page.
    layout()->activate();
    adjustSize();
}

QAbstractButton *ReaderTextSizePopover::largerButton() const
{
    return m_layout ? m_layout->fontSizeControl()->increaseButton() : nullptr;
}

QAbstractButton *ReaderTextSizePopover::fitPageButton() const
{
    if (!m_pdf || !m_pdf->pagingMode())
        return nullptr;
    // value(1) yields null instead of asserting when there are fewer than two segments.
    return m_pdf->pagingMode()->segments().value(1);
}

} // namespace folivo
