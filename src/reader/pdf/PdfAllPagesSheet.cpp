/*
 * Builds a window-modal dialog around the all-pages grid, with a bar holding a close button and a
 * title with the page count. Choosing a page emits jumpRequested and accepts the dialog; closing
 * rejects it without a jump. Colours are resolved once from the given appearance, so an open sheet
 * does not follow a later change.
 */
#include "reader/pdf/PdfAllPagesSheet.h"

#include "design/ThemeManager.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfAllPagesGrid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

PdfAllPagesSheet::PdfAllPagesSheet(DarkReadingPDFDocument &document, int currentPageIndex,
                                   PdfThumbCache &cache, PdfThumbRenderer &renderer,
                                   ThemeManager &themes, const Appearance &appearance,
                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("readerPdf-allPages"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("All Pages (%1)").arg(document.pageCount()));
    setAccessibleName(windowTitle());
    QPalette p = palette();
    const QColor background = appearance.dark ? QColor(0x11, 0x14, 0x12) : QColor(0xFA, 0xFA, 0xF7);
    // Window and Base share one colour so the dialog and the grid, which gets this palette too,
    // show no seam.
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::WindowText, themes.spec().ink.resolve(appearance));
    setPalette(p);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(16, 12, 16, 4);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("readerPdf-allPages-title"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    title->setFont(titleFont);
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("readerPdf-allPages-close"));
    close->setAccessibleName(tr("Close"));
    close->setFlat(true);
    // Push buttons in a dialog are auto-default, so Enter could otherwise press Close.
    close->setAutoDefault(false);
    QPalette accent = close->palette();
    accent.setColor(QPalette::ButtonText, themes.accent().resolve(appearance));
    close->setPalette(accent);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(close);
    bar->addStretch(1);
    bar->addWidget(title);
    bar->addStretch(1);
    // Balances the close button's width on the other side, so the title sits in the middle of the
    // bar.
    bar->addSpacing(close->sizeHint().width());
    column->addLayout(bar);

    m_grid = new PdfAllPagesGrid(document, currentPageIndex, cache, renderer, themes, this);
    m_grid->setColorAppearance(appearance);
    m_grid->setPalette(p);
    column->addWidget(m_grid, 1);
    connect(m_grid, &PdfAllPagesGrid::pageSelected, this, [this](int index) {
        // Emitted before accept(), so directly connected listeners have the index before the
        // dialog finishes.
        Q_EMIT jumpRequested(index);
        accept();
    });
    resize(720, 640);
}

QString PdfAllPagesSheet::title() const { return windowTitle(); }

} // namespace folivo
