#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <optional>

class QPdfDocument;

namespace folivo {

// The notice board through which the PDF reader tells the discussion which
// pages of a book are on screen, how many pages it has and which open
// document holds it, keyed by book id. Entries are added or replaced, never
// removed; documents are held weakly. The composition root owns the one
// tracker and hands it to the reader and the discussion. Safe from any thread.
class PdfVisiblePagesTracker
{
public:
    PdfVisiblePagesTracker() = default;
    PdfVisiblePagesTracker(const PdfVisiblePagesTracker &) = delete;
    PdfVisiblePagesTracker &operator=(const PdfVisiblePagesTracker &) = delete;

    void setVisiblePages(const QString &bookId, const QList<int> &pages);
    // None when nothing was ever recorded (an empty list is a recorded value).
    std::optional<QList<int>> visiblePages(const QString &bookId) const;

    void setPageCount(const QString &bookId, int count);
    // 0 when none was recorded.
    int pageCount(const QString &bookId) const;

    void setDocument(const QString &bookId, QPdfDocument *document);
    // None once the document was destroyed elsewhere, or when none was recorded.
    QPdfDocument *document(const QString &bookId) const;

private:
    mutable QMutex m_lock;
    QHash<QString, QList<int>> m_visiblePages;
    QHash<QString, int> m_pageCounts;
    QHash<QString, QPointer<QPdfDocument>> m_documents;
};

} // namespace folivo
