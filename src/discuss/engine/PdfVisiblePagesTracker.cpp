/*
 * Three hashes keyed by book id share one mutex, which each method holds for its whole body, so a
 * read sees complete entries.
 */
#include "discuss/engine/PdfVisiblePagesTracker.h"

#include <QPdfDocument>

namespace folivo {

void PdfVisiblePagesTracker::setVisiblePages(const QString &bookId, const QList<int> &pages)
{
    QMutexLocker lock(&m_lock);
    m_visiblePages.insert(bookId, pages);
}

std::optional<QList<int>> PdfVisiblePagesTracker::visiblePages(const QString &bookId) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_visiblePages.constFind(bookId);
    if (it == m_visiblePages.cend())
        return std::nullopt;
    // Copied out before the lock is released.
    return *it;
}

void PdfVisiblePagesTracker::setPageCount(const QString &bookId, int count)
{
    QMutexLocker lock(&m_lock);
    m_pageCounts.insert(bookId, count);
}

int PdfVisiblePagesTracker::pageCount(const QString &bookId) const
{
    QMutexLocker lock(&m_lock);
    return m_pageCounts.value(bookId, 0);
}

void PdfVisiblePagesTracker::setDocument(const QString &bookId, QPdfDocument *document)
{
    QMutexLocker lock(&m_lock);
    m_documents.insert(bookId, QPointer<QPdfDocument>(document));
}

QPdfDocument *PdfVisiblePagesTracker::document(const QString &bookId) const
{
    QMutexLocker lock(&m_lock);
    // An unknown book gives a null QPointer and so a null result. The lock covers the lookup, not
    // the document: the caller gets a plain pointer and no ownership.
    return m_documents.value(bookId).data();
}

} // namespace folivo
