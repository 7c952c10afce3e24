/*
 * Answers from a table by page index, and loads the document through poppler only when a page is
 * not in it yet. The load is attempted once between resets, so a file that fails is not opened
 * again for each page. The answers are not tied to the path or password, so a change of either
 * must go through reset.
 */
#include "reader/pdf/PdfPageRotations.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace folivo {

namespace {

void ignoreRotationReadMessage(const std::string &, void *) { }

int clockwiseDegrees(poppler::page::orientation_enum orientation)
{
    switch (orientation) {
    case poppler::page::landscape:
        return 90;
    case poppler::page::upside_down:
        return 180;
    case poppler::page::seascape:
        return 270;
    default:
        return 0;
    }
}

} // namespace

PdfPageRotations::PdfPageRotations() = default;
// Defined here because destroying the unique_ptr needs the complete poppler::document, which the
// header only declares.
PdfPageRotations::~PdfPageRotations() = default;

void PdfPageRotations::reset(const QString &path, const QString &password)
{
    m_path = path;
    m_password = password;
    m_tried = false;
    m_document.reset();
    m_rotations.clear();
}

int PdfPageRotations::rotation(int pageIndex)
{
    if (const auto known = m_rotations.constFind(pageIndex); known != m_rotations.cend())
        return *known;
    if (!m_tried) {
        m_tried = true;
        poppler::set_debug_error_function(ignoreRotationReadMessage, nullptr);
        // Passed below as both owner and user password, so either kind can open the file.
        const std::string password = m_password.toStdString();
        m_document.reset(poppler::document::load_from_file(QFile::encodeName(m_path).toStdString(),
                                                           password, password));
        if (m_document && m_document->is_locked())
            m_document.reset();
    }
    int turned = 0;
    if (m_document && pageIndex >= 0 && pageIndex < m_document->pages()) {
        const std::unique_ptr<poppler::page> page(m_document->create_page(pageIndex));
        if (page)
            turned = clockwiseDegrees(page->orientation());
    }
    // A 0 that stands for a failure or an index out of range is stored as well, and stays until
    // reset.
    m_rotations.insert(pageIndex, turned);
    return turned;
}

} // namespace folivo
