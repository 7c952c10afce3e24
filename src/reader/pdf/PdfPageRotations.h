#pragma once

#include <QHash>
#include <QString>

#include <memory>

namespace poppler {
class document;
}

namespace folivo {

// How far each page of one PDF file is turned for showing (its /Rotate, as
// 0, 90, 180 or 270 degrees clockwise), which QtPdf does not tell. Read
// through poppler the first time a page is asked for, so opening a book costs
// nothing; a file poppler cannot read gives 0 for every page. Not for use
// from two threads at once.
class PdfPageRotations
{
public:
    PdfPageRotations();
    ~PdfPageRotations();
    PdfPageRotations(const PdfPageRotations &) = delete;
    PdfPageRotations &operator=(const PdfPageRotations &) = delete;

    // Forgets what was read: the file (or its password) changed.
    void reset(const QString &path, const QString &password);
    int rotation(int pageIndex);

private:
    QString m_path;
    QString m_password;
    bool m_tried = false;
    std::unique_ptr<poppler::document> m_document;
    QHash<int, int> m_rotations;
};

} // namespace folivo
